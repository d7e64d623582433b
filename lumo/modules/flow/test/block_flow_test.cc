/*
 * Builds the flow estimator and its stages with chosen frame sizes, block sizes and options, then
 * compares the resulting geometry, flags, kernels and log output with fixed numbers; no motion
 * search is run. Construction usually happens inside Capture, which returns the error records and
 * standard output so that both can be compared as well. The grid tests pass through Grids and
 * ExpectGrids, which turn a group of planes into block counts per level. The expected sizes hang
 * together: a grid is (size - overlap) / (block - overlap) rounded down, and a super height is a
 * sum of padded level heights.
 */
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "flow/BlockFlow/block_flow.h"

namespace lumo {
namespace block_flow {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// What a construction wrote: the error records (place and text, without the time and ids) and
// the standard output.
struct Output {
  std::vector<std::string> records;
  std::string stdoutText;
};

// Runs the body with both streams redirected and returns what it wrote. The two Get calls end the
// redirection, so an exception must not leave the body: gtest permits one capturer per stream at a
// time, and the next Capture would abort. This is why throwing constructions are wrapped in
// EXPECT_THROW inside the lambda.
Output Capture(const std::function<void()>& body) {
  CaptureStderr();
  CaptureStdout();
  body();
  Output out;
  out.stdoutText = GetCapturedStdout();
  std::istringstream lines(GetCapturedStderr());
  for (std::string line; std::getline(lines, line);) {
    // The level marker splits the line: what stands before it varies from run to run, and the 3
    // skips the marker itself, so a record starts at its place, such as "analyse:0147:". Lines
    // without the marker are dropped and do not fail a test.
    const size_t level = line.find(" E ");
    if (level != std::string::npos) out.records.push_back(line.substr(level + 3));
  }
  return out;
}

struct Grid {
  int x, y;
};

std::vector<Grid> Grids(const GroupOfPlanes& planes) {
  std::vector<Grid> grids;
  for (int i = 0; i < planes.levelCount(); ++i) {
    grids.push_back({planes.plane(i).blockCountX(), planes.plane(i).blockCountY()});
  }
  return grids;
}

void ExpectGrids(const GroupOfPlanes& planes, const std::vector<Grid>& expected) {
  const std::vector<Grid> got = Grids(planes);
  // A fatal assertion here leaves just this helper, which keeps the loop below from indexing past
  // the shorter list; the calling test still goes on.
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].x, expected[i].x) << "level " << i;
    EXPECT_EQ(got[i].y, expected[i].y) << "level " << i;
  }
}

// Fixes block size 16, overlap 8 and refinement overlap 8, so the step between blocks is 8. An 800
// x 400 frame then gives (800 - 8) / 8 = 99 by (400 - 8) / 8 = 49 blocks, the grid that many tests
// below rely on.
std::unique_ptr<BlockFlow> MakeFacadeFlow(int width, int height, bool chroma = false,
                                          bool refine = false, int pel = 2) {
  return std::make_unique<BlockFlow>(width, height, chroma, 16, 8, refine, 8, 150, pel);
}

TEST(BlockFlowLevels, HalvingRule) {
  std::vector<int> padded;
  // With a ratio of 1 and padding, odd sizes round up when halved: 25 gives 13, 13 gives 7 and 7
  // gives 4.
  for (int i = 0; i < 11; ++i) padded.push_back(LevelSize(800, i, 1, 8));
  EXPECT_EQ(padded, (std::vector<int>{800, 400, 200, 100, 50, 25, 13, 7, 4, 2, 1}));
  // The last argument decides the rounding: without padding 25 halves down to 12, with padding up
  // to 13.
  EXPECT_EQ(LevelSize(25, 1, 1, 0), 12);
  EXPECT_EQ(LevelSize(25, 1, 1, 8), 13);
  EXPECT_EQ(LevelSize(400, 4, 2, 8), 26);  // 50 x 25 becomes 50 x 26 with r = 2
  // Without padding the result is rounded down to a multiple of the ratio: 50 halves to 25, which
  // becomes 24. The padded case above goes up to 26 instead.
  EXPECT_EQ(LevelSize(50, 1, 2, 0), 24);
  // This grid covers 800 x 400. Four halvings leave a height of 25, where a 16 block still fits; a
  // fifth leaves 12, where none does, so levels 0 to 4 count.
  EXPECT_EQ(GridLevelCount(99, 49, 16, 16, 8, 8), 5);
  EXPECT_EQ(GridLevelCount(0, 49, 16, 16, 8, 8), 0);
  // An overlap larger than the block keeps the quotients positive; the count still ends.
  EXPECT_EQ(GridLevelCount(2, 2, 8, 8, 12, 12), 31);
}

