// The 3-D colour table: grid sizes, the file reader and its refusals, the tetrahedral lookup
// against an independent reference, Apply's checks, merging, and FFmpeg's lut3d as a peer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <cstring>
#include <unistd.h>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "isp/lut3d.h"
#include "vlm_test/test_support.h"

namespace lumo {
namespace {

using Lut = LUT3d<unsigned char>;

// Nodes holding their own coordinates, each limited to 255.
Lut Identity(int range, int step) {
  Lut lut(range, step);
  const int n = lut.nodes();
  // Node (i, j, k) lives at row i * n + j, column k, of an n * n by n table. At range 256 and step
  // 8, n is 33 and the last node stands for 256 but stores 255, so the top cell rises by 7 over 8
  // levels.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k)
        lut.table().at<cv::Vec3b>(i * n + j, k) =
            cv::Vec3b(std::min(255, i * step), std::min(255, j * step), std::min(255, k * step));
  return lut;
}

// The upper bound of a uniform fill is exclusive, so 256 lets entries reach 255. Tables meant to
// differ need different seeds.
Lut RandomLut(int range, int step, uint64_t seed) {
  Lut lut(range, step);
  cv::RNG rng(seed);
  rng.fill(lut.table(), cv::RNG::UNIFORM, 0, 256);
  return lut;
}

// Tetrahedral interpolation written from the six tetrahedra of the cube (as the GPU kernel
// selects them), rounding the weighted sum over the step to nearest, ties to even.
cv::Vec3i Reference(const Lut& lut, int c0, int c1, int c2) {
  const int s = lut.step(), n = lut.nodes(), top = lut.range() - 1;
  // Coordinates past the range are read at its last level: with range 100, an input of 200 becomes
  // 99.
  c0 = std::min(c0, top), c1 = std::min(c1, top), c2 = std::min(c2, top);
  const int x0 = c0 / s, y0 = c1 / s, z0 = c2 / s;
  // The upper neighbour can fall off the grid when range - 1 is a multiple of the step. At 256 / 5
  // the level 255 lies in cell 51, the last node, so x1 would be 52; its fraction is 0, and the
  // clamp just keeps the read inside the table.
  const int x1 = std::min(x0 + 1, n - 1), y1 = std::min(y0 + 1, n - 1), z1 = std::min(z0 + 1, n - 1);
  const int fx = c0 % s, fy = c1 % s, fz = c2 % s;
  auto node = [&](int i, int j, int k) {
    return cv::Vec3i(lut.table().at<cv::Vec3b>(i * n + j, k));
  };
  // The six tetrahedra share these two opposite corners; the branches below differ only in the two
  // corners visited in between.
  const cv::Vec3i q0 = node(x0, y0, z0), q3 = node(x1, y1, z1);
  cv::Vec3i q1, q2, vx, vy, vz;
  // Each branch walks from q0 to q3 one axis at a time, largest fraction first, and vx, vy and vz
  // are the changes along those edges. Where two fractions tie, either order gives the same sum,
  // because the corner between the two steps cancels out. The comparisons still have to cover each
  // tie once.
  if (fx > fy && fy > fz) {
    q1 = node(x1, y0, z0), q2 = node(x1, y1, z0), vx = q1 - q0, vy = q2 - q1, vz = q3 - q2;
  } else if (fx > fz && fz >= fy) {
    // With step 8 and fractions 5, 1, 3 the walk is axis 0, 2, 1. The sum q0 + 5/8 (q1 - q0) + 3/8
    // (q2 - q1) + 1/8 (q3 - q2) weighs the four corners 3/8, 2/8, 2/8 and 1/8, which add up to 1.
    q1 = node(x1, y0, z0), q2 = node(x1, y0, z1), vx = q1 - q0, vy = q3 - q2, vz = q2 - q1;
  } else if (fz >= fx && fx > fy) {
    q1 = node(x0, y0, z1), q2 = node(x1, y0, z1), vx = q2 - q1, vy = q3 - q2, vz = q1 - q0;
  } else if (fy >= fx && fx > fz) {
    q1 = node(x0, y1, z0), q2 = node(x1, y1, z0), vx = q2 - q1, vy = q1 - q0, vz = q3 - q2;
  } else if (fy > fz && fz >= fx) {
    q1 = node(x0, y1, z0), q2 = node(x0, y1, z1), vx = q3 - q2, vy = q1 - q0, vz = q2 - q1;
  } else {
    // What remains is fz >= fy >= fx, including three equal fractions, where the sum reduces to f
    // / s times q3 - q0.
    q1 = node(x0, y0, z1), q2 = node(x0, y1, z1), vx = q3 - q2, vy = q2 - q1, vz = q1 - q0;
  }
  cv::Vec3i out;
  // The offset from q0 is rounded, not the final value, and this matters on ties. With q0 = 1 and
  // an offset of 4/8, the offset rounds to 0 and the result is 1, whereas rounding 1.5 would give
  // 2.
  for (int c = 0; c < 3; ++c)
    out[c] = q0[c] + static_cast<int>(std::nearbyint((vx[c] * fx + vy[c] * fy + vz[c] * fz) /
                                                     static_cast<double>(s)));
  return out;
}

std::string CapturedLog(const std::function<void()>& body) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // The body must return normally and must not capture output itself, since both captures are open
  // while it runs. The returned text puts stdout before stderr, whatever order they were written
  // in.
  body();
  std::string text = ::testing::internal::GetCapturedStdout();
  return text + ::testing::internal::GetCapturedStderr();
}

// The file format: header, table bytes, then optionally title and version.
std::vector<uint8_t> FileBytes(int32_t type, int32_t range, int32_t step, const cv::Mat& table,
                               size_t table_bytes, const std::string* title, const int32_t* version) {
  const size_t title_bytes = title ? 128 : 0, version_bytes = version ? 4 : 0;
  // The buffer starts zeroed, so a title shorter than 128 bytes is padded with zeros and a longer
  // one is cut. Integers are copied in the byte order of the machine.
  std::vector<uint8_t> bytes(12 + table_bytes + title_bytes + version_bytes, 0);
  uint8_t* p = bytes.data();
  std::memcpy(p, &type, 4);
  std::memcpy(p + 4, &range, 4);
  std::memcpy(p + 8, &step, 4);
  // The copy takes table_bytes in one run, so the table must be continuous and at least that
  // large. A smaller count produces a truncated file.
  if (table_bytes) std::memcpy(p + 12, table.data, table_bytes);
  p += 12 + table_bytes;
  if (title) std::memcpy(p, title->data(), std::min<size_t>(title->size(), 128));
  // Without a title, title_bytes is 0 and the version follows the table directly.
  if (version) std::memcpy(p + title_bytes, version, 4);
  return bytes;
}

// Keeps the outcome of one load together, so a test can check the code, the log and the state the
// table was left in.
struct Loaded {
  aError err;
  std::string log;
  Lut lut;
};

// The bytes are taken by value because fmemopen wants a writable buffer. The stream ends after
// bytes.size(), so a short vector behaves like a cut file.
Loaded Load(std::vector<uint8_t> bytes, std::string* title = nullptr, int* version = nullptr) {
  Loaded r;
  r.log = CapturedLog([&] {
    FILE* f = fmemopen(bytes.data(), bytes.size(), "rb");
    // A fatal assertion needs a function returning void, which the lambda is and Load is not. On
    // failure it leaves just the lambda, and Load still returns its default result.
    ASSERT_NE(f, nullptr);
    r.err = r.lut.LoadFromFile(f, title, version);
    std::fclose(f);
  });
  return r;
}

TEST(Lut3dTest, NodeCountsAndZeroedTable) {
  struct Case {
    int range, step, nodes;
  } cases[] = {{256, 4, 65}, {256, 8, 33}, {256, 16, 17}, {256, 1, 256}, {256, 5, 52}, {17, 4, 5}};
  // The counts follow range / step + 1 in integer division: 256 / 5 + 1 = 52 and 17 / 4 + 1 = 5.
  // Step 1 is the exception, with one node per level and so 256 rather than 257.
  for (const Case& c : cases) {
    const Lut lut(c.range, c.step);
    EXPECT_EQ(lut.nodes(), c.nodes) << c.range << "/" << c.step;
    EXPECT_EQ(lut.table().rows, c.nodes * c.nodes);
    EXPECT_EQ(lut.table().cols, c.nodes);
    EXPECT_EQ(lut.table().type(), CV_8UC3);
    EXPECT_EQ(lut.cube(), c.step * c.step * c.step);
    // countNonZero accepts a single channel, so the three channels are viewed as one wide plane
    // first.
    EXPECT_EQ(cv::countNonZero(lut.table().reshape(1)), 0);
  }
  const Lut empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.nodes() + empty.range() + empty.step() + empty.cube(), 0);
  EXPECT_TRUE(Lut(256, 0).empty());
  EXPECT_TRUE(Lut(-3, 8).empty());
}

