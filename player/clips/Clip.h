// The player's clip model: the configurations the track builder reads and the three clip
// kinds it makes from them (a stretch of a media file or segment playlist, a gap, a still
// image), with the file clip's build and its mapping between media time and source time.
// Clips are built on the engine thread and only read afterwards (no lock), except for the
// read-start override that the reader owning a copy sets before it reads.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

struct AVFrame;

namespace vlm {

class EmPlaylist;

enum class ClipType { FILE = 1, EMPTY = 2, IMAGE = 3 };
enum class AVType { VIDEO = 0, AUDIO = 1 };
using AudioMode = int;

// "FILE", "EMPTY", "IMAGE"; any other value throws std::out_of_range.
std::ostream& operator<<(std::ostream& os, ClipType type);
// "VIDEO" for 0, "AUDIO" for any other value.
std::ostream& operator<<(std::ostream& os, AVType type);

struct TimeScale {
  double scaleStartTimeMs = 0;
  double scaleEndTimeMs = 0;
  double factor = 1.0;     // media duration / source duration of the range
  double repeatFps = 0;    // rate at which a slowed-down frame repeats; <= 0: none
  bool keyframeOnly = false;
};

struct ClipConfig {
  virtual ~ClipConfig() = default;
  virtual ClipType GetClipType() const = 0;
  std::string name;
};

struct FileClipBuildConfig : ClipConfig {
  explicit FileClipBuildConfig(std::vector<std::string> uris = {}) : uriGroup(std::move(uris)) {}
  ClipType GetClipType() const override { return ClipType::FILE; }

  std::vector<std::string> uriGroup;
  double startTimeMsInSrc = 0;
  double endTimeMsInSrc = 0;
  double totalSrcDurationMs = 0;
  bool hasAudio = false;
  double endCutscenesDurationMs = 0;
  std::vector<TimeScale> timeScales;
  double muteFactorThreshold = 1.0;
  double volume = 1.0;
  double audioFadeInMs = 1000.0;
  double audioFadeOutMs = 1000.0;
  bool enableDenoise = false;
  std::vector<int64_t> mediaPartSizes;
  float denoiseBgmWeight = 0.8f;
  float denoiseVoiceWeight = 2.0f;
  int width = 0;
  int height = 0;
  double fps = 0;
  int64_t bitRate = 0;
  double bufferingDurationS = 0;
  AudioMode audioMode = 0;
};

struct FileClipConfig : FileClipBuildConfig {
  using FileClipBuildConfig::FileClipBuildConfig;

  AVType avType = AVType::VIDEO;
  double minScale = 0;
  bool loop = false;               // the clip repeats to fill its track
  double loopStartOffsetMs = 0;    // where the first pass of a looping clip starts in the source
  double mediaPosition = 0;
  int order = -1;
  bool bgmDiskCache = false;
  bool audioKeep = false;
  bool videoKeep = false;
  int sourceId = 0;
};

struct EmptyClipConfig : ClipConfig {
  ClipType GetClipType() const override { return ClipType::EMPTY; }
  double durationMs = 0;
  double endCutscenesDurationMs = 0;
};

struct ImageClipConfig : ClipConfig {
  ClipType GetClipType() const override { return ClipType::IMAGE; }
  std::string uri;
  int64_t mediaPartSize = 0;
  std::shared_ptr<AVFrame> rawFrame;
  bool isRawBuf = false;
  double durationMs = 0;
  double fps = 0;
  double endCutscenesDurationMs = 0;
};

class Clip {
 public:
  virtual ~Clip() = default;
  virtual void Build(const std::string& trackName, int index, double mediaStart,
                     double frontExtension, double backExtension) = 0;
  virtual ClipType GetClipType() const = 0;
  virtual std::shared_ptr<ClipConfig> GetClipConfig() const = 0;
  virtual std::string GetDesc() const;
  virtual std::string GetErrorText() const { return errorText; }
  bool IsValid() const { return valid; }

  // name, or trackName + "[index][TYPE]".
  std::string GetName() const;
  // Media time at which the next clip of the track starts.
  double ClipRangeEnd() const { return mediaStart + frontExtension / 2 + duration - backExtension / 2; }
  double OriginStart() const { return mediaStart + frontExtension / 2; }
  double OriginEnd() const { return mediaStart + frontExtension / 2 + duration; }
  double FullRangeEnd() const {
    return mediaStart + frontExtension / 2 + duration + backExtension / 2;
  }

  int index = -1;
  std::string trackName;
  std::string name;
  double mediaStart = -1.0;
  double duration = 0;
  double backExtension = 0;
  double frontExtension = 0;
  bool valid = true;
  std::string errorText;

 protected:
  // errorText = GetName() + message, valid = false.
  void Fail(const std::string& message);
};

// Whether start..end holds the scales in order, without overlaps, each with a positive factor;
// on false `err` says which scale broke it.
bool CheckTimeScalesList(double startTimeMsInSrc, double endTimeMsInSrc,
                         std::vector<TimeScale> timeScales, std::string& err);

class FileClip : public Clip {
 public:
  explicit FileClip(const std::shared_ptr<FileClipConfig>& config);
  FileClip(const FileClip&) = default;
  FileClip& operator=(const FileClip&) = default;

