/*
 * Checks the filter chain from design to use: getButterCoeff fills a (denominator) and b
 * (numerator), which then feed the one-pass filter, the zero-phase filtFilt and the
 * sample-by-sample IIRFilter. A signal has three rows, with one column per sample. The functions
 * report success as 0 and refusals as negative codes, and the tests also check what a refusal
 * leaves in the outputs. Expected values come from fixed numbers, from recurrences written out in
 * the tests, and from SciPy run as a separate process.
 */
#include "stabilizer/iir_filter.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "vlm_test/test_support.h"

namespace {

using vlm::Stabilizer::FILTERPASSTYPE;
using vlm::Stabilizer::HIGHPASS;
using vlm::Stabilizer::LOWPASS;
using vlm::iirf::Signal3;

// The size check leaves just this helper when it fails, which keeps the loop from reading past the
// shorter vector, but the calling test carries on. The tolerance is absolute, so it has to suit
// the size of the coefficients compared.
void ExpectCoefficients(const std::vector<double>& got, const std::vector<double>& want,
                        double tolerance) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], tolerance) << i;
}

TEST(ButterCoefficients, WorkedDesigns) {
  // Overall gain of the narrow third-order low pass. Its numerator is this gain times the
  // binomials 1, 3, 3, 1.
  const double g = 1.0682998369779182e-7;
  struct Case {
    int order;
    double rate, cutoff;
    FILTERPASSTYPE type;
    std::vector<double> a, b;
  } cases[] = {
      {2, 100, 10, LOWPASS, {1, -1.142980502539901, 0.41280159809618855},
       {0.0674552738890719, 0.1349105477781438, 0.0674552738890719}},
      {2, 100, 10, HIGHPASS, {1, -1.142980502539901, 0.41280159809618855},
       {0.6389455251590223, -1.2778910503180445, 0.6389455251590223}},
      {3, 100, 10, LOWPASS, {1, -1.7600418803431688, 1.182893262037831, -0.2780599176345465},
       {0.018098933007514438, 0.054296799022543314, 0.054296799022543314, 0.018098933007514438}},
      {3, 33, 0.05, LOWPASS, {1, -2.98096011641719, 2.9621010600491027, -0.9811400889920432},
       {g, 3 * g, 3 * g, g}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "order " << c.order << " type " << c.type);
    // The outputs start with a stale value. If the design appended instead of replacing, the sizes
    // would be one too large.
    std::vector<double> a = {9}, b = {9};
    ASSERT_EQ(vlm::iirf::getButterCoeff(c.order, c.rate, c.cutoff, a, b, c.type), 0);
    ExpectCoefficients(a, c.a, 1e-12);
    // placeholder
    ExpectCoefficients(b, c.b, 1e-15);
  }
}

TEST(ButterCoefficients, RefusesABadPassTypeOrOrder) {
  // The type is held as an int so that values with no enumerator, 2 and -1, can be passed through
  // the cast.
  struct Case {
    int order;
    int type;
  } cases[] = {{2, 2}, {2, -1}, {0, LOWPASS}, {-3, HIGHPASS}};
  for (const Case& c : cases) {
    // Filled beforehand, because a refused design must also empty both vectors and not leave old
    // coefficients that a caller might go on using.
    std::vector<double> a = {1, 2}, b = {3};
    EXPECT_EQ(vlm::iirf::getButterCoeff(c.order, 100, 10, a, b, static_cast<FILTERPASSTYPE>(c.type)), -1)
        << c.order << " " << c.type;
    EXPECT_TRUE(a.empty());
    EXPECT_TRUE(b.empty());
  }
  EXPECT_EQ(vlm::iirf::dcof_bwlp(0, 0.2), nullptr);
}

