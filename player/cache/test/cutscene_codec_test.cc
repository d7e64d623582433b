// Cache files made by the cutscene encoder and read back by the cacher's reader and the cutscene
// decoder: the header at its offsets, the payload a JPEG ffprobe reads, the full-range byte per
// source format, colours and values surviving the round trip, the encoder's choices and errors,
// and damaged files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "av_toolbox/frame_util.h"
#include "cache/ClipFrameCacher.h"
#include "cache/CutsceneCacheFile.h"
#include "cache/CutscenesDecoder.h"
#include "cache/CutscenesEncoder.h"
#include "iosource/test/media_test_support.h"
#include "platform/corevideo/cv_pixel_buffer.h"
#include "platform/videotoolbox/vt_test_seam.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace vlm {
namespace {

using test::LogCapture;
using test::ReadBytes;

// Both sides are multiples of 16 (20 * 16 and 15 * 16), which the hardware encoder demands, so the
// tests at this size can reach it.
constexpr int kW = 320;
constexpr int kH = 240;

// Luma: a horizontal ramp over the limited range (16..235), or the full range; chroma: the two
// given values, or checkered by quadrant (the second pair top right and bottom left) when
// `rightU`/`rightV` are not negative.
std::shared_ptr<AVFrame> Frame(AVPixelFormat format, AVColorRange range, int w = kW, int h = kH,
                               int u = 100, int v = 160, int rightU = -1, int rightV = -1) {
  auto frame = NewAVFrame(w, h, format, 32);
  frame->color_range = range;
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  const bool full = range == AVCOL_RANGE_JPEG;
  // The ramp runs over the width with integer division: at width 320, x = 0 gives 16 and x = 319
  // gives 235, or 0 and 255 in full range. The width must be greater than 1, or the division is by
  // zero.
  auto luma = [&](int x) { return full ? x * 255 / (w - 1) : 16 + x * 219 / (w - 1); };
  // Meant for four bytes per pixel with alpha last, such as RGBA and BGRA. The three colours are
  // equal, so their order does not matter.
  if (d->flags & AV_PIX_FMT_FLAG_RGB) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        uint8_t* p = frame->data[0] + y * frame->linesize[0] + x * 4;
        p[0] = p[1] = p[2] = static_cast<uint8_t>(luma(x));
        p[3] = 255;
      }
    }
    return frame;
  }
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x)
      frame->data[0][y * frame->linesize[0] + x] = static_cast<uint8_t>(luma(x));
  }
  // Gray has one component and no chroma planes to fill.
  if (d->nb_components < 3) return frame;
  // The chroma size comes from the format and is rounded up: at 320x240, 4:1:1 has 80x240 samples
  // and 4:4:0 has 320x120.
  const int cw = AV_CEIL_RSHIFT(w, d->log2_chroma_w);
  const int ch = AV_CEIL_RSHIFT(h, d->log2_chroma_h);
  for (int y = 0; y < ch; ++y) {
    for (int x = 0; x < cw; ++x) {
      // The inequality acts as an exclusive or: it holds in the top right and bottom left
      // quadrants and fails in the other two. Only rightU is tested, so the second pair has to be
      // given as a whole.
      const bool right = rightU >= 0 && ((x >= cw / 2) != (y >= ch / 2));
      const int uu = right ? rightU : u;
      const int vv = right ? rightV : v;
      // NV12 keeps U and V alternating in one plane, so sample x is found at bytes 2x and 2x + 1.
      if (format == AV_PIX_FMT_NV12) {
        frame->data[1][y * frame->linesize[1] + 2 * x] = static_cast<uint8_t>(uu);
        frame->data[1][y * frame->linesize[1] + 2 * x + 1] = static_cast<uint8_t>(vv);
      } else {
        frame->data[1][y * frame->linesize[1] + x] = static_cast<uint8_t>(uu);
        frame->data[2][y * frame->linesize[2] + x] = static_cast<uint8_t>(vv);
      }
    }
  }
  return frame;
}

// The sample shares the frame with the caller and does not copy it. A test that keeps its own
// pointer can thus see what the encoder does to the frame.
std::shared_ptr<MediaSample> Sample(std::shared_ptr<AVFrame> frame) {
  return std::make_shared<MediaSample>(std::move(frame));
}

// Mean over columns x0 to x1 - 1 and rows y0 to y1 - 1 of a plane with one byte per sample. The
// coordinates are samples of that plane, so for 4:2:0 chroma they reach half as far as the
// picture. An empty rectangle would divide by zero.
double MeanOfPlane(const AVFrame* f, int plane, int x0, int x1, int y0, int y1) {
  double sum = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) sum += f->data[plane][y * f->linesize[plane] + x];
  }
  return sum / ((x1 - x0) * (y1 - y0));
}

