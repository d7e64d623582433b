// Frame utilities over CoreVideo pixel buffers: the FourCC table, copies both ways, plane
// copies with their destination checks, CUDA and audio frames.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "frame_util.h"
#include "iosource/test/media_test_support.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
}

namespace vlm {
namespace {

using test::CountOf;
using test::LogCapture;

// A pixel buffer whose every byte of plane p, row y, column x is Pattern(p, y, x).
uint8_t Pattern(size_t p, size_t y, size_t x) { return static_cast<uint8_t>(p * 71 + y * 13 + x * 7); }

// Returns a filled buffer with one reference that the caller has to release or hand over, or
// nullptr if CoreVideo cannot create it.
CVPixelBufferRef MakeBuffer(size_t w, size_t h, OSType format) {
  CVPixelBufferRef buf = nullptr;
  if (CVPixelBufferCreate(nullptr, w, h, format, nullptr, &buf) != kCVReturnSuccess) return nullptr;
  // The base addresses may be used only while the buffer is locked, and the unlock must pass the
  // same flags. 0 means that the memory will be written.
  CVPixelBufferLockBaseAddress(buf, 0);
  // A packed buffer has no planes to count and is handled as a single one, with the whole-buffer
  // calls in place of the per-plane ones.
  const size_t planes = CVPixelBufferIsPlanar(buf) ? CVPixelBufferGetPlaneCount(buf) : 1;
  for (size_t p = 0; p < planes; ++p) {
    const bool planar = CVPixelBufferIsPlanar(buf);
    auto* base = static_cast<uint8_t*>(planar ? CVPixelBufferGetBaseAddressOfPlane(buf, p)
                                              : CVPixelBufferGetBaseAddress(buf));
    const size_t stride = planar ? CVPixelBufferGetBytesPerRowOfPlane(buf, p)
                                 : CVPixelBufferGetBytesPerRow(buf);
    const size_t rows = planar ? CVPixelBufferGetHeightOfPlane(buf, p) : h;
    for (size_t y = 0; y < rows; ++y) {
      // Runs over the full stride and not just the visible width, so the padding at the end of a
      // row is filled too.
      for (size_t x = 0; x < stride; ++x) base[y * stride + x] = Pattern(p, y, x);
    }
  }
  CVPixelBufferUnlockBaseAddress(buf, 0);
  return buf;
}

// True when `rows` rows of `width` bytes at `stride` in `data` hold plane p's pattern.
bool HoldsPattern(const uint8_t* data, int stride, size_t p, int width, int rows) {
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < width; ++x) {
      // Only the first `width` bytes of a row count, so padding may hold anything. A shift by one
      // row changes a byte by 13 and by one column by 7, so a copy made with a wrong stride or
      // offset does not match.
      if (data[static_cast<size_t>(y) * stride + x] != Pattern(p, y, x)) return false;
    }
  }
  return true;
}

// Spells the four bytes of the code as characters, highest first, so that the trace shows 32BGRA
// as "BGRA" instead of a number.
std::string Code(OSType f) {
  return std::string{char(f >> 24), char(f >> 16), char(f >> 8), char(f)};
}

