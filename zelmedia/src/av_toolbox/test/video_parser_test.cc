// Index search, the scaler and screenshots.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "frame_util.h"
#include "scaler.h"
#include "av_toolbox/test/decode_fixtures.h"
#include "video_parser.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace vlm {
namespace {

using test::CountOf;
using test::LogCapture;

// Entries with those timestamps; `key` lists the key frames (all when empty).
std::vector<AVIndexEntry> Entries(const std::vector<int64_t>& ts, const std::vector<int>& key = {},
                                  const std::vector<int>& discard = {}) {
  std::vector<AVIndexEntry> out(ts.size());
  for (size_t i = 0; i < ts.size(); ++i) {
    out[i] = AVIndexEntry{};
    out[i].timestamp = ts[i];
    out[i].flags = key.empty() ? AVINDEX_KEYFRAME : 0;
  }
  for (int k : key) out[k].flags |= AVINDEX_KEYFRAME;
  for (int d : discard) out[d].flags |= AVINDEX_DISCARD_FRAME;
  return out;
}

TEST(FastSearchNextTimestampIndex, TableOfCases) {
  const auto e = Entries({0, 1000, 2000});
  const auto unsorted_hint = Entries({0, 1000, 1000, 2000});
  struct Case {
    const std::vector<AVIndexEntry>* entries;
    int count;
    int64_t ts;
    int hint;
    int want;
  };
  const Case cases[] = {
      {&e, 3, 1000, 1, 2},       // hint taken
      {&e, 3, 1000, 0, 2},       // wrong hint: searched
      {&e, 3, 1000, 2, 2},       // hint past the usable range
      {&e, 3, 1000, -5, 2},
      {&e, 3, 1500, 0, 2},
      {&e, 3, 1500, 1, 2},
      {&e, 3, 1500, 7, 2},
      {&e, 3, 2000, 1, 3},       // the last entry: one past the end
      {&e, 3, 5000, 0, 3},
      {&e, 3, -1, 0, 0},         // before the first entry
      {&e, 3, 0, 0, 1},
      {&e, 3, 999, 0, 1},
      {&e, 0, 1000, 0, -1},      // no entries
      {&e, -3, 1000, 0, -1},
      {&unsorted_hint, 4, 1000, 1, 3},  // a hint at a repeated time is not trusted
      {&unsorted_hint, 4, 1000, 2, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FastSearchNextTimestampIndex(c.entries->data(), c.count, c.ts, c.hint), c.want)
        << "ts " << c.ts << " hint " << c.hint << " count " << c.count;
  }
  EXPECT_EQ(FastSearchNextTimestampIndex(nullptr, 3, 0, 0), -1);
  EXPECT_EQ(FastSearchNextTimestampIndex(e.data(), 3, INT64_MAX, 0), 3);
}

TEST(IndexSearchTimestamp, KeyFramesBackwardAndForward) {
  // Key frames at 0, 300, 600; others every 100. Entries marked discarded (d) only change the
  // probing order of the search, never its answer or its end.
  const auto e = Entries({0, 100, 200, 300, 400, 500, 600, 700}, {0, 3, 6});
  const auto d = Entries({0, 100, 200, 300, 400}, {}, {1, 2});
  struct Case {
    const std::vector<AVIndexEntry>* entries;
    int64_t ts;
    int flags;
    int want;
  };
  const int back = AVSEEK_FLAG_BACKWARD;
  const int any = AVSEEK_FLAG_ANY;
  const Case cases[] = {
      {&e, 450, back, 3},       {&e, 300, back, 3},       {&e, 299, back, 0},
      {&e, 450, 0, 6},          {&e, 601, 0, -1},         {&e, -10, back, -1},
      {&e, -10, 0, 0},          {&e, 450, back | any, 4}, {&e, 450, any, 5},
      {&e, 400, any, 4},        {&e, 9999, back, 6},      {&e, 9999, back | any, 7},
      {&e, 700, any, 7},        {&d, 150, any, 2},        {&d, 150, back | any, 1},
      {&d, 300, back | any, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IndexSearchTimestamp(c.entries->data(), static_cast<int>(c.entries->size()), c.ts,
                                   c.flags),
              c.want)
        << "ts " << c.ts << " flags " << c.flags;
  }
  EXPECT_EQ(IndexSearchTimestamp(e.data(), 0, 0, 0), -1);
}

// A YUV420P frame whose luma is `left` in the left half and `right` in the right half.
std::shared_ptr<AVFrame> SplitYuv(int w, int h, uint8_t left, uint8_t right) {
  auto f = NewAVFrame(w, h, AV_PIX_FMT_YUV420P, 32);
  for (int r = 0; r < h; ++r) {
    memset(f->data[0] + r * f->linesize[0], left, w / 2);
    memset(f->data[0] + r * f->linesize[0] + w / 2, right, w - w / 2);
  }
  for (int r = 0; r < (h + 1) / 2; ++r) {
    memset(f->data[1] + r * f->linesize[1], 128, (w + 1) / 2);
    memset(f->data[2] + r * f->linesize[2], 128, (w + 1) / 2);
  }
  return f;
}

// Luma of the outer quarter columns of the frame: left quarter all `left`, right quarter all
// `right` (within 2).
bool LumaHalves(const AVFrame& f, int left, int right) {
  for (int r = 0; r < f.height; ++r) {
    const uint8_t* row = f.data[0] + r * f.linesize[0];
    for (int x = 0; x < f.width / 4; ++x) {
      if (std::abs(row[x] - left) > 2) return false;
      if (std::abs(row[f.width - 1 - x] - right) > 2) return false;
    }
  }
  return true;
}

bool AllGrey(const AVFrame& f, int value) { return LumaHalves(f, value, value); }

TEST(Scaler, ScalesToTheTargetAndKeepsTheSourceProperties) {
  Scaler scaler(32, 24, AV_PIX_FMT_YUV420P, SWS_BILINEAR);
  auto src = SplitYuv(64, 48, 100, 160);
  src->pts = 1234;
  ASSERT_TRUE(scaler.Init(src));
  std::shared_ptr<AVFrame> dst;
  EXPECT_EQ(scaler.ScaleFrame(src, dst), 24);
  ASSERT_TRUE(dst);
  EXPECT_EQ(dst->width, 32);
  EXPECT_EQ(dst->height, 24);
  EXPECT_EQ(dst->format, AV_PIX_FMT_YUV420P);
  EXPECT_EQ(dst->pts, 1234);
  EXPECT_TRUE(LumaHalves(*dst, 100, 160));
}

// A frame of another size or format than the first must be read as what it is.
TEST(Scaler, ContextFollowsFramesOfAnotherSizeOrFormat) {
  Scaler scaler(40, 30, AV_PIX_FMT_YUV420P, SWS_BILINEAR);
  ASSERT_TRUE(scaler.Init(SplitYuv(40, 30, 50, 90)));
  struct Case {
    std::shared_ptr<AVFrame> src;
    int left;
    int right;
  };
  auto nv12 = NewAVFrame(200, 150, AV_PIX_FMT_NV12, 32);
  for (int r = 0; r < 150; ++r) {
    memset(nv12->data[0] + r * nv12->linesize[0], 180, 100);
    memset(nv12->data[0] + r * nv12->linesize[0] + 100, 20, 100);
  }
  for (int r = 0; r < 75; ++r) memset(nv12->data[1] + r * nv12->linesize[1], 128, 200);
  const Case cases[] = {
      {SplitYuv(40, 30, 50, 90), 50, 90},
      {SplitYuv(320, 240, 200, 30), 200, 30},  // a kept first context reads its top-left only
      {SplitYuv(16, 12, 30, 220), 30, 220},    // ... and past the end of this one
      {nv12, 180, 20},
      {SplitYuv(40, 30, 70, 10), 70, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.src->width);
    ASSERT_TRUE(scaler.Init(c.src));
    std::shared_ptr<AVFrame> dst;
    ASSERT_EQ(scaler.ScaleFrame(c.src, dst), 30);
    EXPECT_TRUE(LumaHalves(*dst, c.left, c.right));
  }
}

// Output frames share a pool of buffers: a frame still held (or whose buffer is still
// referenced) keeps its pixels while later frames are made, and a released one's memory
// serves the next.
TEST(Scaler, HeldFramesKeepTheirPixelsAndReleasedBuffersAreReused) {
  Scaler scaler(48, 36, AV_PIX_FMT_BGR24, SWS_POINT);
  auto first = SplitYuv(48, 36, 100, 160);
  ASSERT_TRUE(scaler.Init(first));
  std::shared_ptr<AVFrame> held;
  ASSERT_EQ(scaler.ScaleFrame(first, held), 36);
  ASSERT_NE(held->data[0], nullptr);
  EXPECT_EQ(held->linesize[0] % 32, 0);
  const std::vector<uint8_t> heldBytes(held->data[0],
                                       held->data[0] + held->linesize[0] * 36);
  AVFrame* ref = av_frame_alloc();
  ASSERT_EQ(av_frame_ref(ref, held.get()), 0);
  std::shared_ptr<AVFrame> next;
  ASSERT_EQ(scaler.ScaleFrame(SplitYuv(48, 36, 30, 220), next), 36);
  EXPECT_NE(next->data[0], held->data[0]);
  const uint8_t* heldData = held->data[0];
  held.reset();  // the buffer lives on in ref
  std::shared_ptr<AVFrame> third;
  ASSERT_EQ(scaler.ScaleFrame(SplitYuv(48, 36, 60, 90), third), 36);
  EXPECT_NE(third->data[0], heldData);
  EXPECT_EQ(std::vector<uint8_t>(ref->data[0], ref->data[0] + ref->linesize[0] * 36), heldBytes);
  const uint8_t* thirdData = third->data[0];
  av_frame_free(&ref);
  third.reset();
  std::shared_ptr<AVFrame> fourth;
  ASSERT_EQ(scaler.ScaleFrame(SplitYuv(48, 36, 60, 90), fourth), 36);
  EXPECT_TRUE(fourth->data[0] == thirdData || fourth->data[0] == heldData);
  // A frame may outlive its scaler.
  Scaler* shortLived = new Scaler(16, 8, AV_PIX_FMT_YUV420P, SWS_POINT);
  std::shared_ptr<AVFrame> orphan;
  ASSERT_EQ(shortLived->ScaleFrame(SplitYuv(16, 8, 70, 70), orphan), 8);
  delete shortLived;
  EXPECT_EQ(orphan->data[0][0], 70);
}

TEST(Scaler, VideoToolboxFramesAreReadThroughACopy) {
  CVPixelBufferRef buf = nullptr;
  ASSERT_EQ(CVPixelBufferCreate(nullptr, 64, 32, kCVPixelFormatType_420YpCbCr8BiPlanarFullRange,
                                nullptr, &buf),
            kCVReturnSuccess);
  CVPixelBufferLockBaseAddress(buf, 0);
  for (size_t p = 0; p < 2; ++p) {
    auto* base = static_cast<uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(buf, p));
    memset(base, p == 0 ? 90 : 128,
           CVPixelBufferGetBytesPerRowOfPlane(buf, p) * CVPixelBufferGetHeightOfPlane(buf, p));
  }
  CVPixelBufferUnlockBaseAddress(buf, 0);
  auto vt = RefCVPixelBufferToFrame(buf);
  vt->pts = 77;
  Scaler scaler(32, 16, AV_PIX_FMT_YUV420P, SWS_POINT);
  ASSERT_TRUE(scaler.Init(vt));
  std::shared_ptr<AVFrame> dst;
  ASSERT_EQ(scaler.ScaleFrame(vt, dst), 16);
  EXPECT_EQ(dst->pts, 77);
  EXPECT_TRUE(AllGrey(*dst, 90));