// 10 * log10(255^2 / mse) over the size of the first frame, so the second must be at least as
// large. Identical frames return 99 because the formula would divide by zero. The 35 dB asked for
// below equals a mean squared error of about 20.6.
double LumaPsnr(const AVFrame* a, const AVFrame* b) {
  double se = 0;
  for (int y = 0; y < a->height; ++y) {
    for (int x = 0; x < a->width; ++x) {
      const double d = a->data[0][y * a->linesize[0] + x] - b->data[0][y * b->linesize[0] + x];
      se += d * d;
    }
  }
  const double mse = se / (a->width * a->height);
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Encodes each frame into its own file of `dir` and closes the encoder; the paths.
std::vector<std::string> EncodeAll(CutscenesEncoder& encoder, const test::TempDir& dir,
                                   const std::vector<std::shared_ptr<AVFrame>>& frames) {
  // Closing the encoder is part of the job: it may still hold packets after Encode returns, so the
  // files can be relied on only once this function is done.
  std::vector<std::string> paths;
  for (size_t i = 0; i < frames.size(); ++i) {
    paths.push_back(dir.File("f" + std::to_string(i)));
    EXPECT_EQ(nullptr, encoder.Encode(Sample(frames[i]), paths.back()));
  }
  EXPECT_EQ(nullptr, encoder.CloseEncoder());
  return paths;
}

// The file read back and decoded; the frame.
std::shared_ptr<MediaSample> DecodeFile(CutscenesDecoder& decoder, const std::string& path) {
  // Decode may keep the frame back, so the decoder is drained into the same vector before
  // counting. One file has to give one frame; a failed read or another count returns null, which
  // the callers check.
  ClipFrameCacher::CacheSample cached;
  EXPECT_EQ(nullptr, ClipFrameCacher::ReadFileToSample(path, 0, &cached));
  if (!cached.sample) return nullptr;
  std::vector<std::shared_ptr<MediaSample>> out;
  EXPECT_EQ(nullptr, decoder.Decode(cached.sample, cached.width, cached.height, cached.fullRange,
                                    nullptr, 0, out));
  EXPECT_EQ(nullptr, decoder.SendEOF(out));
  return out.size() == 1 ? out[0] : nullptr;
}

// Reads a little-endian value: the bytes 40 01 00 00 in hex give 320. The top byte is made
// unsigned first, because shifting a value of 0x80 or more by 24 would overflow an int. The caller
// must make sure that at + 3 is inside the vector.
int32_t Int32At(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<int32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
                              (static_cast<uint32_t>(b[at + 3]) << 24));
}

// Spells the layout out as numbers, so that a change of the header shows up here: version at 0,
// width at 4, height at 8, range byte at 12, total size at 13, 1024 bytes of extradata at 17,
// their used size at 1041 and the payload at 1045. The single byte at 12 puts the later integers
// on odd offsets.
TEST(CutsceneCacheFile, OneFilePerFrameHeaderAtItsOffsetsPayloadAJpeg) {
  test::TempDir dir;
  CutscenesEncoder encoder("mjpeg", false, false);
  const auto paths = EncodeAll(
      encoder, dir,
      {Frame(AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG), Frame(AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG)});
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const auto bytes = ReadBytes(path);
    ASSERT_GT(bytes.size(), 1045u);
    EXPECT_EQ(1, Int32At(bytes, 0));
    EXPECT_EQ(kW, Int32At(bytes, 4));
    EXPECT_EQ(kH, Int32At(bytes, 8));
    EXPECT_EQ(0, bytes[12]);
    // The total counts header and payload together, so it equals the size of the file. The reader
    // uses this to detect damaged files.
    EXPECT_EQ(static_cast<int32_t>(bytes.size()), Int32At(bytes, 13));
    // The MJPEG encoder hands over no extradata, but its field keeps its full length, so the
    // payload offset stays fixed.
    EXPECT_EQ(std::vector<uint8_t>(1024, 0),
              std::vector<uint8_t>(bytes.begin() + 17, bytes.begin() + 1041));
    EXPECT_EQ(0, Int32At(bytes, 1041));
    EXPECT_EQ(0xFF, bytes[1045]);
    EXPECT_EQ(0xD8, bytes[1046]) << "the payload starts a JPEG";
    // No temporary file may be left beside a finished one.
    EXPECT_FALSE(std::filesystem::exists(path + ".temp"));
    const std::string jpeg = path + ".jpg";
    // Without its 1045 header bytes the file must be an ordinary JPEG, which ffprobe judges
    // independently of the project's own decoder.
    ASSERT_TRUE(test::WriteBytes(jpeg, std::vector<uint8_t>(bytes.begin() + 1045, bytes.end())));
    std::string probed;
    EXPECT_EQ(0, vlm_test::RunProgram({"/usr/bin/ffprobe", "-v", "error", "-f", "mjpeg",
                                       "-show_entries", "stream=codec_name,width,height", "-of",
                                       "default=noprint_wrappers=1:nokey=1", jpeg},
                                      &probed));
    EXPECT_EQ("mjpeg\n320\n240\n", probed);
  }
}

