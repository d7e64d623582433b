// Helpers shared by the media library's tests: temporary folders, log capture, and media
// fixtures encoded at test time with the ffmpeg tool.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>
#include "vlm_test/test_support.h"


namespace vlm {
namespace test {

using TempDir = vlm_test::TempDir;

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// Bytes that differ at every offset worth checking, from a fixed seed.
inline std::vector<uint8_t> PatternBytes(size_t size, uint32_t seed = 7) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

// Captures standard output and standard error, where the logger writes (V/I and W/E).
class LogCapture {
 public:
  LogCapture() {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
  }
  ~LogCapture() { Stop(); }
  // Everything written since the capture began (stdout first, then stderr); ends the capture.
  const std::string& Stop() {
    if (!stopped_) {
      stopped_ = true;
      text_ = testing::internal::GetCapturedStdout();
      text_ += testing::internal::GetCapturedStderr();
    }
    return text_;
  }

 private:
  bool stopped_ = false;
  std::string text_;
};

inline size_t CountOf(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

// Runs /usr/bin/ffmpeg with `args` (no shell); its messages go to `log_path`. True on exit 0.
inline bool RunFFmpeg(const std::vector<std::string>& args, const std::string& log_path) {
  std::vector<std::string> all = {"/usr/bin/ffmpeg", "-nostdin", "-hide_banner", "-loglevel",
                                  "error", "-y"};
  all.insert(all.end(), args.begin(), args.end());
  std::string output;
  const int status = vlm_test::RunProgram(all, &output);
  std::ofstream(log_path, std::ios::binary | std::ios::app) << output;
  return status == 0;
}

// Media files made once per test process, in a temporary folder removed at exit.
class MediaFixtures {
 public:
  static MediaFixtures& Get() {
    static MediaFixtures instance;
    return instance;
  }

  // The path of `name`, encoded with `args` (the output path is appended) on first request;
  // empty when the encode failed (the tool's messages are then in the test output).
  std::string Make(const std::string& name, const std::vector<std::string>& args) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = made_.find(name);
    if (it != made_.end()) return it->second;
    std::string path;
    if (dir_.ok()) {
      std::vector<std::string> full = args;
      full.push_back(dir_.File(name));
      const std::string log = dir_.File(name + ".log");
      if (RunFFmpeg(full, log)) {
        path = dir_.File(name);
      } else {
        std::ifstream in(log);
        ADD_FAILURE() << "ffmpeg could not make " << name << ":\n"
                      << std::string(std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>());
      }
    }
    made_[name] = path;
    return path;
  }

  // A small test picture, `seconds` long at 30 frames per second.
  static std::vector<std::string> TestSource(const std::string& size = "320x240",
                                             const std::string& seconds = "1") {
    return {"-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=30:duration=" + seconds};
  }

  const std::string& dir() const { return dir_.path(); }

 private:
  MediaFixtures() = default;
  std::mutex mutex_;
  std::map<std::string, std::string> made_;
  TempDir dir_;
};

}  // namespace test
}  // namespace vlm
