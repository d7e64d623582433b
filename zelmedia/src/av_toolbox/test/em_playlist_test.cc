// Segment playlists: recognising playlist URLs, reading the JSON (inline, file, HTTP(S)),
// hostile texts, and mapping times between the clip and its segments.
#include "EmPlaylist.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "av_toolbox/test/asset_test_support.h"

namespace vlm {
namespace {

using test::LocalServer;
using test::LogCapture;
using test::TempDir;

// Puts the inline prefix in front of a JSON text, so that Deserialize reads the rest of the string
// as the playlist and needs neither a file nor a server.
std::string Inline(const std::string& json) { return std::string(kEmuJsonProtocol) + json; }

// The rows fix the three codes: 2 for the prefix followed by text, 1 for a name ending in .json in
// either case, 0 for the rest. Only the ending counts, so list.json.mp4 gives 0. The prefix match
// is strict about case although the ending is not.
TEST(CheckEmuJsonTypeTest, RecognisesPlaylistUrls) {
  struct Case {
    std::string url;
    int type;
  } cases[] = {
      {"EmuJson:", 0},                   // the prefix alone is no playlist
      {"EmuJson:{}", 2},
      {"emujson:{}", 0},                 // the prefix is case-sensitive
      {"/data/list.json", 1},
      {"/data/LIST.JSON", 1},
      {"http://host/list.json", 1},
      {"/data/clip.mp4", 0},
      {"", 0},
      {"/data/list.json.mp4", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(CheckEmuJsonType(c.url), c.type) << c.url;
}

// The first segment has no isValid and still comes out valid, which is the default. Unknown keys
// such as "other" and "extra" are passed over, and EmuVersion may be a string here although other
// tests give a number.
TEST(EmuJsonDeserializerTest, ReadsSegmentsInOrderWithDefaults) {
  EmuJsonDeserializer reader;
  auto error = reader.Deserialize(Inline(
      R"({"EmuVersion":"1","other":5,"playlist":[
          {"url":"/a/seg1.mp4","totalSrcDurationMs":1000},
          {"url":"http://h/seg2.mp4","isValid":false,"totalSrcDurationMs":2000.5},
          {"url":"HTTPS://h/seg3.mp4","isValid":null,"totalSrcDurationMs":3000,"extra":[]}]})"));
  // The result is empty on success and holds the error otherwise. The assertion has to stop the
  // test here, because the lines below dereference the playlist.
  ASSERT_FALSE(error) << *error;
  ASSERT_TRUE(reader.playlist);
  // Inline text has no source to remember. After a read from a file, url holds the path instead.
  EXPECT_TRUE(reader.url.empty());
  const auto& segments = reader.playlist->Segments();
  ASSERT_EQ(segments.size(), 3u);
  EXPECT_EQ(segments[0].url, "/a/seg1.mp4");
  EXPECT_TRUE(segments[0].is_valid);
  EXPECT_FALSE(segments[0].is_remote);
  EXPECT_FALSE(segments[1].is_valid);
  EXPECT_TRUE(segments[1].is_remote);
  EXPECT_DOUBLE_EQ(segments[1].total_src_duration_ms, 2000.5);
  EXPECT_TRUE(segments[2].is_valid);  // null is skipped
  EXPECT_TRUE(segments[2].is_remote);
  // 1000 + 2000.5 + 3000 = 6000.5, so a segment that is not valid still takes up its time in the
  // clip.
  EXPECT_DOUBLE_EQ(reader.playlist->TotalDurationMs(), 6000.5);
  EXPECT_FALSE(reader.playlist->SameFileName());
}

// The text names "b" before "a", yet segment 0 is the one under "a". When playlist is an object,
// the sorted keys set the order and the position in the text has no effect. An array keeps its own
// order.
TEST(EmuJsonDeserializerTest, PlaylistObjectIsReadInKeyOrder) {
  EmuJsonDeserializer reader;
  ASSERT_FALSE(reader.Deserialize(Inline(
      R"({"EmuVersion":1,"playlist":{"b":{"url":"/x/2.mp4","totalSrcDurationMs":2},
                                      "a":{"url":"/y/1.mp4","totalSrcDurationMs":1}}})")));
  ASSERT_EQ(reader.playlist->SegmentCount(), 2);
  EXPECT_EQ(reader.playlist->GetSegment(0).url, "/y/1.mp4");
  EXPECT_EQ(reader.playlist->GetSegment(1).url, "/x/2.mp4");
}

// The two URLs differ in directory and even in kind, one local and one remote. Only the last part
// of the path, clip.mp4, is compared.
TEST(EmuJsonDeserializerTest, SameFileNameComparesBaseNames) {
  EmuJsonDeserializer reader;
  ASSERT_FALSE(reader.Deserialize(Inline(
      R"({"EmuVersion":1,"playlist":[{"url":"/a/clip.mp4","totalSrcDurationMs":1},
                                     {"url":"http://h/b/clip.mp4","totalSrcDurationMs":1}]})")));
  EXPECT_TRUE(reader.playlist->SameFileName());
}

// Every problem of the text is the content error with a description that says which.
TEST(EmuJsonDeserializerTest, RejectsBadTextWithContentError) {
  // desc_part is only a piece of the description, since some messages also carry wording of the
  // JSON library. A missing duration is reported as total -1, which is its default. In the row on
  // the total, each 5e12 ms is 5e18 ns and fits a signed 64-bit count (about 9.22e18), but the sum
  // of 1e19 ns does not, so checking the segments one by one would not be enough.
  struct Case {
    const char* name;
    std::string json;
    std::string desc_part;
  } cases[] = {
      {"syntax", R"({"EmuVersion":1,"playlist":[)", "json parse failed [json.exception.parse_error"},
      {"not an object", R"([1,2])", "invalid json"},
      {"no version", R"({"playlist":[]})", "invalid json"},
      {"no playlist", R"({"EmuVersion":1})", "invalid json"},
      {"empty playlist", R"({"EmuVersion":1,"playlist":[]})", "no segment info found"},
      {"null playlist", R"({"EmuVersion":1,"playlist":null})", "no segment info found"},
      {"missing duration", R"({"EmuVersion":1,"playlist":[{"url":"/a.mp4"}]})",
       "invalid segment info, total -1.000000"},
      {"zero duration", R"({"EmuVersion":1,"playlist":[{"url":"/a.mp4","totalSrcDurationMs":0}]})",
       "invalid segment info, total 0.000000"},
      {"negative duration",
       R"({"EmuVersion":1,"playlist":[{"url":"/a.mp4","totalSrcDurationMs":-5}]})",
       "invalid segment info, total -5.000000"},
      {"null element", R"({"EmuVersion":1,"playlist":[null]})",
       "invalid segment info, total -1.000000"},
      {"string valid flag",
       R"({"EmuVersion":1,"playlist":[{"url":"/a.mp4","isValid":"yes","totalSrcDurationMs":1}]})",
       "type must be boolean, but is string"},
      {"numeric url", R"({"EmuVersion":1,"playlist":[{"url":7,"totalSrcDurationMs":1}]})",
       "type must be string, but is number"},
      {"string duration", R"({"EmuVersion":1,"playlist":[{"url":"/a","totalSrcDurationMs":"1"}]})",
       "type must be number, but is string"},
      {"number element", R"({"EmuVersion":1,"playlist":[5]})",
       "cannot use key() for non-object iterators"},
      {"string relative flag",
       R"({"EmuVersion":1,"testRelativePath":"1","playlist":[{"url":"/a","totalSrcDurationMs":1}]})",
       "type must be number, but is string"},
      {"duration beyond nanosecond range",
       R"({"EmuVersion":1,"playlist":[{"url":"/a","totalSrcDurationMs":1e300}]})",
       "invalid segment info, total"},
      {"total beyond nanosecond range",
       R"({"EmuVersion":1,"playlist":[{"url":"/a","totalSrcDurationMs":5e12},
                                      {"url":"/b","totalSrcDurationMs":5e12}]})",
       "invalid segment info, total"},
      {"no valid segment",
       R"({"EmuVersion":1,"playlist":[{"url":"/a","isValid":false,"totalSrcDurationMs":1},
                                      {"url":"","totalSrcDurationMs":1}]})",
       "invalid segment info, no valid segment"},
  };
  // Each row gets a fresh reader and a fresh capture, so neither a playlist nor a log line of an
  // earlier row can satisfy a check.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EmuJsonDeserializer reader;
    LogCapture log;
    auto error = reader.Deserialize(Inline(c.json));
    // The capture is stopped right after the call, so the text holds what Deserialize logged and
    // nothing from the checks below.
    const std::string& logged = log.Stop();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, kEmPlaylistErrorInvalidJson);
    EXPECT_STREQ(error->domain, kEmPlaylistErrorDomain);
    EXPECT_NE(error->desc.find(c.desc_part), std::string::npos) << error->desc;
    // A rejected text must leave no playlist behind, not even one with the segments read before
    // the bad one.
    EXPECT_FALSE(reader.playlist);
    // The log repeats the offending text without the inline prefix, hence c.json here and not the
    // string that was passed in.
    EXPECT_NE(logged.find("invalid json content: " + c.json), std::string::npos);
  }
}

