/*
 * Joins the trailer data of a playlist's segments into whole recordings, and derives the plane
 * rotation and the shared asset facts from a single asset. The raw readers open each segment's
 * trailer in playlist order and append one frame type to a buffer, trimming the items at a
 * segment's start that overlap what is already held. The gyro and exposure readers then hand such
 * a buffer, plus one first-frame offset per segment, to a stabilization object; gyro data can also
 * stay on file and be described by byte ranges. One unreadable segment voids the joined data,
 * whereas an unreadable offset merely counts as 0.0.
 */
#include "Source/ExtraInfoAsset/AssetUtilFunc.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "Base/Url.h"
#include "Base/VelmoraCamera.h"
#include "av_toolbox/EmPlaylist.h"
#include "Source/ExtraInfoAsset/ExtraInfoAsset.h"
#include "Source/ExtraInfoIOUtil.h"
#include "Source/RawDataBuffer.h"
#include "Stabilization/FixedExposureRawData.h"
#include "Stabilization/FixedGyroRawData.h"
#include "Stabilization/RawDataItems.h"
#include "extra_info/gyro_data_parser.h"
#include "extra_info/io_tool.h"
#include "extra_info/metadata_keys.h"
#include "iosource/CommonDef.h"
#include "iosource/performance_tracking.h"
#include "Util/OffsetUtil.h"
#include "logging/llog.h"

