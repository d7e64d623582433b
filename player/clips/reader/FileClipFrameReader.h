// The decoded samples of one file clip part, in presentation order, stamped with the clip's
// place on the project timeline. A producer thread (an AutoQueue of 4 started by Connect)
// prepares the source and reads ahead: from the clip's front frame cache while it covers the
// next time, then from a FrameOutputAdapter started in the background when 200 ms or less of
// cache remain. Every sample passes the repeat stage, which shows the last video frame again
// through cutscene extensions and fills audio gaps with silence.
//
//   FileClipFrameReader reader(clip, source.get(), pool.get(), options);
//   reader.notifier = ...; reader.interrupter = ...; reader.cacheDirectory = dir;
//   reader.PrepareCache();                             // video
//   reader.Connect();
//   std::shared_ptr<MediaSample> s;
//   while (!reader.NextSample(&s) && s) ...;           // s->frame_->pts: project time in ms
//   reader.Disconnect();                               // before destruction
//
// The owner's thread calls the public operations; the producer thread alone touches the reading
// state while connected; Disconnect touches it only after joining the producer.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cache/DecoderPool.h"
#include "FrameOutputAdapter.h"
#include "SampleCache.h"
#include "cache/ClipFrameCacher.h"
#include "clips/Clip.h"
#include "clips/Interrupter.h"
#include "engine/PreviewerNotifyType.h"
#include "engine/PreviewerOptionKey.h"
#include "file_source/FileSource.h"
#include "kerfabase/auto_queue.h"

namespace vlm {

class FileClipFrameReader {
 public:
  struct Data {
    std::shared_ptr<Error> error;
    std::shared_ptr<MediaSample> sample;
  };

  static constexpr int kQueueSize = 4;
  static constexpr double kFrontCacheExtraMs = 300.0;
  static constexpr double kStartOutputAheadMs = 200.0;

  FileClipFrameReader(std::shared_ptr<FileClip> clip, FileSource* fileSource, DecoderPool* pool,
                      const PreviewerOptions& options);
  virtual ~FileClipFrameReader();
  FileClipFrameReader(const FileClipFrameReader&) = delete;
  FileClipFrameReader& operator=(const FileClipFrameReader&) = delete;

  std::shared_ptr<Error> PrepareCache();
  std::shared_ptr<Error> Connect();
  // An empty *sample with success: the end of the clip.
  std::shared_ptr<Error> NextSample(std::shared_ptr<MediaSample>* sample);
  void Disconnect();

  FileSource* GetSource() const { return fileSource_; }
  std::shared_ptr<FileClip> GetFileClip() const { return clip_; }
  bool IsConnected() const { return connected_; }
  bool IsAllSampleInCacher();
  OutputSettings GetOutputOptions() const;
  // Whether the last Disconnect found the decoder failed (and so dropped it).
  bool LastCloseDroppedDecoder() const { return lastCloseDropped_; }

  // Set by the owner before PrepareCache / Connect.
  PreviewerNotifier notifier;
  std::shared_ptr<Interrupter> interrupter;
  std::string cacheDirectory;

 protected:
  // Producer-thread steps.
  std::shared_ptr<Error> Prepare();
  std::shared_ptr<Error> DoNextSample(std::shared_ptr<MediaSample>* sample);
  virtual std::shared_ptr<Error> ReadNextSampleFromSource(std::shared_ptr<MediaSample>* sample);
  void SetMetaForSample(const std::shared_ptr<MediaSample>& sample, int partIndex, int partCount,
                        double srcTimeMs);
  // Clears the repeat stage.
  void ResetRepeatStage();

  bool IsVideo() const { return mediaType_ == AVMEDIA_TYPE_VIDEO; }
  int64_t EndTolerance() const;
  int64_t HalfEndTolerance() const { return EndTolerance() / 2; }

  std::shared_ptr<FileClip> clip_;
  FileSource* fileSource_;
  DecoderPool* pool_;
  PreviewerOptions options_;
  std::shared_ptr<MediaAssetTrack> track_;
  std::shared_ptr<FrameOutputAdapter> adapter_;
  bool decoderFailed_ = false;
  bool firstSampleRead_ = false;
  bool connected_ = false;
  bool prepared_ = false;
  bool endDelivered_ = false;
  std::shared_ptr<kerfa::AutoQueue<Data>> queue_;

  // The repeat stage. Repeats are made one at a time when delivered, from the last sample and
  // the list of times (audio gaps as start, step and count), so a huge gap costs no memory.
  struct Repeats {
    std::shared_ptr<MediaSample> last;
    double reference = 0;
    std::vector<double> times;  // video
    double audioStart = 0;
    double audioStep = 0;
    int64_t audioCount = 0;
    int64_t next = 0;
    int64_t Count() const { return times.empty() ? audioCount : static_cast<int64_t>(times.size()); }
  };
  std::shared_ptr<MediaSample> MakeRepeat(const Repeats& plan, int64_t index) const;
  Repeats repeats_;
  SampleCache sampleCache_;
  std::shared_ptr<MediaSample> pendingSample_;
  bool sourceEnded_ = false;

  AVMediaType mediaType_ = AVMEDIA_TYPE_UNKNOWN;
  std::string mediaTypeName_;
  std::shared_ptr<ClipFrameCacher> frontCacher_;
  AVRational timeBase_{1, 1};
  AVRational frameRate_{1, 1};
  double rotation_ = 0;
  int64_t nextPts_ = 0;
  bool lastCloseDropped_ = false;

 private:
  Data ProduceOne(bool* finished);
  void StartOutput();
  void SetStoredError(const std::shared_ptr<Error>& error);
  std::shared_ptr<Error> StoredError();
  AVRational ApplyFrameRateRule(AVRational given) const;

  std::mutex errorMutex_;
  std::shared_ptr<Error> error_;
};

// True for errors of the two decoder domains.
bool IsDecoderError(const std::shared_ptr<Error>& error);

}  // namespace vlm
