// The bundle adjustment of the ring and the rotation refinement, on exact correspondences of a
// known rig.
#include <ceres/ceres.h>
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/calib3d.hpp>
#include <vector>

#include "auto_calib_rig.h"
#include "multilens_stitcher/AutoCalib/optimizer/multi_fisheye_ba.h"
#include "multilens_stitcher/AutoCalib/optimizer/rotation_refiner.h"

namespace {

using auto_calib_rig::Rig;

constexpr double kPi = 3.14159265358979323846;

// Rodrigues keeps the element type of its input, so the float vector gives a CV_32F matrix, the
// type the refiner test needs for its lists.
cv::Mat RotationX(double angle) {
  cv::Mat v = (cv::Mat_<float>(3, 1) << static_cast<float>(angle), 0.0f, 0.0f);
  cv::Mat R;
  cv::Rodrigues(v, R);
  return R;
}

// Each source matrix is the target times the same rotation about x, S_k = T_k * Rx(delta), so
// T_k^T * S_k is Rx(delta) for all six lenses, and one angle explains the whole ring.
TEST(AutoCalibRefiner, RecoversTheAngleAboutX) {
  const struct {
    const char* name;
    double delta;
  } cases[] = {{"small", 0.01}, {"three degrees", 3 * kPi / 180}, {"none", 0.0}};
  for (const auto& c : cases) {
    std::vector<cv::Mat> source;
    std::vector<cv::Mat> target;
    for (int k = 0; k < 6; ++k) {
      // A ring with a tilt per lens, so the lists are not all about x.
      cv::Mat tilt;
      // The tilt grows with k: lens 3, for example, gets 0.06 rad about x and -0.03 rad about y.
      cv::Rodrigues(cv::Vec3f(0.02f * k, -0.01f * k, 0.0f), tilt);
      const cv::Mat T = k == 0 ? cv::Mat::eye(3, 3, CV_32F) : cv::Mat(RotationX(k * kPi / 3) * tilt);
      target.push_back(T);
      source.push_back(cv::Mat(T * RotationX(c.delta)));
    }
    // The start value is the x component of the rotation vector of T_0 * S_0^T, i.e. -delta.
    cv::Mat start;
    cv::Rodrigues(cv::Mat(target[0] * source[0].t()), start);
    // T_0 is the identity, so T_0 * S_0^T is Rx(-delta). The start therefore has the opposite sign
    // of the answer: for delta 0.01 the refiner has to travel from -0.01 to +0.01.
    EXPECT_NEAR(start.at<float>(0), -c.delta, 1e-6) << c.name;

    cv::Mat out;
    EXPECT_EQ(RotationRefinerOptimize(source, target, out), 0);
    ASSERT_EQ(out.rows, 3);
    ASSERT_EQ(out.cols, 1);
    ASSERT_EQ(out.type(), CV_32FC1);
    EXPECT_NEAR(out.at<float>(0), c.delta, 1e-5) << c.name;
    // y and z are compared exactly, because the result has a single degree of freedom and these
    // two must stay zero rather than merely come out small.
    EXPECT_EQ(out.at<float>(1), 0.0f);
    EXPECT_EQ(out.at<float>(2), 0.0f);
  }
}

// Both calls return 0, the same code as a normal refinement, so a caller cannot tell from the
// return value that nothing was refined.
TEST(AutoCalibRefiner, BadListsLeaveTheAngleZero) {
  cv::Mat out;
  EXPECT_EQ(RotationRefinerOptimize({}, {}, out), 0);
  EXPECT_EQ(cv::norm(out), 0.0);
  EXPECT_EQ(RotationRefinerOptimize({cv::Mat::eye(3, 3, CV_64F)}, {cv::Mat::eye(3, 3, CV_64F)},
                                    out),
            0);
  EXPECT_EQ(cv::norm(out), 0.0);
}

// A truth rig, exact matches, and a start moved off it.
struct BaFixture {
  // Members are initialised in the order of their declaration, so truth must stay above start,
  // which is derived from it. The start is off by up to 5 pixels in each centre coordinate and up
  // to 1 degree in each rotation.
  Rig truth = auto_calib_rig::MakeTruthRig(7);
  Rig start = auto_calib_rig::Perturb(truth, 11, 5.0, 1.0);
  std::vector<std::vector<cv::Point2f>> points;
  std::vector<std::vector<cv::DMatch>> matches;
  BaFixture() {
    // Twelve of the fifteen lens pairs are used, which gives up to 12 * 25 = 300 matches. They
    // come from the truth, so the truth explains them up to float rounding.
    auto_calib_rig::MakeCorrespondences(truth, 25, 3, points, matches);
    // Perturb does not touch the radii, so without this shift they would start at the truth and
    // leave the radius switch nothing to correct.
    for (auto& lens : start.intrinsics) lens.radius += 4;
  }
};

struct SwitchCase {
  const char* name;
  bool centre;
  bool radius;
  bool rotation;
};

TEST(AutoCalibBundleAdjustment, SwitchTable) {
  const SwitchCase cases[] = {
      {"everything", true, true, true},
      {"centres held", false, true, true},
      {"radii held", true, false, true},
      {"circles held, rotations free", false, false, true},
      {"radii only", false, true, false},
      {"centres only", true, false, false},
  };
  for (const SwitchCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture per case, because the lines below write the truth into its start values.
    BaFixture f;
    // What is held starts at the truth, so what is free must move towards it.
    for (int k = 0; k < 6; ++k) {
      if (!c.centre) {
        f.start.intrinsics[k].cx = f.truth.intrinsics[k].cx;
        f.start.intrinsics[k].cy = f.truth.intrinsics[k].cy;
      }
      if (!c.radius) f.start.intrinsics[k].radius = f.truth.intrinsics[k].radius;
    }
    auto intrinsics = f.start.intrinsics;
    auto extrinsics = f.start.extrinsics;
    // The last coefficient loop of this case expects all lenses to end with lens 0's polynomial.
    // Scaling the others by 1.01 first makes the inputs differ, so that copying is really
    // exercised.
    for (auto& lens : intrinsics) lens.coeffs[3] *= 1.01f;  // only lens 0's may survive
    intrinsics[0].coeffs[3] = f.start.intrinsics[0].coeffs[3];
    ASSERT_EQ(MultiFisheyeBAOptimize_with_SphereReproj(intrinsics, extrinsics, f.points,
                                                       f.matches, c.centre, c.radius, c.rotation),
              0);
    for (int k = 0; k < 6; ++k) {
      const auto& before = f.start.intrinsics[k];
      const auto& after = intrinsics[k];
      // A held value has to come back bit for bit, hence EXPECT_EQ. For a free centre nothing is
      // asserted here, whereas a free radius must at least have changed.
      if (!c.centre) {
        EXPECT_EQ(after.cx, before.cx) << k;
        EXPECT_EQ(after.cy, before.cy) << k;
      }
      if (c.radius) {
        EXPECT_NE(after.radius, before.radius) << k;
      } else {
        EXPECT_EQ(after.radius, before.radius) << k;
      }
      for (int j = 0; j < 5; ++j) EXPECT_EQ(after.coeffs[j], f.start.intrinsics[0].coeffs[j]);
    }
    float v0[3];
    extrinsics[0].getAxisAngle(v0);
    // The result is expressed relative to lens 0, so lens 0 comes back with a rotation vector of
    // practically zero even though its start was not zero.
    EXPECT_LT(cv::norm(cv::Vec3f(v0[0], v0[1], v0[2])), 1e-5);
    // The error compares rotations relative to lens 0 on both sides, so re-expressing the ring
    // does not alter it and start and end can be compared directly.
    const double startError = auto_calib_rig::RelativeRotationError(f.start.extrinsics,
                                                                     f.truth.extrinsics);
    const double endError = auto_calib_rig::RelativeRotationError(extrinsics, f.truth.extrinsics);
    if (c.rotation) {
      EXPECT_LT(endError, startError);
    } else {
      // Held rotations come back unchanged, only re-expressed relative to lens 0.
      EXPECT_NEAR(endError, startError, 1e-3);
    }
    if (c.centre && c.radius && c.rotation) {
      // Only with everything free are absolute limits set: 0.05 degrees for the worst rotation,
      // and 1 pixel for radii that started 4 pixels off.
      EXPECT_LT(endError, 0.05);
      for (int k = 0; k < 6; ++k) {
        EXPECT_NEAR(intrinsics[k].radius - f.truth.intrinsics[k].radius, 0, 1.0) << k;
      }
    }
  }
}

TEST(AutoCalibBundleAdjustment, InputErrorsLeaveTheListsUnchanged) {
  BaFixture f;
  const struct {
    const char* name;
    int intrinsicCount;
    int extrinsicCount;
    bool anySwitch;
    int code;
  } cases[] = {
      {"extrinsics shorter", 6, 5, true, -28},
      {"five lenses", 5, 5, true, -28},
      {"nothing to refine", 6, 6, false, -5},
  };
  for (const auto& c : cases) {
    auto intrinsics = f.start.intrinsics;
    auto extrinsics = f.start.extrinsics;
    // No count in the table exceeds 6, so the resizes only shorten the lists; the second argument
    // is the fill value for growth.
    intrinsics.resize(static_cast<size_t>(c.intrinsicCount), intrinsics[0]);
    extrinsics.resize(static_cast<size_t>(c.extrinsicCount), extrinsics[0]);
    try {
      MultiFisheyeBAOptimize_with_SphereReproj(intrinsics, extrinsics, f.points, f.matches,
                                               c.anySwitch, false, false);
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const cv::Exception& e) {
      EXPECT_EQ(e.code, c.code) << c.name;
    }
    EXPECT_EQ(intrinsics[0].cx, f.start.intrinsics[0].cx) << c.name;
  }
}

TEST(AutoCalibBundleAdjustment, NonFiniteStartFailsWithoutWriting) {
  BaFixture f;
  // A point on its circle centre has no ray.
  f.points[0][0] = cv::Point2f(f.start.intrinsics[0].cx, f.start.intrinsics[0].cy);
  auto intrinsics = f.start.intrinsics;
  auto extrinsics = f.start.extrinsics;
  // A start without finite residuals is reported by return code, unlike the wrong list sizes and
  // switches above, which throw cv::Exception.
  EXPECT_EQ(MultiFisheyeBAOptimize_with_SphereReproj(intrinsics, extrinsics, f.points, f.matches,
                                                     true, true, true),
            -2);
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(intrinsics[k].cx, f.start.intrinsics[k].cx);
    EXPECT_EQ(extrinsics[k].rotationVector[0], f.start.extrinsics[k].rotationVector[0]);
  }
}