  // A pixel buffer the copy does not take fails both calls.
  CVPixelBufferRef rgba = nullptr;
  ASSERT_EQ(CVPixelBufferCreate(nullptr, 8, 8, kCVPixelFormatType_32RGBA, nullptr, &rgba),
            kCVReturnSuccess);
  auto vt_rgba = RefCVPixelBufferToFrame(rgba);
  Scaler other(8, 8, AV_PIX_FMT_YUV420P, SWS_POINT);
  LogCapture capture;
  EXPECT_FALSE(other.Init(vt_rgba));
  dst = NewAVFrame();
  EXPECT_LT(other.ScaleFrame(vt_rgba, dst), 0);
  EXPECT_FALSE(dst);
  EXPECT_EQ(CountOf(capture.Stop(), "scale err:"), 1u);
}

class Screenshot : public testing::TestWithParam<const char*> {
 protected:
  std::string Fixture() {
    return std::string(GetParam()) == "h264" ? test::H264KeyEverySecond()
                                             : test::HEVCKeyEverySecond();
  }
};

TEST_P(Screenshot, GivesTheKeyFrameAtOrBeforeTheTime) {
  const std::string path = Fixture();
  ASSERT_FALSE(path.empty());
  VideoParser parser(path);
  ASSERT_TRUE(parser.Open());
  struct Case {
    int64_t at_ms;
    int64_t want_ms;
  };
  // Out of order on purpose: each call seeks afresh.
  for (const Case c : {Case{4500, 4000}, Case{0, 0}, Case{999, 0}, Case{1000, 1000},
                       Case{5999, 5000}, Case{2001, 2000}, Case{60000, 5000}}) {
    std::shared_ptr<AVFrame> frame;
    ASSERT_EQ(parser.ScreenshotAt(c.at_ms, frame), 0) << c.at_ms;
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->pts, c.want_ms) << c.at_ms;
    EXPECT_TRUE(frame->key_frame) << c.at_ms;
    EXPECT_EQ(frame->width, 160);
  }
}

