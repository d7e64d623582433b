// One DNG negative in memory: the raw (stage-1) image, an optional transparency mask and the
// metadata a DNG round trip keeps: mosaic pattern, black and white levels, crop and active
// area, colour matrices, as-shot white, digests and the opcode lists (as opaque bytes).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dng/dng_core.h"
#include "platform/dng/dng_image.h"

class dng_host;
class dng_info;
class dng_stream;

// The colour filter array of a CFA image.
struct dng_mosaic_info {
  static constexpr int kMaxPattern = 8;
  dng_point fCFAPatternSize;                  // rows, columns of the repeat pattern
  uint8_t fCFAPattern[kMaxPattern][kMaxPattern] = {};  // plane index per cell
  uint32_t fColorPlanes = 3;
  uint8_t fCFAPlaneColor[4] = {colorKeyRed, colorKeyGreen, colorKeyBlue, colorKeyNone};
  uint32_t fCFALayout = 1;
  uint32_t fBayerGreenSplit = 0;
};

// An opcode list, kept as the bytes of its tag.
struct dng_opcode_list {
  std::vector<uint8_t> fData;
  bool IsEmpty() const { return fData.empty(); }
  void Clear() { fData.clear(); }
};

class dng_negative {
 public:
  static constexpr int kMaxBlackPattern = 8;
  static constexpr uint32_t kMaxColorPlanes = 4;

  dng_negative() = default;
  dng_negative(const dng_negative&) = delete;
  dng_negative& operator=(const dng_negative&) = delete;

  // Reading, in this order.
  void Parse(dng_host& host, dng_stream& stream, dng_info& info);
  void PostParse(dng_host& host, dng_stream& stream, dng_info& info);
  void ReadStage1Image(dng_host& host, dng_stream& stream, dng_info& info);
  void ReadTransparencyMask(dng_host& host, dng_stream& stream, dng_info& info);

  // Compares the raw-image digest stored in the file, when there is one, with the image;
  // a mismatch marks the negative damaged.
  void ValidateRawImageDigest(dng_host& host);
  // Computes the digest of the current raw image when none is set.
  void FindNewRawImageDigest(dng_host& host);
  void SetNewRawImageDigest(const dng_fingerprint& digest) { fNewRawImageDigest = digest; }
  const dng_fingerprint& NewRawImageDigest() const { return fNewRawImageDigest; }
  const dng_fingerprint& RawImageDigest() const { return fRawImageDigest; }
  bool IsDamaged() const { return fIsDamaged; }

  // The raw image: the stage-1 image read or set.
  const dng_image& RawImage() const;
  const dng_image* Stage1Image() const { return fStage1Image.get(); }
  // Takes ownership; the previous stage-1 image is released.
  void SetStage1Image(std::unique_ptr<dng_image>& image);
  const dng_image* TransparencyMask() const { return fTransparencyMask.get(); }

  void SetActiveArea(const dng_rect& area) { fActiveArea = area; }
  const dng_rect& ActiveArea() const { return fActiveArea; }
  void SetOriginalSizes(const dng_point& size);
  const dng_point& OriginalDefaultFinalSize() const { return fOriginalDefaultFinalSize; }
  void SetDefaultCropSize(const dng_urational& h, const dng_urational& v);
  void SetDefaultCropOrigin(const dng_urational& h, const dng_urational& v);
  const dng_urational& DefaultCropSizeH() const { return fDefaultCropSizeH; }
  const dng_urational& DefaultCropSizeV() const { return fDefaultCropSizeV; }
  const dng_urational& DefaultCropOriginH() const { return fDefaultCropOriginH; }
  const dng_urational& DefaultCropOriginV() const { return fDefaultCropOriginV; }
  void SetColorChannels(uint32_t channels) { fColorChannels = channels; }
  uint32_t ColorChannels() const { return fColorChannels; }
  void SetColorKeys(uint8_t key0, uint8_t key1, uint8_t key2, uint8_t key3);
  uint8_t ColorKey(uint32_t index) const { return index < 4 ? fColorKeys[index] : uint8_t(colorKeyNone); }

