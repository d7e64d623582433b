// Turns a still-image clip into video samples: the picture (a local file, HTTP bytes, or the
// clip's decoded frame) is loaded and decoded once on the process-wide "GlobalImageClipReader"
// pool, then every NextSample hands out a new reference to the same yuv420p frame, stamped with
// its place on the project timeline at the clip's frame rate, until the clip's span is over.
//
//   auto reader = std::make_shared<ImageClipReader>(clip, interrupter, options);
//   std::shared_ptr<MediaSample> s;
//   while (!reader->NextSample(&s) && s) ...;   // s->meta->media_time_ms, s->meta->rotation
//
// NextSample, Seek, SeekToEnd and Reset run on one thread (the video track reader's); the decode
// job runs on a pool worker and holds its own reference to the clip, so it may outlive the reader.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "av_toolbox/MediaSample.h"
#include "av_toolbox/iosource/media_error.h"
#include "clips/Clip.h"
#include "clips/Interrupter.h"
#include "engine/PreviewerOptionKey.h"
#include "kerfabase/job.h"

namespace vlm {

struct DecodeJobResult {
  std::shared_ptr<Error> error;
  std::shared_ptr<MediaSample> sample;
};

class ImageClipReader {
 public:
  static const char kErrorDomain[];            // prefix + ".kfx.preview2"
  static constexpr double kDefaultFps = 30.0;  // for a missing, zero, negative or NaN rate
  // Largest picture decoded (width x height), checked from the header before decoding.
  static constexpr int64_t kMaxPixels = int64_t{1} << 28;
  // Largest HTTP body when the clip gives no positive media part size.
  static constexpr int64_t kMaxHttpBytes = int64_t{256} << 20;

  ImageClipReader(std::shared_ptr<ImageClip> clip, std::shared_ptr<Interrupter> interrupter,
                  const PreviewerOptions& options);
  ~ImageClipReader();
  ImageClipReader(const ImageClipReader&) = delete;
  ImageClipReader& operator=(const ImageClipReader&) = delete;

  // An empty *out with success: the end of the clip. Error -11 "interrupt" is not stored: the
  // next call waits for the decode again.
  std::shared_ptr<Error> NextSample(std::shared_ptr<MediaSample>* out);
  void Seek(double mediaTimeMs);
  void SeekToEnd();
  void Reset() { frameIndex_ = 0; }

  int FrameIndex() const { return frameIndex_; }
  double Fps() const { return fps_; }

  // The load step's decode and orientation over image bytes: a yuv420p sample whose meta carries
  // the rotation, or the error "Failed decoding image: " + urlForLog + ". " + reason. Pictures
  // above maxPixels are refused from their header.
  static DecodeJobResult DecodeImageBytes(const std::string& bytes, const std::string& urlForLog,
                                          int64_t maxPixels = kMaxPixels);
  // Rotation in degrees from the EXIF orientation of undecoded image bytes; 0 when absent.
  static int GetRotateValue(const std::string& bytes);

 private:
  // Media time of frame i: media start + trunc(i * 1000 / fps), i * 1000 in 64 bits.
  double MediaTimeOfFrame(int64_t i) const;
  int FrameIndexFor(double value) const;

  std::shared_ptr<ImageClip> clip_;
  std::shared_ptr<kerfa::Job> decodeJob_;
  std::shared_ptr<Error> error_;
  std::shared_ptr<MediaSample> decodedSample_;
  bool decoded_ = false;
  int frameIndex_ = 0;
  std::shared_ptr<Interrupter> interrupter_;
  double fps_ = kDefaultFps;
  int64_t networkId_ = INT32_MIN;
};

}  // namespace vlm
