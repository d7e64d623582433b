/*
 * Turns a VideoToolbox status into three results: a log line, a libav error code and a verdict on
 * whether the session can go on. The error check looks the name up in one constant table for its
 * log line, then sorts the raw number on its own, so naming a status and choosing its recovery are
 * independent. The only state is that read-only table, so the calls can come in any order.
 */
#include "av_toolbox/vt_status.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

namespace vlm {
namespace vt {

namespace {

struct Entry {
  int32_t status;
  const char* name;
};

// Searched from the top by a linear scan, so the order carries no meaning and a new entry can go
// anywhere.
constexpr Entry kNames[] = {
    {-12900, "kVTPropertyNotSupportedErr"},
    {-12901, "kVTPropertyReadOnlyErr"},
    {-12902, "kVTParameterErr"},
    {-12903, "kVTInvalidSessionErr"},
    {-12904, "kVTAllocationFailedErr"},
    {-12905, "kVTPixelTransferNotSupportedErr"},
    {-12906, "kVTCouldNotFindVideoDecoderErr"},
    {-12907, "kVTCouldNotCreateInstanceErr"},
    {-12908, "kVTCouldNotFindVideoEncoderErr"},
    {-12909, "kVTVideoDecoderBadDataErr"},
    {-12910, "kVTVideoDecoderUnsupportedDataFormatErr"},
    {-12911, "kVTVideoDecoderMalfunctionErr"},
    {-12912, "kVTVideoEncoderMalfunctionErr"},
    {-12913, "kVTVideoDecoderNotAvailableNowErr"},
    {-12914, "kVTImageRotationNotSupportedErr"},
    {-12915, "kVTVideoEncoderNotAvailableNowErr"},
    {-12916, "kVTFormatDescriptionChangeNotSupportedErr"},
    {-12917, "kVTInsufficientSourceColorDataErr"},
    {-12918, "kVTCouldNotCreateColorCorrectionDataErr"},
    {-12919, "kVTColorSyncTransformConvertFailedErr"},
    {-12210, "kVTVideoDecoderAuthorizationErr"},
    {-12211, "kVTVideoEncoderAuthorizationErr"},
    {-12212, "kVTColorCorrectionPixelTransferFailedErr"},
    {-12213, "kVTMultiPassStorageIdentifierMismatchErr"},
    {-12214, "kVTMultiPassStorageInvalidErr"},
    {-12215, "kVTFrameSiloInvalidTimeStampErr"},
    {-12216, "kVTFrameSiloInvalidTimeRangeErr"},
    {-12217, "kVTCouldNotFindTemporalFilterErr"},
    {-12218, "kVTPixelTransferNotPermittedErr"},
    {-12219, "kVTColorCorrectionImageRotationFailedErr"},
};

}  // namespace

const char* VTStatusName(int32_t status) {
  for (const Entry& entry : kNames) {
    if (entry.status == status) return entry.name;
  }
  return nullptr;
}

// Unlike VTStatusName this never returns null, so the result can go straight into a "%s".
const char* VTShortStatusName(int32_t status) {
  switch (status) {
    case -12911: return "decoder malfunction";
    case -12909: return "bad data";
    case -12903: return "invalid session";
    default: return "unknown";
  }
}

// On status 0 *session_status is not written, so the caller must have initialised it.
int vt_session_error_check(void* logctx, int32_t status, uint32_t* session_status) {
  if (status == 0) return 0;
  const char* name = VTStatusName(status);
  if (name) {
    av_log(logctx, AV_LOG_ERROR, "vt session error: '%s'\n", name);
  } else {
    av_log(logctx, AV_LOG_ERROR, "unknown vt session error (%d)\n", status);
  }
  if (session_status) {
    // Works on the number, not the name: -12870 and -8960 have no table entry, so they are logged
    // as unknown yet still ask for a counted restart. Whatever is not listed, -12909 included, is
    // fatal.
    switch (status) {
      case -12911:
      case -12903:
      case -12870:
      case -8960: *session_status = kSessionRestartCounted; break;
      case -12905:
      case -12218: *session_status = kSessionRestart; break;
      default: *session_status = kSessionFatal; break;
    }
  }
  return AVERROR_EXTERNAL;
}

}  // namespace vt
}  // namespace vlm
