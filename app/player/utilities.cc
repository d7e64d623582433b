/*
 * Filters the host's playlist commands down to media the player may open, and builds the texts
 * that go with them in the log. A command line passes from readPlaylistCommand through
 * commandForLog into the log, then into parseJson, which puts its URLs to isAcceptedMedia.
 * acceptedMedia applies the same test to a ready list, so the rule for what may be opened stands
 * in one place. No state is kept here; results go into the caller's playlist.
 */
#include "utilities.h"

#include <cctype>
#include <cstdint>
#include <exception>
#include <limits>

#include <QStandardPaths>
#include <nlohmann/json.hpp>

#include "av_toolbox/EmPlaylist.h"
#include "iosource/CommonDef.h"
#include "iosource/media_error.h"
#include "kerfabase/logging/llog.h"

namespace Utilities {

namespace {

// A null or empty what() becomes "null", the same word the catch-all handler in parseJson logs.
std::string exceptionText(const std::exception& error) {
  const char* text = error.what();
  return text != nullptr && *text != '\0' ? text : "null";
}

// Only `a` is lowered, so `b` must be given in lower case: an `a` of "HTTP" matches "http", not
// the other way round. The cast keeps bytes above 127 from reaching tolower as negative values,
// which is undefined.
bool equalsIgnoringCase(const std::string& a, const char* b) {
  const std::size_t length = std::char_traits<char>::length(b);
  if (a.size() != length) return false;
  for (std::size_t i = 0; i < length; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  }
  return true;
}

}  // namespace

QString getLogPath(const QDate& day) {
  const QStringList documents =
      QStandardPaths::standardLocations(QStandardPaths::DocumentsLocation);
  // first() must not be called on an empty list, hence the test.
  const QString folder = documents.isEmpty() ? QString() : documents.first();
  return folder + "/velmora/velmorastitcher/log/player_" + day.toString("yyyy_MM_dd") + ".log";
}

QString errorCodeText(int code) {
  if (code >= 0) return QString::number(code);
  return QString::fromStdString(vlm::FFmpegErrorToString(code)) + " (" + QString::number(code) +
         ")";
}

bool isAcceptedMedia(const std::string& url) {
  if (url.empty()) return false;
  if (vlm::CheckEmuJsonType(url) == 2) return true;
  // The scheme as FFmpeg finds it: the leading run of letters, digits, '+', '-' and '.' when a
  // colon follows it; "subfile," names a protocol without one.
  std::size_t scheme_end = 0;
  while (scheme_end < url.size()) {
    const unsigned char c = static_cast<unsigned char>(url[scheme_end]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') break;
    ++scheme_end;
  }
  // No scheme, so the text is taken as a path: "/video/a.mp4" stops at index 0, "a.mp4" runs to
  // the end, and both are accepted. In "subfile,,start" the comma ends the run, so only this
  // comparison catches that protocol.
  if (scheme_end == url.size() || url[scheme_end] != ':') {
    return url.compare(0, 8, "subfile,") != 0;
  }
  const std::string scheme = url.substr(0, scheme_end);
  return equalsIgnoringCase(scheme, "file") || equalsIgnoringCase(scheme, "http") ||
         equalsIgnoringCase(scheme, "https");
}

std::vector<std::string> acceptedMedia(const std::vector<std::string>& urls) {
  std::vector<std::string> accepted;
  accepted.reserve(urls.size());
  for (const std::string& url : urls) {
    if (isAcceptedMedia(url)) {
      accepted.push_back(url);
    } else {
      LLOG(E) << "unsupported media address skipped: " << vlm::UrlForLog(url);
    }
  }
  return accepted;
}

// URLs are appended before "time" is looked up, so a false result can leave `playlist` partly
// filled: use it only after true. Entries already in it are kept, which is why readPlaylistCommand
// empties it first.
bool parseJson(const std::string& text, Playlist& playlist) {
  if (text.empty()) return false;
  try {
    const nlohmann::json value = nlohmann::json::parse(text);
    // null, {} and [] are valid JSON with no command in them; they are turned down without a log
    // record.
    if (value.is_null() || (value.is_object() && value.empty()) ||
        (value.is_array() && value.empty())) {
      return false;
    }
    const nlohmann::json& urls = value.at("urls");
    if (!urls.is_array()) {
      // A playlist the host meant but wrote wrongly is as malformed as broken JSON.
      LLOG(E) << "parse json error: \"urls\" is " << urls.type_name() << ", not an array";
      return false;
    }
    // Counts the entries as sent, before any is refused: 1000 pass, 1001 drop the whole command.
    if (urls.size() > static_cast<std::size_t>(kMaxPlaylistUrls)) {
      LLOG(E) << "playlist of " << urls.size() << " URLs dropped, at most " << kMaxPlaylistUrls
              << " are taken";
      return false;
    }
    for (const nlohmann::json& url : urls) {
      // get_ref throws on an entry that is not a string, which fails the whole command, unlike a
      // refused address, which is only skipped.
      const std::string& bytes = url.get_ref<const std::string&>();
      if (isAcceptedMedia(bytes)) {
        playlist.urls.append(QString::fromStdString(bytes));
      } else {
        LLOG(E) << "unsupported media address skipped: " << vlm::UrlForLog(bytes);
      }
    }
    // at() throws when the key is missing, so "time" is required. A negative or fractional value,
    // or one that is no number, is passed over and playlist.time keeps what it had.
    const nlohmann::json& time = value.at("time");
    if (time.is_number_unsigned()) {
      const auto start = time.get<std::uint64_t>();
      // Beyond the signed range it would turn negative.
      if (start <= static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) {
        playlist.time = static_cast<qint64>(start);
      }
    }
    return true;
  } catch (const nlohmann::json::parse_error& error) {
    LLOG(E) << "parse json error: " << exceptionText(error);
  } catch (const nlohmann::json::out_of_range& error) {
    LLOG(E) << "json index out of range: " << exceptionText(error);
  } catch (const std::exception& error) {
    LLOG(E) << "json parse exception: " << exceptionText(error);
  } catch (...) {
    LLOG(E) << "json parse exception: null";
  }
  return false;
}

std::string commandForLog(const std::string& line) {
  std::string shown;
  shown.reserve(line.size());
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t open = line.find('"', at);
    if (open == std::string::npos) {
      shown.append(line, at, std::string::npos);
      break;
    }
    shown.append(line, at, open + 1 - at);
    // A backslash covers the character after it: in "a\"b" the scan steps from the backslash at 2
    // to the b at 4 and closes at 5. Such a step can pass the end of the line, hence the >= below.
    std::size_t close = open + 1;
    while (close < line.size() && line[close] != '"') close += line[close] == '\\' ? 2 : 1;
    if (close >= line.size()) {
      // An unterminated string: shown as a URL would be, to the end.
      shown += vlm::UrlForLog(line.substr(open + 1));
      break;
    }
    shown += vlm::UrlForLog(line.substr(open + 1, close - open - 1));
    shown += '"';
    at = close + 1;
  }
  return shown;
}

bool readPlaylistCommand(const QString& line, Playlist& playlist) {
  const std::string bytes = line.toStdString();
  // Logged before parsing, so a command that fails is on record too.
  LLOG(I) << "read command: " << commandForLog(bytes);
  playlist = Playlist();
  return parseJson(bytes, playlist);
}

}  // namespace Utilities
