// An asset answered from the camera's metadata trailer alone: over a camera file or URL, over a
// loop-video playlist (its first segment's trailer; the raw data of all segments), or over bytes
// in memory. Not synchronised; the records it hands out outlive it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Base/Url.h"
#include "Source/Asset.h"
#include "extra_info/io_source.h"
#include "extra_info/io_tool.h"
#include "extra_info/metadata_container.h"

namespace zelrender {

// Turns a camera trailer into answers for the Asset interface, holding the I/O source, the I/O
// tool and the metadata container it works with as members. A caller constructs it, calls Parse
// and checks the result before asking for anything, since parseState_ records that parsing was
// done and integer lookups give 0 until then. Single settings are looked up by string key, while
// bulk records such as gyro or exposure are found as frames by a type byte. Copies for a time
// range first turn the range into timestamp keys, then bisect the frame for them, so a short
// window does not need the whole frame read.
class ExtraInfoAsset : public Asset {
 public:
  ExtraInfoAsset(const std::string& path, std::string cacheDirectory, int64_t networkId);
  // Without a trailer the bytes become the one metadata frame of a 78-byte version-3 trailer.
  ExtraInfoAsset(const std::vector<uint8_t>& bytes, bool hasTrailer);
  ~ExtraInfoAsset() override;
  ExtraInfoAsset(const ExtraInfoAsset&) = delete;
  // With copying deleted and a destructor declared, the compiler generates no move operations
  // either, so an asset stays where it was built and is passed by pointer or reference.
  ExtraInfoAsset& operator=(const ExtraInfoAsset&) = delete;

