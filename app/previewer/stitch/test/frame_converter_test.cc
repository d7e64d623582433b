/*
 * Checks that decoded video frames become the right pictures, against two references: the ffmpeg
 * command line within a small tolerance, and libyuv's own conversions byte for byte. The fixture
 * encodes one synthetic clip with the CLI, pulls raw frames out of it, wraps their bytes in
 * AVFrames and compares the converter's picture with the one the CLI makes. The random-frame test
 * needs no clip: it fills planes from a seeded generator and sweeps sizes, strides and destination
 * views. Other tests cover input that gives no picture, conversions between pixel formats and the
 * eviction order of the scaler pool. The fixture's tests share one clip and one temporary
 * directory, so their raw files are told apart by name alone.
 */
#include "stitch/frame_converter.h"

#include <gtest/gtest.h>
#include <libyuv.h>

#include <opencv2/core.hpp>

#include "av_toolbox/frame_util.h"
#include "kerfabase/file_util.h"
#include "vlm_test/test_support.h"

extern "C" {
#include <libavutil/imgutils.h>
}

namespace {

// Both sides are even, so a 4:2:0 chroma plane is exactly 160 x 120 and a packed yuv420p or nv12
// frame takes 320 * 240 * 3 / 2 = 115200 bytes.
constexpr int kWidth = 320;
constexpr int kHeight = 240;

// Standard output without the log records (which begin with their bracketed time).
std::string PlainLines(const std::string& out) {
  std::string plain;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    // The newline stays with its line. A last line without one ends at the end of the text, so the
    // loop still moves forward and stops.
    end = end == std::string::npos ? out.size() : end + 1;
    if (out[at] != '[') plain += out.substr(at, end - at);
    at = end;
  }
  return plain;
}

// Puts the program and the common options ahead of `args`. The -y matters because some raw files
// are written more than once under the same name, and -v error keeps the log down to what a failed
// assertion should print.
int Ffmpeg(std::vector<std::string> args, std::string* log = nullptr) {
  args.insert(args.begin(), {"/usr/bin/ffmpeg", "-v", "error", "-nostdin", "-y"});
  return vlm_test::RunProgram(args, log);
}