// A name of type 0 is turned away by the type check. The code is the one for bad content, not the
// one for a failed open, although the argument looks like a path.
TEST(EmuJsonDeserializerTest, UnknownUrlKindIsRejected) {
  EmuJsonDeserializer reader;
  auto error = reader.Deserialize("/data/clip.mp4");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, kEmPlaylistErrorInvalidJson);
  EXPECT_EQ(error->desc, "EmuJson protocol type check failed!");
}

TEST(EmuJsonDeserializerTest, ErrorDomainCarriesThePrefix) {
  // Both sides are made std::string so that the characters are compared. The domain is a C string,
  // and comparing it directly could compare pointers.
  EXPECT_EQ(std::string(kEmPlaylistErrorDomain), std::string(VLM_ERROR_DOMAIN_PREFIX) +
                                                     ".kfx.EmPlaylist");
}

// Each flag is pasted into the JSON as a bare literal, so "true" becomes a boolean and "1.5" a
// number. The results are those of a value cut to an integer and compared with 1: 1.5 becomes 1
// and turns joining on, while 0 and 2 leave it off. A quoted "1" is an error, as the table of bad
// texts shows.
TEST(EmuJsonDeserializerTest, ReadsFileAndJoinsRelativePaths) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  struct Case {
    std::string flag;
    bool relative;
  } cases[] = {{"1", true}, {"true", true}, {"1.5", true}, {"0", false}, {"false", false},
               {"2", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag);
    // The upper-case ending also takes the file route, in line with the type check. Every round
    // overwrites the same file.
    const std::string path = dir.File("list.JSON");
    const std::string json = R"({"EmuVersion":1,"testRelativePath":)" + c.flag +
                             R"(,"playlist":[{"url":"seg1.mp4","totalSrcDurationMs":10},
                                 {"url":"","isValid":true,"totalSrcDurationMs":10}]})";
    ASSERT_TRUE(test::WriteBytes(path, std::vector<uint8_t>(json.begin(), json.end())));
    EmuJsonDeserializer reader;
    auto error = reader.Deserialize(path);
    ASSERT_FALSE(error) << *error;
    EXPECT_EQ(reader.url, path);
    // A relative url is joined to the directory of the list file, here the temporary directory,
    // and not to the working directory. With the flag off it stays exactly as written.
    EXPECT_EQ(reader.playlist->GetSegment(0).url, c.relative ? dir.File("seg1.mp4") : "seg1.mp4");
    // An empty url stays empty (no file), relative or not.
    EXPECT_EQ(reader.playlist->GetSegment(1).url, "");
  }
}

