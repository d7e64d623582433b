/*
 * Decodes one track's packets and picks samples by time. NextSample is the core loop: it pulls
 * packets from the base class, notes their details in packetInfoCache_, decodes them, and queues
 * the results in decodedSamples_ after PostProcessOutSample has matched frames to packets by pts.
 * NextSampleToTime lets the base prepare the packet queue, then calls NextSample repeatedly until
 * a sample fits the target. Init must open the decoder first; both entry points do so on demand.
 * An empty sample without an error means that nothing more is available.
 */
#include "MediaAssetReaderFrameOutput.h"

#include <string>
#include <utility>
#include <vector>

#include "logging/llog.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace vlm {

const char MediaAssetReaderFrameOutput::kMediaAssetReaderFrameOutputDomain[] =
    VLM_ERROR_DOMAIN("MediaAssetReaderFrameOutput");

namespace {

int64_t SamplePts(const std::shared_ptr<MediaSample>& sample) {
  // AV_NOPTS_VALUE is the smallest 64-bit integer, so a sample without a frame compares as earlier
  // than a real target.
  return sample && sample->frame_ ? sample->frame_->pts : AV_NOPTS_VALUE;
}

}  // namespace

MediaAssetReaderFrameOutput::MediaAssetReaderFrameOutput(
    std::shared_ptr<MediaAssetTrack> track, const OutputSettings& settings,
    std::function<void(const VideoDecoderInfo&)> callback)
    : MediaAssetReaderOutput(std::move(track)), settings_(settings) {
  const AVCodecID codecId = static_cast<AVCodecID>(track_->codec_id);
  isVideo_ = avcodec_get_type(codecId) == AVMEDIA_TYPE_VIDEO;
  const bool isAudio = avcodec_get_type(codecId) == AVMEDIA_TYPE_AUDIO;

  if (isVideo_) {
    auto it = settings_.find(OutputSettingKey(16));
    if (it != settings_.end()) {
      // Qualified: std::any_cast would win by argument lookup and skip the log line.
      fixOutputKeyFrame_ = vlm::any_cast<bool>(it->second);
      LLOG(I) << "fix output key frame field: " << (fixOutputKeyFrame_ ? "yes" : "no");
    }
  }

  // Codec id, extradata, size and the audio fields replace what the caller passed, while a frame
  // rate from the caller wins over the track's.
  settings_[OutputSettingKey::kCodecID] = codecId;
  if (!track_->extradata.empty()) {
    // The bytes stay with the track, which this output holds for its whole life.
    settings_[OutputSettingKey::kExtradata] =
        Extradata{track_->extradata.data(), static_cast<int>(track_->extradata.size())};
  }
  if (track_->width != 0 && track_->height != 0) {
    settings_[OutputSettingKey::kWidth] = static_cast<int>(track_->width);
    settings_[OutputSettingKey::kHeight] = static_cast<int>(track_->height);
  }
  if (track_->frame_rate.num != 0 && track_->frame_rate.den != 0 &&
      settings_.find(OutputSettingKey::kFramerate) == settings_.end()) {
    settings_[OutputSettingKey::kFramerate] = track_->frame_rate;
  }
  if (isAudio) {
    settings_[OutputSettingKey::kPktTimebase] = track_->time_base;
    settings_[OutputSettingKey::kSampleRate] = static_cast<int>(track_->sample_rate);
    settings_[OutputSettingKey::kChannelLayout] = static_cast<uint64_t>(track_->channel_layout);
    settings_[OutputSettingKey::kChannels] = static_cast<int>(track_->channels);
    settings_[OutputSettingKey::kSampleFormat] = static_cast<int>(track_->format);
    settings_[OutputSettingKey::kBitsPerCodedSample] =
        static_cast<int>(track_->bits_per_coded_sample);
  }

  decoder_ = std::make_shared<FFmpegDecoder>();
  // Set before Init opens the decoder. For audio tracks the callback is dropped.
  if (isVideo_ && callback) decoder_->SetDecoderInfoCallback(std::move(callback));
}

