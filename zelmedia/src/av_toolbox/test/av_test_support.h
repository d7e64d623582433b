// Opening test media with libavformat, for the av_toolbox tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "iosource/test/media_test_support.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace vlm {
namespace test {

// A demuxer over a media file, with its stream information read.
class OpenedMedia {
 public:
  explicit OpenedMedia(const std::string& path) {
    if (path.empty()) return;
    if (avformat_open_input(&format_, path.c_str(), nullptr, nullptr) < 0) return;
    if (avformat_find_stream_info(format_, nullptr) < 0) return;
    const int index = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index >= 0) video_ = format_->streams[index];
  }
  ~OpenedMedia() { avformat_close_input(&format_); }
  OpenedMedia(const OpenedMedia&) = delete;
  OpenedMedia& operator=(const OpenedMedia&) = delete;

  AVFormatContext* format() const { return format_; }
  AVStream* video() const { return video_; }  // null when the file has none

 private:
  AVFormatContext* format_ = nullptr;
  AVStream* video_ = nullptr;
};

}  // namespace test
}  // namespace vlm