// One clip for the whole suite: smooth gradients, a key frame every half second.
class FrameTools : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new vlm_test::TempDir("stitch_frames");
    clip_ = dir_->File("clip.mp4");
    std::string log;
    // Ten frames a second with a group of 5 and no scene-cut key frames puts key frames at 0, 5,
    // 10, 15 and so on. The 1.5 s that the tests ask for is frame 15, itself a key frame, so a
    // seek there needs no earlier picture.
    ASSERT_EQ(Ffmpeg({"-f", "lavfi", "-i",
                      "gradients=s=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                          ":r=10:speed=0.05:n=4:c0=0x87a9c8:c1=0x6b8e23:c2=0xd2b48c:c3=0x707070:seed=7",
                      "-t", "3", "-pix_fmt", "yuv420p", "-c:v", "libx264", "-g", "5",
                      "-keyint_min", "5", "-sc_threshold", "0", clip_},
                     &log),
              0)
        << log;
  }
  static void TearDownTestSuite() {
    // The fixture owns the directory through a static raw pointer, so it has to be freed here,
    // after the last test that builds a path from it.
    delete dir_;
    dir_ = nullptr;
  }

  // The clip's frame at 1.5 s as raw bytes of `format`, through the CLI's `filter`.
  static std::string RawFrame(const std::string& filter, const std::string& name) {
    const std::string path = dir_->File(name);
    std::string log;
    // EXPECT rather than ASSERT, since gtest's fatal assertions work only in functions that return
    // void. After a failure the caller gets whatever could be read and fails on its size.
    EXPECT_EQ(Ffmpeg({"-ss", "1.5", "-i", clip_, "-vf", filter, "-frames:v", "1", "-f",
                      "rawvideo", path},
                     &log),
              0)
        << log;
    std::string bytes;
    EXPECT_TRUE(kerfa::ReadFileToString(path, &bytes));
    return bytes;
  }

  // The CLI's packed BGR picture of raw bytes in `format`.
  static std::string CliBgr(const std::string& raw, const std::string& format,
                            const std::string& inputFilter, const std::string& bgrFormat) {
    // The names depend on the format alone, so the second nv12 case overwrites the files of the
    // first. That works because each result is read back before the next call.
    const std::string in = dir_->File("in_" + format + ".raw");
    const std::string out = dir_->File("out_" + format + ".raw");
    EXPECT_TRUE(kerfa::WriteFile(in, raw.data(), static_cast<int64_t>(raw.size())));
    std::string log;
    // Raw video has no header, so the pixel format and size must stand before -i. `inputFilter` is
    // joined straight to "format=", so a non-empty one has to end in a comma.
    EXPECT_EQ(Ffmpeg({"-f", "rawvideo", "-pix_fmt", format, "-s",
                      std::to_string(kWidth) + "x" + std::to_string(kHeight), "-i", in, "-vf",
                      inputFilter + "format=" + bgrFormat, "-f", "rawvideo", out},
                     &log),
              0)
        << log;
    std::string bytes;
    EXPECT_TRUE(kerfa::ReadFileToString(out, &bytes));
    return bytes;
  }

  // Copies tightly packed bytes into a frame with its own row padding; `raw` may go away
  // afterwards. Returns null when the byte count does not fit the format.
  static std::shared_ptr<AVFrame> FrameFromRaw(const std::string& raw, AVPixelFormat format,
                                               AVColorRange range) {
    auto frame = vlm::NewAVFrame(kWidth, kHeight, format, 32);
    uint8_t* planes[4];
    int lines[4];
    // Alignment 1 means rows without padding, as the CLI writes them. The planes only point into
    // `raw`, so a size mismatch must return before the copy below reads past its end.
    const int size = av_image_fill_arrays(planes, lines, reinterpret_cast<const uint8_t*>(raw.data()),
                                          format, kWidth, kHeight, 1);
    EXPECT_EQ(size, static_cast<int>(raw.size()));
    if (size != static_cast<int>(raw.size())) return nullptr;
    av_image_copy(frame->data, frame->linesize, const_cast<const uint8_t**>(planes), lines, format,
                  kWidth, kHeight);
    // Raw bytes carry no range. For NV12 the format does not tell it either, so the frame must say
    // whether its samples are limited or full.
    frame->color_range = range;
    return frame;
  }

  // Mean and largest difference in 8-bit steps.
  static void ExpectClose(const cv::Mat& ours, const std::string& cli, int type,
                          double meanLimit = 1.0) {
    // These checks guard the wrapping of the CLI's bytes below: 230400 bytes for 8-bit BGR, 460800
    // for 16-bit. A fatal failure leaves only this function, and the calling test goes on.
    ASSERT_EQ(ours.type(), type);
    ASSERT_EQ(ours.size(), cv::Size(kWidth, kHeight));
    ASSERT_EQ(cli.size(), ours.total() * ours.elemSize());
    // Borrows the string's bytes without a copy. The cast only satisfies the constructor; the
    // matrix is read, not written.
    const cv::Mat theirs(kHeight, kWidth, type, const_cast<char*>(cli.data()));
    cv::Mat diff;
    cv::absdiff(ours, theirs, diff);
    // A 16-bit difference is divided by 256, so 512 counts as 2 steps and the same limits serve
    // both depths. The move to floating point keeps the fractions.
    diff.convertTo(diff, CV_64F, CV_MAT_DEPTH(type) == CV_16U ? 1.0 / 256 : 1.0);
    double largest = 0;
    // minMaxLoc takes single-channel input, so the three channels are laid out as one.
    cv::minMaxLoc(diff.reshape(1), nullptr, &largest);
    const cv::Scalar mean = cv::mean(diff);
    // Two limits, because the mean hides local errors: one sample wrong by 40 among 76800 moves
    // its channel's mean by about 0.0005, yet breaks the limit of 4 at once.
    EXPECT_LE((mean[0] + mean[1] + mean[2]) / 3, meanLimit);
    EXPECT_LE(largest, 4.0);
  }

  static vlm_test::TempDir* dir_;
  static std::string clip_;
};