TEST(Lut3dTest, IdentityKeepsLevelsBelowTheTopCell) {
  const Lut lut = Identity(256, 8);
  cv::Mat in(1, 256, CV_8UC3), out(1, 256, CV_8UC3);
  for (int v = 0; v < 256; ++v) in.at<cv::Vec3b>(0, v) = cv::Vec3b(v, v, v);
  ASSERT_EQ(lut.Apply(in, out).code, 0);
  for (int v = 0; v < 256; ++v) {
    // Top cell: 248 + round((v − 248) · 7 / 8), ties to even.
    const int expect = v < 248 ? v : 248 + static_cast<int>(std::nearbyint((v - 248) * 7 / 8.0));
    // At 255 this gives 248 + round(6.125) = 254, so white loses a level, because the last node
    // stores 255 instead of 256. At 252 the tie 3.5 rounds to 4 and the level is kept.
    EXPECT_EQ(out.at<cv::Vec3b>(0, v), cv::Vec3b(expect, expect, expect)) << v;
  }
  // Mixed coordinates below 248 on every axis come back unchanged.
  cv::Mat mixed(64, 64, CV_8UC3), back(64, 64, CV_8UC3);
  cv::RNG(5).fill(mixed, cv::RNG::UNIFORM, 0, 248);
  ASSERT_EQ(lut.Apply(mixed, back).code, 0);
  EXPECT_EQ(cv::norm(mixed, back, cv::NORM_INF), 0);
}

