/*
 * Smooths sequences of orientations and pulls smoothed frames back toward what the recorded image
 * allows. The box filters average once over a sliding window and then constrain every frame; the
 * iterated ones constrain inside each pass, so a correction spreads to neighbouring frames in the
 * next. Each iterated pass reads one sequence and writes another, which lets its frames run in
 * parallel. Filters that take a boundary check it and the reference lengths before they touch the
 * sequence.
 */
#include "stabilizer/gyro/sequence_filters.h"

#include <Eigen/SVD>
#include <algorithm>
#include <cmath>
#include <exception>
#include <iostream>
#include <utility>

#include "kerfabase/parallel_rows.h"
#include "lens/orient_constraints.h"

namespace vlm {
namespace {

// Below this half rotation between two passes (about 0.1 degree) the iterated filters stop early.
constexpr double kEarlyStopAngle = 0.001745;

Eigen::Quaterniond Slerp(const Eigen::Quaterniond& u, const Eigen::Quaterniond& v, double t) {
  return u.slerp(t, v);  // not renormalised; linear weights when nearly equal
}

// Spherical counterpart of (p + q + r) / 3.
Eigen::Quaterniond ThreePoint(const Eigen::Quaterniond& p, const Eigen::Quaterniond& q,
                              const Eigen::Quaterniond& r) {
  // The weights come out as a third each. For turns about one axis by 0, 3 and 9 degrees the inner
  // steps give 1 and 7, and halfway between them is 4, the mean.
  return Slerp(Slerp(p, q, 0.3333333333333333), Slerp(q, r, 0.6666666666666666), 0.5);
}

// The list can only tighten the threshold. With limits {0.1, 0.5} and threshold 0.3, frame 0 gets
// 0.1, frame 1 gets 0.3, and frame 2, past the end, also 0.3.
double FrameLimit(const LimitVector& limits, size_t j, double threshold) {
  return (j < limits.size() && limits[j] < threshold) ? limits[j] : threshold;
}

// Cosine of half the largest turn of any frame between two passes.
double SmallestCosine(const QuaternionVector& now, const QuaternionVector& before) {
  double x = 1;
  for (size_t j = 0; j < now.size(); ++j) {
    // The absolute value makes q and -q count as one orientation, and the norms are divided out
    // because Slerp results are not renormalised.
    const double d = std::abs(now[j].coeffs().dot(before[j].coeffs()));
    const double n = now[j].norm() * before[j].norm();
    x = std::min(x, n == 0 ? d : d / n);
  }
  return x;
}

bool Covers(const QuaternionVector& reference, const QuaternionVector& q) {
  return reference.size() >= q.size();
}

// The common scheme of the iterated filters that exchange q and their working copy after each
// pass. `constrain(k, i)` turns the three-point average of frame i into its stored value.
// Returns the pass at which the early stop fired, or -1.
template <class Constrain>
int IterateExchanging(QuaternionVector& q, int passes, bool earlyStop, const Constrain& constrain) {
  if (passes <= 0) return -1;
  QuaternionVector w;
  try {
    // Besides serving as a buffer, the copy supplies the first and last frames, which no pass
    // writes. If it cannot be allocated, q stays as it was.
    w = q;
  } catch (const std::exception&) {
    return -1;
  }
  const int n = static_cast<int>(q.size());
  for (int p = 0; p < passes; ++p) {
    const QuaternionVector& src = q;
    kerfa::ParallelRows(1, n - 1, 1, [&](int b, int e) {
      for (int i = b; i < e; ++i) {
        w[i] = constrain(ThreePoint(src[i - 1], src[i], src[i + 1]), static_cast<size_t>(i));
      }
    });
    std::swap(q, w);
    // After the swap q is the new pass and w the one before. The dot product of unit quaternions
    // is the cosine of half the turn, hence the comparison with a half angle.
    if (earlyStop && std::acos(SmallestCosine(q, w)) < kEarlyStopAngle) return p;
  }
  return -1;
}

template <class Constrain>
void BoxThenConstrain(QuaternionVector& q, int window, const Constrain& constrain) {
  // A window the box filter refuses leaves q unsmoothed, but the constraint below still runs, on
  // every frame including the ends.
  QuaternionBoxFilter(q, q, window);
  const int n = static_cast<int>(q.size());
  for (int j = 0; j < n; ++j) q[j] = constrain(q[j], static_cast<size_t>(j));
}

}  // namespace

void QuaternionBoxFilter(const QuaternionVector& in, QuaternionVector& out, int window) {
  if (out.size() < in.size()) return;
  QuaternionVector src;
  try {
    // in and out may be one sequence, and the running sum later subtracts entries whose smoothed
    // values have been written by then.
    src = in;
  } catch (const std::exception&) {
    return;
  }
  const int n = static_cast<int>(src.size());
  const int half = std::min(window / 2, n / 2 - 1);
  const int length = 2 * half + 1;
  if (2 * half + 2 >= n || length < 4) return;

  Eigen::Matrix4d sum = Eigen::Matrix4d::Zero();
  auto add = [&](int k, double sign) {
    // The outer product is the same for v and -v, so mixed signs in the input cannot cancel out.
    const Eigen::Vector4d& v = src[k].coeffs();
    sum += sign * (v * v.transpose());
  };
  auto write = [&](int k) {
    // The first left singular vector belongs to the largest singular value and is the unit
    // quaternion that fits the window best. Its sign is arbitrary, so consecutive outputs may
    // differ in sign.
    Eigen::JacobiSVD<Eigen::Matrix4d> svd(sum, Eigen::ComputeFullU);
    out[k].coeffs() = svd.matrixU().col(0);
  };
  // The window grows from the start, with an output at each odd count. For length 5, frame 0 is
  // written from itself, frame 1 from 0..2 and frame 2 from 0..4.
  for (int k = 0; k < length; ++k) {
    add(k, 1);
    if (k % 2 == 0) write(k / 2);
  }
  for (int s = 0; s + length < n; ++s) {
    // The sum moves on to s + 1 .. s + length, centred on s + 1 + half: with length 5 and s = 0,
    // frames 1..5 go to frame 3.
    add(s + length, 1);
    add(s, -1);
    write(s + half + 1);
  }
  for (int k = n - length; k < n; ++k) {
    // The window shrinks toward the last frame. With n = 9 and length 5, dropping frame 5 leaves
    // 6..8 for frame 7, and dropping frame 7 leaves frame 8 to itself.
    add(k, -1);
    const int remaining = n - 1 - k;
    if (remaining % 2 == 1) write(n - 1 - (remaining - 1) / 2);
  }
}

void QuaternionBoxFilterWithBoundry(QuaternionVector& q, const QuaternionVector& raw,
                                    const LimitVector& limits,
                                    std::shared_ptr<ProjectBoundry> boundary, int window) {
  if (!boundary || !Covers(raw, q)) return;
  const double minimal = boundary->getMinimalRotateThreshold();
  BoxThenConstrain(q, window, [&](const Eigen::Quaterniond& s, size_t j) {
    return boundryConstrainOrient(s, raw[j], boundary, FrameLimit(limits, j, minimal));
  });
}

void QuaternionConstrainedBoxFilter(QuaternionVector& q, const QuaternionVector& raw,
                                    const LimitVector& limits,
                                    std::shared_ptr<ProjectBoundry> boundary, int window) {
  if (!boundary || !Covers(raw, q)) return;
  const double minimal = boundary->getMinimalRotateThreshold();
  const double maximal = boundary->getMaxinalRotatThreshold();
  BoxThenConstrain(q, window, [&](const Eigen::Quaterniond& s, size_t j) {
    return boundryConstrainOrient2(s, raw[j], boundary, minimal, FrameLimit(limits, j, maximal));
  });
}

void QuatConstrainedBoxFilterWithHorizonRectification(QuaternionVector& q,
                                                      const QuaternionVector& raw,
                                                      const QuaternionVector& horizon,
                                                      std::shared_ptr<ProjectBoundry> boundary,
                                                      int window) {
  if (!boundary || !Covers(raw, q) || !Covers(horizon, q)) return;
  BoxThenConstrain(q, window, [&](const Eigen::Quaterniond& s, size_t j) {
    // The argument order differs from the other constraints: raw and horizon come first, the
    // smoothed orientation third.
    return boundryConstrainOrientWithHorizonRectification(raw[j], horizon[j], s, boundary);
  });
}

void QuaternionIteratorWindowFilterWithBoundry(QuaternionVector& q, const QuaternionVector& raw,
                                               const LimitVector& limits,
                                               std::shared_ptr<ProjectBoundry> boundary,
                                               int passes) {
  if (!boundary || !Covers(raw, q)) return;
  const double minimal = boundary->getMinimalRotateThreshold();
  IterateExchanging(q, passes, false, [&](const Eigen::Quaterniond& k, size_t i) {
    return boundryConstrainOrient(k, raw[i], boundary, FrameLimit(limits, i, minimal));
  });
}

void QuaternionIteratorWindowFilterWithBoundry2(QuaternionVector& q, const QuaternionVector& raw,
                                                const LimitVector& limits,
                                                std::shared_ptr<ProjectBoundry> boundary,
                                                int passes, bool earlyStop) {
  if (!boundary || !Covers(raw, q)) return;
  const double maximal = boundary->getMaxinalRotatThreshold();
  if (boundary->cameraKind == 2) {
    const double minimal = boundary->getMinimalRotateThreshold();
    IterateExchanging(q, passes, earlyStop, [&](const Eigen::Quaterniond& k, size_t i) {
      return boundryConstrainOrientPano(k, raw[i], boundary, minimal,
                                        FrameLimit(limits, i, maximal));
    });
  } else {
    IterateExchanging(q, passes, earlyStop, [&](const Eigen::Quaterniond& k, size_t i) {
      return boundryConstrainOrient2(k, raw[i], boundary, 0, FrameLimit(limits, i, maximal));
    });
  }
}

void QuatConstrainedIterWindowFilterWithHorizonRectification(
    QuaternionVector& q, const QuaternionVector& raw, const QuaternionVector& horizon,
    std::shared_ptr<ProjectBoundry> boundary, int passes, bool earlyStop) {
  if (!boundary || !Covers(raw, q) || !Covers(horizon, q)) return;
  const int stoppedAt =
      IterateExchanging(q, passes, earlyStop, [&](const Eigen::Quaterniond& k, size_t i) {
        return boundryConstrainOrientWithHorizonRectification(raw[i], horizon[i], k, boundary);
      });
  // The index counts from 0, so a stop after the first pass prints 0.
  if (stoppedAt >= 0) std::cout << "Iter time is:" << stoppedAt << std::endl;
}

void QuaternionWindowFilterWithBoundry(QuaternionVector& q, const QuaternionVector& fallback,
                                       const QuaternionVector& camera, const LimitVector&,
                                       const std::shared_ptr<ProjectBoundry>& boundary,
                                       int passes) {
  if (!boundary || !Covers(fallback, q) || !Covers(camera, q) || passes <= 0) return;
  QuaternionVector w = q;
  const int n = static_cast<int>(q.size());
  for (int p = 0; p < passes; ++p) {
    kerfa::ParallelRows(1, n - 1, 1, [&](int b, int e) {
      for (int i = b; i < e; ++i) {
        Eigen::Quaterniond k = ThreePoint(w[i - 1], w[i], w[i + 1]);
        Eigen::Quaterniond relative = camera[i].conjugate() * k;
        const double norm = relative.norm();
        if (norm > 0) relative.coeffs() /= norm;
        if (boundary->checkIfOutOfBoundry(relative)) {
          BoundaryConstrainOrient(camera[i], fallback[i], k, boundary);
        }
        q[i] = k;
      }
    });
    w = q;
  }
}

void BoundaryConstrainOrient(const Eigen::Quaterniond& camera, const Eigen::Quaterniond& fallback,
                             Eigen::Quaterniond& s,
                             const std::shared_ptr<ProjectBoundry>& boundary) {
  if (!boundary) return;
  // Neither end is tested: s is taken to be outside and fallback inside, so an s already inside
  // would still move by 1/128. If the view comes inside at 0.3 of the arc, the steps 0.5, 0.25,
  // 0.375, 0.3125, 0.28125, 0.296875 and 0.3046875 end with inside = 39/128.
  double inside = 1, outside = 0;
  const Eigen::Quaterniond toCamera = camera.conjugate();
  for (int k = 0; k < 7; ++k) {
    const double t = (inside + outside) / 2;
    const Eigen::Quaterniond candidate = Slerp(s, fallback, t);
    if (boundary->checkIfOutOfBoundry(toCamera * candidate)) {
      outside = t;
    } else {
      inside = t;
    }
  }
  s = Slerp(s, fallback, inside);
}

void SpherePositionFilter(Vector3dVector& p, double angleDegrees, int passes) {
  const size_t n = p.size();
  if (n < 3) return;
  const double cosAngle = std::cos(angleDegrees * 0.017453292519943295);
  const Vector3dVector anchors = p;
  Vector3dVector w = p;
  const int count = std::max(passes, 1);
  for (int pass = 0; pass < count; ++pass) {
    for (size_t i = 0; i + 2 < n; ++i) {
      const double d = p[i].dot(p[i + 2]);
      // For unit vectors with dot product d the half sum has length sqrt((1 + d) / 2), so dividing
      // by it gives a unit midpoint.
      const Eigen::Vector3d mid = (p[i] + p[i + 2]) * 0.5 / std::sqrt((d + 1) * 0.5);
      // The pull is gradual, not a clamp: with a 60 degree limit and a midpoint 90 degrees off, t
      // = (0.5 - 0) * 0.5 = 0.25.
      const double t = std::max(0.0, cosAngle - mid.dot(anchors[i + 1])) * 0.5;
      slerp(mid, anchors[i + 1], w[i + 1], t);
    }
    std::swap(p, w);
  }
}

Eigen::Vector2d ToEulerAngle(const Eigen::Quaterniond& q, const Eigen::Vector2d& previous) {
  const double x = q.x(), y = q.y(), z = q.z(), w = q.w();
  double yaw = std::atan2(2 * (x * y + w * z), 1 - 2 * (y * y + z * z));
  const double a = 1 - 2 * (x * x + y * y);
  const double b = 2 * (y * z + w * x);
  double c = std::sqrt(a * a + b * b);
  // Yaw is moved into [0, pi] and the sign of the cosine carries the half turn instead. A turn of
  // -90 degrees about z becomes yaw pi / 2 with c = -1, so pitch is pi, and `second` reads (0, 3
  // pi / 2).
  if (yaw < 0) {
    yaw += M_PI;
    c = -c;
  }
  // + 0.0 turns a negative zero (an axis component of -0) into +0, so that a turn about z alone
  // keeps its pitch at 0 instead of 2 pi.
  const double pitch = std::atan2(2 * (w * y - x * z) + 0.0, c);
  const Eigen::Vector2d first(pitch, yaw);
  const Eigen::Vector2d second(M_PI - pitch, yaw + M_PI);
  auto wrap = [](double v) {
    v = std::fmod(v, 2 * M_PI);
    if (v <= -M_PI) v += 2 * M_PI;
    if (v >= M_PI) v -= 2 * M_PI;
    return v;
  };
  const double r = std::abs(wrap(previous.x() - pitch));
  // Past 18 degrees of pitch change the nearer pitch decides. Otherwise yaw does, because near a
  // pitch of 90 degrees both pairs have almost the same pitch while their yaws lie half a turn
  // apart.
  if (r > 0.3141592653589793) {
    return std::abs(wrap(previous.x() - (M_PI - pitch))) > r ? first : second;
  }
  return std::abs(wrap(previous.y() - (yaw + M_PI))) > std::abs(wrap(previous.y() - yaw)) ? first
                                                                                          : second;
}

}  // namespace vlm
