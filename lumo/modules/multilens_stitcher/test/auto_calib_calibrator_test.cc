// The calibrator's set-up, its fallbacks and the offset texts it writes.
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/calib3d.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "auto_calib_rig.h"
#include "multilens_stitcher/AutoCalib/MultiCamAutoCalib.h"

namespace {

// Drives MultiCamAutoCalib on cases that need no successful image matching, and checks the state
// it leaves and the texts it writes. Calibrators start from six-entry lists or from an
// underscore-separated offset text, then get black images or rotations set by hand. Results are
// read back from the records, from the offset text split into tokens, and from captured stdout or
// stderr. The constant is 60 degrees in radians, the spacing of six lenses on a full ring.
constexpr float kStep = 1.0471976f;

// Splits on underscores and keeps empty fields between two of them. A six-lens offset text gives
// 56 tokens: the lens count, nine for each lens, and the lens version last.
std::vector<std::string> Tokens(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  std::string token;
  while (std::getline(in, token, '_')) out.push_back(token);
  return out;
}

void InitFromLists(MultiCamAutoCalib& calib, int version, int width = 3000, int height = 2000) {
  calib.initParams(std::vector<float>(6, 1), std::vector<float>(6, 2), std::vector<float>(6, 3),
                   std::vector<int>(6, width), std::vector<int>(6, height),
                   std::vector<int>(6, 40), version, vlm::PANO);
}

int ExceptionCode(const std::function<void()>& f) {
  try {
    f();
  } catch (const cv::Exception& e) {
    return e.code;
  }
  return 0;
}

TEST(AutoCalibCalibrator, ListsOfOtherThanSixThrow) {
  for (int shortList = 0; shortList < 6; ++shortList) {
    std::vector<std::vector<float>> floats(3, std::vector<float>(6, 1));
    std::vector<std::vector<int>> ints(3, std::vector<int>(6, 100));
    if (shortList < 3) {
      floats[shortList].resize(5);
    } else {
      ints[shortList - 3].resize(5);
    }
    MultiCamAutoCalib calib;
    try {
      calib.initParams(floats[0], floats[1], floats[2], ints[0], ints[1], ints[2], 7, vlm::PANO);
      ADD_FAILURE() << "list " << shortList;
    } catch (const cv::Exception& e) {
      EXPECT_EQ(e.code, -28);
      EXPECT_EQ(e.err, "initial vector size not equal to 6!");
      EXPECT_EQ(e.func, "initParams");
    }
  }
}

TEST(AutoCalibCalibrator, ListsGiveCentredCirclesAndTheRingOfTheVersion) {
  // Version 6 turns the ring the other way. Version 3, which is not corrected at this point, gets
  // the positive step like 7 and 8.
  const struct {
    int version;
    float step;
  } cases[] = {{6, -kStep}, {7, kStep}, {8, kStep}, {3, kStep}};
  for (const auto& c : cases) {
    MultiCamAutoCalib calib;
    InitFromLists(calib, c.version);
    EXPECT_EQ(calib.size, cv::Size(3000, 2000));
    EXPECT_EQ(calib.status, -1);
    for (int k = 0; k < 6; ++k) {
      EXPECT_EQ(calib.intrinsics[k].cx, 1500);
      EXPECT_EQ(calib.intrinsics[k].cy, 1000);
      EXPECT_EQ(calib.intrinsics[k].radius, 1500);
      EXPECT_EQ(calib.intrinsics[k].lensVersion, c.version);
      EXPECT_FLOAT_EQ(calib.extrinsics[k].rotationVector[0], k * c.step) << c.version;
      EXPECT_EQ(calib.extrinsics[k].rotationVector[1], 0);
      EXPECT_EQ(calib.extrinsics[k].rotationVector[2], 0);
    }
  }
}

std::string SixLensText(int width, int height, float scale) {
  auto_calib_rig::Rig rig = auto_calib_rig::MakeTruthRig(1, 0.5, cv::Size(width, height));
  for (auto& lens : rig.intrinsics) {
    lens.cx = width * 0.5f * scale / scale;
    lens.cy = height * 0.5f;
    lens.radius = width * 0.4f;
  }
  return auto_calib_rig::OffsetText(rig);
}

TEST(AutoCalibCalibrator, OffsetTextIsRescaledOrRefused) {
  const std::string text = SixLensText(3840, 2880, 1);
  MultiCamAutoCalib calib;
  calib.initParams(text, 1920, 1440);
  // The text is for 3840x2880 and the calibration size is half that, so the centre 1920, 1440
  // becomes 960, 720 and the radius 0.4 * 3840 = 1536 becomes 768.
  for (int k = 0; k < 6; ++k) {
    EXPECT_NEAR(calib.intrinsics[k].cx, 960, 1e-3);
    EXPECT_NEAR(calib.intrinsics[k].cy, 720, 1e-3);
    EXPECT_NEAR(calib.intrinsics[k].radius, 768, 1e-3);
    EXPECT_EQ(calib.intrinsics[k].lensVersion, 7);
  }

  // Five lenses: the text minus one lens record.
  std::vector<std::string> tokens = Tokens(text);
  std::string five = "5_";
  // Token 0 is the lens count and tokens 1 to 9 belong to lens 0, so copying from 10 on leaves
  // five whole lens records and the version.
  for (size_t k = 10; k < tokens.size(); ++k) five += tokens[k] + (k + 1 < tokens.size() ? "_" : "");
  // Lens 0 of width and height 0 would scale every circle by infinity; the offset reader
  // already refuses the text.
  std::vector<std::string> empty = tokens;
  empty[7] = "0";
  empty[8] = "0";
  std::string emptyText;
  for (size_t k = 0; k < empty.size(); ++k) emptyText += empty[k] + (k + 1 < empty.size() ? "_" : "");

  // The first row scales the width by 0.5 but the height by 1080 / 2880 = 0.375, so no single
  // factor fits. The other rows use a fitting size, so the text itself is what gets refused.
  const struct {
    const char* name;
    std::string text;
    int width;
    int height;
    int code;
    const char* log;
  } cases[] = {
      {"out of proportion", text, 1920, 1080, -10,
       "Invalid Input Offset, Calibrate size is not compatible with offset."},
      {"five lenses", five, 1920, 1440, -212, "Invalid Input Offset."},
      {"not an offset", "garbage", 1920, 1440, -212, "Invalid Input Offset."},
      {"empty lens 0", emptyText, 1920, 1440, -212, "Invalid Input Offset."},
  };
  for (const auto& c : cases) {
    MultiCamAutoCalib refused;
    // Known records come first, with cx = 100 / 2 = 50, so that kept records can be told from
    // overwritten ones. The size, by contrast, takes the new value even when the text is refused.
    InitFromLists(refused, 7, 100, 100);
    testing::internal::CaptureStdout();
    const int code = ExceptionCode([&] { refused.initParams(c.text, c.width, c.height); });
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, c.code) << c.name;
    EXPECT_NE(out.find(c.log), std::string::npos) << c.name << ": " << out;
    EXPECT_EQ(refused.size, cv::Size(c.width, c.height)) << c.name;
    EXPECT_EQ(refused.intrinsics[0].cx, 50) << c.name;  // records kept
  }
}

