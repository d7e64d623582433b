// The player's audio output: interleaved signed 16-bit PCM handed over in chunks by one feeding
// thread; Flush may come from any thread.
#pragma once

#include <cstdint>

namespace vlm {

class AudioRender {
 public:
  // Opens the device ahead of the first Play, so that the first chunk is not held up by it;
  // Play opens it itself when this was not called or failed. From the thread that plays.
  virtual bool Open() { return true; }
  virtual void Start() = 0;
  virtual void Pause() = 0;
  virtual void Flush() = 0;
  virtual void Release() = 0;
  // True when the chunk was queued (or dropped as too long); false when it could not be.
  virtual bool Play(const uint8_t* data, int length) = 0;
  virtual int GetLantencyUs() = 0;
  virtual void SetVolume(double volume) = 0;
  virtual double GetVolume() = 0;
  virtual ~AudioRender() = default;
};

}  // namespace vlm
