// The stitch-parameter reader (and the writer of what it read) on arbitrary text. File paths
// are confined to an empty folder of the fuzzer's own, so timelapse scans list only that folder.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "logging/llog.h"
#include "stitch/stitch_param.h"

namespace {

std::string& Folder() {
  static std::string folder;
  return folder;
}

// Every src attribute names a file directly inside the fuzzer's empty folder.
std::string Confined(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 64);
  size_t at = 0;
  for (;;) {
    const size_t src = text.find("src=", at);
    if (src == std::string::npos || src + 4 >= text.size()) break;
    const char quote = text[src + 4];
    out.append(text, at, src + 5 - at);
    at = src + 5;
    if (quote != '"' && quote != '\'') continue;
    out += Folder() + "/";
    for (; at < text.size() && text[at] != quote; ++at) out += text[at] == '/' ? '_' : text[at];
  }
  out.append(text, at, std::string::npos);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/stitch_xml_fuzz_XXXXXX";
  if (mkdtemp(pattern) == nullptr) abort();
  Folder() = pattern;
  atexit([] { rmdir(Folder().c_str()); });
  // No log records, and the "version" line goes nowhere; sanitizer reports still reach stderr.
  vlm::Configuration::GetInstance().minLevel = vlm::LOG_LEVEL_E + 1;
  if (freopen("/dev/null", "w", stdout) == nullptr) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  const std::string text = Confined(std::string(reinterpret_cast<const char*>(data), size));
  StitchParam param;
  param.parseXmlText(text, "fuzz.xml");
  std::string written;
  param.DumpXmlText("fuzz.xml", &written);
  return 0;
}
