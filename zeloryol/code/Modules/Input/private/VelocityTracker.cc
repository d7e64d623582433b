/*
 * Turns timed pointer positions into a velocity for callers such as the mouse device.
 * VelocityTracker filters pan events, drops old samples when the pointer has paused, and passes
 * each accepted position to the one strategy chosen by name at construction. The least-squares and
 * legacy strategies store samples in a ring and do their work when asked for an estimate, while
 * the integrating one updates a running state per pointer as samples arrive. An estimate is a
 * polynomial in seconds relative to its own time, so coefficient 0 is the position and coefficient
 * 1 the velocity there. Samples must be added in time order.
 */
#include "Input/private/VelocityTracker.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Core/Log.h"

namespace Oryol {
namespace _priv {

namespace {
// Movements further apart than this mean the pointer stopped in between.
constexpr int64_t AssumeStoppedUs = 40000;
// Raw clock values are handled as microseconds; the limits ending in Ns are compared after
// multiplying a raw difference by 1000.
constexpr int64_t HorizonNs = 300000000;
constexpr int64_t LegacyHorizonUs = 200000;
constexpr int64_t LegacyMinDurationNs = 10000000;
constexpr int64_t IntegratingMinDeltaUs = 2000;

float dot(const float* a, const float* b, uint32_t m) {
  float r = 0.0f;
  for (uint32_t i = 0; i < m; i++) r += a[i] * b[i];
  return r;
}
}  // namespace

// IdSet32

IdSet32::IdSet32() {
  for (int i = 0; i < Capacity; i++) {
    ids_[i] = -1;
    inUse_[i] = false;
    order_[i] = 0;
  }
}

// The in-use flag is tested along with the id, because a free slot holds -1 and would otherwise
// match a search for -1.
bool IdSet32::contains(int64_t id) const {
  for (int i = 0; i < Capacity; i++) {
    if (inUse_[i] && ids_[i] == id) return true;
  }
  return false;
}

void IdSet32::add(int64_t id) {
  // Adding a present id keeps its slot and insertion number, and works even when the set is full.
  if (contains(id)) return;
  for (int i = 0; i < Capacity; i++) {
    if (!inUse_[i]) {
      inUse_[i] = true;
      ids_[i] = id;
      // The number records age separately from the slot, since a freed slot is taken again by a
      // later id. After adding 5 and 7, removing 5 and adding 9, id 9 sits in slot 0 but first()
      // gives 7.
      order_[i] = next_++;
      return;
    }
  }
  Log::Error("failed add id: %lld, id set full\n", static_cast<long long>(id));
  std::abort();
}

int IdSet32::indexOf(int64_t id) const {
  for (int i = 0; i < Capacity; i++) {
    if (inUse_[i] && ids_[i] == id) return i;
  }
  Log::Error("id: %lld not found in set\n", static_cast<long long>(id));
  std::abort();
}

// An absent id is ignored. The other ids keep their slots, so slot numbers can have gaps
// afterwards.
void IdSet32::remove(int64_t id) {
  for (int i = 0; i < Capacity; i++) {
    if (inUse_[i] && ids_[i] == id) {
      inUse_[i] = false;
      ids_[i] = -1;
    }
  }
}

int IdSet32::count() const {
  int n = 0;
  for (int i = 0; i < Capacity; i++) n += inUse_[i] ? 1 : 0;
  return n;
}

int64_t IdSet32::first() const {
  int best = -1;
  for (int i = 0; i < Capacity; i++) {
    if (inUse_[i] && (best < 0 || order_[i] < order_[best])) best = i;
  }
  return best < 0 ? -1 : ids_[best];
}

void IdSet32::clear() {
  for (int i = 0; i < Capacity; i++) {
    inUse_[i] = false;
    ids_[i] = -1;
  }
}

// VelocityTracker

const char* const VelocityTracker::DEFAULT_STRATEGY = "int2";

void VelocityTracker::Estimator::clear() {
  time = TimePoint();
  // The bound is inclusive because a polynomial of degree MaxDegree has MaxDegree + 1
  // coefficients.
  for (int i = 0; i <= MaxDegree; i++) xCoeff[i] = yCoeff[i] = 0.0f;
  degree = 0;
  confidence = 0.0f;
}

VelocityTracker::VelocityTracker(const char* strategy) {
  strategy_ = createStrategy(strategy);
  // A null name also ends here, since createStrategy returns null for it; past this point
  // strategy_ is never null and the other methods use it unchecked.
  if (!strategy_) {
    Log::Error("configure stragegy failed: %s\n", strategy != nullptr ? strategy : "(null)");
    std::abort();
  }
}

VelocityTracker::~VelocityTracker() = default;

std::unique_ptr<VelocityTrackerStrategy> VelocityTracker::createStrategy(const char* name) {
  typedef LeastSquaresVelocityTrackerStrategy LSQ;
  // Must come before the string is built, as constructing std::string from a null pointer is
  // undefined.
  if (name == nullptr) return nullptr;
  const std::string n(name);
  if (n == "lsq1") return std::make_unique<LSQ>(1);
  if (n == "lsq2") return std::make_unique<LSQ>(2);
  if (n == "lsq3") return std::make_unique<LSQ>(3);
  if (n == "wlsq2-delta") return std::make_unique<LSQ>(2, LSQ::Weighting::Delta);
  if (n == "wlsq2-central") return std::make_unique<LSQ>(2, LSQ::Weighting::Central);
  if (n == "wlsq2-recent") return std::make_unique<LSQ>(2, LSQ::Weighting::Recent);
  if (n == "int1") return std::make_unique<IntegratingVelocityTrackerStrategy>(1);
  if (n == "int2") return std::make_unique<IntegratingVelocityTrackerStrategy>(2);
  if (n == "legacy") return std::make_unique<LegacyVelocityTrackerStrategy>();
  return nullptr;
}

void VelocityTracker::clear() {
  currentPointerIds_.clear();
  activePointerId_ = -1;
  strategy_->clear();
}

// PanBegin clears the old gesture and then still records its own position as the first sample.
// Event types outside begin, move and end leave the tracker untouched.
void VelocityTracker::addMovement(const InputEvent& event) {
  switch (event.Type) {
    case InputEvent::PanBegin:
      clear();
      break;
    case InputEvent::PanMove:
    case InputEvent::PanEnd:
      break;
    default:
      return;
  }
  IdSet32 ids;
  // A pan has a single pointer, filed under id 0; callers must ask for the velocity of id 0 to get
  // it.
  ids.add(0);
  Position p;
  p.x = event.TouchPosition[0].x;
  p.y = event.TouchPosition[0].y;
  addMovement(event.Time, ids, &p);
}

void VelocityTracker::addMovement(TimePoint t, const IdSet32& ids, const Position* positions) {
  bool anyCurrent = false;
  for (int i = 0; i < IdSet32::Capacity; i++) {
    const int64_t id = ids.idAt(i);
    if (id >= 0 && currentPointerIds_.contains(id)) anyCurrent = true;
  }
  // A pause makes the earlier motion irrelevant to the current speed. With the last event at
  // 100000, one at 140000 clears the strategy and one at 139999 does not. The new position is
  // added afterwards either way, so after a pause it is the first sample and gives no velocity
  // yet.
  if (anyCurrent && t.getRaw() >= lastEventTime_.getRaw() + AssumeStoppedUs) {
    strategy_->clear();
  }
  lastEventTime_ = t;
  currentPointerIds_ = ids;
  if (activePointerId_ < 0 || !ids.contains(activePointerId_)) {
    activePointerId_ = ids.count() == 0 ? -1 : ids.first();
  }
  strategy_->addMovement(t, ids, positions);
}

bool VelocityTracker::getEstimator(int64_t id, Estimator* out) const {
  return strategy_->getEstimator(id, out);
}

bool VelocityTracker::getVelocity(int64_t id, float* vx, float* vy) const {
  Estimator e;
  // Degree 0 means just a position is known, so coefficient 1 carries no measured velocity.
  if (strategy_->getEstimator(id, &e) && e.degree >= 1) {
    *vx = e.xCoeff[1];
    *vy = e.yCoeff[1];
    return true;
  }
  *vx = 0.0f;
  *vy = 0.0f;
  return false;
}

// MovementHistory

MovementHistory::MovementHistory() {
  for (Movement& m : movements) m.ids.clear();
  clear();
}

// Emptying one slot is enough: add() moves on to slot 1, and the backward walks of the estimators
// stop at slot 0 because it holds no pointer. Older entries stay in memory but are overwritten
// before a walk can reach them.
void MovementHistory::clear() {
  index = 0;
  movements[0].ids.clear();
}

// Removes the ids from the newest movement alone, which ends a backward walk for them at its first
// step.
void MovementHistory::clearPointers(const std::set<int64_t>& ids) {
  for (int64_t id : ids) movements[index].ids.remove(id);
}

void MovementHistory::add(TimePoint t, const IdSet32& ids,
                          const VelocityTracker::Position* positions) {
  // Advances before writing, so index names the newest movement; once the ring is full this
  // overwrites the oldest.
  index = (index + 1) % Size;
  Movement& m = movements[index];
  m.time = t;
  m.ids = ids;
  const int n = ids.count();
  for (int i = 0; i < n; i++) m.positions[i] = positions[i];
}

// Least squares

LeastSquaresVelocityTrackerStrategy::LeastSquaresVelocityTrackerStrategy(uint32_t degree,
                                                                         Weighting weighting)
    : degree_(degree), weighting_(weighting) {}

// Weights run from 0.5 to 1. The differences are turned from microseconds into milliseconds before
// they are compared.
float LeastSquaresVelocityTrackerStrategy::chooseWeight(uint32_t index) const {
  const MovementHistory::Movement* ms = history_.movements;
  switch (weighting_) {
    case Weighting::Delta: {
      // The newest sample has no successor to measure a gap to, and reading the next slot would
      // give an unrelated time.
      if (index == history_.index) return 1.0f;
      const uint32_t next = (index + 1) % MovementHistory::Size;
      const float d = float((ms[next].time.getRaw() - ms[index].time.getRaw()) * 1000 * 0.000001);
      if (d < 0) return 0.5f;
      // Samples crowded together count less, so a burst does not dominate the fit: a gap of 4 ms
      // gives 0.5 + 4 * 0.05 = 0.7.
      if (d < 10) return 0.5f + d * 0.05f;
      return 1.0f;
    }
    case Weighting::Central: {
      const float a =
          float((ms[history_.index].time.getRaw() - ms[index].time.getRaw()) * 1000 * 0.000001);
      if (a < 0) return 0.5f;
      if (a < 10) return 0.5f + a * 0.05f;
      if (a < 50) return 1.0f;
      // Weight rises over the first 10 ms of age, stays at 1 until 50 ms and falls back by 60 ms.
      // Ages of 5 and 55 ms both give 0.75.
      if (a < 60) return 0.5f + (60 - a) * 0.05f;
      return 0.5f;
    }
    case Weighting::Recent: {
      const float a =
          float((ms[history_.index].time.getRaw() - ms[index].time.getRaw()) * 1000 * 0.000001);
      if (a < 50) return 1.0f;
      // Full weight below 50 ms of age, then a linear fall to 0.5 at 100 ms; 80 ms gives 0.5 + 20
      // * 0.01 = 0.7.
      if (a < 100) return 0.5f + (100 - a) * 0.01f;
      return 0.5f;
    }
    case Weighting::None:
    default:
      return 1.0f;
  }
}

// Splits the weighted matrix of powers of x into orthonormal rows q and an upper triangular r,
// then solves for the coefficients from the highest down. outB needs room for n values. On failure
// neither output is written.
bool SolveWeightedLeastSquares(const float* x, const float* y, const float* w, uint32_t m,
                               uint32_t n, float* outB, float* outDet) {
  constexpr uint32_t MaxM = MovementHistory::Size;
  constexpr uint32_t MaxN = VelocityTracker::Estimator::MaxDegree + 1;
  if (m == 0 || m > MaxM || n == 0 || n > MaxN) return false;
  float a[MaxN][MaxM];
  for (uint32_t h = 0; h < m; h++) {
    // Row i holds w * x^i for each sample. As y is weighted too, a squared error counts by the
    // square of its weight.
    a[0][h] = w[h];
    for (uint32_t i = 1; i < n; i++) a[i][h] = a[i - 1][h] * x[h];
  }
  float q[MaxN][MaxM];
  float r[MaxN][MaxN];
  for (uint32_t j = 0; j < n; j++) {
    for (uint32_t h = 0; h < m; h++) q[j][h] = a[j][h];
    // Takes away the parts of this row that lie along earlier rows, leaving what the new power of
    // x adds.
    for (uint32_t i = 0; i < j; i++) {
      const float d = dot(q[j], q[i], m);
      for (uint32_t h = 0; h < m; h++) q[j][h] -= d * q[i][h];
    }
    const float norm = std::sqrt(dot(q[j], q[j], m));
    // Nearly nothing is left, so this power depends on the lower ones, as when all samples share
    // one time. Dividing by the norm would blow up.
    if (norm < 0.000001f) return false;
    const float inv = 1.0f / norm;
    for (uint32_t h = 0; h < m; h++) q[j][h] *= inv;
    for (uint32_t i = 0; i < n; i++) r[j][i] = i < j ? 0.0f : dot(q[j], a[i], m);
  }
  float wy[MaxM];
  for (uint32_t h = 0; h < m; h++) wy[h] = y[h] * w[h];
  // The last row of r has one unknown, so it is solved first and each row above uses the results
  // below it. The loop test decrements i, which keeps the unsigned counter from running below 0.
  for (uint32_t i = n; i-- != 0;) {
    outB[i] = dot(q[i], wy, m);
    for (uint32_t j = n - 1; j > i; j--) outB[i] -= r[i][j] * outB[j];
    outB[i] /= r[i][i];
  }
  // The fit quality is 1 minus the ratio of weighted squared error to weighted spread about the
  // plain mean. A perfect fit gives 1, and so do values with almost no spread, where the ratio
  // would divide by nearly zero.
  float ymean = 0.0f;
  for (uint32_t h = 0; h < m; h++) ymean += y[h];
  ymean /= float(m);
  float sserr = 0.0f;
  float sstot = 0.0f;
  for (uint32_t h = 0; h < m; h++) {
    float err = y[h] - outB[0];
    float term = 1.0f;
    for (uint32_t i = 1; i < n; i++) {
      term *= x[h];
      err -= term * outB[i];
    }
    sserr += w[h] * w[h] * err * err;
    const float var = y[h] - ymean;
    sstot += w[h] * w[h] * var * var;
  }
  *outDet = sstot > 0.000001f ? 1.0f - sserr / sstot : 1.0f;
  return true;
}

// Walks back from the newest movement until the pointer is missing, a sample is over 300 ms old or
// the ring is used up, then fits x and y separately against time.
bool LeastSquaresVelocityTrackerStrategy::getEstimator(int64_t id,
                                                       VelocityTracker::Estimator* out) const {
  out->clear();
  float x[MovementHistory::Size], y[MovementHistory::Size];
  float w[MovementHistory::Size], time[MovementHistory::Size];
  uint32_t m = 0;
  uint32_t index = history_.index;
  const MovementHistory::Movement& newest = history_.movements[history_.index];
  do {
    const MovementHistory::Movement& mv = history_.movements[index];
    if (!mv.ids.contains(id)) break;
    const int64_t ageNs = (newest.time.getRaw() - mv.time.getRaw()) * 1000;
    if (ageNs > HorizonNs) break;
    const VelocityTracker::Position& p = mv.positionOf(id);
    x[m] = p.x;
    y[m] = p.y;
    w[m] = chooseWeight(index);
    // Times are zero at the newest sample and negative before it, so the fitted slope at zero is
    // the current velocity; a sample 20 ms old gets -0.02.
    time[m] = -float(ageNs) * 1e-9f;
    index = (index == 0 ? MovementHistory::Size : index) - 1;
  } while (++m < MovementHistory::Size);
  if (m == 0) return false;

  uint32_t degree = degree_;
  // m samples fix at most degree m - 1: with two samples a degree 2 strategy fits a straight line.
  // m is at least 1 here, so the subtraction cannot wrap.
  if (degree > m - 1) degree = m - 1;
  if (degree >= 1) {
    float xdet, ydet;
    const uint32_t n = degree + 1;
    if (SolveWeightedLeastSquares(time, x, w, m, n, out->xCoeff, &xdet) &&
        SolveWeightedLeastSquares(time, y, w, m, n, out->yCoeff, &ydet)) {
      out->time = newest.time;
      out->degree = degree;
      out->confidence = xdet * ydet;
      return true;
    }
  }
  // Reached with one sample or a failed fit. The x fit may already have filled its coefficients
  // when the y fit failed, so both are wiped before the newest position is reported.
  out->clear();
  out->xCoeff[0] = x[0];
  out->yCoeff[0] = y[0];
  out->time = newest.time;
  out->degree = 0;
  out->confidence = 1.0f;
  return true;
}

// Integrating

IntegratingVelocityTrackerStrategy::IntegratingVelocityTrackerStrategy(uint32_t degree)
    : degree_(degree) {}

// Entries in states_ may stay: a pointer missing from pointerIds_ is initialised afresh at its
// next movement and has no estimate until then.
void IntegratingVelocityTrackerStrategy::clear() { pointerIds_.clear(); }

void IntegratingVelocityTrackerStrategy::clearPointers(const std::set<int64_t>& ids) {
  for (int64_t id : ids) pointerIds_.remove(id);
}

void IntegratingVelocityTrackerStrategy::addMovement(
    TimePoint t, const IdSet32& ids, const VelocityTracker::Position* positions) {
  // Positions follow the ids' insertion order.
  int slots[IdSet32::Capacity];
  int n = 0;
  for (int i = 0; i < IdSet32::Capacity; i++) {
    if (ids.idAt(i) >= 0) slots[n++] = i;
  }
  // Sorts the occupied slots by insertion number, so that positions[k] goes with the k-th oldest
  // id even where slots were reused.
  for (int a = 1; a < n; a++) {
    for (int b = a; b > 0 && ids.insertionAt(slots[b]) < ids.insertionAt(slots[b - 1]); b--) {
      std::swap(slots[b], slots[b - 1]);
    }
  }
  for (int k = 0; k < n; k++) {
    const int64_t id = ids.idAt(slots[k]);
    State& s = states_[id];
    if (pointerIds_.contains(id)) {
      updateState(s, t, positions[k].x, positions[k].y);
    } else {
      initState(s, t, positions[k].x, positions[k].y);
    }
  }
  // A pointer left out of this movement is thereby forgotten and starts over if it returns.
  pointerIds_ = ids;
}

void IntegratingVelocityTrackerStrategy::initState(State& s, TimePoint t, float x,
                                                   float y) const {
  s.updateTime = t;
  s.degree = 0;
  s.xpos = x;
  s.xvel = 0;
  s.xaccel = 0;
  s.ypos = y;
  s.yvel = 0;
  s.yaccel = 0;
}

void IntegratingVelocityTrackerStrategy::updateState(State& s, TimePoint t, float x,
                                                     float y) const {
  // Steps of 2 ms or less are skipped without storing the position or time, so the next accepted
  // sample covers the whole distance. This also keeps dt above zero when times repeat or go
  // backwards.
  if (t.getRaw() <= s.updateTime.getRaw() + IntegratingMinDeltaUs) return;
  const float dt = float((t.getRaw() - s.updateTime.getRaw()) * 1000) * 1e-9f;
  s.updateTime = t;
  const float xvel = (x - s.xpos) / dt;
  const float yvel = (y - s.ypos) / dt;
  // The first step has no earlier velocity to blend with, so the measured one is taken whole.
  if (s.degree == 0) {
    s.xvel = xvel;
    s.yvel = yvel;
    s.degree = 1;
  } else {
    // Longer steps trust the new measurement more: dt of 10 ms gives 0.5 and 30 ms gives 0.75.
    const float alpha = dt / (dt + 0.01f);
    if (degree_ == 1) {
      s.xvel += (xvel - s.xvel) * alpha;
      s.yvel += (yvel - s.yvel) * alpha;
    } else {
      const float xaccel = (xvel - s.xvel) / dt;
      const float yaccel = (yvel - s.yvel) / dt;
      if (s.degree == 1) {
        s.xaccel = xaccel;
        s.yaccel = yaccel;
        s.degree = 2;
      } else {
        s.xaccel += (xaccel - s.xaccel) * alpha;
        s.yaccel += (yaccel - s.yaccel) * alpha;
      }
      s.xvel += (s.xaccel * dt) * alpha;
      s.yvel += (s.yaccel * dt) * alpha;
    }
  }
  s.xpos = x;
  s.ypos = y;
}

bool IntegratingVelocityTrackerStrategy::getEstimator(int64_t id,
                                                      VelocityTracker::Estimator* out) const {
  out->clear();
  if (!pointerIds_.contains(id)) return false;
  auto it = states_.find(id);
  if (it == states_.end()) return false;
  const State& s = it->second;
  out->time = s.updateTime;
  out->confidence = 1.0f;
  out->degree = s.degree;
  out->xCoeff[0] = s.xpos;
  out->xCoeff[1] = s.xvel;
  // Halved because the estimate is a polynomial, where the squared term is half the acceleration.
  out->xCoeff[2] = s.xaccel / 2;
  out->yCoeff[0] = s.ypos;
  out->yCoeff[1] = s.yvel;
  out->yCoeff[2] = s.yaccel / 2;
  return true;
}

// Legacy

LegacyVelocityTrackerStrategy::LegacyVelocityTrackerStrategy() = default;

// Averages the velocities from the oldest sample of the last 200 ms to each later one, weighting
// by duration.
bool LegacyVelocityTrackerStrategy::getEstimator(int64_t id,
                                                 VelocityTracker::Estimator* out) const {
  out->clear();
  const MovementHistory::Movement& newest = history_.movements[history_.index];
  if (!newest.ids.contains(id)) return false;
  const int64_t minTime = newest.time.getRaw() - LegacyHorizonUs;
  uint32_t oldestIndex = history_.index;
  uint32_t numTouches = 1;
  do {
    const uint32_t nextOldest =
        (oldestIndex == 0 ? MovementHistory::Size : oldestIndex) - 1;
    const MovementHistory::Movement& next = history_.movements[nextOldest];
    // A missing pointer or a sample before the horizon ends the run, so the samples used are
    // consecutive.
    if (!next.ids.contains(id) || next.time.getRaw() < minTime) break;
    oldestIndex = nextOldest;
  } while (++numTouches < MovementHistory::Size);

  const MovementHistory::Movement& oldest = history_.movements[oldestIndex];
  const VelocityTracker::Position& op = oldest.positionOf(id);
  float accumVx = 0, accumVy = 0;
  int64_t lastDuration = 0;
  uint32_t samplesUsed = 0;
  uint32_t index = oldestIndex;
  while (index != history_.index) {
    index = (index + 1) % MovementHistory::Size;
    const MovementHistory::Movement& mv = history_.movements[index];
    const int64_t duration = (mv.time.getRaw() - oldest.time.getRaw()) * 1000;
    // Very short spans would magnify position noise, so those under 10 ms are left out.
    if (duration >= LegacyMinDurationNs) {
      const VelocityTracker::Position& p = mv.positionOf(id);
      const float scale = 1000000000.0f / float(duration);
      const float vx = (p.x - op.x) * scale;
      const float vy = (p.y - op.y) * scale;
      // The previous average is weighted by the previous span alone. From x = 0, reaching 10 at 10
      // ms gives 1000; reaching 30 at 20 ms measures 1500 and gives (1000 * 10 + 1500 * 20) / 30,
      // about 1333.
      accumVx = (accumVx * float(lastDuration) + vx * float(duration)) /
                float(duration + lastDuration);
      accumVy = (accumVy * float(lastDuration) + vy * float(duration)) /
                float(duration + lastDuration);
      lastDuration = duration;
      samplesUsed++;
    }
  }
  const VelocityTracker::Position& np = newest.positionOf(id);
  out->time = newest.time;
  out->confidence = 1.0f;
  out->xCoeff[0] = np.x;
  out->yCoeff[0] = np.y;
  // No span was long enough, as with a single sample, so just the position is reported.
  if (samplesUsed) {
    out->xCoeff[1] = accumVx;
    out->yCoeff[1] = accumVy;
    out->degree = 1;
  } else {
    out->degree = 0;
  }
  return true;
}

}  // namespace _priv
}  // namespace Oryol
