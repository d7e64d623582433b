// The random-integer source of the automatic calibration: a Mersenne Twister seeded with the
// calendar time in whole seconds (two generators made within one second draw alike), or with a
// given seed so that a run can be repeated.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <random>

struct UniformRandomGenerator {
  UniformRandomGenerator() : UniformRandomGenerator(static_cast<uint32_t>(std::time(nullptr))) {}
  explicit UniformRandomGenerator(uint32_t seed)
      : engine(seed),
        distribution(std::make_shared<std::uniform_int_distribution<int>>(0, 2147483647)) {
    // The callable advances copies of its own; `engine` stays as seeded.
    draw = std::make_shared<std::function<int()>>(
        [dist = *distribution, eng = engine]() mutable { return dist(eng); });
  }

  std::mt19937 engine;
  std::shared_ptr<std::uniform_int_distribution<int>> distribution;
  std::shared_ptr<std::function<int()>> draw;  // uniform in [0, 2147483647]
};
