/*
 * Opens the trailer of a camera file, a loop-video playlist or a byte buffer, and answers metadata
 * facts and sensor records from it. A constructor picks the byte source and builds the reading
 * tool on it; Parse then reads the header, the metadata frame and, where metadata lacks them, the
 * first timestamp and gyro record. Until Parse succeeds, the getters give defaults and the frame
 * copies give null or empty results. Record copies turn a range in seconds into timestamp keys,
 * bisect the frame for those keys and wrap the items found. For a loop video the metadata comes
 * from the first segment, while several of the record copies join all segments.
 */
#include "Source/ExtraInfoAsset/ExtraInfoAsset.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <utility>

#include "av_toolbox/EmPlaylist.h"
#include "Source/ExtraInfoAsset/AssetUtilFunc.h"
#include "Source/ExtraInfoIOUtil.h"
#include "Source/RawDataBuffer.h"
#include "Stabilization/FixedExposureRawData.h"
#include "Stabilization/FixedGyroRawData.h"
#include "Stabilization/FixedThreeARawData.h"
#include "Stabilization/FixedTimeMapRawData.h"
#include "Stabilization/FixedTimelapseRawData.h"
#include "Stabilization/RawDataItems.h"
#include "Util/OffsetUtil.h"
#include "extra_info/cpp_json_serializer.h"
#include "extra_info/cpp_pb_serializer.h"
#include "extra_info/gyro_data_parser.h"
#include "extra_info/memory_source.h"
#include "extra_info/metadata_keys.h"
#include "iosource/CommonDef.h"
#include "logging/llog.h"