TEST(AutoCalibBundleAdjustment, RejectedAndOutOfRangeMatchesAddNothing) {
  BaFixture f;
  MultiFisheyeProblem problem;
  problem.setInitialExtrinc(6, f.start.extrinsics);
  problem.setInitialParams(f.start.intrinsics);
  auto matches = f.matches;
  size_t valid = 0;
  // Count before spoiling: each of the three edits below ruins one match in a different list, so
  // exactly three residual blocks must be missing.
  for (auto& list : matches) valid += list.size();
  matches[0][0].imgIdx = -1;
  // A lens takes part in four pairs of 25 matches, so it has at most 100 points and this index
  // lies far past the end.
  matches[1][0].trainIdx = 1 << 20;
  matches[2][0].imgIdx = 2;  // itself
  problem.setAbervDatas(f.points, matches);
  problem.buildProblems(40, 7, true, true, true);
  EXPECT_EQ(static_cast<size_t>(problem.problem.NumResidualBlocks()), valid - 3);
}

// Rosenbrock's valley: many iterations from (-1.2, 1).
struct Rosenbrock {
  // T is double for plain evaluation and a ceres::Jet when derivatives are wanted. Both residuals
  // vanish at (1, 1); at the start they are 10 * (1 - 1.44) = -4.4 and 2.2.
  template <typename T>
  bool operator()(const T* x, T* r) const {
    r[0] = T(10.0) * (x[1] - x[0] * x[0]);
    r[1] = T(1.0) - x[0];
    return true;
  }
};