TEST(BlockFlowFacadeConfig, PlainFrame) {
  std::unique_ptr<BlockFlow> flow;
  const Output out = Capture([&] { flow = MakeFacadeFlow(800, 400); });
  EXPECT_TRUE(out.records.empty());
  EXPECT_EQ(out.stdoutText, "");

  EXPECT_EQ(flow->blockCountX(), 99);
  EXPECT_EQ(flow->blockCountY(), 49);
  EXPECT_EQ(flow->levelCount(), 5);
  EXPECT_EQ(flow->overlapX(), 8);
  EXPECT_EQ(flow->chromaRatio(), 1);
  EXPECT_EQ(flow->chromaWidth(), 800);
  // Level 0 is stored pel x pel = 4 times at 400 + 16 rows, which makes 1664. The other levels add
  // 216 + 116 + 66 + 41 = 439, giving 2103. A change to padding, rounding or level count shows up
  // in this sum.
  EXPECT_EQ(flow->superHeight(), 2103);
  EXPECT_EQ(flow->chromaSuperHeight(), 2103);
  EXPECT_EQ(flow->recalculate(), nullptr);

  const Super& super = *flow->super();
  EXPECT_EQ(super.levelCount(), 5);
  EXPECT_EQ(super.paddedWidth(), 816);
  EXPECT_EQ(super.chromaPaddedWidth(), 816);
  EXPECT_EQ(super.planeSet(), PLANE_Y);
  const std::vector<Grid> frameSizes = {{800, 400}, {400, 200}, {200, 100}, {100, 50}, {50, 25}};
  ASSERT_EQ(super.frames().levelCount(), 5);
  for (int i = 0; i < 5; ++i) {
    const Frame& frame = super.frames().frame(i);
    ASSERT_NE(frame.planeY(), nullptr);
    ASSERT_NE(frame.planeU(), nullptr);  // the layout always holds three planes
    ASSERT_NE(frame.planeV(), nullptr);
    EXPECT_EQ(frame.planeY()->width(), frameSizes[i].x);
    EXPECT_EQ(frame.planeY()->height(), frameSizes[i].y);
    EXPECT_EQ(frame.planeU()->width(), frameSizes[i].x);  // full size without chroma
    // Only the finest level has sub-pixel planes: pel 2 gives 2 x 2 = 4 of them there, and the
    // coarser levels keep a single one.
    EXPECT_EQ(frame.planeY()->pel(), i == 0 ? 2 : 1);
    EXPECT_EQ(frame.planeY()->subPlanes().size(), i == 0 ? 4u : 1u);
    EXPECT_EQ(frame.planeY()->paddedWidth(), frameSizes[i].x + 16);
    EXPECT_EQ(frame.planeY()->interpMode(), 2);
  }
  // It could hold 9 levels.
  EXPECT_EQ(Super(800, 400, false, 8, 8, 0, 2, 2, 2).levelCount(), 9);

  const Analyse& analyse = *flow->analyse();
  EXPECT_EQ(analyse.blockCountX(), 99);
  EXPECT_EQ(analyse.blockCountY(), 49);
  EXPECT_EQ(analyse.levelCount(), 5);
  EXPECT_EQ(analyse.width(), 800);
  EXPECT_EQ(analyse.height(), 400);
  EXPECT_EQ(analyse.framesA().levelCount(), 5);
  EXPECT_EQ(analyse.framesA().frame(0).planeU(), nullptr);  // the super clip's plane set
  EXPECT_EQ(analyse.super().levelCount(), 5);
  EXPECT_EQ(analyse.super().superHeight(), 2103);
  // Obtained by halving the frame and dividing again, not by halving the block counts: level 2 is
  // 200 x 100, so (200 - 8) / 8 = 24 by (100 - 8) / 8 = 11.
  ExpectGrids(analyse.planes(), {{99, 49}, {49, 24}, {24, 11}, {11, 5}, {5, 2}});
  const std::vector<int> tuning = {analyse.tuningA(), analyse.tuningB(), analyse.tuningC(),
                                   analyse.tuningD(), analyse.tuningFlag() ? 1 : 0,
                                   analyse.tuningE(), analyse.tuningF(), analyse.tuningG(),
                                   analyse.tuningH()};
  // The order follows the getter list above, with the flag in fifth place as 0 or 1. A getter
  // added to that list needs its value at the same position here.
  EXPECT_EQ(tuning, (std::vector<int>{4000, 4800, 50, 1, 1, 0, 50, 40000, 24}));
  EXPECT_EQ(analyse.modeCode(), 16);
  EXPECT_EQ(analyse.modeParam(), 2);
  EXPECT_EQ(analyse.matchPel(), 2);
  EXPECT_EQ(analyse.motionFlags(), 0);
  EXPECT_EQ(analyse.requiredPlanes(), PLANE_Y);

  const int levelScales[] = {1, 2, 4, 8, 16};
  for (int i = 0; i < 5; ++i) {
    const PlaneOfBlocks& plane = analyse.planes().plane(i);
    // The value 128 marks the coarsest plane, in step with smallestPlane(). Level 4 is the last of
    // five here.
    EXPECT_EQ(plane.motionFlags(), i == 4 ? 128 : 0) << i;
    EXPECT_EQ(plane.smallestPlane(), i == 4);
    EXPECT_EQ(plane.blockSizeRoot(), 16);
    EXPECT_EQ(plane.scaledArea(), 196608);
    EXPECT_EQ(plane.levelScale(), levelScales[i]);
    EXPECT_EQ(plane.pel(), i == 0 ? 2 : 1);
    EXPECT_EQ(plane.pelShift(), i == 0 ? 1 : 0);
    // The table length is 16384 times the plane's pel, so level 0 with pel 2 has twice the entries
    // of the others.
    EXPECT_EQ(plane.intTableA().size(), i == 0 ? 32768u : 16384u);
    EXPECT_EQ(plane.intTableB().size(), plane.intTableA().size());
    EXPECT_EQ(plane.vectors().size(), static_cast<size_t>(plane.blockTotal()));
    EXPECT_EQ(plane.chromaSadShift(), 2);
    EXPECT_EQ(plane.sadLuma(), get_sad_function(16, 16, 8, ARCH_NONE));
    EXPECT_EQ(plane.copyLuma(), GetCopyFunction(16, 16, 1, ARCH_NONE));
    EXPECT_EQ(plane.copyChroma(), GetCopyFunction(16, 16, 1, ARCH_NONE));
    // Without chroma the colour-difference SAD is the class's own, which reads nothing.
    ASSERT_NE(plane.sadChroma(), nullptr);
    EXPECT_NE(plane.sadChroma(), get_sad_function(0, 0, 8, ARCH_NONE));
    EXPECT_EQ(plane.sadChroma()(nullptr, 0, nullptr, 0), 0u);
  }
  EXPECT_EQ(analyse.planes().plane(0).blockTotal(), 4851);
  for (const BlockVector& v : analyse.planes().plane(0).vectors()) {
    // The bitwise OR is zero only if the three members are all zero, so one comparison covers a
    // whole freshly built vector.
    EXPECT_EQ(v.x | v.y | v.sad, 0);
  }
}

