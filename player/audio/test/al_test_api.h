// A recording OpenAL table for the output tests: every call goes to openal-soft unless a switch
// below replaces it (a device that will not open, a source that reports a fixed processed count,
// a gain query that fails).
#pragma once

#include <AL/al.h>
#include <AL/alc.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "audio/al_helper.h"

namespace vlm {
namespace test {

struct ALRecord {
  // Switches.
  bool fail_open = false;
  int processed_override = -1;  // -1: the source's own count
  bool fail_gain_query = false;
  // What was seen.
  int opens = 0;
  int plays = 0;
  int pauses = 0;
  int rewinds = 0;
  std::vector<float> gains;
  std::vector<ALuint> generated_buffers;
  ALuint last_filled = 0;
  std::vector<uint8_t> last_data;
  int fills = 0;
  ALenum injected_error = AL_NO_ERROR;
};

inline ALRecord& Rec() {
  static ALRecord record;
  return record;
}

inline ALApi MakeRecordingApi() {
  ALApi api = DefaultALApi();
  api.alcOpenDevice = [](const ALCchar* name) -> ALCdevice* {
    ++Rec().opens;
    return Rec().fail_open ? nullptr : DefaultALApi().alcOpenDevice(name);
  };
  api.alSourcePlay = [](ALuint s) {
    ++Rec().plays;
    DefaultALApi().alSourcePlay(s);
  };
  api.alSourcePause = [](ALuint s) {
    ++Rec().pauses;
    DefaultALApi().alSourcePause(s);
  };
  api.alSourceRewind = [](ALuint s) {
    ++Rec().rewinds;
    DefaultALApi().alSourceRewind(s);
  };
  api.alSourcef = [](ALuint s, ALenum p, ALfloat v) {
    if (p == AL_GAIN) Rec().gains.push_back(v);
    DefaultALApi().alSourcef(s, p, v);
  };
  api.alGenBuffers = [](ALsizei n, ALuint* b) {
    DefaultALApi().alGenBuffers(n, b);
    Rec().generated_buffers.assign(b, b + n);
  };
  api.alBufferData = [](ALuint b, ALenum f, const ALvoid* d, ALsizei size, ALsizei rate) {
    ++Rec().fills;
    Rec().last_filled = b;
    const uint8_t* bytes = static_cast<const uint8_t*>(d);
    Rec().last_data.assign(bytes, bytes + size);
    DefaultALApi().alBufferData(b, f, d, size, rate);
  };
  api.alGetSourcei = [](ALuint s, ALenum p, ALint* v) {
    if (p == AL_BUFFERS_PROCESSED && Rec().processed_override >= 0) {
      *v = Rec().processed_override;
      return;
    }
    DefaultALApi().alGetSourcei(s, p, v);
  };
  api.alGetSourcef = [](ALuint s, ALenum p, ALfloat* v) {
    if (p == AL_GAIN && Rec().fail_gain_query) {
      Rec().injected_error = AL_INVALID_OPERATION;
      return;
    }
    DefaultALApi().alGetSourcef(s, p, v);
  };
  api.alGetError = []() -> ALenum {
    const ALenum injected = Rec().injected_error;
    Rec().injected_error = AL_NO_ERROR;
    const ALenum real = DefaultALApi().alGetError();
    return injected != AL_NO_ERROR ? injected : real;
  };
  return api;
}

}  // namespace test
}  // namespace vlm
