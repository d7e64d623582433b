// The video asset's facts gathered into one record, and the upright turn of
// MIRT slow motion.
#include "Base/VelmoraCamera.h"
#include "Source/ExtraInfoAsset/AssetUtilFunc.h"
#include "Source/ExtraInfoAsset/ExtraInfoAsset.h"
#include "Source/VideoAsset/PlaneRotation/PlaneRotation.h"
#include "Source/VideoAsset/VideoAsset.h"
#include "Util/OffsetUtil.h"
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
  const auto has = [this](const char* key) { return HasMetadata(key, MetadataOption::ExtraInfo); };
  const auto text = [this](const char* key) { return AssetValue::String(GetExtraMetadata(key)); };
  const auto integer = [this](const char* key) { return AssetValue::Int(GetExtraMetadata(key)); };
  const ExtraInfoAsset* trailer = extraInfoAsset_.get();

  info.isVideo = IsVideo();
  info.isVlmFormat = IsVlmFormat();
  info.isFisheye3D = IsFisheye3D();
  info.isPanoramaFormat = IsPanoramaFormat();
  info.isBulletTimeVideo = IsBulletTimeVideo();
  info.isStaticTimelapseVideo = IsStaticTimelapseVideo();
  info.isLoopVideo = IsLoopVideo();
  info.isNormalPlane = IsNormalPlane();
  info.width = GetWidth();
  info.height = GetHeight();
  info.path = Path();
  info.accRange = GetAccRange();
  info.gyroRange = GetGyroRange();
  info.isTarnSelfie = IsTarnSelfie();
  if (has(keys::kOffset)) info.offset = GetOffset();
  info.gyroDataSize = GetGyroDataSize();
  info.exposureDataSize = GetExposureDataSize();
  if (has(keys::kOriginalOffset)) info.originalOffset = text(keys::kOriginalOffset);
  if (has(keys::kSerialNumber)) info.serialNumber = text(keys::kSerialNumber);
  if (has(keys::kFwVersion)) info.fwVersion = text(keys::kFwVersion);
  if (trailer != nullptr) {
    if (has(keys::kFileSubMediaType)) info.subMediaType = trailer->SubMediaType();
    if (has(keys::kFileGroupInfoIdentify)) info.groupIdentify = trailer->GroupIdentify();
    if (has(keys::kFileGroupInfoIndex)) info.groupIndex = trailer->GroupIndex();
    if (has(keys::kFileGroupInfoTotal)) info.groupTotal = trailer->GroupTotal();
  }
  if (has(keys::kWindowCropInfo)) {
    const extra_info::MetadataValue& crop = GetExtraMetadata(keys::kWindowCropInfo);
    info.cropSrcWidth = AssetValue::IntAt(crop, 0);
    info.cropSrcHeight = AssetValue::IntAt(crop, 1);
    info.cropDstWidth = AssetValue::IntAt(crop, 2);
    info.cropDstHeight = AssetValue::IntAt(crop, 3);
    info.cropOffsetX = AssetValue::IntAt(crop, 4);
    info.cropOffsetY = AssetValue::IntAt(crop, 5);
  }
  if (trailer != nullptr) info.totalFrames = trailer->TotalFrames();
  if (has(keys::kIsSelfie)) info.isSelfie = IsSelfie();
  if (has(keys::kIsStillvaneOnline)) info.isStillvaneOnline = IsStillvaneOnline();
  if (has(keys::kIsDewarp)) info.isDewarp = IsDewarp();
  if (has(keys::kBatteryType)) info.batteryType = BatteryType();
  if (has(keys::kCameraPosture)) info.cameraPosture = CameraPosture();
  if (has(keys::kResolutionSize)) {
    const extra_info::MetadataValue& size = GetExtraMetadata(keys::kResolutionSize);
    info.resolutionWidth = AssetValue::IntAt(size, 0);
    info.resolutionHeight = AssetValue::IntAt(size, 1);
  }
  if (has(keys::kFovType)) info.fovType = integer(keys::kFovType);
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
  if (const VelmoraCamera* camera = CaptureCamera()) info.cameraName = camera->Name();
  if (trailer != nullptr) {
    info.lensType = CaptureCameraLensType();
    info.lensVersion = CaptureCameraLensVersion();
    info.lensCount = CaptureLensCount();
  } else if (info.offset) {
    info.lensType = OffsetUtil::GetLensType(*info.offset);
    info.lensCount = OffsetUtil::GetLensCount(*info.offset);
  }
  if (CaptureCameraLensType() == 30 && IsNormalPlane() && IsVlmFormat()) {
    info.planeRotationDegree = AssetUtil::ResolveMIRTCameraSlowMotionVideoPlaneRotationDegree(this);
  }
  if (has(keys::kGyroFilterType)) info.gyroFilterType = integer(keys::kGyroFilterType);
  if (has(keys::kGyroDeviceType)) info.gyroDeviceType = integer(keys::kGyroDeviceType);
  if (has(keys::kOffsetV2)) info.offsetV2 = text(keys::kOffsetV2);
  if (has(keys::kOffsetV3)) info.offsetV3 = text(keys::kOffsetV3);
  if (has(keys::kOriginalOffsetV2)) info.originalOffsetV2 = text(keys::kOriginalOffsetV2);
  if (has(keys::kOriginalOffsetV3)) info.originalOffsetV3 = text(keys::kOriginalOffsetV3);
  if (has(keys::kFocusSensor)) info.focusSensor = integer(keys::kFocusSensor);
  if (has(keys::kExpectOutputType)) info.expectOutputType = integer(keys::kExpectOutputType);
  if (has(keys::kAudioMode)) info.audioMode = integer(keys::kAudioMode);
  if (has(keys::kIsRawGyro)) info.isRawGyro = IsRawGyro();
  if (has(keys::kRawCaptureType)) info.rawCaptureType = integer(keys::kRawCaptureType);
  if (has(keys::kVideoPtsType)) info.videoPtsType = integer(keys::kVideoPtsType);
  if (has(keys::kOffsetState)) info.offsetState = integer(keys::kOffsetState);
  return true;
}

}  // namespace zelrender