TEST(BlockFlowFacadeConfig, ChromaFrame) {
  std::unique_ptr<BlockFlow> flow;
  const Output out = Capture([&] { flow = MakeFacadeFlow(800, 400, true); });
  EXPECT_TRUE(out.records.empty());
  EXPECT_EQ(out.stdoutText, "");

  const Super& super = *flow->super();
  // One more than the 2103 without chroma, because the coarsest level is 26 rows high instead of
  // 25.
  EXPECT_EQ(flow->superHeight(), 2104);
  EXPECT_EQ(super.chromaPaddedWidth(), 408);
  // Chroma planes have half the height and half the padding: 4 x 208 for level 0, then 108 + 58 +
  // 33 + 21, which is 1052.
  EXPECT_EQ(flow->chromaSuperHeight(), 1052);
  EXPECT_EQ(flow->chromaWidth(), 400);
  EXPECT_EQ(flow->chromaHeight(), 200);
  EXPECT_EQ(super.planeSet(), PLANES_YUV);
  // Halving 50 gives 25, but with half-size chroma a luma height has to be even, so it becomes 26
  // and the chroma plane gets 13 rows.
  const std::vector<Grid> frameSizes = {{800, 400}, {400, 200}, {200, 100}, {100, 50}, {50, 26}};
  for (int i = 0; i < 5; ++i) {
    const Frame& frame = super.frames().frame(i);
    EXPECT_EQ(frame.planeY()->width(), frameSizes[i].x);
    EXPECT_EQ(frame.planeY()->height(), frameSizes[i].y);
    EXPECT_EQ(frame.planeU()->width(), frameSizes[i].x / 2);
    EXPECT_EQ(frame.planeV()->height(), frameSizes[i].y / 2);
    EXPECT_EQ(frame.planeU()->hPad(), 4);
  }
  // With chroma the layout stops at a height of 4 instead of 2: 400, 200, 100, 50, 26, 14, 8, 4
  // makes 8 levels, against 9 without chroma.
  EXPECT_EQ(Super(800, 400, true, 8, 8, 0, 2, 2, 2).levelCount(), 8);

  const Analyse& analyse = *flow->analyse();
  EXPECT_EQ(analyse.requiredPlanes(), PLANES_YUV);
  for (int i = 0; i < analyse.planes().levelCount(); ++i) {
    const PlaneOfBlocks& plane = analyse.planes().plane(i);
    // The chroma flag is 2048, and the coarsest level adds its 128 to reach 2176.
    EXPECT_EQ(plane.motionFlags(), i == 4 ? 2176 : 2048);
    EXPECT_TRUE(plane.chromaMotion());
    EXPECT_EQ(plane.copyChroma(), GetCopyFunction(8, 8, 1, ARCH_NONE));
    // With chroma on, the pointer is the registry's 0 x 0 kernel, the very one that PlainFrame
    // rules out for the case without chroma.
    EXPECT_EQ(plane.sadChroma(), get_sad_function(0, 0, 8, ARCH_NONE));
    EXPECT_EQ(plane.chromaSadShift(), 0);
  }
}

