// The footage filters over 24 000 samples, ten minutes at 40 Hz: commits of the viewport,
// spline, rotation-3D (types 1, 2, 4, 9) and automatic field-of-view filters and their queries
// (target under 1 us each); the per-sample FOV limits of the automatic field of view (a ladder
// of boundaries made once per commit) beside a plain bisection on a fresh boundary copy per
// test, both on the same parallel rows (target 5x); and the spline's normal equations
// solved by its BiCGSTAB with an incomplete-LUT preconditioner beside Eigen's SimplicialLDLT on
// the same matrix, each with its relative residual |Kx - b| / |b|. No packaged tool smooths
// orientations inside a lens boundary, so the commit and query times are absolute figures.
#include <benchmark/benchmark.h>

#include <Eigen/IterativeLinearSolvers>
#include <Eigen/SparseCholesky>
#include <random>

#include "lens/test/boundary_fixtures.h"
#include "kerfabase/parallel_rows.h"
#include "stabilizer/footage/footage_filter_auto_fov.h"
#include "stabilizer/footage/footage_viewport_filter.h"
#include "stabilizer/footage/spline_smooth_filter.h"
#include "stabilizer/footage/test/auto_fov_baseline.h"
#include "stabilizer/footage/test/shaky_path.h"

namespace {

constexpr int kSamples = 24000;

const footage_test::ShakyPath& Path() {
  static const footage_test::ShakyPath path = footage_test::Shaky(kSamples, 0.05, 77);
  return path;
}

void Feed(vlm::FootageFilterBase_FIR& f) {
  const auto& p = Path();
  for (size_t i = 0; i < p.times.size(); ++i) f.feed(p.camera[i], p.times[i], -1);
}

std::shared_ptr<vlm::FootageFilterBase_FIR> Committed(vlm::Stabilizer::FootageFilterType type,
                                                      bool withBoundary) {
  auto f = vlm::FootageFilterBase_FIR::create(type);
  f->setMinTimeStep(0.025);
  if (withBoundary) {
    f->projectBoundry_ = lens_test::StereoBoundary(145);
    f->rsCameraOrientAt_ = [](double t) { return Path().at(t); };
  }
  Feed(*f);
  f->commit();
  return f;
}

void BM_ViewportCommit(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto f = vlm::FootageFilterBase_FIR::create(vlm::Stabilizer::kViewportFilter);
    f->stabType_ = vlm::Stabilizer::kZDirectional;
    Feed(*f);
    state.ResumeTiming();
    benchmark::DoNotOptimize(f->commit());
  }
  state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_ViewportCommit)->Unit(benchmark::kMillisecond)->Iterations(2);

// The spline's commit: the padded first fit, and with a real stereographic boundary also the
// refits where its view leaves the image.
void BM_SplineCommit(benchmark::State& state) {
  const bool withBoundary = state.range(0) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto f = vlm::FootageFilterBase_FIR::create(vlm::Stabilizer::kSplineFilter);
    if (withBoundary) {
      f->projectBoundry_ = lens_test::StereoBoundary(145);
      f->rsCameraOrientAt_ = [](double t) { return Path().at(t); };
    }
    Feed(*f);
    state.ResumeTiming();
    benchmark::DoNotOptimize(f->commit());
  }
  state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_SplineCommit)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

void RunQueries(benchmark::State& state, const vlm::FootageFilterBase_FIR& f) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(0, 0.025 * kSamples);
  std::vector<double> times(4096);
  for (double& t : times) t = u(rng);
  size_t i = 0;
  Eigen::Quaterniond q;
  for (auto _ : state) {
    f.getSmoothedFootageOrient(times[i++ & 4095], q);
    benchmark::DoNotOptimize(q);
  }
}

void BM_ViewportQuery(benchmark::State& state) {
  static const auto f = Committed(vlm::Stabilizer::kViewportFilter, false);
  RunQueries(state, *f);
}
BENCHMARK(BM_ViewportQuery);

void BM_SplineQuery(benchmark::State& state) {
  static const auto f = Committed(vlm::Stabilizer::kSplineFilter, true);
  RunQueries(state, *f);
}
BENCHMARK(BM_SplineQuery);

std::shared_ptr<vlm::FootageFilterBase_FIR> CommittedRotation3d(int stabType, bool autoFov) {
  auto f = vlm::FootageFilterBase_FIR::create(autoFov ? vlm::Stabilizer::kAutoFovFilter
                                                      : vlm::Stabilizer::kRotation3dFilter);
  f->stabType_ = static_cast<vlm::Stabilizer::STABTYPE>(stabType);
  f->projectBoundry_ = lens_test::StereoBoundary(100);
  f->cameraOrientAt_ = [](double t) { return Path().at(t).conjugate(); };
  if (autoFov) f->setDynamicFov(100 * 0.017453292519943295, 15);
  Feed(*f);
  f->commit();
  return f;
}

