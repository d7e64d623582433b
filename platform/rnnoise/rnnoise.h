// RNNoise's C interface: one denoiser state per mono stream at 48 kHz, fed frames of 480
// samples in 16-bit scale (floats holding integer sample values, not scaled to +-1).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DenoiseState DenoiseState;
typedef struct RNNModel RNNModel;

// Samples per call of rnnoise_process_frame (10 ms at 48 kHz).
int rnnoise_get_frame_size(void);

// A new state over the given model, or the library's default model for a null one.
DenoiseState* rnnoise_create(RNNModel* model);
void rnnoise_destroy(DenoiseState* st);

// Denoises one frame of rnnoise_get_frame_size() samples from in to out (they may be the same
// buffer) and returns the probability (0..1) that the frame holds voice.
float rnnoise_process_frame(DenoiseState* st, float* out, const float* in);

#ifdef __cplusplus
}
#endif
