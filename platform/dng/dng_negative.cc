/*
 * Fills a negative from a parsed DNG: first the metadata, then the raw pixels and the transparency
 * mask, and later edits and digest checks on the result. Parse needs a dng_info whose PostParse
 * has chosen a raw IFD, and has to run before ReadStage1Image, which may discard the linearisation
 * table that Parse loaded. Tags are fetched through TagSource, so an absent tag yields an empty
 * result while a damaged one raises. The setters write the same fields that Parse fills, and the
 * digest methods work on the stage 1 image that was read or set.
 */
#include "platform/dng/dng_negative.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/dng/dng_info.h"
#include "platform/dng/dng_raw_reader.h"
#include "platform/dng/dng_tags.h"

namespace {

constexpr uint32_t kMaxStringBytes = 4096;
constexpr uint32_t kMaxOpcodeListBytes = 64u << 20;
constexpr uint32_t kMaxMaskedAreas = 16;
// One entry for each possible 16-bit stored value.
constexpr uint32_t kMaxLinearizationEntries = 65536;

// Looks a tag up in the raw IFD first, then in IFD0, where camera-wide tags live. A tag that
// is there but damaged, or whose count or type does not fit, raises dng_tag_exception: its
// value would otherwise be lost without a word.
class TagSource {
 public:
  // Keeps references only, so it must not outlive the stream or the info. Find indexes with
  // fMainIndex unchecked, which is why Parse tests it before creating one.
  TagSource(dng_stream& stream, const dng_info& info) : stream_(stream), info_(info) {}

  const dng_tiff_entry* Find(uint16_t tag) const {
    // A damaged tag in the raw IFD is still returned, so it raises when read instead of being
    // replaced by a sound one from IFD0.
    const dng_tiff_entry* e = info_.fIFD[info_.fMainIndex].Find(tag);
    if (e == nullptr) e = info_.fIFD[0].Find(tag);
    return e;
  }
  // Values of a tag with exactly `count` values (1 to max_count when 0); empty when absent.
  std::vector<double> Reals(uint16_t tag, uint32_t count, uint32_t max_count = 64) const {
    const dng_tiff_entry* e = Find(tag);
    if (e == nullptr) return {};
    // A tag that is present but holds no values fails here, so an empty result tells the caller
    // that the tag is absent.
    dng_info::RequireCount(stream_, *e, count != 0 ? count : 1, count != 0 ? count : max_count);
    return dng_info::ReadReals(stream_, *e, e->count);
  }
  std::vector<uint32_t> UInts(uint16_t tag, uint32_t count, uint32_t max_count = 64) const {
    const dng_tiff_entry* e = Find(tag);
    if (e == nullptr) return {};
    dng_info::RequireCount(stream_, *e, count != 0 ? count : 1, count != 0 ? count : max_count);
    return dng_info::ReadUInts(stream_, *e, e->count);
  }
  std::string String(uint16_t tag) const {
    const dng_tiff_entry* e = Find(tag);
    if (e == nullptr) return {};
    // Unlike the numeric readers, this accepts a count of 0, which gives an empty string.
    dng_info::RequireCount(stream_, *e, 0, kMaxStringBytes);
    if (e->type != ttTiffAscii && e->type != ttTiffByte) dng_info::ThrowWrongType(*e);
    return dng_info::ReadString(stream_, *e, kMaxStringBytes);
  }
  // The bytes of a BYTE or UNDEFINED tag of `min_bytes` to `max_bytes`; empty when absent.
  std::vector<uint8_t> Bytes(const dng_tiff_entry* e, uint32_t min_bytes,
                             uint32_t max_bytes) const {
    // Takes an entry instead of a tag so that the caller decides where to look: Parse takes opcode
    // lists from the raw IFD alone, but lets the digest fall back to IFD0.
    if (e == nullptr) return {};
    dng_info::RequireIntact(stream_, *e);
    if (e->type != ttTiffByte && e->type != ttTiffUndefined) dng_info::ThrowWrongType(*e);
    dng_info::RequireCount(stream_, *e, min_bytes, max_bytes);
    return dng_info::ReadBytes(stream_, *e, max_bytes);
  }

