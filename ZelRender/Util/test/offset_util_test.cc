/*
 * Checks what can be read from a lens offset string: its validity, format version, lens type, lens
 * version and lens count, and the camera and gyro type looked up from them. Valid strings come
 * from MakeOffset or are written out in full. The main test walks a table of lens types and
 * versions, comparing each lookup's result and also its log output, since unknown lenses must be
 * reported and known ones stay quiet. Unusable input has to yield fixed fallback values.
 */
#include "Util/OffsetUtil.h"
#include "lens/test/two_lens_offset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "iosource/test/media_test_support.h"
#include "lens/offset.h"

namespace zelrender {
namespace {

using vlm::test::CountOf;
using vlm::test::LogCapture;

// A two-lens offset of the lens type and version, written by the offset record itself.
std::string MakeOffset(int lensType, int lensVersion) {
  const std::string text = vlm::test::MakeTwoLensOffset(lensType, lensVersion);
  // isValidOffset returns 0 for a good string, the reverse of OffsetUtil::IsValid. EXPECT is used
  // because gtest's ASSERT macros cannot return from a function with a result.
  EXPECT_EQ(vlm::Offset::isValidOffset(text), 0) << text;
  return text;
}

TEST(OffsetUtil, EmptyAndInvalidOffsets) {
  // The second string begins with a plausible 2 but must still count 0 lenses. Callers see -1 for
  // numbers and null for the camera.
  for (const std::string& text : {std::string(), std::string("2_not_an_offset")}) {
    LogCapture capture;
    EXPECT_FALSE(OffsetUtil::IsValid(text));
    EXPECT_EQ(OffsetUtil::GetOffsetVersion(text), -1);
    EXPECT_EQ(OffsetUtil::GetLensType(text), -1);
    EXPECT_EQ(OffsetUtil::GetLensVersion(text), -1);
    EXPECT_EQ(OffsetUtil::GetLensCount(text), 0);
    EXPECT_EQ(OffsetUtil::GetVelmoraCamera(text), nullptr);
    EXPECT_EQ(OffsetUtil::ResolveGyroTypeFromOffset(text, false), -1);
    // Unusable strings are rejected silently, unlike valid offsets with an unknown lens, which are
    // logged.
    EXPECT_EQ(capture.Stop().find("OffsetUtil"), std::string::npos);
  }
}

TEST(OffsetUtil, VersionsAndCounts) {
  const std::string v0 = MakeOffset(3, 1);
  EXPECT_TRUE(OffsetUtil::IsValid(v0));
  // The generated text reports format version 1, separate from the lens version, which is also 1
  // here only because MakeOffset was given 1.
  EXPECT_EQ(OffsetUtil::GetOffsetVersion(v0), 1);
  EXPECT_EQ(OffsetUtil::GetLensType(v0), 3);
  EXPECT_EQ(OffsetUtil::GetLensVersion(v0), 1);
  EXPECT_EQ(OffsetUtil::GetLensCount(v0), 2);
  const std::string v2 =
      "2_1440.500_1440.000_1440.000_0.000_0.000_0.000_0.001000_-0.002000_0.003000_1.00000000_"
      "0.01000000_-0.00200000_0.00030000_5760_2880_3_"
      "1441.000_4320.000_1440.000_180.000_0.500_0.000_0.000000_0.000000_0.000000_1.00000000_"
      "0.02000000_0.00000000_-0.00000100_5760_2880_3_131328";
  ASSERT_TRUE(OffsetUtil::IsValid(v2));
  EXPECT_EQ(OffsetUtil::GetOffsetVersion(v2), 2);
  const std::string v3 =
      "1_1.200000_900.000_900.000_1500.000_1500.000_90.000_0.000_0.000_0.000000_0.000000_0.000000_"
      "0.01000000_-0.00200000_0.00000000_0.00000000_0.00000000_3000_3000_13_199168";
  ASSERT_TRUE(OffsetUtil::IsValid(v3));
  EXPECT_EQ(OffsetUtil::GetOffsetVersion(v3), 3);
  EXPECT_EQ(OffsetUtil::GetLensCount(v3), 1);
}

// Each row is one expected answer shared by several lens types at one lens version. The same type
// may appear in several rows where the version matters: type 70 gives gyro 147 at version 0 but
// 145 at 1, 4 and 11. Where the two gyro columns differ, the second is the answer when the
// lookup's flag is true, as with 17 and 19 for type 33. Unknown combinations expect a null camera,
// -1 twice and a log text. Type 12 shows that a log text does not imply failure: it still resolves
// to a camera.
TEST(OffsetUtil, EveryLensTableRow) {
  const VelmoraCamera* const kNone = nullptr;
  const struct Row {
    std::vector<int> types;
    int version;
    const VelmoraCamera* camera;
    int gyro;
    int selfieGyro;
    const char* log;  // a text the lookup writes, or null
  } rows[] = {
      {{2}, 0, VelmoraCamera::Tobbel, 1, 1, nullptr},
      {{4}, 3, VelmoraCamera::CameraBrac, 0, 0, nullptr},
      {{11}, 0, VelmoraCamera::Fenwy, 2, 2, nullptr},
      {{12}, 0, VelmoraCamera::MIRT2, 36, 37, "test-only lens"},
      {{13, 17}, 5, VelmoraCamera::Sorra, 0, 0, nullptr},
      {{15, 23}, 0, VelmoraCamera::Kessa, 129, 129, nullptr},
      {{16}, 0, VelmoraCamera::TobbelS, 1, 1, nullptr},
      {{19, 24, 27, 29}, 2, VelmoraCamera::SorraK, 16, 16, nullptr},
      {{30}, 0, VelmoraCamera::MIRT, 7, 7, nullptr},
      {{32}, 4, VelmoraCamera::QUIRRA, 9, 9, nullptr},
      {{32}, 11, VelmoraCamera::QUIRRA, 9, 9, nullptr},
      {{32}, 7, kNone, -1, -1, "Unknown QUIRRA lensVersion. LensVersion:7"},
      {{33, 38, 39, 40, 51, 59}, 0, VelmoraCamera::Ondri, 17, 19, nullptr},
      {{34, 35}, 0, VelmoraCamera::Ondri, 18, 20, nullptr},
      {{41, 42, 43, 44, 52, 53, 54}, 0, VelmoraCamera::SorraKS, 28, 28, nullptr},
      {{41, 42, 43, 44, 52, 53, 54}, 1, VelmoraCamera::SorraKS, 26, 26, nullptr},
      {{41, 42, 43, 44, 52, 53, 54}, 12, VelmoraCamera::SorraKS, 26, 26, nullptr},
      {{41, 54}, 2, kNone, -1, -1, "Unknown SORRAK2 lensVersion. lensVersion:2"},
      {{45}, 0, VelmoraCamera::SorraH, 30, 30, nullptr},
      {{50}, 0, VelmoraCamera::MIRT2, 50, 50, nullptr},
      {{58, 74, 75}, 0, VelmoraCamera::Ondri, 32, 38, nullptr},
      {{62, 64}, 0, VelmoraCamera::SorraRS, 36, 37, nullptr},
      {{63}, 0, VelmoraCamera::SorraRS, 32, 38, nullptr},
      {{70, 71, 77, 78, 79}, 0, VelmoraCamera::Tarn, 147, 147, nullptr},
      {{70, 71, 77, 78, 79}, 1, VelmoraCamera::Tarn, 145, 145, nullptr},
      {{70, 79}, 4, VelmoraCamera::Tarn, 145, 145, nullptr},
      {{70}, 11, VelmoraCamera::Tarn, 145, 145, nullptr},
      {{71}, 3, kNone, -1, -1, "Unknown Tarn lensVersion. lensVersion:3"},
      {{3, 14, 80, 99}, 0, kNone, -1, -1, " no implemention!"},
  };
  for (const Row& row : rows) {
    for (int type : row.types) {
      SCOPED_TRACE(testing::Message() << "type " << type << " version " << row.version);
      const std::string text = MakeOffset(type, row.version);
      // Confirms that the string carries the row's type and version before any lookup; otherwise a
      // wrong string would test some other row. A failure here ends the whole test, not just this
      // row.
      ASSERT_EQ(OffsetUtil::GetLensType(text), type);
      ASSERT_EQ(OffsetUtil::GetLensVersion(text), row.version);
      LogCapture capture;
      EXPECT_EQ(OffsetUtil::GetVelmoraCamera(text), row.camera);
      EXPECT_EQ(OffsetUtil::ResolveGyroTypeFromOffset(text, false), row.gyro);
      EXPECT_EQ(OffsetUtil::ResolveGyroTypeFromOffset(text, true), row.selfieGyro);
      // The arguments are lens version first, then lens type, the opposite of MakeOffset. The
      // facing is 1 even for lenses with no camera.
      EXPECT_EQ(OffsetUtil::GetCameraFacing(row.version, type), 1);
      const std::string log = capture.Stop();
      if (row.log != nullptr) {
        // Four lookups ran under the capture: the camera, the gyro type twice and the facing. Each
        // must log the text once, so a lookup that goes quiet or logs twice fails.
        EXPECT_EQ(CountOf(log, row.log), 4u) << log;
      } else {
        EXPECT_EQ(log.find("OffsetUtil"), std::string::npos) << log;
      }
    }
  }
  LogCapture capture;
  // This call takes bare numbers, so it can be asked about type 1000 without building an offset
  // string.
  EXPECT_EQ(OffsetUtil::GetCameraFacing(0, 1000), 1);
  EXPECT_EQ(CountOf(capture.Stop(), " no implemention!"), 1u);
}

// A real asset goes through its facts in the trailer asset's tests; here only the null one.
TEST(OffsetUtil, ResolveGyroTypeOfNullAsset) {
  // Gives the same -1 as an offset that cannot be resolved.
  EXPECT_EQ(OffsetUtil::ResolveGyroType(nullptr), -1);
}

}  // namespace
}  // namespace zelrender
