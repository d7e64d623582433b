// Time-based easing for the camera controller: interpolators that map a linear fraction to an
// eased one, and an Animator that steps a tuple of floats through keyframes over a duration
// measured on Oryol::Clock.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <tuple>
#include <utility>
#include <vector>

#include "Core/Clock.h"
#include "Core/Ptr.h"
#include "Core/RefCounted.h"

namespace Oryol {

class TimeInterpolator : public RefCounted {
 public:
  // x in 0..1 to the eased fraction.
  virtual float GetInterpolation(float x) const = 0;
};

class DecelerateInterpolator : public TimeInterpolator {
 public:
  explicit DecelerateInterpolator(float factor = 1.0f) : factor_(factor) {}
  float GetInterpolation(float x) const override;

 private:
  float factor_;
};

class AccelerateDecelerateInterpolator : public TimeInterpolator {
 public:
  float GetInterpolation(float x) const override;
};

// New interpolators live in Memory::New, as RefCounted::destroy expects.
Ptr<TimeInterpolator> MakeDecelerateInterpolator(float factor);
Ptr<TimeInterpolator> MakeAccelerateDecelerateInterpolator();

namespace detail {
template <class Tuple, std::size_t... I>
Tuple LerpTuple(float f, const Tuple& a, const Tuple& b, std::index_sequence<I...>) {
  return Tuple((std::get<I>(a) + f * (std::get<I>(b) - std::get<I>(a)))...);
}
}  // namespace detail

// Every component linearly: start + fraction * (end - start).
struct DefaultEvaluator {
  template <class Tuple>
  Tuple operator()(float fraction, const Tuple& start, const Tuple& end) const {
    return detail::LerpTuple(fraction, start, end,
                             std::make_index_sequence<std::tuple_size<Tuple>::value>());
  }
};

template <class Tuple>
class Animator {
 public:
  using Evaluator = std::function<Tuple(float, const Tuple&, const Tuple&)>;

  struct Keyframe {
    float fraction;
    Tuple value;
    Ptr<TimeInterpolator> interpolator;
  };

  explicit Animator(Evaluator evaluator = DefaultEvaluator(), int64_t durationUs = 300000)
      : evaluator_(std::move(evaluator)), duration_(durationUs) {}

  // Clears the keyframes, puts `value` at fraction 0, clears running and finished.
  void From(const Tuple& value) {
    keyframes_.clear();
    keyframes_.push_back(Keyframe{0.0f, value, nullptr});
    running_ = false;
    finished_ = false;
  }
  void AddKeyframe(float fraction, const Tuple& value, const Ptr<TimeInterpolator>& interp) {
    keyframes_.push_back(Keyframe{fraction, value, interp});
  }
  void SetDuration(int64_t durationUs) { duration_ = durationUs; }
  int64_t GetDuration() const { return duration_; }
  void Start() {
    running_ = true;
    startTime_ = Clock::Now();
  }
  bool IsRunning() const { return running_; }
  bool IsFinished() const { return finished_; }
  bool IsActive() const { return running_ && !finished_; }
  TimePoint GetStartTime() const { return startTime_; }
  const std::vector<Keyframe>& Keyframes() const { return keyframes_; }

  // The fraction of the duration passed at `now`; 1 exactly (and finished) once it is over.
  float Step(TimePoint now) {
    float t = duration_ > 0
                  ? static_cast<float>(static_cast<double>(now.getRaw() - startTime_.getRaw()) /
                                       static_cast<double>(duration_))
                  : 1.0f;
    if (!(t < 1.0f)) {
      finished_ = true;
      t = 1.0f;
    }
    return t;
  }

  // Needs at least two keyframes.
  Tuple Evaluate(float t) const {
    std::size_t i = 1;
    while (i < keyframes_.size() && !(keyframes_[i].fraction > t)) ++i;
    if (i >= keyframes_.size()) i = keyframes_.size() - 1;
    const Keyframe& a = keyframes_[i - 1];
    const Keyframe& b = keyframes_[i];
    const float span = b.fraction - a.fraction;
    float local = span != 0.0f ? (t - a.fraction) / span : 1.0f;
    if (b.interpolator) local = b.interpolator->GetInterpolation(local);
    return evaluator_(local, a.value, b.value);
  }

 private:
  Evaluator evaluator_;
  std::vector<Keyframe> keyframes_;
  int64_t duration_;
  TimePoint startTime_;
  bool running_ = false;
  bool finished_ = false;
};

}  // namespace Oryol
