/*
 * Refines the lens calibration by non-linear least squares over the matched marker points. The
 * offset's floats are copied into double arrays that serve as ceres parameter blocks, each usable
 * pair adds one residual block tying two lenses together, and the solved values are copied back
 * into the offset. The offset, match lists and options must be set before the solve, and the
 * result is read afterwards. Missing or inconsistent calibration data ends the run early with the
 * offset unchanged.
 */
#include "multilens_stitcher/Stitcher2/MarkerStitcher/MarkerOptimizer.h"

#include <ceres/ceres.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <vector>

#include "lens/lens_type.h"
#include "multilens_stitcher/Stitcher2/MarkerStitcher/MarkerCostFunction.h"

namespace vlm {

namespace {

constexpr double kPi = 3.141592653589793;

// Lens index of a correspondence record, as the matcher stores it.
int lensOf(const cv::Vec3f& record) { return static_cast<int>(record[2] + 0.5f); }

}  // namespace

// The lists are paired by position, so both must come in the same order.
void MarkerOptimizer::setMatchPoints(const std::list<cv::Vec3f>& a,
                                     const std::list<cv::Vec3f>& b) {
  matchPointsA = a;
  matchPointsB = b;
}

void MarkerOptimizer::setFixedOption(bool centre, bool radius, bool rotation) {
  fixCentre = centre;
  fixRadius = radius;
  fixRotation = rotation;
}

void MarkerOptimizer::optimizer() {
  try {
    ceres::Problem problem;
    // Shared by every residual block; the problem owns it once a block uses it.
    std::unique_ptr<ceres::LossFunction> loss(new ceres::HuberLoss(4.0));
    ceres::LossFunction* const huber = loss.get();

    int n = 0;
    offset.getCircleNum(n);
    std::vector<vlm::Lens::LENSTYPE> types;
    offset.getLensType(types);
    std::vector<float> cx, cy, radius, first, second, third;
    if (!offset.getCircle(cx, cy, radius)) return;
    offset.getEuler(first, second, third);
    const size_t lenses = static_cast<size_t>(std::max(n, 0));
    // Everything below indexes these vectors up to the lens count, so a shorter one ends the run
    // here.
    if (cx.size() < lenses || cy.size() < lenses || radius.size() < lenses ||
        first.size() < lenses || second.size() < lenses || third.size() < lenses ||
        types.size() < lenses) {
      return;
    }

    std::vector<float> fov(lenses);
    for (size_t i = 0; i < lenses; ++i) fov[i] = static_cast<float>(getLensFov(types[i]));
    std::vector<double> c;
    // The type of lens 0 supplies the polynomial for all lenses, while the field of view is looked
    // up per lens.
    getLensPolyCoeffs(c, lenses > 0 ? types[0] : 0);
    if (c.size() < 5) c.resize(5, 0.0);
    double head[2] = {0, 1};
    double tail[3] = {0, 0, 0};
    // The factors are the first three powers of 180 / pi, and dividing by c[1] makes the linear
    // term 1. With c[1] = 2 and c[2] = 0.01, tail[0] is 0.01 * 57.2958 / 2, about 0.286. A zero
    // c[1] leaves the tail at zero instead of dividing by it.
    if (c[1] != 0) {
      tail[0] = c[2] * 57.29577951308232 / c[1];
      tail[1] = c[3] * 3282.806350011744 / c[1];
      tail[2] = c[4] * 188090.94881441945 / c[1];
    }

    // Ceres keeps pointers into these arrays, so they must not be resized before the solve is
    // over. Lens 2, for example, has its centre at 4 and 5 and its angles at 6 to 8.
    std::vector<double> centres(2 * lenses), radii(lenses), angles(3 * lenses);
    for (size_t i = 0; i < lenses; ++i) {
      centres[2 * i] = cx[i];
      centres[2 * i + 1] = cy[i];
      radii[i] = radius[i];
      angles[3 * i] = first[i];
      angles[3 * i + 1] = second[i];
      angles[3 * i + 2] = third[i];
      problem.AddParameterBlock(&centres[2 * i], 2);
      problem.AddParameterBlock(&radii[i], 1);
      problem.AddParameterBlock(&angles[3 * i], 3);
      if (fixCentre) problem.SetParameterBlockConstant(&centres[2 * i]);
      if (fixRadius) problem.SetParameterBlockConstant(&radii[i]);
      if (fixRotation) problem.SetParameterBlockConstant(&angles[3 * i]);
    }
    problem.AddParameterBlock(head, 2);
    problem.AddParameterBlock(tail, 3);
    // Held even when rotation is free; the other lenses' angles are then found relative to this
    // one.
    if (lenses > 0) problem.SetParameterBlockConstant(&angles[0]);
    problem.SetParameterBlockConstant(head);
    if (!estiDistort) problem.SetParameterBlockConstant(tail);

    auto itA = matchPointsA.begin();
    auto itB = matchPointsB.begin();
    // Stops at the end of the shorter list, so surplus records are ignored.
    for (; itA != matchPointsA.end() && itB != matchPointsB.end(); ++itA, ++itB) {
      const int a = lensOf(*itA);
      const int b = lensOf(*itB);
      // One block may not appear twice in a residual, and every index must name a lens.
      if (a == b || a < 0 || b < 0 || static_cast<size_t>(a) >= lenses ||
          static_cast<size_t>(b) >= lenses) {
        continue;
      }
      using Functor = MarkerOptimizerSpace::AutoStitcherCostFunction;
      // Three residuals, then the block sizes in the order of the pointers passed to
      // AddResidualBlock: angles of a and b, centres, radii, head, tail. Both lists must change
      // together. The field of view goes in as radians.
      auto* cost = new ceres::AutoDiffCostFunction<Functor, 3, 3, 3, 2, 2, 1, 1, 2, 3>(
          new Functor((*itA)[0], (*itA)[1], (*itB)[0], (*itB)[1],
                      static_cast<double>(fov[a]) * kPi / 180.0,
                      static_cast<double>(fov[b]) * kPi / 180.0, 0.0, 0.0, 3));
      problem.AddResidualBlock(cost, huber, &angles[3 * a], &angles[3 * b], &centres[2 * a],
                               &centres[2 * b], &radii[a], &radii[b], head, tail);
      // Once a block is added, the problem deletes the loss, so the unique_ptr must give it up or
      // it would be freed twice. Later rounds release a null pointer; if no pair was usable, the
      // unique_ptr still frees the loss.
      loss.release();
    }

    ceres::Solver::Options options;
    options.max_num_iterations = 20;
    options.function_tolerance = 1e-6;
    options.gradient_tolerance = 1e-6;
    options.parameter_tolerance = 1e-6;
    options.linear_solver_type = ceres::DENSE_QR;
    options.preconditioner_type = ceres::JACOBI;
    options.minimizer_progress_to_stdout = true;
    ceres::Solver::Summary summary;
    ceres::Solve(options, &problem, &summary);
    std::cout << summary.BriefReport() << "\n";

    // Values are taken back also when the solver stops at its 20 iterations. Entries beyond the
    // lens count keep their old values.
    for (size_t i = 0; i < lenses; ++i) {
      cx[i] = static_cast<float>(centres[2 * i]);
      cy[i] = static_cast<float>(centres[2 * i + 1]);
      radius[i] = static_cast<float>(radii[i]);
      first[i] = static_cast<float>(angles[3 * i]);
      second[i] = static_cast<float>(angles[3 * i + 1]);
      third[i] = static_cast<float>(angles[3 * i + 2]);
    }
    const double t1 = head[1];
    // Undoes the scaling above with powers of pi / 180. The head is constant, so t1 stays 1, and
    // with the tail held the third value printed is simply c[2] / c[1], 0.005 in the example.
    const double poly[5] = {0, 1, tail[0] * 0.017453292519943295 / t1,
                            tail[1] * 0.00030461741978670857 / t1,
                            tail[2] * 5.316576934207788e-6 / t1};
    std::cout << "coeffs:\n";
    for (double value : poly) std::cout << value << "\n";
    std::cout.flush();
    offset.setCircle(cx, cy, radius);
    offset.setEuler(first, second, third);
  } catch (...) {
    // A failed fit leaves the calibration as it was.
  }
}

}  // namespace vlm