TEST(DirectFilter, NormalisesPadsAndRefusesBadDenominators) {
  Signal3 x = Signal3::Random(3, 20), y;
  // Both vectors are divided by a[0] = 2 and the shorter one is padded with zeros, so a becomes
  // {1, 0.5} and b becomes {2, 0}. This happens in the caller's own vectors, which is why they are
  // compared after the call.
  std::vector<double> a = {2, 1}, b = {4};
  ASSERT_EQ(vlm::iirf::filter(b, a, x, y, Signal3()), 0);
  EXPECT_EQ(a, (std::vector<double>{1, 0.5}));
  EXPECT_EQ(b, (std::vector<double>{2, 0}));
  // y(k) = 2 x(k) - 0.5 y(k-1)
  for (int k = 0; k < 20; ++k) {
    const Eigen::Vector3d want = 2 * x.col(k) - (k > 0 ? Eigen::Vector3d(0.5 * y.col(k - 1)) : Eigen::Vector3d::Zero());
    ASSERT_TRUE(y.col(k).isApprox(want, 1e-14)) << k;
  }
  struct Case {
    std::vector<double> a;
    // An empty denominator gives -1, one of nothing but zeros gives -2, and a zero leading
    // coefficient followed by a nonzero one gives -3, as there is nothing to normalise by.
    int result;
  } cases[] = {{{}, -1}, {{0, 0}, -2}, {{0, 1}, -3}};
  for (const Case& c : cases) {
    std::vector<double> aa = c.a, bb = {1};
    // Two columns of ones against an input of twenty: a refused call must neither resize nor
    // overwrite the output, and must leave the denominator as it was.
    Signal3 out = Signal3::Ones(3, 2);
    EXPECT_EQ(vlm::iirf::filter(bb, aa, x, out, Signal3()), c.result);
    EXPECT_EQ(aa, c.a);
    EXPECT_EQ(out, Signal3::Ones(3, 2));
  }
}

TEST(DirectFilter, InitialStateContinuesASplitSignal) {
  std::vector<double> a, b;
  ASSERT_EQ(vlm::iirf::getButterCoeff(2, 100, 10, a, b, LOWPASS), 0);
  // A fixed seed keeps the signal the same from run to run.
  std::mt19937 rng(7);
  std::normal_distribution<double> noise;
  Signal3 x(3, 40);
  for (Eigen::Index i = 0; i < x.size(); ++i) x.data()[i] = noise(rng);
  Signal3 whole;
  ASSERT_EQ(vlm::iirf::filter(b, a, x, whole, Signal3()), 0);
  // State after 20 samples of the transposed direct form II, by hand.
  Signal3 zi = Signal3::Zero(3, 3);
  for (int k = 0; k < 20; ++k) {
    const Eigen::Vector3d yk = b[0] * x.col(k) + zi.col(0);
    // This reads the old second state, so it has to run before the next line replaces that state.
    zi.col(0) = b[1] * x.col(k) - a[1] * yk + zi.col(1);
    zi.col(1) = b[2] * x.col(k) - a[2] * yk;
  }
  Signal3 tail;
  // A second-order filter has two states per axis, so the unused third column is cut off. Starting
  // from them, samples 20 to 39 must come out as they did in the single pass; starting from zero
  // would add a transient.
  ASSERT_EQ(vlm::iirf::filter(b, a, x.rightCols(20), tail, zi.leftCols(2)), 0);
  EXPECT_TRUE(tail.isApprox(whole.rightCols(20), 1e-12));
}

TEST(FiltFilt, LengthLimitsConstantsAndInPlace) {
  std::vector<double> a, b;
  ASSERT_EQ(vlm::iirf::getButterCoeff(2, 100, 10, a, b, LOWPASS), 0);
  Signal3 y = Signal3::Zero(3, 1);
  // Three coefficients give 3 * (3 - 1) = 6, and the signal must be longer than that: 6 columns
  // are refused with y untouched, 7 are the shortest accepted.
  EXPECT_EQ(vlm::iirf::filtFilt(b, a, Signal3::Ones(3, 6), y), -1);  // nfact = 6
  EXPECT_EQ(y, Signal3::Zero(3, 1));
  ASSERT_EQ(vlm::iirf::filtFilt(b, a, Signal3::Ones(3, 7), y), 0);
  EXPECT_EQ(y.cols(), 7);
  // The low pass has gain 1 at zero frequency, since the sums of b and of a are both about 0.2698.
  // A constant must therefore come back unchanged right up to both ends, which also needs start
  // states that match the signal. The comparison is relative to the whole matrix, so the zero row
  // does no harm.
  Signal3 constant(3, 50);
  constant.row(0).setConstant(1.5);
  constant.row(1).setConstant(-2.0);
  constant.row(2).setConstant(0.0);
  ASSERT_EQ(vlm::iirf::filtFilt(b, a, constant, y), 0);
  EXPECT_TRUE(y.isApprox(constant, 1e-12)) << y;
  Signal3 x = Signal3::Random(3, 64);
  Signal3 copy = x;
  ASSERT_EQ(vlm::iirf::filtFilt(b, a, copy, y), 0);
  // Input and output are the same object here. The exact comparison with the separate-output run
  // fails if any input is overwritten before it has been read.
  ASSERT_EQ(vlm::iirf::filtFilt(b, a, x, x), 0);
  EXPECT_EQ(x, y);
}