// A file that is too large is reported just like one that does not exist, with the same code and
// the same description. The caller can tell them apart from bad content but not from each other.
TEST(EmuJsonDeserializerTest, MissingOrOversizedFileIsAReadError) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string big = dir.File("big.json");
  std::string json = R"({"EmuVersion":1,"playlist":[{"url":"/a","totalSrcDurationMs":1}]})";
  // Blanks after the value are legal JSON, so this text would parse. Its size is the limit plus
  // the length of the JSON, which leaves the size check as the only thing that can refuse it.
  json.append(static_cast<size_t>(kEmPlaylistMaxBytes), ' ');
  ASSERT_TRUE(test::WriteBytes(big, std::vector<uint8_t>(json.begin(), json.end())));
  for (const std::string& path : {dir.File("missing.json"), big}) {
    EmuJsonDeserializer reader;
    auto error = reader.Deserialize(path);
    ASSERT_TRUE(error) << path;
    EXPECT_EQ(error->code, kEmPlaylistErrorOpenFailed);
    EXPECT_EQ(error->desc, "open json file failed. " + path);
    EXPECT_FALSE(reader.playlist);
  }
}

// The body served by the HTTP tests. It is a valid playlist, so when a fetch is expected to fail,
// the content cannot be the cause, and a fetch that wrongly went through would show up as a
// success.
const char kServedPlaylist[] =
    R"({"EmuVersion":1,"playlist":[{"url":"http://h/seg1.mp4","totalSrcDurationMs":1000}]})";

