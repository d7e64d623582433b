/*
 * Defines the key texts as constant C strings, one per metadata value. Including the header here
 * matters: a const object at namespace scope has internal linkage unless an earlier extern
 * declaration says otherwise, so without the include other source files could not link to these.
 * The pointers are set up before any dynamic initialization, so static initializers elsewhere may
 * use them. The key table is keyed by std::string and compares the texts byte for byte, not the
 * pointers.
 */
#include "extra_info/metadata_keys.h"

namespace extra_info {
namespace metadata {

const char* const kSerialNumber = "serial_number";
const char* const kCameraType = "camera_type";
const char* const kFwVersion = "fw_version";
const char* const kFileType = "file_type";
const char* const kOffset = "offset";
const char* const kIp = "ip";
const char* const kCreationTime = "creation_time";
const char* const kExportTime = "export_time";
const char* const kFileSize = "file_size";
const char* const kTotalTime = "total_time";
const char* const kGps = "gps";
const char* const kOrientation = "orientation";
const char* const kGyro = "gyro";
const char* const kHdrState = "hdr_state";
const char* const kHdrIdentifier = "hdr_identifier";
const char* const kOriginalOffset = "original_offset";
const char* const kTriggerSource = "trigger_source";
const char* const kDimension = "dimension";
const char* const kFrameRate = "frame_rate";
const char* const kImageTranslate = "image_translate";
const char* const kGammaMode = "gamma_mode";
const char* const kThumbnailGyroInfo = "thumbnail_gyro_info";
const char* const kFirstFrameTimestamp = "first_frame_timestamp";
const char* const kFilter = "filter";
// The text can differ from the constant's name, as here and in "rm_purple", "sub_media_type",
// "cam_posture", "gyro_type" and "pts_type". Search for the text when tracing a key in data.
const char* const kBeautifyFilter = "befilter";
const char* const kEuler = "euler";
const char* const kEnableEuler = "euler_enable";
const char* const kRemovePurple = "rm_purple";
const char* const kGyroCalibrateMode = "gyro_calibrate_mode";
const char* const kLogoType = "logo_type";
const char* const kAdjustFilters = "adjust_filters";
const char* const kLutFilter = "lut_filter";
const char* const kOffsetConvertStates = "offset_convert_states";
const char* const kFileSubMediaType = "sub_media_type";
const char* const kFileGroupInfoIndex = "file_group_info_index";
const char* const kFileGroupInfoIdentify = "file_group_info_identify";
const char* const kFileGroupInfoTotal = "file_group_info_total";
const char* const kWindowCropInfo = "window_crop_info";
// This key carries the message field gyro_timestamp and the next one rolling_shutter_time, so
// neither text matches its field name.
const char* const kGyroDelayTime = "gyro_delay_time";
const char* const kSweepTime = "sweep_time";
const char* const kTimelapseInterval = "timelapse_interval";
const char* const kQuirraStatusMode = "quirra_status_mode";
const char* const kQuirraStatusId = "quirra_status_id";
const char* const kOriginalOffset3d = "original_offset_3d";
const char* const kGpsSources = "gps_sources";
const char* const kFirstGpsTimestamp = "first_gps_timestamp";
const char* const kTotalFrames = "total_frames";
const char* const kIsSelfie = "is_selfie";
const char* const kIsStillvaneOnline = "is_stillvane_online";
const char* const kIsDewarp = "is_dewarp";
const char* const kResolutionSize = "resolution_size";
const char* const kBatteryType = "battery_type";
const char* const kCameraPosture = "cam_posture";
const char* const kFovType = "fov_type";
const char* const kGyroFilterType = "gyro_filter_type";
const char* const kGyroDeviceType = "gyro_type";
const char* const kMediaDataRotateAngel = "media_data_rotate_angel";
// The V2 and V3 texts are keys of their own beside "offset", each backed by a separate message
// field.
const char* const kOffsetV2 = "offset_v2";
const char* const kOffsetV3 = "offset_v3";
const char* const kOriginalOffsetV2 = "original_offset_v2";
const char* const kOriginalOffsetV3 = "original_offset_v3";
// This text and the next contain capital letters and lookup is case-sensitive: "focussensor" finds
// nothing, although the message field is spelled that way.
const char* const kFocusSensor = "focusSensor";
const char* const kExpectOutputType = "expectOutputType";
const char* const kPhotoRot = "photo_rot";
const char* const kAudioMode = "audio_mode";
const char* const kIsRawGyro = "is_raw_gyro";
const char* const kRawCaptureType = "raw_capture_type";
const char* const kVideoPtsType = "pts_type";
const char* const kGyroConfigInfo = "gyro_cfg_info";
const char* const kOffsetState = "offset_states";

}  // namespace metadata
}  // namespace extra_info
