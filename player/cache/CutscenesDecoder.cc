/*
 * Feeds packets one at a time to an FFmpegDecoder and passes its frames on through FinishFrame,
 * which pairs them with their packets by the order of the queue `pending_`. A new size or
 * extradata first drains the old decoder into the same output vector, so its last frames come
 * ahead of those of the new packet. SendEOF is that drain and also ends the input. Once `error_`
 * is set, Decode and SendEOF return it without touching the decoder.
 */
#include "CutscenesDecoder.h"

#include <algorithm>
#include <exception>

#include "CutsceneCacheFile.h"
#include "logging/llog.h"

namespace vlm {

namespace {

// A YUVJ layout has the same planes as its YUV twin and only adds the claim of full range, so
// changing the label needs no work on the pixels.
AVPixelFormat LimitedRangeFormat(int format) {
  switch (format) {
    case AV_PIX_FMT_YUVJ420P:
      return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P:
      return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P:
      return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P:
      return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P:
      return AV_PIX_FMT_YUV411P;
    default:
      return static_cast<AVPixelFormat>(format);
  }
}

}  // namespace

CutscenesDecoder::CutscenesDecoder(const std::string& codecName, const std::string& logName)
    : codecName_(codecName == "libx264" ? "h264" : codecName), logName_(logName) {
  // A failed lookup leaves `error_` set, and Decode returns on that before it reads `codec_->id`.
  codec_ = avcodec_find_decoder_by_name(codecName_.c_str());
  if (codec_ == nullptr) {
    error_ = NewErrorWithDescription(-3, kCutsceneErrorDomain,
                                     "CutscenesDecoder: codec " + codecName_ + " not found");
  }
}

void CutscenesDecoder::FinishFrame(const std::shared_ptr<MediaSample>& frame, bool relabel) {
  // MJPEG gives one picture per packet; a decoder that gives more keeps its own meta.
  if (pending_.empty()) return;
  // Frames are matched by position, not by pts, so the decoder has to give them in packet order.
  PendingFrameEntry entry = std::move(pending_.front());
  pending_.pop_front();
  *frame->meta = *entry.meta;
  if (relabel && !entry.fullRange && frame->frame_) {
    frame->frame_->format = LimitedRangeFormat(frame->frame_->format);
    frame->frame_->color_range = AVCOL_RANGE_MPEG;
  }
}

std::shared_ptr<Error> CutscenesDecoder::Decode(const std::shared_ptr<MediaSample>& packetSample,
                                                int32_t width, int32_t height, bool fullRange,
                                                const uint8_t* extradata, int32_t extradataSize,
                                                std::vector<std::shared_ptr<MediaSample>>& out) {
  if (error_) return error_;
  // Comes before the comparison: a negative size cast to size_t would become a huge one.
  if (extradata == nullptr || extradataSize < 0) extradataSize = 0;
  const bool sameExtradata =
      static_cast<size_t>(extradataSize) == extradata_.size() &&
      (extradataSize == 0 || std::equal(extradata_.begin(), extradata_.end(), extradata));
  if (!decoder_ || width != width_ || height != height_ || !sameExtradata) {
    LLOG(I) << "cutscenes sample codec info changed: " << width_ << "x" << height_
            << ", es: " << extradata_.size() << " -> " << width << "x" << height
            << ", es: " << extradataSize;
    // On the first call there is no decoder yet and this returns at once without an error.
    error_ = SendEOF(out);
    if (error_) return error_;
    decoder_.reset();
    width_ = width;
    height_ = height;
    extradata_.assign(extradata, extradata + extradataSize);
    OutputSettings settings;
    settings[OutputSettingKey::kDecoderTag] = logName_;
    settings[OutputSettingKey::kEnableVideoHwaccel] = false;
    settings[OutputSettingKey::kCodecID] = codec_->id;
    settings[OutputSettingKey::kWidth] = static_cast<int>(width_);
    settings[OutputSettingKey::kHeight] = static_cast<int>(height_);
    settings[OutputSettingKey::kThreads] = 6;
    // The settings point into `extradata_`, which is reassigned only after the decoder opened with
    // it has been reset.
    settings[OutputSettingKey::kExtradata] = Extradata{
        extradata_.empty() ? nullptr : extradata_.data(), static_cast<int>(extradata_.size())};
    auto decoder = std::make_shared<FFmpegDecoder>();
    try {
      error_ = decoder->Open(settings);
    } catch (const std::exception& e) {
      error_ = NewErrorWithDescription(-3, kCutsceneErrorDomain, e.what());
    }
    if (error_) {
      LLOG(E) << "can't open decoder for codec: " << codecName_ << ", size: " << width << "x"
              << height;
      return error_;
    }
    decoder_ = std::move(decoder);
    // Entries the old decoder gave no frame for would shift the pairing of all later frames.
    pending_.clear();
  }
  // Queued before decoding, because the frame may come out of this very call; after EAGAIN the
  // entry stays for a later one.
  pending_.push_back(PendingFrameEntry{packetSample->meta, fullRange});
  std::vector<std::shared_ptr<MediaSample>> frames;
  std::shared_ptr<AVPacket> packet = packetSample->packet;
  error_ = decoder_->DecodePacket(packet, frames);
  if (error_ && error_->code == AVERROR(EAGAIN)) error_.reset();  // waits for more input
  if (error_) return error_;
  for (const auto& frame : frames) {
    FinishFrame(frame, codecName_ == "mjpeg");
    out.push_back(frame);
  }
  return {};
}

std::shared_ptr<Error> CutscenesDecoder::SendEOF(std::vector<std::shared_ptr<MediaSample>>& out) {
  if (error_) return error_;
  if (!decoder_) return {};
  for (;;) {
    std::shared_ptr<MediaSample> frame;
    error_ = decoder_->SendEOF(frame);
    if (error_) return error_;
    if (!frame) break;
    FinishFrame(frame, true);
    out.push_back(frame);
  }
  return {};
}

}  // namespace vlm