// Each value is chosen so that a wrong byte order shows: 0x01020304 must put 04 first and 01 last,
// and -2 must begin with FE as a two's complement number.
TEST(CutsceneCacheFile, HeaderPacksLittleEndianAndBack) {
  CutsceneCacheHeader h;
  h.width = 0x01020304;
  h.height = -2;
  h.fullRange = 1;
  h.totalSize = 2045;
  h.extradata[0] = 0xAB;
  h.extradataSize = 1;
  const auto bytes = h.Pack();
  EXPECT_EQ(0x04, bytes[4]);
  EXPECT_EQ(0x01, bytes[7]);
  EXPECT_EQ(0xFE, bytes[8]);
  EXPECT_EQ(0xFD, bytes[13]);  // 2045 = 0x07FD
  EXPECT_EQ(0x07, bytes[14]);
  EXPECT_EQ(0xAB, bytes[17]);
  EXPECT_EQ(1, bytes[1041]);
  // Unpack gets a bare pointer and no length, so whoever calls it must have a whole header of 1045
  // bytes in memory.
  const CutsceneCacheHeader back = CutsceneCacheHeader::Unpack(bytes.data());
  EXPECT_EQ(h.width, back.width);
  EXPECT_EQ(h.height, back.height);
  EXPECT_EQ(h.totalSize, back.totalSize);
  EXPECT_EQ(h.extradataSize, back.extradataSize);
}

