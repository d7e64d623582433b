// Zero-phase filtering of 3 x 300 000 samples with the gravity estimate's order-3 low pass,
// single-threaded, beside scipy.signal.filtfilt on the same data and coefficients. SciPy runs in
// a child python3 that times only the filtfilt call; the start of the interpreter is not counted.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "stabilizer/iir_filter.h"
#include "vlm_test/test_support.h"

namespace {

constexpr int kColumns = 300000;

struct Input {
  vlm::iirf::Signal3 x;
  std::vector<double> a, b;
};

// The static local is built on the first call and then shared, so both benchmarks filter identical
// samples, and the fixed seed repeats them in each run. Each benchmark calls this before its loop,
// which keeps the generation out of the timing.
const Input& Data() {
  static const Input input = [] {
    Input in;
    in.x.resize(3, kColumns);
    std::mt19937 rng(11);
    std::normal_distribution<double> noise(0, 0.05);
    for (int k = 0; k < kColumns; ++k) {
      in.x.col(k) = Eigen::Vector3d(0.1 * std::sin(k * 1e-3), 0.2, -1.0) +
                    Eigen::Vector3d(noise(rng), noise(rng), noise(rng));
    }
    // The coefficient outputs come as a, then b, while filtFilt takes b first; swapping them would
    // still compile, as both are vectors of double.
    vlm::iirf::getButterCoeff(3, 500, 0.5, in.a, in.b, vlm::Stabilizer::LOWPASS);
    return in;
  }();
  return input;
}

void BM_FiltFilt_Ours(benchmark::State& state) {
  const Input& in = Data();
  vlm::iirf::Signal3 y;
  for (auto _ : state) {
    if (vlm::iirf::filtFilt(in.b, in.a, in.x, y) != 0) state.SkipWithError("filtFilt failed");
    benchmark::DoNotOptimize(y.data());
  }
}
BENCHMARK(BM_FiltFilt_Ours)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_FiltFilt_SciPy(benchmark::State& state) {
  const Input& in = Data();
  vlm_test::TempDir dir("stab_bench");
  {
    // The enclosing braces end the lifetime of both streams, so the data and the script are
    // flushed and closed before python3 opens them.
    std::ofstream data(dir / "x.bin", std::ios::binary);
    // Row-major 3 x N for numpy.
    for (int r = 0; r < 3; ++r) {
      for (int k = 0; k < kColumns; ++k) {
        const double v = in.x(r, k);
        data.write(reinterpret_cast<const char*>(&v), sizeof v);
      }
    }
    std::ofstream script(dir / "run.py");
    // Seventeen significant digits let Python parse back exactly the same doubles; the default of
    // six would hand SciPy a slightly different filter.
    script.precision(17);
    // The thread limit is set before numpy is imported because OpenMP runtimes read it when they
    // start.
    script << "import os, sys, time\nos.environ['OMP_NUM_THREADS'] = '1'\n"
           << "import numpy as np\nfrom scipy import signal\n"
           << "x = np.fromfile(sys.argv[1]).reshape(3, " << kColumns << ")\n"
           << "a = [";
    for (double v : in.a) script << v << ", ";
    script << "]\nb = [";
    for (double v : in.b) script << v << ", ";
    // With four coefficients m is 4 and padlen is 9.
    script << "]\nm = max(len(a), len(b))\n"
           << "t = time.perf_counter()\n"
           << "y = signal.filtfilt(b, a, x, axis=1, padtype='odd', padlen=3 * (m - 1))\n"
           << "print(time.perf_counter() - t)\n";
  }
  for (auto _ : state) {
    std::string out;
    if (vlm_test::RunProgram({"/usr/bin/python3", dir / "run.py", dir / "x.bin"}, &out) != 0) {
      state.SkipWithError(("python3-scipy: " + out).c_str());
      break;
    }
    // The child prints seconds, the unit SetIterationTime expects; UseManualTime below makes the
    // report use this value instead of the time spent launching python3.
    state.SetIterationTime(std::stod(out));
  }
}
BENCHMARK(BM_FiltFilt_SciPy)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

}  // namespace