// The picture of a frame, row by row over its visible width, with the fields a caller reads.
std::string PictureOf(const AVFrame& f) {
  std::string out = std::to_string(f.width) + "x" + std::to_string(f.height) + " fmt " +
                    std::to_string(f.format) + " pts " + std::to_string(f.pts) + " key " +
                    std::to_string(f.key_frame) + " type " + std::to_string(f.pict_type) +
#if LIBAVUTIL_VERSION_MAJOR < 58
                    " coded " + std::to_string(f.coded_picture_number) +
#endif
                    " range " +
                    std::to_string(f.color_range) + " space " + std::to_string(f.colorspace) +
                    "\n";
  const int planes = av_pix_fmt_count_planes(static_cast<AVPixelFormat>(f.format));
  for (int p = 0; p < planes; ++p) {
    const int rows = p == 0 ? f.height : (f.height + 1) / 2;
    const int bytes = av_image_get_linesize(static_cast<AVPixelFormat>(f.format), f.width, p);
    for (int y = 0; y < rows; ++y) {
      out.append(reinterpret_cast<const char*>(f.data[p] + y * f.linesize[p]), bytes);
    }
  }
  return out;
}

// Later shots of one parser reuse its decoder: each must give exactly the frame a parser
// opened for that shot alone gives, also while the caller still holds the previous frame.
TEST_P(Screenshot, LaterShotsGiveTheFramesOfAFreshParser) {
  const std::string path = Fixture();
  ASSERT_FALSE(path.empty());
  VideoParser reused(path);
  ASSERT_TRUE(reused.Open());
  std::shared_ptr<AVFrame> held;
  for (const int64_t at_ms : {4500, 0, 2001, 2001, 5999, 1000}) {
    std::shared_ptr<AVFrame> got;
    ASSERT_EQ(reused.ScreenshotAt(at_ms, got), 0) << at_ms;
    VideoParser fresh(path);
    ASSERT_TRUE(fresh.Open());
    std::shared_ptr<AVFrame> want;
    ASSERT_EQ(fresh.ScreenshotAt(at_ms, want), 0) << at_ms;
    ASSERT_TRUE(got && want) << at_ms;
    const std::string got_picture = PictureOf(*got), want_picture = PictureOf(*want);
    EXPECT_TRUE(got_picture == want_picture)
        << at_ms << ": " << got_picture.substr(0, got_picture.find('\n')) << " instead of "
        << want_picture.substr(0, want_picture.find('\n'));
    if (held) {
      EXPECT_NE(held->data[0], got->data[0]) << "a held frame was written over";
    }
    held = got;
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, Screenshot, testing::Values("h264", "hevc"));

TEST(ScreenshotErrors, AudioOnlyUnopenedAndMissingFiles) {
  VideoParser audio(test::AacOnly());
  ASSERT_TRUE(audio.Open());
  std::shared_ptr<AVFrame> frame;
  EXPECT_EQ(audio.ScreenshotAt(0, frame), -1);
  EXPECT_FALSE(frame);

  VideoParser unopened(test::H264KeyEverySecond());
  EXPECT_EQ(unopened.ScreenshotAt(0, frame), -1);

  test::TempDir dir;
  VideoParser missing(dir.File("none.mp4"));
  LogCapture capture;
  EXPECT_FALSE(missing.Open());
  EXPECT_EQ(missing.ScreenshotAt(0, frame), -1);
}

}  // namespace
}  // namespace vlm
