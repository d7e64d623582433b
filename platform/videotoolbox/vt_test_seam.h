// For tests only: runs the sessions over FFmpeg's software codecs and injects the statuses a
// real VideoToolbox reports. Settings are process-wide; VTTestSeamScope restores the defaults
// (no backing, nothing injected, output not held) when it ends.
#pragma once

#include <cstdint>

#include "platform/videotoolbox/video_toolbox.h"

namespace vtseam {

void EnableSoftwareBacking(bool enabled);

// What a seam call injects: `status` for the next `count` occasions of its kind.
// Session creation (decompression and compression) answers the status instead of creating.
void InjectCreateStatus(OSStatus status, int count = 1);
// VTDecompressionSessionDecodeFrame answers the status and takes nothing.
void InjectDecodeFrameStatus(OSStatus status, int count = 1);
// Taken samples are reported to the output callback with the status and no picture.
void InjectOutputStatus(OSStatus status, int count = 1);
// Decoded pictures are reported with the status and no picture (after decoding, so the stream
// state goes on as if the picture had come out).
void InjectPictureStatus(OSStatus status, int count = 1);
// VTDecompressionSessionWaitForAsynchronousFrames answers the status (after waiting).
void InjectWaitStatus(OSStatus status, int count = 1);
// Reading kVTDecompressionPropertyKey_NumberOfFramesBeingDecoded answers the status.
void InjectPropertyStatus(OSStatus status, int count = 1);
// Compression output callbacks report the status and no sample.
void InjectEncodeOutputStatus(OSStatus status, int count = 1);
// Compression outputs are lost: the output callback is not called for them.
void DropEncodeOutputs(int count = 1);

// While held, sessions take no submitted sample from their queue (the samples stay in flight);
// waiting for asynchronous frames and invalidation still empty the queue.
void HoldOutput(bool hold);

struct Counters {
  int64_t decompression_sessions_created;
  int64_t compression_sessions_created;
  int64_t samples_submitted;
  int64_t pictures_delivered;  // callbacks with a picture
  int64_t errors_delivered;    // callbacks without one
};
Counters GetCounters();

void Reset();

class VTTestSeamScope {
 public:
  explicit VTTestSeamScope(bool software_backing = true) {
    Reset();
    EnableSoftwareBacking(software_backing);
  }
  ~VTTestSeamScope() { Reset(); }
  VTTestSeamScope(const VTTestSeamScope&) = delete;
  VTTestSeamScope& operator=(const VTTestSeamScope&) = delete;
};

}  // namespace vtseam
