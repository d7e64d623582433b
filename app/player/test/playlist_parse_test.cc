// The playlist command parser, the media-address rule, error codes as a person reads them and
// the command as the log shows it.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include <QString>
#include <QStringList>

#include "utilities.h"
#include "vlm_test/log_capture.h"

extern "C" {
#include <libavutil/error.h>
}

namespace {

using vlm_test::CapturedLog;
using vlm_test::Contains;

// Each parse case is checked against this whole list: its own text must be in the log and the
// others must not. A text used in a case but absent here would not be looked for.
const char* const kFailureTexts[] = {"parse json error: ", "json index out of range: ",
                                     "json parse exception: ", "unsupported media address",
                                     "URLs dropped"};

// The expected urls and time describe the playlist after the call even when the command is
// refused: without a time key, parsing fails but "a.mp4" is already in the list.
struct ParseCase {
  const char* name;
  std::string text;
  bool accepted;
  QStringList urls;
  qint64 time;
  const char* error;  // the one failure text logged, or nullptr for none
};

// Must name the entries just as urlsCommand does: 0.mp4, 1.mp4 and so on.
QStringList numberedUrls(int count) {
  QStringList urls;
  for (int i = 0; i < count; ++i) urls.append(QString::number(i) + ".mp4");
  return urls;
}

// Builds the command as text; a count of 2 gives {"urls":["0.mp4","1.mp4"],"time":0}. The time is
// inserted without quotes.
std::string urlsCommand(int count, const std::string& time = "0") {
  std::string text = "{\"urls\":[";
  for (int i = 0; i < count; ++i) text += (i ? ",\"" : "\"") + std::to_string(i) + ".mp4\"";
  return text + "],\"time\":" + time + "}";
}

// A time that is not a non-negative integer fitting 64 signed bits doesn't refuse the command; the
// field just keeps its starting 0. So 9223372036854775807 is taken, while 18446744073709551615,
// 2.5 and "5000" leave 0. Empty text, null, {} and [] are refused without a failure text. The URL
// limit is inclusive: 1000 pass, and 1001 leave the list empty.
TEST(ParseJson, CommandTable) {
  // The literal is split after \xb1 because a hex escape takes as many hex digits as follow, and
  // the "a" of "and" would be read as one.
  const std::string nonAscii = "/media/\xc3\xb1" "and\xc3\xba \xe6\x9d\xb1\xe4\xba\xac.mp4";
  const std::vector<ParseCase> cases = {
      {"two urls and a time", R"({"urls":["a.mp4","b.mp4"],"time":5000})", true,
       {"a.mp4", "b.mp4"}, 5000, nullptr},
      {"other keys ignored", R"({"x":1,"time":7,"urls":["a.mp4"],"y":[]})", true, {"a.mp4"}, 7,
       nullptr},
      {"negative time", R"({"urls":["a.mp4"],"time":-1})", true, {"a.mp4"}, 0, nullptr},
      {"fractional time", R"({"urls":["a.mp4"],"time":2.5})", true, {"a.mp4"}, 0, nullptr},
      {"exponent time", R"({"urls":["a.mp4"],"time":1e3})", true, {"a.mp4"}, 0, nullptr},
      {"string time", R"({"urls":["a.mp4"],"time":"5000"})", true, {"a.mp4"}, 0, nullptr},
      {"null time", R"({"urls":["a.mp4"],"time":null})", true, {"a.mp4"}, 0, nullptr},
      {"boolean time", R"({"urls":["a.mp4"],"time":true})", true, {"a.mp4"}, 0, nullptr},
      {"time beyond 64-bit signed", R"({"urls":["a.mp4"],"time":18446744073709551615})", true,
       {"a.mp4"}, 0, nullptr},
      {"largest signed time", R"({"urls":["a.mp4"],"time":9223372036854775807})", true,
       {"a.mp4"}, 9223372036854775807LL, nullptr},
      {"white space around", " \t{\"urls\":[\"a.mp4\"],\"time\":1}  \r", true, {"a.mp4"}, 1,
       nullptr},
      {"empty url list", R"({"urls":[],"time":3})", true, {}, 3, nullptr},
      {"urls a string", R"({"urls":"a.mp4","time":3})", false, {}, 0, "parse json error: "},
      {"urls an object", R"({"urls":{"0":"a.mp4"},"time":3})", false, {}, 0,
       "parse json error: "},
      {"urls an object, no time", R"({"urls":{"0":"a.mp4"}})", false, {}, 0,
       "parse json error: "},
      {"urls null", R"({"urls":null,"time":3})", false, {}, 0, "parse json error: "},
      {"urls a number", R"({"urls":5,"time":3})", false, {}, 0, "parse json error: "},
      {"UTF-8 name kept", "{\"urls\":[\"" + nonAscii + "\"],\"time\":0}", true,
       {QString::fromUtf8(nonAscii.c_str())}, 0, nullptr},
      {"escaped name", R"({"urls":["caf\u00e9.mp4"],"time":0})", true,
       {QString::fromUtf8("caf\xc3\xa9.mp4")}, 0, nullptr},
      {"no time key", R"({"urls":["a.mp4"]})", false, {"a.mp4"}, 0, "json index out of range: "},
      {"no urls key", R"({"time":1})", false, {}, 0, "json index out of range: "},
      {"number as url", R"({"urls":[1],"time":0})", false, {}, 0, "json parse exception: "},
      {"array line", "[1, 2]", false, {}, 0, "json parse exception: "},
      {"number line", "5", false, {}, 0, "json parse exception: "},
      {"trailing text", R"({"urls":["a.mp4"],"time":0} x)", false, {}, 0, "parse json error: "},
      {"truncated object", R"({"urls":["a.mp4")", false, {}, 0, "parse json error: "},
      {"empty text", "", false, {}, 0, nullptr},
      {"null", "null", false, {}, 0, nullptr},
      {"empty object", "{}", false, {}, 0, nullptr},
      {"empty array", "[]", false, {}, 0, nullptr},
      {"pipe protocol skipped", R"({"urls":["pipe:0","a.mp4"],"time":0})", true, {"a.mp4"}, 0,
       "unsupported media address"},
      {"1000 urls", urlsCommand(1000), true, numberedUrls(1000), 0, nullptr},
      {"1001 urls", urlsCommand(1001), false, {}, 0, "URLs dropped"},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new playlist for each case, so fields the parser doesn't touch read as an empty list and
    // 0.
    Playlist playlist;
    bool accepted = false;
    const std::string log = CapturedLog([&] { accepted = Utilities::parseJson(c.text, playlist); });
    EXPECT_EQ(accepted, c.accepted);
    EXPECT_EQ(playlist.urls, c.urls);
    EXPECT_EQ(playlist.time, c.time);
    for (const char* text : kFailureTexts) {
      // Comparing through std::string matches the characters; two const char pointers would
      // compare addresses.
      const bool expected = c.error != nullptr && std::string(c.error) == text;
      EXPECT_EQ(Contains(log, text), expected) << text << " in: " << log;
    }
  }
}

TEST(ParseJson, FailureCarriesTheLibraryText) {
  Playlist playlist;
  const std::string log =
      CapturedLog([&] { EXPECT_FALSE(Utilities::parseJson(R"({"urls":["a.mp4"]})", playlist)); });
  EXPECT_TRUE(Contains(log, "json index out of range: ")) << log;
  // The message of the JSON library has to survive into the record, since it names the key that is
  // absent.
  EXPECT_TRUE(Contains(log, "key 'time' not found")) << log;
}

TEST(ParseJson, TimeLeftAsItWasWhenNotANonNegativeInteger) {
  Playlist playlist;
  // Starting from 42 tells "left alone" apart from "set to 0", which the table above can't do as
  // its playlists start at 0.
  playlist.time = 42;
  EXPECT_TRUE(Utilities::parseJson(R"({"urls":[],"time":-5})", playlist));
  EXPECT_EQ(playlist.time, 42);
}

// The code follows its text in brackets: on Linux AVERROR(ENOENT) is -2, which reads "No such file
// or directory (-2)".
TEST(ErrorCodeText, FFmpegCodesReadAsTheirTextWithTheCode) {
  const struct {
    int code;
    const char* text;
  } cases[] = {
      {AVERROR(ENOENT), "No such file or directory"},
      {AVERROR_INVALIDDATA, "Invalid data found when processing input"},
      {AVERROR_EOF, "End of file"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utilities::errorCodeText(c.code).toStdString(),
              std::string(c.text) + " (" + std::to_string(c.code) + ")");
  }
  // A positive number is not an FFmpeg error code, so it is shown bare.
  EXPECT_EQ(Utilities::errorCodeText(7).toStdString(), "7");
}

// What counts is the text before a colon. A slash ahead of the colon makes it a path, so
// "/tmp/a:b.mp4" passes, while "x:y.mp4" is refused because "x" reads as a protocol. Schemes match
// in either case and as a whole word: "HTTPS:" is accepted, "httpproxy:" is not, although it
// begins with "http".
TEST(MediaAddress, AcceptedAndRefusedForms) {
  const struct {
    const char* url;
    bool accepted;
  } cases[] = {
      {"/home/u/a.mp4", true},
      {"a.mp4", true},
      {"./dir:with:colons/a.mp4", true},
      {"/tmp/a:b.mp4", true},
      {"file:/tmp/a.mp4", true},
      {"FILE:///tmp/a.mp4", true},
      {"http://host/a.mp4", true},
      {"HTTPS://host/a.mp4?sig=1", true},
      {"/tmp/list.json", true},
      {"EmuJson:{\"segments\":[]}", true},
      {"", false},
      {"concat:a.mp4|b.mp4", false},
      {"subfile,,start,0,end,10,,:a.mp4", false},
      {"pipe:0", false},
      {"data:video/mp4;base64,AAAA", false},
      {"tcp://host:1234", false},
      {"rtmp://host/live", false},
      {"x:y.mp4", false},
      {"httpproxy://host", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utilities::isAcceptedMedia(c.url), c.accepted) << c.url;
  }
}

TEST(MediaAddress, RefusedEntriesAreLoggedWithoutTheirQuery) {
  std::vector<std::string> accepted;
  const std::string log = CapturedLog([&] {
    // The refused entry stands in the middle to show that its neighbours are kept, in their order.
    accepted = Utilities::acceptedMedia({"a.mp4", "rtmp://u:pw@host/live?token=secret", "b.mp4"});
  });
  EXPECT_EQ(accepted, (std::vector<std::string>{"a.mp4", "b.mp4"}));
  // The record still names the host and path, so the entry can be recognised without its login or
  // token.
  EXPECT_TRUE(Contains(log, "unsupported media address skipped: rtmp://host/live")) << log;
  EXPECT_FALSE(Contains(log, "secret")) << log;
  EXPECT_FALSE(Contains(log, "pw@")) << log;
}

// Only web addresses are shortened: the "?" in "/tmp/a?.mp4" belongs to a file name and stays. An
// escaped quote does not end the URL, so the query behind it is still removed. The line cut off
// inside its query is not valid JSON, yet the token must go there too, and text without URLs comes
// back unchanged.
TEST(CommandForLog, UrlsLoseUserInfoQueryAndFragment) {
  const struct {
    const char* line;
    const char* shown;
  } cases[] = {
      {R"({"urls":["https://u:p@cdn.example/v/a.mp4?X-Sig=abc&t=1#frag"],"time":5})",
       R"({"urls":["https://cdn.example/v/a.mp4"],"time":5})"},
      {R"({"urls":["/tmp/a?.mp4","b.mp4"],"time":0})", R"({"urls":["/tmp/a?.mp4","b.mp4"],"time":0})"},
      {R"({"urls":["http://h/a\"b?q=1"],"time":0})", R"({"urls":["http://h/a\"b"],"time":0})"},
      {R"({"urls":["http://h/a.mp4?token=1)", R"({"urls":["http://h/a.mp4)"},
      {"not json at all", "not json at all"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Utilities::commandForLog(c.line), c.shown) << c.line;
}

TEST(ReadPlaylistCommand, LogsTheCommandAndStartsFromAnEmptyPlaylist) {
  Playlist playlist;
  // Leftovers of an earlier command; neither the old name nor the 9 may remain after the call.
  playlist.urls = QStringList{"old.mp4"};
  playlist.time = 9;
  bool accepted = false;
  const std::string log = CapturedLog([&] {
    accepted = Utilities::readPlaylistCommand(
        QString::fromUtf8(R"({"urls":["http://h/b.mp4?sig=s3cr3t"],"time":1000})"), playlist);
  });
  EXPECT_TRUE(accepted);
  // The shortening is for the log alone: the playlist keeps the full address, whose query the
  // server may need.
  EXPECT_EQ(playlist.urls, QStringList{"http://h/b.mp4?sig=s3cr3t"});
  EXPECT_EQ(playlist.time, 1000);
  EXPECT_TRUE(Contains(log, R"(read command: {"urls":["http://h/b.mp4"],"time":1000})")) << log;
  EXPECT_FALSE(Contains(log, "s3cr3t")) << log;

  // The playlist still holds the accepted command here, so the checks below show that a refused
  // one empties it as well and is logged all the same.
  const std::string refused = CapturedLog([&] {
    EXPECT_FALSE(Utilities::readPlaylistCommand(QString("{}"), playlist));
  });
  EXPECT_TRUE(playlist.urls.isEmpty());
  EXPECT_EQ(playlist.time, 0);
  EXPECT_TRUE(Contains(refused, "read command: {}")) << refused;
}

}  // namespace