 private:
  dng_stream& stream_;
  const dng_info& info_;
};

bool RectInside(const dng_rect& r, uint32_t height, uint32_t width) {
  // Edges are half-open, so r.b may equal the height, and empty rectangles are refused. The signs
  // are tested first, which makes the casts to unsigned correct.
  return r.t >= 0 && r.l >= 0 && r.t < r.b && r.l < r.r && uint32_t(r.b) <= height &&
         uint32_t(r.r) <= width;
}

dng_urational ToURational(double v) {
  // The negated comparison catches NaN as well as negative values.
  if (!(v >= 0.0) || v > 4e9) return dng_urational(0, 1);
  // Whole numbers keep the denominator 1 and others are rounded to four decimals: 12 becomes 12/1
  // and 12.5 becomes 125000/10000.
  if (v == std::floor(v)) return dng_urational(uint32_t(v), 1);
  return dng_urational(uint32_t(std::lround(v * 10000.0)), 10000);
}

}  // namespace

void dng_negative::Parse(dng_host&, dng_stream& stream, dng_info& info) {
  if (info.fMainIndex < 0 || info.fMainIndex >= static_cast<int32_t>(info.fIFD.size())) {
    ThrowBadFormat("no raw IFD");
  }
  const dng_ifd& main = info.fIFD[info.fMainIndex];
  const TagSource tags(stream, info);
  const uint32_t width = main.width, height = main.height;

  std::memcpy(fDNGVersion, info.fDNGVersion, 4);
  // A file without this tag leaves the negative's own backward version in place.
  if (info.fDNGBackwardVersion[0] != 0) {
    std::memcpy(fDNGBackwardVersion, info.fDNGBackwardVersion, 4);
  }
  fMake = tags.String(tcMake);
  fModel = tags.String(tcModel);
  fUniqueCameraModel = tags.String(tcUniqueCameraModel);
  // Orientation values outside 1 to 8 are ignored and the current orientation stays.
  if (auto v = tags.UInts(tcOrientation, 1); !v.empty() && v[0] >= 1 && v[0] <= 8) {
    fOrientation = v[0];
  }

  // Colour planes: from the CFA description, or the samples of a linear image.
  uint32_t planes = main.samples;
  if (main.photometric == piCFA) {
    dng_mosaic_info mosaic;
    const std::vector<uint32_t> dim = tags.UInts(tcCFARepeatPatternDim, 2);
    // The upper bound keeps the pattern loops inside fCFAPattern. The first number counts rows and
    // the second columns.
    if (dim.size() != 2 || dim[0] < 1 || dim[1] < 1 || dim[0] > dng_mosaic_info::kMaxPattern ||
        dim[1] > dng_mosaic_info::kMaxPattern) {
      ThrowBadFormat("CFARepeatPatternDim");
    }
    mosaic.fCFAPatternSize = dng_point(int32_t(dim[0]), int32_t(dim[1]));
    const std::vector<uint32_t> plane_color = tags.UInts(tcCFAPlaneColor, 0, 4);
    // Without CFAPlaneColor, the plane count and keys that dng_mosaic_info starts with remain in
    // use.
    if (!plane_color.empty()) {
      mosaic.fColorPlanes = static_cast<uint32_t>(plane_color.size());
      for (size_t i = 0; i < 4; ++i) {
        mosaic.fCFAPlaneColor[i] =
            i < plane_color.size() ? uint8_t(std::min<uint32_t>(plane_color[i], 255)) : uint8_t(colorKeyNone);
      }
    }
    const std::vector<uint32_t> pattern = tags.UInts(tcCFAPattern, dim[0] * dim[1]);
    if (pattern.empty()) ThrowBadFormat("CFAPattern");
    for (uint32_t r = 0; r < dim[0]; ++r) {
      for (uint32_t c = 0; c < dim[1]; ++c) {
        const uint32_t v = pattern[r * dim[1] + c];
        // CFAPattern holds colour keys; the plane is where CFAPlaneColor lists that key.
        uint32_t plane = mosaic.fColorPlanes;
        // The starting value of plane is one past the last valid plane and marks a key that is not
        // listed. With plane colours 1, 0, 2 the key 0 maps to plane 1. If a key is listed twice,
        // the later plane wins.
        for (uint32_t p = 0; p < mosaic.fColorPlanes; ++p) {
          if (mosaic.fCFAPlaneColor[p] == v) plane = p;
        }
        if (plane >= mosaic.fColorPlanes) ThrowBadFormat("CFAPattern colour");
        mosaic.fCFAPattern[r][c] = uint8_t(plane);
      }
    }
    if (auto v = tags.UInts(tcCFALayout, 1); !v.empty()) mosaic.fCFALayout = v[0];
    if (auto v = tags.UInts(tcBayerGreenSplit, 1); !v.empty()) mosaic.fBayerGreenSplit = v[0];
    planes = mosaic.fColorPlanes;
    fMosaicInfo = std::make_unique<dng_mosaic_info>(mosaic);
    for (uint32_t i = 0; i < 4; ++i) fColorKeys[i] = mosaic.fCFAPlaneColor[i];
  } else {
    fMosaicInfo.reset();
    for (uint32_t i = 0; i < 4; ++i) fColorKeys[i] = i < planes && i < 3 ? uint8_t(i) : uint8_t(colorKeyNone);
  }
  // For a mosaic this differs from the samples per pixel: one stored sample, but three channels
  // with three plane colours. The matrix sizes below follow the channels, the black and white
  // levels the samples.
  fColorChannels = planes;

  // Linearisation, black and white levels.
  fLinearizationTable.clear();
  for (uint32_t v : tags.UInts(tcLinearizationTable, 0, kMaxLinearizationEntries)) {
    fLinearizationTable.push_back(static_cast<uint16_t>(v));
  }
  fBlackRepeat = dng_point(1, 1);
  std::memset(fBlackLevel, 0, sizeof(fBlackLevel));
  const std::vector<uint32_t> bdim = tags.UInts(tcBlackLevelRepeatDim, 2);
  // An unusable repeat size leaves the 1 x 1 pattern. The upper bound keeps the loops below inside
  // fBlackLevel.
  if (bdim.size() == 2 && bdim[0] >= 1 && bdim[1] >= 1 && bdim[0] <= kMaxBlackPattern &&
      bdim[1] <= kMaxBlackPattern) {
    fBlackRepeat = dng_point(int32_t(bdim[0]), int32_t(bdim[1]));
  }
  const uint32_t samples = main.samples;
  const uint32_t black_count = uint32_t(fBlackRepeat.v) * uint32_t(fBlackRepeat.h) * samples;
  if (std::vector<double> black = tags.Reals(tcBlackLevel, 0, 256); !black.empty()) {
    for (int32_t r = 0; r < fBlackRepeat.v; ++r) {
      for (int32_t c = 0; c < fBlackRepeat.h; ++c) {
        // Values are ordered by row, then column, then sample. In a 2 x 2 pattern with 3 samples,
        // row 1, column 0, sample 2 is value (1 * 2 + 0) * 3 + 2 = 8.
        for (uint32_t p = 0; p < samples; ++p) {
          // One value stands for the whole pattern; otherwise each cell has its own.
          const size_t i = black.size() == black_count
                               ? (size_t(r) * fBlackRepeat.h + c) * samples + p
                               : (black.size() == 1 ? 0 : SIZE_MAX);
          // Neither accepted count matched. The values came from this same tag, so Find cannot
          // return null here.
          if (i == SIZE_MAX) {
            dng_info::ThrowWrongCount(*tags.Find(tcBlackLevel),
                                      "1 or " + std::to_string(black_count));
          }
          // FLOAT and DOUBLE tags can hold NaN or infinity, which would spoil any arithmetic on
          // the level, so these become 0.
          fBlackLevel[r][c][p] = std::isfinite(black[i]) ? black[i] : 0.0;
        }
      }
    }
  }

  // Integer samples default to the largest value their bits can hold, 16383 for 14 bits, and
  // floating-point samples to 1. Depths of 32 bits are handled separately because shifting a
  // 32-bit value by 32 is undefined.
  const uint32_t default_white =
      main.sample_format == 3 ? 1u : (main.bits >= 32 ? 0xFFFFFFFFu : (1u << main.bits) - 1);
  for (uint32_t p = 0; p < kMaxColorPlanes; ++p) fWhiteLevel[p] = default_white;
  if (std::vector<uint32_t> white = tags.UInts(tcWhiteLevel, 0, 4); !white.empty()) {
    for (uint32_t p = 0; p < samples; ++p) {
      // Unless there is one value per sample, the first value serves all samples.
      fWhiteLevel[p] = white.size() == samples ? white[p] : white[0];
    }
  }

  // Geometry: active area, masked areas, default crop and scale.
  fActiveArea = dng_rect(0, 0, int32_t(height), int32_t(width));
  if (std::vector<uint32_t> a = tags.UInts(tcActiveArea, 4); a.size() == 4) {
    // The order is top, left, bottom, right. Limiting before the cast stops a huge value from
    // turning negative and trims an overhang: with height 4000, a bottom of 4008 becomes 4000. If
    // nothing is left of the rectangle, the whole image stays active.
    const dng_rect r(int32_t(std::min<uint32_t>(a[0], height)), int32_t(std::min<uint32_t>(a[1], width)),
                     int32_t(std::min<uint32_t>(a[2], height)), int32_t(std::min<uint32_t>(a[3], width)));
    if (RectInside(r, height, width)) fActiveArea = r;
  }
  fMaskedAreas.clear();
  if (std::vector<uint32_t> m = tags.UInts(tcMaskedAreas, 0, 4 * kMaxMaskedAreas); !m.empty()) {
    if (m.size() % 4 != 0) dng_info::ThrowWrongCount(*tags.Find(tcMaskedAreas), "a multiple of 4");
    for (size_t i = 0; i < m.size(); i += 4) {
      const dng_rect r(int32_t(std::min<uint32_t>(m[i], height)), int32_t(std::min<uint32_t>(m[i + 1], width)),
                       int32_t(std::min<uint32_t>(m[i + 2], height)), int32_t(std::min<uint32_t>(m[i + 3], width)));
      // Areas that are empty after trimming are left out, so the list can be shorter than the tag.
      if (RectInside(r, height, width)) fMaskedAreas.push_back(r);
    }
  }
  // The negative keeps one delta per column (row) of the whole image; the per-active-area
  // form, which DNG also allows, is not kept.
  auto deltas = [&](uint16_t tag, uint32_t image_extent, uint32_t active_extent) {
    const dng_tiff_entry* e = tags.Find(tag);
    if (e == nullptr) return std::vector<double>();
    // With an image width of 6048 and an active width of 6000, 6048 values are kept, 6000 are
    // dropped and any other count raises. When both widths agree the two forms are the same and
    // the values are kept. A dropped tag must still be intact.
    if (e->count == active_extent && active_extent != image_extent) {
      dng_info::RequireIntact(stream, *e);
      return std::vector<double>();
    }
    return tags.Reals(tag, image_extent, image_extent);
  };
  // Needs the final active area, so it has to stay after the ActiveArea step.
  fBlackDeltaH = deltas(tcBlackLevelDeltaH, width, fActiveArea.W());
  fBlackDeltaV = deltas(tcBlackLevelDeltaV, height, fActiveArea.H());

  const double area_w = fActiveArea.W(), area_h = fActiveArea.H();
  fDefaultCropOriginH = fDefaultCropOriginV = dng_urational(0, 1);
  fDefaultCropSizeH = dng_urational(uint32_t(area_w), 1);
  fDefaultCropSizeV = dng_urational(uint32_t(area_h), 1);
  if (std::vector<double> o = tags.Reals(tcDefaultCropOrigin, 2); o.size() == 2) {
    // The origin is relative to the active area, not to the whole image.
    if (o[0] >= 0 && o[1] >= 0 && o[0] < area_w && o[1] < area_h) {
      fDefaultCropOriginH = ToURational(o[0]);
      fDefaultCropOriginV = ToURational(o[1]);
    }
  }
  if (std::vector<double> s = tags.Reals(tcDefaultCropSize, 2); s.size() == 2) {
    // Tested against the origin accepted just above, so the origin has to be read first. In an
    // active width of 6000, origin 8 and size 5984 end at 5992 and fit.
    if (s[0] > 0 && s[1] > 0 && fDefaultCropOriginH.As_real64() + s[0] <= area_w &&
        fDefaultCropOriginV.As_real64() + s[1] <= area_h) {
      fDefaultCropSizeH = ToURational(s[0]);
      fDefaultCropSizeV = ToURational(s[1]);
    }
  }
  // Scales of 0, which a zero denominator also produces, are ignored and the current scale is
  // kept.
  if (std::vector<double> s = tags.Reals(tcDefaultScale, 2); s.size() == 2 && s[0] > 0 && s[1] > 0) {
    fDefaultScaleH = s[0];
    fDefaultScaleV = s[1];
  }
  if (auto v = tags.Reals(tcBestQualityScale, 1); !v.empty() && v[0] > 0) fBestQualityScale = v[0];

  // Colour.
  const uint32_t ch = fColorChannels;
  // Three channels need 9 values here and four need 12, while the calibration matrices are square
  // with 9 or 16. An absent tag empties its vector, unlike the single values further down, which
  // keep what they had.
  fColorMatrix1 = tags.Reals(tcColorMatrix1, ch * 3);
  fColorMatrix2 = tags.Reals(tcColorMatrix2, ch * 3);
  fCameraCalibration1 = tags.Reals(tcCameraCalibration1, ch * ch);
  fCameraCalibration2 = tags.Reals(tcCameraCalibration2, ch * ch);
  fForwardMatrix1 = tags.Reals(tcForwardMatrix1, 3 * ch);
  fForwardMatrix2 = tags.Reals(tcForwardMatrix2, 3 * ch);
  fAnalogBalance = tags.Reals(tcAnalogBalance, ch);
  fAsShotNeutral = tags.Reals(tcAsShotNeutral, ch);
  fAsShotWhiteXY = tags.Reals(tcAsShotWhiteXY, 2);
  if (auto v = tags.UInts(tcCalibrationIlluminant1, 1); !v.empty()) fCalibrationIlluminant1 = v[0];
  if (auto v = tags.UInts(tcCalibrationIlluminant2, 1); !v.empty()) fCalibrationIlluminant2 = v[0];
  if (auto v = tags.Reals(tcBaselineExposure, 1); !v.empty()) fBaselineExposure = v[0];
  if (auto v = tags.Reals(tcBaselineNoise, 1); !v.empty()) fBaselineNoise = v[0];
  if (auto v = tags.Reals(tcBaselineSharpness, 1); !v.empty()) fBaselineSharpness = v[0];
  if (auto v = tags.Reals(tcLinearResponseLimit, 1); !v.empty()) fLinearResponseLimit = v[0];

  // Opcode lists travel as bytes; their content is not interpreted here.
  const uint16_t opcode_tags[3] = {tcOpcodeList1, tcOpcodeList2, tcOpcodeList3};
  // Looked up in the raw IFD without the fallback to IFD0, so a list belonging to another image is
  // not picked up.
  for (int i = 0; i < 3; ++i) {
    fOpcodeList[i].fData =
        tags.Bytes(info.fIFD[info.fMainIndex].Find(opcode_tags[i]), 0, kMaxOpcodeListBytes);
  }

  // Reset first, so that a digest from an earlier parse is not compared with this file's pixels.
  fRawImageDigest = dng_fingerprint();
  if (std::vector<uint8_t> d = tags.Bytes(tags.Find(tcRawImageDigest), 16, 16); d.size() == 16) {
    std::memcpy(fRawImageDigest.data, d.data(), 16);
  }
}