  std::string Path() const override { return url_.url; }
  bool Parse(MetadataOption option) override;
  bool GetAssetInfo(AssetInfo& info) const override;
  void Reset() override;
  bool Save() override;
  // The base signature returns nothing, so the bool from SetupNewExtraInfo is dropped here. A
  // caller that needs the outcome calls SetupNewExtraInfo itself.
  void AppendNewExtraInfo(int version) override { SetupNewExtraInfo(version); }
  // Gives a caller holding only an Asset pointer this type without a cast.
  ExtraInfoAsset* GetExtraInfoAsset() override { return this; }
  const ExtraInfoAsset* GetExtraInfoAsset() const override { return this; }
  std::string GetOffset() const override;
  std::string GetOffsetV2() const override;
  std::string GetOffsetV3() const override;
  bool IsVlmFormat() const override { return true; }
  bool IsPanoramaFormat() const override { return false; }
  bool IsFisheye3D() const override;
  bool IsBulletTimeVideo() const override;
  // This test and the ones for 2, 6 and 18 compare the same SubMediaType value, so at most one of
  // them is true for an asset.
  bool IsStaticTimelapseVideo() const override { return SubMediaType() == 8; }
  bool IsMovableTimelapseVideo() const override { return SubMediaType() == 2; }
  bool IsLoopVideo() const override { return loopVideo_; }
  bool IsHdrVideo() const override { return SubMediaType() == 6; }
  bool IsNormalPlane() const override;
  bool IsSelfie() const override;
  bool IsStillvaneOnline() const override;
  bool IsDewarp() const override;
  bool IsRawGyro() const override;
  int BatteryType() const override;
  int CameraPosture() const override;
  const VelmoraCamera* CaptureCamera() const override;
  int CaptureCameraLensType() const override;
  int CaptureCameraLensVersion() const override;
  int CaptureLensCount() const override { return lensCount_; }
  // Constant, whatever the trailer says: an asset that answers true to IsLoopVideo or IsHdrVideo
  // still answers false here.
  bool IsVideo() const override { return false; }
  int GetWidth() const override;
  int GetHeight() const override;
  int GetAccRange() const override;
  int GetGyroRange() const override;
  int GetGyroDataSize() const override;
  int GetExposureDataSize() const override;
  int GetThreeADataSize() const override;
  int GetThreeASimulationDataSize() const override;
  bool HasSecondaryGyroData() const override;
  bool HasSecondaryExporsure() const override;
  std::shared_ptr<GyroRawData> CopyGyroRawData(bool useFileBuffer) const override;
  std::shared_ptr<GyroRawData> CopySecondaryGyroRawData(bool useFileBuffer) const override;
  std::shared_ptr<ExposureRawData> CopyExposureRawData() const override;
  std::shared_ptr<TimelapseRawData> CopyTimelapseRawData() const override;
  // A range is a start and a length in seconds, not a start and an end: {1800.0, 1.0} asks for the
  // one second that begins 1800 s in.
  std::shared_ptr<GyroRawData> CopyGyroRawDataInTimestampRange(
      Range<double, double> range) const override;
  std::shared_ptr<GyroRawData> CopySecondaryGyroRawDataInTimestampRange(
      Range<double, double> range) const override;
  std::shared_ptr<ExposureRawData> CopyExposureRawDataInTimestampRange(
      Range<double, double> range) const override;
  std::shared_ptr<ExposureRawData> CopySecondaryExposureRawDataInTimestampRange(
      Range<double, double> range) const override;
  std::shared_ptr<TimelapseRawData> CopyTimelapseRawDataInTimestampRange(
      Range<double, double> range) const override;
  std::shared_ptr<ThreeARawData> CopyThreeARawDataInTimestampRange(
      const Range<double, double>& range) const override;
  std::shared_ptr<ExposureRawData> CopySecondaryExposureRawData() const override;
  std::shared_ptr<TimeMapRawData> CopyTimeMapRawData() const override;
  kerfa::WritableBufferRef CopyThumbnailData() const override;
  kerfa::WritableBufferRef CopyThumbnailExtData() const override;
  kerfa::WritableBufferRef CopyGpsData() const override;
  kerfa::WritableBufferRef CopyThreeAData() const override;
  kerfa::WritableBufferRef CopyExposureData() const override;
  kerfa::WritableBufferRef CopyAnchorsData() const override;
  kerfa::WritableBufferRef CopyThreeASimulationData() const override;
  // The spelling has to match the base class, or override fails to compile. CopyGyroData below is
  // a separate method that takes a frame type, a length and an offset.
  kerfa::WritableBufferRef CopyGryoData() const override;
  kerfa::WritableBufferRef CopySecondaryExposureData() const override;
  kerfa::WritableBufferRef CopySecondaryGryoData() const override;
  kerfa::WritableBufferRef CopyTimelapseData() const override;
  kerfa::WritableBufferRef CopyTimeMapData() const override;
  kerfa::WritableBufferRef CopySpeedData() const override;
  bool HasMetadata(const std::string& key, MetadataOption option) const override;
  void DeleteMetadata(const std::string& key, MetadataOption option) override;
  const extra_info::MetadataValue& GetExtraMetadata(const std::string& key) const override;
  void SetExtraMetadata(const std::string& key, const extra_info::MetadataValue& value) override;
  // Hands out shared ownership of the same playlist object, not a copy, and null while playlist_
  // is unset.
  std::shared_ptr<vlm::EmPlaylist> GetEmPlayList() const override { return playlist_; }
  double GetFirstFrameTimeOffsetMs() const override {
    return TimestampOffsetBetweenSystemAndMedia();
  }
  // info is a non-const reference, so the call may change the caller's FrameInfo; keep a copy if
  // the original is needed afterwards.
  int WriteFrame(extra_info::FrameInfo& info, const uint8_t* data, int length) override;
  std::string GetCacheDirectory() const override { return cacheDirectory_; }
  int GetVideoPtsType() const override;
  bool IsTarnSelfie() const override { return SubMediaType() == 18; }
  int GetOffsetState() const override;

  bool SetupNewExtraInfo(int version);
  bool ParseExtraMetadata();
  bool ParseExtraGyro();
  int SubMediaType() const;
  std::string GroupIdentify() const;
  int GroupIndex() const;
  int GroupTotal() const;
  int TotalFrames() const;
  double TotalTimeS() const;
  bool IsPhotoGroupMediaType() const;

