// The front cache of a clip: the first stretch of its video, from the source start to a
// requested end (optionally on to the first key frame after it), kept in the cutscene cache as
// one MJPEG file per frame and played back through a CutscenesDecoder. A stretch that is not
// cached yet is made on the spot: decoded by a SampleGroupDecoder, encoded with the hardware
// MJPEG encoder first and, when anything fails, all over again in software.
//
//   ClipFrameCacher cacher(url, 0, 2300, true, cacheDir, interrupter, "cache_clip[0:0]", {},
//                          clip->GetFullTimeScales(), ioParam);
//   if (auto err = cacher.PrepareCache()) ...;
//   std::shared_ptr<MediaSample> frame;
//   while (!cacher.NextSample(frame) && frame) ...;
//
// Not safe for concurrent calls: its owner uses it from one thread at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CacheItem.h"
#include "CutscenesDecoder.h"
#include "SampleGroupDecoder.h"
#include "clips/Clip.h"
#include "clips/Interrupter.h"
#include "iosource/CommonDef.h"

namespace vlm {

class ClipFrameCacher {
 public:
  // One cache file read back.
  struct CacheSample {
    std::shared_ptr<MediaSample> sample;  // the packet, key frame, stream 0
    int width = 0;
    int height = 0;
    bool fullRange = false;
  };

  static constexpr double kQualityScaleAboveMs = 1500.0;
  static constexpr int kLongStretchQScale = 15;

  ClipFrameCacher(const std::string& url, double srcStartMs, double srcEndMs, bool cacheToKeyframe,
                  const std::string& cacheDirectory, std::shared_ptr<Interrupter> interrupter,
                  const std::string& name, const PreviewerOptions& options,
                  std::vector<TimeScale> timeScales, const IOSourceParam& ioParam);

  // Finds the cached entry or makes it; must succeed before anything below is used.
  std::shared_ptr<Error> PrepareCache();
  // Hardware encoder first, the software encoder when that fails.
  std::shared_ptr<Error> MakeCache();
  std::shared_ptr<Error> MakeCache(bool hwaccel);

  void SetTimebase(AVRational timebase) { timebase_ = timebase; }
  AVRational GetTimebase() const { return timebase_; }
  AVRational GetFramerate() const;
  double GetRotate() const;
  // The last group's time in the output time base; no-time without groups.
  int64_t GetEndFramePts() const;
  // Reading restarts at the first group at or after pts (output time base).
  void Seek(int64_t pts);
  void ResetState();
  void CloseDecoder();
  // The next decoded frame; an empty sample with success at the end.
  std::shared_ptr<Error> NextSample(std::shared_ptr<MediaSample>& out);

  // -5 for a file that is missing, short, of another version or of the wrong length.
  static std::shared_ptr<Error> ReadFileToSample(const std::string& path, int64_t pts,
                                                 CacheSample* out);

  const std::shared_ptr<CacheItem>& cacheItem() const { return cacheItem_; }
  double keyframeOnlyEndMs() const { return keyframeOnlyEndMs_; }

 private:
  std::shared_ptr<CutscenesDecoder> NewDecoder() const;
  std::string EntryLogTail(const CacheItem& item) const;
  bool InKeyframeOnlyScale(double srcMs) const;

  std::string url_;
  double srcStartMs_ = 0;
  double srcEndMs_ = 0;
  bool cacheToKeyframe_ = false;
  AVRational timebase_{1, 1};
  std::string cacheDirectory_;
  std::shared_ptr<Interrupter> interrupter_;
  std::shared_ptr<CacheItem> cacheItem_;
  uint64_t readPosition_ = 0;
  bool endSent_ = false;
  std::shared_ptr<CutscenesDecoder> decoder_;
  std::deque<std::shared_ptr<MediaSample>> pendingFrames_;
  std::string name_;
  PreviewerOptions options_;  // passed on; no effect
  double keyframeOnlyEndMs_ = 0;
  std::vector<TimeScale> timeScales_;
  IOSourceParam ioParam_;
};

}  // namespace vlm
