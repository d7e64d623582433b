// The player's audio output on OpenAL: one device, context and source, and four buffers of the
// first chunk's size recycled as OpenAL plays them. Play, GetLantencyUs and Release come from one
// thread at a time; Flush may come from any thread. Release before destruction.
#pragma once

#include <AL/al.h>
#include <AL/alc.h>

#include <atomic>
#include <cstdint>
#include <set>
#include <vector>

#include "audio/audio_render.h"

namespace vlm {

class ALAudioRender : public AudioRender {
 public:
  ALAudioRender(int channels, int sample_rate);
  ~ALAudioRender() override;
  ALAudioRender(const ALAudioRender&) = delete;
  ALAudioRender& operator=(const ALAudioRender&) = delete;

  bool Open() override;
  void Start() override;
  void Pause() override;
  void Flush() override;
  void Release() override;
  bool Play(const uint8_t* data, int length) override;
  int GetLantencyUs() override;
  void SetVolume(double volume) override;
  double GetVolume() override;

 private:
  void InitAL();
  bool DoPlay(const uint8_t* data, int length);

  int channels_;
  int sampleRate_;
  ALCcontext* context_ = nullptr;
  ALCdevice* device_ = nullptr;
  ALuint source_ = 0;
  ALuint buffers_[4] = {0, 0, 0, 0};
  std::set<ALuint> freeBuffers_;
  int bufferSize_ = 0;
  int bufferDurationUs_ = 0;
  std::vector<uint8_t> padBuffer_;
  double volume_ = 1.0;
  bool startRequested_ = false;
  std::atomic<bool> configured_{false};
  std::atomic<bool> flushRequested_{false};
  int initFailures_ = 0;
};

}  // namespace vlm