// With refinement on, the analysis stage works without overlap or padding and the refinement stage
// brings the overlap back. The test runs with and without chroma because the flags and the scaled
// threshold depend on it.
TEST(BlockFlowFacadeConfig, Refinement) {
  for (bool chroma : {false, true}) {
    SCOPED_TRACE(chroma ? "chroma" : "no chroma");
    std::unique_ptr<BlockFlow> flow;
    const Output out = Capture([&] { flow = MakeFacadeFlow(800, 400, chroma, true); });
    EXPECT_TRUE(out.records.empty());
    EXPECT_EQ(out.stdoutText, "");

    EXPECT_EQ(flow->super()->paddedWidth(), 800);
    if (!chroma) {
      // No padding here, so the sum is 4 x 400 + 200 + 100 + 50 + 25 = 1975.
      EXPECT_EQ(flow->superHeight(), 1975);
    }
    const Analyse& analyse = *flow->analyse();
    EXPECT_EQ(analyse.overlapX(), 0);
    // Without overlap the step is the whole block: 800 / 16 = 50 and 400 / 16 = 25.
    EXPECT_EQ(analyse.blockCountX(), 50);
    EXPECT_EQ(analyse.blockCountY(), 25);
    ExpectGrids(analyse.planes(), {{50, 25}, {25, 12}, {12, 6}, {6, 3}, {3, 1}});

    // The estimator reports the grid and overlap of its refinement stage, yet its level count of 5
    // is that of the analysis stage, since the refinement has a single level.
    EXPECT_EQ(flow->overlapX(), 8);
    EXPECT_EQ(flow->overlapY(), 8);
    EXPECT_EQ(flow->blockCountX(), 99);
    EXPECT_EQ(flow->blockCountY(), 49);
    EXPECT_EQ(flow->levelCount(), 5);

    ASSERT_NE(flow->recalculate(), nullptr);
    const Recalculate& refine = *flow->recalculate();
    EXPECT_EQ(refine.analyse(), flow->analyse());
    EXPECT_EQ(refine.blockCountX(), 99);
    EXPECT_EQ(refine.blockCountY(), 49);
    EXPECT_EQ(refine.overlapX(), 8);
    EXPECT_EQ(refine.levelCount(), 1);
    EXPECT_EQ(refine.framesA().levelCount(), 5);
    EXPECT_EQ(refine.super().levelCount(), 5);
    EXPECT_EQ(refine.stageOption(), 1);
    ExpectGrids(refine.planes(), {{99, 49}});
    // The refinement's single plane is at once the finest and the coarsest, so it carries the 128
    // flag as well.
    EXPECT_EQ(refine.planes().plane(0).motionFlags(), chroma ? 2048 + 128 : 128);
    // The threshold 150 scales to 600. With chroma, twice that value is 1200, and a quarter of it,
    // 300, is added to make 900.
    EXPECT_EQ(refine.thresholdScaled(), chroma ? 900 : 600);
    EXPECT_EQ(refine.tuningA(), 4000);
    EXPECT_EQ(refine.tuningC(), 50);
    EXPECT_EQ(refine.tuningB(), 4800);
    EXPECT_EQ(refine.modeCode(), 16);
  }
}