TEST(EmuJsonDeserializerHttpTest, FetchesOverHttp) {
  LocalServer server;
  server.server().Get("/list.json", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kServedPlaylist, "application/json");
  });
  // A 404 that still carries a valid playlist: the status alone must make the fetch fail, whatever
  // the body holds.
  server.server().Get("/gone.json", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content(kServedPlaylist, "application/json");
  });
  ASSERT_TRUE(server.Start());

  EmuJsonDeserializer reader;
  auto error = reader.Deserialize(server.Url("http", "/list.json"));
  ASSERT_FALSE(error) << *error;
  EXPECT_EQ(reader.playlist->GetSegment(0).url, "http://h/seg1.mp4");

  // The same reader is used again on purpose. It still holds the playlist of the first fetch, and
  // the failed second call has to clear it.
  error = reader.Deserialize(server.Url("http", "/gone.json"));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, kEmPlaylistErrorOpenFailed);
  EXPECT_FALSE(reader.playlist);
}

TEST(EmuJsonDeserializerHttpTest, OversizedBodyIsRefused) {
  LocalServer server;
  // One byte over the limit. Blanks alone are no JSON either, but that would give the content
  // error, so the code checked below proves that the size was the reason.
  const std::string big(static_cast<size_t>(kEmPlaylistMaxBytes) + 1, ' ');
  server.server().Get("/sized.json", [&](const httplib::Request&, httplib::Response& res) {
    // set_content knows the whole body and sends its length in the header, so the client can
    // refuse before it reads any of it.
    res.set_content(big, "application/json");
  });
  // Without a length up front: the limit must hold while the body streams in.
  server.server().Get("/chunked.json", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/json",
                                     [&](size_t offset, httplib::DataSink& sink) {
                                       // The provider is called again and again with the number of
                                       // bytes sent so far. Once that reaches the full size,
                                       // done() ends the chunked body.
                                       if (offset >= big.size()) {
                                         sink.done();
                                         return true;
                                       }
                                       // Pieces of at most 64 KiB. The minimum keeps the last one
                                       // from reading past the end of the string.
                                       const size_t n = std::min<size_t>(64 * 1024, big.size() - offset);
                                       // The result of write is passed on, so the provider stops
                                       // when the client has closed the connection at its limit.
                                       return sink.write(big.data() + offset, n);
                                     });
  });
  ASSERT_TRUE(server.Start());
  for (const char* path : {"/sized.json", "/chunked.json"}) {
    EmuJsonDeserializer reader;
    auto error = reader.Deserialize(server.Url("http", path));
    ASSERT_TRUE(error) << path;
    EXPECT_EQ(error->code, kEmPlaylistErrorOpenFailed) << path;
  }
}

// The server speaks plain HTTP on the port that the https URL names. A client that fell back to
// plain HTTP would get a good playlist and raise the counter.
TEST(EmuJsonDeserializerHttpTest, HttpsIsNeverFetchedOverPlainHttp) {
  LocalServer server;
  // Atomic because the handler runs on a thread of the server while the test reads the counter
  // from its own.
  std::atomic<int> served{0};
  server.server().Get("/list.json", [&](const httplib::Request&, httplib::Response& res) {
    ++served;
    res.set_content(kServedPlaylist, "application/json");
  });
  ASSERT_TRUE(server.Start());
  EmuJsonDeserializer reader;
  // Bounds the wait in case the TLS handshake gets no usable answer from a server that does not
  // speak TLS.
  reader.SetFetchTimeoutMs(2000);
  auto error = reader.Deserialize(server.Url("https", "/list.json"));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, kEmPlaylistErrorOpenFailed);
  EXPECT_EQ(served.load(), 0);
}