// Every fraction triple of a cell (ties included) and the clamped top cells, on grids whose
// range − 1 is and is not a multiple of the step.
TEST(Lut3dTest, LookupMatchesTheSixTetrahedra) {
  struct Case {
    int range, step;
  } cases[] = {{256, 8}, {256, 5}, {256, 3}, {256, 16}, {64, 7}};
  for (const Case& c : cases) {
    const Lut lut = RandomLut(c.range, c.step, 100 + c.step);
    // The third base starts the cell that holds range - 1. At 256 / 8 it is 248 and the fractions
    // end exactly at 255; at 256 / 5 it is 255 itself, so fractions 1 to 4 go past the range and
    // exercise the clamp.
    const int base[] = {0, c.step, c.range - 1 - (c.range - 1) % c.step};
    for (int b : base)
      for (int f0 = 0; f0 < c.step; ++f0)
        for (int f1 = 0; f1 < c.step; ++f1)
          for (int f2 = 0; f2 < c.step; ++f2) {
            // These are fresh variables for each triple because the lookup clamps its coordinates
            // in place, which the check after it relies on. Reference takes them by value and must
            // see them unclamped.
            int c0 = b + f0, c1 = b + f1, c2 = b + f2;
            const cv::Vec3i expect = Reference(lut, c0, c1, c2);
            int out[3];
            lut.InterpolateTetrahedral(c0, c1, c2, out);
            ASSERT_EQ(cv::Vec3i(out[0], out[1], out[2]), expect)
                << c.range << "/" << c.step << " at " << b << "+" << f0 << "," << f1 << "," << f2;
            EXPECT_LE(std::max({c0, c1, c2}), c.range - 1);
          }
  }
}

