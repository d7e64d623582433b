// Standard-input bytes through the line splitter, the UTF-8 check and the playlist parser. The
// first byte picks where the input is cut into pieces, as a pipe may deliver it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "console_listener.h"
#include "kerfabase/logging/llog.h"
#include "utilities.h"

namespace {

void handle(const QByteArray& line) {
  QString text;
  if (!decodeCommandLine(line, &text)) return;
  const std::string bytes = text.toStdString();
  // The log form only ever drops parts of URLs.
  const std::string shown = Utilities::commandForLog(bytes);
  if (shown.size() > bytes.size()) __builtin_trap();
  if (bytes.find("://") == std::string::npos && shown != bytes) __builtin_trap();
  Playlist playlist;
  Utilities::parseJson(bytes, playlist);
  if (playlist.urls.size() > Utilities::kMaxPlaylistUrls) __builtin_trap();
  if (playlist.time < 0) __builtin_trap();
}

}  // namespace

// Records of every rejected input would only slow the runs down.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vlm::Configuration::GetInstance().minLevel = vlm::LOG_LEVEL_E + 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::size_t step = 1 + data[0];
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  const std::size_t length = size - 1;
  LineSplitter splitter;
  for (std::size_t at = 0; at < length; at += step) {
    const std::size_t piece = length - at < step ? length - at : step;
    for (const QByteArray& line : splitter.feed(bytes + at, piece)) handle(line);
  }
  for (const QByteArray& line : splitter.finish()) handle(line);
  return 0;
}