TEST(EmuJsonDeserializerHttpTest, UnverifiablePeerFails) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string cert = dir.File("cert.pem");
  const std::string key = dir.File("key.pem");
  std::string log;
  // Makes a throwaway key and a self-signed certificate. -nodes leaves the key without a
  // passphrase so that the server can load it, and subjectAltName carries the address the client
  // connects to, so a wrong host name cannot be the reason for the failure. The program's output
  // is shown if it fails.
  ASSERT_EQ(vlm_test::RunProgram({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048",
                                  "-nodes", "-keyout", key, "-out", cert, "-days", "1", "-subj",
                                  "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
                                 &log),
            0)
      << log;
  auto tls = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
  // Without a usable certificate and key the server could not answer anyone, and the failure
  // expected below would prove nothing.
  ASSERT_TRUE(tls->is_valid());
  LocalServer server(std::move(tls));
  std::atomic<int> served{0};
  server.server().Get("/list.json", [&](const httplib::Request&, httplib::Response& res) {
    ++served;
    res.set_content(kServedPlaylist, "application/json");
  });
  ASSERT_TRUE(server.Start());

  // The server itself answers a client that skips verification...
  httplib::SSLClient control("127.0.0.1", server.port());
  control.enable_server_certificate_verification(false);
  auto answer = control.Get("/list.json");
  // Shows that the server, the certificate and the handler work. Otherwise any fault in the setup
  // would make the fetch below fail too, and the test would pass for the wrong reason.
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  // The control request has already been counted once, so the counter starts afresh for the fetch
  // under test.
  served = 0;

  // ...but a self-signed certificate that names the host correctly is not trusted.
  EmuJsonDeserializer reader;
  reader.SetFetchTimeoutMs(2000);
  auto error = reader.Deserialize(server.Url("https", "/list.json"));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, kEmPlaylistErrorOpenFailed);
  // The handshake ends before a request is sent, so the handler never ran. A check made only after
  // the answer had arrived would leave 1 here.
  EXPECT_EQ(served.load(), 0);
}

TEST(EmuJsonDeserializerHttpTest, CancelEndsAStalledFetch) {
  // Declared before the server, whose handler threads use them until it stops.
  std::promise<void> arrived;
  // A shared future lets the handler wait for a signal that the test gives when it likes, so the
  // stall does not depend on sleeping for some guessed time.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  LocalServer server;
  server.server().Get("/slow.json", [&](const httplib::Request&, httplib::Response& res) {
    // Tells the test that the request has reached the handler. A promise can be set only once, so
    // /slow.json may be asked for only once in this test.
    arrived.set_value();
    released.wait();
    res.set_content(kServedPlaylist, "application/json");
  });
  std::atomic<int> served{0};
  server.server().Get("/list.json", [&](const httplib::Request&, httplib::Response& res) {
    ++served;
    res.set_content(kServedPlaylist, "application/json");
  });
  ASSERT_TRUE(server.Start());

  // Shared by the test and both readers, which is how one Cancel reaches a fetch on another thread
  // and also a reader set up later.
  auto canceller = std::make_shared<FetchCanceller>();
  EmuJsonDeserializer reader;
  reader.SetCanceller(canceller);
  // The async policy is needed: a deferred call would not start before get(), so the handler would
  // never run and the wait on the next step would not end.
  auto fetch = std::async(std::launch::async,
                          [&] { return reader.Deserialize(server.Url("http", "/slow.json")); });
  // Waits until the fetch is really in progress. Cancelling earlier would only test the case at
  // the end, where the fetch does not begin at all.
  arrived.get_future().wait();
  canceller->Cancel();
  auto error = fetch.get();  // returns although the server still holds the answer back
  // Must come before the assertion. If the assertion failed first, the test would return with the
  // handler still waiting, and the server could not finish its threads.
  release.set_value();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, kEmPlaylistErrorOpenFailed);

  // Once cancelled, a later fetch does not even connect.
  EmuJsonDeserializer again;
  again.SetCanceller(canceller);
  ASSERT_TRUE(again.Deserialize(server.Url("http", "/list.json")));
  EXPECT_EQ(served.load(), 0);
}

