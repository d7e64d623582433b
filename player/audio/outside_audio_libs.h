// Fronts over the two outside audio libraries the camera-audio filters can use: MobvoiDsp
// (beamforming) and a spatial-audio engine. Neither library ships with this build, so both
// report unavailable; a test may install a spatial engine of its own.
#pragma once

namespace vlm {

class MobvoiDspWrapper {
 public:
  static bool LibAvailable();
  static void MobvoiDspCleanup(void* handle);
};

// The entry points of a spatial-audio engine.
struct SpatialAudioEngineApi {
  void* (*init)(int, int, int, int, bool, bool);
  void (*set)(void*, bool, float, bool, bool, float, bool);
  // Fills `out` with `samples` stereo interleaved float samples rendered from `in`.
  void (*process)(void*, float, float, float, const float*, float*, float*, int);
  void (*release)(void*);
};

class SpatialAudioWrapper {
 public:
  static bool LibAvailable();
  // Arguments: the engine's mode, its frame length, channels, sample rate and two options.
  static void* AudioInit(int mode, int frame_length, int channels, int sample_rate, bool opt0,
                         bool opt1);
  static void AudioSet(void* engine, bool b0, float f0, bool b1, bool b2, float f1, bool b3);
  static void AudioProcess(void* engine, float heading, float pitch, float bank, const float* in,
                           float* out, float* extra, int samples);
  static void AudioRelease(void* engine);

  // Test hook: `api` (kept by pointer) becomes the engine; null removes it.
  static void InstallEngineForTest(const SpatialAudioEngineApi* api);
};

}  // namespace vlm