  const dng_mosaic_info* GetMosaicInfo() const { return fMosaicInfo.get(); }
  void SetMosaicInfo(const dng_mosaic_info& info);
  void ClearMosaicInfo() { fMosaicInfo.reset(); }

  // Black levels: a repeat pattern per plane plus per-column and per-row deltas.
  void SetQuadBlacks(double black0, double black1, double black2, double black3, int32_t plane);
  void SetBlackLevel(double black, int32_t plane);
  double BlackLevel(uint32_t row, uint32_t col, uint32_t plane) const;
  const dng_point& BlackLevelRepeat() const { return fBlackRepeat; }
  void SetWhiteLevel(uint32_t white, int32_t plane);
  uint32_t WhiteLevel(uint32_t plane = 0) const;

  dng_opcode_list& OpcodeList1() { return fOpcodeList[0]; }
  dng_opcode_list& OpcodeList2() { return fOpcodeList[1]; }
  dng_opcode_list& OpcodeList3() { return fOpcodeList[2]; }
  const dng_opcode_list& OpcodeList(int index) const { return fOpcodeList[index]; }

  // Camera metadata, public for the writer and for callers that fill a new negative.
  std::string fMake;
  std::string fModel;
  std::string fUniqueCameraModel;
  uint32_t fOrientation = 1;
  uint8_t fDNGVersion[4] = {1, 4, 0, 0};
  uint8_t fDNGBackwardVersion[4] = {1, 1, 0, 0};
  std::vector<double> fColorMatrix1, fColorMatrix2;          // channels x 3
  std::vector<double> fCameraCalibration1, fCameraCalibration2;  // channels x channels
  std::vector<double> fForwardMatrix1, fForwardMatrix2;      // 3 x channels
  std::vector<double> fAnalogBalance;
  std::vector<double> fAsShotNeutral;
  std::vector<double> fAsShotWhiteXY;                       // empty or x, y
  uint32_t fCalibrationIlluminant1 = 0;
  uint32_t fCalibrationIlluminant2 = 0;
  double fBaselineExposure = 0.0;
  double fBaselineNoise = 1.0;
  double fBaselineSharpness = 1.0;
  double fLinearResponseLimit = 1.0;
  double fBestQualityScale = 1.0;
  double fDefaultScaleH = 1.0;
  double fDefaultScaleV = 1.0;
  std::vector<dng_rect> fMaskedAreas;
  std::vector<uint16_t> fLinearizationTable;
  std::vector<double> fBlackDeltaH;  // one per column of the raw image, or empty
  std::vector<double> fBlackDeltaV;  // one per row, or empty

 private:
  std::unique_ptr<dng_image> fStage1Image;
  std::unique_ptr<dng_image> fTransparencyMask;
  std::unique_ptr<dng_mosaic_info> fMosaicInfo;
  dng_rect fActiveArea;
  dng_point fOriginalDefaultFinalSize;
  dng_urational fDefaultCropSizeH{0, 1}, fDefaultCropSizeV{0, 1};
  dng_urational fDefaultCropOriginH{0, 1}, fDefaultCropOriginV{0, 1};
  uint32_t fColorChannels = 3;
  uint8_t fColorKeys[4] = {colorKeyRed, colorKeyGreen, colorKeyBlue, colorKeyNone};
  dng_point fBlackRepeat{1, 1};
  double fBlackLevel[kMaxBlackPattern][kMaxBlackPattern][kMaxColorPlanes] = {};
  uint32_t fWhiteLevel[kMaxColorPlanes] = {65535, 65535, 65535, 65535};
  dng_opcode_list fOpcodeList[3];
  dng_fingerprint fRawImageDigest;
  dng_fingerprint fNewRawImageDigest;
  bool fIsDamaged = false;
};

// MD5 of an image's samples in row-scan order, each sample little-endian and widened to
// 16 bits (8- and 16-bit data) or 32 bits (32-bit data): the RawImageDigest of DNG.
dng_fingerprint ComputeRawImageDigest(const dng_image& image);