TEST(Lut3dTest, TiesAndNeighbouringTetrahedra) {
  // Only the node one step along axis 1 is bright: the walk that steps axis 1 first meets it.
  Lut lut(256, 8);
  lut.table().at<cv::Vec3b>(0 * lut.nodes() + 1, 0) = cv::Vec3b(200, 0, 0);
  struct Case {
    int c0, c1, c2, expect;
  } cases[] = {
      {4, 5, 0, 25},  // f1 > f0: axis 1 first, 5/8·200 − 4/8·200
      {4, 4, 0, 0},   // f1 = f0: axis 1 first, on the face the two tetrahedra share
      {5, 4, 0, 0},   // f1 < f0: axis 0 first, the bright node is not a vertex
      {0, 7, 3, 100},  // f1 > f2 ≥ f0: axes 1, 2, 0
  };
  // A step into the bright node adds 200 times that fraction, and the next step out takes away 200
  // times the smaller one. For (0, 7, 3) that is 175 - 75 = 100.
  for (const Case& c : cases) {
    int c0 = c.c0, c1 = c.c1, c2 = c.c2, out[3];
    lut.InterpolateTetrahedral(c0, c1, c2, out);
    EXPECT_EQ(out[0], c.expect) << c.c0 << "," << c.c1 << "," << c.c2;
    EXPECT_EQ(out[0], Reference(lut, c.c0, c.c1, c.c2)[0]);
  }
}

TEST(Lut3dTest, ApplyChecksInOrder) {
  const Lut lut = Identity(256, 8);
  const cv::Mat bgr(8, 8, CV_8UC3, cv::Scalar::all(9));
  struct Case {
    const char* name;
    const Lut* lut;
    cv::Mat src, dst;
    const char* text;
  };
  const Lut empty;
  // Most rows break later checks as well as their own, which is what pins the order. The
  // four-channel source also comes with a destination of the wrong size and depth, yet the log
  // must name the channels. Reordering the checks in Apply would change the message.
  const Case cases[] = {
      {"empty table", &empty, bgr, cv::Mat(8, 8, CV_8UC4), "lumo: lut is empty. "},
      {"four channels", &lut, cv::Mat(8, 8, CV_8UC4), cv::Mat(4, 4, CV_16UC1), "lumo: input should be 3 channel. "},
      {"16-bit source", &lut, cv::Mat(8, 8, CV_16UC3), cv::Mat(4, 4, CV_16UC1), "lumo: input type doesn't match. "},
      {"other size", &lut, bgr, cv::Mat(8, 9, CV_16UC1), "lumo: input output size doesn't match. "},
      {"16-bit destination", &lut, bgr, cv::Mat(8, 8, CV_16UC1), "lumo: output type doesn't match. "},
      {"one channel", &lut, bgr, cv::Mat(8, 8, CV_8UC1), "lumo: output should be 3 channel. "},
  };
  for (const Case& c : cases) {
    // The destination is cloned and filled with 77 so that a refusal which has already written
    // some pixels shows up in the comparison below.
    cv::Mat dst = c.dst.clone();
    dst.setTo(cv::Scalar::all(77));
    aError err;
    const std::string log = CapturedLog([&] { err = c.lut->Apply(c.src, dst); });
    EXPECT_EQ(err.code, -10) << c.name;
    EXPECT_TRUE(err.message.empty()) << c.name;
    EXPECT_NE(log.find(c.text), std::string::npos) << c.name << ": " << log;
    EXPECT_EQ(cv::norm(dst, cv::Mat(dst.size(), dst.type(), cv::Scalar::all(77)), cv::NORM_INF), 0)
        << c.name;
  }
}

