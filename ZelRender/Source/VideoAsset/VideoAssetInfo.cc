// The video asset's facts gathered into one record, and the upright turn of
// MIRT slow motion.
#include "Source/ExtraInfoAsset/AssetUtilFunc.h"
#include "Source/ExtraInfoAsset/ExtraInfoAsset.h"
#include "Source/VideoAsset/PlaneRotation/PlaneRotation.h"
#include "Source/VideoAsset/VideoAsset.h"
#include "av_toolbox/AbstractMediaAsset.h"
#include "extra_info/metadata_keys.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mathematics.h>
}

namespace zelrender {
namespace {

namespace keys = extra_info::metadata;

std::string CodecNameOf(const std::shared_ptr<vlm::MediaAssetTrack>& track) {
  const AVCodecID id = track ? static_cast<AVCodecID>(track->codec_id) : AV_CODEC_ID_NONE;
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(id);
  return descriptor != nullptr && descriptor->name != nullptr ? descriptor->name : std::string();
}

double CodecBitRate(const std::shared_ptr<vlm::MediaAssetTrack>& track) {
  return track && track->codecpar ? static_cast<double>(track->codecpar->bit_rate) : 0.0;
}

}  // namespace

bool VideoAsset::GetAssetInfo(AssetInfo& info) const {
  if (!containerParsed_ && !extraInfoAsset_ && !descMetadata) return false;
  AssetUtil::FillCommonAssetInfo(*this, extraInfoAsset_.get(), info);
  info.isTarnSelfie = IsTarnSelfie();
  info.bitRate = static_cast<double>(bitRate_);
  info.videoBitRate = CodecBitRate(videoTrack_);
  info.audioBitRate = CodecBitRate(audioTrack_);
  info.audioDurationS = 0.0;
  if (audioTrack_) {
    const int64_t ns =
        av_rescale_q(audioTrack_->duration, audioTrack_->time_base, AVRational{1, 1000000000});
    info.audioDurationS = static_cast<double>(ns) / 1000000.0 / 1000.0;
  }
  info.audioChannels = audioTrack_ ? audioTrack_->channels : 0;
  info.audioChannelLayout = audioTrack_ ? static_cast<int64_t>(audioTrack_->channel_layout) : 0;
  info.audioSampleRate = audioTrack_ ? audioTrack_->sample_rate : 0;
  info.audioCodecName = audioTrack_ ? CodecNameOf(audioTrack_) : std::string();
  info.hasVideoTrack = videoTrack_ != nullptr;
  info.hasAudioTrack = audioTrack_ != nullptr;
  info.frameRate = VideoFramerate();
  info.durationS = VideoDurationS();
  info.videoCodecName = CodecNameOf(videoTrack_);
  std::string name;
  if (GetSphereMappingTypeName(&name)) info.sphereMappingType = name;
  if (GetStereo3dTypeName(&name)) info.stereo3DType = name;
  if (CaptureCameraLensType() == 30 && IsNormalPlane() && IsVlmFormat()) {
    info.planeRotationDegree = AssetUtil::ResolveMIRTCameraSlowMotionVideoPlaneRotationDegree(this);
  }
  if (HasMetadata(keys::kAudioMode, MetadataOption::ExtraInfo)) {
    info.audioMode = AssetValue::Int(GetExtraMetadata(keys::kAudioMode));
  }
  return true;
}

}  // namespace zelrender
