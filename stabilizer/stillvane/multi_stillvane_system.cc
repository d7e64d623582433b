/*
 * Keeps one renderer per lens and, for a frame, turns gyro orientations into one stabilising
 * rotation, which the renderers use to fill their own bands of rows in the caller's flow map.
 * Set-up comes first: it fills renders_, lensQuats_, stabilizers_ and mapSize_, which the flow-map
 * calls read by lens index. qbm_ and sweepTime_ are read at each flow-map call, computeType_
 * during set-up. The static dewarp path uses none of this state. The attitude alignment is
 * separate too: it measures how stabilisers 1 and up differ from stabiliser 0, smooths that
 * difference and multiplies it into their rotation caches.
 */
#include "stillvane/multi_stillvane_system.h"

#include <algorithm>
#include <cmath>

#include "kerfabase/parallel_rows.h"
#include "lens/offset_parser.h"
#include "metal/system_info.h"
#include "stabilizer/gyro/gyro_guard.h"
#include "stabilizer/rotation_helpers.h"

namespace stillvane {
namespace {

using vlm::GeometryWrapperBase;

using vlm::Stabilizer::GuardedCall;

constexpr const char* kOwner = "MultiStillvaneSystem";
const Eigen::Quaterniond kHalfTurnZ(0, 0, 0, 1);  // (w, x, y, z)
constexpr double kGridStep = 1.0 / 15;
// Compared with the dot product of two unit quaternions, which is the cosine of half the angle
// between the rotations, so the limit is a rotation of 1 degree.
constexpr double kDeltaLimitCos = 0.9999619230641713;  // cos 0.5 degree
// Cache entries handled as one unit of parallel work; within a block the time interval found for
// one entry is the starting guess for the next.
constexpr int kCacheBlock = 32;

// Starts each lens's render (start(render, lens) returns its status), then waits for all of them;
// a failed wait counts only for a render that was started.
template <typename Start>
int StartAndWaitRenders(const std::vector<std::shared_ptr<StillvaneRender2>>& renders,
                        size_t count, const Start& start) {
  int result = 0;
  size_t submitted = 0;
  for (size_t i = 0; i < count; ++i) {
    result = start(*renders[i], i);
    // submitted keeps the number of renders started before this one. If lens 1 of 3 fails, it
    // stays 1, lens 2 is not started, and a failed wait counts for lens 0 alone.
    if (result == -1) break;
    submitted = i + 1;
  }
  for (size_t i = 0; i < count; ++i) {
    // Wait stands first in the condition so that it also runs for renders that were not started.
    // Returning without waiting could leave a started render still working on the caller's map.
    if (renders[i]->Wait() != 0 && i < submitted) result = -1;
  }
  return result;
}

// Full field of view in radians; the library value is in degrees, so 200 becomes about 3.49.
double LensFov(const VelmoraLens::CameraParams& lens) {
  return getLensFovV2(static_cast<vlm::Lens::LENSTYPE>(lens.lensType)) * M_PI / 180;
}

// The lens's projection at the source size; empty for a camera model without one.
std::shared_ptr<GeometryWrapperBase> LensProjection(const VelmoraLens::CameraParams& lens,
                                                    const Eigen::Vector2i& sourceSize) {
  auto projection = GeometryWrapperBase::create(GeometryWrapperBase::fromCameraParams(lens),
                                                lens.modelType);
  if (!projection) return projection;
  if (lens.flip != 0) projection->setMirror(true);
  projection->setResolution(sourceSize.x(), sourceSize.y());
  // The field of view is widened by 5 percent, the same margin that FillLensFields gives the
  // kernel, so both descriptions of a lens end at the same angle.
  projection->setFov(LensFov(lens) * 1.05);
  return projection;
}

// Set-up and the static dewarp map both take lens rotations from here, which keeps their lens
// frames equal. On a two-lens camera, lens 0 gets an extra half-turn on the right, so a vector (x,
// y, z) first becomes (-x, -y, z) and is then turned by the lens's own rotation.
Eigen::Quaterniond LensRotation(const VelmoraLens::CameraParamsVec& lenses, Eigen::Index i) {
  Eigen::Quaterniond q(lenses(i).rotation);
  if (lenses.size() == 2 && i == 0) q = q * kHalfTurnZ;
  return q;
}

// Writes the lens-dependent part of the kernel record; the rotations, the shift and the readout
// fields are not set here. The calibrated width and height must be above 1, as they are divisors
// after subtracting 1.
void FillLensFields(StillvaneGpuParam& g, const VelmoraLens::CameraParams& lens,
                    const Eigen::Vector2i& sourceSize) {
  // Entries used: 0 and 1 centre, 2 to 6 distortion, 7 and 8 calibrated size, 9 and 10 focal
  // lengths, 11 xi.
  const Eigen::VectorXd p = GeometryWrapperBase::fromCameraParams(lens);
  // The ratio uses size minus 1, so the last calibrated pixel lands on the last source pixel. With
  // a calibrated width of 3041 and a source width of 1521, sx is 1520 / 3040 = 0.5 and a centre at
  // 1520 moves to 760. Distortion and xi have no pixel unit and stay unscaled.
  const double sx = (sourceSize.x() - 1) / (p[7] - 1);
  const double sy = (sourceSize.y() - 1) / (p[8] - 1);
  g.center[0] = static_cast<float>(p[0] * sx);
  g.center[1] = static_cast<float>(p[1] * sy);
  g.focal[0] = static_cast<float>(p[9] * sx);
  g.focal[1] = static_cast<float>(p[10] * sy);
  g.src_size[0] = static_cast<float>(sourceSize.x());
  g.src_size[1] = static_cast<float>(sourceSize.y());
  g.xi = static_cast<float>(p[11]);
  g.camera_model = lens.modelType;
  g.flip = lens.flip != 0 ? -1.0f : 1.0f;
  // Half of the widened angle, because the kernel measures from the optical axis: 200 degrees
  // becomes 210, and the limit 105.
  g.max_fov = static_cast<float>(LensFov(lens) * 1.05 * 0.5);
  for (int k = 0; k < 5; ++k) g.distort_coeffs[k] = static_cast<float>(p[2 + k]);
}

// An offset that parses to zero lenses counts as a failure. The callers then return before set-up,
// so an earlier set-up stays usable.
bool ParseLenses(const std::string& offset, VelmoraLens::CameraParamsVec& lenses) {
  return VelmoraLens::OffsetParser::Parse(offset, lenses) == 0 && lenses.size() > 0;
}

}  // namespace

MultiStillvaneSystem::~MultiStillvaneSystem() {
  FreeAllRenders();
  FreeAllProjections();
}

int MultiStillvaneSystem::init(const std::string& offset, const Eigen::Vector2i& mapSize,
                               const Eigen::Vector2i& secondSize,
                               const Eigen::Vector2i& sourceSize, StabilizerPtr& stabilizer,
                               bool normalize) {
  VelmoraLens::CameraParamsVec lenses;
  if (!ParseLenses(offset, lenses)) return -1;
  return init(lenses, mapSize, secondSize, sourceSize, stabilizer, normalize);
}

int MultiStillvaneSystem::init(const VelmoraLens::CameraParamsVec& lenses,
                               const Eigen::Vector2i& mapSize, const Eigen::Vector2i& secondSize,
                               const Eigen::Vector2i& sourceSize, StabilizerPtr& stabilizer,
                               bool normalize) {
  // A one-element list with multiImu false makes each lens use stabiliser 0. A null stabiliser is
  // not tested here; flowMap answers it with -1.
  return setUp(lenses, mapSize, secondSize, sourceSize, StabilizerVector{stabilizer}, false,
               normalize);
}

int MultiStillvaneSystem::initMultiImu(const std::string& offset, const Eigen::Vector2i& mapSize,
                                       const Eigen::Vector2i& secondSize,
                                       const Eigen::Vector2i& sourceSize,
                                       StabilizerVector& stabilizers, bool normalize) {
  VelmoraLens::CameraParamsVec lenses;
  if (!ParseLenses(offset, lenses)) return -1;
  return initMultiImu(lenses, mapSize, secondSize, sourceSize, stabilizers, normalize);
}

int MultiStillvaneSystem::initMultiImu(const VelmoraLens::CameraParamsVec& lenses,
                                       const Eigen::Vector2i& mapSize,
                                       const Eigen::Vector2i& secondSize,
                                       const Eigen::Vector2i& sourceSize,
                                       StabilizerVector& stabilizers, bool normalize) {
  // Needed because setUpLenses indexes the stabilisers by lens. Surplus stabilisers are accepted
  // and get no renderer.
  if (stabilizers.size() < static_cast<size_t>(lenses.size())) return -1;
  return setUp(lenses, mapSize, secondSize, sourceSize, stabilizers, true, normalize);
}

int MultiStillvaneSystem::setUp(const VelmoraLens::CameraParamsVec& lenses,
                                const Eigen::Vector2i& mapSize, const Eigen::Vector2i& secondSize,
                                const Eigen::Vector2i& sourceSize,
                                const StabilizerVector& stabilizers, bool multiImu,
                                bool normalize) {
  return GuardedCall("set-up", [&] {
    return setUpLenses(lenses, mapSize, secondSize, sourceSize, stabilizers, multiImu, normalize);
  }, kOwner);
}

// Rebuilds the whole per-lens state. An empty lens list is refused before anything is cleared,
// while a later failure has already discarded the previous set-up.
int MultiStillvaneSystem::setUpLenses(const VelmoraLens::CameraParamsVec& lenses,
                                      const Eigen::Vector2i& mapSize,
                                      const Eigen::Vector2i& secondSize,
                                      const Eigen::Vector2i& sourceSize,
                                      const StabilizerVector& stabilizers, bool multiImu,
                                      bool normalize) {
  if (lenses.size() == 0) return -1;
  FreeAllRenders();
  FreeAllProjections();
  stabilizers_ = stabilizers;
  lensQuats_.clear();
  // One target projection serves the renderers of this set-up, since their bands have the same
  // size and longitude origin.
  const auto equirect =
      vlm::internal::EquirectangleProjection::ForSize(mapSize.x(), mapSize.y(), 0);
  for (Eigen::Index i = 0; i < lenses.size(); ++i) {
    const VelmoraLens::CameraParams& lens = lenses(i);
    std::shared_ptr<GeometryWrapperBase> projection = LensProjection(lens, sourceSize);
    if (!projection) return -1;
    projections_.push_back(projection);
    auto render = std::make_shared<StillvaneRender2>();
    render->setPanoMappingFunction(projection, equirect, LensFov(lens), sourceSize, secondSize,
                                   normalize);
    render->stabilizer = stabilizers_[multiImu ? static_cast<size_t>(i) : 0];
    FillLensFields(render->gpuParam_, lens, sourceSize);
    // computeType_ takes effect here, so changing it afterwards needs another init.
    if (render->Init(computeType_, mapSize.x(), mapSize.y()) != 0) return -1;
    // Stored only after Init succeeded and together with its rotation, so renders_ and lensQuats_
    // keep equal lengths and index i means the same lens in both.
    renders_.push_back(render);
    lensQuats_.push_back(LensRotation(lenses, i));
  }
  mapSize_ = mapSize;
  return 0;
}

// With a map size of 800 x 400 and two lenses, the map must have 800 rows and 800 columns. The
// factors are widened before multiplying so that the product is formed in Eigen's index type.
bool MultiStillvaneSystem::mapFits(const FlowMapRef& map) const {
  return map.rows() == static_cast<Eigen::Index>(mapSize_.y()) *
                           static_cast<Eigen::Index>(renders_.size()) &&
         map.cols() == mapSize_.x();
}

int MultiStillvaneSystem::getEquirectangleFlowMap(const TimeVector& times,
                                                  const ModeVector& modes, FlowMapRef map,
                                                  Eigen::Quaterniond& stabilisation) {
  return GuardedCall("flow map", [&] { return flowMap(times, modes, map, stabilisation); }, kOwner);
}

// Works from stabiliser 0 alone, even after a multi-IMU set-up. One common rotation goes to the
// lenses, so their bands share a world frame; the lens's own rotation and time are passed beside
// it. The output quaternion stays untouched when there is no stabiliser or the map does not fit.
int MultiStillvaneSystem::flowMap(const TimeVector& times, const ModeVector& modes,
                                  FlowMapRef& map, Eigen::Quaterniond& stabilisation) {
  if (stabilizers_.empty() || !stabilizers_[0]) return -1;
  QuaternionVector orientations;
  // The orientations at the given times are averaged, including times beyond the number of lenses.
  stabilizers_[0]->getMultipleQuaternions(times, orientations);
  // Read from the right: a map direction is first turned by qbm_, then by the inverse of the mean
  // orientation.
  const Eigen::Quaterniond qwm = vlm::averageQuaternions(orientations).conjugate() * qbm_;
  if (!mapFits(map)) return -2;
  // The shortest list decides how many lenses are rendered; bands after that keep their contents.
  const size_t count = std::min({times.size(), modes.size(), renders_.size()});
  const Eigen::Index h = mapSize_.y();
  const int result = StartAndWaitRenders(renders_, count, [&](StillvaneRender2& render, size_t i) {
    // The band is a view into the caller's map, not a copy. With h = 400, lens 1 writes rows 400
    // to 799.
    return render.getFlowMap(map.middleRows(static_cast<Eigen::Index>(i) * h, h), qwm,
                             lensQuats_[i], times[i], sweepTime_, modes[i],
                             Eigen::Vector2d::Zero());
  });
  // The inverse of the rotation given to the renderers, written even if one of them failed.
  stabilisation = qwm.conjugate();
  return result;
}

Eigen::Quaterniond MultiStillvaneSystem::getEquirectangleFlowMap(const TimeVector& times,
                                                                 const ModeVector& modes,
                                                                 FlowMapRef map) {
  // The status is dropped in this form; the identity comes back when the call ended before a
  // rotation was written.
  Eigen::Quaterniond q = Eigen::Quaterniond::Identity();
  getEquirectangleFlowMap(times, modes, map, q);
  return q;
}

int MultiStillvaneSystem::getEquirectangleFlowMapMultiIMU(const TimeVector& times,
                                                          const ModeVector& modes,
                                                          FlowMapRef map,
                                                          Eigen::Quaterniond& stabilisation) {
  return GuardedCall("multi-IMU flow map",
                     [&] { return flowMapMultiImu(times, modes, map, stabilisation); }, kOwner);
}

// Unlike flowMap, each lens's own stabiliser is asked for its smoothed orientation at that lens's
// time, and the views are averaged after conjugation and qbm_. The output quaternion is written
// before the size check.
int MultiStillvaneSystem::flowMapMultiImu(const TimeVector& times, const ModeVector& modes,
                                          FlowMapRef& map, Eigen::Quaterniond& stabilisation) {
  const size_t count =
      std::min({times.size(), modes.size(), renders_.size(), stabilizers_.size()});
  QuaternionVector views;
  for (size_t i = 0; i < count; ++i) {
    // A null stabiliser adds nothing to the average, but its lens is still handed to its renderer
    // below.
    if (!stabilizers_[i]) continue;
    Eigen::Quaterniond q = Eigen::Quaterniond::Identity();
    stabilizers_[i]->getSmoothedQuaternion(q, times[i]);
    views.push_back(q.conjugate() * qbm_);
  }
  const Eigen::Quaterniond qwm = vlm::averageQuaternions(views);
  stabilisation = qwm.conjugate();
  if (!mapFits(map)) return -2;
  const Eigen::Index h = mapSize_.y();
  return StartAndWaitRenders(renders_, count, [&](StillvaneRender2& render, size_t i) {
    return render.getFlowMapNew(map.middleRows(static_cast<Eigen::Index>(i) * h, h), qwm,
                                lensQuats_[i], times[i], sweepTime_, modes[i],
                                Eigen::Vector2d::Zero());
  });
}

Eigen::Quaterniond MultiStillvaneSystem::getEquirectangleFlowMapMultiIMU(const TimeVector& times,
                                                                         const ModeVector& modes,
                                                                         FlowMapRef map) {
  Eigen::Quaterniond q = Eigen::Quaterniond::Identity();
  getEquirectangleFlowMapMultiIMU(times, modes, map, q);
  return q;
}

void MultiStillvaneSystem::createStaticDewarpMap(const std::string& offset,
                                                 const Eigen::Vector2i& unused,
                                                 const Eigen::Vector2i& sourceSize,
                                                 const Eigen::Quaterniond& rotation,
                                                 FlowMapRef map, bool unusedFlag) {
  VelmoraLens::CameraParamsVec lenses;
  // An offset that cannot be parsed leaves the map untouched.
  if (!ParseLenses(offset, lenses)) return;
  createStaticDewarpMap(lenses, unused, sourceSize, rotation, map, unusedFlag);
}

// Works backwards from the output: a pixel gives a direction on the sphere, the rotations carry it
// into the lens frame, and the projection gives the source position to store. The source width and
// height must be above 1.
void MultiStillvaneSystem::createStaticDewarpMap(const VelmoraLens::CameraParamsVec& lenses,
                                                 const Eigen::Vector2i&,
                                                 const Eigen::Vector2i& sourceSize,
                                                 const Eigen::Quaterniond& rotation,
                                                 FlowMapRef map, bool) {
  const Eigen::Index n = lenses.size();
  if (n == 0) return;
  // Rows left over by the division are not written: 801 rows for two lenses give bands of 400 and
  // an untouched last row.
  const Eigen::Index c = map.rows() / n;
  const Eigen::Index w = map.cols();
  if (c < 2 || w == 0) return;
  const double sx = 1.0 / (sourceSize.x() - 1);
  const double sy = 1.0 / (sourceSize.y() - 1);
  for (Eigen::Index d = 0; d < n; ++d) {
    const std::shared_ptr<GeometryWrapperBase> projection = LensProjection(lenses(d), sourceSize);
    if (!projection) continue;
    // The caller's rotation acts on the direction first, the lens rotation after it.
    const Eigen::Quaterniond Q = LensRotation(lenses, d) * rotation;
    // Workers share the projection and write separate rows, so project must allow concurrent
    // calls.
    kerfa::ParallelRows(0, static_cast<int>(c), 1, [&](int b, int e) {
      for (int i = b; i < e; ++i) {
        // Latitude runs from +90 degrees in row 0 to -90 in row c - 1, both poles included; this
        // divisor is why a band needs two rows.
        const double theta = M_PI / 2 - i * M_PI / static_cast<double>(c - 1);
        for (Eigen::Index j = 0; j < w; ++j) {
          // Longitude divides by w, not w - 1, because column w would repeat column 0. For w =
          // 800, columns 0, 200, 400 and 600 look at 180, 90, 0 and -90 degrees.
          const double phi = M_PI - j * 2 * M_PI / static_cast<double>(w);
          const Eigen::Vector3d v(std::cos(theta) * std::cos(phi),
                                  std::cos(theta) * std::sin(phi), std::sin(theta));
          Eigen::Vector2d pos;
          projection->project(Q * v, pos);
          map(d * c + i, j) =
              Eigen::Vector2f(static_cast<float>(pos.x() * sx), static_cast<float>(pos.y() * sy));
        }
      }
    });
  }
}

// Depends on lensQuats_, so call it after init; for two lenses the result already includes lens
// 0's half-turn.
Eigen::Quaterniond MultiStillvaneSystem::GetProperQbm() const {
  if (lensQuats_.empty()) return Eigen::Quaterniond::Identity();
  // Cosine and sine of 45 degrees, half of the 90-degree turn.
  const double h = 0.7071067811865476;
  return lensQuats_[0].conjugate() * Eigen::Quaterniond(h, 0, h, 0);
}

// Metal support is asked of the device at run time; any other value than the two known types is
// refused.
bool MultiStillvaneSystem::IsComputeTypeSupport(int computeType) {
  if (computeType == StillvaneRender2::CPU) return true;
  if (computeType == StillvaneRender2::METAL) return lumo::metal_feature::MetalSupport();
  return false;
}

// Corrections are computed for the whole grid before a cache is changed, because
// GetSmoothDeltaQuat queries the same stabilisers that FixRotation rewrites.
void MultiStillvaneSystem::AlignAttitudeToWn(StabilizerVector& stabilizers,
                                             const QuaternionVector& imuRotations) {
  const size_t n = stabilizers.size();
  if (n < 2 || imuRotations.size() < n) return;
  for (const StabilizerPtr& s : stabilizers) {
    if (!s) return;
  }
  // The common range runs from the latest start to the earliest end, so the grid does not leave
  // any stabiliser's data.
  double start = stabilizers[0]->getAheadTimestamp();
  double end = stabilizers[0]->getTailTimestamp();
  for (const StabilizerPtr& s : stabilizers) {
    start = std::max(start, s->getAheadTimestamp());
    end = std::min(end, s->getTailTimestamp());
  }
  // Adding 0.5 rounds to the nearest number of steps: 1 s gives 15.5, so 15 steps and 16 times,
  // and 0.04 s gives 1.1, so one step. The test below is written as a negation to refuse NaN too,
  // and its upper bound keeps the conversion to int in range.
  const double span = (end - start) / kGridStep + 0.5;
  // A range shorter than one grid step has no grid (a zero or negative count).
  if (!(span >= 1) || span > 1e7) return;
  const int count = static_cast<int>(span);
  // The step is stretched or shrunk so that the last sample falls on the end of the range.
  const double step = (end - start) / count;
  TimeVector times(static_cast<size_t>(count) + 1);
  for (int k = 0; k <= count; ++k) times[static_cast<size_t>(k)] = start + k * step;
  std::vector<QuaternionVector> deltas;
  GetSmoothDeltaQuat(stabilizers, times, imuRotations, deltas);
  FixRotation(stabilizers, start, end, times, deltas);
}

// Row k - 1 of deltas holds, for each time, the rotation that takes stabiliser k's orientation to
// that of stabiliser 0 in a common frame. The rows are then smoothed against jitter, but no sample
// may move further than the 1-degree limit from its raw value.
void MultiStillvaneSystem::GetSmoothDeltaQuat(StabilizerVector& stabilizers,
                                              const TimeVector& times,
                                              const QuaternionVector& imuRotations,
                                              std::vector<QuaternionVector>& deltas) {
  const size_t n = stabilizers.size();
  const int m = static_cast<int>(times.size());
  deltas.assign(n < 1 ? 0 : n - 1, QuaternionVector(times.size()));
  if (n < 2 || imuRotations.size() < n) return;
  kerfa::ParallelRows(0, m, 1, [&](int b, int e) {
    QuaternionVector turned(n);
    for (int c = b; c < e; ++c) {
      for (size_t j = 0; j < n; ++j) {
        Eigen::Quaterniond q = Eigen::Quaterniond::Identity();
        // Runs on several threads, so one stabiliser can be queried at different times at once.
        stabilizers[j]->getSmoothedQuaternion(q, times[static_cast<size_t>(c)]);
        turned[j] = imuRotations[j] * q;
      }
      // With R for the IMU rotation and q for the orientation, this is conj(Rk qk) (R0 q0).
      // Multiplying qk by it on the right gives Rk qk = R0 q0, which is what FixRotation relies
      // on.
      for (size_t k = 1; k < n; ++k) deltas[k - 1][static_cast<size_t>(c)] = turned[k].conjugate() * turned[0];
    }
  });
  for (QuaternionVector& row : deltas) {
    const QuaternionVector raw = row;
    for (int pass = 0; pass < 3 && m >= 3; ++pass) {
      // A pass reads from this copy, so neighbours are from the previous pass whatever order the
      // threads work in.
      const QuaternionVector src = row;
      // The first and last samples have one neighbour only and stay as they are.
      kerfa::ParallelRows(1, m - 1, 1, [&](int b, int e) {
        for (int l = b; l < e; ++l) {
          // The three slerps amount to an equal-weight mean of three neighbours. For angles 0, 0
          // and 3 degrees about one axis, a is 0, c is 2 and the result 1.
          const Eigen::Quaterniond a = src[l - 1].slerp(1.0 / 3, src[l]);
          const Eigen::Quaterniond c = src[l].slerp(2.0 / 3, src[l + 1]);
          row[l] = a.slerp(0.5, c);
        }
      });
    }
    for (int l = 0; l < m; ++l) {
      const Eigen::Quaterniond& r = raw[l];
      Eigen::Quaterniond& s = row[l];
      // The absolute value treats q and -q as the same rotation; the norms are divided out to
      // leave a pure cosine.
      if (std::abs(r.coeffs().dot(s.coeffs())) / (r.norm() * s.norm()) >= kDeltaLimitCos) continue;
      // Bisects for the smallest pull back towards the raw value that meets the limit. hi stays on
      // the accepted side, starting at the raw value itself. A sample 3 degrees away needs 2/3;
      // seven halvings end with hi = 0.671875, leaving about 0.98 degrees.
      double lo = 0, hi = 1;
      for (int k = 0; k < 7; ++k) {
        const double mid = (lo + hi) / 2;
        if (std::abs(r.coeffs().dot(s.slerp(mid, r).coeffs())) > kDeltaLimitCos) {
          hi = mid;
        } else {
          lo = mid;
        }
      }
      s = s.slerp(hi, r);
    }
  }
}

// Multiplies the interpolated correction into the cached rotations of stabilisers 1 and up, in
// place; stabiliser 0 is the reference and is not changed. A null stabiliser or a row whose length
// differs from times is skipped.
void MultiStillvaneSystem::FixRotation(StabilizerVector& stabilizers, double start, double end,
                                       const TimeVector& times,
                                       std::vector<QuaternionVector> deltas) {
  const size_t n = stabilizers.size();
  const size_t m = times.size();
  if (n < 2 || m < 2 || deltas.size() < n - 1) return;
  for (size_t k = 1; k < n; ++k) {
    const QuaternionVector& row = deltas[k - 1];
    if (!stabilizers[k] || row.size() != m) continue;
    vlm::Deque<Eigen::Quaterniond>& rotations = *stabilizers[k]->GetAllRotations();
    const vlm::Deque<double>& stamps = *stabilizers[k]->GetAllTimestamps();
    const int size = static_cast<int>(std::min(rotations.size(), stamps.size()));
    // Rounded up: 70 entries make blocks 0-31, 32-63 and 64-69, and an empty cache makes none.
    const int blocks = (size + kCacheBlock - 1) / kCacheBlock;
    kerfa::ParallelRows(0, blocks, 1, [&](int b, int e) {
      for (int block = b; block < e; ++block) {
        // The interval guess belongs to the block, so blocks do not depend on each other and can
        // run in any order.
        size_t h = 0;
        bool found = false;
        const int last = std::min(size, (block + 1) * kCacheBlock);
        for (int idx = block * kCacheBlock; idx < last; ++idx) {
          const double t = stamps[static_cast<uint64_t>(idx)];
          Eigen::Quaterniond delta;
          // Outside the common range the nearest end correction is held instead of extrapolated.
          if (t <= start) {
            delta = row.front();
          } else if (t > end) {
            delta = row.back();
          } else {
            // Nearby entries share an interval: scan a few samples on before searching.
            bool scanned = false;
            // Moves at most four intervals forward. The last interval has no upper test, so a
            // stamp equal to the end still fits. A stamp earlier than the guess fails here and is
            // found by the search.
            for (int step = 0; found && step < 4 && !scanned; ++step) {
              if (times[h] <= t && (t < times[h + 1] || h == m - 2)) {
                scanned = true;
              } else if (h + 1 < m - 1) {
                ++h;
              } else {
                break;
              }
            }
            if (!scanned) {
              // The first time above t, less one, starts the interval; the clamp keeps h + 1 a
              // valid index. For times 0, 1/15, 2/15 and t = 0.1, above is 2, h is 1 and f is 0.5.
              const auto it = std::upper_bound(times.begin(), times.end(), t);
              const size_t above = static_cast<size_t>(it - times.begin());
              h = std::min(above == 0 ? 0 : above - 1, m - 2);
              found = true;
            }
            const double span = times[h + 1] - times[h];
            const double f = span > 0 ? (t - times[h]) / span : 0;
            delta = row[h].slerp(f, row[h + 1]);
          }
          Eigen::Quaterniond& q = rotations[static_cast<uint64_t>(idx)];
          // The correction goes on the right, matching how the deltas were formed.
          q = q * delta;
        }
      }
    });
  }
}

}  // namespace stillvane