TEST(Lut3dTest, ApplyInPlaceOnViewsAndStepOne) {
  for (const int step : {4, 5, 6, 8, 17}) {
    const Lut lut = RandomLut(256, step, 9 + step);
    cv::Mat big(40, 50, CV_8UC3);
    cv::RNG(3).fill(big, cv::RNG::UNIFORM, 0, 256);
    // Row 5, column 3 is the first pixel of the view taken next, so the clamped top of the range
    // is hit at each step size.
    big.at<cv::Vec3b>(5, 3) = cv::Vec3b(255, 255, 255);
    // The view is 31 pixels wide inside rows of 50, so Apply has to move by the row stride. The
    // expected image is filled before the call, because source and destination are the same
    // pixels.
    cv::Mat view = big(cv::Rect(3, 5, 31, 17));
    cv::Mat expect(view.size(), CV_8UC3);
    for (int r = 0; r < view.rows; ++r)
      for (int c = 0; c < view.cols; ++c) {
        const cv::Vec3b v = view.at<cv::Vec3b>(r, c);
        const cv::Vec3i o = Reference(lut, v[0], v[1], v[2]);
        for (int k = 0; k < 3; ++k) expect.at<cv::Vec3b>(r, c)[k] = cv::saturate_cast<uchar>(o[k]);
      }
    ASSERT_EQ(lut.Apply(view, view).code, 0);
    EXPECT_EQ(cv::norm(view, expect, cv::NORM_INF), 0) << "step " << step;
  }

  // Step 1 copies the entry; a range below 256 keeps its lookups inside the table.
  Lut direct = RandomLut(256, 1, 4);
  cv::Mat px(1, 1, CV_8UC3, cv::Scalar(7, 200, 255)), out(1, 1, CV_8UC3);
  ASSERT_EQ(direct.Apply(px, out).code, 0);
  EXPECT_EQ(out.at<cv::Vec3b>(0, 0), direct.table().at<cv::Vec3b>(7 * 256 + 200, 255));
  Lut small = RandomLut(100, 1, 4);
  // With range 100 the pixel (7, 200, 255) is read as (7, 99, 99), hence row 7 * 100 + 99 and
  // column 99.
  ASSERT_EQ(small.Apply(px, out).code, 0);
  EXPECT_EQ(out.at<cv::Vec3b>(0, 0), small.table().at<cv::Vec3b>(7 * 100 + 99, 99));
}

TEST(Lut3dTest, MergeAtWeightsZeroAndOneAndMismatchedGrids) {
  const Lut mine = RandomLut(256, 8, 1);
  const Lut other = RandomLut(256, 8, 2);
  const Lut none = mine.MergeParallel(other, 0.0f);
  EXPECT_EQ(cv::norm(none.table(), mine.table(), cv::NORM_INF), 0);
  EXPECT_EQ(none.range(), 256);
  EXPECT_EQ(none.step(), 8);

  const Lut full = mine.MergeParallel(other, 1.0f);
  const int n = other.nodes();
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k) {
        // The top nodes (coordinate 256) take the value interpolated at 255.
        const cv::Vec3i q = Reference(other, i * 8, j * 8, k * 8);
        const cv::Vec3b got = full.table().at<cv::Vec3b>(i * n + j, k);
        for (int c = 0; c < 3; ++c) ASSERT_EQ(got[c], cv::saturate_cast<uchar>(q[c]));
        if (i < n - 1 && j < n - 1 && k < n - 1) {
          ASSERT_EQ(got, other.table().at<cv::Vec3b>(i * n + j, k));
        }
      }

  // The two sides differ at the top corner even for equal tables: the receiver's own node is used
  // as stored, 255, while the other table is interpolated at 255 and gives 254.
  EXPECT_EQ(Identity(256, 8).MergeParallel(Identity(256, 8), 0.5f).table().at<cv::Vec3b>(
                n * n - 1, n - 1),
            cv::Vec3b(254, 254, 254));  // 0.5 · 254 + 0.5 · 255, ties to even

  Lut mismatched;
  // Step 4 gives 65 nodes per axis against 33, so the grids cannot be paired and the result has to
  // be an empty table.
  const std::string log = CapturedLog([&] { mismatched = mine.MergeParallel(Lut(256, 4), 0.5f); });
  EXPECT_TRUE(mismatched.empty());
  EXPECT_EQ(mismatched.nodes(), 0);
  EXPECT_NE(log.find("lumo: size not match. "), std::string::npos);

  // Step 1 under a merge: the node after the last one is never read.
  const Lut one = RandomLut(256, 1, 6).MergeParallel(RandomLut(256, 1, 7), 0.25f);
  EXPECT_EQ(one.nodes(), 256);
}

