// The footage filters over 24 000 samples, ten minutes at 40 Hz: commits of the viewport and
// spline filters and their queries (target under 1 us each), and the spline's normal equations
// solved by its BiCGSTAB with an incomplete-LUT preconditioner beside Eigen's SimplicialLDLT on
// the same matrix, each with its relative residual |Kx - b| / |b|. No packaged tool smooths
// orientations inside a lens boundary, so the commit and query times are absolute figures.
#include <benchmark/benchmark.h>

#include <Eigen/IterativeLinearSolvers>
#include <Eigen/SparseCholesky>
#include <random>

#include "lens/test/boundary_fixtures.h"
#include "stabilizer/footage/footage_viewport_filter.h"
#include "stabilizer/footage/spline_smooth_filter.h"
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