  void Build(const std::string& trackName, int index, double mediaStart, double frontExtension,
             double backExtension) override;
  // One copy of the built clip per URL of the group.
  std::vector<std::shared_ptr<FileClip>> DecompressGroup() const;

  ClipType GetClipType() const override { return ClipType::FILE; }
  std::shared_ptr<ClipConfig> GetClipConfig() const override;
  std::string GetDesc() const override;

  const FileClipConfig& Config() const { return config_; }
  std::string GetUri() const;
  std::vector<std::string> GetUriGroup() const { return config_.uriGroup; }
  bool IsGroup() const { return config_.uriGroup.size() > 1; }
  int64_t GetMediaPartSize(int index) const;
  bool IsAudioKeep(int partIndexArg) const { return partIndexArg == 0 && config_.audioKeep; }
  bool IsVideoKeep() const { return config_.videoKeep; }
  int GetSourceId() const { return config_.sourceId; }
  AVType GetAVType() const { return config_.avType; }
  std::string GetStreamIdentity() const { return config_.avType == AVType::VIDEO ? "v:0" : "a:0"; }
  std::vector<TimeScale> GetFullTimeScales() const { return fullTimeScales; }
  double GetEndSrcTimeMsIncludeECS() const { return extendedEndSrcTimeMs; }

  // Time mapping between the project's media time and the source (ms).
  bool MapMediaTimeToSrcTime(double mediaTimeMs, double* srcTimeMs, double* rawSrcTimeMs) const;
  bool MapSrcTimeToMediaTime(double srcTimeMs, double* mediaTimeMs) const;
  void SeekToMediaTime(double mediaTimeMs);
  void ResetSeekTime() { seekSet = false; }
  std::pair<double, double> GetReadStartSrcTime() const;
  double GetStartSrcTime() const;
  double GetEndSrcTimeMsExcludeECS() const;
  bool IsSampleTimeScaled(double srcTimeMs) const;
  double GetScaledSampleDuration(double srcTimeMs, double srcDurationMs) const;
  bool GetLimitedPlayDuration(double srcTimeMs, double frameRate, int64_t* durationMs) const;
  std::vector<double> GetRepeatedSamplesMediaTime(double srcTimeMs, double sampleSrcTimeMs,
                                                  double mediaTimeMs,
                                                  double nextSampleSrcTimeMs,
                                                  double nextMediaTimeMs) const;
  std::vector<double> GetRepeatedEndSamplesMediaTime(double mediaTimeMs) const;
  double GetFrontCacheTimeInSrc() const;

  int partIndex = 0;
  int partCount = 0;
  bool seekSet = false;
  double seekSrcTimeMs = 0;
  double seekSrcTimeRawMs = 0;
  std::vector<TimeScale> fullTimeScales;
  double extendedStartSrcTimeMs = 0;
  double extendedEndSrcTimeMs = 0;
  bool built = false;
  bool backgroundDecoding = false;
  bool frontCacheEnabled = true;
  std::shared_ptr<EmPlaylist> playlist;
  int emuJsonType = 0;
  bool isLastClip = false;

 private:
  // Loads the group's playlists into `playlist` and checks them against each other; on false
  // `message` holds the failure.
  bool LoadAndValidateJsonUrlGroup(std::string* message);
  double ClampToSource(double srcTimeMs) const;

  FileClipConfig config_;
};

class EmptyClip : public Clip {
 public:
  explicit EmptyClip(const std::shared_ptr<EmptyClipConfig>& config);
  EmptyClip(double durationMs, double endCutscenesDurationMs);

  // Fails (valid false, errorText set) for a negative or non-finite configured duration.
  void Build(const std::string& trackName, int index, double mediaStart, double frontExtension,
             double backExtension) override;
  ClipType GetClipType() const override { return ClipType::EMPTY; }
  std::shared_ptr<ClipConfig> GetClipConfig() const override;
  const EmptyClipConfig& Config() const { return config_; }

  bool built = false;

 private:
  EmptyClipConfig config_;
};

class ImageClip : public Clip {
 public:
  explicit ImageClip(const std::shared_ptr<ImageClipConfig>& config);

  void Build(const std::string& trackName, int index, double mediaStart, double frontExtension,
             double backExtension) override;
  ClipType GetClipType() const override { return ClipType::IMAGE; }
  std::shared_ptr<ClipConfig> GetClipConfig() const override;
  std::string GetDesc() const override;
  const ImageClipConfig& Config() const { return config_; }

  std::string GetUri() const { return config_.uri; }
  bool IsRawBufClip() const { return config_.isRawBuf; }
  std::shared_ptr<AVFrame> GetRawFrame() const { return config_.rawFrame; }
  double GetFps() const { return config_.fps; }
  int64_t GetMediaPartSize() const { return config_.mediaPartSize; }
  // (clamped, raw) source time of the clip start: (0, -front/2).
  std::pair<double, double> GetStartSrcTimePair() const { return {0.0, -frontExtension / 2}; }

  // The source time is a clock that is 0 at the start of the origin range. Times up to 100 ms
  // outside the full range are rounded to its ends.
  bool MapMediaTimeToSrcTime(double mediaTimeMs, double* srcTimeMs, double* rawSrcTimeMs) const;
  bool MapSrcTimeToMediaTime(double srcTimeMs, double* mediaTimeMs) const;

  bool built = false;

 private:
  ImageClipConfig config_;
};

}  // namespace vlm