TEST(FiltFilt, RefusesFewerThanTwoCoefficients) {
  struct Case {
    std::vector<double> b, a;
  } cases[] = {{{1}, {1}}, {{}, {}}, {{0.5}, {}}};
  for (const Case& c : cases) {
    Signal3 y = Signal3::Zero(3, 1);
    // One hundred columns rule out the length as the reason: with one coefficient or none the call
    // is refused for the coefficients alone.
    EXPECT_EQ(vlm::iirf::filtFilt(c.b, c.a, Signal3::Ones(3, 100), y), -1);
    EXPECT_EQ(y, Signal3::Zero(3, 1));
  }
}

// Runs SciPy's design and zero-phase filter on the same random signals and compares. SciPy
// filters with our coefficients: the narrow low pass of the gravity estimate has poles so close
// to 1 that a 1e-16 change in a coefficient moves its output by more than 1e-9.
TEST(FiltFilt, MatchesSciPyOnRandomSignals) {
  vlm_test::TempDir dir("iirf");
  ASSERT_TRUE(dir.ok());
  struct Case {
    int order;
    double rate, cutoff;
    FILTERPASSTYPE type;
    int columns;
  } cases[] = {{1, 200, 5, LOWPASS, 40},    {2, 100, 10, LOWPASS, 500},
               {2, 100, 10, HIGHPASS, 300}, {3, 500, 20, LOWPASS, 1000},
               {4, 300, 40, HIGHPASS, 800}, {5, 1000, 150, LOWPASS, 257},
               {3, 33, 0.05, LOWPASS, 2000}};
  std::mt19937 rng(20261227);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::vector<Signal3> inputs;
  {
    // The inner scope closes the stream, so the file is complete on disk before Python opens it. A
    // case takes six lines: parameters, a, b and the three signal rows.
    std::ofstream in(dir / "cases.txt");
    // Seventeen significant digits let a double survive the trip through text unchanged, so SciPy
    // filters exactly the same numbers.
    in.precision(17);
    for (const Case& c : cases) {
      Signal3 x(3, c.columns);
      for (Eigen::Index i = 0; i < x.size(); ++i) x.data()[i] = noise(rng) + 0.01 * i;
      // Kept in the order of the cases, because the comparison loop below finds its input by the
      // case index.
      inputs.push_back(x);
      std::vector<double> a, b;
      ASSERT_EQ(vlm::iirf::getButterCoeff(c.order, c.rate, c.cutoff, a, b, c.type), 0);
      in << c.order << ' ' << c.rate << ' ' << c.cutoff << ' '
         << (c.type == LOWPASS ? "low" : "high") << ' ' << c.columns << '\n';
      for (double v : a) in << v << ' ';
      in << '\n';
      for (double v : b) in << v << ' ';
      in << '\n';
      for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < c.columns; ++k) in << x(r, k) << ' ';
        in << '\n';
      }
    }
  }
  {
    std::ofstream script(dir / "ref.py");
    // Reads the six-line groups and writes five lines per case: SciPy's a, its b, then three
    // filtered rows. The cut-off is passed as a fraction of half the rate, so 10 at rate 100
    // becomes 0.2. The odd padding of 3 * (m - 1) samples matches the length limit of filtFilt;
    // another padding would change the ends of the signal. Exit code 77 stands for a missing NumPy
    // or SciPy.
    script << R"(import sys
try:
    import numpy as np
    from scipy import signal
except ImportError:
    sys.exit(77)
lines = open(sys.argv[1]).read().split('\n')
out = open(sys.argv[2], 'w')
i = 0
while i < len(lines) and lines[i].strip():
    order, rate, cutoff, kind, n = lines[i].split()
    ours_a = np.array([float(v) for v in lines[i + 1].split()])
    ours_b = np.array([float(v) for v in lines[i + 2].split()])
    x = np.array([[float(v) for v in lines[i + 3 + r].split()] for r in range(3)])
    i += 6
    b, a = signal.butter(int(order), 2 * float(cutoff) / float(rate), btype=kind)
    m = max(len(ours_a), len(ours_b))
    y = signal.filtfilt(ours_b, ours_a, x, axis=1, padtype='odd', padlen=3 * (m - 1))
    out.write(' '.join(repr(v) for v in a) + '\n')
    out.write(' '.join(repr(v) for v in b) + '\n')
    for r in range(3):
        out.write(' '.join(repr(v) for v in y[r]) + '\n')
)";
  }
  std::string log;
  const int status = vlm_test::RunProgram(
      {"/usr/bin/python3", dir / "ref.py", dir / "cases.txt", dir / "ref.txt"}, &log);
  // Has to come before the check for 0, or a machine without SciPy would report a failure instead
  // of a skip.
  if (status == 77) GTEST_SKIP() << "python3-scipy is not installed";
  ASSERT_EQ(status, 0) << log;

  std::ifstream ref(dir / "ref.txt");
  // Takes the next line of the reference file and parses numbers until the first thing that is not
  // one. Past the end it returns an empty row, which the size checks then catch.
  auto readRow = [&ref]() {
    std::string line;
    std::getline(ref, line);
    std::stringstream s(line);
    std::vector<double> v;
    double d;
    while (s >> d) v.push_back(d);
    return v;
  };
  for (size_t c = 0; c < std::size(cases); ++c) {
    SCOPED_TRACE(testing::Message() << "order " << cases[c].order << " cut-off " << cases[c].cutoff);
    // The two reads run from left to right, matching the order in which the script wrote a and b.
    const std::vector<double> refA = readRow(), refB = readRow();
    std::vector<double> a, b;
    ASSERT_EQ(vlm::iirf::getButterCoeff(cases[c].order, cases[c].rate, cases[c].cutoff, a, b,
                                        cases[c].type),
              0);
    ExpectCoefficients(a, refA, 1e-12);
    ExpectCoefficients(b, refB, 1e-12);
    Signal3 y;
    ASSERT_EQ(vlm::iirf::filtFilt(b, a, inputs[c], y), 0);
    // Within 1e-9 of the signal's scale (the trend takes the inputs up to about 60).
    const double scale = std::max(1.0, inputs[c].cwiseAbs().maxCoeff());
    double worst = 0;
    for (int r = 0; r < 3; ++r) {
      const std::vector<double> row = readRow();
      ASSERT_EQ(row.size(), static_cast<size_t>(cases[c].columns));
      for (int k = 0; k < cases[c].columns; ++k) worst = std::max(worst, std::abs(y(r, k) - row[k]));
    }
    EXPECT_LT(worst, 1e-9 * scale);
  }
}