vlm_test::TempDir* FrameTools::dir_ = nullptr;
std::string FrameTools::clip_;

TEST_F(FrameTools, CaptureLinesAndMissingFiles) {
  testing::internal::CaptureStdout();
  // The time is in milliseconds, so this asks for the same moment as the CLI's "-ss 1.5".
  const auto frame = MediaUtil::captureFrame(clip_, 1500);
  EXPECT_EQ(PlainLines(testing::internal::GetCapturedStdout()),
            "get captured image:" + clip_ + "; time:1500ms\n");
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->width, kWidth);
  // The frame comes back in the clip's own pixel format; the BGR conversion belongs to `capture`.
  EXPECT_EQ(frame->format, AV_PIX_FMT_YUV420P);

  testing::internal::CaptureStdout();
  const cv::Mat bgr = MediaUtil::capture(clip_, 1500);
  EXPECT_EQ(PlainLines(testing::internal::GetCapturedStdout()),
            "get captured image:" + clip_ + "; time:1500ms\nget scaled image\n");
  ExpectClose(bgr, RawFrame("format=bgr24", "capture.bgr"), CV_8UC3);

  // Paths that give no clip must yield a null frame and an empty picture, and must not print the
  // "get captured image" line that goes with a success.
  for (const std::string& missing : {dir_->File("missing.mp4"), dir_->File("")}) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(MediaUtil::captureFrame(missing, 0), nullptr);
    EXPECT_TRUE(MediaUtil::capture(missing, 0).empty());
    EXPECT_EQ(PlainLines(testing::internal::GetCapturedStdout()), "");
  }
}

TEST_F(FrameTools, FrameToMatMatchesTheCliPicture) {
  struct Case {
    const char* format;
    AVPixelFormat pixfmt;
    AVColorRange range;
    std::string makeFilter;  // from the clip's frame
    // Needed for full-range nv12 only: yuvj420p says full range by its name, while nv12 would be
    // read as limited without the hint.
    std::string readFilter;  // how the CLI reads the raw frame
    const char* bgr;
    int type;
    double meanLimit;
  };
  const Case cases[] = {
      // libyuv's I420ToRGB24 comes out 1 to 2 steps brighter than swscale on every channel.
      {"yuv420p", AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, "format=yuv420p", "", "bgr24", CV_8UC3,
       2.0},
      {"yuvj420p", AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_JPEG, "scale=out_range=full,format=yuvj420p",
       "", "bgr24", CV_8UC3, 1.0},
      {"nv12", AV_PIX_FMT_NV12, AVCOL_RANGE_MPEG, "format=nv12", "", "bgr24", CV_8UC3, 1.0},
      {"nv12", AV_PIX_FMT_NV12, AVCOL_RANGE_JPEG, "scale=out_range=full,format=nv12",
       "scale=in_range=full,", "bgr24", CV_8UC3, 1.0},
      {"yuv420p10le", AV_PIX_FMT_YUV420P10LE, AVCOL_RANGE_MPEG, "format=yuv420p10le", "",
       "bgr48le", CV_16UC3, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + (c.range == AVCOL_RANGE_JPEG ? " full" : " limited"));
    // Both sides start from these same bytes, so decoding differences cannot enter the comparison,
    // just the colour conversion.
    const std::string raw = RawFrame(c.makeFilter, std::string(c.format) + ".raw");
    const auto frame = FrameFromRaw(raw, c.pixfmt, c.range);
    ASSERT_NE(frame, nullptr);
    cv::Mat image;
    frameToMat(frame, image);
    ExpectClose(image, CliBgr(raw, c.format, c.readFilter, c.bgr), c.type, c.meanLimit);
  }
}