void dng_negative::PostParse(dng_host&, dng_stream&, dng_info&) {
  // Cells of a black pattern with one listed value have taken it; the default crop sits in
  // the active area. Nothing else needs the stream.
  fOriginalDefaultFinalSize =
      dng_point(int32_t(fDefaultCropSizeV.As_real64()), int32_t(fDefaultCropSizeH.As_real64()));
}

void dng_negative::ReadStage1Image(dng_host&, dng_stream& stream, dng_info& info) {
  // Relies on Parse having checked fMainIndex. Parse also refills the linearisation table, so it
  // must not run again after the table is cleared here.
  dng_read_result raw = ReadIFDImage(stream, info, info.fIFD[info.fMainIndex], true);
  // libraw applies the linearisation table while decoding; keeping the table would apply it
  // twice.
  if (raw.decoded_by_libraw) fLinearizationTable.clear();
  fStage1Image = std::move(raw.image);
}

void dng_negative::ReadTransparencyMask(dng_host&, dng_stream& stream, dng_info& info) {
  // A file without a mask is normal, so this returns and leaves fTransparencyMask untouched.
  if (info.fMaskIndex < 0 || info.fMaskIndex >= static_cast<int32_t>(info.fIFD.size())) return;
  const dng_ifd& ifd = info.fIFD[info.fMaskIndex];
  if (ifd.samples != 1 || (ifd.bits != 8 && ifd.bits != 16)) ThrowBadFormat("transparency mask");
  fTransparencyMask = ReadIFDImage(stream, info, ifd, false).image;
}