std::shared_ptr<Error> MediaAssetReaderFrameOutput::Init() {
  // The decoder is opened once; later calls repeat the first result, a failure as a copy.
  if (inited_) return initError_ ? std::make_shared<Error>(*initError_) : nullptr;
  inited_ = true;
  try {
    initError_ = decoder_->Open(settings_);
  } catch (const std::exception& e) {
    // A settings value of the wrong type: the open fails like any other.
    initError_ = NewErrorWithDescription(-1, kMediaAssetReaderFrameOutputDomain, e.what());
  }
  return initError_;
}

int MediaAssetReaderFrameOutput::OutputFormat() { return decoder_ ? decoder_->Format() : -1; }

std::shared_ptr<Error> MediaAssetReaderFrameOutput::CheckPacketValidity(
    const std::shared_ptr<MediaSample>& sample) {
  const int64_t w = track_->width;
  const int64_t h = track_->height;
  // Below 32 in either direction the limit would be 0 and every non-empty packet would be refused,
  // so small pictures go unchecked.
  if (w < 32 || h < 32 || !sample || !sample->packet) return nullptr;
  // 64 bits: the sizes come from the file.
  const int64_t limit = (w / 32) * (h / 32) * 3072;
  if (sample->packet->size <= limit) return nullptr;
  const std::string text = "Invalid packet size " + std::to_string(sample->packet->size) +
                           " pts " + std::to_string(sample->packet->pts);
  LLOG(E) << text;
  return NewErrorWithDescription(-3, kMediaAssetReaderFrameOutputDomain, text);
}

void MediaAssetReaderFrameOutput::PostProcessOutSample(
    const std::shared_ptr<MediaSample>& sample) {
  if (!sample || !sample->frame_) return;
  AVFrame* frame = sample->frame_.get();
  // The track's YUVJ420P format means full range, so a CUDA frame labelled limited range gets its
  // label corrected. The pixels are untouched, and only the first correction is logged.
  if (frame->format == AV_PIX_FMT_CUDA && track_->format == AV_PIX_FMT_YUVJ420P &&
      frame->color_range == AVCOL_RANGE_MPEG) {
    frame->color_range = AVCOL_RANGE_JPEG;
    if (!colorRangeFixLogged_) {
      colorRangeFixLogged_ = true;
      LLOG(I) << "fix cuda frame color range to AVCOL_RANGE_JPEG";
    }
  }
  PacketInfoCache::PacketInfo info;
  if (packetInfoCache_.Take(frame->pts, info)) {
    sample->meta->src_position = info.srcTime;
    sample->meta->next_video_packet_ts = info.nextPts;
    // Only clears the flag: a frame the decoder calls key loses it when its packet was not marked
    // key. The reverse case is left alone.
    if (fixOutputKeyFrame_ && frame->key_frame && !info.isKeyframe) {
      frame->key_frame = 0;
      sample->meta->key_frame = 0;
    }
  } else if (isVideo_) {
    LLOG(W) << "video framePts: " << frame->pts << " not found in cache";
  }
}

std::shared_ptr<Error> MediaAssetReaderFrameOutput::NextSample(std::shared_ptr<MediaSample>& out) {
  for (;;) {
    out.reset();
    if (!inited_) {
      if (auto err = Init()) return err;
    }
    // One packet can yield several samples, so queued ones go out before more input is read.
    if (!decodedSamples_.empty()) {
      out = std::move(decodedSamples_.front());
      decodedSamples_.pop_front();
      return nullptr;
    }
    if (eofSent_) return nullptr;

    const bool needInput = decoder_->NeedSendInput();
    std::shared_ptr<MediaSample> packetSample;
    if (needInput) {
      if (auto err = MediaAssetReaderOutput::NextSample(packetSample)) return err;
      if (!packetSample) {
        // Each turn drains at most one sample, which the next turn returns. The first empty drain
        // sets eofSent_, and later calls return empty until a flush clears it.
        std::shared_ptr<MediaSample> drained;
        if (auto err = decoder_->SendEOF(drained)) return err;
        if (drained) {
          PostProcessOutSample(drained);
          decodedSamples_.push_back(std::move(drained));
        } else {
          eofSent_ = true;
        }
        continue;
      }
    }
    // Stays null when the decoder wants no input yet; the call below then only collects samples it
    // still holds.
    std::shared_ptr<AVPacket> packet;
    if (packetSample && packetSample->packet) {
      // Stored before decoding, because PostProcessOutSample looks the entry up as soon as the
      // frame comes out.
      packetInfoCache_.Put(packetSample);
      if (isVideo_) {
        if (auto err = CheckPacketValidity(packetSample)) return err;
      }
      packet = packetSample->packet;
    }
    std::vector<std::shared_ptr<MediaSample>> decoded;
    std::shared_ptr<Error> err = decoder_->DecodePacket(packet, decoded, 1);
    // EAGAIN does not end the call: whatever was decoded is queued and the loop goes round again.
    if (err && err->code != AVERROR(EAGAIN)) return err;
    for (auto& sample : decoded) {
      PostProcessOutSample(sample);
      decodedSamples_.push_back(std::move(sample));
    }
  }
}