// The fetch runs on the test's own thread, and release is set only after it returns. Nothing but
// the 200 ms limit can end it, so without a working timeout the test would hang.
TEST(EmuJsonDeserializerHttpTest, FetchTimesOut) {
  // Declared before the server, whose handler threads use them until it stops.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  LocalServer server;
  server.server().Get("/slow.json", [&](const httplib::Request&, httplib::Response& res) {
    released.wait();
    res.set_content(kServedPlaylist, "application/json");
  });
  ASSERT_TRUE(server.Start());
  EmuJsonDeserializer reader;
  reader.SetFetchTimeoutMs(200);
  auto error = reader.Deserialize(server.Url("http", "/slow.json"));
  // As in the cancel test, the handler is let go before an assertion can leave the function.
  release.set_value();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, kEmPlaylistErrorOpenFailed);
}

// Segments of 1000, 2000 and 3000 ms.
class EmPlaylistMappingTest : public testing::Test {
 protected:
  // The segments start at 0, 1000 and 3000 ms and the clip ends at 6000 ms. The expected values in
  // the mapping tests all follow from these numbers.
  EmPlaylist playlist_{{EmSegment("/a/1.mp4", 1000, true), EmSegment("/a/2.mp4", 2000, true),
                        EmSegment("/a/3.mp4", 3000, true)}};
};

// The start of the segment is subtracted: 2999.5 lies in segment 1 and becomes 2999.5 - 1000 =
// 1999.5. A boundary belongs to the later segment, so 1000 gives segment 1 at 0, but the end of
// the clip stays in the last one. Outside the clip the call returns false and still gives the
// nearest position: 6000.1 becomes segment 2 at 3000, and -1 becomes segment 0 at 0.
TEST_F(EmPlaylistMappingTest, ClipTimeToSegment) {
  struct Case {
    double clip;
    int index;
    double time;
    bool ok;
  } cases[] = {
      {0, 0, 0, true},
      {500, 0, 500, true},
      {1000, 1, 0, true},
      {999.999995, 1, -0.000005, true},  // within the tolerance of the boundary
      {2999.5, 1, 1999.5, true},
      {6000, 2, 3000, true},
      {6000.000005, 2, 3000.000005, true},
      {6000.1, 2, 3000, false},
      {-1, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clip);
    // Values that no row expects, so an output that was left untouched fails the checks even where
    // the call returns false.
    IdxTimed out(-1, -1.0);
    LogCapture log;
    EXPECT_EQ(playlist_.MapClipSrcTimeToSegmentSrcTime(c.clip, out), c.ok);
    const std::string& logged = log.Stop();
    EXPECT_EQ(out.segment_index, c.index);
    // Far finer than the 0.000005 steps in the table, so a result of 0 would not pass for
    // -0.000005.
    EXPECT_NEAR(out.time_ms, c.time, 1e-9);
    // The line must appear when the mapping fails and must be absent when it succeeds.
    EXPECT_EQ(logged.find("map clip src time  ") != std::string::npos, !c.ok);
  }
}

// The start of the segment is added: 500 in segment 1 is 1000 + 500 = 1500. A time outside its
// segment goes to the end or the start of the whole clip, not of that segment: segment 1 just past
// 2000 gives 6000 rather than 3000, and -1 gives 0 rather than 1000.
TEST_F(EmPlaylistMappingTest, SegmentTimeToClip) {
  struct Case {
    int index;
    double time;
    double clip;
    bool ok;
  } cases[] = {
      {0, 0, 0, true},
      {1, 500, 1500, true},
      {2, 3000, 6000, true},
      {1, 2000.00002, 6000, false},  // beyond the segment: the clip's duration
      {1, -1, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time);
    double clip = -123;
    LogCapture log;
    EXPECT_EQ(playlist_.MapSegmentSrcTimeToClipSrcTime(IdxTimed(c.index, c.time), clip), c.ok);
    EXPECT_NEAR(clip, c.clip, 1e-9);
  }
}

