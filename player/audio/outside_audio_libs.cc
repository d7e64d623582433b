/*
 * Forwards spatial-audio calls through one process-wide table of entry points, and answers for a
 * beamforming library that is never available. The table pointer starts as null and changes only
 * through the test hook. Each call loads it afresh, so with no table installed initialising yields
 * null and the other calls do nothing.
 */
#include "audio/outside_audio_libs.h"

#include <atomic>
#include <mutex>

namespace vlm {
namespace {

std::once_flag g_mobvoi_once;
std::once_flag g_spatial_once;
// The table is borrowed, not owned: whoever installs it must keep it alive while it is set.
std::atomic<const SpatialAudioEngineApi*> g_spatial{nullptr};

// Neither library is part of this build: the one-time look-up finds nothing.
void FindMobvoiDsp() {}
void FindSpatialEngine() {}

}  // namespace

bool MobvoiDspWrapper::LibAvailable() {
  std::call_once(g_mobvoi_once, FindMobvoiDsp);
  return false;
}

void MobvoiDspWrapper::MobvoiDspCleanup(void* /*handle*/) {}

bool SpatialAudioWrapper::LibAvailable() {
  // The look-up runs once, but the pointer is read on each call, so an engine installed later is
  // still noticed.
  std::call_once(g_spatial_once, FindSpatialEngine);
  return g_spatial.load() != nullptr;
}

void* SpatialAudioWrapper::AudioInit(int mode, int frame_length, int channels, int sample_rate,
                                     bool opt0, bool opt1) {
  const SpatialAudioEngineApi* api = g_spatial.load();
  if (api == nullptr) return nullptr;
  return api->init(mode, frame_length, channels, sample_rate, opt0, opt1);
}

void SpatialAudioWrapper::AudioSet(void* engine, bool b0, float f0, bool b1, bool b2, float f1,
                                   bool b3) {
  const SpatialAudioEngineApi* api = g_spatial.load();
  if (api != nullptr && engine != nullptr) api->set(engine, b0, f0, b1, b2, f1, b3);
}

void SpatialAudioWrapper::AudioProcess(void* engine, float heading, float pitch, float bank,
                                       const float* in, float* out, float* extra, int samples) {
  const SpatialAudioEngineApi* api = g_spatial.load();
  if (api != nullptr && engine != nullptr) {
    api->process(engine, heading, pitch, bank, in, out, extra, samples);
  }
}

// The release goes through the table installed at this moment, so the table that created an engine
// must still be in place here.
void SpatialAudioWrapper::AudioRelease(void* engine) {
  const SpatialAudioEngineApi* api = g_spatial.load();
  if (api != nullptr && engine != nullptr) api->release(engine);
}

void SpatialAudioWrapper::InstallEngineForTest(const SpatialAudioEngineApi* api) {
  g_spatial.store(api);
}

}  // namespace vlm
