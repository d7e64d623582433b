// Engine assertions: always compiled in. A failed one reports through Oryol::Log and aborts.
#pragma once

#include <cstdlib>

namespace Oryol {
namespace _priv {
[[noreturn]] void assertFailed(const char* cond, const char* msg, const char* file, int line,
                               const char* func);
}  // namespace _priv
}  // namespace Oryol

// The report names the condition as written.
#define o_assert(cond) o_assert_text(cond, #cond)
#define o_assert_msg(cond, msg)                                                        \
  do {                                                                                 \
    if (!(cond)) {                                                                     \
      ::Oryol::_priv::assertFailed(#cond, msg, __FILE__, __LINE__, __PRETTY_FUNCTION__); \
    }                                                                                  \
  } while (false)
// For checks whose reported text is kept as the engine has always printed it.
#define o_assert_text(cond, text)                                                        \
  do {                                                                                   \
    if (!(cond)) {                                                                       \
      ::Oryol::_priv::assertFailed(text, nullptr, __FILE__, __LINE__, __PRETTY_FUNCTION__); \
    }                                                                                    \
  } while (false)
