// The process-wide OpenAL helper: one probe of the implementation, then either per-thread
// contexts (ALC_EXT_thread_local_context) or one recursive lock around every OpenAL call.
// All OpenAL calls of the audio output go through one table of entry points, which a test may
// replace to stand in for a device that will not open or a source that never plays.
#pragma once

#include <AL/al.h>
#include <AL/alc.h>

#include <atomic>
#include <mutex>

namespace vlm {

struct ALApi {
  ALCboolean (*alcIsExtensionPresent)(ALCdevice*, const ALCchar*);
  const ALCchar* (*alcGetString)(ALCdevice*, ALCenum);
  void* (*alcGetProcAddress)(ALCdevice*, const ALCchar*);
  ALCdevice* (*alcOpenDevice)(const ALCchar*);
  ALCcontext* (*alcCreateContext)(ALCdevice*, const ALCint*);
  ALCboolean (*alcMakeContextCurrent)(ALCcontext*);
  void (*alcDestroyContext)(ALCcontext*);
  ALCboolean (*alcCloseDevice)(ALCdevice*);
  void (*alGenSources)(ALsizei, ALuint*);
  void (*alSourcef)(ALuint, ALenum, ALfloat);
  void (*alSource3f)(ALuint, ALenum, ALfloat, ALfloat, ALfloat);
  void (*alGenBuffers)(ALsizei, ALuint*);
  void (*alSourcePlay)(ALuint);
  void (*alSourcePause)(ALuint);
  void (*alSourceStop)(ALuint);
  void (*alSourceRewind)(ALuint);
  void (*alSourcei)(ALuint, ALenum, ALint);
  void (*alGetSourcei)(ALuint, ALenum, ALint*);
  void (*alGetSourcef)(ALuint, ALenum, ALfloat*);
  void (*alSourceQueueBuffers)(ALuint, ALsizei, const ALuint*);
  void (*alSourceUnqueueBuffers)(ALuint, ALsizei, ALuint*);
  void (*alBufferData)(ALuint, ALenum, const ALvoid*, ALsizei, ALsizei);
  void (*alDeleteSources)(ALsizei, const ALuint*);
  void (*alDeleteBuffers)(ALsizei, const ALuint*);
  ALenum (*alGetError)();
};

// The table in force: openal-soft's entry points unless a test installed its own.
const ALApi& AL();
// The real entry points, for a test table that changes only a few of them.
const ALApi& DefaultALApi();
// Installs `api` (kept by pointer, must outlive its use); null restores the real table.
void SetALApiForTest(const ALApi* api);

using ALCSetThreadContextFn = ALCboolean (*)(ALCcontext*);
using ALCGetThreadContextFn = ALCcontext* (*)();

class ALHelper {
 public:
  static ALHelper& Inst();

  bool available() const { return available_; }
  bool ThreadLocalMode() const;
  // Makes `context` current by the helper's rule: for this thread, or for the process.
  void MakeCurrent(ALCcontext* context) const;
  std::recursive_mutex& mutex() { return mutex_; }
  // The extension's set entry; call only in the thread-local mode.
  void SetThreadContext(ALCcontext* context) const { setThreadContext_(context); }

  // Test switch: runs the locked mode even where per-thread contexts are offered.
  void ForceLockedModeForTest(bool locked) { force_locked_ = locked; }

  ALHelper(const ALHelper&) = delete;
  ALHelper& operator=(const ALHelper&) = delete;

 private:
  ALHelper();
  void Init();

  std::recursive_mutex mutex_;
  bool available_ = true;
  bool hasThreadLocalContext_ = false;
  ALCSetThreadContextFn setThreadContext_ = nullptr;
  ALCGetThreadContextFn getThreadContext_ = nullptr;
  std::atomic<bool> force_locked_{false};
};

// The scope of every OpenAL exchange of a render: locks the helper in the locked mode and makes
// `context` (if any) current; on leaving clears the thread's context or unlocks.
class ALHelperLockGuard {
 public:
  explicit ALHelperLockGuard(ALCcontext* context);
  ~ALHelperLockGuard();
  ALHelperLockGuard(const ALHelperLockGuard&) = delete;
  ALHelperLockGuard& operator=(const ALHelperLockGuard&) = delete;

 private:
  ALHelper& helper_;
  bool thread_local_;  // the mode at entry, so a test switch never unbalances the lock
};

}  // namespace vlm
