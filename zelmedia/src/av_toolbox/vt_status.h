// VideoToolbox statuses as the codecs report them: the error name logged, the AVERROR code
// returned, and what the status means for the session's health.
#pragma once

#include <cstdint>

namespace vlm {
namespace vt {

// Session health of the asynchronous decoders.
enum SessionStatus : uint32_t {
  kSessionHealthy = 0,
  kSessionRestart = 20,         // restart, no bound
  kSessionRestartCounted = 21,  // restart, bounded by the restart count
  kSessionFatal = 22,
};

// 0 for status 0; otherwise logs "vt session error: '<name>'\n" (or the unknown form) at error
// level on `logctx` and returns AVERROR_EXTERNAL, giving the session status when asked.
int vt_session_error_check(void* logctx, int32_t status, uint32_t* session_status = nullptr);

// "kVTInvalidSessionErr" and the like; null for a status not in the table.
const char* VTStatusName(int32_t status);
// The short names of two messages: "decoder malfunction", "bad data", "invalid session",
// "unknown".
const char* VTShortStatusName(int32_t status);

}  // namespace vt
}  // namespace vlm
