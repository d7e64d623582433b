/*
 * Fills two parallel function tables from one list and lets callers switch between them through
 * glt. The real table holds the resolved driver addresses; the counting table holds small
 * forwarders that bump a shared counter and then call the real entry. glLoad has to run first,
 * since both tables contain null pointers until then.
 */
#include "Gfx/private/gl/glTable.h"

#include <atomic>
#include <mutex>

#include "Core/Log.h"

namespace Oryol {
namespace _priv {

namespace {
glTable realTable;
glTable countingTable;
std::atomic<uint64_t> callCount{0};
std::once_flag loadOnce;
bool loaded = false;

template <auto Member, typename F>
struct counted;
// Takes the function pointer type apart, so that call has the same signature and calling
// convention as the entry it stands in for.
template <auto Member, typename R, typename... A>
struct counted<Member, R(APIENTRY*)(A...)> {
  static R APIENTRY call(A... args) {
    // Relaxed order is enough because the counter guards no other data.
    callCount.fetch_add(1, std::memory_order_relaxed);
    return (realTable.*Member)(args...);
  }
};
}  // namespace

const glTable* glt = &realTable;

bool glLoad(glProcAddress resolve) {
  std::call_once(loadOnce, [resolve] {
    bool ok = true;
#define ORYOL_GL_RESOLVE(ret, name, params, args)                                     \
  realTable.name = reinterpret_cast<decltype(realTable.name)>(resolve("gl" #name)); \
  if (realTable.name == nullptr) {                                                  \
    Log::Error("GL function gl%s not found\n", #name);                             \
    ok = false;                                                                     \
  }
    // A missing entry does not stop the loop, so one run logs all missing names.
    ORYOL_GL_FUNCTIONS(ORYOL_GL_RESOLVE)
#undef ORYOL_GL_RESOLVE
#define ORYOL_GL_COUNTED(ret, name, params, args) \
  countingTable.name = &counted<&glTable::name, decltype(glTable::name)>::call;
    ORYOL_GL_FUNCTIONS(ORYOL_GL_COUNTED)
#undef ORYOL_GL_COUNTED
    loaded = ok;
  });
  return loaded;
}

bool glIsLoaded() { return loaded; }

void glInstallCountingTable() { glt = &countingTable; }
void glRemoveCountingTable() { glt = &realTable; }
uint64_t glCallCount() { return callCount.load(std::memory_order_relaxed); }
void glResetCallCount() { callCount.store(0, std::memory_order_relaxed); }

}  // namespace _priv
}  // namespace Oryol