std::shared_ptr<Error> MediaAssetReaderFrameOutput::NextSampleToTime(
    std::shared_ptr<MediaSample>& out, int64_t target, NextSampleToTimeOption option) {
  if (!inited_) {
    if (auto err = Init()) return err;
  }
  bool proceed = false, flush = false;
  const bool after = option == SAMPLE_AFTER_TIME || option == STRICT_SAMPLE_AFTER_TIME;
  if (auto err = FeedAndDropPacketsForSample(target, after, proceed, flush)) return err;
  // The base found nothing to decode for this target; the caller sees an empty sample and no
  // error.
  if (!proceed) {
    out.reset();
    return nullptr;
  }
  if (flush) {
    LLOG(I) << "NextSampleToTime, flush decoder";
    // The cached entries describe packets whose frames will no longer come out, so they go with
    // the decoder's state. With eofSent_ still set, NextSample would report the end instead of
    // reading on.
    decoder_->FlushBuffer();
    packetInfoCache_.Clear();
    eofSent_ = false;
  }
  return isVideo_ ? NextVideoSampleToTime(out, target, option)
                  : NextAudioSampleToTime(out, target, option);
}

// Decodes forward only, and frames that do not match are dropped.
std::shared_ptr<Error> MediaAssetReaderFrameOutput::NextVideoSampleToTime(
    std::shared_ptr<MediaSample>& out, int64_t target, NextSampleToTimeOption option) {
  for (;;) {
    std::shared_ptr<MediaSample> sample;
    if (auto err = NextSample(sample)) return err;
    if (!sample) {
      out.reset();
      return nullptr;
    }
    const int64_t pts = SamplePts(sample);
    // Frames come in pts order, so once one lies past the target no earlier one will follow. With
    // target 100 and a first frame at 120, the strict option fails with -2.
    if (option == STRICT_SAMPLE_BEFORE_TIME && pts > target) {
      out.reset();
      LLOG(E) << "NextSampleToTime failed, option: STRICT_SAMPLE_BEFORE_TIME, target pts: "
              << target << " got pts: " << pts;
      return NewErrorWithDescription(-2, kMediaAssetReaderFrameOutputDomain,
                                     "no sample timestamp smaller than target");
    }
    if (IsSampleTimeMatch(sample, target, option)) {
      out = std::move(sample);
      return nullptr;
    }
  }
}