TEST(Lut3dTest, ReadsTitleAndVersion) {
  const Lut src = RandomLut(256, 16, 11);
  const std::string name = "deep blue";
  const int32_t version = 3;
  std::string title = "old";
  int got_version = -1;
  Loaded r = Load(FileBytes(16, 256, 16, src.table(), src.table().total() * 3, &name, &version),
                  &title, &got_version);
  ASSERT_EQ(r.err.code, 0) << r.log;
  EXPECT_EQ(title, name);
  EXPECT_EQ(got_version, 3);
  EXPECT_EQ(r.lut.nodes(), 17);
  EXPECT_EQ(cv::norm(r.lut.table(), src.table(), cv::NORM_INF), 0);

  // A full 128-byte title without a zero byte.
  const std::string long_name(128, 'x');
  r = Load(FileBytes(16, 256, 16, src.table(), src.table().total() * 3, &long_name, nullptr),
           &title, &got_version);
  EXPECT_EQ(r.err.code, 0);
  EXPECT_EQ(title, long_name);
  // The 3 from the first load is replaced by 0, so a missing version resets the caller's value. A
  // missing title, tested next, leaves the caller's string alone.
  EXPECT_EQ(got_version, 0);
  EXPECT_NE(r.log.find("lumo: LUT file doesn't have version. "), std::string::npos);

  // No title: the title is left as it was.
  title = "kept";
  r = Load(FileBytes(16, 256, 16, src.table(), src.table().total() * 3, nullptr, nullptr), &title);
  EXPECT_EQ(r.err.code, 0);
  EXPECT_EQ(title, "kept");
  EXPECT_NE(r.log.find("lumo: LUT file doesn't have title. "), std::string::npos);

  // Neither asked for: trailing bytes are not read.
  r = Load(FileBytes(16, 256, 16, src.table(), src.table().total() * 3, &name, &version));
  EXPECT_EQ(r.err.code, 0);
  EXPECT_EQ(r.log, "");
}

TEST(Lut3dTest, RefusesHostileHeadersBeforeAllocating) {
  // This is exactly the table that range 256 and step 8 call for, 33 * 33 * 33 * 3 = 107811 bytes,
  // so a row with those values and the full size can fail only through its type.
  const cv::Mat table(33 * 33, 33, CV_8UC3, cv::Scalar::all(1));
  const size_t full = table.total() * 3;
  struct Case {
    const char* name;
    int32_t type, range, step;
    size_t bytes;
    const char* text;
  } cases[] = {
      {"type 17", 17, 256, 8, full, "lumo: data type doesn't match. "},
      {"step 0", 16, 256, 0, full, "step"},
      {"negative step", 16, 256, -8, full, "step"},
      {"step as large as the range", 16, 256, 256, full, "step"},
      {"step 1 with range 100", 16, 100, 1, full, "step"},
      {"range 1", 16, 1, 1, full, "range"},
      {"negative range", 16, -256, 8, full, "range"},
      {"huge range", 16, 1 << 30, 1, full, "range"},
      {"range 257", 16, 257, 8, full, "range"},
      {"cut table", 16, 256, 8, full - 1, "table"},
      {"step 1 table of 48 MiB claimed by a short file", 16, 256, 1, full, "table"},
  };
  for (const Case& c : cases) {
    Loaded r = Load(FileBytes(c.type, c.range, c.step, table, c.bytes, nullptr, nullptr));
    EXPECT_EQ(r.err.code, -10) << c.name;
    EXPECT_NE(r.log.find(c.text), std::string::npos) << c.name << ": " << r.log;
    EXPECT_TRUE(r.lut.empty()) << c.name;
    EXPECT_EQ(r.lut.nodes(), 0) << c.name;
  }
}

TEST(Lut3dTest, MissingFileAndShortHeaderThrow) {
  Lut lut;
  EXPECT_THROW(lut.LoadFromFile(nullptr), std::runtime_error);
  // Seven bytes hold the type and three of the four bytes of the range, so the read fails in the
  // middle of the header.
  std::vector<uint8_t> header = {16, 0, 0, 0, 0, 1, 0};
  FILE* f = fmemopen(header.data(), header.size(), "rb");
  ASSERT_NE(f, nullptr);
  // A try block is used because the message is checked too. ADD_FAILURE does not return, so the
  // stream is closed whether or not the exception comes.
  try {
    lut.LoadFromFile(f);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Read Error!");
  }
  std::fclose(f);
}

