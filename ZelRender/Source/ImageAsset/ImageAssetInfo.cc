// The photo asset's facts gathered into one record.
#include "Base/VelmoraCamera.h"
#include "Source/ExtraInfoAsset/ExtraInfoAsset.h"
#include "Source/ImageAsset/ImageAsset.h"
#include "Util/OffsetUtil.h"
#include "extra_info/metadata_keys.h"

namespace zelrender {
namespace {
namespace keys = extra_info::metadata;
}  // namespace

bool ImageAsset::GetAssetInfo(AssetInfo& info) const {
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
    info.totalFrames = trailer->TotalFrames();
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
  if (const VelmoraCamera* camera = CaptureCamera()) info.cameraName = camera->Name();
  if (trailer != nullptr) {
    info.lensType = CaptureCameraLensType();
    info.lensVersion = CaptureCameraLensVersion();
    info.lensCount = CaptureLensCount();
  } else if (info.offset) {
    info.lensType = OffsetUtil::GetLensType(*info.offset);
    info.lensCount = OffsetUtil::GetLensCount(*info.offset);
  }
  if (has(keys::kGyroFilterType)) info.gyroFilterType = integer(keys::kGyroFilterType);
  if (has(keys::kGyroDeviceType)) info.gyroDeviceType = integer(keys::kGyroDeviceType);
  if (has(keys::kOffsetV2)) info.offsetV2 = text(keys::kOffsetV2);
  if (has(keys::kOffsetV3)) info.offsetV3 = text(keys::kOffsetV3);
  if (has(keys::kOriginalOffsetV2)) info.originalOffsetV2 = text(keys::kOriginalOffsetV2);
  if (has(keys::kOriginalOffsetV3)) info.originalOffsetV3 = text(keys::kOriginalOffsetV3);
  if (has(keys::kFocusSensor)) info.focusSensor = integer(keys::kFocusSensor);
  if (has(keys::kExpectOutputType)) info.expectOutputType = integer(keys::kExpectOutputType);
  if (has(keys::kIsRawGyro)) info.isRawGyro = IsRawGyro();
  if (has(keys::kRawCaptureType)) info.rawCaptureType = integer(keys::kRawCaptureType);
  if (has(keys::kVideoPtsType)) info.videoPtsType = integer(keys::kVideoPtsType);
  if (has(keys::kOffsetState)) info.offsetState = integer(keys::kOffsetState);
  return true;
}

}  // namespace zelrender
