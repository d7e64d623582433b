// The metadata keys: the text that names one metadata value in a container, in the JSON form
// and in the render library's queries. Each value's byte form is fixed by the key table.
#pragma once

namespace extra_info {
namespace metadata {

// Both the text and the pointer are const. The values are not visible here, so they can't be used
// in constant expressions such as a static_assert. A new key needs a declaration here, a
// definition in metadata_keys.cc and a row in SetupItems.
extern const char* const kSerialNumber;
extern const char* const kCameraType;
extern const char* const kFwVersion;
extern const char* const kFileType;
extern const char* const kOffset;
extern const char* const kIp;
extern const char* const kCreationTime;
extern const char* const kExportTime;
extern const char* const kFileSize;
extern const char* const kTotalTime;
extern const char* const kGps;
extern const char* const kOrientation;
extern const char* const kGyro;
extern const char* const kHdrState;
extern const char* const kHdrIdentifier;
extern const char* const kOriginalOffset;
extern const char* const kTriggerSource;
// Two int32_t numbers, x then y, in 8 bytes; kImageTranslate and kResolutionSize have the same
// form.
extern const char* const kDimension;
extern const char* const kFrameRate;
extern const char* const kImageTranslate;
extern const char* const kGammaMode;
extern const char* const kThumbnailGyroInfo;
extern const char* const kFirstFrameTimestamp;
extern const char* const kFilter;
extern const char* const kBeautifyFilter;
// Written as exactly 24 bytes, and only while the message has the data enabled.
extern const char* const kEuler;
extern const char* const kEnableEuler;
extern const char* const kRemovePurple;
extern const char* const kGyroCalibrateMode;
extern const char* const kLogoType;
extern const char* const kAdjustFilters;
extern const char* const kLutFilter;
extern const char* const kOffsetConvertStates;
// The four keys from here to kFileGroupInfoTotal come from one sub-message and are written
// together, except that an empty identify text is left out.
extern const char* const kFileSubMediaType;
extern const char* const kFileGroupInfoIndex;
extern const char* const kFileGroupInfoIdentify;
extern const char* const kFileGroupInfoTotal;
extern const char* const kWindowCropInfo;
// kSweepTime is written only along with this key.
extern const char* const kGyroDelayTime;
extern const char* const kSweepTime;
extern const char* const kTimelapseInterval;
extern const char* const kQuirraStatusMode;
extern const char* const kQuirraStatusId;
extern const char* const kOriginalOffset3d;
// A run of 4-byte integers, so the count is the size divided by 4. kOffsetConvertStates has the
// same form, while kPhotoRot holds floats.
extern const char* const kGpsSources;
extern const char* const kFirstGpsTimestamp;
extern const char* const kTotalFrames;
extern const char* const kIsSelfie;
extern const char* const kIsStillvaneOnline;
extern const char* const kIsDewarp;
extern const char* const kResolutionSize;
extern const char* const kBatteryType;
extern const char* const kCameraPosture;
extern const char* const kFovType;
extern const char* const kGyroFilterType;
extern const char* const kGyroDeviceType;
extern const char* const kMediaDataRotateAngel;
extern const char* const kOffsetV2;
extern const char* const kOffsetV3;
extern const char* const kOriginalOffsetV2;
extern const char* const kOriginalOffsetV3;
extern const char* const kFocusSensor;
extern const char* const kExpectOutputType;
extern const char* const kPhotoRot;
extern const char* const kAudioMode;
extern const char* const kIsRawGyro;
extern const char* const kRawCaptureType;
extern const char* const kVideoPtsType;
extern const char* const kGyroConfigInfo;
// Has a row in the key table only when EXTRA_INFO_PLAYER_SCHEMA is off.
extern const char* const kOffsetState;

}  // namespace metadata
}  // namespace extra_info
