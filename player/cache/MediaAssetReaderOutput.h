// The packet output of one track: a queue of the packets fetched from its reader, the shared
// discontinuity marker that a reader's seek leaves, and the preparation of the queue for
// decoding toward a pts.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "IMediaAssetReader.h"
#include "av_toolbox/AbstractMediaAsset.h"

namespace vlm {

class MediaAssetReader;
class PreviewerAssetReader;

class MediaAssetReaderOutput {
 public:
  static const char kMediaAssetReaderOutputDomain[];  // prefix + ".kfx.MediaAssetReaderOutput"
  // Recognised by identity only: it has neither packet nor frame.
  static const std::shared_ptr<MediaSample> kDiscontinuitySample;
  static const std::shared_ptr<Error> kErrDiscontinuity;  // -1

  explicit MediaAssetReaderOutput(std::shared_ptr<MediaAssetTrack> track);
  virtual ~MediaAssetReaderOutput() = default;
  MediaAssetReaderOutput(const MediaAssetReaderOutput&) = delete;
  MediaAssetReaderOutput& operator=(const MediaAssetReaderOutput&) = delete;

  // The next packet sample; empty with success at the track's end. A queued marker is
  // returned once as kErrDiscontinuity.
  virtual std::shared_ptr<Error> NextSample(std::shared_ptr<MediaSample>& out);
  virtual bool Completed();
  virtual int OutputFormat();
  virtual void Flush();
  virtual std::shared_ptr<Error> Init() { return nullptr; }

  std::shared_ptr<MediaAssetTrack> GetTrack() const { return track_; }
  bool IsReaderEnd();
  std::shared_ptr<Error> FeedPacket(std::vector<std::shared_ptr<MediaSample>>& out);
  // AV_NOPTS_VALUE when no queued sample has a packet.
  int64_t GetNextPtsInPacketQueue();
  // Drops queued packets not needed to decode toward `target`; `proceed`: decoding can go on;
  // `flush`: the decoder must be flushed first. `after`: the at-or-after options.
  std::shared_ptr<Error> FeedAndDropPacketsForSample(int64_t target, bool after, bool& proceed,
                                                     bool& flush);

 protected:
  // The readers an output pulls from link it to themselves.
  friend class MediaAssetReader;
  friend class PreviewerAssetReader;

  int TrackId() const { return track_->stream_index; }
  std::shared_ptr<IMediaAssetReader> LockReader();

  std::shared_ptr<MediaAssetTrack> track_;
  std::weak_ptr<IMediaAssetReader> reader_;
  std::list<std::shared_ptr<MediaSample>> packets_;
  std::mutex packetsMutex_;
  bool packetsFetched_ = false;

 private:
  std::shared_ptr<Error> FeedPacketLocked(std::vector<std::shared_ptr<MediaSample>>& out);
};

}  // namespace vlm
