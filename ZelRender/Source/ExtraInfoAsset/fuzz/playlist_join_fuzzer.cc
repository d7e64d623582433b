// The join of two segment files cut from the input: each half becomes the gyro (raw or motion
// items), exposure, 3A and GPS frames of its segment's trailer.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "av_toolbox/EmPlaylist.h"
#include "Source/ExtraInfoAsset/AssetUtilFunc.h"
#include "Stabilization/FixedExposureRawData.h"
#include "Stabilization/FixedGyroRawData.h"
#include "extra_info/io_tool.h"
#include "extra_info/memory_source.h"

namespace {

// Made once per process, so every input writes to the same folder and replaces the segments of the
// one before. If mkdtemp fails, the files go straight into /tmp.
std::string Folder() {
  static const std::string folder = [] {
    // A writable array, because mkdtemp puts the final name in place of the X characters.
    char pattern[] = "/tmp/playlist_join_fuzzer_XXXXXX";
    const char* made = mkdtemp(pattern);
    return std::string(made != nullptr ? made : "/tmp");
  }();
  return folder;
}

// Writes the same bytes as five frame types, so one input reaches the reader of each record
// layout. If the file can't be opened the function just returns, and an earlier file at that path
// stays.
void WriteSegment(const std::string& path, const uint8_t* data, size_t size) {
  extra_info::MemorySource source(nullptr, 0);
  extra_info::IOTool tool(&source);
  tool.SetupNewFrameInfo(3);
  for (uint8_t type : {extra_info::FrameTypeGyro, extra_info::FrameTypeExposure,
                       extra_info::FrameTypeAAAData, extra_info::FrameTypeGps,
                       extra_info::FrameTypeGyroSecondary}) {
    extra_info::FrameInfo info;
    info.type = type;
    tool.WriteFrame(info, data, static_cast<int>(size));
  }
  int64_t total = 0;
  source.GetSize(&total);
  std::vector<uint8_t> out(static_cast<size_t>(total));
  source.Read(out.data(), static_cast<int>(total), 0);
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return;
  std::fwrite(out.data(), 1, out.size(), file);
  std::fclose(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const bool raw = (data[0] & 1) != 0;
  // The cut lies between 1 and size - 1, so the second half has at least one byte while the first
  // may be empty. With size 10 and data[1] = 20 it is 1 + 20 % 9 = 3: the first segment gets bytes
  // 1 and 2, the second bytes 3 to 9.
  const size_t cut = size > 2 ? 1 + data[1] % (size - 1) : 1;
  const std::string a = Folder() + "/a.mp4";
  const std::string b = Folder() + "/b.mp4";
  WriteSegment(a, data + 1, cut - 1);
  WriteSegment(b, data + cut, size - cut);
  const auto playlist = std::make_shared<vlm::EmPlaylist>(
      std::vector<vlm::EmSegment>{{a, 1000.0, true}, {b, 1000.0, true}});
  using namespace zelrender::AssetUtil;  // NOLINT
  ReadRawGyroData(playlist, raw, "");
  // The opposite flag, so both record layouts are read from every input.
  ReadRawGyroSecondaryData(playlist, !raw, "");
  ReadRawExposureData(playlist, "");
  ReadRawThreeAData(playlist, "");
  ReadRawGpsData(playlist, "");
  for (bool stream : {false, true}) {
    if (auto gyro = ReadGyroData(playlist, vlm::Stabilizer::GYROTYPE(0), raw, stream,
                                 extra_info::FrameTypeGyro, "")) {
      gyro->Consume(32, [](void*, size_t, size_t, bool&) {});
    }
  }
  ReadExposureData(playlist, extra_info::FrameTypeExposure, "", 1.0f);
  return 0;
}