TEST_F(EmPlaylistMappingTest, TimestampsGoThroughMilliseconds) {
  // 90 ticks make one millisecond. 180000 ticks are 2000 ms, which is 1000 ms into segment 1, or
  // 90000 ticks.
  const AVRational tb{1, 90000};
  IdxTimestamp at(-1, 0);
  EXPECT_TRUE(playlist_.MapClipSrcTsToSegmentSrcTs(90000 * 2, tb, at));  // 2000 ms
  EXPECT_EQ(at.segment_index, 1);
  EXPECT_EQ(at.timestamp, 90000);
  int64_t ts = 0;
  // 45000 ticks are 500 ms. Segment 2 starts at 3000 ms, so the result is 3500 ms, or 315000
  // ticks.
  EXPECT_TRUE(playlist_.MapSegmentSrcTsToClipSrcTs(IdxTimestamp(2, 45000), tb, ts));
  EXPECT_EQ(ts, 90000 * 3 + 45000);
  {
    LogCapture log;
    // 7000 ms is past the end of 6000 ms, so the result is held at the end of segment 2: 3000 ms,
    // or 270000 ticks.
    EXPECT_FALSE(playlist_.MapClipSrcTsToSegmentSrcTs(90000 * 7, tb, at));
  }
  EXPECT_EQ(at.segment_index, 2);
  EXPECT_EQ(at.timestamp, 90000 * 3);
  // A timestamp of "none" is far before the clip: clamped, never undefined arithmetic.
  {
    LogCapture log;
    EXPECT_FALSE(playlist_.MapSegmentSrcTsToClipSrcTs(IdxTimestamp(1, INT64_MIN), tb, ts));
  }
  EXPECT_EQ(ts, 0);
}

// Pins the text exactly: six decimals, indices from 0, the flag as a digit, and a comma after the
// last entry as well.
TEST_F(EmPlaylistMappingTest, ToStringListsEverySegment) {
  EXPECT_EQ(playlist_.ToString(),
            "[ total duration: 6000.000000, size: 3\n"
            "{ index: 0, total: 1000.000000, valid: 1, url: /a/1.mp4},\n"
            "{ index: 1, total: 2000.000000, valid: 1, url: /a/2.mp4},\n"
            "{ index: 2, total: 3000.000000, valid: 1, url: /a/3.mp4},\n"
            "]\n");
}

// In these rows there is one warning for each valid segment that follows a gap in the valid ones.
// In the fourth row segments 2 and 3 both come after the gap, which makes two. Segments that are
// not valid at the start or the end cause none.
TEST(EmPlaylistTest, ValidRangeAndFirstValidSegment) {
  struct Case {
    std::vector<bool> valid;
    int first;
    size_t warnings;
  } cases[] = {
      {{true, true, true}, 0, 0},
      {{false, true, true}, 1, 0},
      {{true, false, true}, 0, 1},
      {{true, false, true, true}, 0, 2},
      {{false, true, false}, 1, 0},
  };
  for (const auto& c : cases) {
    std::vector<EmSegment> segments;
    for (size_t i = 0; i < c.valid.size(); ++i) {
      segments.emplace_back("/s" + std::to_string(i) + ".mp4", 10, c.valid[i]);
    }
    LogCapture log;
    EmPlaylist playlist(segments);
    const std::string& logged = log.Stop();
    EXPECT_EQ(playlist.GetFirstValidSegmentIndex(), c.first);
    EXPECT_EQ(test::CountOf(logged, "discontinuous valid flag detected!!!, "), c.warnings);
  }
}

TEST(EmPlaylistTest, AlternatingValidFlagsKeepTheLogLinear) {
  // Each warning carries the whole dump: one per segment would make a long playlist's log
  // grow with the square of its length.
  std::string text = "EmuJson:{\"EmuVersion\":1,\"playlist\":[";
  // Every second segment is valid, so 1999 of the 2000 valid ones come after a gap.
  for (int i = 0; i < 4000; ++i) {
    if (i > 0) text += ",";
    text += "{\"url\":\"/s" + std::to_string(i) + ".mp4\",\"isValid\":" +
            (i % 2 == 0 ? "true" : "false") + ",\"totalSrcDurationMs\":10}";
  }
  text += "]}";
  EmuJsonDeserializer reader;
  LogCapture log;
  ASSERT_FALSE(reader.Deserialize(text));
  const std::string& logged = log.Stop();
  EXPECT_GE(test::CountOf(logged, "discontinuous valid flag detected!!!, "), 1u);
  // At about 60 characters a segment one dump is some 240 KB. Repeating it 1999 times would come
  // to nearly 490 MB, while this bound leaves room for a few dozen. The check above makes sure
  // that the warning has not vanished altogether.
  EXPECT_LT(logged.size(), 16u * 1024 * 1024);
}