TEST(AutoCalibCalibrator, BlackImagesFallBackToTheDefaultRing) {
  const struct {
    int version;
    float ring;
    const char* suffix;
    bool versionError;
  } cases[] = {{7, kStep, "_7", false}, {6, -kStep, "_6", false}, {3, -kStep, "_6", true}};
  for (const auto& c : cases) {
    MultiCamAutoCalib calib;
    InitFromLists(calib, c.version, 640, 640);
    testing::internal::CaptureStdout();
    calib.addImage(std::vector<cv::Mat>(6, cv::Mat(640, 640, CV_8UC3, cv::Scalar::all(0))));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Failed to detect feature or match feature."), std::string::npos);
    EXPECT_NE(out.find("detect and match time: "), std::string::npos);
    EXPECT_EQ(calib.status, -1);
    for (int k = 0; k < 6; ++k) {
      // The fallback writes the ring anew: version 3 started with the positive step and ends with
      // the negative one, as version 6 does.
      EXPECT_FLOAT_EQ(calib.extrinsics[k].rotationVector[0], k * c.ring) << c.version;
      EXPECT_EQ(calib.intrinsics[k].cx, 320);
    }
    // Version 3 is written as 6 in both texts but logged in the first call alone, so the
    // correction has to outlast that call.
    for (int call = 0; call < 2; ++call) {
      std::string text;
      testing::internal::CaptureStderr();
      EXPECT_EQ(calib.getOffset(text, vlm::OFFSETTYPE(0)), 0);
      const std::string err = testing::internal::GetCapturedStderr();
      EXPECT_EQ(Tokens(text).size(), 56u) << text;
      EXPECT_EQ(text.substr(text.size() - 2), c.suffix) << text;
      const bool logged =
          err.find("lumo: input camera version seams not correct. please check ...") !=
          std::string::npos;
      EXPECT_EQ(logged, c.versionError && call == 0) << c.version << " call " << call;
    }
  }
}

TEST(AutoCalibCalibrator, ParallelOpticalAxesCountAsVersionSix) {
  MultiCamAutoCalib calib;
  InitFromLists(calib, 7);
  // With no rotation the six optical axes point the same way and show no turning direction;
  // checkVersion then returns false and replaces the stored 7 by 6.
  for (auto& record : calib.extrinsics) {
    const float zero[3] = {0, 0, 0};
    record.setAxisAngle(zero);
  }
  EXPECT_FALSE(calib.checkVersion());
  EXPECT_EQ(calib.intrinsics[0].lensVersion, 6);
  EXPECT_EQ(calib.intrinsics[5].lensVersion, 6);
}