// A run that stops at its iteration limit is followed by another until the cap is reached. With
// one iteration per run and a cap of 3, that makes 3 runs and no convergence; a run that converges
// ends the sequence.
TEST(AutoCalibBundleAdjustment, SolverRunsAreCapped) {
  const struct {
    const char* name;
    int iterationsPerRun;
    int cap;
    int expectedRuns;
    ceres::TerminationType expected;
  } cases[] = {
      {"every run hits the limit", 1, 3, 3, ceres::NO_CONVERGENCE},
      {"converges in the first run", 200, 40, 1, ceres::CONVERGENCE},
  };
  for (const auto& c : cases) {
    // Declared inside the loop because the solver writes its result into x, and the second case
    // must not start from the first one's progress.
    double x[2] = {-1.2, 1.0};
    ceres::Problem problem;
    // The problem takes ownership of the cost function, which in turn owns the functor, so neither
    // is deleted here.
    problem.AddResidualBlock(new ceres::AutoDiffCostFunction<Rosenbrock, 2, 2>(new Rosenbrock),
                             nullptr, x);
    ceres::Solver::Options options;
    options.max_num_iterations = c.iterationsPerRun;
    options.logging_type = ceres::SILENT;
    ceres::Solver::Summary summary;
    EXPECT_EQ(SolveWithRunCap(options, &problem, &summary, c.cap), c.expectedRuns) << c.name;
    EXPECT_EQ(summary.termination_type, c.expected) << c.name;
  }
  EXPECT_EQ(kMaxBundleAdjustmentRuns, 40);
}

}  // namespace
