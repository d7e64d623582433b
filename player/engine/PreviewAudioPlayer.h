// The engine's audio output stage: mixed 48 kHz stereo s16 samples are cut into 20 ms chunks
// and a feeding thread hands each chunk to the OpenAL output when the play clock reaches it.
// Audio follows the clock: chunks too late are dropped, chunks too early are held back, and the
// clock is never moved.
//
// EnqueueSample, Flush, SetClock and StartPlay come from the engine's loop thread; SetVolume and
// GetAudioPosition from any thread. Flush and SetClock return only once the feeding thread has
// let go of its chunk, so the clock and the queue never change under a pacing step.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/AudioMixer.h"
#include "engine/MediaSample.h"
#include "engine/PlayClock.h"
#include "engine/SteadyClock.h"
#include "audio/audio_render.h"
#include "iosource/media_error.h"

namespace vlm {

struct AudioTrackPosition {
  std::string trackName;
  int32_t clipIndex = -1;
  double srcTimeMs = 0.0;
};

struct AudioPosition {
  double timeMs = -1.0;  // media time of the last chunk handed to the output
  std::map<std::string, AudioTrackPosition> tracks;
};

class PreviewAudioPlayer {
 public:
  static constexpr int kSampleRate = kAudioSampleRate;
  static constexpr int kChannels = kAudioChannels;
  static constexpr int kBytesPerFrame = kChannels * 2;
  static constexpr int kChunkBytes = kSampleRate / 50 * kBytesPerFrame;  // 20 ms

  struct AudioData {
    std::vector<uint8_t> pcm = std::vector<uint8_t>(kChunkBytes, 0);
    std::vector<std::shared_ptr<MediaSampleMeta>> trackMetas;
    int32_t filled = 0;
    double timeMs = 0.0;  // media time of the first byte
    // From the start of the sample the chunk began in to its first byte: the track metas'
    // source times are those of that start.
    double sourceOffsetMs = 0.0;
    bool mute = false;
  };

  // `clock` (not owned) may be null. The output is OpenAL's.
  explicit PreviewAudioPlayer(PlayClock* clock);
  // As above over another output (tests), and `steady` for the feeder's waits; a
  // null `steady` means the system's steady clock.
  PreviewAudioPlayer(PlayClock* clock, std::shared_ptr<AudioRender> output,
                     std::shared_ptr<SteadyClock> steady = nullptr);
  virtual ~PreviewAudioPlayer();
  PreviewAudioPlayer(const PreviewAudioPlayer&) = delete;
  PreviewAudioPlayer& operator=(const PreviewAudioPlayer&) = delete;

  // Always answers null (success); a sample in another format fails a check.
  std::shared_ptr<Error> EnqueueSample(const std::shared_ptr<MixedAudioSample>& sample);
  void StartPlay();
  void SetVolume(double volume);
  void Flush();
  void SetClock(PlayClock* clock);
  AudioPosition GetAudioPosition();
  void Release();

  // Full chunks waiting for the feeding thread (tests).
  size_t QueuedChunks();

 private:
  void Entry();
  bool WaitBuffer(std::shared_ptr<AudioData>* chunk);
  bool Wait(int64_t ms);
  void ParkFeeder(std::unique_lock<std::mutex>& lock);
  void PlayChunk(const std::shared_ptr<AudioData>& chunk, PlayClock* clock);
  void UpdatePositionLocked(double nowMs);

  const int sampleRate_ = kSampleRate;
  const int channels_ = kChannels;
  std::shared_ptr<SteadyClock> steady_;
  std::shared_ptr<AudioRender> output_;
  std::thread thread_;
  bool released_ = false;
  std::atomic<bool> started_{false};
  bool flushRequest_ = false;
  std::atomic<bool> feederParked_{false};
  PlayClock* clock_ = nullptr;
  std::mutex mutex_;
  std::condition_variable cond_;
  std::deque<std::shared_ptr<AudioData>> queue_;
  std::shared_ptr<AudioData> filling_;  // loop thread only
  // The chunks last handed to the output, newest last, and how many of them it held then.
  std::deque<std::shared_ptr<AudioData>> handed_;
  size_t held_ = 0;
  AudioPosition position_;
  bool silence_ = false;
};

}  // namespace vlm
