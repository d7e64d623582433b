// Estimates a pointer's velocity from its recent positions and times. Three strategies: a
// weighted least-squares polynomial fit over the last 300 ms, an integrating filter updated at
// every movement, and the legacy average of velocities from the oldest recent sample.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>

#include "Core/Clock.h"
#include "Input/InputTypes.h"

namespace Oryol {
namespace _priv {

// Up to 32 pointer ids; a full set or an absent id's index is fatal.
class IdSet32 {
 public:
  static constexpr int Capacity = 32;
  IdSet32();
  bool contains(int64_t id) const;
  void add(int64_t id);
  int indexOf(int64_t id) const;
  void remove(int64_t id);
  int count() const;
  // The id inserted first among those present; -1 when empty.
  int64_t first() const;
  // Frees every slot; insertion numbers keep counting.
  void clear();
  // The id in slot i, or -1.
  int64_t idAt(int slot) const { return inUse_[slot] ? ids_[slot] : -1; }
  int64_t insertionAt(int slot) const { return order_[slot]; }

 private:
  int64_t ids_[Capacity];
  bool inUse_[Capacity];
  int64_t order_[Capacity];
  int64_t next_ = 0;
};

class VelocityTrackerStrategy;

class VelocityTracker {
 public:
  struct Position {
    float x = 0.0f;
    float y = 0.0f;
  };
  struct Estimator {
    static constexpr int MaxDegree = 4;
    TimePoint time;
    float xCoeff[MaxDegree + 1];
    float yCoeff[MaxDegree + 1];
    uint32_t degree;
    float confidence;
    void clear();
  };
  static const char* const DEFAULT_STRATEGY;

  // An unknown strategy name is fatal.
  explicit VelocityTracker(const char* strategy);
  ~VelocityTracker();
  VelocityTracker(const VelocityTracker&) = delete;
  VelocityTracker& operator=(const VelocityTracker&) = delete;

  // One of the nine names, compared exactly; null for any other text.
  static std::unique_ptr<VelocityTrackerStrategy> createStrategy(const char* name);

  // Pan events only; PanBegin starts a new gesture.
  void addMovement(const InputEvent& event);
  // One position per id of the set, in slot order.
  void addMovement(TimePoint t, const IdSet32& ids, const Position* positions);
  void clear();
  // Pixels per second; false (and zeros) without an estimate of degree 1 or more.
  bool getVelocity(int64_t id, float* vx, float* vy) const;
  bool getEstimator(int64_t id, Estimator* out) const;

 private:
  TimePoint lastEventTime_;
  IdSet32 currentPointerIds_;
  int64_t activePointerId_ = -1;
  std::unique_ptr<VelocityTrackerStrategy> strategy_;
};

class VelocityTrackerStrategy {
 public:
  virtual ~VelocityTrackerStrategy() = default;
  virtual void clear() = 0;
  virtual void clearPointers(const std::set<int64_t>& ids) = 0;
  virtual void addMovement(TimePoint t, const IdSet32& ids,
                           const VelocityTracker::Position* positions) = 0;
  virtual bool getEstimator(int64_t id, VelocityTracker::Estimator* out) const = 0;
};

// The ring of recent movements shared by the least-squares and legacy strategies.
struct MovementHistory {
  static constexpr int Size = 20;
  struct Movement {
    TimePoint time;
    IdSet32 ids;
    VelocityTracker::Position positions[IdSet32::Capacity];
    const VelocityTracker::Position& positionOf(int64_t id) const {
      return positions[ids.indexOf(id)];
    }
  };
  uint32_t index = 0;
  Movement movements[Size];

  MovementHistory();
  void clear();
  void clearPointers(const std::set<int64_t>& ids);
  void add(TimePoint t, const IdSet32& ids, const VelocityTracker::Position* positions);
};

// A strategy that estimates from the ring of recent movements: clearing and adding go to it.
class HistoryVelocityTrackerStrategy : public VelocityTrackerStrategy {
 public:
  void clear() override { history_.clear(); }
  void clearPointers(const std::set<int64_t>& ids) override { history_.clearPointers(ids); }
  void addMovement(TimePoint t, const IdSet32& ids,
                   const VelocityTracker::Position* positions) override {
    history_.add(t, ids, positions);
  }

 protected:
  MovementHistory history_;
};

class LeastSquaresVelocityTrackerStrategy : public HistoryVelocityTrackerStrategy {
 public:
  enum class Weighting : uint32_t { None = 0, Delta = 1, Central = 2, Recent = 3 };
  explicit LeastSquaresVelocityTrackerStrategy(uint32_t degree,
                                               Weighting weighting = Weighting::None);
  bool getEstimator(int64_t id, VelocityTracker::Estimator* out) const override;

 private:
  float chooseWeight(uint32_t index) const;

  uint32_t degree_;
  Weighting weighting_;
};

// Fits n coefficients to m weighted samples by Gram-Schmidt, in float32. False when the
// samples do not determine them.
bool SolveWeightedLeastSquares(const float* x, const float* y, const float* w, uint32_t m,
                               uint32_t n, float* outB, float* outDet);

class IntegratingVelocityTrackerStrategy : public VelocityTrackerStrategy {
 public:
  explicit IntegratingVelocityTrackerStrategy(uint32_t degree);
  void clear() override;
  void clearPointers(const std::set<int64_t>& ids) override;
  void addMovement(TimePoint t, const IdSet32& ids,
                   const VelocityTracker::Position* positions) override;
  bool getEstimator(int64_t id, VelocityTracker::Estimator* out) const override;

 private:
  struct State {
    TimePoint updateTime;
    uint32_t degree = 0;
    float xpos = 0, xvel = 0, xaccel = 0;
    float ypos = 0, yvel = 0, yaccel = 0;
  };
  void initState(State& s, TimePoint t, float x, float y) const;
  void updateState(State& s, TimePoint t, float x, float y) const;

  uint32_t degree_;
  IdSet32 pointerIds_;
  std::map<int64_t, State> states_;
};

class LegacyVelocityTrackerStrategy : public HistoryVelocityTrackerStrategy {
 public:
  LegacyVelocityTrackerStrategy();
  bool getEstimator(int64_t id, VelocityTracker::Estimator* out) const override;
};

}  // namespace _priv
}  // namespace Oryol