const dng_image& dng_negative::RawImage() const {
  // The returned reference lasts only until the stage 1 image is read again or replaced.
  if (!fStage1Image) ThrowDngError(dng_error_unknown, "negative without a raw image");
  return *fStage1Image;
}

void dng_negative::SetStage1Image(std::unique_ptr<dng_image>& image) {
  // Takes ownership: the caller's pointer is empty afterwards and the previous image is destroyed.
  // Levels, geometry and digests are not updated to match.
  fStage1Image = std::move(image);
}

void dng_negative::SetOriginalSizes(const dng_point& size) { fOriginalDefaultFinalSize = size; }

// Horizontal comes first here, the reverse of dng_point. The value is stored without a check
// against the active area.
void dng_negative::SetDefaultCropSize(const dng_urational& h, const dng_urational& v) {
  fDefaultCropSizeH = h;
  fDefaultCropSizeV = v;
}

void dng_negative::SetDefaultCropOrigin(const dng_urational& h, const dng_urational& v) {
  fDefaultCropOriginH = h;
  fDefaultCropOriginV = v;
}

void dng_negative::SetColorKeys(uint8_t key0, uint8_t key1, uint8_t key2, uint8_t key3) {
  fColorKeys[0] = key0;
  fColorKeys[1] = key1;
  fColorKeys[2] = key2;
  fColorKeys[3] = key3;
}