// The one-pass conversions give the bytes of the two-pass ARGB route.
TEST_F(FrameTools, OnePassConversionsEqualTheArgbRoute) {
  for (const bool nv12 : {false, true}) {
    SCOPED_TRACE(nv12 ? "nv12" : "yuvj420p");
    const std::string raw =
        RawFrame(nv12 ? "format=nv12" : "scale=out_range=full,format=yuvj420p",
                 nv12 ? "route_nv12.raw" : "route_j420.raw");
    const auto frame = FrameFromRaw(raw, nv12 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUVJ420P,
                                    nv12 ? AVCOL_RANGE_MPEG : AVCOL_RANGE_JPEG);
    ASSERT_NE(frame, nullptr);
    // libyuv's ARGB lies in memory as B, G, R, A and its RGB24 as B, G, R, which is OpenCV's
    // channel order, so the result compares directly with a CV_8UC3 picture.
    cv::Mat argb(kHeight, kWidth, CV_8UC4);
    const AVFrame& f = *frame;
    if (nv12) {
      libyuv::NV12ToARGB(f.data[0], f.linesize[0], f.data[1], f.linesize[1], argb.data,
                         static_cast<int>(argb.step), kWidth, kHeight);
    } else {
      libyuv::J420ToARGB(f.data[0], f.linesize[0], f.data[1], f.linesize[1], f.data[2],
                         f.linesize[2], argb.data, static_cast<int>(argb.step), kWidth, kHeight);
    }
    cv::Mat expected(kHeight, kWidth, CV_8UC3);
    libyuv::ARGBToRGB24(argb.data, static_cast<int>(argb.step), expected.data,
                        static_cast<int>(expected.step), kWidth, kHeight);
    cv::Mat image;
    frameToMat(frame, image);
    ASSERT_EQ(image.type(), CV_8UC3);
    // An infinity norm of 0 means that no byte differs; there is no tolerance here, unlike in
    // ExpectClose.
    EXPECT_EQ(cv::norm(image, expected, cv::NORM_INF), 0);
  }
}

// The 8-bit BGR picture that the libyuv route gives for a frame: I420ToRGB24 for yuv420p,
// the BGRA form then ARGBToRGB24 for the others, full-range NV12 through its YUVJ420P frame.
cv::Mat LibyuvRoutePicture(const AVFrame& f) {
  const int w = f.width, h = f.height;
  cv::Mat bgr(h, w, CV_8UC3);
  const int bgrStep = static_cast<int>(bgr.step);
  if (f.format == AV_PIX_FMT_YUV420P) {
    libyuv::I420ToRGB24(f.data[0], f.linesize[0], f.data[1], f.linesize[1], f.data[2],
                        f.linesize[2], bgr.data, bgrStep, w, h);
    return bgr;
  }
  cv::Mat argb(h, w, CV_8UC4);
  const int argbStep = static_cast<int>(argb.step);
  if (f.format == AV_PIX_FMT_YUVJ420P) {
    libyuv::J420ToARGB(f.data[0], f.linesize[0], f.data[1], f.linesize[1], f.data[2],
                       f.linesize[2], argb.data, argbStep, w, h);
  } else if (f.color_range == AVCOL_RANGE_JPEG) {
    // NV12ToI420 only splits the interleaved chroma and leaves sample values alone, so full-range
    // samples may be labelled YUVJ420P. The recursion is one level deep, since that format takes
    // the branch above.
    const auto j420 = vlm::NewAVFrame(w, h, AV_PIX_FMT_YUVJ420P, 32);
    libyuv::NV12ToI420(f.data[0], f.linesize[0], f.data[1], f.linesize[1], j420->data[0],
                       j420->linesize[0], j420->data[1], j420->linesize[1], j420->data[2],
                       j420->linesize[2], w, h);
    return LibyuvRoutePicture(*j420);
  } else {
    // Reached by elimination, so callers must pass one of the four format and range pairs; another
    // format would be read as limited-range NV12.
    libyuv::NV12ToARGB(f.data[0], f.linesize[0], f.data[1], f.linesize[1], argb.data, argbStep,
                       w, h);
  }
  libyuv::ARGBToRGB24(argb.data, argbStep, bgr.data, bgrStep, w, h);
  return bgr;
}

