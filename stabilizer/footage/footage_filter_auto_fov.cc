/*
 * Chooses a field of view for each sample of a footage, as wide as the lens image allows but
 * without sudden zooming. A range must be set before commit(), which otherwise returns -1.
 * commit() settles the orientations, finds the widest FOV each sample bears, turns these limits
 * into a slowly changing track and evens that out. maxFovLimits and autoFovs share the index of
 * feedTimes_, where the getters look a time up.
 */
#include "stabilizer/footage/footage_filter_auto_fov.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <iostream>
#include <limits>

#include "kerfabase/parallel_rows.h"

namespace vlm {
namespace {

constexpr double kDegree = 0.017453292519943295;
constexpr double kTenth = 0.0017453292519943296;  // 0.1 degree
constexpr double kLimitFloor = 1e-6;
constexpr double kInf = DBL_MAX;

// Truncation towards zero kept inside the int range; not a number gives 0.
int Truncated(double x) {
  if (!(x == x)) return 0;
  return static_cast<int>(std::max(-1073741824.0, std::min(1073741824.0, x)));
}

double RealFov(double stereoFov, double d) { return getRealFOVFromStereoGraphicProj(d, stereoFov, 1); }
double StereoFov(double realFov, double d) {
  return getStereoGraphicFovFromSphereFov(d, realFov, 1);
}

// The index whose value is nearest x among ascending values (ties to the upper one); 0 when
// there are none.
size_t NearestIndex(const std::vector<double>& v, double x) {
  if (v.empty()) return 0;
  size_t lo = 0, hi = v.size() - 1;
  while (lo + 1 < hi) {
    const size_t mid = (lo + hi) / 2;
    if (x < v[mid]) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  // lo and hi are now neighbours around x, or the pair at one end when x lies outside. For {1, 2,
  // 3} and x = 2.5 they are 1 and 2, and the tie picks 2.
  return std::abs(v[hi] - x) > std::abs(v[lo] - x) ? lo : hi;
}

std::shared_ptr<StereoscopicProjectBoundry> CopyWithFov(
    const std::shared_ptr<StereoscopicProjectBoundry>& from, double fov,
    const Eigen::Quaterniond& roll) {
  auto b = std::make_shared<StereoscopicProjectBoundry>(from);
  b->updateDestFov(fov);
  b->rollRotation = roll;
  UpdateRenderCentre(*b);
  return b;
}

// Binned limits of the look-ahead, split at the current FOV's bin.
struct LimitHistogram {
  // Each limit is counted at the nearest of N + 1 grid values at most 0.2 degree apart: a range of
  // 9.9 degrees gives 50 steps of 0.198. avgHigh is the mean of the limits above the split. The
  // range must have some width, since bin() divides by binW.
  double lo = 0, binW = 0, hi = 0;
  int N = 0;
  std::vector<int32_t> counts;
  int minBin = 0;
  double minValue = kInf;
  long long countLow = 0, countHigh = 0;
  double sumHigh = 0, avgHigh = 0;

  LimitHistogram(double minFov, double maxFov) : lo(minFov), hi(maxFov) {
    N = std::max(1, Truncated(std::ceil((maxFov - minFov) / (0.2 * kDegree))));
    binW = (maxFov - minFov) / N;
    counts.assign(static_cast<size_t>(N) + 1, 0);
  }
  double value(int k) const { return lo + k * binW; }
  int bin(double v) const {
    if (v < lo) return 0;
    if (v > hi) return N;
    const int k = std::min(Truncated((v - lo) / binW), N);
    if (k >= N) return N;
    return std::abs(value(k + 1) - v) <= std::abs(v - value(k)) ? k + 1 : k;
  }
  void average() { avgHigh = countHigh > 0 ? sumHigh / static_cast<double>(countHigh) : 0; }
  void classify(int h) {
    countLow = countHigh = 0;
    sumHigh = 0;
    for (int k = 0; k <= N; ++k) {
      if (k <= h) {
        countLow += counts[k];
      } else {
        countHigh += counts[k];
        sumHigh += counts[k] * value(k);
      }
    }
    average();
  }
  // Moves only the bins between the old split o and the new split p, which gives what classify(p)
  // would as long as the sums match o. From 5 to 3, bins 4 and 5 pass to the high side.
  void reclassify(int o, int p) {
    if (p < o) {
      for (int k = p + 1; k <= o; ++k) {
        countHigh += counts[k];
        countLow -= counts[k];
        sumHigh += counts[k] * value(k);
      }
    } else if (p > o) {
      for (int k = o + 1; k <= p; ++k) {
        countHigh -= counts[k];
        countLow += counts[k];
        sumHigh -= counts[k] * value(k);
      }
    }
    average();
  }
};

typedef std::vector<double> Kernel;

Kernel GaussKernel(int s) {
  Kernel w(static_cast<size_t>(s));
  const double sigma = s / 6.0, centre = (s - 1) / 2.0;
  double sum = 0;
  for (int k = 0; k < s; ++k) sum += w[k] = std::exp(-(k - centre) * (k - centre) / (sigma * sigma));
  for (double& x : w) x /= sum;
  return w;
}

}  // namespace

// Gives each sample an odd window centred on it that stays within the m samples, so it shrinks
// towards both ends. A window of 151 gives sizes up to 77; with m = 5 it gives 1, 3, 5, 3, 1.
std::vector<int> SmoothFovSizes(int m, int window) {
  std::vector<int> sizes(static_cast<size_t>(std::max(0, m)), 0);
  const int smax = (std::max(0, window / 2) + 1) | 1;
  if (m > smax) {
    for (int i = smax / 2; i <= m - smax / 2 - 1; ++i) sizes[i] = smax;
    if (window > 1) {
      for (int k = 0; k < smax / 2 && k <= m - 1 - k; ++k) sizes[k] = sizes[m - 1 - k] = 2 * k + 1;
    }
  } else {
    for (int i = 0; i < m; ++i) sizes[i] = 2 * std::min(i, m - 1 - i) + 1;
  }
  return sizes;
}

FootageFilterAutoFov::FootageFilterAutoFov() {
  boundaryTest = [this](std::shared_ptr<ProjectBoundry> boundary, const Eigen::Quaterniond& camera,
                        Eigen::Quaterniond& view, double t) {
    return boundary->checkIfOutOfBoundry(camera, view, t, sweepTime_, sweepMode_, cameraOrientAt_);
  };
}

FootageFilterAutoFov::~FootageFilterAutoFov() = default;

void FootageFilterAutoFov::clear() {
  autoFovs.clear();
  maxFovLimits.clear();
  FootageRotation3dFilter_FIR::clear();
}

int FootageFilterAutoFov::setDynamicFov(double fov, double rangeDegrees) {
  maxFov = fov;
  fovConfigured = true;
  const double x = fov - rangeDegrees * kDegree;
  minFov = std::max(kLimitFloor, x);
  return x >= kLimitFloor ? 1 : 0;
}

int FootageFilterAutoFov::setDynamicStereoFov(double stereoFov, double distance,
                                              double rangeDegrees) {
  return setDynamicFov(RealFov(stereoFov, distance), rangeDegrees);
}

// A ratio and its reciprocal mean the same: 1.25 and 0.8 both give c / 1.25 to c * 1.25, cut to
// the bounds. A ratio that is not above zero changes nothing. Otherwise the range is stored, even
// when 0 is returned for one wider than the look-ahead can cross.
int FootageFilterAutoFov::setFovRange(double fov, double ratio) {
  if (!(ratio > 0)) return 0;
  const double c = fov > fovUpperBound ? fovUpperBound : std::max(fovLowerBound, fov);
  currentFov = c;
  double candidate;
  if (ratio > 1) {
    maxFov = std::min(fovUpperBound, c * ratio);
    candidate = c / ratio;
  } else {
    maxFov = std::min(fovUpperBound, c / ratio);
    candidate = c * ratio;
  }
  minFov = std::max(fovLowerBound, candidate);
  fovConfigured = true;
  const double threshold = lookAheadFrames * decreaseStep;
  const bool fits = std::abs(maxFov - minFov) <= threshold;
  if (!fits) {
    std::cout << "too large fov range; recommaned real/sphere fov range is : " << threshold
              << std::endl;
  }
  return fits ? 1 : 0;
}

int FootageFilterAutoFov::setStereoFovRange(double stereoFov, double distance, double ratio) {
  if (ratio < 0) return 0;
  double a, b;
  if (ratio > 1) {
    a = stereoFov / ratio;
    b = stereoFov * ratio;
  } else {
    a = stereoFov * ratio;
    b = stereoFov / ratio;
  }
  const double hi = RealFov(b, distance), lo = RealFov(a, distance);
  // The geometric mean is the centre that gives both ends back: lo = 1 and hi = 1.44 give r = 1.2
  // and centre 1.2.
  const double r = std::sqrt(hi / lo);
  return setFovRange(lo * r, r);
}

double FootageFilterAutoFov::getAutoFov(double t) const {
  const size_t i = NearestIndex(feedTimes_, t);
  return i < autoFovs.size() ? autoFovs[i] : maxFov;
}

double FootageFilterAutoFov::getAutoStereoFov(double t, double distance) const {
  const double f = getAutoFov(t);
  return f < 0 ? f : StereoFov(f, distance);
}

double FootageFilterAutoFov::getMaxFov() const { return maxFov; }
double FootageFilterAutoFov::getMaxStereoFov(double d) const { return StereoFov(maxFov, d); }
double FootageFilterAutoFov::getMinFov() const { return minFov; }
double FootageFilterAutoFov::getMinStereoFov(double d) const { return StereoFov(minFov, d); }

int FootageFilterAutoFov::getSmoothedTrack(DoubleVector& times, QuaternionVector& orients,
                                           DoubleVector& fovs) const {
  if (feedTimes_.empty()) return 1;
  times = feedTimes_;
  orients = smoothOrients_;
  fovs = autoFovs;
  return 0;
}

int FootageFilterAutoFov::setSmoothedTrack(const DoubleVector& times,
                                           const QuaternionVector& orients,
                                           const DoubleVector& fovs) {
  if (times.empty()) return 1;
  feedTimes_ = times;
  smoothOrients_ = orients;
  autoFovs = fovs;
  return 0;
}

// The raw orientations are copied first, and stabilisation kinds without a case below keep them.
// The limits depend on the final orientations, so CalMaxFovLimit has to come after the switch.
int FootageFilterAutoFov::commit() {
  smoothOrients_ = feedOrients_;
  // The limits need a stereographic boundary to copy.
  if (!std::dynamic_pointer_cast<StereoscopicProjectBoundry>(projectBoundry_) || !fovConfigured) {
    return -1;
  }
  try {
    // The rotation margin is asked for at the narrowest FOV. With none even there, or with no
    // samples, commit() returns 0 and leaves autoFovs as it was.
    projectBoundry_->setDestFov(minFov);
    if (!(projectBoundry_->getMinimalRotateThreshold() > 0) || feedTimes_.empty()) return 0;
    prepareBoundary();
    const int W = AutoFovWindow(meanTimeStep());
    switch (static_cast<int>(stabType_)) {
      case Stabilizer::VLM_ABSOLUTE_HORIZON_LINE_REFINE:
        if (projectBoundry_->cameraKind == 4) {
          OptOrientWithAbsoluteHorizonRectify(W);
        } else {
          OptOrientWithAbsoluteHorizonRefine(W, false);
        }
        break;
      case Stabilizer::VLM_RELATIVE_HORIZON_LINE_REFINE:
        OptOrientWithRelativeHorizonRefine(W, false);
        break;
      case Stabilizer::kFreeFootage:
        OptOrientWithFPVMotion(W, false);
        break;
      default:
        break;
    }
    CalMaxFovLimit();
    CalFovsByDP();
    SmoothFovs(2, 151);
  } catch (const std::exception&) {
    return -1;  // an allocation failure or a camera-orientation function that is not set
  }
  return 0;
}

bool FootageFilterAutoFov::outAt(const std::shared_ptr<StereoscopicProjectBoundry>& boundary,
                                 size_t i) {
  Eigen::Quaterniond view = smoothOrients_[i];
  return boundaryTest(boundary, feedOrients_[i].conjugate(), view, feedTimes_[i]);
}

bool FootageFilterAutoFov::CalMaxFovLimit() {
  const auto boundary = std::dynamic_pointer_cast<StereoscopicProjectBoundry>(projectBoundry_);
  if (!boundary) return false;
  // The coarse levels lie one step apart: down to minFov, but at least 10 degrees unless the floor
  // cuts it. From 100 and 80 degrees step is 20 and levels is 2, so 100, 80 and 60 are tested;
  // from 30 and 10 degrees only 30 and 10 are.
  const double step = maxFov - std::max(kLimitFloor, std::min(minFov, maxFov - 10 * kDegree));
  const size_t n = std::min({smoothOrients_.size(), feedOrients_.size(), feedTimes_.size()});
  maxFovLimits.assign(n, maxFov);
  std::vector<int> level(n, -1);
  const int levels = std::max(1, std::min(Truncated(maxFov / step), 2));
  DoubleVector ladder;
  BoundaryList ladderBoundaries, levelBoundaries;
  CalInitMaxFovLimit(step, ladder, boundary, ladderBoundaries, levelBoundaries, level, levels);
  RefineMaxFovLimit(levels, step, ladder, ladderBoundaries, level);
  return true;
}

void FootageFilterAutoFov::CalInitMaxFovLimit(
    double step, DoubleVector& ladder, const std::shared_ptr<StereoscopicProjectBoundry>& boundary,
    BoundaryList& ladderBoundaries, BoundaryList& levelBoundaries, std::vector<int>& level,
    int levels) {
  const double r = boundary->GetRoll();
  const Eigen::Quaterniond roll(std::cos(r / 2), std::sin(r / 2), 0, 0);
  const int K = std::max(0, Truncated(step / kTenth + 0.5) + 1);
  for (int k = 0; k <= K; ++k) {
    ladder.push_back((maxFov - step) + k * kTenth);
    ladderBoundaries.push_back(CopyWithFov(boundary, ladder.back(), roll));
  }
  for (int j = 0; j <= levels; ++j) {
    levelBoundaries.push_back(CopyWithFov(boundary, maxFov - j * step, roll));
  }
  // The widest level comes first, and the first that fits wins. Each worker writes only the level
  // entries of its own range, so no lock is needed.
  kerfa::ParallelRows(0, static_cast<int>(level.size()), 64, [&](int b, int e) {
    for (int i = b; i < e; ++i) {
      for (int j = 0; j <= levels; ++j) {
        if (!outAt(levelBoundaries[j], i)) {
          level[i] = j;
          break;
        }
      }
    }
  });
}

void FootageFilterAutoFov::RefineMaxFovLimit(int levels, double step, DoubleVector& ladder,
                                             BoundaryList& ladderBoundaries,
                                             const std::vector<int>& level) {
  // Level 0 keeps maxFov. Level 1 fits one step down and is refined on the ladder as built, level
  // 2 on the ladder lowered by one step. A sample that fits at no level gets the failed value
  // without a search.
  std::vector<std::vector<int>> buckets(static_cast<size_t>(levels));
  const double failed = std::max(kLimitFloor, maxFov - 2 * step);
  for (size_t i = 0; i < level.size(); ++i) {
    if (level[i] == 0) continue;
    if (level[i] == 1) {
      buckets[0].push_back(static_cast<int>(i));
    } else if (level[i] == 2 && levels >= 2) {
      buckets[1].push_back(static_cast<int>(i));
      maxFovLimits[i] = failed;
    } else {
      maxFovLimits[i] = failed;
    }
  }
  for (size_t b = 0; b < buckets.size(); ++b) {
    if (buckets[b].empty()) continue;
    if (b >= 1) {
      for (size_t k = 0; k < ladder.size(); ++k) {
        ladder[k] -= static_cast<double>(b) * step;
        ladderBoundaries[k]->updateDestFov(ladder[k]);
      }
    }
    const std::vector<int>& bucket = buckets[b];
    kerfa::ParallelRows(0, static_cast<int>(bucket.size()), 4, [&](int first, int end) {
      for (int s = first; s < end; ++s) {
        const size_t h = static_cast<size_t>(bucket[s]);
        size_t lo = 0, hi = ladder.size() - 1;
        double w = std::abs(ladder[hi] - ladder[lo]);
        // ladder[lo] fits, as the level test showed, and ladder[hi] is taken not to. The bracket
        // shrinks until it is at most 0.15 degree, which with rungs 0.1 apart means neighbours.
        // Keeping lo errs on the narrow side.
        while (w > 0.0026179938779914945) {
          const size_t m = NearestIndex(ladder, (ladder[lo] + ladder[hi]) / 2);
          if (m == lo || m == hi) break;
          if (outAt(ladderBoundaries[m], h)) {
            hi = m;
          } else {
            lo = m;
          }
          w = std::abs(ladder[hi] - ladder[lo]);
        }
        maxFovLimits[h] = std::max(kLimitFloor, ladder[lo]);
      }
    });
  }
}

// One forward pass builds each FOV from the one before. A fall starts well ahead of a tight limit
// so that small steps suffice; a rise waits until the frames ahead have stayed clear for a while.
int FootageFilterAutoFov::CalFovsByDP() {
  const DoubleVector& lim = maxFovLimits;
  currentFov = maxFov;
  const double smallest = lim.empty() ? maxFov : *std::min_element(lim.begin(), lim.end());
  // Without this the clamps below would hold a sample above a limit smaller than minFov.
  if (!lim.empty()) minFov = std::min(minFov, smallest);
  const int n = static_cast<int>(lim.size());
  autoFovs.assign(lim.size(), 0.0);
  if (n == 0) return 0;
  const double rate = feedTimes_.empty()
                          ? 0.0
                          : static_cast<double>(feedTimes_.size()) /
                                (feedTimes_.back() - feedTimes_.front());
  // One time stamp, or no time between the first and the last: every sample gets the
  // smallest limit, as a footage too short for the look-ahead.
  if (!(rate > 0) || !std::isfinite(rate)) {
    std::fill(autoFovs.begin(), autoFovs.end(), smallest);
    return 0;
  }
  // The frame counts follow the sample rate. At 30 samples per time unit the look-ahead is 105
  // frames, reactionFrames and leadFrames are 45 and a step is 1/60 degree, or half a degree per
  // time unit.
  lookAheadFrames = Truncated(3.5 * rate);
  reactionFrames = std::min(Truncated(1.5 * rate + 0.5), lookAheadFrames);
  decreaseStep = (0.5 / rate) * kDegree;
  increaseStep = decreaseStep;
  increaseScale = 0.008726646259971648;
  increaseMargin = 0;
  minLimitMargin = 0.003490658503988659;
  increaseDelayFrames = reactionFrames;
  leadFrames = Truncated(std::min(1.5 * rate + 0.5, lookAheadFrames * 0.5));
  if (n < lookAheadFrames) {
    std::fill(autoFovs.begin(), autoFovs.end(), smallest);
    return 0;
  }
  // No width between the smallest and the largest FOV: nothing to choose.
  if (!(maxFov - minFov > 0)) {
    std::fill(autoFovs.begin(), autoFovs.end(), maxFov);
    return 0;
  }

  LimitHistogram hist(minFov, maxFov);
  // Far enough ahead to fall across the whole range at one step per frame, plus two leads: 10
  // degrees at 30 samples per time unit take about 600 + 90 frames. A shorter footage caps it.
  const int P =
      std::min(Truncated(2.0 * leadFrames + std::ceil((maxFov - minFov) / decreaseStep)), n);
  // The widest FOV frame f may have and still come down to lim[j] by frame j, leaving
  // reactionFrames uncounted. A limit of 60 degrees 105 frames ahead, with 45 uncounted and steps
  // of 1/60, allows 61. A limit at maxFov binds nothing and costs infinity.
  auto cost = [&](int j, int f) {
    if (std::abs(lim[j] - maxFov) < 1e-4) return kInf;
    return lim[j] + std::max(0.0, static_cast<double>(j - f - reactionFrames) * decreaseStep);
  };
  int b = -1;
  double bLim = -1, E = kInf;
  auto consider = [&](int j, int f) {
    const double c = cost(j, f);
    if (c < E) {
      b = j;
      bLim = lim[j];
      E = c;
    }
  };
  for (int U = 0; U < std::max(P, lookAheadFrames); ++U) {
    if (U < lookAheadFrames) {
      const int k = hist.bin(lim[U]);
      ++hist.counts[k];
      if (lim[U] < hist.minValue) {
        hist.minBin = k;
        hist.minValue = hist.value(k);
      }
    }
    if (U < P) consider(std::min(U, n - 1), 0);
  }
  int windowSize = P;
  double S = std::min(hist.value(hist.bin(currentFov)), E);
  S = S > maxFov ? maxFov : std::max(minFov, S);
  hist.classify(hist.bin(S));
  autoFovs[0] = S;
  int counter = 0;
  for (int f = 1; f < n; ++f) {
    const double w = autoFovs[f - 1];
    // Slide the histogram.
    const int h = hist.bin(w);
    const bool adding = f <= n - lookAheadFrames;
    const int a = hist.bin(adding ? lim[f - 1 + lookAheadFrames] : lim[n - 1]);
    if (adding) {
      ++hist.counts[a];
      if (a > h) {
        ++hist.countHigh;
        hist.sumHigh += hist.value(a);
      } else {
        ++hist.countLow;
      }
    }
    const int r = hist.bin(lim[f - 1]);
    --hist.counts[r];
    if (r > h) {
      --hist.countHigh;
      hist.sumHigh -= hist.value(r);
    } else {
      --hist.countLow;
    }
    // With a == r the occupied bins stay the same, also when nothing is added, since the last
    // sample's limit is still counted. Otherwise the minimum drops to the new bin or is sought
    // upwards from the old one.
    if (a != r) {
      if (adding && a < hist.minBin) {
        hist.minBin = a;
      } else {
        for (int k = hist.minBin; k <= hist.N; ++k) {
          if (hist.counts[k] != 0) {
            hist.minBin = k;
            break;
          }
        }
      }
      hist.minValue = hist.value(hist.minBin);
    }
    hist.average();
    // Move the window to start at f.
    const int i = f - 1, m = windowSize;
    if (m > 0) {
      // When the tightest frame b is the one leaving, the rest of the window is searched again.
      // Otherwise b is one frame nearer, so its cost falls by one step, but not below its limit.
      if (b == i) {
        if (m <= 1) {
          E = kInf;
        } else {
          b = i + m - 1;
          bLim = lim[b];
          E = cost(b, f);
          for (int s = i + m - 2; s > i; --s) consider(s, f);
        }
      } else {
        E = std::max(bLim, E - decreaseStep);
      }
      --windowSize;
    }
    if (f <= n - P) {
      consider(std::min(f + P - 1, n - 1), f);
      ++windowSize;
    }
    // Hold, narrow or widen.
    double next = w;
    // Narrow when the ceiling E is less than a bin above the current FOV and the limit behind it
    // is below that FOV.
    if (E < w + hist.binW && bLim < w) {
      next = w - decreaseStep;
      counter = 0;
    } else if (hist.avgHigh - w > increaseMargin && hist.minValue - w > minLimitMargin) {
      // Widening also needs the ceiling c, lowered by the lead, to exceed what leadFrames of
      // widening would reach. The conditions must hold for more than increaseDelayFrames frames in
      // a row, which keeps the FOV from swinging back and forth; after that each further frame may
      // widen.
      const double c =
          std::abs(bLim - maxFov) < 1e-4
              ? kInf
              : bLim + std::max(0.0, static_cast<double>(b - f - reactionFrames - leadFrames) *
                                         decreaseStep);
      const double cap = std::min(w + leadFrames * increaseStep, maxFov);
      if (c > cap) {
        if (++counter > increaseDelayFrames) {
          // A gap of half a degree or more gives a full step and a quarter degree half a step, so
          // the FOV slows down as it nears the mean.
          next = w + increaseStep * std::min(1.0, (hist.avgHigh - w - increaseMargin) /
                                                      increaseScale);
        }
      } else {
        counter = 0;
      }
    } else {
      counter = 0;
    }
    next = next > maxFov ? maxFov : std::max(minFov, next);
    // The split must follow the FOV here, because the next round sorts limits into high and low
    // against the bin of the new value.
    hist.reclassify(hist.bin(w), hist.bin(next));
    autoFovs[f] = next;
  }
  return 0;
}

// Smooths with a Gaussian whose size varies per sample: it shrinks where the mean would exceed the
// limit, and the shrinkage is spread to the neighbours to avoid jumps. Results go to C, so a pass
// reads only the track it started with.
void FootageFilterAutoFov::SmoothFovs(int passes, int window) {
  const int m = static_cast<int>(std::min(autoFovs.size(), maxFovLimits.size()));
  if (m == 0) return;
  DoubleVector C = autoFovs;
  const int smax = (std::max(0, window / 2) + 1) | 1;
  std::vector<Kernel> kernels(static_cast<size_t>(smax) + 1);
  for (int s = 1; s <= smax; s += 2) kernels[s] = GaussKernel(s);
  const DoubleVector& lim = maxFovLimits;
  for (int pass = 0; pass < passes; ++pass) {
    const std::vector<int> sizes = SmoothFovSizes(m, window);
    auto smoothed = [&](int i, int s) {
      const Kernel& g = kernels[s];
      double v = 0;
      for (int k = 0; k < s; ++k) v += g[k] * autoFovs[i - (s - 1) / 2 + k];
      return v;
    };
    // Fit test: the largest size whose value stays under the limit.
    std::vector<int> reduced(static_cast<size_t>(m), 0);
    for (int i = 0; i < m; ++i) {
      const int hiS = sizes[i];
      if (hiS == 0) continue;
      const double at = smoothed(i, hiS);
      if (!(at > lim[i])) {
        C[i] = at;
        continue;
      }
      const double atOne = smoothed(i, 1);
      if (atOne > lim[i]) {
        C[i] = atOne;
        reduced[i] = 1;
        continue;
      }
      // l fits and h does not, and both stay odd. From 1 and 77 the next size is 39; the loop ends
      // when they are neighbouring odd numbers.
      int l = 1, h = hiS;
      while (l + 2 < h) {
        const int o = ((l + h) / 2) | 1;
        if (!(smoothed(i, o) > lim[i])) {
          l = o;
        } else {
          h = o;
        }
      }
      const double vh = smoothed(i, h);
      if (lim[i] >= vh) {
        C[i] = vh;
        reduced[i] = h;
      } else {
        C[i] = smoothed(i, l);
        reduced[i] = l;
      }
    }
    // Spread each reduction smoothly to the neighbours.
    std::vector<int> spread(static_cast<size_t>(m), 0);
    for (int x = 0; x < m; ++x) {
      const int r = reduced[x];
      if (r == 0) continue;
      const int s = sizes[x];
      const Kernel& g = kernels[s];
      const int hc = (s - 1) / 2;
      // The allowed size grows from r at x along the kernel's shape to about s at distance hc,
      // then by at least 1 per sample. The case s == 1 is split off because g[1] does not exist
      // there.
      const double slope = s == 1 ? 1.0 : std::max(1.0, (g[1] - g[0]) * (s - r) / g[hc]);
      auto ramp = [&](int d) {
        const double atH = r + (s - r) * (1 - g[0] / g[hc]);
        if (d <= hc) return r + (s - r) * (1 - g[hc - d] / g[hc]);
        return atH + (d - hc) * slope;
      };
      auto walk = [&](int idx, int d) {
        const int cand = Truncated(ramp(d)) | 1;
        // Ends the walk where the ramp has caught up with the neighbour's own size. Where two
        // ramps overlap, the smaller size stays.
        if (sizes[idx] <= cand) return false;
        if (spread[idx] == 0 || spread[idx] > cand) spread[idx] = cand;
        return true;
      };
      for (int idx = x, d = 0; idx >= 0 && walk(idx, d); --idx, ++d) {
      }
      for (int idx = x, d = 0; idx < m && walk(idx, d); ++idx, ++d) {
      }
    }
    // Smooth the sizes, then the values at the final sizes.
    for (int i = 0; i < m; ++i) {
      const int s = sizes[i];
      if (s == 0) continue;
      const Kernel& g = kernels[s];
      double a = 0;
      for (int k = 0; k < s; ++k) {
        const int j = i - (s - 1) / 2 + k;
        a += g[k] * (spread[j] != 0 ? spread[j] : sizes[j]);
      }
      const int t = Truncated(a + 0.5) | 1;
      int finalSize = 0;
      // A sample no ramp has reached keeps its earlier result unless the mean size fell below its
      // own; one that was reached may not exceed its ramp.
      if (spread[i] == 0) {
        if (a < s) finalSize = t;
      } else {
        finalSize = std::min(t, spread[i]);
      }
      if (finalSize <= 0) continue;
      finalSize = std::min(finalSize, s);
      const double v = smoothed(i, finalSize);
      // CalFovsByDP has lowered minFov to the smallest limit or less, so the outer max can't lift
      // a value above its limit.
      C[i] = std::max(minFov, std::min(maxFov, std::min(v, lim[i])));
    }
    autoFovs = C;
  }
}

}  // namespace vlm
