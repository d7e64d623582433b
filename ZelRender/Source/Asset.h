// The interface every camera asset (trailer, photo, video) answers, the record of facts it fills
// and the value conversions all of them read trailer metadata with. Not synchronised: one thread
// at a time; the records it hands out are independent of it.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "extra_info/extra_info_format.h"
#include "extra_info/metadata_container.h"
#include "kerfabase/buffer_ref.h"

namespace vlm {
class EmPlaylist;
}

namespace zelrender {

// The types declared here appear below only behind raw pointers or shared_ptr, so a declaration is
// enough; code that looks inside one must include its own header.
class VelmoraCamera;
class ExtraInfoAsset;
class GyroRawData;
class ExposureRawData;
class TimelapseRawData;
class ThreeARawData;
class TimeMapRawData;

// Distinct bits in a plain enum: combining two with | gives a uint32_t, which needs a cast before
// it can be passed as a MetadataOption again.
enum MetadataOption : uint32_t {
  ExtraInfo = 0x1,
  Exif = 0x100,
  Xmp = 0x200,
  MediaMetadata = 0x10000,
};

// In the raw-data copies: start and length in seconds of media time; length 0 = no window.
template <typename A, typename B>
struct Range {
  // Both members are value-initialised, so a default Range<double, double> is {0, 0}, which in the
  // raw-data copies means no window.
  A first{};
  B second{};
};

// Set-only: GetAssetInfo never clears a field, so pass a fresh record.
struct AssetInfo {
  // Each field is optional so that "not known" stays apart from false, 0 or an empty text. Testing
  // the optional itself asks only whether it was set: a field holding false still tests true, so
  // read it with value_or or dereference it after the check.
  std::optional<bool> isVideo;
  std::optional<bool> isVlmFormat;
  std::optional<bool> isFisheye3D;
  std::optional<bool> isPanoramaFormat;
  std::optional<bool> isBulletTimeVideo;
  std::optional<bool> isStaticTimelapseVideo;
  std::optional<bool> isLoopVideo;
  std::optional<bool> isNormalPlane;
  // AssetUtil::FillCommonAssetInfo leaves the track flags unset.
  std::optional<bool> hasVideoTrack;
  std::optional<bool> hasAudioTrack;
  std::optional<int> width;
  std::optional<int> height;
  // Frame rate, duration and codec name are not among the facts FillCommonAssetInfo fills, so
  // after that call alone they are still unset.
  std::optional<double> frameRate;
  std::optional<double> durationS;
  std::optional<std::string> videoCodecName;
  std::optional<std::string> path;
  // Set only when the trailer has the offset key. FillCommonAssetInfo later falls back on this
  // text for lensType and lensCount when it is given no trailer.
  std::optional<std::string> offset;
  std::optional<std::string> cameraName;
  std::optional<int> gyroDataSize;
  std::optional<int> exposureDataSize;
  std::optional<std::string> sphereMappingType;
  std::optional<std::string> stereo3DType;
  std::optional<std::string> originalOffset;
  std::optional<std::string> serialNumber;
  std::optional<std::string> fwVersion;
  // This and the three group fields need both a trailer object and their own key; totalFrames
  // needs the trailer object alone.
  std::optional<int> subMediaType;
  std::optional<std::string> groupIdentify;
  std::optional<int> groupIndex;
  std::optional<int> groupTotal;
  std::optional<int> totalFrames;
  // The six crop fields come from one metadata value, as consecutive 32-bit numbers in the order
  // declared here. They are set together, and a number the value is too short for becomes 0 and
  // not unset.
  std::optional<int> cropSrcWidth;
  std::optional<int> cropSrcHeight;
  std::optional<int> cropDstWidth;
  std::optional<int> cropDstHeight;
  std::optional<int> cropOffsetX;
  std::optional<int> cropOffsetY;
  std::optional<bool> isSelfie;
  std::optional<bool> isTarnSelfie;
  std::optional<bool> isStillvaneOnline;
  // Not set by FillCommonAssetInfo, although the rotation can be worked out with
  // ResolveMIRTCameraSlowMotionVideoPlaneRotationDegree, which needs an angle callback.
  std::optional<int> planeRotationDegree;
  std::optional<bool> isDewarp;
  std::optional<bool> isRawGyro;
  std::optional<int> batteryType;
  std::optional<int> cameraPosture;
  // Width and height are numbers 0 and 1 of a single value, so either both fields are set or
  // neither is.
  std::optional<int> resolutionWidth;
  std::optional<int> resolutionHeight;
  std::optional<int> fovType;
  std::optional<double> bitRate;
  std::optional<double> videoBitRate;
  std::optional<double> audioBitRate;
  std::optional<double> audioDurationS;
  std::optional<int> audioChannels;
  std::optional<int64_t> audioChannelLayout;
  std::optional<int> audioSampleRate;
  std::optional<std::string> audioCodecName;
  std::optional<int> lensType;
  // Without a trailer FillCommonAssetInfo can still take lensType and lensCount from the offset
  // text, but it leaves this one unset.
  std::optional<int> lensVersion;
  std::optional<int> lensCount;
  std::optional<int> gyroFilterType;
  std::optional<int> gyroDeviceType;
  std::optional<std::string> offsetV2;
  std::optional<std::string> offsetV3;
  std::optional<std::string> originalOffsetV2;
  std::optional<std::string> originalOffsetV3;
  std::optional<int> focusSensor;
  std::optional<int> expectOutputType;
  std::optional<int> audioMode;
  std::optional<int> rawCaptureType;
  std::optional<int> videoPtsType;
  std::optional<int> accRange;
  std::optional<int> gyroRange;
  std::optional<int> offsetState;
};

// The one reading of trailer values that every asset uses.
struct AssetValue {
  // The empty case is answered first, so data() is not touched for it. The text takes the full
  // size of the value, so zero bytes inside or at the end are kept and count when it is compared
  // with a literal.
  static std::string String(const extra_info::MetadataValue& v) {
    return v.empty() ? std::string() : std::string(reinterpret_cast<const char*>(v.data()), v.size());
  }
  // The first bytes (at most four, little-endian) of a zero 32-bit number.
  static int32_t Int(const extra_info::MetadataValue& v) { return v.As<int32_t>(); }
  static int64_t Int64(const extra_info::MetadataValue& v) { return v.As<int64_t>(); }
  static bool Flag(const extra_info::MetadataValue& v) { return v.AsFlag(); }
  // The index-th whole little-endian 32-bit number of the value; 0 when it is not all there.
  static int32_t IntAt(const extra_info::MetadataValue& v, size_t index) {
    // Starts at 0 so that a short value falls through to it. The value must reach the end of the
    // wanted number: index 5 needs 24 bytes, so a 22-byte value gives 0 for index 5 while index 4
    // still reads bytes 16 to 19. memcpy avoids any demand on the alignment of data().
    int32_t out = 0;
    if (v.size() >= (index + 1) * sizeof(out)) {
      std::memcpy(&out, v.data() + index * sizeof(out), sizeof(out));
    }
    return out;
  }
};

// AssetUtil works through this interface alone for the facts that all assets share, and takes the
// trailer object as a separate, possibly null, argument. Adding a pure virtual method here obliges
// every concrete asset to implement it.
class Asset {
 public:
  // Virtual so that an asset can be deleted through an Asset pointer.
  virtual ~Asset() = default;