// A frame of random samples in every plane, padding included.
std::shared_ptr<AVFrame> RandomFrame(int w, int h, AVPixelFormat format, AVColorRange range,
                                     int align, cv::RNG& rng) {
  auto frame = vlm::NewAVFrame(w, h, format, align);
  // Chroma rows round up: a height of 7 has 4. NV12 has a null third plane, which ends the loop
  // after two.
  const int rows[3] = {h, (h + 1) / 2, (h + 1) / 2};
  for (int p = 0; p < 3 && frame->data[p] != nullptr; ++p) {
    // The matrix is as wide as the line size, not the picture, so padding gets noise too, and a
    // conversion that takes padding for pixels shows up as a difference.
    cv::Mat plane(rows[p], frame->linesize[p], CV_8UC1, frame->data[p]);
    rng.fill(plane, cv::RNG::UNIFORM, 0, 256);
  }
  frame->color_range = range;
  return frame;
}

// frameToMat converts row pairs with vector blocks and a per-pixel tail (streamed past the
// caches for large pictures on aligned rows); every byte equals the libyuv route's, at any
// size, for odd widths and heights, padded planes, into a view of a larger picture, and leaves
// the rest of that picture alone.
TEST(FrameToMatRoute, EveryByteEqualsTheLibyuvRoute) {
  struct Format {
    AVPixelFormat format;
    AVColorRange range;
  };
  const Format formats[] = {{AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG},
                            {AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_JPEG},
                            {AV_PIX_FMT_NV12, AVCOL_RANGE_MPEG},
                            {AV_PIX_FMT_NV12, AVCOL_RANGE_JPEG}};
  struct Size {
    int w, h, align;
    bool view;  // into a view of a larger picture
  };
  // Widths 1-70 around the 32-pixel blocks, odd heights, tall narrow frames and pictures past
  // the streaming size (1366 x 1025 x 3 bytes, rows off the 32-byte boundary; 1376 wide, every
  // row on it).
  std::vector<Size> sizes;
  // Widths go up by 1 as far as 8 and again from 61 to 70, which covers 64, two whole 32-pixel
  // blocks, and the tails on both sides of it.
  for (int w = 1; w <= 70; w += (w < 8 || (w > 28 && w < 36) || w > 60) ? 1 : 5) {
    // Height, alignment and view all follow from the width: 13 gives a 13 x 7 picture with
    // alignment 16 into a view, 34 gives 34 x 7 with alignment 16 and no view.
    sizes.push_back({w, 1 + (w % 7), w % 3 == 0 ? 1 : (w % 3 == 1 ? 16 : 64), w % 2 == 1});
  }
  sizes.push_back({3, 4001, 1, false});
  sizes.push_back({1366, 1025, 32, false});
  sizes.push_back({1366, 1025, 16, true});
  // A row here is 1376 * 3 = 4128 bytes, or 129 * 32, so each row keeps the first one's alignment.
  // At 1366 it is 4098 bytes, 2 past a multiple of 32.
  sizes.push_back({1376, 1025, 32, false});
  // A fixed seed gives the same samples on each run, so a failure can be repeated.
  cv::RNG rng(11);
  for (const Format& fmt : formats) {
    for (const Size& size : sizes) {
      SCOPED_TRACE(std::string(av_get_pix_fmt_name(fmt.format)) +
                   (fmt.range == AVCOL_RANGE_JPEG ? " full " : " limited ") +
                   std::to_string(size.w) + "x" + std::to_string(size.h) +
                   (size.view ? " view" : ""));
      const auto frame = RandomFrame(size.w, size.h, fmt.format, fmt.range, size.align, rng);
      const cv::Mat expected = LibyuvRoutePicture(*frame);
      // The view starts at column 3, row 1, which leaves a border of 3 pixels left, 2 right, 1 row
      // above and 2 below. Its rows begin 9 bytes into those of the larger picture.
      cv::Mat whole(size.h + 3, size.w + 5, CV_8UC3, cv::Scalar(7, 8, 9));
      cv::Mat image;
      if (size.view) image = whole(cv::Rect(3, 1, size.w, size.h));
      const uint8_t* before = image.data;
      frameToMat(frame, image);
      ASSERT_EQ(image.type(), CV_8UC3);
      ASSERT_EQ(image.size(), cv::Size(size.w, size.h));
      ASSERT_EQ(cv::norm(image, expected, cv::NORM_INF), 0);
      if (size.view) {
        // An unchanged data pointer proves that the pixels went into the view and not into a newly
        // allocated picture.
        EXPECT_EQ(image.data, before);
        // Painting the converted area back to the fill colour leaves only the border to differ, so
        // one comparison of the whole picture finds a stray write.
        cv::Mat outside = whole.clone();
        outside(cv::Rect(3, 1, size.w, size.h)).setTo(cv::Scalar(7, 8, 9));
        EXPECT_EQ(cv::norm(outside, cv::Mat(whole.size(), CV_8UC3, cv::Scalar(7, 8, 9)),
                           cv::NORM_INF),
                  0);
      }
    }
  }
}

