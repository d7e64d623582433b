/*
 * Gives renders one table of OpenAL functions and a way to make a context current without
 * disturbing each other. The helper probes for per-thread contexts when Inst is first called. With
 * them, a guard sets the context for its own thread only; without them the current context is
 * process-wide, so the guard holds a mutex for its whole life.
 */
#include "audio/al_helper.h"

#include "logging/llog.h"

namespace vlm {
namespace {

// Filled by position, so the order must follow the members of ALApi.
const ALApi kRealApi = {
    alcIsExtensionPresent, alcGetString,   alcGetProcAddress,      alcOpenDevice,
    alcCreateContext,      alcMakeContextCurrent, alcDestroyContext, alcCloseDevice,
    alGenSources,          alSourcef,      alSource3f,             alGenBuffers,
    alSourcePlay,          alSourcePause,  alSourceStop,           alSourceRewind,
    alSourcei,             alGetSourcei,   alGetSourcef,           alSourceQueueBuffers,
    alSourceUnqueueBuffers, alBufferData,  alDeleteSources,        alDeleteBuffers,
    alGetError,
};

std::atomic<const ALApi*> g_api{&kRealApi};

}  // namespace

const ALApi& AL() { return *g_api.load(std::memory_order_acquire); }
const ALApi& DefaultALApi() { return kRealApi; }
// Null restores the real table. The helper's constructor probes through the table in force at the
// first Inst call, so a replacement set later does not change what was found.
void SetALApiForTest(const ALApi* api) {
  g_api.store(api != nullptr ? api : &kRealApi, std::memory_order_release);
}

ALHelper& ALHelper::Inst() {
  static ALHelper* helper = new ALHelper();  // lives until exit; renders may outlive statics
  return *helper;
}

ALHelper::ALHelper() { Init(); }

void ALHelper::Init() {
  const ALApi& al = AL();
  if (!al.alcIsExtensionPresent(nullptr, "ALC_ENUMERATION_EXT")) {
    available_ = false;
    LLOG(E) << "ALC_ENUMERATION_EXT not exists.";
    return;
  }
  const ALCchar* name = al.alcGetString(nullptr, ALC_DEFAULT_DEVICE_SPECIFIER);
  if (name == nullptr || name[0] == '\0') {
    available_ = false;
    LLOG(E) << "ALC_DEFAULT_DEVICE_SPECIFIER not found";
    return;
  }
  hasThreadLocalContext_ = al.alcIsExtensionPresent(nullptr, "ALC_EXT_thread_local_context");
  setThreadContext_ =
      reinterpret_cast<ALCSetThreadContextFn>(al.alcGetProcAddress(nullptr, "alcSetThreadContext"));
  getThreadContext_ =
      reinterpret_cast<ALCGetThreadContextFn>(al.alcGetProcAddress(nullptr, "alcGetThreadContext"));
  LLOG(I) << "ALC_EXT_thread_local_context: " << (hasThreadLocalContext_ ? "true" : "false")
          << StringPrintf(" set: %p get:%p", reinterpret_cast<void*>(setThreadContext_),
                          reinterpret_cast<void*>(getThreadContext_));
}

bool ALHelper::ThreadLocalMode() const {
  return hasThreadLocalContext_ && setThreadContext_ != nullptr &&
         getThreadContext_ != nullptr && !force_locked_.load();
}

// Takes no lock itself: in locked mode the caller should hold a guard, as the change affects all
// threads.
void ALHelper::MakeCurrent(ALCcontext* context) const {
  if (ThreadLocalMode()) {
    setThreadContext_(context);
  } else {
    AL().alcMakeContextCurrent(context);
  }
}

// The mode is stored because force_locked_ may change during the guard's life, and the destructor
// must undo what was done here.
ALHelperLockGuard::ALHelperLockGuard(ALCcontext* context)
    : helper_(ALHelper::Inst()), thread_local_(helper_.ThreadLocalMode()) {
  if (!thread_local_) helper_.mutex().lock();
  if (context == nullptr) return;
  if (thread_local_) {
    helper_.SetThreadContext(context);
  } else {
    AL().alcMakeContextCurrent(context);
  }
}

ALHelperLockGuard::~ALHelperLockGuard() {
  if (thread_local_) {
    // Runs even if the guard was made with null, since InitAL sets a context inside its guard. In
    // locked mode the current context is left as it is, and the next guard given one replaces it.
    helper_.SetThreadContext(nullptr);
  } else {
    helper_.mutex().unlock();
  }
}

}  // namespace vlm
