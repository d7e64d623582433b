// Arbitrary bytes as a media file opened through the demuxer facade with the MJPEG demuxer
// enabled: no crash or hang, and the frame index stays inside the file.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "av_toolbox/demuxer.h"
#include "av_toolbox/mjpeg_demuxer.h"
#include "logging/llog.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

// Trapping ends the process at once, so the fuzzer records the current input as a failure.
void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// One folder per fuzzing process, removed at exit.
class InputFolder {
 public:
  InputFolder() {
    std::string pattern = "/tmp/vlm_demuxer_fuzz_XXXXXX";
    // mkdtemp replaces the X characters in place, so pattern holds the real folder name only after
    // success. On failure dir_ stays empty and each run returns early.
    if (mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
  }
  ~InputFolder() {
    // The error_code overload keeps remove_all from throwing out of a destructor.
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  std::string Path(bool jpg_name) const {
    return dir_.empty() ? std::string() : dir_ + (jpg_name ? "/input.jpg" : "/input.mjpeg");
  }

 private:
  std::string dir_;
};

bool WriteInput(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  // fclose comes first so that the file is closed even after a short write; it also reports errors
  // from flushing.
  return std::fclose(f) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    av_log_set_level(AV_LOG_QUIET);
    vlm::Configuration::GetInstance().minLevel = vlm::LOG_LEVEL_E + 1;
    return true;
  }();
  (void)quiet;
  if (size > 262144) return 0;
  static InputFolder folder;
  // Odd sizes get the .jpg name and even sizes .mjpeg, so both are tried without spending an input
  // byte.
  const std::string path = folder.Path(size % 2 == 1);
  if (path.empty() || !WriteInput(path, data, size)) return 0;

  vlm::Demuxer demuxer(path, 0);
  demuxer.set_enable_mjpeg_demuxer(true);
  if (demuxer.Open(nullptr, nullptr) != 0) return 0;

  if (auto* mjpeg = dynamic_cast<vlm::MjpegDemuxer*>(demuxer.demuxer().get())) {
    int64_t end = 0;
    for (const auto& frame : mjpeg->frames()) {
      // Frames may leave gaps but not overlap: after one at 0 with 10 bytes, the next must start
      // at 10 or later.
      Check(frame.size > 0 && frame.pos >= end);
      end = frame.pos + frame.size;
    }
    Check(end <= static_cast<int64_t>(size));
  }
  std::shared_ptr<vlm::ZelPacket> pkt;
  // The cap bounds the time one input can take.
  for (int i = 0; i < 64 && demuxer.NextPacket(pkt) == 0; ++i) Check(pkt->size >= 0);
  // The result is ignored because reading on must hold up after a failed seek too.
  demuxer.Seek(0, 0, 0);
  for (int i = 0; i < 4 && demuxer.NextPacket(pkt) == 0; ++i) Check(pkt->size >= 0);
  return 0;
}