TEST_F(FrameTools, FramesThatCannotBeConvertedLeaveTheImage) {
  const cv::Mat before(4, 4, CV_8UC3, cv::Scalar(1, 2, 3));
  // Hardware formats whose frames here carry a format and a size but no planes, so they must be
  // turned away before any sample is read.
  for (AVPixelFormat format : {AV_PIX_FMT_CUDA, AV_PIX_FMT_DRM_PRIME}) {
    auto frame = vlm::NewAVFrame();
    frame->format = format;
    frame->width = kWidth;
    frame->height = kHeight;
    cv::Mat image = before.clone();
    frameToMat(frame, image);
    EXPECT_EQ(image.size(), before.size()) << av_get_pix_fmt_name(format);
    EXPECT_EQ(cv::norm(image, before, cv::NORM_INF), 0);
  }
  cv::Mat image = before.clone();
  frameToMat(nullptr, image);
  EXPECT_EQ(cv::norm(image, before, cv::NORM_INF), 0);
}

TEST_F(FrameTools, ConversionsBetweenFormats) {
  FrameConverter converter;
  const std::string nv12Raw = RawFrame("format=nv12", "convert_nv12.raw");
  const std::string i420Raw = RawFrame("format=yuv420p", "convert_i420.raw");
  const auto nv12 = FrameFromRaw(nv12Raw, AV_PIX_FMT_NV12, AVCOL_RANGE_MPEG);
  ASSERT_NE(nv12, nullptr);
  nv12->pts = 1500;

  // Compares pointers: when the format already matches, the caller shares the input frame and gets
  // no copy.
  EXPECT_EQ(converter.ConvertFrameToFormat(nv12, AV_PIX_FMT_NV12, AV_PIX_FMT_NONE), nv12)
      << "the same object";

  const auto i420 = converter.ConvertFrameToFormat(nv12, AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE);
  ASSERT_NE(i420, nullptr);
  EXPECT_EQ(i420->format, AV_PIX_FMT_YUV420P);
  EXPECT_EQ(i420->pts, 1500) << "properties copied";
  std::vector<uint8_t> packed(i420Raw.size());
  // Alignment 1 drops the row padding, so the buffer can be compared with the CLI's packed bytes.
  ASSERT_EQ(av_image_copy_to_buffer(packed.data(), static_cast<int>(packed.size()), i420->data,
                                    i420->linesize, AV_PIX_FMT_YUV420P, kWidth, kHeight, 1),
            static_cast<int>(packed.size()));
  // The clip is yuv420p, so its nv12 form differs only in how chroma is laid out, and splitting it
  // again must give the very same bytes.
  EXPECT_EQ(std::string(packed.begin(), packed.end()), i420Raw) << "a lossless repack";

  const auto back = converter.ConvertFrameToFormat(i420, AV_PIX_FMT_NV12, AV_PIX_FMT_NONE);
  ASSERT_NE(back, nullptr);
  packed.resize(nv12Raw.size());
  ASSERT_GT(av_image_copy_to_buffer(packed.data(), static_cast<int>(packed.size()), back->data,
                                    back->linesize, AV_PIX_FMT_NV12, kWidth, kHeight, 1),
            0);
  EXPECT_EQ(std::string(packed.begin(), packed.end()), nv12Raw);

  const auto bgr = converter.ConvertFrameToFormat(i420, AV_PIX_FMT_BGR24, AV_PIX_FMT_NONE);
  ASSERT_NE(bgr, nullptr);
  ASSERT_EQ(bgr->format, AV_PIX_FMT_BGR24);
  cv::Mat image(kHeight, kWidth, CV_8UC3);
  for (int y = 0; y < kHeight; ++y) {
    // Row by row, because the frame's line size may be longer than the 960 bytes of a BGR row.
    std::memcpy(image.ptr(y), bgr->data[0] + y * bgr->linesize[0], kWidth * 3);
  }
  ExpectClose(image, RawFrame("format=bgr24", "convert.bgr"), CV_8UC3);

  auto toolbox = vlm::NewAVFrame();
  toolbox->format = AV_PIX_FMT_VIDEOTOOLBOX;
  EXPECT_EQ(converter.ConvertFrameToFormat(toolbox, AV_PIX_FMT_NV12, AV_PIX_FMT_NONE), nullptr);
}