void dng_negative::SetMosaicInfo(const dng_mosaic_info& info) {
  // Stores a copy; fColorKeys and fColorChannels keep their values and have to be set separately
  // if they change.
  fMosaicInfo = std::make_unique<dng_mosaic_info>(info);
}

void dng_negative::SetQuadBlacks(double black0, double black1, double black2, double black3,
                                 int32_t plane) {
  if (plane < 0 || plane >= int32_t(kMaxColorPlanes)) ThrowBadFormat("plane");
  if (fBlackRepeat.v != 2 || fBlackRepeat.h != 2) {
    // Widen the current pattern to 2 x 2 so the other planes keep their levels.
    double old[kMaxBlackPattern][kMaxBlackPattern][kMaxColorPlanes];
    std::memcpy(old, fBlackLevel, sizeof(old));
    const dng_point rep = fBlackRepeat;
    std::memset(fBlackLevel, 0, sizeof(fBlackLevel));
    for (int r = 0; r < 2; ++r) {
      for (int c = 0; c < 2; ++c) {
        // The modulo repeats a smaller pattern: a single row holding 64 and 66 becomes two rows of
        // 64 and 66, and a 1 x 1 pattern fills all four cells.
        for (uint32_t p = 0; p < kMaxColorPlanes; ++p) fBlackLevel[r][c][p] = old[r % rep.v][c % rep.h][p];
      }
    }
    fBlackRepeat = dng_point(2, 2);
  }
  // The four values run along the rows: top left, top right, bottom left, bottom right. The repeat
  // size is shared by all planes, which is why the other planes were widened too.
  fBlackLevel[0][0][plane] = black0;
  fBlackLevel[0][1][plane] = black1;
  fBlackLevel[1][0][plane] = black2;
  fBlackLevel[1][1][plane] = black3;
  // The quad replaces the plane's whole black encoding.
  fBlackDeltaH.clear();
  fBlackDeltaV.clear();
}