// The estimator keeps the analysis stage alive through its refinement stage.
TEST(BlockFlowFacadeConfig, RefinementKeepsAnalysisAlive) {
  std::shared_ptr<Recalculate> refine;
  {
    // The estimator dies at the end of this scope, so what the checks below reach is held through
    // the refinement stage alone. Without overlap 64 / 16 gives the 4 blocks expected there.
    auto flow = MakeFacadeFlow(64, 64, false, true);
    refine = flow->recalculate();
  }
  ASSERT_NE(refine->analyse(), nullptr);
  EXPECT_EQ(refine->analyse()->blockCountX(), 4);
}

struct SmallFrameCase {
  int size;
  bool chroma;
  int blocks;       // estimator grid, both directions
  int levels;       // estimator level count
  int superLevels;  // levels the super layout takes
  // Four planes of size + 16 rows for level 0, plus one for each further level: at 64 this is 4 x
  // 80 + 48 + 32 = 400, at 10 it is 4 x 26 + 21 + 19 + 18 = 162.
  int superHeight;
  std::vector<std::string> records;
};

// Walks down to frames too small for a block. From size 10 the estimator has no levels and logs
// one record, but construction still succeeds. The super layout then takes as many levels as it
// can hold, which is why size 10 has 4 super levels next to 0 estimator levels.
TEST(BlockFlowSmallFrames, GridsAndLayouts) {
  const std::vector<SmallFrameCase> cases = {
      {64, false, 7, 3, 3, 400, {}},
      {30, false, 2, 1, 1, 184, {}},
      {20, false, 1, 1, 1, 144, {}},
      {10, false, 0, 0, 4, 162, {"analyse:0147:  MAnalyse: non-valid number of levels (0)"}},
      {2, false, 0, 0, 1, 72, {"analyse:0147:  MAnalyse: non-valid number of levels (0)"}},
  };
  for (const SmallFrameCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.size));
    std::unique_ptr<BlockFlow> flow;
    const Output out = Capture([&] { flow = MakeFacadeFlow(c.size, c.size, c.chroma); });
    EXPECT_EQ(out.records, c.records);
    EXPECT_EQ(flow->blockCountX(), c.blocks);
    EXPECT_EQ(flow->blockCountY(), c.blocks);
    EXPECT_EQ(flow->levelCount(), c.levels);
    EXPECT_EQ(flow->super()->levelCount(), c.superLevels);
    EXPECT_EQ(flow->superHeight(), c.superHeight);
  }

  auto flow64 = MakeFacadeFlow(64, 64);
  // The level sizes 64, 32 and 16 give (64 - 8) / 8 = 7, then 3, then 1; at 8 no block would fit.
  ExpectGrids(flow64->analyse()->planes(), {{7, 7}, {3, 3}, {1, 1}});
  EXPECT_EQ(Super(30, 30, false, 8, 8, 0, 2, 2, 2).levelCount(), 5);

  // 20 x 20: the analysis stage falls back to no overlap, silently.
  auto flow20 = MakeFacadeFlow(20, 20);
  // One 16 block fits into 20 with or without overlap, so the grid is 1 x 1 either way and the
  // overlap getter is what reveals the fallback.
  EXPECT_EQ(flow20->analyse()->overlapX(), 0);
  ExpectGrids(flow20->analyse()->planes(), {{1, 1}});
  auto refine20 = MakeFacadeFlow(20, 20, false, true);
  EXPECT_EQ(refine20->recalculate()->overlapX(), 0);
  EXPECT_EQ(refine20->recalculate()->planes().overlapX(), 0);
  ExpectGrids(refine20->recalculate()->planes(), {{1, 1}});

  // 10 x 10: no block plane at all.
  auto flow10 = MakeFacadeFlow(10, 10);
  EXPECT_EQ(flow10->analyse()->planes().levelCount(), 0);
  // The padded layout rounds up on the way down: 10, 5, 3, 2. The next size would be 1, below the
  // minimum of 2.
  const std::vector<Grid> levels10 = {{10, 10}, {5, 5}, {3, 3}, {2, 2}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(flow10->super()->frames().frame(i).planeY()->width(), levels10[i].x);
  }
}