// Two functions are checked per row because they accept different sets: the packed 4:2:2 format
// can be copied but has no reported software format, and for RGBA it is the other way round. For
// the planar 4:2:0 video format they also differ in the range, which the copy leaves unspecified
// and the query reports as MPEG.
TEST(FrameUtilFourCC, TableOfCopyAndSoftwareFormats) {
  struct Case {
    OSType cv;
    bool copy;                // CopyCVPixelBufferToFrame accepts it
    AVColorRange copy_range;  // range of the copied frame
    bool sw;                  // VideoFrameSwFormat accepts it
    AVPixelFormat format;
    AVColorRange sw_range;    // range reported (UNSPECIFIED: left as it was)
  };
  const Case cases[] = {
      {kCVPixelFormatType_422YpCbCr8, true, AVCOL_RANGE_UNSPECIFIED, false, AV_PIX_FMT_UYVY422,
       AVCOL_RANGE_UNSPECIFIED},
      {kCVPixelFormatType_420YpCbCr8BiPlanarFullRange, true, AVCOL_RANGE_JPEG, true,
       AV_PIX_FMT_NV12, AVCOL_RANGE_JPEG},
      {kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, true, AVCOL_RANGE_MPEG, true,
       AV_PIX_FMT_NV12, AVCOL_RANGE_MPEG},
      {kCVPixelFormatType_32BGRA, true, AVCOL_RANGE_UNSPECIFIED, true, AV_PIX_FMT_BGRA,
       AVCOL_RANGE_UNSPECIFIED},
      {kCVPixelFormatType_32RGBA, false, AVCOL_RANGE_UNSPECIFIED, true, AV_PIX_FMT_RGBA,
       AVCOL_RANGE_UNSPECIFIED},
      {kCVPixelFormatType_420YpCbCr8PlanarFullRange, false, AVCOL_RANGE_UNSPECIFIED, true,
       AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_JPEG},
      {kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange, false, AVCOL_RANGE_UNSPECIFIED, true,
       AV_PIX_FMT_P010LE, AVCOL_RANGE_MPEG},
      {kCVPixelFormatType_420YpCbCr10BiPlanarFullRange, false, AVCOL_RANGE_UNSPECIFIED, true,
       AV_PIX_FMT_P010LE, AVCOL_RANGE_JPEG},
      {kCVPixelFormatType_420YpCbCr8Planar, true, AVCOL_RANGE_UNSPECIFIED, true,
       AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG},
      {kCVPixelFormatType_OneComponent8, false, AVCOL_RANGE_UNSPECIFIED, false, AV_PIX_FMT_NONE,
       AVCOL_RANGE_UNSPECIFIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Code(c.cv));
    CVPixelBufferRef buf = MakeBuffer(64, 36, c.cv);
    ASSERT_NE(buf, nullptr);
    {
      LogCapture capture;
      auto copy = CopyCVPixelBufferToFrame(buf, 32);
      const std::string log = capture.Stop();
      ASSERT_EQ(bool(copy), c.copy);
      if (copy) {
        EXPECT_EQ(copy->format, c.format);
        EXPECT_EQ(copy->width, 64);
        EXPECT_EQ(copy->height, 36);
        EXPECT_EQ(copy->color_range, c.copy_range);
        const int planes = av_pix_fmt_count_planes(c.format);
        for (int p = 0; p < planes; ++p) {
          // Bytes per row for 64 pixels, which depends on the layout: plane 1 has 64 bytes in
          // NV12, where both chroma values share a row, and 32 in YUV420P.
          const int width = av_image_get_linesize(c.format, 64, p);
          // The formats with more than one plane that can be copied are all 4:2:0, so their chroma
          // has half of the 36 rows.
          const int rows = p == 0 ? 36 : 18;
          EXPECT_TRUE(HoldsPattern(copy->data[p], copy->linesize[p], p, width, rows)) << p;
        }
        EXPECT_EQ(log, "");
      } else {
        // The log gives the format as a decimal number, not as the four characters.
        EXPECT_EQ(CountOf(log, "Unsupported pixel format:" + std::to_string(c.cv)), 1u) << log;
      }
    }
    // The frame made next takes over one reference. This extra one keeps the buffer alive for the
    // test, which releases it at the end of the round.
    CVPixelBufferRetain(buf);
    auto frame = RefCVPixelBufferToFrame(buf);
    ASSERT_TRUE(frame);
    AVPixelFormat format = AV_PIX_FMT_NONE;
    AVColorRange range = AVCOL_RANGE_NB;  // marker: untouched
    LogCapture capture;
    EXPECT_EQ(VideoFrameSwFormat(frame.get(), &format, &range), c.sw);
    const std::string log = capture.Stop();
    if (c.sw) {
      EXPECT_EQ(format, c.format);
      // Where the table says unspecified, the marker must still be there: the call reports the
      // format and does not write the range.
      EXPECT_EQ(range, c.sw_range == AVCOL_RANGE_UNSPECIFIED ? AVCOL_RANGE_NB : c.sw_range);
    } else {
      EXPECT_EQ(CountOf(log, "pixel format not support: " + std::to_string(c.cv)), 1u) << log;
    }
    frame.reset();
    CVPixelBufferRelease(buf);
  }
}