void dng_negative::SetBlackLevel(double black, int32_t plane) {
  // As a side effect the pattern becomes 2 x 2 and the row and column deltas are cleared for every
  // plane.
  SetQuadBlacks(black, black, black, black, plane);
}

double dng_negative::BlackLevel(uint32_t row, uint32_t col, uint32_t plane) const {
  if (plane >= kMaxColorPlanes) return 0.0;
  // The pattern tiles the image: with a 2 x 2 repeat, row 5 and column 2 use cell 1, 0. Both
  // repeat sizes must stay at least 1, or the modulo would divide by zero.
  return fBlackLevel[row % uint32_t(fBlackRepeat.v)][col % uint32_t(fBlackRepeat.h)][plane];
}

void dng_negative::SetWhiteLevel(uint32_t white, int32_t plane) {
  if (plane < 0 || plane >= int32_t(kMaxColorPlanes)) ThrowBadFormat("plane");
  fWhiteLevel[plane] = white;
}

uint32_t dng_negative::WhiteLevel(uint32_t plane) const {
  // An invalid plane gives 0 here, whereas the setter raises for it.
  return plane < kMaxColorPlanes ? fWhiteLevel[plane] : 0;
}

void dng_negative::ValidateRawImageDigest(dng_host&) {
  if (!fStage1Image) return;
  // Has to run before FindNewRawImageDigest if the digest from the file is to be tested, because
  // that method overwrites it. A mismatch only sets fIsDamaged, which is not cleared here when the
  // digests agree.
  if (fRawImageDigest.IsValid() && ComputeRawImageDigest(*fStage1Image) != fRawImageDigest) {
    fIsDamaged = true;
  }
  if (fNewRawImageDigest.IsValid() && ComputeRawImageDigest(*fStage1Image) != fNewRawImageDigest) {
    fIsDamaged = true;
  }
}