// Set-ups without a layout are refused before anything is built.
TEST(BlockFlowSmallFrames, RejectsSetUpsWithoutALayout) {
  struct Reject {
    int width, height;
    bool chroma;
    int blockSize, overlap;
    bool refine;
    int refineOverlap;
  };
  const std::vector<Reject> cases = {
      {1, 1, false, 16, 8, false, 8},     // below 2 x 2: no level for the super layout
      {800, 1, false, 16, 8, false, 8},
      {3, 3, true, 16, 8, false, 8},      // below 4 x 4 with chroma
      {0, 400, false, 16, 8, false, 8},
      {-8, 400, false, 16, 8, false, 8},
      {10, 10, false, 16, 8, true, 8},    // refinement on a frame that fits no block
      {800, 400, false, 16, 16, false, 8},  // block size equals the overlap
      {800, 400, false, 16, 8, true, 16},   // ... or the refinement overlap
      {800, 400, false, 0, 0, false, 8},    // block size not positive
      {800, 400, false, -16, 8, false, 8},
  };
  for (const Reject& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " block " +
                 std::to_string(c.blockSize) + "/" + std::to_string(c.overlap));
    // EXPECT_THROW sits inside the body so that the exception is consumed before Capture ends its
    // redirection. The captured output is thrown away; this test judges the exception type alone.
    Capture([&] {
      EXPECT_THROW(BlockFlow(c.width, c.height, c.chroma, c.blockSize, c.overlap, c.refine,
                             c.refineOverlap, 150, 2),
                   std::invalid_argument);
    });
  }
  // Without refinement the refinement overlap is not used.
  EXPECT_NO_THROW(BlockFlow(800, 400, false, 16, 8, false, 16, 150, 2));
  // The smallest accepted frames, one step above the rejected 1 x 1 and 3 x 3 cases: a side of 2
  // without chroma and 4 with it.
  EXPECT_NO_THROW(BlockFlow(2, 2, false, 16, 8, false, 8, 150, 2));
  EXPECT_NO_THROW(BlockFlow(4, 4, true, 16, 8, false, 8, 150, 2));
}

// Zero and negative counts fail differently. A frame group refuses zero levels with
// invalid_argument, whereas a plane group may be empty, as the 10 x 10 frame shows. Negative
// counts end in length_error, the exception a std::vector throws for a size beyond its maximum,
// which a negative number becomes when converted to size_t.
TEST(BlockFlowSmallFrames, FrameGroupsNeedALevel) {
  EXPECT_THROW(GroupOfFrames(0, 10, 10, 1, 0, 0, PLANE_Y, 1, 1), std::invalid_argument);
  EXPECT_THROW(GroupOfFrames(-1, 10, 10, 1, 0, 0, PLANE_Y, 1, 1), std::length_error);
  EXPECT_THROW(GroupOfPlanes(16, 16, -1, 1, 0, 0, 0, 4, 4, 1, 1, 0), std::length_error);
  EXPECT_THROW(PlaneOfBlocks(4, 4, 16, 16, -1, 0, 0, 0, 0, 1, 1, 0), std::length_error);
  EXPECT_THROW(PlaneOfBlocks(-4, 4, 16, 16, 1, 0, 0, 0, 0, 1, 1, 0), std::length_error);
}

struct RecordCase {
  std::string name;
  bool chroma;
  int blockSize, overlap, pel;
  std::vector<std::string> records;
  int blocksX, blocksY, levels;
};

// A broken rule is logged, not thrown: the estimator is still built and its grid follows the usual
// formula. Block 10 with overlap 4 gives (800 - 4) / 6 = 132 by (400 - 4) / 6 = 66.
TEST(BlockFlowRecords, BrokenRulesAreLoggedAndConstructionGoesOn) {
  // Shared by three cases: overlaps 3 and 9 without chroma, and 2 with chroma. Overlap 2 without
  // chroma does not raise it, so chroma makes the rule stricter.
  const std::string divide = "analyse:0117:  MAnalyse: wrong overlap for the colorspace "
                             "subsampling for divide mode";
  const std::vector<RecordCase> cases = {
      {"block 10", false, 10, 4, 2, {"analyse:0097:  MAnalyse: Invalid block size: 10 x 10"},
       132, 66, 6},
      {"block 4", false, 4, 2, 2,
       {"analyse:0113:  MAnalyse: Block sizes must be 8 or more for divide mode"}, 399, 199, 7},
      {"overlap 3", false, 16, 3, 2, {divide}, 61, 30, 5},
      {"overlap 9", false, 16, 9, 2,
       {"analyse:0105:  MAnalyse: overlap must be less or equal than half block size", divide},
       113, 55, 5},
      {"pel 3", false, 16, 8, 3, {"analyse:0101:  MAnalyse: pel has to be 1 or 2"}, 99, 49, 5},
      {"pel 4", false, 16, 8, 4, {"analyse:0101:  MAnalyse: pel has to be 1 or 2"}, 99, 49, 5},
      {"pel 5", false, 16, 8, 5,
       {"analyse:0049:  MAnalyse: wrong super clip (pseudoaudio) parameters",
        "analyse:0101:  MAnalyse: pel has to be 1 or 2"},
       99, 49, 5},
      {"chroma overlap 2", true, 16, 2, 2, {divide}, 57, 28, 5},
      {"chroma 2x2", true, 2, 0, 1,
       {"analyse:0113:  MAnalyse: Block sizes must be 8 or more for divide mode",
        "analyse:0143:  MAnalyse: it is not enough levels  in super clip (7), while MAnalyse "
        "asks 8"},
       400, 200, 8},
  };
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<BlockFlow> flow;
    const Output out = Capture([&] {
      flow = std::make_unique<BlockFlow>(800, 400, c.chroma, c.blockSize, c.overlap, false, 8,
                                         150, c.pel);
    });
    // Whole lists are compared, so the number and order of the records count too; overlap 9 and
    // pel 5 break two rules and must log them in the listed order.
    EXPECT_EQ(out.records, c.records);
    EXPECT_EQ(flow->blockCountX(), c.blocksX);
    EXPECT_EQ(flow->blockCountY(), c.blocksY);
    EXPECT_EQ(flow->levelCount(), c.levels);
    EXPECT_EQ(flow->analyse()->planes().levelCount(), c.levels);
  }
}