// Matrices make equal turns compare equal where axis-angle vectors may differ: 300 degrees about x
// and -60 degrees about x give the same matrix.
std::vector<cv::Matx33f> Rotations(const std::vector<tagExtrincParams<float>>& records) {
  std::vector<cv::Matx33f> out;
  for (const auto& r : records) out.push_back(auto_calib_rig::Rotation(r));
  return out;
}

TEST(AutoCalibCalibrator, AlignmentPutsTheMeanMinusXOnTheAxis) {
  MultiCamAutoCalib calib;
  InitFromLists(calib, 7);
  const auto ideal = Rotations(calib.extrinsics);
  // The ideal ring turns about x, so each lens maps -x onto the same -x and the sum is (-6, 0, 0).
  // Nothing is left to correct and the rotations must come back unchanged.
  calib.AlignExtricToEarth();
  const auto aligned = Rotations(calib.extrinsics);
  for (int k = 0; k < 6; ++k) EXPECT_LT(cv::norm(aligned[k] - ideal[k]), 1e-5) << k;

  // The whole ring tilted: alignment brings the summed -x directions back onto -x.
  cv::Matx33f tilt;
  cv::Rodrigues(cv::Vec3f(0.0f, 0.1f, -0.05f), tilt);
  for (int k = 0; k < 6; ++k) {
    cv::Vec3f v;
    // The tilt is multiplied on the right, where it cancels out of R_i * R_j.t(); the lenses keep
    // their relative rotations and the ring moves as one body.
    cv::Rodrigues(ideal[k] * tilt, v);
    calib.extrinsics[k].setAxisAngle(&v[0]);
  }
  calib.AlignExtricToEarth();
  cv::Vec3f sum(0, 0, 0);
  for (const cv::Matx33f& R : Rotations(calib.extrinsics)) sum += R.t() * cv::Vec3f(-1, 0, 0);
  // A cosine within 1e-6 of -1 means the sum lies within about 0.0014 radians of -x. A remaining
  // turn about x itself would not show here.
  EXPECT_NEAR(sum[0] / cv::norm(sum), -1, 1e-6);
}

TEST(AutoCalibCalibrator, RefinedOffsetSnapsOntoTheIdealRing) {
  MultiCamAutoCalib calib;
  InitFromLists(calib, 7, 960, 960);
  // Every lens turned a further 2 degrees about x on the right: C_i = I_i * Rx(theta).
  const auto ideal = Rotations(calib.extrinsics);
  cv::Matx33f rx;
  cv::Rodrigues(cv::Vec3f(0.035f, 0, 0), rx);
  for (int k = 0; k < 6; ++k) {
    cv::Vec3f v;
    cv::Rodrigues(ideal[k] * rx, v);
    calib.extrinsics[k].setAxisAngle(&v[0]);
  }
  std::vector<tagExtrincParams<float>> refined;
  calib.getRefineExtrinc(refined);
  ASSERT_EQ(refined.size(), 6u);
  const auto snapped = Rotations(refined);
  for (int k = 0; k < 6; ++k) {
    EXPECT_LT(cv::norm(snapped[k] - ideal[k]), 1e-4) << k;
    for (float t : refined[k].translation) EXPECT_EQ(t, 0);
  }

  // The refined text never touches the lens version, even when getOffset would.
  calib.intrinsics.assign(6, calib.intrinsics[0]);
  // Version 3 is the value getOffset replaces by 6 with a logged error, so a text ending in _3 and
  // a silent stderr show that this path leaves it alone.
  for (auto& lens : calib.intrinsics) lens.lensVersion = 3;
  std::string text;
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  EXPECT_EQ(calib.getRefinedOffset(text, vlm::OFFSETTYPE(0)), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("seams not correct"), std::string::npos);
  EXPECT_NE(out.find("offset refined.\n"), std::string::npos);
  EXPECT_NE(out.find("offset : 6_"), std::string::npos);
  EXPECT_EQ(Tokens(text).size(), 56u);
  EXPECT_EQ(text.substr(text.size() - 2), "_3");
  EXPECT_EQ(calib.intrinsics[0].lensVersion, 3);
}

TEST(AutoCalibCalibrator, GeneratorDrawsRepeatWithTheSeed) {
  UniformRandomGenerator a(42);
  UniformRandomGenerator b(42);
  // Copied before the first draw, so that comparing full engine states afterwards shows whether
  // drawing touched the member.
  const std::mt19937 engine = a.engine;
  for (int k = 0; k < 5; ++k) {
    const int x = (*a.draw)();
    EXPECT_EQ(x, (*b.draw)());
    EXPECT_GE(x, 0);
  }
  EXPECT_TRUE(a.engine == engine);  // the member engine never advances
}

}  // namespace
