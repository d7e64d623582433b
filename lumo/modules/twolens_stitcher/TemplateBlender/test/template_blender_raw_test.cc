// Rim gain maps (both layouts, tables, boost, cap, early-stopping scans) and the raw template
// blender: development levels of synthetic Bayer frames, the side-by-side layout, the refusals
// and their records, and the rim gain of lens types 52 and 39.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <string>

#include "isp/common.h"
#include "twolens_rig.h"
#include "twolens_stitcher/TemplateBlender/TemplateBlenderBGR.h"
#include "twolens_stitcher/TemplateBlender/TemplateBlenderRaw.h"
#include "twolens_stitcher/TemplateBlender/fisheye_gain_tables.h"

namespace {

using twolens_rig::Camera;
using vlm::stitcher::TemplateBlenderBGR;
using vlm::stitcher::TemplateBlenderImpl;
using vlm::stitcher::TemplateBlenderRaw;
using vlm::stitcher::TemplateBlenderTestPeer;

// A legacy offset with both lens circles stacked in one L x 2L frame.
std::string stackedOffset(int lensType, int L) {
  char text[256];
  // The radius is slightly under half the lens square, so the circle stays inside it: for L = 64
  // it is 30.72 around (32, 32) and (32, 96).
  const double r = 0.48 * L;
  // The text holds the lens count, then radius, centre x, centre y and three zero angles per lens,
  // then the frame's width and height and the type. The lens type sits in the low bits with bit 8
  // set above it: type 52 is written as 308.
  std::snprintf(text, sizeof(text),
                "2_%.3f_%.3f_%.3f_0_0_0_%.3f_%.3f_%.3f_0_0_0_%d_%d_%d", r, L / 2.0, L / 2.0, r,
                L / 2.0, 1.5 * L, L, 2 * L, (1 << 8) | lensType);
  return text;
}

// The other layout: the two lens squares lie next to each other in the frame, with the rig's
// defaults for everything but type and size.
std::string sideBySideOffset(int lensType, int L) {
  Camera cam;
  cam.lensType = lensType;
  cam.lensSize = L;
  return twolens_rig::offsetText(cam);
}

std::vector<float> boosted(const std::array<float, 102>& t, bool boost) {
  std::vector<float> v(t.begin(), t.end());
  // The boost grows by 0.01 per entry from entry 90, which gains nothing, to entry 101, which
  // gains 0.11. With boost false the loop does not run at all.
  for (int i = 90; boost && i <= 101; ++i) v[i] = static_cast<float>(v[i] + 0.01 * (i - 90));
  return v;
}

// Every pixel of the square computed, no early stop.
cv::Mat fullScan(const std::vector<float>& table, int size, float cx, float cy, float r) {
  // Pixels outside the table's reach keep this gain of 1.
  cv::Mat out(size, size, CV_32F, cv::Scalar(1.0));
  const float scale = 100.0f / r;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const float dx = x - cx, dy = y - cy;
      // The table is indexed by distance from the centre in percent of the radius, so g = 100 is
      // the edge of the lens circle.
      const float g = std::sqrt(dx * dx + dy * dy) * scale;
      // The interpolation reads entry i + 1. Below 101 the largest i is 100, so the last read is
      // entry 101, the final one of the 102.
      if (!(g < 101.0f)) continue;
      const int i = static_cast<int>(g);
      // Linear interpolation between neighbouring entries: g = 95.25 gives 0.75 * table[95] + 0.25
      // * table[96].
      float v = (i + 1 - g) * table[i] + (g - i) * table[i + 1];
      v = std::min(v, 1.5f);
      // A gain below 1, or above it by less than 1e-8, becomes exactly 1, so the map can brighten
      // a pixel but not darken it.
      if (static_cast<double>(v) - 1.0 < 1e-8) v = 1.0f;
      out.at<float>(y, x) = v;
    }
  }
  return out;
}

