// The decoded samples of one clip part's track for its file clip frame reader: the track's
// decoding output, taken over from the decoder pool when another clip left one for the same URL
// and stream, or made here over the file source's asset reader. The first sample (decoding to
// the start pts) is made on a one-worker queue of its own as soon as the reader starts the
// adapter; on close the output goes back to the pool unless its decoder failed.
//
// The reader's producer thread calls everything; the start task runs on prepareQueue_'s thread
// and every call that reads its results waits for it first.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cache/DecoderPool.h"
#include "cache/MediaAssetReaderFrameOutput.h"
#include "clips/Clip.h"
#include "clips/Interrupter.h"
#include "engine/PreviewerNotifyType.h"
#include "file_source/FileSource.h"
#include "kerfabase/dispatch_queue.h"

namespace vlm {

class FrameOutputAdapter {
 public:
  FrameOutputAdapter(std::shared_ptr<MediaAssetTrack> track, FileClip* clip, FileSource* source,
                     DecoderPool* pool, PreviewerNotifier notifier, OutputSettings settings,
                     std::shared_ptr<Interrupter> interrupter);
  ~FrameOutputAdapter();
  FrameOutputAdapter(const FrameOutputAdapter&) = delete;
  FrameOutputAdapter& operator=(const FrameOutputAdapter&) = delete;

  // True once an output is in place. Without forceCreate, a sharing pool without a free decoder
  // leaves the adapter without one, so that a decoder returned meanwhile can still be taken.
  bool InitOutput(bool forceCreate);
  // Posts the start task once.
  void Start();
  bool IsStarted() const { return started_; }
  // Empty sample with success: the output has no more data.
  std::shared_ptr<Error> NextSample(std::shared_ptr<MediaSample>& sample);
  void CloseOutput(bool dropDecoder);

  bool HasOutput() const { return output_ != nullptr; }
  // The first sample was a hardware surface of the platform's media codec.
  bool IsHardwareSurface() const { return hardwareSurface_; }

  int64_t startPts = 0;

 private:
  // The start task: decodes to startPts into firstSample_ / error_.
  void PrepareFirstSample();

  std::shared_ptr<MediaAssetReaderFrameOutput> outputCache_;
  std::shared_ptr<MediaAssetReaderFrameOutput> output_;
  kerfa::DispatchQueue prepareQueue_;
  std::shared_ptr<MediaAssetTrack> track_;
  std::shared_ptr<Error> error_;
  std::shared_ptr<MediaSample> firstSample_;
  bool started_ = false;
  bool firstWaitLogged_ = false;
  bool hardwareSurface_ = false;
  FileClip* clip_;
  DecoderPool* pool_;
  FileSource* source_;
  std::shared_ptr<Interrupter> interrupter_;
  PreviewerNotifier notifier_;
  OutputSettings settings_;
  int interruptCallbackId_ = 0;
};

}  // namespace vlm