  virtual std::string Path() const = 0;
  // Parse with ExtraInfo comes before the trailer getters: ReadFirstFrameTimestampOffset asks for
  // the first-frame offset only after Parse returned true, and uses 0.0 otherwise.
  virtual bool Parse(MetadataOption option) = 0;
  virtual bool GetAssetInfo(AssetInfo& info) const = 0;
  virtual void Reset() = 0;
  virtual bool Save() = 0;
  virtual void AppendNewExtraInfo(int version) = 0;
  virtual ExtraInfoAsset* GetExtraInfoAsset() = 0;
  virtual const ExtraInfoAsset* GetExtraInfoAsset() const = 0;
  virtual std::string GetOffset() const = 0;
  virtual std::string GetOffsetV2() const = 0;
  virtual std::string GetOffsetV3() const = 0;
  virtual bool IsVlmFormat() const = 0;
  virtual bool IsPanoramaFormat() const = 0;
  virtual bool IsFisheye3D() const = 0;
  virtual bool IsBulletTimeVideo() const = 0;
  virtual bool IsStaticTimelapseVideo() const = 0;
  virtual bool IsMovableTimelapseVideo() const = 0;
  virtual bool IsLoopVideo() const = 0;
  virtual bool IsHdrVideo() const = 0;
  virtual bool IsNormalPlane() const = 0;
  virtual bool IsSelfie() const = 0;
  virtual bool IsStillvaneOnline() const = 0;
  virtual bool IsDewarp() const = 0;
  virtual bool IsRawGyro() const = 0;
  virtual int BatteryType() const = 0;
  virtual int CameraPosture() const = 0;
  // May be null; FillCommonAssetInfo then leaves cameraName unset.
  virtual const VelmoraCamera* CaptureCamera() const = 0;
  virtual int CaptureCameraLensType() const = 0;
  virtual int CaptureCameraLensVersion() const = 0;
  virtual int CaptureLensCount() const = 0;
  // The rotation resolver gives up with 0 degrees when this is false.
  virtual bool IsVideo() const = 0;
  virtual int GetWidth() const = 0;
  virtual int GetHeight() const = 0;
  virtual int GetAccRange() const = 0;
  virtual int GetGyroRange() const = 0;
  virtual int GetGyroDataSize() const = 0;
  virtual int GetExposureDataSize() const = 0;
  virtual int GetThreeADataSize() const = 0;
  virtual int GetThreeASimulationDataSize() const = 0;
  virtual bool HasSecondaryGyroData() const = 0;
  virtual bool HasSecondaryExporsure() const = 0;
  // The result may be null or of another kind than FixGyroData, so the rotation resolver checks it
  // with dynamic_cast before using it.
  virtual std::shared_ptr<GyroRawData> CopyGyroRawData(bool useFileBuffer) const = 0;
  virtual std::shared_ptr<GyroRawData> CopySecondaryGyroRawData(bool useFileBuffer) const = 0;
  virtual std::shared_ptr<ExposureRawData> CopyExposureRawData() const = 0;
  virtual std::shared_ptr<TimelapseRawData> CopyTimelapseRawData() const = 0;
  virtual std::shared_ptr<GyroRawData> CopyGyroRawDataInTimestampRange(
      Range<double, double> range) const = 0;
  virtual std::shared_ptr<GyroRawData> CopySecondaryGyroRawDataInTimestampRange(
      Range<double, double> range) const = 0;
  virtual std::shared_ptr<ExposureRawData> CopyExposureRawDataInTimestampRange(
      Range<double, double> range) const = 0;
  virtual std::shared_ptr<ExposureRawData> CopySecondaryExposureRawDataInTimestampRange(
      Range<double, double> range) const = 0;
  virtual std::shared_ptr<TimelapseRawData> CopyTimelapseRawDataInTimestampRange(
      Range<double, double> range) const = 0;
  virtual std::shared_ptr<ThreeARawData> CopyThreeARawDataInTimestampRange(
      const Range<double, double>& range) const = 0;
  virtual std::shared_ptr<ExposureRawData> CopySecondaryExposureRawData() const = 0;
  virtual std::shared_ptr<TimeMapRawData> CopyTimeMapRawData() const = 0;
  virtual kerfa::WritableBufferRef CopyThumbnailData() const = 0;
  virtual kerfa::WritableBufferRef CopyThumbnailExtData() const = 0;
  virtual kerfa::WritableBufferRef CopyGpsData() const = 0;
  virtual kerfa::WritableBufferRef CopyThreeAData() const = 0;
  virtual kerfa::WritableBufferRef CopyExposureData() const = 0;
  virtual kerfa::WritableBufferRef CopyAnchorsData() const = 0;
  virtual kerfa::WritableBufferRef CopyThreeASimulationData() const = 0;
  virtual kerfa::WritableBufferRef CopyGryoData() const = 0;
  virtual kerfa::WritableBufferRef CopySecondaryExposureData() const = 0;
  virtual kerfa::WritableBufferRef CopySecondaryGryoData() const = 0;
  virtual kerfa::WritableBufferRef CopyTimelapseData() const = 0;
  virtual kerfa::WritableBufferRef CopyTimeMapData() const = 0;
  virtual kerfa::WritableBufferRef CopySpeedData() const = 0;
  virtual bool HasMetadata(const std::string& key, MetadataOption option) const = 0;
  virtual void DeleteMetadata(const std::string& key, MetadataOption option) = 0;
  // Ask HasMetadata first: the container reports an absent key as its error.
  virtual const extra_info::MetadataValue& GetExtraMetadata(const std::string& key) const = 0;
  virtual void SetExtraMetadata(const std::string& key,
                                const extra_info::MetadataValue& value) = 0;
  // A null playlist is acceptable to the AssetUtil readers, which treat it like one without
  // segments.
  virtual std::shared_ptr<vlm::EmPlaylist> GetEmPlayList() const = 0;
  // One number per asset; a playlist needs one for each segment, which
  // ReadFirstFrameTimestampOffset gathers.
  virtual double GetFirstFrameTimeOffsetMs() const = 0;
  virtual int WriteFrame(extra_info::FrameInfo& info, const uint8_t* data, int length) = 0;
  virtual std::string GetCacheDirectory() const = 0;
  virtual int GetVideoPtsType() const = 0;
  virtual bool IsTarnSelfie() const = 0;
  virtual int GetOffsetState() const = 0;
};

}  // namespace zelrender