  double TimestampOffsetBetweenSystemAndMedia() const;
  kerfa::WritableBufferRef CopyExtraFrame(uint8_t frameType) const;
  // Length comes before offset here, the reverse of ReadFrameBytes. Both are size_t, so the
  // compiler will not catch a swap.
  kerfa::WritableBufferRef CopyGyroData(uint8_t frameType, size_t length, size_t offset) const;
  std::shared_ptr<GyroRawData> CopyGyroRawData(Range<double, double> range, bool useFileBuffer,
                                               extra_info::FrameType frameType) const;
  std::shared_ptr<ExposureRawData> CopyExposureRawData(Range<double, double> range,
                                                       extra_info::FrameType frameType) const;
  std::shared_ptr<TimelapseRawData> CopyTimelapseRawData(Range<double, double> range) const;

 private:
  // Half-open item indexes, not byte offsets: hi - lo is the item count, and the default 0, 0 is
  // an empty window.
  struct Window {
    size_t lo = 0;
    size_t hi = 0;
  };

  // Only bit 0 counts: a state of 3 is parsed, a state of 2 is not.
  bool Parsed() const { return (parseState_ & 0x1) != 0; }
  bool Has(const char* key) const;
  // A stored 0 looks the same as a missing key, so check the key's presence first where the
  // difference matters.
  int IntValue(const char* key) const;  // 0 when unparsed or missing
  bool FlagValue(const char* key) const;
  std::string StringValue(const char* key) const;
  bool FindFrame(uint8_t type, extra_info::FrameInfo& info) const;  // length above 0
  kerfa::WritableBufferRef ReadFrameBytes(const extra_info::FrameInfo& info, size_t offset,
                                          size_t length) const;
  kerfa::WritableBufferRef CopyFrameIfAny(uint8_t type) const;
  std::string CheckedOffset(const char* key, const char* message) const;
  double FrameRateOr30() const;
  // Items [lo, hi) of a frame of itemSize-byte records whose timestamps fall in the window;
  // their bytes into *copy when given (left empty on a failed read).
  Window FindWindow(const extra_info::FrameInfo& info, size_t itemSize, int64_t loKey,
                    int64_t hiKey, int readerKind, kerfa::WritableBufferRef* copy) const;
  // Yields the two timestamps that FindWindow searches between. In the bench the first item is at
  // 1,000,000 ms, so {1800.0, 1.0} corresponds to 2,800,000 up to but excluding 2,801,000; with
  // items 33 ms apart that is items 54546 to 54575, 30 in all.
  bool WindowKeys(Range<double, double> range, double scale, double offset, bool threeA,
                  int64_t* loKey, int64_t* hiKey) const;

  Url url_;
  // The lowest 32-bit integer held in 64 bits; the bench passes this same value for both a local
  // path and an HTTP URL.
  int64_t networkId_ = -2147483648LL;
  int parseState_ = 0;
  // Members are destroyed in reverse order of declaration, so the container and the tool go before
  // the source. Keep this order so that neither outlives it.
  std::unique_ptr<extra_info::IOSource> ioSource_;
  std::unique_ptr<extra_info::IOTool> ioTool_;
  std::unique_ptr<extra_info::MetadataContainer> extraMetadatas_;
  // Starts null, with -1 for the lens type and version but 0 for the lens count, which
  // CaptureLensCount returns as it stands.
  const VelmoraCamera* captureCamera_ = nullptr;
  int lensType_ = -1;
  int lensVersion_ = -1;
  int lensCount_ = 0;
  bool metadataChanged_ = false;
  bool loopVideo_ = false;
  std::shared_ptr<vlm::EmPlaylist> playlist_;
  bool newExtraInfo_ = false;
  std::string cacheDirectory_;
};

}  // namespace zelrender
