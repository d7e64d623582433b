/*
 * Plays 16-bit PCM by copying chunks into four OpenAL buffers queued on one source. Play opens the
 * device on demand; DoPlay takes a free buffer, or waits for a played one, fills it and queues it.
 * When DoPlay fails, Play releases everything, and the next Play opens the device again. The start
 * request, volume and chunk size outlive a release, so they apply to the reopened device. Once
 * open, OpenAL calls run under a guard that makes context_ current.
 */
#include "audio/al_audio_render.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "audio/al_helper.h"
#include "logging/llog.h"

namespace vlm {
namespace {
// Must match the size of buffers_ in the class, which alGenBuffers fills with this many names.
constexpr int kBufferCount = 4;
// A little over half a second: a source that has played nothing by then is stuck.
constexpr std::chrono::nanoseconds kProcessedWait{500000001};
}  // namespace

ALAudioRender::ALAudioRender(int channels, int sample_rate)
    : channels_(channels), sampleRate_(sample_rate) {}

ALAudioRender::~ALAudioRender() {
  LCHECK(!configured_) << "ALAudioRender not released";
}

void ALAudioRender::InitAL() {
  ALHelper& helper = ALHelper::Inst();
  if (!helper.available()) return;
  const ALApi& al = AL();
  // There is no context yet, so the guard sets none; MakeCurrent below does, before the first
  // source call.
  ALHelperLockGuard guard(nullptr);
  ALCdevice* device =
      al.alcOpenDevice(al.alcGetString(nullptr, ALC_DEFAULT_DEVICE_SPECIFIER));
  if (device == nullptr) {
    // Only the first failure is logged. Open counts them, and a Play that finds the device open
    // resets the count.
    if (initFailures_ == 0) {
      const ALenum error = al.alGetError();
      if (error != AL_NO_ERROR) LLOG(I) << "open device" << " error: " << error;
      LLOG(E) << "Open device failed";
    }
    return;
  }
  ALCcontext* context = al.alcCreateContext(device, nullptr);
  if (context == nullptr) {
    al.alcCloseDevice(device);
    if (initFailures_ == 0) LLOG(E) << "Create openal context failed";
    return;
  }
  device_ = device;
  context_ = context;
  LLOG(I) << StringPrintf("al inited. device %p, context %p", static_cast<void*>(device_),
                          static_cast<void*>(context_));
  helper.MakeCurrent(context_);
  al.alGenSources(1, &source_);
  al.alSourcef(source_, AL_GAIN, 1.0f);
  al.alSource3f(source_, AL_POSITION, 0.0f, 0.0f, 0.0f);
  al.alGenBuffers(kBufferCount, buffers_);
  freeBuffers_.clear();
  freeBuffers_.insert(buffers_, buffers_ + kBufferCount);
  configured_ = true;
}

bool ALAudioRender::Open() {
  if (configured_) return true;
  InitAL();
  if (!configured_) {
    ++initFailures_;
    return false;
  }
  if (startRequested_) Start();
  // InitAL has set the gain to 1.0, so only another volume needs applying.
  if (volume_ != 1.0) SetVolume(volume_);
  return true;
}

bool ALAudioRender::Play(const uint8_t* data, int length) {
  if (!Open()) return false;
  initFailures_ = 0;
  if (!DoPlay(data, length)) {
    Release();
    return false;
  }
  return true;
}

bool ALAudioRender::DoPlay(const uint8_t* data, int length) {
  const ALApi& al = AL();
  ALHelperLockGuard guard(context_);
  LCHECK_OP_TEXT("CHECK_EQ(configured_ , true)", configured_.load(), true, ==);
  if (bufferSize_ == 0) {
    bufferSize_ = length;
    // A render made with no rate or channels must reach the checks below, not divide by 0.
    const int64_t bytes_per_second = static_cast<int64_t>(sampleRate_) * channels_ * 2;
    // A first chunk of 4096 bytes at 48000 Hz stereo gives 4096 * 1000000 / 192000 = 21333. The
    // product is past the range of a 32-bit int, hence the 64-bit cast.
    bufferDurationUs_ = bytes_per_second > 0
                            ? static_cast<int>(static_cast<int64_t>(length) * 1000000 /
                                               bytes_per_second)
                            : 0;
    LLOG(I) << "buffer duration " << bufferDurationUs_ << " microseconds";
  }
  if (length < bufferSize_) {
    LLOG(I) << "buffer size smaller than first one, assume it's the last buffer";
    // Zeros are silence in 16-bit PCM. Padding keeps all buffers equally long, which GetLantencyUs
    // relies on.
    padBuffer_.assign(static_cast<size_t>(bufferSize_), 0);
    if (length > 0) std::memcpy(padBuffer_.data(), data, static_cast<size_t>(length));
    data = padBuffer_.data();
  } else if (length > bufferSize_) {
    LLOG(I) << StringPrintf("buffer size changed: %d=>%d", bufferSize_, length);
    return true;
  }

  // Flush only sets the flag, so the old audio plays on until this point. The source is rewound
  // first because OpenAL refuses to detach the buffers of a playing source; once detached, all
  // four are free again.
  if (flushRequested_) {
    al.alGetError();
    al.alSourceRewind(source_);
    ALenum error = al.alGetError();
    if (error != AL_NO_ERROR) LLOG(I) << "Rewind" << " error: " << error;
    al.alSourcei(source_, AL_BUFFER, 0);
    error = al.alGetError();
    if (error != AL_NO_ERROR) LLOG(I) << "alSourcei AL_BUFFER 0" << " error: " << error;
    freeBuffers_.clear();
    freeBuffers_.insert(buffers_, buffers_ + kBufferCount);
    flushRequested_ = false;
  }

  ALuint buffer = 0;
  // After the first four chunks the set stays empty until a flush or a reopen: a played buffer is
  // unqueued and refilled at once, not put back.
  if (!freeBuffers_.empty()) {
    buffer = *freeBuffers_.begin();
    freeBuffers_.erase(freeBuffers_.begin());
  } else {
    const auto start = std::chrono::steady_clock::now();
    // The guard is held through the sleeps, so without thread-local contexts other threads' guards
    // wait as well.
    for (;;) {
      ALint processed = 0;
      al.alGetSourcei(source_, AL_BUFFERS_PROCESSED, &processed);
      const ALenum error = al.alGetError();
      if (error != AL_NO_ERROR) {
        LLOG(I) << "check processed source" << " error: " << error;
        return false;
      }
      if (processed > 0) break;
      if (std::chrono::steady_clock::now() - start >= kProcessedWait) {
        LLOG(E) << "timed out to wait processed buffer";
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    al.alSourceUnqueueBuffers(source_, 1, &buffer);
    const ALenum error = al.alGetError();
    if (error != AL_NO_ERROR) {
      LLOG(I) << "unqueue buffer met error: " << error;
      return false;
    }
  }

  ALenum format = AL_FORMAT_STEREO16;
  if (channels_ == 1) {
    format = AL_FORMAT_MONO16;
  } else {
    LCHECK(channels_ == 2) << StringPrintf("channel count %d is not support", channels_);
  }
  // alBufferData copies, so padBuffer_ can be reused. The buffer is in neither freeBuffers_ nor
  // the queue here; on failure Release still deletes it through buffers_.
  al.alBufferData(buffer, format, data, bufferSize_, sampleRate_);
  ALenum error = al.alGetError();
  if (error != AL_NO_ERROR) {
    LLOG(I) << "buffer data error: " << error;
    return false;
  }
  al.alSourceQueueBuffers(source_, 1, &buffer);
  error = al.alGetError();
  if (error != AL_NO_ERROR) {
    LLOG(I) << "queue buffer error: " << error;
    return false;
  }
  ALint state = 0;
  al.alGetSourcei(source_, AL_SOURCE_STATE, &state);
  // A source that ran out of buffers has stopped and does not resume by itself. The test covers a
  // paused source too, so a new chunk also ends a pause.
  if (state != AL_PLAYING) al.alSourcePlay(source_);
  return true;
}

// Before the device is open the request is only remembered, and Open carries it out.
void ALAudioRender::Start() {
  if (configured_) {
    ALHelperLockGuard guard(context_);
    AL().alSourcePlay(source_);
  }
  startRequested_ = true;
}

void ALAudioRender::Pause() {
  if (configured_) {
    ALHelperLockGuard guard(context_);
    AL().alSourcePause(source_);
  }
  startRequested_ = false;
}

void ALAudioRender::Flush() { flushRequested_ = true; }

void ALAudioRender::Release() {
  if (!configured_) return;
  const ALApi& al = AL();
  {
    ALHelperLockGuard guard(context_);
    al.alGetError();
    // The order matters: a buffer cannot be deleted while attached to a source, a context should
    // not be current when destroyed, and a device cannot be closed while it still has a context.
    al.alSourceStop(source_);
    al.alSourcei(source_, AL_BUFFER, 0);
    al.alGetError();
    al.alDeleteSources(1, &source_);
    ALenum error = al.alGetError();
    if (error != AL_NO_ERROR) LLOG(I) << "delete source" << " error: " << error;
    al.alGetError();
    al.alDeleteBuffers(kBufferCount, buffers_);
    error = al.alGetError();
    if (error != AL_NO_ERROR) LLOG(I) << "delete buffers" << " error: " << error;
    if (context_ != nullptr) {
      al.alGetError();
      ALHelper::Inst().MakeCurrent(nullptr);
      al.alcDestroyContext(context_);
      context_ = nullptr;
    }
    if (device_ != nullptr) {
      al.alcCloseDevice(device_);
      device_ = nullptr;
    }
  }
  configured_ = false;
  LLOG(I) << "released";
}

int ALAudioRender::GetLantencyUs() {
  if (!configured_) return 0;
  const ALApi& al = AL();
  ALHelperLockGuard guard(context_);
  al.alGetError();
  ALint processed = 0;
  al.alGetSourcei(source_, AL_BUFFERS_PROCESSED, &processed);
  const ALenum error = al.alGetError();
  if (error != AL_NO_ERROR) {
    LLOG(I) << "get buffer processed met error: " << error;
    return 0;
  }
  // Six chunks in, with no flush, freeBuffers_ is empty; if one buffer has been played, 4 - 0 - 1
  // = 3 are pending, and at 21333 each the result is 63999. The buffer now playing counts in full.
  const int bufferProcessing =
      kBufferCount - static_cast<int>(freeBuffers_.size()) - static_cast<int>(processed);
  LCHECK_OP(bufferProcessing, 0, >=);
  return bufferProcessing * bufferDurationUs_;
}

void ALAudioRender::SetVolume(double volume) {
  volume_ = volume;
  if (!configured_) return;
  const ALApi& al = AL();
  ALHelperLockGuard guard(context_);
  al.alGetError();
  al.alSourcef(source_, AL_GAIN, static_cast<ALfloat>(volume));
  const ALenum error = al.alGetError();
  if (error != AL_NO_ERROR) LLOG(I) << "alSourcef AL_GAIN" << " error: " << error;
}

double ALAudioRender::GetVolume() {
  if (!configured_) return volume_;
  const ALApi& al = AL();
  ALHelperLockGuard guard(context_);
  al.alGetError();
  ALfloat gain = 0.0f;
  // The gain comes back as a float, so a volume of 0.1 reads as about 0.1000000015.
  al.alGetSourcef(source_, AL_GAIN, &gain);
  const ALenum error = al.alGetError();
  if (error != AL_NO_ERROR) {
    LLOG(I) << "alGetSourcef AL_GAIN" << " error: " << error;
    return volume_;  // the failed query set nothing
  }
  return gain;
}

}  // namespace vlm