TEST(EmPlaylistDeathTest, PlaylistWithoutValidSegmentIsAContractViolation) {
  // The first segment is flagged valid but has an empty url, which makes it count as not valid.
  // The reader reports such a playlist as an error, so only code that builds an EmPlaylist
  // directly can end up here. The death test runs the statement in a child process, which keeps
  // the abort away from the other tests.
  EXPECT_DEATH(EmPlaylist({EmSegment("", 10, true), EmSegment("/a", 10, false)}),
               "playlist has no file exist");
  // The expected text is a regular expression, so the dot also matches other characters.
  EXPECT_DEATH(EmPlaylist(std::vector<EmSegment>{}), "segments_.empty");
}

TEST(EmPlaylistPlayerTest, ErrorCodesAndLocalOnlyFiles) {
  // While this object lives, the same reader calls report the player's own error codes. The domain
  // stays the same, so a caller has to know which set of codes applies.
  test::PlayerBuildScope player;
  EmuJsonDeserializer reader;
  auto error = reader.Deserialize(Inline("{}"));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, kEmPlaylistPlayerErrorInvalidJson);
  EXPECT_STREQ(error->domain, kEmPlaylistErrorDomain);
  error = reader.Deserialize("/nonexistent/list.json");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, kEmPlaylistPlayerErrorOpenFailed);

  // No HTTP in the player's form: the URL is taken for a local path.
  LocalServer server;
  std::atomic<int> served{0};
  // The server would hand out a valid playlist, so any fetch would show twice: the call would
  // succeed and the counter would rise.
  server.server().Get("/list.json", [&](const httplib::Request&, httplib::Response& res) {
    ++served;
    res.set_content(kServedPlaylist, "application/json");
  });
  ASSERT_TRUE(server.Start());
  const std::string url = server.Url("http", "/list.json");
  error = reader.Deserialize(url);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, kEmPlaylistPlayerErrorOpenFailed);
  EXPECT_EQ(error->desc, "open json file failed. " + url);
  EXPECT_EQ(served.load(), 0);
}

// Inline text is replaced by a short id built from the two numbers, which keeps whole playlists
// out of the log. A path is returned unchanged, and so is the bare prefix, which does not count as
// inline text.
TEST(EmPlaylistPlayerTest, LogIdOfInlinePlaylists) {
  EXPECT_EQ(GenLogIdForJsonString(Inline("{}"), 3, 7), "EmuJsonString-clip[3-7]");
  EXPECT_EQ(GenLogIdForJsonString("/a/list.json", 3, 7), "/a/list.json");
  EXPECT_EQ(GenLogIdForJsonString("EmuJson:", 1, 2), "EmuJson:");
}

// Durations are compared with a tolerance: a difference of 0.0000005 ms is equal and one of
// 0.00001 ms is not. The flag that is compared already takes the url into account, so an empty url
// differs from a valid segment but equals one that is flagged not valid.
TEST(EmPlaylistPlayerTest, ConfigEqualityIgnoresUrls) {
  struct Case {
    EmSegment a, b;
    bool equal;
  } cases[] = {
      {{"/a", 1000, true}, {"/b", 1000.0000005, true}, true},
      {{"/a", 1000, true}, {"/a", 1000.00001, true}, false},
      {{"/a", 1000, true}, {"/a", 1000, false}, false},
      {{"/a", 1000, true}, {"", 1000, true}, false},  // no url: not valid
      {{"", 1000, false}, {"/a", 1000, false}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a.IsConfigEqual(c.b), c.equal) << c.a.url << " " << c.b.url;
    EXPECT_EQ(c.b.IsConfigEqual(c.a), c.equal) << "symmetric";
  }
}

}  // namespace
}  // namespace vlm