namespace zelrender {
namespace {

namespace keys = extra_info::metadata;
using extra_info::FrameInfo;
using extra_info::FrameType;

// The stride of a gyro record depends on the raw flag in the metadata. Using the wrong one of
// these two sizes would shift every item after the first.
constexpr size_t kMotionItemSize = sizeof(extra_info::MotionItem);
constexpr size_t kRawGyroItemSize = sizeof(extra_info::RawGyroItem);
// For trailers other than version 2, ParseExtraGyro reads only this much of the gyro frame,
// because it needs no more than the time offset and the first record.
constexpr int kGyroHeadBytes = 560;

// Keys far outside the 64-bit range (a hostile first timestamp, a huge window) clamp to it.
int64_t ClampKey(double key) {
  // Casting a double outside the 64-bit range is undefined, so the test must be >= and not >: 2^63
  // itself no longer fits, while the next double below it does. NaN would pass both tests;
  // WindowKeys turns away non-finite ranges and a NaN offset before calling this.
  constexpr double kMax = 9223372036854775807.0;  // rounds to 2^63
  if (key >= kMax) return std::numeric_limits<int64_t>::max();
  if (key <= -kMax) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(key);
}

// The same two schemes decide in FindWindow whether a frame is probed through its own reader, so a
// new remote scheme has to be added in both places.
bool IsRemote(const Url& url) { return url.scheme == "http" || url.scheme == "https"; }

// A remote playlist naming local files would have the program open them on its behalf.
bool NamesOnlyRemoteSegments(const vlm::EmPlaylist& playlist) {
  // One local segment rejects the whole list. An empty list passes here, and the constructor
  // checks the segment count separately.
  for (const vlm::EmSegment& segment : playlist.Segments()) {
    if (!segment.is_remote) return false;
  }
  return true;
}

// Wraps a bare metadata blob in the smallest trailer the reading tool can parse, so that bytes
// without a trailer take the same path as a file. The layout is the blob, a 6-byte frame header,
// 32 zero bytes, the total size, a second 32-bit number and the magic.
std::vector<uint8_t> TrailerAround(const std::vector<uint8_t>& bytes) {
  const uint32_t n = static_cast<uint32_t>(bytes.size());
  std::vector<uint8_t> out(bytes);
  out.reserve(bytes.size() + 78);
  auto put32 = [&out](uint32_t v) {
    // Writes the low byte first whatever the host's byte order: 300 (0x12c) becomes 2c 01 00 00.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  // ParseExtraMetadata chooses its serializer by this byte: 1 selects protobuf, and any other
  // value would send the blob to the JSON reader.
  out.push_back(1);  // protobuf metadata
  out.push_back(FrameType::FrameTypeMetadata);
  put32(n);
  out.insert(out.end(), 32, 0);
  // The total counts the blob and all that follows it: 1 + 1 + 4 for the frame header, 32 zeros, 4
  // + 4 for these two numbers, and the remaining 32 for the magic. A 100-byte blob gives 178. A
  // change to the layout must change this number and the reserve above together.
  put32(n + 78);
  put32(3);
  out.insert(out.end(), extra_info::kExtraInfoMagic,
             extra_info::kExtraInfoMagic + extra_info::kMagicSize);
  return out;
}

}  // namespace

// url_ keeps the path as given, even for a playlist; only the local sourceUrl moves to the first
// segment. Code that later builds positions from Path() therefore has to branch on loopVideo_
// first.
ExtraInfoAsset::ExtraInfoAsset(const std::string& path, std::string cacheDirectory,
                               int64_t networkId)
    : url_(path), networkId_(networkId), cacheDirectory_(std::move(cacheDirectory)) {
  Url sourceUrl = url_;
  if (vlm::CheckEmuJsonType(path) != 0) {
    // Set before the playlist is read and kept when that fails. The asset then still counts as a
    // loop video, with a null playlist that the joined reads treat as empty, and the source below
    // is opened on the playlist file itself.
    loopVideo_ = true;
    vlm::EmuJsonDeserializer deserializer;
    std::shared_ptr<vlm::Error> error = deserializer.Deserialize(path);
    std::shared_ptr<vlm::EmPlaylist> playlist = error ? nullptr : deserializer.playlist;
    // Must run before playlist_ and sourceUrl are assigned, since the first segment's address is
    // opened a few lines further down.
    if (playlist && IsRemote(url_) && !NamesOnlyRemoteSegments(*playlist)) playlist.reset();
    if (playlist && playlist->SegmentCount() > 0) {
      playlist_ = playlist;
      sourceUrl = Url(playlist_->GetSegment(0).url);
    } else {
      LLOG(W) << "deserialize loop video json fail, path:" << vlm::UrlForLog(path);
    }
  }
  ioSource_.reset(CreateExtraInfoSource(sourceUrl, cacheDirectory_, networkId_));
  // The tool holds a plain pointer to the source, so the source must be created first and outlive
  // it.
  ioTool_ = std::make_unique<extra_info::IOTool>(ioSource_.get());
}

// hasTrailer tells whether the bytes already end in a trailer or are only a metadata blob. The
// empty URL marks an asset without a file: ParseExtraGyro then accepts a missing gyro frame, and
// CopyGyroRawData does not defer reads to a file.
ExtraInfoAsset::ExtraInfoAsset(const std::vector<uint8_t>& bytes, bool hasTrailer)
    : url_(std::string()) {
  const std::vector<uint8_t> buffer = hasTrailer ? bytes : TrailerAround(bytes);
  ioSource_ = std::make_unique<extra_info::MemorySource>(buffer.data(),
                                                         static_cast<int>(buffer.size()));
  ioTool_ = std::make_unique<extra_info::IOTool>(ioSource_.get());
}

ExtraInfoAsset::~ExtraInfoAsset() {
  ioTool_.reset();  // before the source it reads
}

// The option is ignored, so every value parses the same things. A second call after success
// returns at once without IO; after a failure the state is still unset and the call tries again
// from the header.
bool ExtraInfoAsset::Parse(MetadataOption) {
  if (Parsed()) return true;
  if (ioTool_->ReadHeader() != 0) {
    LLOG(I) << "extrainfo asset Parse: iotool read header fail";
    return false;
  }
  // Metadata has to come first, because the gyro step reads its camera, raw flag and group index,
  // and writes missing values back into the same container.
  if (!ParseExtraMetadata()) return false;
  // A trailer just made by SetupNewExtraInfo skips the gyro step, which fails for a file that has
  // neither the metadata values nor a gyro frame.
  if (!newExtraInfo_ && !ParseExtraGyro()) return false;
  // Set in one go and only after both steps succeed, so the getters never answer from a half-read
  // trailer. The value is bits 0, 2, 3 and 4 (1 + 4 + 8 + 16).
  parseState_ |= 0x1d;
  return true;
}

// Loads the metadata frame into the container, then settles the camera and lens. Only an old
// trailer version or an unreadable frame fails; an unknown camera or lens is logged and the parse
// goes on.
bool ExtraInfoAsset::ParseExtraMetadata() {
  if (ioTool_->Version() < 2) {
    LLOG(E) << "parse extra metadata fail, io version < 2";
    return false;
  }
  FrameInfo info;
  // The length is signed and comes from the file. A negative one would turn into a huge size in
  // the string allocation below.
  if (ioTool_->ReadFrameInfo(FrameType::FrameTypeMetadata, info) != 0 || info.length < 0) {
    LLOG(E) << "parse extra metadata fail, read frame info: metadata fail";
    return false;
  }
  std::string blob(static_cast<size_t>(info.length), '\0');
  // A frame of zero bytes is valid and simply gives an empty blob, so there is nothing to read.
  if (info.length > 0 &&
      ioTool_->ReadFrame(info, reinterpret_cast<uint8_t*>(blob.data()), info.length, 0) != 0) {
    LLOG(E) << "parse extra metadata fail, read frame: metadata fail";
    return false;
  }
  const bool protobuf = info.version == 1;
  std::shared_ptr<extra_info::MetadataSerializer> serializer;
  if (protobuf) {
    serializer = std::make_shared<extra_info::CppPbSerializer>();
  } else {
    serializer = std::make_shared<extra_info::CppJsonSerializer>();
  }
  extraMetadatas_ = std::make_unique<extra_info::MetadataContainer>(serializer);
  extraMetadatas_->Update(blob);

  // The camera is settled in order: the metadata key, then a fixed default for JSON trailers
  // without the key, then the lens offset if the pointer is still null. JSON trailers without the
  // key therefore never take their camera from the offset.
  if (extraMetadatas_->Has(keys::kCameraType)) {
    captureCamera_ =
        VelmoraCamera::CameraByName(AssetValue::String(extraMetadatas_->Get(keys::kCameraType)));
  } else if (protobuf) {
    LLOG(E) << "Camera Name is empty!";
  } else {
    captureCamera_ = VelmoraCamera::Tobbel;
  }
  const std::string offset = extraMetadatas_->Has(keys::kOffset)
                                 ? AssetValue::String(extraMetadatas_->Get(keys::kOffset))
                                 : std::string();
  // Lens type, version and count come from the offset even when the camera is already known. With
  // an invalid offset they keep the values they had.
  if (OffsetUtil::IsValid(offset)) {
    lensType_ = OffsetUtil::GetLensType(offset);
    lensVersion_ = OffsetUtil::GetLensVersion(offset);
    lensCount_ = OffsetUtil::GetLensCount(offset);
    if (captureCamera_ == nullptr) {
      captureCamera_ = OffsetUtil::GetVelmoraCamera(offset);
      // Only a warning: the camera resolved from the offset stays in use.
      if (captureCamera_ == VelmoraCamera::Ondri) {
        LLOG(W) << "get camera form offset result is SorraR, but actual camera maybe SorraRS";
      }
    }
  }
  if (lensType_ == -1) LLOG(E) << "Camera's LensType is incorrect. offset is " << offset;
  if (captureCamera_ == nullptr) LLOG(E) << "Capture Camera is nullptr.";
  return true;
}

// Makes sure the container holds a first-frame timestamp and a first gyro record, taking whichever
// is missing from the gyro frame. It runs before the parse state is set, so it must use helpers
// that do not ask Parsed().
bool ExtraInfoAsset::ParseExtraGyro() {
  if (!extraMetadatas_) {
    LLOG(E) << "parse extra gyro fail, metadata container emtpy, parse gyro fail";
    return false;
  }
  if (captureCamera_ == VelmoraCamera::TobbelS) return true;
  // A stored timestamp of zero or below counts as missing and is replaced further down by the one
  // from the gyro frame.
  const bool timestampOk = extraMetadatas_->Has(keys::kFirstFrameTimestamp) &&
                           AssetValue::Int64(extraMetadatas_->Get(keys::kFirstFrameTimestamp)) > 0;
  const bool gyroKey = extraMetadatas_->Has(keys::kGyro);
  // Without the key the index is -1, which differs from 0. A photo-group file with no index is
  // therefore let through below like a later member of the group, and only index 0 has to supply
  // gyro data.
  const int groupIndex = extraMetadatas_->Has(keys::kFileGroupInfoIndex)
                             ? AssetValue::Int(extraMetadatas_->Get(keys::kFileGroupInfoIndex))
                             : -1;
  if (timestampOk && gyroKey) return true;
  if (IsPhotoGroupMediaType() && groupIndex != 0) return true;

  FrameInfo info;
  const bool gyroFrame = FindFrame(FrameType::FrameTypeGyro, info);
  // A byte buffer often carries metadata alone, so a missing gyro frame is accepted with a
  // warning. For an asset with a path the same case fails the parse.
  if (Path().empty() && !gyroFrame) {
    if (!timestampOk) LLOG(W) << "ctor from buffer, but first frame timestamp is invaild";
    if (!gyroKey) LLOG(W) << "ctor from buffer, but both lose kGyro and no gyro frame";
    return true;
  }
  if (!gyroFrame) {
    LLOG(E) << "parse extra gyro fail, read frame info: gyro fail";
    return false;
  }
  const int version = ioTool_->Version();
  // A version 2 gyro frame is one serialized message and can only be decoded whole. Other versions
  // store plain records, so the head of the frame is enough.
  const int want = version == 2 ? info.length : kGyroHeadBytes;
  std::vector<uint8_t> head(static_cast<size_t>(want));
  if (ioTool_->ReadFrame(info, head.data(), want, 0) != 0) {
    LLOG(E) << "parse extra gyro fail, read frame: gyro fail";
    return false;
  }
  // FlagValue is called directly because IsRawGyro also asks Parsed(), which is still false here
  // and would make every file look non-raw.
  const bool raw = FlagValue(keys::kIsRawGyro);
  std::unique_ptr<extra_info::GyroDataParser> parser;
  if (version == 2) {
    parser = std::make_unique<extra_info::GyroDataParser>(
        std::make_shared<extra_info::CppPbSerializer>(), raw);
  } else {
    parser = std::make_unique<extra_info::GyroDataParser>(raw, 0);
  }
  if (!parser->ParseFromBuffer(std::move(head))) {
    LLOG(E) << "GyroDataParse parse fail";
    return false;
  }
  // Neither value set from here on marks the metadata as changed: CopyExtraFrame keeps returning
  // the stored bytes, but a later Save writes the filled-in values too.
  if (!timestampOk) {
    extraMetadatas_->Set(keys::kFirstFrameTimestamp,
                         extra_info::MetadataValue::Of<int64_t>(parser->TimeOffset()));
  }
  if (!gyroKey) {
    std::vector<uint8_t>& records = parser->TakeGyroBuffer();
    const size_t size = raw ? kRawGyroItemSize : kMotionItemSize;
    // The buffer starts as zeros and the copy takes the smaller of the two sizes, so a short
    // result is padded and not overread: 40 bytes for a 56-byte record leave 16 zeros at the end.
    std::vector<uint8_t> first(size, 0);
    std::memcpy(first.data(), records.data(), std::min(size, records.size()));
    extraMetadatas_->Set(keys::kGyro, extra_info::MetadataValue(first.data(), first.size()));
  }
  return true;
}

// newExtraInfo_ has to be set before Parse, which looks at it to skip the gyro step. On an asset
// that is already parsed, Parse returns at once, so call Reset first to have the new trailer read.
bool ExtraInfoAsset::SetupNewExtraInfo(int version) {
  ioTool_->SetupNewFrameInfo(version);
  newExtraInfo_ = true;
  return Parse(MetadataOption::ExtraInfo);
}

// Frees the container, so references obtained from GetExtraMetadata must not be used past this
// call. The source and the tool stay open, and the next Parse starts again from the header.
void ExtraInfoAsset::Reset() {
  extraMetadatas_.reset();
  parseState_ = 0;
  newExtraInfo_ = false;
}

// Writes the whole container back as one metadata frame. An unparsed asset has no changes to lose
// and reports success.
bool ExtraInfoAsset::Save() {
  if (!Parsed()) return true;  // nothing to write
  std::string blob;
  if (!extraMetadatas_->Serialize(blob)) return false;
  FrameInfo info;
  // An existing frame keeps its version byte, so the new bytes still match the serializer that was
  // chosen from that byte during the parse. Only when there is no such frame is a new description
  // made.
  if (ioTool_->ReadFrameInfo(FrameType::FrameTypeMetadata, info) != 0) {
    info = FrameInfo{};
    info.type = FrameType::FrameTypeMetadata;
    info.version = 1;
  }
  return ioTool_->UpdateFrame(info, reinterpret_cast<const uint8_t*>(blob.data()),
                              static_cast<int>(blob.size())) == 0;
}

// --- metadata ---------------------------------------------------------------------------------

bool ExtraInfoAsset::Has(const char* key) const {
  // The common gate for the getters: before a successful Parse every key reads as absent, and they
  // fall back to their defaults.
  return Parsed() && extraMetadatas_ && extraMetadatas_->Has(key);
}

// An absent key and a stored 0 give the same answer. Where the difference matters, ask Has first,
// as GetAssetInfo does for its optional fields.
int ExtraInfoAsset::IntValue(const char* key) const {
  return Has(key) ? AssetValue::Int(extraMetadatas_->Get(key)) : 0;
}

bool ExtraInfoAsset::FlagValue(const char* key) const {
  // Also asked during the gyro step, before the parse state is set.
  return extraMetadatas_ && extraMetadatas_->Has(key) &&
         AssetValue::Flag(extraMetadatas_->Get(key));
}

std::string ExtraInfoAsset::StringValue(const char* key) const {
  return Has(key) ? AssetValue::String(extraMetadatas_->Get(key)) : std::string();
}

bool ExtraInfoAsset::HasMetadata(const std::string& key, MetadataOption) const {
  return Has(key.c_str());
}

// Edits stay in memory until Save. The flag makes CopyExtraFrame serialize the container instead
// of returning the stale bytes in the file.
void ExtraInfoAsset::DeleteMetadata(const std::string& key, MetadataOption) {
  if (!Parsed()) return;
  extraMetadatas_->Delete(key);
  metadataChanged_ = true;
}

const extra_info::MetadataValue& ExtraInfoAsset::GetExtraMetadata(const std::string& key) const {
  if (!Parsed()) {
    // Static because the function returns a reference, which has to stay valid after the return.
    static const extra_info::MetadataValue kEmpty;
    LLOG(W) << "GetExtraMetadata fail, because parseState is invalid, return empty metadata value"
            << "did you forget check Parse return value?";
    return kEmpty;
  }
  LCHECK(extraMetadatas_ != nullptr)
      << "No extra metadata in file, can't get. Use method HasMetadata before get to check "
         "whether exits metadata or exits key";
  return extraMetadatas_->Get(key);
}

void ExtraInfoAsset::SetExtraMetadata(const std::string& key,
                                      const extra_info::MetadataValue& value) {
  if (!Parsed()) return;
  extraMetadatas_->Set(key, value);
  metadataChanged_ = true;
}

// Hands the frame straight to the tool and does not touch the container; metadata edits belong in
// SetExtraMetadata and Save. An unparsed asset gives -1.
int ExtraInfoAsset::WriteFrame(FrameInfo& info, const uint8_t* data, int length) {
  if (!Parsed()) return -1;
  return ioTool_->WriteFrame(info, data, length);
}

// --- facts ------------------------------------------------------------------------------------

std::string ExtraInfoAsset::CheckedOffset(const char* key, const char* message) const {
  // Without this test an unparsed asset would log an invalid offset, although its offset has
  // simply not been read yet.
  if (!Parsed()) return std::string();
  const std::string offset = StringValue(key);
  if (OffsetUtil::IsValid(offset)) return offset;
  LLOG(E) << message << offset;
  return std::string();
}

std::string ExtraInfoAsset::GetOffset() const {
  return CheckedOffset(keys::kOffset, "Offset is invalid. offset:");
}
std::string ExtraInfoAsset::GetOffsetV2() const {
  return CheckedOffset(keys::kOffsetV2, "OffsetV2 is invalid. offset:");
}
std::string ExtraInfoAsset::GetOffsetV3() const {
  return CheckedOffset(keys::kOffsetV3, "OffsetV3 is invalid. offset:");
}

bool ExtraInfoAsset::IsFisheye3D() const { return IntValue(keys::kQuirraStatusMode) == 1; }

// MIRT is excluded by name, so any camera object carrying that name is excluded too. An unknown
// camera is not excluded and is judged by the sub media type alone.
bool ExtraInfoAsset::IsBulletTimeVideo() const {
  const VelmoraCamera* camera = CaptureCamera();
  if (camera != nullptr && camera->Name() == VelmoraCamera::MIRT->Name()) return false;
  return IntValue(keys::kFileSubMediaType) == 1;
}

// The bullet-time test can only matter for MIRT2, as it is always false for MIRT. A missing frame
// rate reads as 0 and fails: 89 is not a normal plane, 90 is.
bool ExtraInfoAsset::IsNormalPlane() const {
  const VelmoraCamera* camera = CaptureCamera();
  return (camera == VelmoraCamera::MIRT || camera == VelmoraCamera::MIRT2) &&
         !IsBulletTimeVideo() && IntValue(keys::kFrameRate) >= 90;
}

// FlagValue does not check the parse state, so these public forms add the test themselves.
bool ExtraInfoAsset::IsSelfie() const { return Parsed() && FlagValue(keys::kIsSelfie); }
bool ExtraInfoAsset::IsStillvaneOnline() const {
  return Parsed() && FlagValue(keys::kIsStillvaneOnline);
}
bool ExtraInfoAsset::IsDewarp() const { return Parsed() && FlagValue(keys::kIsDewarp); }
bool ExtraInfoAsset::IsRawGyro() const { return Parsed() && FlagValue(keys::kIsRawGyro); }
int ExtraInfoAsset::BatteryType() const { return IntValue(keys::kBatteryType); }
int ExtraInfoAsset::CameraPosture() const { return IntValue(keys::kCameraPosture); }
int ExtraInfoAsset::GetVideoPtsType() const { return IntValue(keys::kVideoPtsType); }
int ExtraInfoAsset::GetOffsetState() const { return IntValue(keys::kOffsetState); }

// Gated because captureCamera_ is already filled while Parse may still fail in its gyro step.
const VelmoraCamera* ExtraInfoAsset::CaptureCamera() const {
  return Parsed() ? captureCamera_ : nullptr;
}
int ExtraInfoAsset::CaptureCameraLensType() const { return Parsed() ? lensType_ : -1; }
int ExtraInfoAsset::CaptureCameraLensVersion() const { return Parsed() ? lensVersion_ : -1; }

int ExtraInfoAsset::GetWidth() const {
  if (!Has(keys::kDimension)) return 0;
  const extra_info::MetadataValue& v = extraMetadatas_->Get(keys::kDimension);
  // The value is two 32-bit integers, width then height, hence the 8 bytes. A shorter value gives
  // 0 for both instead of half a size.
  return v.size() >= 8 ? AssetValue::IntAt(v, 0) : 0;
}

int ExtraInfoAsset::GetHeight() const {
  if (!Has(keys::kDimension)) return 0;
  const extra_info::MetadataValue& v = extraMetadatas_->Get(keys::kDimension);
  return v.size() >= 8 ? AssetValue::IntAt(v, 1) : 0;
}

// The value holds the accelerometer range first and the gyro range second. A missing key quietly
// gives the default; a stored 0 or a value shorter than 8 bytes gives the same default but is
// logged.
int ExtraInfoAsset::GetAccRange() const {
  if (!Has(keys::kGyroConfigInfo)) return 8;
  const extra_info::MetadataValue& v = extraMetadatas_->Get(keys::kGyroConfigInfo);
  const uint32_t range = static_cast<uint32_t>(AssetValue::IntAt(v, 0));
  if (v.size() >= 8 && range != 0) return static_cast<int>(range);
  LLOG(E) << "maybe firmware bug, fill gyroConfigInfo data but write error value";
  LLOG(I) << "force reset acc range to 8";
  return 8;
}

int ExtraInfoAsset::GetGyroRange() const {
  if (!Has(keys::kGyroConfigInfo)) return 2000;
  const extra_info::MetadataValue& v = extraMetadatas_->Get(keys::kGyroConfigInfo);
  // Only 0 is refused as a range; any other stored number is passed on unchanged.
  const uint32_t range = static_cast<uint32_t>(AssetValue::IntAt(v, 1));
  if (v.size() >= 8 && range != 0) return static_cast<int>(range);
  LLOG(E) << "maybe firmware bug, fill gyroConfigInfo data but write error value";
  LLOG(I) << "force reset gyro range to 2000";
  return 2000;
}

int ExtraInfoAsset::SubMediaType() const {
  if (!Has(keys::kFileSubMediaType)) return 0;
  const extra_info::MetadataValue& v = extraMetadatas_->Get(keys::kFileSubMediaType);
  return v.size() >= 4 ? AssetValue::Int(v) : 0;
}

std::string ExtraInfoAsset::GroupIdentify() const {
  return StringValue(keys::kFileGroupInfoIdentify);
}
// -1 keeps "no group index" apart from index 0, the first member of a group.
int ExtraInfoAsset::GroupIndex() const {
  return Has(keys::kFileGroupInfoIndex) ? IntValue(keys::kFileGroupInfoIndex) : -1;
}
int ExtraInfoAsset::GroupTotal() const { return IntValue(keys::kFileGroupInfoTotal); }
int ExtraInfoAsset::TotalFrames() const { return IntValue(keys::kTotalFrames); }

double ExtraInfoAsset::TotalTimeS() const {
  if (!Has(keys::kTotalTime)) return 0.0;
  const extra_info::MetadataValue& v = extraMetadatas_->Get(keys::kTotalTime);
  // Read as unsigned, so a stored number above 2^31 does not turn negative.
  return v.size() >= 4 ? static_cast<double>(v.As<uint32_t>()) : 0.0;
}

bool ExtraInfoAsset::IsPhotoGroupMediaType() const {
  // Asked during the gyro step too, before the parse state is set.
  if (!extraMetadatas_ || !extraMetadatas_->Has(keys::kFileSubMediaType)) return false;
  const int type = AssetValue::Int(extraMetadatas_->Get(keys::kFileSubMediaType));
  return type == 4 || type == 5 || type == 7 || type == 10 || type == 19;
}

// Fills two kinds of field. Plain ones are overwritten, with a default if the key is missing;
// optional ones are assigned only when the key exists and otherwise keep what they held. Pass a
// fresh AssetInfo so that no facts of an earlier asset remain.
bool ExtraInfoAsset::GetAssetInfo(AssetInfo& info) const {
  if (parseState_ == 0) return false;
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
  info.offset = GetOffset();
  // An unknown camera leaves the name as it was.
  if (CaptureCamera() != nullptr) info.cameraName = CaptureCamera()->Name();
  info.gyroDataSize = GetGyroDataSize();
  info.exposureDataSize = GetExposureDataSize();
  info.isTarnSelfie = IsTarnSelfie();
  info.totalFrames = TotalFrames();
  info.lensType = lensType_;
  info.lensVersion = lensVersion_;
  info.lensCount = CaptureLensCount();
  info.accRange = GetAccRange();
  info.gyroRange = GetGyroRange();

  auto str = [this](const char* key, std::optional<std::string>& field) {
    if (Has(key)) field = AssetValue::String(extraMetadatas_->Get(key));
  };
  auto num = [this](const char* key, std::optional<int>& field) {
    if (Has(key)) field = AssetValue::Int(extraMetadatas_->Get(key));
  };
  auto flag = [this](const char* key, std::optional<bool>& field) {
    if (Has(key)) field = AssetValue::Flag(extraMetadatas_->Get(key));
  };
  str(keys::kOriginalOffset, info.originalOffset);
  str(keys::kSerialNumber, info.serialNumber);
  str(keys::kFwVersion, info.fwVersion);
  // These go through the getters and not the lambdas, which keeps their own rules, such as the
  // length check in SubMediaType.
  if (Has(keys::kFileSubMediaType)) info.subMediaType = SubMediaType();
  if (Has(keys::kFileGroupInfoIdentify)) info.groupIdentify = GroupIdentify();
  if (Has(keys::kFileGroupInfoIndex)) info.groupIndex = GroupIndex();
  if (Has(keys::kFileGroupInfoTotal)) info.groupTotal = GroupTotal();
  // Six consecutive 32-bit integers: source size, destination size, then the offset.
  if (Has(keys::kWindowCropInfo)) {
    const extra_info::MetadataValue& v = extraMetadatas_->Get(keys::kWindowCropInfo);
    info.cropSrcWidth = AssetValue::IntAt(v, 0);
    info.cropSrcHeight = AssetValue::IntAt(v, 1);
    info.cropDstWidth = AssetValue::IntAt(v, 2);
    info.cropDstHeight = AssetValue::IntAt(v, 3);
    info.cropOffsetX = AssetValue::IntAt(v, 4);
    info.cropOffsetY = AssetValue::IntAt(v, 5);
  }
  flag(keys::kIsSelfie, info.isSelfie);
  flag(keys::kIsStillvaneOnline, info.isStillvaneOnline);
  flag(keys::kIsDewarp, info.isDewarp);
  flag(keys::kIsRawGyro, info.isRawGyro);
  num(keys::kBatteryType, info.batteryType);
  num(keys::kCameraPosture, info.cameraPosture);
  if (Has(keys::kResolutionSize)) {
    const extra_info::MetadataValue& v = extraMetadatas_->Get(keys::kResolutionSize);
    info.resolutionWidth = AssetValue::IntAt(v, 0);
    info.resolutionHeight = AssetValue::IntAt(v, 1);
  }
  num(keys::kFovType, info.fovType);
  num(keys::kGyroFilterType, info.gyroFilterType);
  num(keys::kGyroDeviceType, info.gyroDeviceType);
  str(keys::kOffsetV2, info.offsetV2);
  str(keys::kOffsetV3, info.offsetV3);
  str(keys::kOriginalOffsetV2, info.originalOffsetV2);
  str(keys::kOriginalOffsetV3, info.originalOffsetV3);
  num(keys::kFocusSensor, info.focusSensor);
  num(keys::kExpectOutputType, info.expectOutputType);
  num(keys::kAudioMode, info.audioMode);
  num(keys::kRawCaptureType, info.rawCaptureType);
  num(keys::kVideoPtsType, info.videoPtsType);
  num(keys::kOffsetState, info.offsetState);
  return true;
}

// --- raw data ---------------------------------------------------------------------------------

double ExtraInfoAsset::TimestampOffsetBetweenSystemAndMedia() const {
  // Returns milliseconds in both cases. Files with raw gyro store the timestamp in microseconds,
  // so a stored 5000000 gives 5000.0. A missing key gives 0.0, which makes system time and media
  // time coincide.
  if (!Has(keys::kFirstFrameTimestamp)) return 0.0;
  const double offset =
      static_cast<double>(AssetValue::Int64(extraMetadatas_->Get(keys::kFirstFrameTimestamp)));
  return IsRawGyro() ? offset / 1000.0 : offset;
}

// A frame of zero length counts as absent, so callers may rely on a positive info.length. The
// parse state is not tested here because the gyro step calls this during Parse; other callers test
// it first.
bool ExtraInfoAsset::FindFrame(uint8_t type, FrameInfo& info) const {
  return ioTool_->Version() > 0 && ioTool_->ReadFrameInfo(type, info) == 0 && info.length > 0;
}

kerfa::WritableBufferRef ExtraInfoAsset::ReadFrameBytes(const FrameInfo& info, size_t offset,
                                                        size_t length) const {
  // Subtracting the offset from the frame length cannot wrap, since the offset was checked just
  // before; offset + length could. In a 100-byte frame at offset 60, up to 40 bytes are allowed
  // and 41 give an empty buffer.
  if (length == 0 || info.length < 0 || offset > static_cast<size_t>(info.length) ||
      length > static_cast<size_t>(info.length) - offset) {
    return kerfa::WritableBufferRef();
  }
  kerfa::WritableBufferRef out(static_cast<int>(length));
  if (ioTool_->ReadFrame(info, out.WritableData(), static_cast<int>(length),
                         static_cast<int>(offset)) != 0) {
    // A failed read looks the same to callers as an empty request, so they need to test only the
    // size.
    return kerfa::WritableBufferRef();
  }
  return out;
}

kerfa::WritableBufferRef ExtraInfoAsset::CopyFrameIfAny(uint8_t type) const {
  FrameInfo info;
  if (!Parsed() || !FindFrame(type, info)) return kerfa::WritableBufferRef();
  return ReadFrameBytes(info, 0, static_cast<size_t>(info.length));
}

// The size is that of the stored frame. For version 2 that is the serialized message and not the
// records decoded from it, and for a loop video it covers the first segment alone.
int ExtraInfoAsset::GetGyroDataSize() const {
  FrameInfo info;
  return Parsed() && FindFrame(FrameType::FrameTypeGyro, info) ? info.length : 0;
}
int ExtraInfoAsset::GetExposureDataSize() const {
  FrameInfo info;
  return Parsed() && FindFrame(FrameType::FrameTypeExposure, info) ? info.length : 0;
}
int ExtraInfoAsset::GetThreeADataSize() const {
  FrameInfo info;
  return Parsed() && FindFrame(FrameType::FrameTypeAAAData, info) ? info.length : 0;
}
int ExtraInfoAsset::GetThreeASimulationDataSize() const {
  FrameInfo info;
  return Parsed() && FindFrame(FrameType::FrameTypeAAASim, info) ? info.length : 0;
}
bool ExtraInfoAsset::HasSecondaryGyroData() const {
  FrameInfo info;
  return Parsed() && FindFrame(FrameType::FrameTypeGyroSecondary, info);
}
bool ExtraInfoAsset::HasSecondaryExporsure() const {
  FrameInfo info;
  return Parsed() && FindFrame(FrameType::FrameTypeExposureSecondary, info);
}

// Returns the frame as stored, without decoding. The exception is metadata edited since the parse,
// which is serialized from memory so that the caller sees the edits before any Save.
kerfa::WritableBufferRef ExtraInfoAsset::CopyExtraFrame(uint8_t frameType) const {
  if (!Parsed()) return kerfa::WritableBufferRef();
  if (frameType == FrameType::FrameTypeMetadata && metadataChanged_) {
    std::string blob;
    if (!extraMetadatas_->Serialize(blob) || blob.empty()) return kerfa::WritableBufferRef();
    return kerfa::WritableBufferRef(blob.data(), static_cast<int>(blob.size()));
  }
  FrameInfo info;
  if (ioTool_->ReadFrameInfo(frameType, info) != 0 || info.length <= 0) {
    return kerfa::WritableBufferRef();
  }
  return ReadFrameBytes(info, 0, static_cast<size_t>(info.length));
}

// length and offset count bytes of the stored frame. For version 2 the bytes read are a message
// that is decoded here, so the caller must ask for the whole frame, and the result may differ in
// size from length.
kerfa::WritableBufferRef ExtraInfoAsset::CopyGyroData(uint8_t frameType, size_t length,
                                                      size_t offset) const {
  LCHECK(frameType == extra_info::FrameType::FrameTypeGyro ||
         frameType == extra_info::FrameType::FrameTypeGyroSecondary);
  FrameInfo info;
  if (!Parsed() || !FindFrame(frameType, info)) return kerfa::WritableBufferRef();
  kerfa::WritableBufferRef bytes = ReadFrameBytes(info, offset, length);
  if (ioTool_->Version() != 2 || bytes.Size() == 0) return bytes;
  std::vector<uint8_t> frame(bytes.Data(), bytes.Data() + bytes.Size());
  extra_info::GyroDataParser parser(std::make_shared<extra_info::CppPbSerializer>(), IsRawGyro());
  if (!parser.ParseFromBuffer(std::move(frame))) return kerfa::WritableBufferRef();
  std::vector<uint8_t>& records = parser.TakeGyroBuffer();
  if (records.empty()) return kerfa::WritableBufferRef();
  return kerfa::WritableBufferRef(records.data(), static_cast<int>(records.size()));
}

// Turns a (start, length) range in media seconds into keys on the record timestamps' own scale.
// With raw data (scale 1000), an offset of 5000 ms and the range (2, 3), the keys are 2 * 1000 *
// 1000 + 5000 * 1000 = 7000000 and 10000000.
bool ExtraInfoAsset::WindowKeys(Range<double, double> range, double scale, double offset,
                                bool threeA, int64_t* loKey, int64_t* hiKey) const {
  const double start = range.first;
  const double end = range.first + range.second;
  if (!std::isfinite(start) || !std::isfinite(end) || std::isnan(offset)) return false;
  // 3A stamps are whole milliseconds, so the scale is not used and the fraction of the offset is
  // dropped, as CopyThreeARawDataInTimestampRange does for the record it builds. Offset 1000.9
  // with the range (1.5, 2) gives 2500 and 4500.
  if (threeA) {
    const double whole = std::trunc(offset);
    *loKey = ClampKey(start * 1000.0 + whole);
    *hiKey = ClampKey(end * 1000.0 + whole);
  } else {
    *loKey = ClampKey(start * 1000.0 * scale + offset * scale);
    *hiKey = ClampKey(end * 1000.0 * scale + offset * scale);
  }
  return true;
}

// readerKind 3 reads 32-bit 3A stamps, the others signed 64-bit ones. Items are read through
// blocks of the frame, kept for the call: the probes of both bisections share their blocks, and
// the last steps of each fall inside one block. A remote file is read through a reader of the
// frame's region of its own (the media library's source, which answers small ranges far faster
// than the trailer's HTTP source); a local file or the asset's bytes through the asset's tool.
ExtraInfoAsset::Window ExtraInfoAsset::FindWindow(const FrameInfo& info, size_t itemSize,
                                                  int64_t loKey, int64_t hiKey,
                                                  int readerKind,
                                                  kerfa::WritableBufferRef* copy) const {
  constexpr size_t kBlockBytes = 32 * 1024;
  // Rounds down, so a partial item at the end of the frame is never read.
  const size_t count = static_cast<size_t>(info.length) / itemSize;
  // With 56-byte items a block holds 585 of them. Item 1000 is then in block 1, which starts at
  // item 585, at byte 415 * 56 = 23240. The minimum of 1 avoids a division by zero for items
  // larger than a block.
  const size_t perBlock = std::max<size_t>(1, kBlockBytes / itemSize);
  std::map<size_t, std::vector<uint8_t>> blocks;
  std::unique_ptr<RawDataFileBuffer> remote;
  if (url_.scheme == "http" || url_.scheme == "https") {
    // Frame offsets count from the start of the trailer, while this reader wants positions in the
    // whole file.
    const size_t start = static_cast<size_t>(ioTool_->ExtraInfoStartPos() + info.offset);
    remote = std::make_unique<RawDataFileBuffer>(Path(), start, start + count * itemSize,
                                                 itemSize, cacheDirectory_);
  }
  auto read = [&](size_t index, uint8_t* dst) {
    const size_t b = index / perBlock;
    auto it = blocks.find(b);
    if (it == blocks.end()) {
      const size_t first = b * perBlock;
      // The last block is cut at the item count, so it never reads past the frame.
      const size_t n = std::min(count, first + perBlock) - first;
      std::vector<uint8_t> bytes(n * itemSize);
      const bool ok = remote ? remote->ReadBatch(first, n, bytes.data())
                             : ioTool_->ReadFrame(info, bytes.data(), static_cast<int>(bytes.size()),
                                                  static_cast<int>(first * itemSize)) == 0;
      // Nothing is stored for a failed block, so a later request for it tries the read again.
      if (!ok) return false;
      it = blocks.emplace(b, std::move(bytes)).first;
    }
    std::memcpy(dst, it->second.data() + (index - b * perBlock) * itemSize, itemSize);
    return true;
  };
  std::vector<uint8_t> item(itemSize);
  // Finds the first item whose stamp is at or above the key, which requires stamps in ascending
  // order. The window includes its start and excludes its end: stamps 10, 20, 30, 40 with keys 20
  // and 40 give lo = 1 and hi = 3, the items 20 and 30.
  auto lowerBound = [&](int64_t key) -> size_t {
    size_t lo = 0;
    size_t hi = count;
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      if (!read(mid, item.data())) return count;
      int64_t stamp = 0;
      if (readerKind == 3) {
        // The stamp is the first field of an item. Reading it unsigned and then widening it keeps
        // values above 2^31 positive when compared with the 64-bit key.
        uint32_t ms = 0;
        std::memcpy(&ms, item.data(), sizeof(ms));
        stamp = ms;
      } else {
        std::memcpy(&stamp, item.data(), sizeof(stamp));
      }
      if (stamp < key) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return lo;
  };
  Window window;
  window.lo = lowerBound(loKey);
  window.hi = lowerBound(hiKey);
  // A negative range length puts the end key below the start key and ends here as well. Without
  // this line the subtraction below would wrap.
  if (window.hi < window.lo) window.hi = window.lo;  // a failed read: an empty window
  if (copy != nullptr && window.hi > window.lo) {
    // The window's items mostly sit in blocks the search already holds.
    kerfa::WritableBufferRef out(static_cast<int>((window.hi - window.lo) * itemSize));
    // The copy is handed over only after every item has been read. On a failure the caller's
    // buffer stays as it was, although the window is still returned, so callers check the buffer's
    // size.
    for (size_t i = window.lo; i < window.hi; ++i) {
      if (!read(i, out.WritableData() + (i - window.lo) * itemSize)) return window;
    }
    *copy = std::move(out);
  }
  return window;
}

std::shared_ptr<GyroRawData> ExtraInfoAsset::CopyGyroRawData(Range<double, double> range,
                                                             bool useFileBuffer,
                                                             FrameType frameType) const {
  LCHECK(frameType == extra_info::FrameType::FrameTypeGyro ||
         frameType == extra_info::FrameType::FrameTypeGyroSecondary);
  if (!Parsed()) return nullptr;
  const bool raw = IsRawGyro();
  const size_t itemSize = raw ? kRawGyroItemSize : kMotionItemSize;
  const auto gyroType = static_cast<vlm::Stabilizer::GYROTYPE>(OffsetUtil::ResolveGyroType(this));
  const int version = ioTool_->Version();
  // An asset made from bytes has no file to read from later.
  const bool fileMode = useFileBuffer && version != 2 && !Path().empty();
  // The range is not applied to a playlist: all its segments are read. This comes before
  // FindFrame, which would look at the first segment only.
  if (loopVideo_) {
    return AssetUtil::ReadGyroData(playlist_, gyroType, raw, fileMode, frameType, cacheDirectory_);
  }
  FrameInfo info;
  if (!FindFrame(frameType, info)) return nullptr;
  const double scale = raw ? 1000.0 : 1.0;
  const double offset = TimestampOffsetBetweenSystemAndMedia();
  const size_t count = static_cast<size_t>(info.length) / itemSize;
  Window window{0, count};
  // A length of 0 means the whole frame, which is what the forms without a range pass. Version 2
  // frames are never windowed, because they can only be decoded whole.
  const bool windowed = version >= 3 && range.second != 0;
  if (windowed) {
    int64_t loKey = 0;
    int64_t hiKey = 0;
    // No copy is requested, since only the item bounds matter here; the bytes are read below or,
    // in file mode, when they are consumed. An unusable range must not fall back to the whole
    // frame.
    window = WindowKeys(range, scale, offset, false, &loKey, &hiKey)
                 ? FindWindow(info, itemSize, loKey, hiKey, 0, nullptr)
                 : Window{};
  }
  std::shared_ptr<RawDataBufferBase> buffer;
  if (fileMode) {
    // In file mode the buffer gets absolute file positions, the trailer's start plus the frame's
    // offset, and no gyro items are copied here.
    const size_t start = static_cast<size_t>(ioTool_->ExtraInfoStartPos() + info.offset);
    const size_t end = start + static_cast<size_t>(info.length);
    buffer = windowed ? std::make_shared<RawDataFileBuffer>(Path(), start + window.lo * itemSize,
                                                            start + window.hi * itemSize,
                                                            itemSize, cacheDirectory_)
                      : std::make_shared<RawDataFileBuffer>(Path(), start, end, itemSize,
                                                            cacheDirectory_);
  } else {
    kerfa::WritableBufferRef bytes =
        windowed ? CopyGyroData(frameType, (window.hi - window.lo) * itemSize, window.lo * itemSize)
                 : CopyGyroData(frameType, static_cast<size_t>(info.length), 0);
    // Only the memory path can tell at this point that there is no data. In file mode a read error
    // shows up later, when the records are consumed.
    if (bytes.Size() == 0) return nullptr;
    buffer = std::make_shared<RawDataMemBuffer>(std::move(bytes), itemSize);
  }
  return FixGyroData::Make(gyroType, {offset}, {buffer});
}

// Only a missing key gives 30; a stored 0 is returned as 0.
double ExtraInfoAsset::FrameRateOr30() const {
  if (!Has(keys::kFrameRate)) {
    LLOG(W) << "no framerate info, assume 30.0";
    return 30.0;
  }
  return static_cast<double>(IntValue(keys::kFrameRate));
}

std::shared_ptr<ExposureRawData> ExtraInfoAsset::CopyExposureRawData(Range<double, double> range,
                                                                     FrameType frameType) const {
  LCHECK(frameType == extra_info::FrameType::FrameTypeExposure ||
         frameType == extra_info::FrameType::FrameTypeExposureSecondary);
  if (!Parsed() || ioTool_->Version() <= 2) return nullptr;
  // The same factor serves the search keys and the record: exposure stamps are in microseconds
  // when the file has raw gyro, otherwise in milliseconds.
  const double scale = IsRawGyro() ? 1000.0 : 1.0;
  const double frameRate = FrameRateOr30();
  // As with gyro, a playlist is read whole and the range is not applied. The frame rate is taken
  // from this asset's metadata, so it has to be set here.
  if (loopVideo_) {
    std::shared_ptr<ExposureRawData> data = AssetUtil::ReadExposureData(
        playlist_, frameType, cacheDirectory_, static_cast<float>(scale));
    if (data) data->SetFrameRate(frameRate);
    return data;
  }
  FrameInfo info;
  if (!FindFrame(frameType, info)) return nullptr;
  const double offset = TimestampOffsetBetweenSystemAndMedia();
  constexpr size_t kSize = sizeof(RawExposureItem);
  kerfa::WritableBufferRef bytes;
  if (range.second != 0) {
    int64_t loKey = 0;
    int64_t hiKey = 0;
    // If the range is unusable, bytes stays empty and the function returns null; it does not fall
    // back to the whole frame.
    if (WindowKeys(range, scale, offset, false, &loKey, &hiKey)) {
      FindWindow(info, kSize, loKey, hiKey, 1, &bytes);
    }
  } else {
    bytes = ReadFrameBytes(info, 0, static_cast<size_t>(info.length));
  }
  if (bytes.Size() == 0) return nullptr;
  auto data = FixedExposureRawData::Make(
      {offset}, std::make_shared<RawDataMemBuffer>(std::move(bytes), kSize), scale);
  if (data) data->SetFrameRate(frameRate);
  return data;
}

std::shared_ptr<TimelapseRawData> ExtraInfoAsset::CopyTimelapseRawData(
    Range<double, double> range) const {
  // Playlists have no joined form of this data, so a loop video gives null and not the first
  // segment's records.
  if (loopVideo_ || !Parsed() || ioTool_->Version() < 3) return nullptr;
  FrameInfo info;
  if (!FindFrame(FrameType::FrameTypeFramePts, info)) return nullptr;
  const double offset = TimestampOffsetBetweenSystemAndMedia();
  const double scale = IsRawGyro() ? 1000.0 : 1.0;
  constexpr size_t kSize = sizeof(RawTimelapseItem);
  kerfa::WritableBufferRef bytes;
  if (range.second != 0) {
    int64_t loKey = 0;
    int64_t hiKey = 0;
    if (WindowKeys(range, scale, offset, false, &loKey, &hiKey)) {
      FindWindow(info, kSize, loKey, hiKey, 2, &bytes);
    }
  } else {
    bytes = ReadFrameBytes(info, 0, static_cast<size_t>(info.length));
  }
  if (bytes.Size() == 0) return nullptr;
  const double frameRate = FrameRateOr30();
  auto buffer = std::make_shared<RawDataMemBuffer>(std::move(bytes), kSize);
  std::shared_ptr<FixedTimelapseRawData> data;
  if (buffer->Count() > 0) {
    data = FixedTimelapseRawData::Make(frameRate, buffer);
  } else {
    // No whole item: the record still answers, without a first timestamp.
    data = std::make_shared<FixedTimelapseRawData>(frameRate, buffer);
  }
  if (!data) return nullptr;
  // The scale goes into the record, and the first timestamp below is divided by the same number: a
  // raw stamp of 5000000 is set as 5000.0.
  data->SetTimestampScale(scale);
  RawTimelapseItem first{};
  if (buffer->Count() > 0 && buffer->Read(&first, 0)) {
    data->SetFirstTimestamp(static_cast<double>(first.timestamp) / scale);
  } else {
    LLOG(W) << "Incorrect timelapse data.";
  }
  return data;
}

std::shared_ptr<ThreeARawData> ExtraInfoAsset::CopyThreeARawDataInTimestampRange(
    const Range<double, double>& range) const {
  if (!Parsed()) return nullptr;
  if (ioTool_->Version() <= 2) {
    LLOG(E) << "ioTools version error! version:" << ioTool_->Version()
            << " required version:" << 3;
    return nullptr;
  }
  FrameInfo info;
  if (!FindFrame(FrameType::FrameTypeAAAData, info)) {
    LLOG(E) << "Read ThreeA FrameData error!";
    return nullptr;
  }
  // Dropped to whole milliseconds here because the record is built with the same value that
  // WindowKeys uses, so the search and the later lookups agree. Truncating again inside WindowKeys
  // changes nothing.
  const double offset = std::trunc(TimestampOffsetBetweenSystemAndMedia());
  constexpr size_t kSize = sizeof(RawThreeAItem);
  kerfa::WritableBufferRef bytes;
  if (range.second != 0) {
    int64_t loKey = 0;
    int64_t hiKey = 0;
    if (WindowKeys(range, 1.0, offset, true, &loKey, &hiKey)) {
      FindWindow(info, kSize, loKey, hiKey, 3, &bytes);
    }
  } else {
    bytes = ReadFrameBytes(info, 0, static_cast<size_t>(info.length));
  }
  if (bytes.Size() == 0) return nullptr;
  return FixedThreeARawData::Make(offset, std::make_shared<RawDataMemBuffer>(std::move(bytes), kSize));
}

// The whole frame is always taken, as a time map has no ranged form here.
std::shared_ptr<TimeMapRawData> ExtraInfoAsset::CopyTimeMapRawData() const {
  kerfa::WritableBufferRef bytes = CopyFrameIfAny(FrameType::FrameTypeTimeMap);
  if (bytes.Size() == 0) return nullptr;
  return FixedTimeMapRawData::Make(kerfa::ReadOnlyBufferRef(bytes));
}

// The zero length in {0, 0} selects the whole frame. The same holds for the ranged forms below: a
// caller passing a length of 0 gets every record, not none.
std::shared_ptr<GyroRawData> ExtraInfoAsset::CopyGyroRawData(bool useFileBuffer) const {
  return CopyGyroRawData({0, 0}, useFileBuffer, FrameType::FrameTypeGyro);
}
std::shared_ptr<GyroRawData> ExtraInfoAsset::CopySecondaryGyroRawData(bool useFileBuffer) const {
  return CopyGyroRawData({0, 0}, useFileBuffer, FrameType::FrameTypeGyroSecondary);
}
// Always copies into memory, so the result does not depend on the file staying readable.
std::shared_ptr<GyroRawData> ExtraInfoAsset::CopyGyroRawDataInTimestampRange(
    Range<double, double> range) const {
  return CopyGyroRawData(range, false, FrameType::FrameTypeGyro);
}
std::shared_ptr<GyroRawData> ExtraInfoAsset::CopySecondaryGyroRawDataInTimestampRange(
    Range<double, double> range) const {
  return CopyGyroRawData(range, false, FrameType::FrameTypeGyroSecondary);
}
std::shared_ptr<ExposureRawData> ExtraInfoAsset::CopyExposureRawData() const {
  return CopyExposureRawData({0, 0}, FrameType::FrameTypeExposure);
}
std::shared_ptr<ExposureRawData> ExtraInfoAsset::CopySecondaryExposureRawData() const {
  return CopyExposureRawData({0, 0}, FrameType::FrameTypeExposureSecondary);
}
std::shared_ptr<ExposureRawData> ExtraInfoAsset::CopyExposureRawDataInTimestampRange(
    Range<double, double> range) const {
  return CopyExposureRawData(range, FrameType::FrameTypeExposure);
}
std::shared_ptr<ExposureRawData> ExtraInfoAsset::CopySecondaryExposureRawDataInTimestampRange(
    Range<double, double> range) const {
  return CopyExposureRawData(range, FrameType::FrameTypeExposureSecondary);
}
std::shared_ptr<TimelapseRawData> ExtraInfoAsset::CopyTimelapseRawData() const {
  return CopyTimelapseRawData({0, 0});
}
std::shared_ptr<TimelapseRawData> ExtraInfoAsset::CopyTimelapseRawDataInTimestampRange(
    Range<double, double> range) const {
  return CopyTimelapseRawData(range);
}

kerfa::WritableBufferRef ExtraInfoAsset::CopyThumbnailData() const {
  return CopyFrameIfAny(FrameType::FrameTypeThumbnail);
}
kerfa::WritableBufferRef ExtraInfoAsset::CopyThumbnailExtData() const {
  return CopyFrameIfAny(FrameType::FrameTypeExtThumbnail);
}
// Playlist data is joined from all segments by AssetUtil, without asking this asset's parse state.
// Only the single-file path goes through CopyFrameIfAny, which does.
kerfa::WritableBufferRef ExtraInfoAsset::CopyGpsData() const {
  if (loopVideo_) return AssetUtil::ReadRawGpsData(playlist_, cacheDirectory_);
  return CopyFrameIfAny(FrameType::FrameTypeGps);
}
kerfa::WritableBufferRef ExtraInfoAsset::CopyThreeAData() const {
  if (loopVideo_) return AssetUtil::ReadRawThreeAData(playlist_, cacheDirectory_);
  return CopyFrameIfAny(FrameType::FrameTypeAAAData);
}
kerfa::WritableBufferRef ExtraInfoAsset::CopyExposureData() const {
  if (loopVideo_) return AssetUtil::ReadRawExposureData(playlist_, cacheDirectory_);
  return CopyFrameIfAny(FrameType::FrameTypeExposure);
}
kerfa::WritableBufferRef ExtraInfoAsset::CopyAnchorsData() const {
  return CopyFrameIfAny(FrameType::FrameTypeHighlight);
}
kerfa::WritableBufferRef ExtraInfoAsset::CopyThreeASimulationData() const {
  return CopyFrameIfAny(FrameType::FrameTypeAAASim);
}
kerfa::WritableBufferRef ExtraInfoAsset::CopyGryoData() const {
  // IsRawGyro picks the item size for the join and is false until Parse has succeeded, so parse
  // first even though this branch does not check it.
  if (loopVideo_) return AssetUtil::ReadRawGyroData(playlist_, IsRawGyro(), cacheDirectory_);
  FrameInfo info;
  if (!Parsed() || !FindFrame(FrameType::FrameTypeGyro, info)) return kerfa::WritableBufferRef();
  // Goes through CopyGyroData so that a version 2 frame comes back as plain records and not as a
  // serialized message.
  return CopyGyroData(FrameType::FrameTypeGyro, static_cast<size_t>(info.length), 0);
}
kerfa::WritableBufferRef ExtraInfoAsset::CopySecondaryExposureData() const {
  if (loopVideo_) return AssetUtil::ReadRawExposureSecondaryData(playlist_, cacheDirectory_);
  return CopyExtraFrame(FrameType::FrameTypeExposureSecondary);
}
kerfa::WritableBufferRef ExtraInfoAsset::CopySecondaryGryoData() const {
  if (loopVideo_) {
    return AssetUtil::ReadRawGyroSecondaryData(playlist_, IsRawGyro(), cacheDirectory_);
  }
  // Returns the stored bytes of the frame without the version 2 decoding that CopyGryoData applies
  // to the primary gyro.
  return CopyExtraFrame(FrameType::FrameTypeGyroSecondary);
}
kerfa::WritableBufferRef ExtraInfoAsset::CopyTimelapseData() const {
  return CopyFrameIfAny(FrameType::FrameTypeFramePts);
}
kerfa::WritableBufferRef ExtraInfoAsset::CopyTimeMapData() const {
  return CopyFrameIfAny(FrameType::FrameTypeTimeMap);
}
// Like the thumbnail, anchor, timelapse and time map copies, this has no playlist branch, so a
// loop video answers from its first segment.
kerfa::WritableBufferRef ExtraInfoAsset::CopySpeedData() const {
  return CopyFrameIfAny(FrameType::FrameTypeSpeed);
}

}  // namespace zelrender
