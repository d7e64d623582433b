/*
 * Finds, for each pixel of a lens's map, where in the lens image to sample, by matching the
 * position to the readout moment at which it was captured. A request spreads 51 times over the
 * readout, fetches their orientations and hands them to the CPU loop or the Metal kernel. The CPU
 * path has finished on return; the Metal path has only submitted, and Wait completes the map. The
 * stabiliser and setPanoMappingFunction must be in place before a request.
 */
#include "stillvane/stillvane_render2.h"

#include <cmath>

#include "kerfabase/parallel_rows.h"
#include "stabilizer/gyro/gyro_guard.h"

namespace stillvane {
namespace {

constexpr int kIntervals = kReadoutSamples - 1;
// Fixed-point steps on the readout time stop once a position moves less than this.
constexpr double kSettled = 4.0;

void Store4(float* out, const Eigen::Quaterniond& q) {
  out[0] = static_cast<float>(q.x());
  out[1] = static_cast<float>(q.y());
  out[2] = static_cast<float>(q.z());
  out[3] = static_cast<float>(q.w());
}

}  // namespace

// A failed Metal start drops the old map object but leaves computeType_ as it was, so an instance
// that already ran on Metal then gets -1 from its requests.
int StillvaneRender2::Init(int computeType, int width, int height) {
  if (computeType == VULKAN) return -1;
  if (computeType == METAL) {
    metalMap_ = std::make_shared<StillvaneMapMetal>();
    if (metalMap_->Init(width, height) != 0) {
      metalMap_.reset();
      return -1;
    }
    computeType_ = METAL;
    return 0;
  }
  computeType_ = computeType;
  return 0;
}

int StillvaneRender2::getFlowMap(FlowMapRef map, const Eigen::Quaterniond& qwm,
                                 const Eigen::Quaterniond& qci, double time, double sweepTime,
                                 vlm::SweepMode mode, const Eigen::Vector2d& shift) {
  return vlm::Stabilizer::GuardedCall("flow map", [&] {
    return flowMap(false, map, qwm, qci, time, sweepTime, mode, shift);
  }, "StillvaneRender2");
}

int StillvaneRender2::getFlowMapNew(FlowMapRef map, const Eigen::Quaterniond& qwm,
                                    const Eigen::Quaterniond& qci, double time, double sweepTime,
                                    vlm::SweepMode mode, const Eigen::Vector2d& shift) {
  return vlm::Stabilizer::GuardedCall("flow map", [&] {
    return flowMap(true, map, qwm, qci, time, sweepTime, mode, shift);
  }, "StillvaneRender2");
}

int StillvaneRender2::flowMap(bool oneAtATime, FlowMapRef& map, const Eigen::Quaterniond& qwm,
                              const Eigen::Quaterniond& qci, double time, double sweepTime,
                              vlm::SweepMode mode, const Eigen::Vector2d& shift) {
  if (!stabilizer) return -1;
  Eigen::Quaterniond qs = Eigen::Quaterniond::Identity();
  stabilizer->getSmoothedQuaternion(qs, time);
  // Read right to left: qwm first, then the smoothed orientation, then qci. Taken at the frame's
  // centre time, it gives each pixel its first guess before its readout time is known.
  const Eigen::Quaterniond q_c0_f0 = qci * qs * qwm;
  const double t0 = time - 0.5 * sweepTime;
  rowTimes_.resize(kReadoutSamples);
  // The factor 0.02 is 1 / kIntervals and has to change with it. For time 1.0 and a sweep of 0.02
  // s, t0 is 0.99, the samples lie 0.0004 s apart and k = 25 falls on 1.0.
  for (int k = 0; k < kIntervals; ++k) rowTimes_[k] = t0 + (k * 0.02) * sweepTime;
  rowTimes_[kIntervals] = t0 + sweepTime;
  if (oneAtATime) {
    // The smoothed queries' statuses are not looked at: this never fails.
    rowQuats_.clear();
    for (double t : rowTimes_) {
      Eigen::Quaterniond q = Eigen::Quaterniond::Identity();
      stabilizer->getSmoothedQuaternion(q, t);
      rowQuats_.push_back(q);
    }
  } else if (stabilizer->getMultipleQuaternions(rowTimes_, rowQuats_) == -1 ||
             rowQuats_.size() != rowTimes_.size()) {
    return -1;
  }
  // Normalised positions already are fractions of (size - 1); pixels are read out over the
  // full size.
  const Eigen::Vector2d invSize =
      normalize_ != 0 ? Eigen::Vector2d(1, 1)
                      : Eigen::Vector2d(1.0 / sourceSize_.x(), 1.0 / sourceSize_.y());
  if (computeType_ == METAL) return FlowMapMetal(map, qwm, qci, q_c0_f0, mode, invSize, shift);
  FlowMapCpu(map, qwm, qci, q_c0_f0, mode, invSize, shift);
  return 0;
}

namespace {

// The orientation across the readout: the 51 samples and, per interval, the constants of
// Eigen's slerp between its ends, so that a pixel costs two sines instead of four trig calls.
class ReadoutTrack {
 public:
  // Keeps a reference to the samples, so the vector must outlive the track and stay unchanged; it
  // must hold 51 entries, since the last interval reads samples[50].
  explicit ReadoutTrack(const QuaternionVector& samples) : samples_(samples) {
    for (int i = 0; i < kIntervals; ++i) {
      Interval& s = intervals_[i];
      const Eigen::Quaterniond& a = samples[i];
      const Eigen::Quaterniond& b = samples[i + 1];
      s.same = a.coeffs() == b.coeffs();
      s.d = a.coeffs().dot(b.coeffs());
      // q and -q are the same rotation: the absolute dot gives the shorter arc, and at() negates
      // the second weight when the dot was negative.
      const double absD = std::abs(s.d);
      // Almost parallel ends have sin(theta) near zero, so dividing by it would blow up; linear
      // weights take over there.
      s.linear = absD >= 1 - Eigen::NumTraits<double>::epsilon();
      if (!s.linear) {
        s.theta = std::acos(absD);
        s.sinTheta = std::sin(s.theta);
      }
    }
  }

