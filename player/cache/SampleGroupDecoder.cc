/*
 * Decodes several URLs in parallel and lines their frames up by pts. The constructor opens the
 * URLs in turn and gives each a queue whose producer calls NextSample; NextSamplegGroup, on the
 * caller's side, pulls from those queues until all frames agree. A record and its queue share one
 * index. Errors from construction or from a producer end up in status_, which then blocks further
 * groups.
 */
#include "SampleGroupDecoder.h"

#include "CutsceneCacheFile.h"
#include "av_toolbox/MediaPosition.h"
#include "logging/llog.h"

namespace vlm {

namespace {

int64_t FramePts(const std::shared_ptr<MediaSample>& sample) {
  return sample && sample->frame_ ? sample->frame_->pts : AV_NOPTS_VALUE;
}

}  // namespace

SampleGroupDecoder::SampleGroupDecoder(const std::vector<std::string>& uriGroup, double startTimeMs,
                                       std::shared_ptr<Interrupter> interrupter,
                                       const std::string& name, bool copyHwaccelFrames,
                                       const PreviewerOptions& /*options*/,
                                       double keyframeOnlyEndMs, const IOSourceParam& ioParam)
    : interrupter_(std::move(interrupter)) {
  LCHECK(interrupter_ != nullptr);
  for (const std::string& url : uriGroup) {
    auto record = std::make_unique<ReaderRecord>();
    record->url = url;
    record->asset = std::make_shared<MediaAsset>(url, 0);
    record->asset->SetFastParse(true);
    record->asset->SetEnableMjpegDemuxer(true);
    record->asset->SetIOSourceParam(ioParam);
    // Held weakly so that the registered callback does not keep the asset alive.
    std::weak_ptr<MediaAsset> weakAsset = record->asset;
    record->interruptCallbackId = interrupter_->AddCallback([weakAsset] {
      if (auto asset = weakAsset.lock()) asset->Interrupt();
    });
    // Registered before the load, so the record must be kept for the destructor to remove it.
    ReaderRecord& r = *record;
    pendingRecord_ = std::move(record);
    // A failure ends the loop with this URL still in pendingRecord_; queues of earlier URLs exist
    // already, but NextSamplegGroup returns status_ before touching them.
    if ((status_ = r.asset->Load())) break;
    auto tracks = r.asset->TracksOfType(AVMEDIA_TYPE_VIDEO);
    if (tracks.empty()) {
      status_ = NewErrorWithDescription(-1, kCutsceneErrorDomain, "no video track, url: " + url);
      break;
    }
    const auto& track = tracks.front();
    r.reader = std::make_shared<MediaAssetReader>(r.asset);
    r.timebase = track->time_base;
    r.streamIndex = track->stream_index;
    // The same time gives a different pts per URL, as each track has its own time base.
    r.startPts = MsToTimestamp(startTimeMs, r.timebase);
    r.keyframeOnlyEndPts = MsToTimestamp(keyframeOnlyEndMs, r.timebase);
    if (r.keyframeOnlyEndPts > 0) r.reader->SetVideoKeyframeOnly(true);
    r.reader->Seek(r.streamIndex, r.startPts, 1);
    OutputSettings settings;
    settings[OutputSettingKey::kEnableVideoHwaccel] = true;
    settings[OutputSettingKey::kCopyVideoHwaccel] = copyHwaccelFrames;
    settings[OutputSettingKey(13)] = true;
    settings[OutputSettingKey(16)] = true;
    settings[OutputSettingKey::kThreads] = 0;
    settings[OutputSettingKey::kDecoderTag] = name;
    r.output = std::make_shared<MediaAssetReaderFrameOutput>(track, settings, nullptr);
    r.reader->AddOutput(r.output);
    if ((status_ = r.reader->StartReading())) break;
    // The position this record is about to take. The record is stored before its queue is made,
    // since the producer looks it up by this index.
    const uint64_t index = records_.size();
    records_.push_back(std::move(pendingRecord_));
    queues_.push_back(std::make_shared<kerfa::AutoQueue<Data>>(1, [this, index](bool* finished) {
      Data data;
      // An error finishes the producer, whereas the end of the stream travels as an empty sample
      // without error.
      data.error = NextSample(index, &data.sample);
      *finished = data.error != nullptr;
      return data;
    }));
  }
}

SampleGroupDecoder::~SampleGroupDecoder() {
  // The producers use records_ through this object, so they have to stop before the records are
  // changed or released.
  queues_.clear();  // stops and joins every producer
  if (pendingRecord_) records_.push_back(std::move(pendingRecord_));
  for (const auto& record : records_) {
    if (record->interruptCallbackId != 0) interrupter_->RemoveCallback(record->interruptCallbackId);
    record->asset->Interrupt();
  }
}

std::shared_ptr<MediaAssetTrack> SampleGroupDecoder::VideoTrack(size_t index) const {
  LCHECK(index < records_.size());
  return records_[index]->output->GetTrack();
}

std::shared_ptr<Error> SampleGroupDecoder::NextSample(uint64_t index,
                                                      std::shared_ptr<MediaSample>* sample) {
  LCHECK(index < records_.size());
  ReaderRecord& r = *records_[index];
  using Option = MediaAssetReaderFrameOutput::NextSampleToTimeOption;
  // Until a first sample succeeds, decoding aims at the start pts; afterwards frames are taken in
  // sequence.
  std::shared_ptr<Error> error =
      r.started ? r.output->NextSample(*sample)
                : r.output->NextSampleToTime(*sample, r.startPts, Option::SAMPLE_AFTER_TIME);
  const int64_t pts = FramePts(*sample);
  if (!error && pts != AV_NOPTS_VALUE && r.keyframeOnlyEndPts > 0) {
    const int64_t nextKey = r.asset->GetNextKeyframePts(pts);
    // Ends the phase at the last key frame before the end. With key frames at 0, 2000 and 4000 and
    // an end of 3000, the frame at 0 passes through, and the one at 2000 triggers the switch
    // because 4000 is past the end. Having no next key frame triggers it as well.
    if (nextKey == AV_NOPTS_VALUE || nextKey >= r.keyframeOnlyEndPts) {
      LLOG(I) << "reach keyframeonlyEnd: " << r.keyframeOnlyEndPts;
      r.keyframeOnlyEndPts = 0;
      r.reader->SetVideoKeyframeOnly(false);
      // Goes back to the key frame just decoded, because the packets between it and the next one
      // were left out. That frame is discarded below and decoded again, so it is not handed out
      // twice.
      r.reader->Seek(r.streamIndex, pts, 1);
      r.output->Flush();
      sample->reset();
      error = r.output->NextSampleToTime(*sample, pts, Option::SAMPLE_AFTER_TIME);
      if (error) return error;
    }
  }
  if (!error) r.started = true;
  return error;
}

// The reference pts is the highest seen in this call, and streams behind it pull again. If A
// yields 0, 40 and B yields 40, the first pass raises the reference from 0 to 40, and the second
// replaces A's frame while B's is kept.
std::shared_ptr<Error> SampleGroupDecoder::NextSamplegGroup(
    std::vector<std::shared_ptr<MediaSample>>& group) {
  if (status_) return status_;
  group.assign(records_.size(), nullptr);
  if (records_.empty()) return {};
  bool referenceSet = false;
  int64_t reference = AV_NOPTS_VALUE;
  for (bool firstPass = true;; firstPass = false) {
    if (!firstPass) {
      bool complete = true;
      for (const auto& sample : group)
        complete = complete && sample && FramePts(sample) == reference;
      if (complete) return {};
    }
    for (size_t i = 0; i < records_.size(); ++i) {
      if (referenceSet && group[i] && FramePts(group[i]) == reference) continue;
      group[i].reset();
      Data data = queues_[i]->Next();
      if (data.error) {
        status_ = data.error;
        return status_;
      }
      if (!data.sample) {
        // One ended stream ends the whole group; frames already pulled from the others in this
        // call are let go.
        group.clear();
        return {};
      }
      group[i] = data.sample;
      const int64_t pts = FramePts(data.sample);
      if (!referenceSet) {
        reference = pts;
        referenceSet = true;
      } else if (pts > reference) {
        LLOG(W) << "sample group, sample may lost, expect: " << reference << ", got: " << pts;
        reference = pts;
      }
    }
  }
}

}  // namespace vlm