bool MediaAssetReaderFrameOutput::IsSampleTimeMatch(const std::shared_ptr<MediaSample>& sample,
                                                    int64_t target,
                                                    NextSampleToTimeOption option) {
  const int64_t pts = SamplePts(sample);
  if (pts == target) return true;
  const auto& next = sample->meta->next_video_packet_ts;
  // A frame is the last one when its packet says that no video packet follows, or when queue,
  // cache and reader are all exhausted. An absent next_video_packet_ts proves nothing by itself.
  const bool last = (next.has_value() && *next == AV_NOPTS_VALUE) ||
                    (GetNextPtsInPacketQueue() == AV_NOPTS_VALUE && packetInfoCache_.Empty() &&
                     IsReaderEnd());
  switch (option) {
    case SAMPLE_AFTER_TIME:
      // With target 100 and a last frame at 80, this option settles for 80, while the strict one
      // below runs on to an empty result.
      return pts >= target || last;
    case STRICT_SAMPLE_AFTER_TIME:
      return pts >= target;
    case SAMPLE_BEFORE_TIME:
    case STRICT_SAMPLE_BEFORE_TIME: {
      // Only SAMPLE_BEFORE_TIME gets here, as the caller has already turned the strict option into
      // an error.
      if (pts > target) {
        LLOG(W) << "got sample pts: " << pts << " large than: " << target
                << " with option before";
        return true;
      }
      if (last) return true;
      // With target 100, a frame at 80 matches if the next pts is 120 but not if it is 90. When
      // none is known, AV_NOPTS_VALUE is never greater, so decoding goes on.
      return NextPendingPts(pts) > target;
    }
  }
  return false;
}

int64_t MediaAssetReaderFrameOutput::NextPendingPts(int64_t current) {
  // Frames come out in pts order but packets go in in decoding order: with B pictures the
  // first packet sent or queued is not the next frame; the smallest later pts is.
  int64_t next = AV_NOPTS_VALUE;
  // For packets sent as 0, 120, 40, 80 and current 0, this settles on 40, not on 120.
  auto consider = [&next, current](int64_t pts) {
    if (pts != AV_NOPTS_VALUE && pts > current && (next == AV_NOPTS_VALUE || pts < next)) {
      next = pts;
    }
  };
  packetInfoCache_.ForEachPts(consider);
  std::lock_guard<std::mutex> lock(packetsMutex_);
  for (const auto& sample : packets_) {
    if (sample && sample->packet) consider(sample->packet->pts);
  }
  return next;
}

std::shared_ptr<Error> MediaAssetReaderFrameOutput::NextAudioSampleToTime(
    std::shared_ptr<MediaSample>& out, int64_t target, NextSampleToTimeOption option) {
  // The loop leaves the latest sample under the target in one and the first at or past it in the
  // other. With samples at 64, 85 and 106 and target 90 these are 85 and 106: the after options
  // return 106, the before options 85.
  std::shared_ptr<MediaSample> before, after;
  for (;;) {
    std::shared_ptr<MediaSample> sample;
    if (auto err = NextSample(sample)) return err;
    if (!sample) break;
    if (SamplePts(sample) >= target) {
      after = std::move(sample);
      break;
    }
    before = std::move(sample);
  }
  out.reset();
  if (after) {
    if (SamplePts(after) == target || option == SAMPLE_AFTER_TIME ||
        option == STRICT_SAMPLE_AFTER_TIME) {
      out = std::move(after);
    } else if (before) {
      out = std::move(before);
    } else if (option == SAMPLE_BEFORE_TIME) {
      out = std::move(after);
    } else if (option == STRICT_SAMPLE_BEFORE_TIME) {
      return NewErrorWithDescription(-2, kMediaAssetReaderFrameOutputDomain,
                                     "no sample timestamp smaller than target");
    }
    return nullptr;
  }
  // The stream ended before the target, so its latest sample is the answer, except for
  // STRICT_SAMPLE_AFTER_TIME, which leaves the result empty.
  if (before && option != STRICT_SAMPLE_AFTER_TIME) out = std::move(before);
  return nullptr;
}

void MediaAssetReaderFrameOutput::Flush() {
  // Without a successful Init there is no open decoder to flush, and the base's queue is then left
  // as it is too.
  if (!inited_ || initError_) return;
  MediaAssetReaderOutput::Flush();
  decoder_->FlushBuffer();
  decodedSamples_.clear();
  eofSent_ = false;
  packetInfoCache_.Clear();
}

void MediaAssetReaderFrameOutput::Reset() {
  decoder_.reset();
  decodedSamples_.clear();
  // Calls the base version by name, because this class's own Flush would use the decoder released
  // above.
  MediaAssetReaderOutput::Flush();
  packetInfoCache_.Clear();
}

}  // namespace vlm