TEST(BlockFlowRecords, InvalidBlockSizeStillGetsItsGrid) {
  std::unique_ptr<BlockFlow> flow;
  const Output out = Capture([&] { flow = std::make_unique<BlockFlow>(800, 400, false, 10, 4,
                                                                      false, 8, 150, 2); });
  EXPECT_EQ(out.stdoutText, "");  // chroma off: nothing printed
  const GroupOfPlanes& planes = flow->analyse()->planes();
  ASSERT_EQ(planes.levelCount(), 6);
  // No kernel exists for 10 x 10, so these pointers stay null on each level although the planes
  // themselves are built.
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(planes.plane(i).sadLuma(), nullptr);
    EXPECT_EQ(planes.plane(i).copyLuma(), nullptr);
    EXPECT_EQ(planes.plane(i).copyChroma(), nullptr);
  }
}

TEST(BlockFlowRecords, PelSetsSuperHeightAndTables) {
  struct PelCase {
    int pel, superHeight, pelShift;
    size_t table;
  };
  // The padded level 0 height is 416 and the coarser levels add 439, so the super height is 416 x
  // pel x pel + 439: 855, 2103, 4183, 7095. The shift is the base-2 logarithm of pel rounded down,
  // so pel 3 shares the shift 1 with pel 2, while the table grows by 16384 per pel.
  for (const PelCase& c : std::vector<PelCase>{{1, 855, 0, 16384},
                                                {2, 2103, 1, 32768},
                                                {3, 4183, 1, 49152},
                                                {4, 7095, 2, 65536}}) {
    SCOPED_TRACE(c.pel);
    std::unique_ptr<BlockFlow> flow;
    Capture([&] { flow = MakeFacadeFlow(800, 400, false, false, c.pel); });
    EXPECT_EQ(flow->superHeight(), c.superHeight);
    const PlaneOfBlocks& level0 = flow->analyse()->planes().plane(0);
    EXPECT_EQ(level0.pelShift(), c.pelShift);
    EXPECT_EQ(level0.intTableA().size(), c.table);
    EXPECT_EQ(flow->super()->frames().frame(0).planeY()->subPlanes().size(),
              static_cast<size_t>(c.pel * c.pel));
  }
}

TEST(BlockFlowRecords, MissingChromaCopyKernelIsPrinted) {
  std::unique_ptr<BlockFlow> flow;
  const Output out =
      Capture([&] { flow = std::make_unique<BlockFlow>(800, 400, true, 2, 0, false, 8, 150, 1); });
  std::string expected;
  // A 2 x 2 luma block has a 1 x 1 chroma block, for which there is no copy kernel. The message is
  // printed once for each of the 8 levels and has no line break, so the expected text is one
  // unbroken string.
  for (int i = 0; i < 8; ++i) expected += "MVTools: no BLITCHROMA function for block size 1x1";
  EXPECT_EQ(out.stdoutText, expected);
  EXPECT_EQ(flow->super()->levelCount(), 7);
  const GroupOfPlanes& planes = flow->analyse()->planes();
  ASSERT_EQ(planes.levelCount(), 8);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(planes.plane(i).copyChroma(), nullptr);
    EXPECT_NE(planes.plane(i).sadChroma(), nullptr);
  }
}