TEST(FrameUtilCopy, FullHD420vCopiesToAnMpegRangeNV12FrameAndPlaneByPlane) {
  CVPixelBufferRef buf = MakeBuffer(1920, 1080, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange);
  ASSERT_NE(buf, nullptr);
  auto copy = CopyCVPixelBufferToFrame(buf, 32);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->format, AV_PIX_FMT_NV12);
  EXPECT_EQ(copy->color_range, AVCOL_RANGE_MPEG);
  // Chroma has 1080 / 2 = 540 rows of 960 pairs, two bytes each, so a row is again 1920 bytes.
  EXPECT_TRUE(HoldsPattern(copy->data[1], copy->linesize[1], 1, 1920, 540));

  auto frame = RefCVPixelBufferToFrame(buf);  // takes our reference
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->format, AV_PIX_FMT_VIDEOTOOLBOX);
  EXPECT_EQ(frame->width, 1920);
  EXPECT_EQ(frame->height, 1080);
  // A line size of 0 asks for rows packed without gaps.
  EXPECT_EQ(VideoPlaneCopySize(frame.get(), 1, 0), 540u * 1920u);
  // One byte more than the plane needs, preset to a value that would be lost if the copy ran over.
  std::vector<uint8_t> chroma(540 * 1920 + 1, 0xEE);
  ASSERT_TRUE(CopyVideoPlane(frame.get(), chroma.data(), chroma.size(), 1, 0));
  EXPECT_TRUE(HoldsPattern(chroma.data(), 1920, 1, 1920, 540));
  EXPECT_EQ(chroma.back(), 0xEE);  // nothing past the 540 rows
}

TEST(FrameUtilCopy, OddHeightsRoundChromaRowsUp) {
  struct Case {
    int height;
    int chroma_rows;
  };
  // Half the height rounded up: (1081 + 1) / 2 = 541, and a single row still has one chroma row.
  // Rounding down would lose the last row of odd pictures, or all the chroma at height 1.
  for (const Case c : {Case{1081, 541}, Case{1080, 540}, Case{1, 1}, Case{3, 2}}) {
    SCOPED_TRACE(c.height);
    // A software frame and a VideoToolbox frame of the same layout agree.
    auto sw = NewAVFrame(32, c.height, AV_PIX_FMT_NV12, 32);
    ASSERT_NE(sw->data[0], nullptr);
    EXPECT_EQ(VideoPlaneCopySize(sw.get(), 1, 0), static_cast<size_t>(32 * c.chroma_rows));
    CVPixelBufferRef buf = MakeBuffer(32, c.height, kCVPixelFormatType_420YpCbCr8BiPlanarFullRange);
    ASSERT_NE(buf, nullptr);
    auto vt = RefCVPixelBufferToFrame(buf);
    EXPECT_EQ(VideoPlaneCopySize(vt.get(), 1, 0), static_cast<size_t>(32 * c.chroma_rows));
    EXPECT_EQ(VideoPlaneCopySize(vt.get(), 0, 0), static_cast<size_t>(32 * c.height));
    // Exactly as large as the plane, so the checked copy has to accept a size with nothing to
    // spare.
    std::vector<uint8_t> dst(32 * c.chroma_rows);
    EXPECT_TRUE(CopyVideoPlane(vt.get(), dst.data(), dst.size(), 1, 0));
    EXPECT_TRUE(HoldsPattern(dst.data(), 32, 1, 32, c.chroma_rows));
  }
}