TEST(IIRFilter, WarmsUpAfterAllCoefficientsAndFollowsTheDifferenceEquation) {
  Eigen::VectorXd feedback(2), feedForward(3);
  feedback << -1.142980502539901, 0.41280159809618855;
  feedForward << 0.0674552738890719, 0.1349105477781438, 0.0674552738890719;
  vlm::iirf::IIRFilter f;
  f.setCoeffs(feedback, feedForward);
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-1, 1);
  Signal3 x(3, 30);
  for (Eigen::Index i = 0; i < x.size(); ++i) x.data()[i] = u(rng);
  Signal3 direct;
  // IIRFilter takes its feedback coefficients without the leading 1, while filter expects it, so
  // it is added here.
  std::vector<double> a = {1, feedback[0], feedback[1]};
  std::vector<double> b = {feedForward[0], feedForward[1], feedForward[2]};
  ASSERT_EQ(vlm::iirf::filter(b, a, x, direct, Signal3()), 0);
  // The coefficients are set once, before both rounds. The second round therefore shows that Reset
  // clears the history and the warm-up count but keeps the coefficients.
  for (int round = 0; round < 2; ++round) {
    for (int k = 0; k < 30; ++k) {
      Eigen::Vector3d y;
      // The first six calls return false and the seventh is the first to return true. The output
      // is already correct during the warm-up, as the next check shows.
      EXPECT_EQ(f.Filter(x.col(k), y), k >= 6) << k;
      ASSERT_TRUE(y.isApprox(direct.col(k), 1e-13)) << k;
    }
    f.Reset();
  }
}

}  // namespace