// What ConvertSample makes of each source format, and the byte the file then carries.
TEST(CutscenesEncoderConvert, FullRangeByteAndLayoutPerSourceFormat) {
  struct Case {
    AVPixelFormat format;
    AVColorRange range;
    AVPixelFormat converted;  // AV_PIX_FMT_NONE: passed through
    int fullRange;
  };
  // For YUV and gray sources the byte follows the colour range of the frame. RGB sources give 0
  // even when labelled full range. Gray is the one format here that is passed on unconverted.
  const Case cases[] = {
      {AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, AV_PIX_FMT_YUVJ420P, 0},
      {AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_JPEG, AV_PIX_FMT_YUVJ420P, 1},
      {AV_PIX_FMT_NV12, AVCOL_RANGE_JPEG, AV_PIX_FMT_YUVJ420P, 1},
      {AV_PIX_FMT_NV12, AVCOL_RANGE_MPEG, AV_PIX_FMT_YUVJ420P, 0},
      {AV_PIX_FMT_RGBA, AVCOL_RANGE_JPEG, AV_PIX_FMT_YUVJ420P, 0},
      {AV_PIX_FMT_BGRA, AVCOL_RANGE_UNSPECIFIED, AV_PIX_FMT_YUVJ420P, 0},
      {AV_PIX_FMT_YUV422P, AVCOL_RANGE_MPEG, AV_PIX_FMT_YUVJ420P, 0},
      {AV_PIX_FMT_YUV444P, AVCOL_RANGE_MPEG, AV_PIX_FMT_YUVJ420P, 0},
      {AV_PIX_FMT_YUV440P, AVCOL_RANGE_MPEG, AV_PIX_FMT_YUVJ420P, 0},
      {AV_PIX_FMT_YUV411P, AVCOL_RANGE_MPEG, AV_PIX_FMT_YUVJ420P, 0},
      {AV_PIX_FMT_YUVJ422P, AVCOL_RANGE_JPEG, AV_PIX_FMT_YUVJ420P, 1},
      {AV_PIX_FMT_YUVJ444P, AVCOL_RANGE_JPEG, AV_PIX_FMT_YUVJ420P, 1},
      {AV_PIX_FMT_GRAY8, AVCOL_RANGE_JPEG, AV_PIX_FMT_NONE, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(av_get_pix_fmt_name(c.format));
    CutscenesEncoder encoder("mjpeg", false, false);
    auto sample = Sample(Frame(c.format, c.range));
    // Values that differ from the defaults, so the checks below can tell copied properties from
    // fresh ones.
    sample->frame_->pts = 777;
    sample->meta->frame_time_ms = 12.5;
    bool fullRange = false;
    LogCapture log;
    auto converted = encoder.ConvertSample(sample, "mjpeg", &fullRange);
    const std::string text = log.Stop();
    EXPECT_EQ(c.fullRange != 0, fullRange);
    EXPECT_EQ(AV_PIX_FMT_YUVJ420P, encoder.GetEncodeFormat(sample, "mjpeg"));
    // Passing through means the same sample comes back, together with a log message. The checks of
    // a converted copy do not apply to it.
    if (c.converted == AV_PIX_FMT_NONE) {
      EXPECT_EQ(sample, converted);
      EXPECT_NE(std::string::npos, text.find("frame format may not support by mjpeg: gray"))
          << text;
      continue;
    }
    ASSERT_NE(sample, converted);
    EXPECT_EQ(c.converted, converted->frame_->format);
    EXPECT_EQ(777, converted->frame_->pts) << "frame properties copied";
    EXPECT_EQ(12.5, converted->meta->frame_time_ms);
    // The meta has equal content but is an object of its own, so changing one sample's meta leaves
    // the other alone.
    EXPECT_NE(sample->meta, converted->meta);
    // Only for these two formats are the values compared. The result is labelled full range
    // because the JPEG encoder wants that format, but a luma of 16 must remain 16 and not be
    // stretched to 0; the header byte keeps the true range.
    if (c.format == AV_PIX_FMT_YUV420P || c.format == AV_PIX_FMT_NV12) {
      const AVFrame* a = sample->frame_.get();
      const AVFrame* b = converted->frame_.get();
      bool same = true;
      for (int y = 0; y < kH && same; ++y) {
        same = std::equal(a->data[0] + y * a->linesize[0], a->data[0] + y * a->linesize[0] + kW,
                          b->data[0] + y * b->linesize[0]);
      }
      EXPECT_TRUE(same) << "values copied, not range-converted";
      // These are the default chroma values of Frame(). For NV12 they also show that the shared
      // plane was split with U first.
      EXPECT_EQ(100, b->data[1][0]);
      EXPECT_EQ(160, b->data[2][0]);
    }
  }
  CutscenesEncoder other("libx264", false, false);
  auto sample = Sample(Frame(AV_PIX_FMT_YUV422P, AVCOL_RANGE_MPEG));
  // Starts as true, so the false below shows that the flag is written even when the sample is
  // returned untouched.
  bool fullRange = true;
  EXPECT_EQ(sample, other.ConvertSample(sample, "libx264", &fullRange));
  EXPECT_FALSE(fullRange);
  EXPECT_EQ(AV_PIX_FMT_YUV422P, other.GetEncodeFormat(sample, "libx264"));
}

// The frame is stored with a full-range label, so the decoded JPEG alone cannot tell its range.
// The header byte decides: 0 makes the decoder label the frame YUV420P and limited, 1 keeps
// YUVJ420P and full. NV12 comes back planar, since the file does not record the original layout.
TEST(CutscenesRoundTrip, LimitedRampKeepsItsRangeAndRelabel) {
  struct Case {
    AVPixelFormat source;
    AVColorRange range;
    AVPixelFormat decoded;
    AVColorRange decodedRange;
    int headerByte;
  };
  const Case cases[] = {
      {AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, 0},
      {AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_JPEG, AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_JPEG, 1},
      {AV_PIX_FMT_NV12, AVCOL_RANGE_MPEG, AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(av_get_pix_fmt_name(c.source));
    test::TempDir dir;
    CutscenesEncoder encoder("mjpeg", false, false);
    auto source = Frame(c.source, c.range);
    const auto paths = EncodeAll(encoder, dir, {source});
    EXPECT_EQ(c.headerByte, ReadBytes(paths[0])[12]);
    CutscenesDecoder decoder("mjpeg", "cache_clip[0:0]");
    LogCapture log;
    auto frame = DecodeFile(decoder, paths[0]);
    const std::string text = log.Stop();
    ASSERT_NE(nullptr, frame);
    // A new decoder stands at 0x0, so the first sample counts as a change and opens the codec
    // once.
    EXPECT_EQ(1u, test::CountOf(
                      text, "cutscenes sample codec info changed: 0x0, es: 0 -> 320x240, es: 0"))
        << text;
    EXPECT_EQ(c.decoded, frame->frame_->format);
    EXPECT_EQ(c.decodedRange, frame->frame_->color_range);
    const double meanIn = MeanOfPlane(source.get(), 0, 0, kW, 0, kH);
    const double meanOut = MeanOfPlane(frame->frame_.get(), 0, 0, kW, 0, kH);
    // Stretching the limited ramp to full range would move its mean of about 125 up by about 2,
    // which a tolerance of 1 catches.
    EXPECT_NEAR(meanIn, meanOut, 1.0) << "no range shift";
    // A range shift would be off by 16 at one end of the ramp and 20 at the other, a mean squared
    // error near 112 and so about 28 dB. The bound leaves room for JPEG loss but not for that.
    EXPECT_GE(LumaPsnr(source.get(), frame->frame_.get()), 35.0);
  }
}

// MJPEG camera files are often 4:2:2: their colours must survive the trip through 4:2:0.
TEST(CutscenesRoundTrip, OtherChromaLayoutsKeepTheirColours) {
  // These layouts differ from 4:2:0 in width, height or both, so each makes the encoder resample
  // chroma in another direction.
  for (AVPixelFormat format : {AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUV444P,
                               AV_PIX_FMT_YUV440P, AV_PIX_FMT_YUV411P}) {
    SCOPED_TRACE(av_get_pix_fmt_name(format));
    test::TempDir dir;
    const AVColorRange range = format == AV_PIX_FMT_YUVJ422P ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    // Top left and bottom right get 90/230, the other two quadrants 220/100. With pairs this far
    // apart, exchanged planes or a wrong chroma stride cannot pass as coding loss.
    auto source = Frame(format, range, kW, kH, 90, 230, 220, 100);
    CutscenesEncoder encoder("mjpeg", false, false);
    const auto paths = EncodeAll(encoder, dir, {source});
    CutscenesDecoder decoder("mjpeg", "name");
    LogCapture quiet;
    auto frame = DecodeFile(decoder, paths[0]);
    quiet.Stop();
    ASSERT_NE(nullptr, frame);
    const AVFrame* f = frame->frame_.get();
    ASSERT_EQ(kW / 2, AV_CEIL_RSHIFT(f->width, 1));
    // Chroma of 4:2:0 inside each quadrant, away from the edges.
    struct Quadrant {
      // The corner of the measured area, in chroma samples and not picture pixels, and the U and V
      // expected there.
      int x0, y0, u, v;
    };
    // The chroma plane is 160x120, so the quadrants meet at 80 and 60. Each area is 50 wide and 40
    // high, for example 10 to 59 by 10 to 49, and stays at least 10 samples from the borders,
    // where resampling and JPEG blocks mix the neighbouring colours.
    for (const Quadrant& q : {Quadrant{10, 10, 90, 230}, Quadrant{100, 10, 220, 100},
                              Quadrant{10, 70, 220, 100}, Quadrant{100, 70, 90, 230}}) {
      SCOPED_TRACE(std::to_string(q.x0) + "," + std::to_string(q.y0));
      EXPECT_NEAR(q.u, MeanOfPlane(f, 1, q.x0, q.x0 + 50, q.y0, q.y0 + 40), 3);
      EXPECT_NEAR(q.v, MeanOfPlane(f, 2, q.x0, q.x0 + 50, q.y0, q.y0 + 40), 3);
    }
  }
}

// One encoder and one decoder handle three frames: limited, full range, and limited at a larger
// size. Only the size change may reopen the decoder, and frames still inside it at that moment
// must not be lost.
TEST(CutscenesDecoderTest, ReopensOnSizeChangeCarriesMetasAndRelabels) {
  test::TempDir dir;
  CutscenesEncoder encoder("mjpeg", false, false);
  const auto paths = EncodeAll(
      encoder, dir,
      {Frame(AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG), Frame(AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_JPEG),
       Frame(AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, 640, 480)});
  EXPECT_EQ(640, Int32At(ReadBytes(paths[2]), 4)) << "a size change reopens the encoder";
  CutscenesDecoder decoder("mjpeg", "cache_clip[1:2]");
  std::vector<std::shared_ptr<MediaSample>> out;
  LogCapture log;
  for (size_t i = 0; i < paths.size(); ++i) {
    ClipFrameCacher::CacheSample cached;
    ASSERT_EQ(nullptr, ClipFrameCacher::ReadFileToSample(paths[i], 100 + i, &cached));
    // Each input gets its own position and frame time. They have to come out on the matching
    // frame, even if the decoder delivers it later or was reopened in between.
    cached.sample->meta->src_position = IdxTimed(3, 40.0 + i);
    cached.sample->meta->frame_time_ms = static_cast<double>(i);
    ASSERT_EQ(nullptr, decoder.Decode(cached.sample, cached.width, cached.height, cached.fullRange,
                                      nullptr, 0, out));
  }
  ASSERT_EQ(nullptr, decoder.SendEOF(out));
  const std::string text = log.Stop();
  EXPECT_EQ(
      1u, test::CountOf(text, "cutscenes sample codec info changed: 0x0, es: 0 -> 320x240, es: 0"));
  EXPECT_EQ(1u, test::CountOf(
                    text, "cutscenes sample codec info changed: 320x240, es: 0 -> 640x480, es: 0"));
  // The first sample and the size change make two. The change of range from frame 0 to frame 1
  // keeps the codec open and affects only the label of the output.
  EXPECT_EQ(2u, test::CountOf(text, "cutscenes sample codec info changed"));
  ASSERT_EQ(3u, out.size());
  const AVPixelFormat formats[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUV420P};
  for (size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(formats[i], out[i]->frame_->format) << i;
    EXPECT_EQ(3, out[i]->meta->src_position.segment_index);
    EXPECT_EQ(40.0 + i, out[i]->meta->src_position.time_ms);
    EXPECT_EQ(static_cast<double>(i), out[i]->meta->frame_time_ms);
  }
  EXPECT_EQ(640, out[2]->frame_->width);
}

// The constructor reports nothing; an unknown codec name surfaces on first use with code -3.
// Draining a decoder that was given no sample is not an error and adds no frame.
TEST(CutscenesDecoderTest, CodecNamesAndAnEmptyDrain) {
  CutscenesDecoder none("nosuchcodec", "n");
  std::vector<std::shared_ptr<MediaSample>> out;
  auto error = none.SendEOF(out);
  ASSERT_NE(nullptr, error);
  EXPECT_EQ(-3, error->code);
  EXPECT_EQ("CutscenesDecoder: codec nosuchcodec not found", error->desc);
  CutscenesDecoder x264("libx264", "n");
  EXPECT_EQ(nullptr, x264.SendEOF(out)) << "libx264 decodes with h264";
  EXPECT_TRUE(out.empty());
}

// Constructor failures are kept and returned by Encode. An unknown codec is reported as such even
// when hardware was asked for, and a known codec without a hardware version gets a message of its
// own.
TEST(CutscenesEncoderTest, ConstructionErrorsAndStickiness) {
  struct Case {
    const char* codec;
    bool hwaccel;
    const char* desc;
  };
  for (const Case& c : {Case{"libx264", true, "CutscenesEncoder: no hwaccel codec found. libx264"},
                        Case{"nosuchcodec", false, "CutscenesEncoder: no codec nosuchcodec"},
                        Case{"nosuchcodec", true, "CutscenesEncoder: no codec nosuchcodec"}}) {
    SCOPED_TRACE(c.desc);
    LogCapture log;
    CutscenesEncoder encoder(c.codec, false, c.hwaccel);
    const auto error = encoder.Encode(Sample(Frame(AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG)), "/x");
    log.Stop();
    ASSERT_NE(nullptr, error);
    EXPECT_EQ(-3, error->code);
    EXPECT_EQ(c.desc, error->desc);
    // Passing a null sample is possible here because the kept error is returned before the sample
    // is looked at.
    EXPECT_EQ(error, encoder.Encode(nullptr, "/x"));
  }
  CutscenesEncoder idle("mjpeg", false, false);
  EXPECT_EQ(nullptr, idle.CloseEncoder()) << "nothing open, nothing written";
}

// Once writing a file has failed, the encoder keeps returning that error, even for a good path. A
// caller has to make a new encoder to go on.
TEST(CutscenesEncoderTest, FileErrorsAreStickyAndLeaveNoFile) {
  struct Case {
    const char* name;
    std::string file;
    int code;
    const char* desc;
  };
  test::TempDir dir;
  // The failures come at different stages: the empty name is refused outright, the missing folder
  // fails on opening, and the existing directory fails later, as a write error, because a file
  // cannot take its name.
  const Case cases[] = {
      {"empty name", "", -6, "cache filename empty"},
      {"folder missing", dir.File("missing/f"), -4, "can't open file for writing: "},
      {"a directory in the way", dir.File("busy"), -4, "error write file: "},
  };
  std::filesystem::create_directories(dir.File("busy"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CutscenesEncoder encoder("mjpeg", false, false);
    LogCapture log;
    // Frame threads may hold the packet until the encoder is closed.
    auto error = encoder.Encode(Sample(Frame(AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG)), c.file);
    if (!error) error = encoder.CloseEncoder();
    log.Stop();
    ASSERT_NE(nullptr, error);
    EXPECT_EQ(c.code, error->code);
    EXPECT_EQ(0u, error->desc.find(c.desc)) << error->desc;
    EXPECT_FALSE(std::filesystem::exists(c.file + ".temp"));
    EXPECT_EQ(error, encoder.Encode(Sample(Frame(AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG)),
                                    dir.File("later")));
    // The later path would have been writable, so its absence shows that the encoder did nothing
    // after the first error.
    EXPECT_FALSE(std::filesystem::exists(dir.File("later")));
  }
  // The failed write must not have removed or replaced the directory.
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("busy")));
}

// Asking for hardware is a wish and not a condition: in all three cases encoding succeeds and a
// file is written, and just the encoder name and the log tell which way was taken. 1080 is 67 * 16
// + 8, so that size is turned down for its alignment.
TEST(CutscenesEncoderTest, HardwareChoiceAndItsFallbacks) {
  struct Case {
    const char* name;
    bool seam;
    int w, h;
    const char* encoderName;
    const char* log;
  };
  const Case cases[] = {
      {"not 16-aligned", false, 1920, 1080, "mjpeg",
       "disable videotoolbox mjpeg encoder. as output width:1920 height:1080 not met 16 "
       "alignment."},
      {"no hardware here", false, kW, kH, "mjpeg", "failed to create hwaccel encoder: "},
      {"hardware through the seam", true, kW, kH, "mjpeg_videotoolbox_encoder", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<vtseam::VTTestSeamScope> seam;
    // Created before the encoder, so it is destroyed after it and the seam stays in place for the
    // encoder's whole life.
    if (c.seam) seam = std::make_unique<vtseam::VTTestSeamScope>();
    test::TempDir dir;
    CutscenesEncoder encoder("mjpeg", false, true);
    LogCapture log;
    ASSERT_EQ(nullptr, encoder.Encode(Sample(Frame(AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, c.w, c.h)),
                                      dir.File("a")));
    // Read after the first Encode, because the choice depends on the frame size, which the
    // constructor does not know.
    EXPECT_EQ(c.encoderName, encoder.encoderName());
    EXPECT_EQ(c.seam, encoder.hwaccel());
    ASSERT_EQ(nullptr, encoder.CloseEncoder());
    const std::string text = log.Stop();
    if (c.log) {
      EXPECT_NE(std::string::npos, text.find(c.log)) << text;
    }
    const auto bytes = ReadBytes(dir.File("a"));
    ASSERT_GT(bytes.size(), 1045u);
    EXPECT_EQ(c.w, Int32At(bytes, 4));
    EXPECT_EQ(0, bytes[12]);
  }
}

// VideoToolbox frames: the hardware encoder takes the buffer as it is (full range, the frame's
// own pts overwritten by the encoder clock); in software the buffer is copied out first.
TEST(CutscenesEncoderTest, PixelBuffersAndTheEncoderClock) {
  // The buffer is 420f, full-range NV12, while the frame around it is labelled limited. The
  // contradiction shows which of the two decides the header byte: the buffer on the hardware path,
  // the label on the software path.
  auto bufferFrame = [] {
    CVPixelBufferRef buffer = nullptr;
    EXPECT_EQ(kCVReturnSuccess,
              CVPixelBufferCreate(nullptr, kW, kH, CVFourCharCode("420f"), nullptr, &buffer));
    // The plane addresses are valid for the CPU only between lock and unlock.
    CVPixelBufferLockBaseAddress(buffer, 0);
    // Plane 0 becomes an even gray and plane 1, with U and V alternating, the neutral 128. Filling
    // bytes per row times height covers the row padding too.
    for (size_t p = 0; p < 2; ++p) {
      memset(
          CVPixelBufferGetBaseAddressOfPlane(buffer, p), p == 0 ? 120 : 128,
          CVPixelBufferGetBytesPerRowOfPlane(buffer, p) * CVPixelBufferGetHeightOfPlane(buffer, p));
    }
    CVPixelBufferUnlockBaseAddress(buffer, 0);
    auto frame = RefCVPixelBufferToFrame(buffer);
    frame->color_range = AVCOL_RANGE_MPEG;
    return frame;
  };
  {
    vtseam::VTTestSeamScope seam;
    test::TempDir dir;
    CutscenesEncoder encoder("mjpeg", false, true);
    std::vector<std::shared_ptr<AVFrame>> frames;
    for (int i = 0; i < 4; ++i) frames.push_back(bufferFrame());
    LogCapture log;
    const auto paths = EncodeAll(encoder, dir, frames);
    log.Stop();
    EXPECT_EQ(AV_PIX_FMT_VIDEOTOOLBOX, encoder.pixelFormat());
    // A clock of 30 frames per second in milliseconds, cut and not rounded: 2 * 1000 / 30 is 66,
    // not 67. The frames are shared with the samples, so the new pts can be seen on the test's own
    // pointers.
    const int64_t clock[] = {0, 33, 66, 100};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(clock[i], frames[i]->pts);
      EXPECT_EQ(1, ReadBytes(paths[i])[12]);
    }
  }
  test::TempDir dir;
  CutscenesEncoder encoder("mjpeg", false, false);
  LogCapture log;
  auto frame = bufferFrame();
  frame->pts = 5;
  const auto paths = EncodeAll(encoder, dir, {frame});
  log.Stop();
  EXPECT_EQ(5, frame->pts) << "copied out: the caller's frame keeps its time";
  EXPECT_EQ(AV_PIX_FMT_YUVJ420P, encoder.pixelFormat());
  // In software the label of the frame counts, so the same kind of buffer that gave 1 above gives
  // 0 here.
  EXPECT_EQ(0, ReadBytes(paths[0])[12]);
}

// Encoders on several threads share only the "encode" frame-rate counter.
TEST(CutscenesEncoderTest, EncodersOnSeveralThreads) {
  test::TempDir dir;
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    // The loop variable is captured by value, because it changes while the threads run. Thread and
    // frame number together make the file names distinct, so no two encoders write to the same
    // path.
    threads.emplace_back([&dir, t] {
      CutscenesEncoder encoder("mjpeg", false, false);
      for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(nullptr,
                  encoder.Encode(Sample(Frame(AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, 64, 64)),
                                 dir.File(std::to_string(t) + "_" + std::to_string(i))));
      }
      EXPECT_EQ(nullptr, encoder.CloseEncoder());
    });
  }
  // All threads must have ended before the files are looked at and before dir, which they hold by
  // reference, goes out of scope.
  for (auto& t : threads) t.join();
  for (int t = 0; t < 3; ++t) {
    for (int i = 0; i < 4; ++i)
      EXPECT_TRUE(std::filesystem::exists(dir.File(std::to_string(t) + "_" + std::to_string(i))));
  }
}