  // As Eigen's slerp of the interval's ends at the fraction f * 50 - i; between equal ends
  // their value.
  Eigen::Quaterniond at(double f) const {
    // f counts intervals: 12.25 means a quarter of the way from sample 12 to sample 13. The limits
    // are tested on the double, as converting one outside int's range is undefined.
    const double i = std::floor(f);
    if (i < 0) return samples_[0];
    if (i > kIntervals - 1) return samples_[kIntervals];
    const int k = static_cast<int>(i);
    const Interval& s = intervals_[k];
    if (s.same) return samples_[k];
    const double t = f - i;
    double w0, w1;
    if (s.linear) {
      w0 = 1 - t;
      w1 = t;
    } else {
      w0 = std::sin((1 - t) * s.theta) / s.sinTheta;
      w1 = std::sin(t * s.theta) / s.sinTheta;
    }
    // With ends q and -q the weights become 1 - t and -t, which sum back to q instead of
    // cancelling out halfway.
    if (s.d < 0) w1 = -w1;
    Eigen::Quaterniond q;
    q.coeffs() = w0 * samples_[k].coeffs() + w1 * samples_[k + 1].coeffs();
    return q;
  }

 private:
  struct Interval {
    double d = 1, theta = 0, sinTheta = 0;
    bool same = false, linear = true;
  };
  const QuaternionVector& samples_;
  Interval intervals_[kIntervals];
};

// A nonzero mode reads out along y, mode 0 along x; is_horizon_sweep in the Metal parameters must
// follow the same split. Row 250 of a 1000-pixel image gives 0.25 * 50 = 12.5.
double ReadoutFraction(const Eigen::Vector2d& pos, vlm::SweepMode mode,
                       const Eigen::Vector2d& invSize) {
  return (mode != 0 ? pos.y() * invSize.y() : pos.x() * invSize.x()) * kIntervals;
}

}  // namespace

Eigen::Quaterniond StillvaneRender2::rowQuaternion(const Eigen::Vector2d& pos,
                                                   vlm::SweepMode mode,
                                                   const Eigen::Vector2d& invSize) const {
  return ReadoutTrack(rowQuats_).at(ReadoutFraction(pos, mode, invSize));
}

void StillvaneRender2::FlowMapCpu(FlowMapRef map, const Eigen::Quaterniond& qwm,
                                  const Eigen::Quaterniond& qci,
                                  const Eigen::Quaterniond& q_c0_f0, vlm::SweepMode mode,
                                  const Eigen::Vector2d& invSize, const Eigen::Vector2d& shift) {
  const int rows = static_cast<int>(map.rows());
  const int cols = static_cast<int>(map.cols());
  if (rows == 0 || !projection_ || rowQuats_.size() != kReadoutSamples) return;
  const vlm::GeometryWrapperBase& lens = *projection_;
  const ReadoutTrack track(rowQuats_);
  // The shift is added to the finished position only, so it does not move the pixel's readout
  // time, and the (-1, -1) marker stays free of it.
  const float sx = static_cast<float>(shift.x());
  const float sy = static_cast<float>(shift.y());
  // Longitudes repeat on every row: their sines and cosines once per column.
  std::vector<double> cosPhi(static_cast<size_t>(cols)), sinPhi(static_cast<size_t>(cols));
  for (int x = 0; x < cols; ++x) {
    const double phi = Longitude(grid_, x);
    cosPhi[static_cast<size_t>(x)] = std::cos(phi);
    sinPhi[static_cast<size_t>(x)] = std::sin(phi);
  }
  auto mapping = [&](const Eigen::Vector2d& pos) {
    return qci * track.at(ReadoutFraction(pos, mode, invSize)) * qwm;
  };
  // Bands share the track, the tables and the lens for reading and write only their own rows, so
  // the body must not gain shared mutable state.
  kerfa::ParallelRows(0, rows, 1, [&](int b, int e) {
    for (int y = b; y < e; ++y) {
      const double theta = Latitude(grid_, y);
      const double cosTheta = std::cos(theta), sinTheta = std::sin(theta);
      for (int x = 0; x < cols; ++x) {
        const Eigen::Vector3d v(cosTheta * cosPhi[static_cast<size_t>(x)],
                                cosTheta * sinPhi[static_cast<size_t>(x)], sinTheta);
        Eigen::Vector2d pos;
        Eigen::Vector2f& out = map(y, x);
        // A rotation equal to the one last projected gives the same position again: skip it
        // (a readout without motion needs one projection per pixel).
        Eigen::Quaterniond used = q_c0_f0;
        bool ok = ProjectDirection(lens, v, used, scale_, pos);
        if (!ok) {
          out = Eigen::Vector2f(-1, -1);
          continue;
        }
        // Projects under q unless it equals the rotation last used; pos then still holds the
        // answer and ok its status.
        auto projectAt = [&](const Eigen::Quaterniond& q) {
          if (q.coeffs() == used.coeffs()) return ok;
          used = q;
          ok = ProjectDirection(lens, v, used, scale_, pos);
          return ok;
        };
        // A failed projection does not end the loop: pos is used as it was left, and only the last
        // status decides the pixel. In source pixels a move from (500, 300) to (503, 301) is 3.2
        // long and stops it.
        for (int k = 0; k < 4; ++k) {
          const Eigen::Vector2d prev = pos;
          projectAt(mapping(pos));
          if ((pos - prev).norm() < kSettled) break;
        }
        if (projectAt(mapping(pos))) {
          out = Eigen::Vector2f(sx + static_cast<float>(pos.x()), sy + static_cast<float>(pos.y()));
        } else {
          out = Eigen::Vector2f(-1, -1);
        }
      }
    }
  });
}

int StillvaneRender2::FlowMapMetal(FlowMapRef map, const Eigen::Quaterniond& qwm,
                                   const Eigen::Quaterniond& qci,
                                   const Eigen::Quaterniond& q_c0_f0, vlm::SweepMode mode,
                                   const Eigen::Vector2d& invSize, const Eigen::Vector2d& shift) {
  // Cleared before anything can fail, so that a Wait after a failed submission has no old map to
  // copy into.
  stagingTarget_ = nullptr;
  if (!metalMap_ || rowQuats_.size() != kReadoutSamples) return -1;
  gpuParam_.inv_src_size[0] = static_cast<float>(invSize.x());
  gpuParam_.inv_src_size[1] = static_cast<float>(invSize.y());
  Store4(gpuParam_.qci, qci);
  Store4(gpuParam_.qwm, qwm);
  Store4(gpuParam_.q_c0_f0, q_c0_f0);
  gpuParam_.shift[0] = static_cast<float>(shift.x());
  gpuParam_.shift[1] = static_cast<float>(shift.y());
  gpuParam_.is_horizon_sweep = mode == 0 ? 1 : 0;
  double quats[kReadoutSamples * 4];
  for (int k = 0; k < kReadoutSamples; ++k) {
    for (int c = 0; c < 4; ++c) quats[4 * k + c] = rowQuats_[k].coeffs()[c];
  }
  const int rows = static_cast<int>(map.rows());
  const int cols = static_cast<int>(map.cols());
  cv::Mat header;
  // Contiguous rows: the header wraps the map's own memory, 8 bytes per pixel for two floats, and
  // no staging copy is needed. The caller must keep that memory alive until Wait.
  if (map.outerStride() == map.cols()) {
    header = cv::Mat(rows, cols, CV_32FC2, map.data(), static_cast<size_t>(cols) * 8);
  } else {
    // The kernel's download writes whole contiguous rows.
    staging_.create(rows, cols, CV_32FC2);
    header = staging_;
  }
  const int r = metalMap_->Submit(gpuParam_, quats, header);
  if (r == 0 && header.data != reinterpret_cast<uchar*>(map.data())) {
    stagingTarget_ = map.data();
    stagingStride_ = map.outerStride();
  }
  return r;
}

int StillvaneRender2::Wait() {
  if (computeType_ != METAL || !metalMap_) return 0;
  const int r = metalMap_->Wait();
  Eigen::Vector2f* target = stagingTarget_;
  // Forgotten even when the wait failed, so no later Wait writes through the pointer again.
  stagingTarget_ = nullptr;
  if (r == 0 && target != nullptr) {
    for (int y = 0; y < staging_.rows; ++y) {
      const Eigen::Vector2f* src = staging_.ptr<Eigen::Vector2f>(y);
      // The stride counts pixels, not bytes: at 48 for 40 columns, row 2 starts at element 96 and
      // the padding is left alone.
      Eigen::Vector2f* dst = target + y * stagingStride_;
      for (int x = 0; x < staging_.cols; ++x) dst[x] = src[x];
    }
  }
  return r;
}

}  // namespace stillvane
