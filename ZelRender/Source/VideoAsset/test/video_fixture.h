// Videos encoded by the FFmpeg command-line tool at test time, optionally with
// a camera trailer appended by the trailer writer.
#pragma once

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Source/ExtraInfoAsset/test/asset_fixture.h"
#include "vlm_test/test_support.h"

namespace zelrender {
namespace test {

constexpr int64_t kNoNet = -2147483648LL;

// ffmpeg with the arguments after the input options; false when it failed.
inline bool Encode(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-v", "error", "-y", "-nostdin"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string output;
  const int status = vlm_test::RunProgram(argv, &output);
  if (status != 0) ADD_FAILURE() << output;
  return status == 0;
}

inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A small H.264 clip of `frames` frames at 30 fps, with a stereo AAC track when
// asked; `inputs` are further input options and files, `extra` output options.
inline bool EncodeH264(const std::string& path, bool audio, int frames = 10,
                       const std::vector<std::string>& extra = {},
                       const std::vector<std::string>& inputs = {}) {
  const std::string seconds = std::to_string(frames / 30.0);
  std::vector<std::string> args = {"-f", "lavfi", "-i",
                                   "testsrc=size=64x48:rate=30:duration=" + seconds};
  if (audio) {
    args.insert(args.end(),
                {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=" + seconds});
  }
  args.insert(args.end(), inputs.begin(), inputs.end());
  if (audio) args.insert(args.end(), {"-ac", "2", "-c:a", "aac"});
  args.insert(args.end(), {"-c:v", "libx264", "-pix_fmt", "yuv420p"});
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(path);
  return Encode(args);
}

// The clip with a trailer of the metadata and frames after its last byte.
inline void AppendTrailer(const std::string& path, const Metadata& metadata,
                          const std::vector<Frame>& frames) {
  WriteFile(path, MakeCameraFile(3, metadata, frames, false, ReadFile(path)));
}

}  // namespace test
}  // namespace zelrender