void dng_negative::FindNewRawImageDigest(dng_host&) {
  // An existing new digest is kept, not recomputed, so it goes on describing the image it was
  // first taken from.
  if (!fNewRawImageDigest.IsNull() || !fStage1Image) return;
  fNewRawImageDigest = ComputeRawImageDigest(*fStage1Image);
  // The digest that goes into the file is the one of the image written.
  fRawImageDigest = fNewRawImageDigest;
}

dng_fingerprint ComputeRawImageDigest(const dng_image& image) {
  dng_fingerprint result;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr) ThrowDngError(dng_error_memory, "digest");
  // Frees the context on every way out, including the throws below.
  struct Free {
    EVP_MD_CTX* c;
    ~Free() { EVP_MD_CTX_free(c); }
  } free_ctx{ctx};
  if (EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) != 1) ThrowDngError(dng_error_unknown, "md5");
  const uint32_t ps = image.PixelSize();
  const uint64_t samples = uint64_t(image.Width()) * image.Planes();
  // Samples of 8 bits are widened to 16, so an 8-bit and a 16-bit image with equal values give the
  // same digest; 200 is hashed as the bytes C8 00.
  const uint32_t out_size = ps <= 2 ? 2 : 4;
  std::vector<uint8_t> row(samples * out_size);
  // Hashing a packed copy of each row leaves any padding between rows out of the digest.
  for (uint32_t y = 0; y < image.Height(); ++y) {
    const uint8_t* src = image.Row(y);
    for (uint64_t i = 0; i < samples; ++i) {
      uint32_t v = 0;
      if (ps == 1) {
        v = src[i];
      } else if (ps == 2) {
        uint16_t s;
        std::memcpy(&s, src + 2 * i, 2);
        v = s;
      } else {
        std::memcpy(&v, src + 4 * i, 4);
      }
      // Writes the low byte first whatever the host's byte order: 0x1234 becomes 34 12. Changing
      // this order or the widening would invalidate digests already stored in files.
      for (uint32_t b = 0; b < out_size; ++b) row[i * out_size + b] = uint8_t(v >> (8 * b));
    }
    if (EVP_DigestUpdate(ctx, row.data(), row.size()) != 1) ThrowDngError(dng_error_unknown, "md5");
  }
  unsigned int len = 0;
  unsigned char md[EVP_MAX_MD_SIZE];
  if (EVP_DigestFinal_ex(ctx, md, &len) != 1 || len != 16) ThrowDngError(dng_error_unknown, "md5");
  std::memcpy(result.data, md, 16);
  return result;
}