// FFmpeg's lut3d with tetrahedral interpolation over the same grid: a .cube whose domain ends
// at 256/255 puts node k at level 8·k, as in our table.
TEST(Lut3dTest, ApplyAgreesWithFfmpegLut3d) {
  if (access("/usr/bin/ffmpeg", X_OK) != 0) GTEST_SKIP() << "ffmpeg not installed";
  vlm_test::TempDir dir;
  ASSERT_TRUE(dir.ok());
  Lut lut = Identity(256, 8);
  cv::Mat noise(lut.table().size(), CV_8SC3);
  cv::RNG(17).fill(noise, cv::RNG::UNIFORM, -40, 41);
  cv::Mat shifted;
  // The noise is added in 16 bits because sums run from -40 to 295. The conversion back saturates
  // them to 0 to 255 and writes into the table's existing buffer.
  lut.table().convertTo(shifted, CV_16SC3);
  shifted += cv::Mat_<cv::Vec3s>(noise);
  shifted.convertTo(lut.table(), CV_8UC3);
  {
    // The enclosing braces end the stream's life, so the file is flushed and closed before ffmpeg
    // opens it.
    std::ofstream cube(dir / "grade.cube");
    cube << "LUT_3D_SIZE 33\nDOMAIN_MIN 0 0 0\nDOMAIN_MAX " << 256.0 / 255.0 << " "
         << 256.0 / 255.0 << " " << 256.0 / 255.0 << "\n";
    cube.precision(9);
    const int n = lut.nodes();
    // .cube lists red fastest: our coordinate 2 (R of a BGR image) is the fastest index.
    for (int b = 0; b < n; ++b)
      for (int g = 0; g < n; ++g)
        for (int r = 0; r < n; ++r) {
          const cv::Vec3b v = lut.table().at<cv::Vec3b>(b * n + g, r);
          // Entries are stored as B, G, R, and the text format wants R first, scaled to 0 to 1.
          cube << v[2] / 255.0 << " " << v[1] / 255.0 << " " << v[0] / 255.0 << "\n";
        }
  }
  cv::Mat in(96, 128, CV_8UC3);
  cv::RNG(23).fill(in, cv::RNG::UNIFORM, 0, 256);
  // Random pixels rarely reach the top cell, so the first row forces it: channel 2 stays within
  // 248 to 255 while channel 0 falls from 255 to 128 and channel 1 climbs from 0 to 127.
  for (int v = 0; v < 128; ++v) in.at<cv::Vec3b>(0, v) = cv::Vec3b(255 - v, v, 255 - (v & 7));
  {
    std::ofstream raw(dir / "in.raw", std::ios::binary);
    raw.write(reinterpret_cast<const char*>(in.data), static_cast<std::streamsize>(in.total() * 3));
  }
  std::string output;
  const int status = vlm_test::RunProgram(
      {"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-f", "rawvideo", "-pix_fmt", "bgr24", "-s",
       "128x96", "-i", dir / "in.raw", "-vf",
       "lut3d=file=" + (dir / "grade.cube") + ":interp=tetrahedral", "-f", "rawvideo",
       "-pix_fmt", "bgr24", "-y", dir / "out.raw"},
      &output);
  ASSERT_EQ(status, 0) << output;
  cv::Mat peer(in.size(), CV_8UC3);
  std::ifstream raw(dir / "out.raw", std::ios::binary);
  raw.read(reinterpret_cast<char*>(peer.data), static_cast<std::streamsize>(peer.total() * 3));
  // A short read would leave part of the peer image uninitialised, so the byte count is checked
  // before comparing.
  ASSERT_EQ(raw.gcount(), static_cast<std::streamsize>(peer.total() * 3));
  cv::Mat ours(in.size(), CV_8UC3);
  ASSERT_EQ(lut.Apply(in, ours).code, 0);
  // The two implementations round separately, so a difference of one level is accepted.
  EXPECT_LE(cv::norm(ours, peer, cv::NORM_INF), 1);
}

}  // namespace
}  // namespace lumo
