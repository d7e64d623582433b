/*
 * Checks the lens table lookups and the default Euler angles per lens version. The expected rows
 * and empty slots come from lens_table_expectations.h, while the angles are listed here. A type
 * with no row answers a field of view of 0 and the curve {0, 1, 0, 0, 0} instead of failing, so
 * callers can tell it only by its answer.
 */
#include "lens/lens_type.h"

#include <gtest/gtest.h>

#include <set>

#include "lens_table_expectations.h"

namespace {

using lens_test::FirstLensTable;
using lens_test::FirstTableEmptySlots;

TEST(LensTable, EveryRowGivesItsFieldOfViewAndCurve) {
  std::set<int> seen;
  for (const lens_test::LensTableRow& row : FirstLensTable()) {
    for (int type : row.types) {
      SCOPED_TRACE(type);
      seen.insert(type);
      EXPECT_EQ(getLensFov(type), row.fov);
      std::vector<double> c;
      getLensPolyCoeffs(c, type);
      ASSERT_EQ(c.size(), 5u);
      for (int k = 0; k < 5; ++k) EXPECT_EQ(c[k], row.c[k]) << "c" << k;
    }
  }
  for (int slot : FirstTableEmptySlots()) seen.insert(slot);
  EXPECT_EQ(seen.size(), 85u);  // rows and empty slots cover 1 to 85 once each
  // With 85 distinct values, a least of 1 and a greatest of 85 leave no gap.
  EXPECT_EQ(*seen.begin(), 1);
  EXPECT_EQ(*seen.rbegin(), 85);
}

TEST(LensTable, TypesWithoutEntryAnswerNoFieldOfViewAndTheEquidistantCurve) {
  std::vector<int> types = FirstTableEmptySlots();
  types.insert(types.end(), {0, 86, 100, 255, 256, -256});
  for (int type : types) {
    SCOPED_TRACE(type);
    EXPECT_EQ(getLensFov(type), 0.0);
    // Seven stale values check that the vector is replaced and cut to five, not appended to.
    std::vector<double> c = {9, 9, 9, 9, 9, 9, 9};
    getLensPolyCoeffs(c, type);
    EXPECT_EQ(c, (std::vector<double>{0, 1, 0, 0, 0}));
  }
}

TEST(LensTable, OnlyTheLowEightBitsOfTheTypeCount) {
  EXPECT_EQ(getLensFov(257), 220.0);  // type 1
  EXPECT_EQ(getLensFov(0x1203), 170.0);  // type 3
  EXPECT_EQ(getLensFov(-255), 220.0);  // low byte 1
  std::vector<double> a, b;
  getLensPolyCoeffs(a, 1);
  getLensPolyCoeffs(b, 2);
  EXPECT_EQ(a, b);  // types 1 and 2 share the curve...
  EXPECT_NE(getLensFov(1), getLensFov(2));  // ...but not the field of view
}

TEST(LensEuler, DefaultAnglesPerLensVersion) {
  struct Case {
    vlm::Lens::LENSVER version;
    std::vector<float> roll, pitch, yaw;
  };
  const std::vector<float> six0(6, 0), eight0(8, 0);
  // Unlike the lens type, the version is not reduced to its low byte: 256 gives empty lists, not
  // the angles of version 0.
  const Case cases[] = {
      {0, {0, 0}, {0, 0}, {0, 0}},
      {1, {0, 0}, {0, 0}, {0, 0}},
      {2, {0, 180}, {0, 0}, {0, 0}},
      {3, {0, 180}, {0, 0}, {0, 0}},
      {9, {0, 180}, {0, 0}, {0, 0}},
      {4, {90, 90}, {0, 0}, {0, 0}},
      {5, {90, 90}, {0, 0}, {0, 0}},
      {6, std::vector<float>(6, 180), six0, {0, -60, -120, -180, -240, -300}},
      {7, six0, six0, {0, 60, 120, 180, 240, 300}},
      {8, six0, six0, {0, 60, 120, 180, 240, 300}},
      {10, eight0, eight0, {0, 45, 90, 135, 180, 225, 270, 315}},
      {11, {90, -90}, {0, 0}, {0, 180}},
      {12, {180, 0}, {0, 0}, {0, 0}},
      {13, {}, {}, {}},
      {-1, {}, {}, {}},
      {256, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    // The lists start with different lengths, so getEuler must resize each one, and must clear
    // them for an unknown version.
    std::vector<float> roll = {1, 2, 3}, pitch = {4}, yaw = {5, 6};
    vlm::Lens::getEuler(roll, pitch, yaw, c.version);
    EXPECT_EQ(roll, c.roll);
    EXPECT_EQ(pitch, c.pitch);
    EXPECT_EQ(yaw, c.yaw);
  }
}

}  // namespace