TEST(FisheyeGainMap, LayoutsAndScansMatchTheTables) {
  // The first size may be meaningless (7 or 0) for the SORRAR cases, where the second one sets the
  // result: b = 100 side by side gives 100 rows by 200 columns, and b = 50 stacked gives 200 rows
  // by 100 columns.
  struct Case {
    const char* name;
    int lensType;
    bool stacked, boost;
    int a, b;
    int rows, cols;
  } cases[] = {
      {"SORRAR side by side", 39, false, false, 200, 100, 100, 200},
      {"SORRAR ignores its first size", 39, false, false, 7, 100, 100, 200},
      {"SORRAR stacked", 39, true, true, 0, 50, 200, 100},
      {"SORRAK2 side by side", 52, false, true, 200, 100, 100, 200},
      {"SORRAK2 stacked", 52, true, false, 60, 30, 120, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TemplateBlenderBGR blender;
    blender.setMapSize(64, 32);
    const int L = 96;
    ASSERT_EQ(blender.init(c.stacked ? stackedOffset(c.lensType, L) : sideBySideOffset(c.lensType, L)).code, 0);
    cv::Mat map;
    blender.calcFisheyeLuminaceCompensateAlpha(map, c.a, c.b, c.boost);
    ASSERT_EQ(map.rows, c.rows);
    ASSERT_EQ(map.cols, c.cols);
    ASSERT_EQ(map.type(), CV_32FC1);
    // One lens's square is as wide as a stacked map and as high as a side-by-side one.
    const int side = c.stacked ? map.cols : map.rows;
    // Map pixels per frame pixel. Stacked, the frame is 2 * L high, so 200 / 192 = 1.04; side by
    // side it is L high, so 100 / 96 gives the same.
    const float m = static_cast<float>(map.rows) / (c.stacked ? 2 * L : L);
    for (int lens = 0; lens < 2; ++lens) {
      // Type 52 uses one table for both lenses, while type 39 has a separate table for each.
      const std::vector<float> table =
          c.lensType == 52 ? boosted(vlm::stitcher::kSORRAK2Gain, c.boost)
                           : boosted(lens == 0 ? vlm::stitcher::kSORRARGainLens0
                                               : vlm::stitcher::kSORRARGainLens1,
                                     c.boost);
      const cv::Rect square = c.stacked ? cv::Rect(0, lens * side, side, side)
                                        : cv::Rect(lens * side, 0, side, side);
      // Centre and radius are in the coordinates of the lens's own square, so they are equal for
      // both lenses. A 100 pixel square with L = 96 gives centre 50 and radius 48.
      const float centre = L / 2.0f * m, r = 0.48f * L * m;
      const cv::Mat expected = fullScan(table, side, centre, centre, r);
      // The blender's scans may stop early, so they are held against a reference that computes the
      // whole square: stopping too soon would leave ones where the rim needs gain.
      EXPECT_LT(cv::norm(map(square), expected, cv::NORM_INF), 1e-6) << "lens " << lens;
      EXPECT_EQ(map(square).at<float>(side / 2, side / 2), 1.0f);
      double hi = 0;
      cv::minMaxLoc(map(square), nullptr, &hi);
      // Guards against a map that is all ones.
      EXPECT_GT(hi, 1.0);
      // The two limits differ by 0.11, which is the boost added to the last table entry.
      EXPECT_LE(hi, c.boost ? 1.2153281 : 1.1053281);
    }
  }
}

TEST(FisheyeGainMap, CapAndOtherLensTypes) {
  cv::Mat view(40, 40, CV_32F, cv::Scalar(1.0));
  // A constant table of 2 around (20, 20) with radius 10 puts the whole covered disc above the cap
  // of 1.5.
  TemplateBlenderImpl::calcFisheyeLumiCompensateMapSORRARImpl(std::vector<float>(102, 2.0f), view,
                                                              100, 20, 20, 10);
  EXPECT_FLOAT_EQ(view.at<float>(20, 20), 1.5f);
  double hi = 0;
  cv::minMaxLoc(view, nullptr, &hi);
  EXPECT_EQ(hi, 1.5);
  // The corner is about 28 pixels away, 283 percent of the radius, so it keeps the value it had.
  EXPECT_EQ(view.at<float>(0, 0), 1.0f);  // past 101 % of the radius

  TemplateBlenderBGR blender;
  blender.setMapSize(64, 32);
  ASSERT_EQ(blender.init(sideBySideOffset(14, 64)).code, 0);
  cv::Mat keep(3, 3, CV_32F, cv::Scalar(7));
  blender.calcFisheyeLuminaceCompensateAlpha(keep, 200, 100, true);
  // For a lens type without rim gain the output is neither resized nor written: the 3 x 3 matrix
  // keeps its sevens, and the UMat below stays unallocated.
  EXPECT_EQ(cv::countNonZero(keep != 7.0f), 0);
  cv::UMat other;
  blender.calcFisheyeLuminaceCompensateAlpha(other, 200, 100, true);
  EXPECT_TRUE(other.empty());
}

TEST(FisheyeGainMap, ColourAdjustPathResamplesEveryCall) {
  TemplateBlenderBGR blender;
  TemplateBlenderTestPeer peer(blender);
  blender.setMapSize(200, 100);
  ASSERT_EQ(blender.init(sideBySideOffset(27, 128)).code, 0);
  cv::Mat first, second;
  // Lens type 27 takes its gain from the colour compensation that init built, resampled to the
  // requested size, and not from the rim tables.
  blender.calcFisheyeLuminaceCompensateAlpha(first, 200, 100, false);
  blender.calcFisheyeLuminaceCompensateAlpha(second, 200, 100, false);
  ASSERT_EQ(first.size(), cv::Size(200, 100));
  double hi = 0;
  cv::minMaxLoc(first, nullptr, &hi);
  EXPECT_GT(hi, 1.0);  // the compensation, not ones
  // The second call has to give the same compensation although the member used by the blends ends
  // up as ones, so the source of the resampling must survive the first call.
  EXPECT_EQ(cv::norm(first, second, cv::NORM_INF), 0.0);
  // The blends see ones from then on.
  cv::Mat ones(peer.colorAdjustAlpha().size(), CV_32FC3, cv::Scalar::all(1));
  EXPECT_EQ(cv::norm(peer.colorAdjustAlpha(), ones, cv::NORM_INF), 0.0);
}

// ---------------------------------------------------------------------------------------------
// Raw template blender

constexpr int kLensPx = 64;

// The black levels are one per position of the 2 x 2 Bayer cell, the neutral one per colour. The
// pattern is RGGB unless a test overwrites it.
lumo::DngImageParams params(cv::Vec3f neutral, float white, cv::Matx22f black) {
  lumo::DngImageParams p;
  p.rawType = vlm::RAW_RGGB;
  p.blackLevels = black;
  p.whiteLevel = white;
  p.neutral = neutral;
  return p;
}

struct RawRig {
  TemplateBlenderRaw blender;
  explicit RawRig(int lensType = 14) {
    blender.setMapSize(64, 32);
    blender.setBlenderType(vlm::RAW_CPU);
    // This has to be EXPECT: the ASSERT macros return from the function, which a constructor does
    // not allow.
    EXPECT_EQ(blender.init(stackedOffset(lensType, kLensPx)).code, 0);
  }
};

// The developed level of colour c for a raw sample s at a position of black level b.
double developed(double s, double b, double bc, cv::Vec3f n, int c, double white) {
  // First step: take off the black level and divide by the neutral relative to green. A sample of
  // 1800 with black 256 and neutral (2, 1, 0.5) gives 772, 1544 and 3088 for colours 0, 1 and 2.
  const double afterProcess = std::nearbyint((s - b) / (n[c] / n[1]));
  // Second step: multiply the neutral back in and stretch the range above black to the full white
  // level. For colour 0 that is 2 * 4095 / 3839 = 2.133, and 772 times it gives 1647. Colours 1
  // and 2 reach 1647 as well, because the neutral cancels out.
  const double f = n[c] * white / std::trunc(white - bc);
  // The white level caps the value before rounding, and 65535 keeps it within 16 bits.
  return std::min(std::round(std::min(afterProcess * f, white)), 65535.0);
}

TEST(TemplateBlenderRaw, FlatAndRampedFramesDevelopToTheirLevels) {
  RawRig rig;
  const cv::Vec3f n(2.0f, 1.0f, 0.5f);
  const cv::Matx22f black(256, 256, 256, 256);
  rig.blender.setDngParams(params(n, 4095, black));
  const int H = kLensPx, W = kLensPx;
  // The raw frame has the lenses stacked, 2H rows by W columns, while the developed image has them
  // side by side, H rows by 2W columns.
  cv::Mat flat(2 * H, W, CV_16UC1, cv::Scalar(1800));
  cv::Mat out;
  ASSERT_EQ(rig.blender.rawPreprocess(flat, out), 0);
  ASSERT_EQ(out.type(), CV_16UC3);
  ASSERT_EQ(out.size(), cv::Size(2 * W, H));
  for (int c = 0; c < 3; ++c) {
    const double want = developed(1800, 256, 256, n, c, 4095);
    double lo, hi;
    cv::Mat ch;
    cv::extractChannel(out, ch, c);
    // Checking both the minimum and the maximum shows that the channel is flat up to its borders,
    // not just right on average.
    cv::minMaxLoc(ch, &lo, &hi);
    EXPECT_NEAR(lo, want, 1.0) << "channel " << c;
    EXPECT_NEAR(hi, want, 1.0) << "channel " << c;
  }

  // A ramp along x, the same in both lenses: lens 1 (rows H...) lands right of lens 0.
  cv::Mat ramp(2 * H, W, CV_16UC1);
  for (int y = 0; y < 2 * H; ++y) {
    // The ramp runs from 400 to 1660, above the black level and far enough below white that
    // nothing is clipped.
    for (int x = 0; x < W; ++x) ramp.at<ushort>(y, x) = static_cast<ushort>(400 + 20 * x);
  }
  // New parameters on the same blender apply from the next frame, without another init.
  rig.blender.setDngParams(params(cv::Vec3f(1, 1, 1), 4095, black));
  ASSERT_EQ(rig.blender.rawPreprocess(ramp, out), 0);
  int worst = 0;
  // Four pixels on each side of a lens are left out, since demosaicing has no true neighbours
  // there.
  for (int y = 4; y < H - 4; ++y) {
    for (int x = 4; x < W - 4; ++x) {
      for (int lens = 0; lens < 2; ++lens) {
        const cv::Vec3w v = out.at<cv::Vec3w>(y, lens * W + x);
        const double want = developed(400 + 20 * x, 256, 256, cv::Vec3f(1, 1, 1), 0, 4095);
        for (int c = 0; c < 3; ++c) worst = std::max(worst, static_cast<int>(std::fabs(v[c] - want)));
      }
    }
  }
  EXPECT_LE(worst, 2);  // one level of demosaic, times the 1.07 scale

  // Above the white level after scaling: the white level.
  rig.blender.setDngParams(params(cv::Vec3f(1, 2, 1), 4095, black));
  cv::Mat bright(2 * H, W, CV_16UC1, cv::Scalar(4000));
  ASSERT_EQ(rig.blender.rawPreprocess(bright, out), 0);
  // countNonZero accepts a single channel only, so the three channels are laid out as one.
  EXPECT_EQ(cv::countNonZero(out.reshape(1) != 4095), 0);
}

// A flat colour (600, 1200, 2400) for colours 0, 1, 2, laid out in the Bayer pattern of type.
cv::Mat mosaic(vlm::RAWTYPE type) {
  // The filter code packs one 2-bit colour index for each position of the 2 x 2 cell.
  const uint32_t filter = lumo::isp::FilterCodeFromRawType(type);
  const ushort level[3] = {600, 1200, 2400};
  cv::Mat raw(2 * kLensPx, kLensPx, CV_16UC1);
  for (int y = 0; y < raw.rows; ++y) {
    for (int x = 0; x < raw.cols; ++x) {
      // Positions count row by row within the cell: an odd row and an even column is position 2,
      // whose colour is in bits 4 and 5. Lens 1 starts at the even row 64, so both lenses have the
      // same pattern phase.
      const int position = 2 * (y % 2) + x % 2;
      raw.at<ushort>(y, x) = level[(filter >> (2 * position)) & 3u];
    }
  }
  return raw;
}

TEST(TemplateBlenderRaw, AChangedRawTypeRemakesTheDemosaicer) {
  auto typed = [](vlm::RAWTYPE type) {
    // Black 0 and neutral 1 make the scale 4095 / 4095 = 1, so the developed levels equal the raw
    // ones.
    lumo::DngImageParams p = params(cv::Vec3f(1, 1, 1), 4095, cv::Matx22f(0, 0, 0, 0));
    p.rawType = type;
    return p;
  };
  RawRig reused;
  cv::Mat first, second;
  reused.blender.setDngParams(typed(vlm::RAW_RGGB));
  ASSERT_EQ(reused.blender.rawPreprocess(mosaic(vlm::RAW_RGGB), first), 0);
  // If the demosaicer made for RGGB were kept here, the BGGR frame would come out with colours 0
  // and 2 exchanged.
  reused.blender.setDngParams(typed(vlm::RAW_BGGR));
  ASSERT_EQ(reused.blender.rawPreprocess(mosaic(vlm::RAW_BGGR), second), 0);
  RawRig fresh;
  fresh.blender.setDngParams(typed(vlm::RAW_BGGR));
  cv::Mat expected;
  ASSERT_EQ(fresh.blender.rawPreprocess(mosaic(vlm::RAW_BGGR), expected), 0);
  // A blender that switched patterns must match one that has seen BGGR alone, to the last bit.
  EXPECT_EQ(cv::norm(second, expected, cv::NORM_INF), 0.0);
  // Both patterns develop to the flat colour, red in channel 0.
  for (const cv::Mat* out : {&first, &second}) {
    // Cuts four pixels from the outer border, leaving 120 x 56 pixels that still span both lenses.
    const cv::Mat inner = (*out)(cv::Rect(4, 4, 2 * kLensPx - 8, kLensPx - 8));
    const cv::Scalar want(600, 1200, 2400);
    for (int c = 0; c < 3; ++c) {
      double lo, hi;
      cv::Mat ch;
      cv::extractChannel(inner, ch, c);
      cv::minMaxLoc(ch, &lo, &hi);
      EXPECT_NEAR(lo, want[c], 1.0) << "channel " << c;
      EXPECT_NEAR(hi, want[c], 1.0) << "channel " << c;
    }
  }
}

TEST(TemplateBlenderRaw, RefusalsWriteTheirRecords) {
  const cv::Mat frame(2 * kLensPx, kLensPx, CV_16UC1, cv::Scalar(1000));
  struct Case {
    const char* name;
    std::function<int(TemplateBlenderRaw&)> call;
    int result;
    std::vector<std::string> texts;
  } cases[] = {
      {"no DNG parameters",
       [&](TemplateBlenderRaw& b) {
         // The output is allocated, so the missing parameters are what stops the call. Two records
         // are expected: one for the cause and one from blendImage about the failed preprocessing.
         cv::Mat pano(32, 64, CV_16UC3, cv::Scalar::all(5));
         return b.blendImage(frame, pano);
       },
       -1, {"lumo: no DNG parameters set", "lumo: failed to preprocess raw. "}},
      {"white level not above black",
       [&](TemplateBlenderRaw& b) {
         // White 200 lies under black 256, so the range to stretch would be negative.
         b.setDngParams(params(cv::Vec3f(1, 1, 1), 200, cv::Matx22f(256, 256, 256, 256)));
         cv::Mat out;
         return b.rawPreprocess(frame, out);
       },
       -1, {"lumo: white level"}},
      {"raw processing error",
       [&](TemplateBlenderRaw& b) {
         b.setDngParams(params(cv::Vec3f(1, 1, 1), 4095, cv::Matx22f(0, 0, 0, 0)));
         // An 8-bit frame of the right size, so the refusal comes from the pixel type.
         cv::Mat out, eight(2 * kLensPx, kLensPx, CV_8UC1);
         return b.rawPreprocess(eight, out);
       },
       -1, {"lumo: "}},
      {"output not allocated",
       [&](TemplateBlenderRaw& b) {
         b.setDngParams(params(cv::Vec3f(1, 1, 1), 4095, cv::Matx22f(0, 0, 0, 0)));
         // The parameters and the frame are good here; what is refused is the empty panorama,
         // which the caller has to allocate.
         cv::Mat pano;
         return b.blendImage(frame, pano);
       },
       -1, {"lumo: output is empty, init output image first. "}},
      {"gain of another size",
       [&](TemplateBlenderRaw& b) {
         cv::Mat image(4, 4, CV_16UC3), gain(5, 5, CV_32F);
         // This call reports nothing through its result, so the lambda returns 0 and the record is
         // the sole evidence of the refusal.
         b.applyGainMapOnFisheye(gain, image, cv::Mat());
         return 0;
       },
       0, {"invalid input\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new blender per case keeps the parameters set by one case from reaching the next. It is
    // built before the capture starts, so output from init stays out of the log.
    RawRig rig;
    testing::internal::CaptureStderr();
    const int result = c.call(rig.blender);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, c.result);
    for (const std::string& t : c.texts) EXPECT_NE(log.find(t), std::string::npos) << log;
  }
  // This blender has not been through init, so it knows no lens and can only write its record.
  TemplateBlenderRaw fresh;
  std::vector<cv::Mat> none = {cv::Mat(4, 8, CV_16UC3)};
  testing::internal::CaptureStderr();
  fresh.compensateFisheyeEdgeIntensity(none);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("blender is not initialized"),
            std::string::npos);
}

TEST(TemplateBlenderRaw, RimGainOnlyForLensTypes52And39) {
  for (int type : {52, 39, 14, 33}) {
    SCOPED_TRACE(type);
    RawRig rig(type);
    cv::Mat frame(kLensPx, 2 * kLensPx, CV_16UC3, cv::Scalar::all(1000));
    // The list holds a header that shares pixels with frame, so the gain applied through the list
    // shows up in frame.
    std::vector<cv::Mat> list = {frame};
    rig.blender.compensateFisheyeEdgeIntensity(list);
    const bool gained = type == 52 || type == 39;
    double lo, hi;
    cv::minMaxLoc(frame.reshape(1), &lo, &hi);
    // The gain is at least 1, so no pixel may fall below its input.
    EXPECT_EQ(lo, 1000.0);
    EXPECT_EQ(hi > 1000.0, gained);
    if (!gained) continue;
    // Each lens's own square of the stacked map: the rim gain is symmetric about its centre.
    const int c = kLensPx / 2, d = static_cast<int>(0.46 * kLensPx);
    for (int lens = 0; lens < 2; ++lens) {
      const int x0 = lens * kLensPx;
      const cv::Vec3w left = frame.at<cv::Vec3w>(c, x0 + c - d);
      const cv::Vec3w right = frame.at<cv::Vec3w>(c, x0 + c + d);
      const cv::Vec3w top = frame.at<cv::Vec3w>(c - d, x0 + c);
      const cv::Vec3w bottom = frame.at<cv::Vec3w>(c + d, x0 + c);
      // Every side of the lens's rim is raised (split the wrong way, a stacked map would
      // leave one side at 1000); pixel-centre rounding of the resize shifts it a little.
      for (const cv::Vec3w& v : {left, right, top, bottom}) EXPECT_GT(v[0], 1040) << "lens " << lens;
      EXPECT_NEAR(left[0], right[0], 60) << "lens " << lens;
      EXPECT_NEAR(top[0], bottom[0], 60) << "lens " << lens;
      // In the middle of the lens the gain is exactly 1, so the value is unchanged and not just
      // close.
      EXPECT_EQ(frame.at<cv::Vec3w>(c, x0 + c)[0], 1000) << "lens " << lens;
    }
  }
}

TEST(TemplateBlenderRaw, BlendsTheDevelopedFrame) {
  RawRig rig;
  rig.blender.setDngParams(params(cv::Vec3f(1, 1, 1), 4095, cv::Matx22f(0, 0, 0, 0)));
  const cv::Mat frame(2 * kLensPx, kLensPx, CV_16UC1, cv::Scalar(2000));
  // The panorama has the size given to setMapSize and starts at 1, so a column the blend skipped
  // would miss the expected 2000 clearly.
  cv::Mat pano(32, 64, CV_16UC3, cv::Scalar::all(1));
  ASSERT_EQ(rig.blender.blendImage(frame, pano), 0);
  // The equator sees one of the lenses everywhere.
  for (int x = 0; x < pano.cols; ++x) {
    // Row 16 of 32 is next to the equator. With black 0 and neutral 1 the developed level equals
    // the raw 2000, and weights that add up to one keep it through the blend.
    const cv::Vec3w v = pano.at<cv::Vec3w>(16, x);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(v[c], 2000, 1) << "column " << x;
  }
}

}  // namespace