// Damaged cache files: the reader's -5 outcome, from the header alone where it can.
TEST(CutsceneCacheFileReader, DamagedFiles) {
  // One good file is the base for the others, and each damaged copy differs from it in one
  // respect, so the error can be traced to that difference.
  test::TempDir dir;
  CutscenesEncoder encoder("mjpeg", false, false);
  const auto paths = EncodeAll(encoder, dir, {Frame(AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, 64, 64)});
  const std::vector<uint8_t> good = ReadBytes(paths[0]);
  const size_t total = good.size();
  // Changes the low byte of the version and nothing else, so the total size still matches and the
  // version check has to refuse the file.
  auto withVersion = [&](int32_t v) {
    auto b = good;
    b[0] = static_cast<uint8_t>(v);
    return b;
  };
  // The first n bytes; n must not be larger than the good file.
  auto truncated = [&](size_t n) { return std::vector<uint8_t>(good.begin(), good.begin() + n); };
  auto longer = good;
  longer.push_back(0);
  auto wrongTotal = good;
  // Flips a bit in the low byte of the total, so the header is off by 16 from a file whose real
  // size did not change.
  wrongTotal[13] ^= 0x10;
  auto negativeTotal = good;
  // Byte 16 is the top byte of the total; 0x80 sets the sign bit and makes the size negative.
  negativeTotal[16] = 0x80;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool exists;
    std::string desc;  // after the path; empty: read fine
  };
  const std::string sizeText = " expect size: ";
  // The size must match exactly, so one byte too many fails like one too few. A file that is
  // missing gives a read error, while one that exists but is empty gives the size error. 1044 and
  // 1045 bytes lie on both sides of a complete header without payload.
  const Case cases[] = {
      {"good", good, true, ""},
      {"missing", {}, false, "read sample cache: "},
      {"empty", {}, true, "bad cutscens cache size: "},
      {"short", truncated(100), true, "bad cutscens cache size: "},
      {"header less one", truncated(1044), true, "bad cutscens cache size: "},
      {"header only", truncated(1045), true, "bad cutscens cache size: "},
      {"one byte short", truncated(total - 1), true, "bad cutscens cache size: "},
      {"one byte long", longer, true, "bad cutscens cache size: "},
      {"wrong version", withVersion(2), true, "bad version cutsenes cache file: "},
      {"wrong total", wrongTotal, true, "bad cutscens cache size: "},
      {"negative total", negativeTotal, true, "bad cutscens cache size: "},
  };
  // When this variable is set, the cases that exist as files are also written to the folder it
  // names, with spaces in their names turned into underscores. Otherwise that step is skipped.
  const char* seedDir = std::getenv("CUTSCENE_FILE_SEED_DIR");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(std::string("case_") + c.name);
    if (c.exists) {
      ASSERT_TRUE(test::WriteBytes(path, c.bytes));
    }
    if (seedDir != nullptr && c.exists) {
      std::string name = c.name;
      for (char& ch : name) ch = ch == ' ' ? '_' : ch;
      test::WriteBytes(std::string(seedDir) + "/" + name, c.bytes);
    }
    ClipFrameCacher::CacheSample cached;
    auto error = ClipFrameCacher::ReadFileToSample(path, 42, &cached);
    if (c.desc.empty()) {
      ASSERT_EQ(nullptr, error);
      // The time passed to the reader becomes both pts and dts, since the file stores no time.
      // Every cached picture is a JPEG that decodes on its own, hence the key flag, and the packet
      // holds the payload without the 1045 header bytes.
      EXPECT_EQ(42, cached.sample->packet->pts);
      EXPECT_EQ(42, cached.sample->packet->dts);
      EXPECT_TRUE(cached.sample->packet->flags & AV_PKT_FLAG_KEY);
      EXPECT_EQ(0, cached.sample->packet->stream_index);
      EXPECT_EQ(static_cast<int>(total - 1045), cached.sample->packet->size);
      EXPECT_EQ(64, cached.width);
      EXPECT_FALSE(cached.fullRange);
      continue;
    }
    ASSERT_NE(nullptr, error);
    // The code and domain are the same for every kind of damage, a missing file included. Only the
    // description tells the cases apart.
    EXPECT_EQ(-5, error->code);
    EXPECT_STREQ(kCutsceneErrorDomain, error->domain);
    // Compares the message up to the end of the path; the sizes or the version behind it are
    // checked in full for three files below.
    EXPECT_EQ(c.desc + path, error->desc.substr(0, c.desc.size() + path.size()));
  }
  ClipFrameCacher::CacheSample cached;
  // Uses the file that the loop above left under the name of its case. Here the header is
  // complete, so the expected size in the message is the total it records.
  const std::string shortPath = dir.File("case_one byte short");
  EXPECT_EQ("bad cutscens cache size: " + shortPath + " expect size: " + std::to_string(total) +
                ", got: " + std::to_string(total - 1),
            ClipFrameCacher::ReadFileToSample(shortPath, 0, &cached)->desc);
  const std::string versionPath = dir.File("case_wrong version");
  EXPECT_EQ("bad version cutsenes cache file: " + versionPath + " ver: 2",
            ClipFrameCacher::ReadFileToSample(versionPath, 0, &cached)->desc);
  // With 100 bytes there is no total to read, so the message names the size of the header, 1045,
  // as the least the file should have.
  const std::string tinyPath = dir.File("case_short");
  EXPECT_EQ("bad cutscens cache size: " + tinyPath + " expect size: 1045, got: 100",
            ClipFrameCacher::ReadFileToSample(tinyPath, 0, &cached)->desc);
}

}  // namespace
}  // namespace vlm