TEST(ScalerPoolTest, TheFirstMadeIsDroppedFirstEvenWhenUsedLast) {
  ScalerPool pool(5);
  const auto src = vlm::NewAVFrame(64, 48, AV_PIX_FMT_YUV420P, 32);
  std::vector<std::shared_ptr<AVFrame>> targets;
  std::vector<std::shared_ptr<vlm::Scaler>> made;
  // The six targets differ in width, 32 to 42, so each needs a scaler of its own, one more than
  // the pool holds.
  for (int i = 0; i < 6; ++i) {
    targets.push_back(vlm::NewAVFrame(32 + 2 * i, 24, AV_PIX_FMT_BGR24, 32));
  }
  for (int i = 0; i < 5; ++i) made.push_back(pool.getScaler(src, targets[i]));
  EXPECT_EQ(pool.size(), 5u);
  EXPECT_EQ(pool.getScaler(src, targets[0]), made[0]) << "a hit";
  // The hit above did not renew the first scaler: it is still the oldest by creation and leaves
  // now, so the pool holds 1 to 5.
  made.push_back(pool.getScaler(src, targets[5]));
  EXPECT_EQ(pool.size(), 5u);
  EXPECT_EQ(pool.getScaler(src, targets[4]), made[4]);
  EXPECT_EQ(pool.getScaler(src, targets[5]), made[5]);
  const auto again = pool.getScaler(src, targets[0]);
  // Pointers can be compared safely because `made` keeps the old scaler alive; otherwise a new one
  // might get the same address. Remaking 0 pushes out 1, and asking for 1 next pushes out 2.
  EXPECT_NE(again, made[0]) << "the first was evicted and made anew";
  EXPECT_NE(pool.getScaler(src, targets[1]), made[1]) << "which evicted the second";

  // Another source format or size is another key.
  const auto nv12 = vlm::NewAVFrame(64, 48, AV_PIX_FMT_NV12, 32);
  EXPECT_NE(pool.getScaler(nv12, targets[2]), pool.getScaler(src, targets[2]));
  pool.removeLeastUsedScaler();
  EXPECT_EQ(pool.size(), 4u);
  ScalerPool empty(5);
  // Removing from an empty pool must do nothing.
  empty.removeLeastUsedScaler();
  EXPECT_EQ(empty.size(), 0u);
  EXPECT_EQ(ScalerPool::Shared(), ScalerPool::Shared());
}

}  // namespace
