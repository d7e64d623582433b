// Decodes the video of a group of URLs side by side and hands out groups of one frame per URL
// with equal pts. Each URL has its own asset, reader, decoding output and producer thread (a
// queue of one frame). Decoding starts at a source time, optionally with a phase that decodes
// key frames only up to the last key frame before a given end.
//
//   SampleGroupDecoder decoder({url}, startMs, interrupter, "name", true, {}, 0, ioParam);
//   if (auto err = decoder.status()) ...;
//   std::vector<std::shared_ptr<MediaSample>> group;
//   while (!decoder.NextSamplegGroup(group) && !group.empty()) ...;
//
// Built, used and destroyed on one thread; the producers touch only their own record.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "MediaAssetReader.h"
#include "MediaAssetReaderFrameOutput.h"
#include "av_toolbox/MediaAsset.h"
#include "clips/Interrupter.h"
#include "engine/PreviewerOptionKey.h"
#include "kerfabase/auto_queue.h"

namespace vlm {

class SampleGroupDecoder {
 public:
  struct Data {
    std::shared_ptr<Error> error;
    std::shared_ptr<MediaSample> sample;  // empty with no error: the end of that stream
  };

  // `interrupter` must not be empty. `keyframeOnlyEndMs` > 0 asks for the key-frame-only phase.
  // The options have no effect.
  SampleGroupDecoder(const std::vector<std::string>& uriGroup, double startTimeMs,
                     std::shared_ptr<Interrupter> interrupter, const std::string& name,
                     bool copyHwaccelFrames, const PreviewerOptions& options,
                     double keyframeOnlyEndMs, const IOSourceParam& ioParam);
  ~SampleGroupDecoder();
  SampleGroupDecoder(const SampleGroupDecoder&) = delete;
  SampleGroupDecoder& operator=(const SampleGroupDecoder&) = delete;

  // The outcome of construction, then the first failed sample.
  std::shared_ptr<Error> status() const { return status_; }
  // One frame per URL, equal pts; an empty group with success at the end.
  std::shared_ptr<Error> NextSamplegGroup(std::vector<std::shared_ptr<MediaSample>>& group);
  // The producer of queue `index`, on that queue's thread.
  std::shared_ptr<Error> NextSample(uint64_t index, std::shared_ptr<MediaSample>* sample);

  size_t RecordCount() const { return records_.size(); }
  // The video track read for URL `index` (below RecordCount).
  std::shared_ptr<MediaAssetTrack> VideoTrack(size_t index) const;

 private:
  struct ReaderRecord {
    int interruptCallbackId = 0;
    std::shared_ptr<MediaAsset> asset;
    std::shared_ptr<MediaAssetReader> reader;
    std::shared_ptr<MediaAssetReaderFrameOutput> output;
    AVRational timebase{1, 1};
    int64_t startPts = 0;
    bool started = false;
    std::string url;
    int64_t keyframeOnlyEndPts = 0;  // 0: no phase, or it has ended
    int streamIndex = -1;
  };

  std::shared_ptr<Interrupter> interrupter_;
  std::shared_ptr<Error> status_;
  std::vector<std::shared_ptr<kerfa::AutoQueue<Data>>> queues_;
  std::vector<std::unique_ptr<ReaderRecord>> records_;
  // The URL that failed construction: its interrupt callback is removed with the others.
  std::unique_ptr<ReaderRecord> pendingRecord_;
};

}  // namespace vlm
