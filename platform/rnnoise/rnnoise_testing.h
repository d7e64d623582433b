// Test seam: models whose output is known exactly, installable as the default model so that
// code creating its denoiser with rnnoise_create(nullptr) can be checked sample by sample.
#pragma once

#include "platform/rnnoise/rnnoise.h"

namespace rnnoise_testing {

// Every sample multiplied by gain (1 gives the input back); voice probability 1.
RNNModel* FixedGainModel(float gain);

// Makes model the one rnnoise_create(nullptr) uses from now on; null restores the real
// denoiser. Not thread-safe: call it before the states are created.
void InstallDefaultModel(RNNModel* model);

// Restores the previous default model when it goes out of scope.
class ScopedDefaultModel {
 public:
  explicit ScopedDefaultModel(RNNModel* model);
  ~ScopedDefaultModel();
  ScopedDefaultModel(const ScopedDefaultModel&) = delete;
  ScopedDefaultModel& operator=(const ScopedDefaultModel&) = delete;

 private:
  RNNModel* previous_;
};

}  // namespace rnnoise_testing