TEST(FrameUtilCopyPlane, SoftwareFrameRowsLandAtTheDestinationStride) {
  auto frame = NewAVFrame(30, 21, AV_PIX_FMT_YUV420P, 32);
  ASSERT_NE(frame->data[2], nullptr);
  for (int p = 0; p < 3; ++p) {
    // Width 30 and height 21 give a chroma plane of 15 by 11, the height rounded up.
    const int rows = p == 0 ? 21 : 11;
    const int width = p == 0 ? 30 : 15;
    for (int y = 0; y < rows; ++y) {
      // Rows are written at the frame's own line size, which is padded for alignment and wider
      // than the picture. The copy has to step by that on one side and by the requested stride on
      // the other.
      for (int x = 0; x < width; ++x) frame->data[p][y * frame->linesize[p] + x] = Pattern(p, y, x);
    }
  }
  for (int p = 0; p < 3; ++p) {
    const int rows = p == 0 ? 21 : 11;
    const int width = p == 0 ? 30 : 15;
    // Three strides: 0 for packed rows, the same width given explicitly, and one that leaves a gap
    // of 9 bytes after each row.
    for (int stride : {0, width, width + 9}) {
      // Puts both values into one number: 124 is plane 1 with a stride of 24.
      SCOPED_TRACE(p * 100 + stride);
      const int step = stride < 1 ? width : stride;
      std::vector<uint8_t> dst(static_cast<size_t>(step) * rows);
      // This form is not told the size of the destination, so the vector must hold a full stride
      // for every row.
      ASSERT_TRUE(CopyVideoPlane(frame.get(), dst.data(), p, stride));
      EXPECT_TRUE(HoldsPattern(dst.data(), step, p, width, rows));
    }
  }
}