namespace zelrender {
namespace AssetUtil {
namespace {

using extra_info::FrameInfo;
using extra_info::FrameType;

// The trailer of one segment; the tool keeps its source alive.
struct SegmentTrailer {
  // Declared before tool because members are destroyed in reverse order: the tool was built on a
  // raw pointer to this source and has to go first.
  std::shared_ptr<extra_info::IOSource> source;
  // Null means the trailer cannot be used; callers test this member, since source may be set even
  // then.
  std::unique_ptr<extra_info::IOTool> tool;
};

// Failure is reported by a null tool and not by an error code. It covers a source that could not
// be created, a header that did not read and a version below 1.
SegmentTrailer OpenSegmentTrailer(const std::string& url, const std::string& cacheDir) {
  SegmentTrailer trailer;
  trailer.source.reset(CreateExtraInfoSource(Url(url), cacheDir, kNoNetworkId));
  if (!trailer.source) return trailer;
  trailer.tool = std::make_unique<extra_info::IOTool>(trailer.source.get());
  // The order matters: Version is asked only once ReadHeader has succeeded.
  if (trailer.tool->ReadHeader() != 0 || trailer.tool->Version() < 1) trailer.tool.reset();
  return trailer;
}

// Turns a null playlist into an empty list, so callers have a single "nothing to read" case to
// handle.
std::vector<vlm::EmSegment> SegmentsOf(const std::shared_ptr<vlm::EmPlaylist>& playlist) {
  return playlist ? playlist->Segments() : std::vector<vlm::EmSegment>();
}

// Copies the bytes out instead of casting the pointer, because items sit back to back in a byte
// buffer. With 20-byte raw gyro records the second one starts at byte 20, which is not a multiple
// of 8, so a direct 64-bit read there would be misaligned.
template <typename T>
T Load(const uint8_t* item, size_t at) {
  T value;
  std::memcpy(&value, item + at, sizeof(T));
  return value;
}

// Ordering keys of the item kinds: true when item a comes after item b.
bool AfterRawGyro(const uint8_t* a, const uint8_t* b) {
  // Compared unsigned, unlike AfterSigned64: a key with its top bit set sorts last here but first
  // there, so the two are not interchangeable.
  return Load<uint64_t>(a, 0) > Load<uint64_t>(b, 0);
}
// Serves the MotionItem and RawExposureItem layouts, whose first eight bytes are the signed key.
bool AfterSigned64(const uint8_t* a, const uint8_t* b) {
  return Load<int64_t>(a, 0) > Load<int64_t>(b, 0);
}
// The key is only the first four bytes; an eight-byte load would mix in whatever follows it.
bool AfterThreeA(const uint8_t* a, const uint8_t* b) {
  return Load<uint32_t>(a, 0) > Load<uint32_t>(b, 0);
}
// The 16-bit number at byte 8 breaks ties of the first key: (100, 900) comes after (100, 400). Two
// items equal in both parts are not after one another, so a repeat at a segment join is dropped.
bool AfterGps(const uint8_t* a, const uint8_t* b) {
  const int64_t ta = Load<int64_t>(a, 0);
  const int64_t tb = Load<int64_t>(b, 0);
  if (ta != tb) return ta > tb;
  return Load<uint16_t>(a, 8) > Load<uint16_t>(b, 8);
}

using AfterFn = bool (*)(const uint8_t*, const uint8_t*);

// Joins whole items only: a partial tail would shift every later item.
void ReadFrameRawData(const std::vector<vlm::EmSegment>& segments, kerfa::WritableBufferRef& out,
                      uint8_t frameType, const std::string& cacheDir, size_t itemSize,
                      AfterFn after) {
  // Leaves out as it was; the callers pass a fresh buffer and so see size 0.
  if (segments.empty()) {
    LLOG(E) << "play list is empty";
    return;
  }
  // All or nothing: whatever goes wrong with one segment frees the data gathered so far and ends
  // the loop. A recording with a hole in the middle is thus never passed on as if it were
  // complete.
  for (const vlm::EmSegment& segment : segments) {
    const std::string shown = vlm::UrlForLog(segment.url);
    SegmentTrailer trailer = OpenSegmentTrailer(segment.url, cacheDir);
    if (!trailer.tool) {
      LLOG(W) << "create iotool fail, url:" << shown;
      out.Free();
      return;
    }
    FrameInfo info;
    // Lengths below 1 are refused here, so the scratch buffer is never empty and the later cast of
    // length to size_t cannot wrap.
    if (trailer.tool->ReadFrameInfo(frameType, info) != 0 || info.length < 1) {
      LLOG(W) << "read frame info fail, url:" << shown;
      out.Free();
      return;
    }
    kerfa::WritableBufferRef scratch(info.length);
    if (trailer.tool->ReadFrame(info, scratch.WritableData(), info.length, 0) != 0) {
      LLOG(W) << "read frame fail, url:" << shown;
      out.Free();
      return;
    }
    const uint8_t* data = scratch.Data();
    if (data == nullptr) {
      out.Free();
      LLOG(E) << "conver uint8_t* to item type failed";
      return;
    }
    // Integer division drops the partial tail: a 1010-byte frame of 20-byte items gives 50 items,
    // and the last 10 bytes are ignored.
    const size_t count = static_cast<size_t>(info.length) / itemSize;
    // Worked out anew for each segment because out grows. The size is signed, so it is clamped at
    // 0 before the cast; a negative one would turn into a huge count.
    const size_t held = static_cast<size_t>(std::max(out.Size(), 0)) / itemSize;
    // Counts the items at the segment's start that do not come after the last one held. If out
    // ends at key 300 and the segment brings 200, 300, 400, two are skipped and only 400 is
    // appended. The scan stops at the first later item; those behind it are taken unchecked, and
    // nothing is sorted. For the first segment held is 0 and nothing is skipped.
    size_t skipped = 0;
    if (held > 0) {
      // Points into out, so it must not be used once Append below has run, as growing may move the
      // storage.
      const uint8_t* last = out.Data() + (held - 1) * itemSize;
      while (skipped < count && !after(data + skipped * itemSize, last)) ++skipped;
    }
    // A segment that lies wholly within the data already held adds nothing, and that is not a
    // failure: the loop carries on with the next one.
    if (skipped < count) {
      out.Append(data + skipped * itemSize, static_cast<int>((count - skipped) * itemSize));
    }
  }
}

// Callers get an empty buffer both for a playlist without segments and for a segment that failed;
// only the log tells them apart.
kerfa::WritableBufferRef JoinRaw(const std::shared_ptr<vlm::EmPlaylist>& playlist,
                                 uint8_t frameType, const std::string& cacheDir, size_t itemSize,
                                 AfterFn after) {
  kerfa::WritableBufferRef out;
  ReadFrameRawData(SegmentsOf(playlist), out, frameType, cacheDir, itemSize, after);
  return out;
}

// Must be asked with the same flag as GyroAfter, since item size and ordering key belong to one
// layout.
size_t GyroItemSize(bool rawItems) {
  return rawItems ? sizeof(extra_info::RawGyroItem) : sizeof(extra_info::MotionItem);
}
AfterFn GyroAfter(bool rawItems) { return rawItems ? AfterRawGyro : AfterSigned64; }

}  // namespace

// Entry i belongs to segment i, and the list is as long as the playlist. It is empty only when
// there are no segments.
std::vector<double> ReadFirstFrameTimestampOffset(const std::shared_ptr<vlm::EmPlaylist>& playlist,
                                                  const std::string& cacheDir) {
  std::vector<double> offsets;
  const std::vector<vlm::EmSegment> segments = SegmentsOf(playlist);
  if (segments.empty()) {
    LLOG(E) << "play list is empty";
    return offsets;
  }
  for (const vlm::EmSegment& segment : segments) {
    // A full asset is built and parsed for each segment just for this one number, so the cost
    // grows with the playlist.
    ExtraInfoAsset asset(segment.url, cacheDir, kNoNetworkId);
    if (asset.Parse(MetadataOption::ExtraInfo)) {
      offsets.push_back(asset.GetFirstFrameTimeOffsetMs());
    } else {
      LLOG(E) << "parse asset fail, set time offset to 0.0, url:" << vlm::UrlForLog(segment.url);
      // The entry is pushed even on failure: leaving it out would move the offsets of all later
      // segments one place forward.
      offsets.push_back(0.0);
    }
  }
  return offsets;
}

// With stream set, each segment becomes its own file-range buffer and no items are loaded here;
// otherwise everything is joined into one memory buffer. Either way the result is null as soon as
// one segment has no usable gyro frame.
std::shared_ptr<GyroRawData> ReadGyroData(const std::shared_ptr<vlm::EmPlaylist>& playlist,
                                          vlm::Stabilizer::GYROTYPE gyroType, bool rawItems,
                                          bool stream, extra_info::FrameType frameType,
                                          const std::string& cacheDir) {
  // Other frame types are refused because the item size and ordering chosen below fit gyro records
  // only.
  LCHECK(frameType == extra_info::FrameType::FrameTypeGyro ||
         frameType == extra_info::FrameType::FrameTypeGyroSecondary);
  const std::vector<vlm::EmSegment> segments = SegmentsOf(playlist);
  if (segments.empty()) {
    LLOG(E) << "play list is empty";
    return nullptr;
  }
  const size_t itemSize = GyroItemSize(rawItems);
  std::vector<std::shared_ptr<RawDataBufferBase>> buffers;
  if (stream) {
    for (const vlm::EmSegment& segment : segments) {
      SegmentTrailer trailer = OpenSegmentTrailer(segment.url, cacheDir);
      FrameInfo info;
      if (!trailer.tool || trailer.tool->ReadFrameInfo(frameType, info) != 0 || info.length < 1) {
        LLOG(I) << "extra not have frame type FrameTypeGyro, url:" << vlm::UrlForLog(segment.url);
        return nullptr;
      }
      // The frame's offset counts from the start of the trailer, so the trailer's own position is
      // added. A trailer at 1000 with a frame at offset 200 and length 400 gives the range 1200 to
      // 1600, end excluded.
      const size_t start = static_cast<size_t>(trailer.tool->ExtraInfoStartPos() + info.offset);
      // Gets the address and cache directory and not the open source, because the trailer is
      // closed at the end of this pass. ReadFrameRawData is not involved, so its trimming of
      // overlaps does not happen on this path.
      buffers.push_back(std::make_shared<RawDataFileBuffer>(
          segment.url, start, start + static_cast<size_t>(info.length), itemSize, cacheDir));
    }
  } else {
    kerfa::WritableBufferRef joined;
    ReadFrameRawData(segments, joined, frameType, cacheDir, itemSize, GyroAfter(rawItems));
    // Size 0 stands for a failed segment as well as for frames too short to hold one whole item.
    if (joined.Size() == 0) {
      LLOG(I) << "extra not have frame type FrameTypeGyro, url:"
              << vlm::UrlForLog(segments.front().url);
      return nullptr;
    }
    // The item size has to be the one the join used, or the buffer would be cut at the wrong
    // places. joined is moved from and must not be read afterwards.
    buffers.push_back(std::make_shared<RawDataMemBuffer>(std::move(joined), itemSize));
  }
  // This opens the segments a second time. The offsets number one per segment even when the
  // buffers have been joined into one.
  return FixGyroData::Make(gyroType, ReadFirstFrameTimestampOffset(playlist, cacheDir),
                           std::move(buffers));
}

// Unlike gyro data, exposure data is always joined in memory. A null result means no segments, or
// no data after the join.
std::shared_ptr<ExposureRawData> ReadExposureData(const std::shared_ptr<vlm::EmPlaylist>& playlist,
                                                  extra_info::FrameType frameType,
                                                  const std::string& cacheDir, float scale) {
  LCHECK(frameType == extra_info::FrameType::FrameTypeExposure ||
         frameType == extra_info::FrameType::FrameTypeExposureSecondary);
  const std::vector<vlm::EmSegment> segments = SegmentsOf(playlist);
  if (segments.empty()) {
    LLOG(E) << "play list is empty";
    return nullptr;
  }
  kerfa::WritableBufferRef joined;
  ReadFrameRawData(segments, joined, frameType, cacheDir, sizeof(RawExposureItem), AfterSigned64);
  if (joined.Size() == 0) {
    LLOG(I) << "extra not have frame type "
            << (frameType == FrameType::FrameTypeExposure ? "FrameTypeExposure"
                                                          : "FrameTypeExposureSecondary")
            << ", url:" << vlm::UrlForLog(segments.front().url);
    return nullptr;
  }
  auto buffer = std::make_shared<RawDataMemBuffer>(std::move(joined), sizeof(RawExposureItem));
  // scale is widened from float, so it keeps its single-precision rounding: 0.001f arrives as
  // about 0.00100000005.
  return FixedExposureRawData::Make(ReadFirstFrameTimestampOffset(playlist, cacheDir),
                                    std::move(buffer), static_cast<double>(scale));
}

// Returns the joined records without applying first-frame offsets. rawItems must match how the
// trailer stores them: 400 bytes are 20 records of 20 bytes, but would be cut into 7 of 56 with 8
// bytes dropped.
kerfa::WritableBufferRef ReadRawGyroData(const std::shared_ptr<vlm::EmPlaylist>& playlist,
                                         bool rawItems, const std::string& cacheDir) {
  return JoinRaw(playlist, FrameType::FrameTypeGyro, cacheDir, GyroItemSize(rawItems),
                 GyroAfter(rawItems));
}
// rawItems applies to the secondary stream exactly as to the main one; the flag is the caller's to
// supply and is not read from the trailer.
kerfa::WritableBufferRef ReadRawGyroSecondaryData(const std::shared_ptr<vlm::EmPlaylist>& playlist,
                                                  bool rawItems, const std::string& cacheDir) {
  return JoinRaw(playlist, FrameType::FrameTypeGyroSecondary, cacheDir, GyroItemSize(rawItems),
                 GyroAfter(rawItems));
}
// Plain joined items, with neither the scale nor the offsets that ReadExposureData passes along.
kerfa::WritableBufferRef ReadRawExposureData(const std::shared_ptr<vlm::EmPlaylist>& playlist,
                                             const std::string& cacheDir) {
  return JoinRaw(playlist, FrameType::FrameTypeExposure, cacheDir, sizeof(RawExposureItem),
                 AfterSigned64);
}
kerfa::WritableBufferRef ReadRawExposureSecondaryData(
    const std::shared_ptr<vlm::EmPlaylist>& playlist, const std::string& cacheDir) {
  return JoinRaw(playlist, FrameType::FrameTypeExposureSecondary, cacheDir,
                 sizeof(RawExposureItem), AfterSigned64);
}
// Ordered by a 32-bit key, so it needs its own comparison and not the 64-bit one.
kerfa::WritableBufferRef ReadRawThreeAData(const std::shared_ptr<vlm::EmPlaylist>& playlist,
                                           const std::string& cacheDir) {
  return JoinRaw(playlist, FrameType::FrameTypeAAAData, cacheDir, sizeof(RawThreeAItem),
                 AfterThreeA);
}
// Uses the two-part key, so at a segment join an item with the same first number is kept if its
// second number is higher.
kerfa::WritableBufferRef ReadRawGpsData(const std::shared_ptr<vlm::EmPlaylist>& playlist,
                                        const std::string& cacheDir) {
  return JoinRaw(playlist, FrameType::FrameTypeGps, cacheDir, sizeof(RawGpsItem), AfterGps);
}

// Rounds an angle to the nearest quarter turn. For 7.9 radians, turns is about 1.26, one whole
// turn is removed, r is about 1.62, and that lies between one and three eighths of a turn, giving
// 90.
int PlaneRotationDegreeOfRadians(double angle) {
  constexpr double kTwoPi = 6.283185307179586;
  // The limits are odd eighths of a turn, so each band is a quarter turn wide and centred on 0,
  // 90, 180 or 270 degrees.
  constexpr double kEighth = 0.7853981633974483;
  constexpr double kThreeEighths = 2.356194490192345;
  constexpr double kFiveEighths = 3.9269908169872414;
  constexpr double kSevenEighths = 5.497787143782138;
  constexpr double kNineEighths = 7.0685834705770345;
  // A turn count outside 32 bits (or an infinite or NaN angle) has no defined truncation.
  const double turns = angle / kTwoPi;
  // The limits are the last values that still truncate into 32 bits: 2147483647.9 becomes
  // 2147483647 and -2147483648.9 becomes -2147483648, which is why the lower limit is one further
  // out. NaN is caught by isfinite, since it would pass both comparisons.
  if (!std::isfinite(turns) || turns >= 2147483648.0 || turns <= -2147483649.0) {
    LLOG(E) << "invalid radians:" << angle;
    return 0;
  }
  // The cast truncates toward zero, so r keeps the sign of angle and stays within one turn either
  // side of 0.
  const double r = angle - kTwoPi * static_cast<int32_t>(turns);
  int degrees = 0;
  // Upright needs two bands because it lies at both ends of a turn: 0.1 matches the first and 6.0,
  // just short of a full turn, the second.
  if ((-kEighth < r && r < kEighth) || (kSevenEighths < r && r < kNineEighths)) {
    degrees = 0;
  } else if (kEighth < r && r < kThreeEighths) {
    degrees = 90;
  } else if (kThreeEighths < r && r < kFiveEighths) {
    degrees = 180;
  } else if (kFiveEighths < r && r < kSevenEighths) {
    degrees = 270;
  } else {
    // The comparisons are strict, so an r exactly on a limit ends up here too. The 0 returned
    // looks the same as a real upright result; only the log shows the difference.
    LLOG(E) << "invalid radians:" << r;
    return 0;
  }
  LLOG(I) << "Plane Video, rotation angle:" << r;
  return degrees;
}

// Takes one gyro sample from the middle of the recording, lets the angle callback turn it and the
// lens offset into radians, and rounds those to a quarter turn. Every early exit answers 0, the
// same as "no rotation".
int ResolveMIRTCameraSlowMotionVideoPlaneRotationDegree(const Asset* asset,
                                                        const MainRotationAngleFn& angle) {
  vlm::PerformanceTrackingObj tracking("ResolveMIRTCameraSlowMotionVideoPlaneRotationDegree");
  // Only the video asset answers IsVideo with true.
  if (asset == nullptr || !asset->IsVideo()) return 0;
  const std::string offset = asset->GetOffset();
  if (!OffsetUtil::IsValid(offset)) {
    LLOG(E) << "Invalid Offset:" << offset;
    return 0;
  }
  const std::shared_ptr<GyroRawData> raw = asset->CopyGyroRawData(true);
  // A null raw gives a null here as well, so a video without gyro data takes this exit too. gyro
  // does not own the object; raw keeps it alive to the end.
  auto* gyro = dynamic_cast<FixGyroData*>(raw.get());
  if (gyro == nullptr) {
    LLOG(E) << "GyroRawData is not FixGyroData type!";
    return 0;
  }
  // Only the first buffer is used. The vector is held in a local, which keeps alive the buffer
  // that the reference below points to.
  const std::vector<std::shared_ptr<RawDataBufferBase>> buffers = gyro->GetRawBuffer();
  if (buffers.empty() || !buffers.front()) {
    LLOG(E) << "RawGyroDataBuffer is nullptr!";
    return 0;
  }
  RawDataBufferBase& buffer = *buffers.front();
  const size_t count = buffer.Count();
  if (count == 0) {
    LLOG(E) << "RawGyroDataBuffer size is 0!";
    return 0;
  }
  // Always below count: 1 gives index 0, and 5 gives index 2.
  const size_t index = count / 2;
  extra_info::MotionItem item{};
  // A buffer of 20-byte raw records would leave most of the 56-byte item undefined.
  if (buffer.ItemSize() != sizeof(item) || !buffer.Read(&item, index)) {
    LLOG(E) << "RawGyroDataBuffer read index:" << index << " error!";
    return 0;
  }
  vlm::Stabilizer::GyroDataVector samples(1);
  // The six values are split in order: the first three are the acceleration, the last three the
  // rotation rate.
  samples[0].acc = Eigen::Vector3d(item.values[0], item.values[1], item.values[2]);
  samples[0].gyro = Eigen::Vector3d(item.values[3], item.values[4], item.values[5]);
  // The factor is 0.001 in single precision, widened to double, so a timestamp of 2000 becomes
  // about 2.0000001 and not exactly 2.
  samples[0].time = static_cast<double>(item.timestamp) * 0.0010000000474974513;
  return PlaneRotationDegreeOfRadians(angle(samples, offset));
}

// Fills what all assets can answer. Plain facts are written unconditionally, keyed ones only if
// the trailer metadata has their key, and some only with a trailer object, which may be null.
void FillCommonAssetInfo(const Asset& asset, const ExtraInfoAsset* trailer, AssetInfo& info) {
  namespace keys = extra_info::metadata;
  // Each keyed read below is preceded by this test, because asking for an absent key is an error.
  // Keep the pair together when adding a field.
  const auto has = [&asset](const char* key) {
    return asset.HasMetadata(key, MetadataOption::ExtraInfo);
  };
  const auto text = [&asset](const char* key) {
    return AssetValue::String(asset.GetExtraMetadata(key));
  };
  const auto integer = [&asset](const char* key) {
    return AssetValue::Int(asset.GetExtraMetadata(key));
  };
  info.isVideo = asset.IsVideo();
  info.isVlmFormat = asset.IsVlmFormat();
  info.isFisheye3D = asset.IsFisheye3D();
  info.isPanoramaFormat = asset.IsPanoramaFormat();
  info.isBulletTimeVideo = asset.IsBulletTimeVideo();
  info.isStaticTimelapseVideo = asset.IsStaticTimelapseVideo();
  info.isLoopVideo = asset.IsLoopVideo();
  info.isNormalPlane = asset.IsNormalPlane();
  info.width = asset.GetWidth();
  info.height = asset.GetHeight();
  info.path = asset.Path();
  info.accRange = asset.GetAccRange();
  info.gyroRange = asset.GetGyroRange();
  // Has to come before the lens block, which reads info.offset when there is no trailer.
  if (has(keys::kOffset)) info.offset = asset.GetOffset();
  info.gyroDataSize = asset.GetGyroDataSize();
  info.exposureDataSize = asset.GetExposureDataSize();
  if (has(keys::kOriginalOffset)) info.originalOffset = text(keys::kOriginalOffset);
  if (has(keys::kSerialNumber)) info.serialNumber = text(keys::kSerialNumber);
  if (has(keys::kFwVersion)) info.fwVersion = text(keys::kFwVersion);
  // Here the key alone is not enough: the values come from the trailer object's own getters.
  if (trailer != nullptr) {
    if (has(keys::kFileSubMediaType)) info.subMediaType = trailer->SubMediaType();
    if (has(keys::kFileGroupInfoIdentify)) info.groupIdentify = trailer->GroupIdentify();
    if (has(keys::kFileGroupInfoIndex)) info.groupIndex = trailer->GroupIndex();
    if (has(keys::kFileGroupInfoTotal)) info.groupTotal = trailer->GroupTotal();
    info.totalFrames = trailer->TotalFrames();
  }
  if (has(keys::kWindowCropInfo)) {
    // One reference serves all six reads. A value of 16 bytes fills the first four fields and sets
    // both offsets to 0.
    const extra_info::MetadataValue& crop = asset.GetExtraMetadata(keys::kWindowCropInfo);
    info.cropSrcWidth = AssetValue::IntAt(crop, 0);
    info.cropSrcHeight = AssetValue::IntAt(crop, 1);
    info.cropDstWidth = AssetValue::IntAt(crop, 2);
    info.cropDstHeight = AssetValue::IntAt(crop, 3);
    info.cropOffsetX = AssetValue::IntAt(crop, 4);
    info.cropOffsetY = AssetValue::IntAt(crop, 5);
  }
  if (has(keys::kIsSelfie)) info.isSelfie = asset.IsSelfie();
  if (has(keys::kIsStillvaneOnline)) info.isStillvaneOnline = asset.IsStillvaneOnline();
  if (has(keys::kIsDewarp)) info.isDewarp = asset.IsDewarp();
  if (has(keys::kBatteryType)) info.batteryType = asset.BatteryType();
  if (has(keys::kCameraPosture)) info.cameraPosture = asset.CameraPosture();
  if (has(keys::kResolutionSize)) {
    const extra_info::MetadataValue& size = asset.GetExtraMetadata(keys::kResolutionSize);
    info.resolutionWidth = AssetValue::IntAt(size, 0);
    info.resolutionHeight = AssetValue::IntAt(size, 1);
  }
  if (has(keys::kFovType)) info.fovType = integer(keys::kFovType);
  if (const VelmoraCamera* camera = asset.CaptureCamera()) info.cameraName = camera->Name();
  if (trailer != nullptr) {
    info.lensType = asset.CaptureCameraLensType();
    info.lensVersion = asset.CaptureCameraLensVersion();
    info.lensCount = asset.CaptureLensCount();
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
  // Set only when the key exists, so a reader can tell "stated as not raw" from "not stated".
  if (has(keys::kIsRawGyro)) info.isRawGyro = asset.IsRawGyro();
  if (has(keys::kRawCaptureType)) info.rawCaptureType = integer(keys::kRawCaptureType);
  // Read straight from the metadata and not through the asset's GetVideoPtsType; the same goes for
  // offsetState below.
  if (has(keys::kVideoPtsType)) info.videoPtsType = integer(keys::kVideoPtsType);
  if (has(keys::kOffsetState)) info.offsetState = integer(keys::kOffsetState);
}

}  // namespace AssetUtil
}  // namespace zelrender