TEST(BlockFlowStages, AnalyseLevelArgument) {
  auto super5 = std::make_shared<Super>(800, 400, false, 8, 8, 5, 2, 2, 2);
  auto super3 = std::make_shared<Super>(800, 400, false, 8, 8, 3, 2, 2, 2);
  const std::string fewLevels = "analyse:0143:  MAnalyse: it is not enough levels  in super clip (";
  struct LevelCase {
    std::shared_ptr<Super> super;
    int levels, expected;
    std::vector<std::string> records;
  };
  // Zero asks for the most levels that fit, here 5, and a negative value counts back from that, so
  // -1 gives 4. A larger request is logged but still carried out: 4 exceeds the 3 super levels,
  // and 6 exceeds the 5 that the grid allows as well.
  const std::vector<LevelCase> cases = {
      {super5, 0, 5, {}},
      {super5, -1, 4, {}},
      {super3, 4, 4, {fewLevels + "3), while MAnalyse asks 4"}},
      {super3, 6, 6,
       {fewLevels + "3), while MAnalyse asks 6",
        "analyse:0147:  MAnalyse: non-valid number of levels (6)"}},
  };
  for (const LevelCase& c : cases) {
    SCOPED_TRACE(c.levels);
    std::unique_ptr<Analyse> analyse;
    const Output out =
        Capture([&] { analyse = std::make_unique<Analyse>(c.super, 16, 16, 8, 8, false, c.levels); });
    EXPECT_EQ(out.records, c.records);
    EXPECT_EQ(analyse->levelCount(), c.expected);
    EXPECT_EQ(analyse->planes().levelCount(), c.expected);
  }
}

TEST(BlockFlowStages, ModeSelectorAndParameter) {
  struct ModeCase {
    int selector, param, code, expectedParam;
  };
  auto super = std::make_shared<Super>(800, 400, false, 8, 8, 5, 2, 2, 2);
  // Selectors 0, 1, 4 and 7 give the code 1 << selector, so 4 becomes 16; the out-of-range 8 and
  // -1 both give 4. The parameter is raised to a lower bound that depends on the selector: -3
  // becomes 0 for selector 1, but 0 becomes 1 for selector 4.
  for (const ModeCase& c : std::vector<ModeCase>{{0, 2, 1, 2},
                                                  {1, -3, 2, 0},
                                                  {4, 0, 16, 1},
                                                  {7, 5, 128, 5},
                                                  {8, 2, 4, 2},
                                                  {-1, -1, 4, 1}}) {
    SCOPED_TRACE(c.selector);
    Analyse analyse(super, 16, 16, 8, 8, false, 0, false, 0, c.selector, c.param, 3);
    EXPECT_EQ(analyse.modeCode(), c.code);
    EXPECT_EQ(analyse.modeParam(), c.expectedParam);
    EXPECT_EQ(analyse.matchPel(), 3);
  }
}

TEST(BlockFlowStages, RecalculateRecordsOnlyTheBlockSize) {
  auto super = std::make_shared<Super>(800, 400, false, 0, 0, 5, 2, 2, 2);
  auto analyse = std::make_shared<Analyse>(super, 16, 16, 0, 0, false);
  std::unique_ptr<Recalculate> refine;
  const Output out = Capture([&] {
    // Overlap 9 is odd and more than half of the block, which the analysis stage would log. This
    // stage reports the block size alone.
    refine = std::make_unique<Recalculate>(analyse, 150, 10, 10, 9, 9);
  });
  EXPECT_EQ(out.records,
            (std::vector<std::string>{"recalculate:0071:  MRecalculate: Invalid block size: 10 x 10"}));
  EXPECT_EQ(refine->planes().plane(0).sadLuma(), nullptr);

  // The scaled threshold with a chroma scale shift: d = 2 x 600 shifted, then a quarter added.
  auto chromaSuper = std::make_shared<Super>(800, 400, true, 0, 0, 5, 2, 2, 2);
  auto chromaAnalyse = std::make_shared<Analyse>(chromaSuper, 16, 16, 0, 0, true);
  // A shift of 1 halves d from 1200 to 600, and a quarter of that, 150, is added to 600. The shift
  // of -1 below doubles d to 2400 and so adds 600.
  EXPECT_EQ(Recalculate(chromaAnalyse, 150, 16, 16, 8, 8, 1, 4, 2, 1000, 50, 1).thresholdScaled(),
            750);
  EXPECT_EQ(Recalculate(chromaAnalyse, 150, 16, 16, 8, 8, 1, 4, 2, 1000, 50, -1).thresholdScaled(),
            1200);
}

}  // namespace
}  // namespace block_flow
}  // namespace lumo