void BM_Rotation3dCommit(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(CommittedRotation3d(state.range(0), false));
}
BENCHMARK(BM_Rotation3dCommit)->Arg(1)->Arg(2)->Arg(4)->Arg(9)->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_AutoFovCommit(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(CommittedRotation3d(4, true));
}
BENCHMARK(BM_AutoFovCommit)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Rotation3dQuery(benchmark::State& state) {
  static const auto f = CommittedRotation3d(static_cast<int>(state.range(0)), false);
  RunQueries(state, *f);
}
BENCHMARK(BM_Rotation3dQuery)->Arg(2)->Arg(4);

void BM_AutoFovQuery(benchmark::State& state) {
  static const auto f = CommittedRotation3d(4, true);
  std::mt19937 rng(4);
  std::uniform_real_distribution<double> u(0, 0.025 * kSamples);
  std::vector<double> times(4096);
  for (double& t : times) t = u(rng);
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(f->getAutoFov(times[i++ & 4095]));
}
BENCHMARK(BM_AutoFovQuery);

// The limits of a footage that keeps reaching the boundary.
vlm::FootageFilterAutoFov& LimitFootage() {
  static vlm::FootageFilterAutoFov* f = [] {
    auto* made = new vlm::FootageFilterAutoFov();
    made->projectBoundry_ = lens_test::StereoBoundary(100);
    made->setDynamicFov(100 * 0.017453292519943295, 25);
    footage_test::FeedSwinging(*made, 4000, 0.9);
    return made;
  }();
  return *f;
}

void BM_FovLimits_Ladder(benchmark::State& state) {
  vlm::FootageFilterAutoFov& f = LimitFootage();
  for (auto _ : state) f.CalMaxFovLimit();
  size_t narrowed = 0;
  for (double v : f.maxFovLimits) narrowed += v < f.maxFov;
  state.counters["narrowed"] = static_cast<double>(narrowed);
}
BENCHMARK(BM_FovLimits_Ladder)->Unit(benchmark::kMillisecond);

void BM_FovLimits_PlainBisection(benchmark::State& state) {
  vlm::FootageFilterAutoFov& f = LimitFootage();
  std::vector<double> limits(f.smoothOrients_.size());
  for (auto _ : state) {
    kerfa::ParallelRows(0, static_cast<int>(limits.size()), 64, [&](int b, int e) {
      for (int i = b; i < e; ++i) limits[i] = footage_test::BisectedLimit(f, i);
    });
  }
  benchmark::DoNotOptimize(limits.data());
}
BENCHMARK(BM_FovLimits_PlainBisection)->Unit(benchmark::kMillisecond);

// K = A'A + P and b = A'b of the last solve over the whole path: the first fit (argument 0),
// or the last refit inside the boundary, with its lowered weights (argument 1).
struct System {
  Eigen::SparseMatrix<double> k;
  Eigen::VectorXd b;
};
System MakeSystem(bool refined) {
  auto f = std::static_pointer_cast<vlm::SplineSmoothFilter>(
      Committed(vlm::Stabilizer::kSplineFilter, refined));
  const vlm::RegressionSpline& sp = *f->spline();
  return System{Eigen::SparseMatrix<double>(sp.normalMatrix() + sp.penaltyMatrix()),
                Eigen::VectorXd(sp.rightHandSide().toDense())};
}
const System& SplineSystem(bool refined) {
  static const System first = MakeSystem(false);
  static const System last = MakeSystem(true);
  return refined ? last : first;
}

void ReportResidual(benchmark::State& state, const System& s, const Eigen::VectorXd& x) {
  state.counters["residual"] = (s.k * x - s.b).norm() / s.b.norm();
  state.counters["unknowns"] = static_cast<double>(s.b.size());
}

void BM_SplineSolve_BiCGSTAB_ILUT(benchmark::State& state) {
  const System& s = SplineSystem(state.range(0) != 0);
  Eigen::VectorXd x;
  int converged = 0, steps = 0;
  for (auto _ : state) {
    Eigen::BiCGSTAB<Eigen::SparseMatrix<double>, Eigen::IncompleteLUT<double>> solver;
    solver.compute(s.k);
    x = solver.solve(s.b);
    converged = solver.info() == Eigen::Success;
    steps = static_cast<int>(solver.iterations());
    state.counters["solver_error"] = solver.error();
  }
  state.counters["converged_at_eps"] = converged;
  state.counters["bicgstab_steps"] = steps;
  ReportResidual(state, s, x);
}
BENCHMARK(BM_SplineSolve_BiCGSTAB_ILUT)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The preconditioner's factorisation alone, the larger part of the solve.
void BM_SplineSolve_ILUTFactorisation(benchmark::State& state) {
  const System& s = SplineSystem(state.range(0) != 0);
  for (auto _ : state) {
    Eigen::IncompleteLUT<double> ilut;
    ilut.compute(s.k);
    benchmark::DoNotOptimize(ilut.info());
  }
}
BENCHMARK(BM_SplineSolve_ILUTFactorisation)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_SplineSolve_SimplicialLDLT(benchmark::State& state) {
  const System& s = SplineSystem(state.range(0) != 0);
  Eigen::VectorXd x;
  for (auto _ : state) {
    Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> solver;
    solver.compute(s.k);
    x = solver.solve(s.b);
  }
  ReportResidual(state, s, x);
}
BENCHMARK(BM_SplineSolve_SimplicialLDLT)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
