// A testsrc2 picture made by ffmpeg at test time, for the tests that upload or shrink frames.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "av_toolbox/frame_util.h"
#include "vlm_test/test_support.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace zelrender_test {

// One testsrc2 picture in `format`, in a frame with 32-byte aligned rows; a test failure (and
// a blank frame) when ffmpeg does not write it.
inline std::shared_ptr<AVFrame> TestFrame(const std::string& format, int w, int h) {
  vlm_test::TempDir dir("zr_testsrc");
  const std::string raw = dir / "frame.raw";
  std::string out;
  const int rc = vlm_test::RunProgram(
      {"/usr/bin/ffmpeg", "-v", "error", "-f", "lavfi", "-i",
       // testsrc2 draws even sizes only: odd ones are scaled from the next even size.
       "testsrc2=size=" + std::to_string(w + w % 2) + "x" + std::to_string(h + h % 2), "-vf",
       "scale=" + std::to_string(w) + ":" + std::to_string(h), "-frames:v", "1",
       "-pix_fmt", format, "-f", "rawvideo", "-y", raw},
      &out);
  EXPECT_EQ(rc, 0) << out;
  std::ifstream in(raw, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  const AVPixelFormat fmt = av_get_pix_fmt(format.c_str());
  std::shared_ptr<AVFrame> frame = vlm::NewAVFrame(w, h, fmt, 32);
  const int expected = av_image_get_buffer_size(fmt, w, h, 1);
  if (bytes.size() != static_cast<size_t>(expected)) {
    ADD_FAILURE() << "ffmpeg wrote " << bytes.size() << " bytes of " << format << ", not "
                  << expected;
    return frame;
  }
  uint8_t* src[4];
  int lines[4];
  av_image_fill_arrays(src, lines, bytes.data(), fmt, w, h, 1);
  av_image_copy(frame->data, frame->linesize, const_cast<const uint8_t**>(src), lines, fmt, w, h);
  return frame;
}

}  // namespace zelrender_test
