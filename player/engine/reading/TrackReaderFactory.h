// How the track readers make the readers of their clips: the clip-part reader of a file clip
// part and the reader of an image clip, behind small interfaces. The engine uses the default
// factory (vlm::FileClipFrameReader, vlm::ImageClipReader); tests hand scripted readers in.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "clips/Clip.h"
#include "clips/Interrupter.h"
#include "engine/PreviewerNotifyType.h"
#include "engine/PreviewerOptionKey.h"
#include "av_toolbox/iosource/media_error.h"
#include "av_toolbox/MediaSample.h"

namespace vlm {

class DecoderPool;
class FileSource;

// One part of a file clip, read as decoded samples stamped with the clip's timing.
class ClipPartReader {
 public:
  virtual ~ClipPartReader() = default;
  virtual std::shared_ptr<Error> PrepareCache() = 0;
  virtual std::shared_ptr<Error> Connect() = 0;
  // A null sample with success at the end of the part.
  virtual std::shared_ptr<Error> NextSample(std::shared_ptr<MediaSample>* sample) = 0;
  virtual void Disconnect() = 0;
  virtual bool IsConnected() const = 0;
  virtual FileSource* GetSource() const = 0;
  virtual std::shared_ptr<FileClip> GetFileClip() const = 0;
};

// An image clip, read as one sample per frame interval.
class ClipImageReader {
 public:
  virtual ~ClipImageReader() = default;
  virtual std::shared_ptr<Error> NextSample(std::shared_ptr<MediaSample>* sample) = 0;
  virtual void Seek(double mediaTimeMs) = 0;
  virtual void SeekToEnd() = 0;
  virtual void Reset() = 0;
};

struct PartReaderParams {
  std::shared_ptr<FileClip> part;
  FileSource* source = nullptr;
  DecoderPool* pool = nullptr;
  PreviewerOptions options;
  PreviewerNotifier notifier;
  std::shared_ptr<Interrupter> interrupter;
  std::string cacheDirectory;
};

struct TrackReaderFactory {
  std::function<std::shared_ptr<ClipPartReader>(const PartReaderParams& params)> makePartReader;
  std::function<std::shared_ptr<ClipImageReader>(std::shared_ptr<ImageClip> clip,
                                                 std::shared_ptr<Interrupter> interrupter,
                                                 const PreviewerOptions& options)>
      makeImageReader;
};

// FileClipFrameReader and ImageClipReader.
TrackReaderFactory DefaultTrackReaderFactory();

}  // namespace vlm