TEST(FrameUtilCopyPlane, RefusedCasesReturnFalse) {
  auto sw = NewAVFrame(32, 16, AV_PIX_FMT_NV12, 32);
  CVPixelBufferRef buf = MakeBuffer(32, 16, kCVPixelFormatType_32BGRA);
  auto vt = RefCVPixelBufferToFrame(buf);
  // Has a hardware format and a size but no data, which is enough, as the copy must turn the
  // format down.
  auto vaapi = NewAVFrame();
  vaapi->format = AV_PIX_FMT_VAAPI;
  vaapi->width = 32;
  vaapi->height = 16;
  std::vector<uint8_t> dst(32 * 16 * 4 + 64);
  struct Case {
    const char* what;
    AVFrame* frame;
    int plane;
    size_t size;  // 0: the unchecked form
    int linesize;
    const char* log;  // nullptr: no line
  };
  // Bad plane numbers and missing planes fail without a log line, while bad sizes and formats are
  // logged. The sizes are one byte short: chroma needs 32 * 8 = 256 bytes, and 16 rows at stride
  // 200 need 200 * 15 + 128 = 3128, because the last row takes only its 32 * 4 bytes and not the
  // whole stride.
  const Case cases[] = {
      {"plane 3", sw.get(), 3, 0, 0, nullptr},
      {"negative plane", sw.get(), -1, 0, 0, nullptr},
      {"plane without data", sw.get(), 2, 0, 0, nullptr},
      {"packed buffer, plane 1", vt.get(), 1, 0, 0, nullptr},
      {"line size below the width", sw.get(), 0, 0, 31, "below plane width"},
      {"destination one byte short", sw.get(), 1, 32 * 8 - 1, 0, "bytes needed"},
      {"short with a wide stride", vt.get(), 0, 200 * 15 + 127, 200, "bytes needed"},
      {"other hardware format", vaapi.get(), 0, 0, 0,
       "copy frame plane is not support, format: vaapi"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture capture;
    // A size of 0 in the table selects the form without a destination check.
    const bool ok = c.size ? CopyVideoPlane(c.frame, dst.data(), c.size, c.plane, c.linesize)
                           : CopyVideoPlane(c.frame, dst.data(), c.plane, c.linesize);
    const std::string log = capture.Stop();
    EXPECT_FALSE(ok);
    if (c.log) {
      EXPECT_EQ(CountOf(log, c.log), 1u) << log;
    } else {
      EXPECT_EQ(log, "");
    }
  }
  // The sizes that just fit are accepted.
  EXPECT_TRUE(CopyVideoPlane(sw.get(), dst.data(), 32 * 8, 1, 0));
  std::vector<uint8_t> wide(200 * 15 + 128);
  EXPECT_TRUE(CopyVideoPlane(vt.get(), wide.data(), wide.size(), 0, 200));
}

TEST(FrameUtilRef, DroppingTheLastFrameReleasesThePixelBufferOnce) {
  CVPixelBufferRef buf = MakeBuffer(16, 16, kCVPixelFormatType_32BGRA);
  ASSERT_NE(buf, nullptr);
  CVPixelBufferRetain(buf);  // ours, to watch the count
  ASSERT_EQ(buf->retainCount(), 2);
  auto frame = RefCVPixelBufferToFrame(buf);
  ASSERT_TRUE(frame);
  EXPECT_EQ(buf->retainCount(), 2);  // the frame took the caller's reference, no retain
  // FFmpeg keeps the CVPixelBufferRef of a VideoToolbox frame in data[3].
  EXPECT_EQ(reinterpret_cast<CVPixelBufferRef>(frame->data[3]), buf);
  // The clone shares the frame's reference instead of retaining the buffer again, so the count
  // stays at 2 until both frames are gone.
  auto clone = CloneAVFrame(frame);
  ASSERT_TRUE(clone);
  frame.reset();
  EXPECT_EQ(buf->retainCount(), 2);  // the clone still holds the buffer
  clone.reset();
  EXPECT_EQ(buf->retainCount(), 1);
  CVPixelBufferRelease(buf);
}

TEST(FrameUtilSwFormat, SoftwareFramesReportTheirOwnFormatAndRange) {
  auto frame = NewAVFrame(8, 8, AV_PIX_FMT_YUV422P, 32);
  frame->color_range = AVCOL_RANGE_JPEG;
  AVPixelFormat format = AV_PIX_FMT_NONE;
  AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
  // For a software frame both values come from the frame itself. No table is involved, so a format
  // without a CoreVideo counterpart in the table above works too.
  EXPECT_TRUE(VideoFrameSwFormat(frame.get(), &format, &range));
  EXPECT_EQ(format, AV_PIX_FMT_YUV422P);
  EXPECT_EQ(range, AVCOL_RANGE_JPEG);
  auto vaapi = NewAVFrame();
  vaapi->format = AV_PIX_FMT_VAAPI;
  EXPECT_FALSE(VideoFrameSwFormat(vaapi.get(), &format, &range));
  auto empty_vt = NewAVFrame();
  empty_vt->format = AV_PIX_FMT_VIDEOTOOLBOX;  // no pixel buffer in data[3]
  LogCapture capture;
  EXPECT_FALSE(VideoFrameSwFormat(empty_vt.get(), &format, &range));
  uint8_t byte = 0;
  // Without a pixel buffer there is nothing to read, so the call has to fail before it looks at a
  // plane.
  EXPECT_FALSE(CopyVideoPlane(empty_vt.get(), &byte, 0, 0));
  EXPECT_FALSE(CopyCVPixelBufferToFrame(nullptr, 32));
}

// A CUDA frame needs no driver for its layout: the frames context is only allocated.
TEST(FrameUtilCuda, SoftwareFormatComesFromTheFramesContext) {
  // Only allocates the context and opens no device. The result is null when FFmpeg was built
  // without this type, and the test is then skipped.
  AVBufferRef* device = av_hwdevice_ctx_alloc(AV_HWDEVICE_TYPE_CUDA);
  if (device == nullptr) GTEST_SKIP() << "this FFmpeg has no CUDA support";
  AVBufferRef* frames = av_hwframe_ctx_alloc(device);
  ASSERT_NE(frames, nullptr);
  // The context is never initialised, so the two formats are filled in by hand. sw_format is the
  // one the query has to report.
  reinterpret_cast<AVHWFramesContext*>(frames->data)->format = AV_PIX_FMT_CUDA;
  reinterpret_cast<AVHWFramesContext*>(frames->data)->sw_format = AV_PIX_FMT_NV12;
  auto frame = NewAVFrame();
  frame->format = AV_PIX_FMT_CUDA;
  frame->width = 64;
  frame->height = 32;
  frame->color_range = AVCOL_RANGE_JPEG;
  frame->hw_frames_ctx = frames;  // the frame owns it now
  AVPixelFormat format = AV_PIX_FMT_NONE;
  AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
  EXPECT_TRUE(VideoFrameSwFormat(frame.get(), &format, &range));
  EXPECT_EQ(format, AV_PIX_FMT_NV12);
  // The range comes from the frame, while the format comes from its frames context.
  EXPECT_EQ(range, AVCOL_RANGE_JPEG);
  // The frames context holds its own reference to the device, so the test can drop this one while
  // the frame still exists.
  av_buffer_unref(&device);
}

TEST(FrameUtilCuda, DownloadOfAFrameWithoutFramesContextFailsWithALogLine) {
  auto frame = NewAVFrame();
  frame->format = AV_PIX_FMT_CUDA;
  frame->width = 64;
  frame->height = 32;
  LogCapture capture;
  EXPECT_FALSE(CopyCUDAFrameToHost(frame));
  EXPECT_FALSE(CopyCUDAFrameToHost(nullptr));
  // Two calls but one line: the frame without a context gets as far as the transfer and logs its
  // error, while the null frame fails without this message.
  EXPECT_EQ(CountOf(capture.Stop(), "Error transferring hardware frame to system memory, "), 1u);
}

TEST(FrameUtilClone, EmptyArgumentIsAWarning) {
  LogCapture capture;
  EXPECT_FALSE(CloneAVFrame(nullptr));
  EXPECT_EQ(CountOf(capture.Stop(), "clone null avframe?"), 1u);
}

TEST(FrameUtilAudio, NewAudioFramesAreSilent) {
  struct Case {
    uint64_t layout;
    AVSampleFormat format;
    int channels;
    uint8_t silence;  // byte value of silence in the format
  };
  // Unsigned 8-bit samples have their zero level in the middle of the range, at 0x80. Clearing the
  // memory to 0 would be silence for the signed and float formats but not for these.
  const Case cases[] = {
      {AV_CH_LAYOUT_STEREO, AV_SAMPLE_FMT_S16, 2, 0},
      {AV_CH_LAYOUT_MONO, AV_SAMPLE_FMT_U8, 1, 0x80},
      {AV_CH_LAYOUT_5POINT1, AV_SAMPLE_FMT_FLTP, 6, 0},
      {AV_CH_LAYOUT_STEREO, AV_SAMPLE_FMT_U8P, 2, 0x80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channels);
    auto frame = NewAudioFrame(c.layout, 48000, 333, c.format);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->ch_layout.nb_channels, c.channels);
    EXPECT_EQ(frame->sample_rate, 48000);
    EXPECT_EQ(frame->nb_samples, 333);
    const bool planar = av_sample_fmt_is_planar(c.format);
    const int planes = planar ? c.channels : 1;
    // A planar format has one channel per plane and a packed one has all of them in plane 0.
    // Stereo S16 gives 333 * 2 * 2 = 1332 bytes, and each of the six float planes gives 333 * 4 =
    // 1332.
    const int bytes = 333 * av_get_bytes_per_sample(c.format) * (planar ? 1 : c.channels);
    for (int p = 0; p < planes; ++p) {
      // The assertion ends the test at the first wrong byte, where an expectation would print a
      // failure for every one.
      for (int i = 0; i < bytes; ++i) ASSERT_EQ(frame->extended_data[p][i], c.silence) << p;
    }
  }
}

TEST(FrameUtilNew, SizedFramesHaveBuffersAndEmptyOnesNone) {
  auto frame = NewAVFrame(100, 50, AV_PIX_FMT_RGB24, 32);
  ASSERT_NE(frame->data[0], nullptr);
  EXPECT_EQ(frame->linesize[0] % 32, 0);
  // 100 pixels of 3 bytes make 300, and the next multiple of 32 is 320. The test asks only for a
  // multiple that is large enough, so wider padding is allowed.
  EXPECT_GE(frame->linesize[0], 300);
  auto bad = NewAVFrame(-5, 50, AV_PIX_FMT_RGB24, 32);  // buffers refused, frame kept
  ASSERT_TRUE(bad);
  // A refused size does not give a null frame, so callers have to look at data[0] to learn whether
  // there are buffers.
  EXPECT_EQ(bad->data[0], nullptr);
  EXPECT_EQ(NewAVFrame()->data[0], nullptr);
}

}  // namespace
}  // namespace vlm
