/*
 * Feeds a file clip frame reader from one decoding output. InitOutput puts an output in place,
 * pooled or new, and attaches it to the source's asset reader; Start then posts the decode to
 * startPts onto the one-worker queue. NextSample waits for that task, hands out its sample first
 * and afterwards reads the output directly. The task and the caller share error_, firstSample_ and
 * output_ without a lock, so waiting on the queue is what keeps them apart. startPts has to be set
 * before Start.
 */
#include "FrameOutputAdapter.h"

#include <exception>
#include <utility>

#include "clips/MediaTime.h"
#include "logging/llog.h"
#include "iosource/performance_tracking.h"
#include "iosource/media_error.h"

namespace vlm {

namespace {

bool IsVideo(const FileClip* clip) { return clip->GetAVType() == AVType::VIDEO; }

}  // namespace

FrameOutputAdapter::FrameOutputAdapter(std::shared_ptr<MediaAssetTrack> track, FileClip* clip,
                                       FileSource* source, DecoderPool* pool,
                                       PreviewerNotifier notifier, OutputSettings settings,
                                       std::shared_ptr<Interrupter> interrupter)
    : prepareQueue_(1, "DispatchQueue"),
      track_(std::move(track)),
      clip_(clip),
      pool_(pool),
      source_(source),
      interrupter_(std::move(interrupter)),
      notifier_(std::move(notifier)),
      settings_(std::move(settings)) {
  // May leave the adapter without an output while the pool is sharing; a later InitOutput call
  // tries again.
  InitOutput(false);
}

FrameOutputAdapter::~FrameOutputAdapter() {
  if (interrupter_ && interruptCallbackId_ != 0) interrupter_->RemoveCallback(interruptCallbackId_);
  // The task uses members declared after prepareQueue_, which are destroyed before the queue is,
  // so it has to finish here.
  prepareQueue_.WaitForAllFinished();
}

bool FrameOutputAdapter::InitOutput(bool forceCreate) {
  if (output_) return true;
  const bool video = IsVideo(clip_);
  if (video && pool_) {
    if (!outputCache_) outputCache_ = pool_->TakeDecoder(clip_->GetUri(), clip_->GetStreamIdentity());
    // A sharing pool with no free decoder makes an unforced call give up. NextSample forces
    // creation, since it cannot go on without an output.
    if (!outputCache_ && pool_->sharingActive_.load()) {
      if (!forceCreate) {
        LLOG(I) << "no available shared decoder in pool, wait..";
        return false;
      }
      LLOG(W) << "no available shared decoder until NextSample. create new one";
    }
  }
  std::shared_ptr<MediaAssetReaderFrameOutput> output;
  if (outputCache_) {
    LLOG(V) << "init output reuse decoder. clip: " << clip_->GetName();
    output = std::move(outputCache_);
    outputCache_.reset();
  } else {
    // The report may come from a decoder thread, and from a pooled output long after this
    // adapter is gone: it carries copies of what it needs.
    const int clipIndex = clip_->index;
    const int partIndex = clip_->partIndex;
    PreviewerNotifier notifier = notifier_;
    auto report = [clipIndex, partIndex, notifier](const VideoDecoderInfo& info) {
      // Parts after the first stay silent, so a clip split into parts does not repeat the report
      // for each of them.
      if (partIndex > 0 || !notifier) return;
      notifier(PreviewerNotifyType::VIDEO_DECODER_HWACCEL_REPORT, clipIndex,
               info.hardwareDecoding ? 1 : 0, FFmpegDecoder::kFFmpegDecoderDomain,
               "report on video decoder setting change", any(info));
    };
    output = std::make_shared<MediaAssetReaderFrameOutput>(track_, settings_, report);
    if (video && interrupter_) {
      interruptCallbackId_ = interrupter_->AddCallback([output] {});
    }
  }
  output_ = std::move(output);
  // Reused outputs are attached here too, because CloseOutput detached them from their former
  // reader before pooling them.
  if (auto reader = source_ ? source_->GetAssetReader() : nullptr) reader->AddOutput(output_);
  return true;
}

void FrameOutputAdapter::Start() {
  if (started_) return;
  started_ = true;
  prepareQueue_.AddAsyncTask([this] { PrepareFirstSample(); });
}

// Runs on the queue's thread and needs output_ in place. Its outcome is left in firstSample_ or
// error_, and exceptions are turned into error_ so that NextSample can return them.
void FrameOutputAdapter::PrepareFirstSample() {
  const bool video = IsVideo(clip_);
  auto option = MediaAssetReaderFrameOutput::SAMPLE_AFTER_TIME;
  try {
    if (video) {
      LLOG(V) << "FrameOutputAdapter prepare thread, video clip: " << clip_->index
              << " next sample to time, start pts: " << startPts;
      // A last clip starting at or past this end may have no later sample to find, so the search
      // goes backwards to still get a picture.
      if (clip_->isLastClip &&
          startPts >= MsToPts(clip_->GetEndSrcTimeMsExcludeECS(), track_->time_base)) {
        option = MediaAssetReaderFrameOutput::SAMPLE_BEFORE_TIME;
      }
    }
    if (pool_) {
      // Blocks the worker, not the producer, until decoders being released are gone. An invalid
      // future means there is nothing to wait for.
      std::future<void> released = pool_->WaitUselessDecodersReleasedAsync();
      if (released.valid()) {
        LLOG(V) << "wait decoder can init";
        released.wait();
      }
    }
    PerformanceTrackingObj timer("FileClipFrameReader next first sample of clip: " +
                                 std::to_string(clip_->index));
    timer.disabled = !video;
    std::shared_ptr<MediaSample> first;
    error_ = output_->NextSampleToTime(first, startPts, option);
    if (!error_) {
      firstSample_ = std::move(first);
      if (firstSample_ && firstSample_->frame_ &&
          firstSample_->frame_->format == AV_PIX_FMT_MEDIACODEC) {
        hardwareSurface_ = true;
      }
    }
  } catch (const std::exception& e) {
    // E.g. a settings value of the wrong type in the decoder's Open.
    LLOG(E) << "FrameOutputAdapter start task failed, clip index: " << clip_->index << ", "
            << e.what();
    error_ = NewErrorWithDescription(-1, FileSource::kPreviewDomain,
                                     std::string("start task failed: ") + e.what());
  } catch (...) {
    error_ = NewErrorWithDescription(-1, FileSource::kPreviewDomain, "start task failed");
  }
}

std::shared_ptr<Error> FrameOutputAdapter::NextSample(std::shared_ptr<MediaSample>& sample) {
  InitOutput(true);
  Start();
  if (IsVideo(clip_) && !firstWaitLogged_) {
    firstWaitLogged_ = true;
    LLOG(I) << "wait first sample from ouput of clip index: " << clip_->index;
  }
  prepareQueue_.WaitForAllFinished();
  // An error stays: once the start task or a later read fails, each further call returns the same
  // error without reading.
  if (error_) return error_;
  if (firstSample_) {
    sample = std::move(firstSample_);
    firstSample_.reset();
    return nullptr;
  }
  error_ = output_->NextSample(sample);
  return error_;
}

// Waits for the start task first, as it may still be decoding into output_. With dropDecoder the
// output is only detached and released, so a failed decoder does not reach another clip.
void FrameOutputAdapter::CloseOutput(bool dropDecoder) {
  prepareQueue_.WaitForAllFinished();
  firstSample_.reset();
  std::shared_ptr<MediaAssetReaderFrameOutput> output = output_ ? output_ : outputCache_;
  output_.reset();
  outputCache_.reset();
  if (IsVideo(clip_) && output) LLOG(V) << "close output, clip index: " << clip_->index;
  auto reader = source_ ? source_->GetAssetReader() : nullptr;
  if (reader && output) reader->RemoveOutput(output);
  if (pool_ && output && !dropDecoder) {
    // Flushing and detaching come before AddDecoder because another clip may take the output as
    // soon as it is in the pool.
    output->Flush();
    output->RemoveReader();
    pool_->AddDecoder(clip_->GetUri(), clip_->GetStreamIdentity(), output);
  }
}

}  // namespace vlm
