/*
 * Saves a negative as an uncompressed DNG file, using libtiff to lay out the TIFF structure.
 * Unsupported requests and empty images are refused before the output handle is opened. Tags are
 * then set through Writer, where many optional values that are absent or do not fit the image are
 * skipped and non-finite numbers are replaced. The main image's strips and directory follow, and a
 * transparency mask with the same bounds goes into a second directory. WriteImage must precede
 * WriteStrips, because it sets the strip height that WriteStrips uses.
 */
#include "platform/dng/dng_image_writer.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "platform/dng/dng_host.h"
#include "platform/dng/dng_info.h"
#include "platform/dng/dng_negative.h"
#include "platform/dng/dng_tags.h"
#include "platform/dng/dng_tiff_io.h"

namespace {

// DNG tags libtiff does not describe itself; registered per file as custom fields.
void RegisterDngFields(TIFF* tif) {
  // Each entry has a variable 32-bit count that is passed explicitly, so these tags must be set
  // through SetCustomFloats or SetCustomBytes.
  static const TIFFFieldInfo kFields[] = {
      {tcForwardMatrix1, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_SRATIONAL, FIELD_CUSTOM, 1, 1,
       const_cast<char*>("ForwardMatrix1")},
      {tcForwardMatrix2, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_SRATIONAL, FIELD_CUSTOM, 1, 1,
       const_cast<char*>("ForwardMatrix2")},
      {tcRawImageDigest, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_BYTE, FIELD_CUSTOM, 1, 1,
       const_cast<char*>("RawImageDigest")},
      {tcOpcodeList1, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_UNDEFINED, FIELD_CUSTOM, 1, 1,
       const_cast<char*>("OpcodeList1")},
      {tcOpcodeList2, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_UNDEFINED, FIELD_CUSTOM, 1, 1,
       const_cast<char*>("OpcodeList2")},
      {tcOpcodeList3, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_UNDEFINED, FIELD_CUSTOM, 1, 1,
       const_cast<char*>("OpcodeList3")},
  };
  for (const TIFFFieldInfo& f : kFields) {
    // Tags that the linked libtiff already knows keep their built-in definition.
    if (TIFFFindField(tif, f.field_tag, TIFF_ANY) == nullptr) TIFFMergeFieldInfo(tif, &f, 1);
  }
}

// Values read from outside may be NaN or out of float range; neither belongs in a tag.
float Finite(double v, double fallback = 0.0) {
  // The 1e30 limit stays well below the largest float, so the narrowing cannot overflow.
  // Finite(1e35) gives 0, and a NaN with fallback 1.0 gives 1.
  return std::isfinite(v) && std::fabs(v) < 1e30 ? float(v) : float(fallback);
}

std::vector<float> Floats(const std::vector<double>& v) {
  std::vector<float> f;
  f.reserve(v.size());
  for (double x : v) f.push_back(Finite(x));
  return f;
}

// Holds a reference to the handle, which must outlive the writer. Failures in its methods are
// reported through that handle as write errors.
class Writer {
 public:
  Writer(dng_tiff_handle& tiff) : tiff_(tiff), tif_(tiff.get()) {}

  // libtiff reads these arguments as C varargs and cannot check their types. Callers therefore
  // cast counts and scalars to the type each tag expects, and arrays arrive as pointers because
  // the parameters are taken by value.
  template <typename... Args>
  void Set(uint32_t tag, Args... args) {
    if (TIFFSetField(tif_, tag, args...) != 1) tiff_.Fail(dng_error_write_file, "tag");
  }
  void SetFloats(uint32_t tag, const std::vector<double>& values) {
    // The tags set this way take a 16-bit count, so a longer list is left out rather than
    // truncated.
    if (values.empty() || values.size() > 65535) return;
    std::vector<float> f = Floats(values);
    Set(tag, int(f.size()), f.data());
  }
  void SetCustomFloats(uint32_t tag, const std::vector<double>& values) {
    if (values.empty()) return;
    std::vector<float> f = Floats(values);
    // The custom fields read a 32-bit count, unlike the int passed in SetFloats; mixing the two up
    // would make libtiff misread the arguments.
    Set(tag, uint32_t(f.size()), f.data());
  }
  void SetCustomBytes(uint32_t tag, const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return;
    Set(tag, uint32_t(bytes.size()), bytes.data());
  }

  void WriteImage(const dng_image& image, uint32_t photometric) {
    const uint32_t ps = image.PixelSize();
    Set(TIFFTAG_IMAGEWIDTH, image.Width());
    Set(TIFFTAG_IMAGELENGTH, image.Height());
    Set(TIFFTAG_BITSPERSAMPLE, int(ps * 8));
    Set(TIFFTAG_SAMPLESPERPIXEL, int(image.Planes()));
    Set(TIFFTAG_COMPRESSION, int(COMPRESSION_NONE));
    Set(TIFFTAG_PHOTOMETRIC, int(photometric));
    // Contiguous planes match the interleaved rows of dng_image, which lets WriteStrips pass them
    // on without rearranging.
    Set(TIFFTAG_PLANARCONFIG, int(PLANARCONFIG_CONTIG));
    // The bit depth alone cannot tell ttLong from ttFloat, both 4 bytes, or ttShort from ttSShort,
    // both 2.
    int format = SAMPLEFORMAT_UINT;
    if (image.PixelType() == ttFloat) format = SAMPLEFORMAT_IEEEFP;
    if (image.PixelType() == ttSShort) format = SAMPLEFORMAT_INT;
    Set(TIFFTAG_SAMPLEFORMAT, format);
    const uint64_t row_bytes = image.RowBytes();
    // Aims at strips of up to 256 KiB but at least one row. Rows of 8000 bytes give 262144 / 8000
    // = 32 rows per strip; a row of 300000 bytes gets a strip to itself. The inner max avoids
    // division by zero.
    const uint32_t rows_per_strip =
        uint32_t(std::max<uint64_t>(1, std::min<uint64_t>(image.Height(), (256u << 10) / std::max<uint64_t>(row_bytes, 1))));
    Set(TIFFTAG_ROWSPERSTRIP, rows_per_strip);
    strip_rows_ = rows_per_strip;
  }

  void WriteStrips(const dng_image& image) {
    const uint64_t row_bytes = image.RowBytes();
    uint32_t strip = 0;
    for (uint32_t y = 0; y < image.Height(); y += strip_rows_, ++strip) {
      // The last strip may be shorter: 3000 rows in strips of 32 make 93 full strips and one of
      // 24.
      const uint32_t rows = std::min(strip_rows_, image.Height() - y);
      const tmsize_t n = static_cast<tmsize_t>(row_bytes * rows);
      // libtiff takes a non-const pointer, hence the cast. A short write counts as a failure, not
      // just an error return.
      if (TIFFWriteEncodedStrip(tif_, strip, const_cast<uint8_t*>(image.Row(y)), n) != n) {
        tiff_.Fail(dng_error_write_file, "strip");
      }
    }
  }

 private:
  dng_tiff_handle& tiff_;
  TIFF* tif_;
  uint32_t strip_rows_ = 1;
};

uint32_t Version(const uint8_t v[4]) { return DngVersionValue(v); }

// Puts the most significant byte first whatever the host's byte order: 0x01040000 becomes 1, 4, 0,
// 0.
void VersionBytes(uint32_t value, uint8_t out[4]) {
  for (int i = 0; i < 4; ++i) out[i] = uint8_t(value >> (24 - 8 * i));
}

}  // namespace

void dng_image_writer::WriteDNG(dng_host& host, dng_stream& stream, const dng_negative& negative,
                                const dng_preview_list* previews, uint32_t max_backward_version,
                                bool uncompressed) {
  if (previews != nullptr) ThrowDngError(dng_error_not_yet_implemented, "previews");
  if (!uncompressed) ThrowDngError(dng_error_not_yet_implemented, "compressed output");
  const dng_image& image = negative.RawImage();
  if (image.Width() == 0 || image.Height() == 0) ThrowBadFormat("empty image");
  const dng_mosaic_info* mosaic = negative.GetMosaicInfo();
  // Mosaic information counts only for a single-plane image. With more planes the image is written
  // as already demosaiced and the CFA tags are left out.
  const bool cfa = mosaic != nullptr && image.Planes() == 1;
  const uint32_t planes = image.Planes();

  // The oldest reader that can read what is written.
  uint32_t backward = 0x01010000;
  // Each feature can only raise the version. A plain ttShort image starts at 1.1, any non-empty
  // opcode list lifts it to 1.3, and float or signed samples lift it to 1.4.
  for (int i = 0; i < 3; ++i) {
    if (!negative.OpcodeList(i).IsEmpty()) backward = std::max<uint32_t>(backward, 0x01030000);
  }
  if (image.PixelType() == ttFloat || image.PixelType() == ttSShort) {
    backward = std::max<uint32_t>(backward, 0x01040000);
  }
  backward = std::max(backward, Version(negative.fDNGBackwardVersion));
  if (max_backward_version != 0) backward = std::min(backward, max_backward_version);

  dng_tiff_handle tiff(stream, "w", dng_error_write_file);
  TIFF* tif = tiff.get();
  RegisterDngFields(tif);
  Writer w(tiff);

  const dng_image* mask = negative.TransparencyMask();
  // A mask whose bounds differ from the image is silently left out; the save still succeeds.
  if (mask != nullptr && mask->Bounds() != image.Bounds()) mask = nullptr;

  w.Set(TIFFTAG_SUBFILETYPE, uint32_t(0));
  w.WriteImage(image, cfa ? 32803u : 34892u);
  if (!negative.fMake.empty()) w.Set(TIFFTAG_MAKE, negative.fMake.c_str());
  if (!negative.fModel.empty()) w.Set(TIFFTAG_MODEL, negative.fModel.c_str());
  w.Set(TIFFTAG_ORIENTATION, int(negative.fOrientation));

  uint8_t version[4], back[4];
  // A host version of 0 falls back to 1.4, the same value a new dng_host starts with.
  VersionBytes(host.SaveDNGVersion() != 0 ? host.SaveDNGVersion() : 0x01040000, version);
  VersionBytes(backward, back);
  w.Set(TIFFTAG_DNGVERSION, version);
  w.Set(TIFFTAG_DNGBACKWARDVERSION, back);
  std::string unique = negative.fUniqueCameraModel;
  // DNG requires this tag, so an empty name falls back to the model and finally to a fixed string.
  if (unique.empty()) unique = negative.fModel.empty() ? std::string("DNG") : negative.fModel;
  w.Set(TIFFTAG_UNIQUECAMERAMODEL, unique.c_str());

  if (cfa) {
    const dng_point size = mosaic->fCFAPatternSize;
    uint16_t dim[2] = {uint16_t(size.v), uint16_t(size.h)};
    w.Set(TIFFTAG_CFAREPEATPATTERNDIM, dim);
    std::vector<uint8_t> pattern;
    for (int r = 0; r < size.v; ++r) {
      // The pattern holds plane indexes, but the tag wants colour keys. With plane colours {0, 1,
      // 2}, the pattern rows {0, 1} and {1, 2} are written as 0, 1, 1, 2.
      for (int c = 0; c < size.h; ++c) pattern.push_back(mosaic->fCFAPlaneColor[mosaic->fCFAPattern[r][c]]);
    }
    w.Set(TIFFTAG_CFAPATTERN, int(pattern.size()), pattern.data());
    std::vector<uint8_t> plane_color(mosaic->fCFAPlaneColor, mosaic->fCFAPlaneColor + mosaic->fColorPlanes);
    w.Set(TIFFTAG_CFAPLANECOLOR, int(plane_color.size()), plane_color.data());
    w.Set(TIFFTAG_CFALAYOUT, int(mosaic->fCFALayout));
    if (mosaic->fBayerGreenSplit != 0) w.Set(TIFFTAG_BAYERGREENSPLIT, mosaic->fBayerGreenSplit);
  }

  // The table's count is 16-bit as well, so an oversized table is skipped.
  if (!negative.fLinearizationTable.empty() && negative.fLinearizationTable.size() <= 65535) {
    w.Set(TIFFTAG_LINEARIZATIONTABLE, int(negative.fLinearizationTable.size()),
          negative.fLinearizationTable.data());
  }
  const dng_point rep = negative.BlackLevelRepeat();
  uint16_t rep_dim[2] = {uint16_t(rep.v), uint16_t(rep.h)};
  w.Set(TIFFTAG_BLACKLEVELREPEATDIM, rep_dim);
  std::vector<double> black;
  for (int r = 0; r < rep.v; ++r) {
    for (int c = 0; c < rep.h; ++c) {
      // Planes vary fastest, then columns, then rows, as the BlackLevel tag expects. A 2 x 2
      // repeat over 3 planes gives 12 values, with row 1, column 0, plane 2 at index (1 * 2 + 0) *
      // 3 + 2 = 8.
      for (uint32_t p = 0; p < planes; ++p) black.push_back(negative.BlackLevel(r, c, p));
    }
  }
  w.SetFloats(TIFFTAG_BLACKLEVEL, black);
  // The deltas need exactly one entry per image column or row; a list of any other length is not
  // written.
  if (negative.fBlackDeltaH.size() == image.Width()) w.SetFloats(TIFFTAG_BLACKLEVELDELTAH, negative.fBlackDeltaH);
  if (negative.fBlackDeltaV.size() == image.Height()) w.SetFloats(TIFFTAG_BLACKLEVELDELTAV, negative.fBlackDeltaV);
  std::vector<uint32_t> white;
  for (uint32_t p = 0; p < planes; ++p) white.push_back(negative.WhiteLevel(p));
  w.Set(TIFFTAG_WHITELEVEL, int(white.size()), white.data());

  float scale[2] = {Finite(negative.fDefaultScaleH, 1.0), Finite(negative.fDefaultScaleV, 1.0)};
  w.Set(TIFFTAG_DEFAULTSCALE, scale);
  float origin[2] = {float(negative.DefaultCropOriginH().As_real64()),
                     float(negative.DefaultCropOriginV().As_real64())};
  float crop[2] = {float(negative.DefaultCropSizeH().As_real64()),
                   float(negative.DefaultCropSizeV().As_real64())};
  w.Set(TIFFTAG_DEFAULTCROPORIGIN, origin);
  w.Set(TIFFTAG_DEFAULTCROPSIZE, crop);
  if (negative.fBestQualityScale != 1.0) w.Set(TIFFTAG_BESTQUALITYSCALE, double(Finite(negative.fBestQualityScale, 1.0)));

  const dng_rect& a = negative.ActiveArea();
  const dng_rect bounds = image.Bounds();
  // An empty or out-of-bounds active area is omitted, since readers then default to the whole
  // image.
  if (!a.IsEmpty() && a.t >= 0 && a.l >= 0 && a.b <= bounds.b && a.r <= bounds.r) {
    uint32_t area[4] = {uint32_t(a.t), uint32_t(a.l), uint32_t(a.b), uint32_t(a.r)};
    w.Set(TIFFTAG_ACTIVEAREA, area);
  }
  std::vector<uint32_t> masked;
  for (const dng_rect& m : negative.fMaskedAreas) {
    // Only areas that do not overlap the active area are kept. Edges are exclusive, so with an
    // active top of 16 a masked strip covering rows 0 to 16 still qualifies.
    const bool outside_active = m.b <= a.t || m.t >= a.b || m.r <= a.l || m.l >= a.r;
    if (outside_active && m.t >= 0 && m.l >= 0 && m.b <= bounds.b && m.r <= bounds.r && !m.IsEmpty()) {
      masked.insert(masked.end(), {uint32_t(m.t), uint32_t(m.l), uint32_t(m.b), uint32_t(m.r)});
    }
  }
  if (!masked.empty()) w.Set(TIFFTAG_MASKEDAREAS, int(masked.size()), masked.data());

  // The channel count fixes the matrix sizes: 3 channels need 9 entries in a colour matrix, and 4
  // channels need 12, with 16 in a calibration matrix. Vectors of any other size are left out, so
  // a reader never gets a matrix of the wrong shape.
  const uint32_t ch = negative.ColorChannels();
  if (negative.fColorMatrix1.size() == ch * 3) w.SetFloats(TIFFTAG_COLORMATRIX1, negative.fColorMatrix1);
  if (negative.fColorMatrix2.size() == ch * 3) w.SetFloats(TIFFTAG_COLORMATRIX2, negative.fColorMatrix2);
  if (negative.fCameraCalibration1.size() == ch * ch) w.SetFloats(TIFFTAG_CAMERACALIBRATION1, negative.fCameraCalibration1);
  if (negative.fCameraCalibration2.size() == ch * ch) w.SetFloats(TIFFTAG_CAMERACALIBRATION2, negative.fCameraCalibration2);
  if (negative.fForwardMatrix1.size() == ch * 3) w.SetCustomFloats(tcForwardMatrix1, negative.fForwardMatrix1);
  if (negative.fForwardMatrix2.size() == ch * 3) w.SetCustomFloats(tcForwardMatrix2, negative.fForwardMatrix2);
  if (negative.fAnalogBalance.size() == ch) w.SetFloats(TIFFTAG_ANALOGBALANCE, negative.fAnalogBalance);
  // The neutral and the white point are alternative ways to state the white balance, so at most
  // one is written. The neutral wins if it has one value per channel; otherwise a two-value white
  // point is used.
  if (negative.fAsShotNeutral.size() == ch) {
    w.SetFloats(TIFFTAG_ASSHOTNEUTRAL, negative.fAsShotNeutral);
  } else if (negative.fAsShotWhiteXY.size() == 2) {
    float xy[2] = {Finite(negative.fAsShotWhiteXY[0]), Finite(negative.fAsShotWhiteXY[1])};
    w.Set(TIFFTAG_ASSHOTWHITEXY, xy);
  }
  if (negative.fCalibrationIlluminant1 != 0) w.Set(TIFFTAG_CALIBRATIONILLUMINANT1, int(negative.fCalibrationIlluminant1));
  if (negative.fCalibrationIlluminant2 != 0) w.Set(TIFFTAG_CALIBRATIONILLUMINANT2, int(negative.fCalibrationIlluminant2));
  w.Set(TIFFTAG_BASELINEEXPOSURE, double(Finite(negative.fBaselineExposure)));
  // Noise, sharpness and response limit fall back to 1, their neutral value, while exposure falls
  // back to 0.
  w.Set(TIFFTAG_BASELINENOISE, double(Finite(negative.fBaselineNoise, 1.0)));
  w.Set(TIFFTAG_BASELINESHARPNESS, double(Finite(negative.fBaselineSharpness, 1.0)));
  w.Set(TIFFTAG_LINEARRESPONSELIMIT, double(Finite(negative.fLinearResponseLimit, 1.0)));

  w.SetCustomBytes(tcOpcodeList1, negative.OpcodeList(0).fData);
  w.SetCustomBytes(tcOpcodeList2, negative.OpcodeList(1).fData);
  w.SetCustomBytes(tcOpcodeList3, negative.OpcodeList(2).fData);
  // The stored digest is copied as it stands, not recomputed from the pixels. An all-zero digest
  // means none, so its tag is omitted.
  const dng_fingerprint& digest = negative.RawImageDigest();
  if (digest.IsValid()) {
    std::vector<uint8_t> d(digest.data, digest.data + 16);
    w.SetCustomBytes(tcRawImageDigest, d);
  }

  if (mask != nullptr) {
    uint64_t sub_offset = 0;
    // Reserves one SubIFD slot with a placeholder offset. libtiff fills it in when the next
    // directory is written, so the mask must directly follow the main image.
    w.Set(TIFFTAG_SUBIFD, 1, &sub_offset);
  }
  // Strips come after the tags because libtiff refuses to change many tags once image data has
  // been written.
  w.WriteStrips(image);
  if (TIFFWriteDirectory(tif) != 1) tiff.Fail(dng_error_write_file, "directory");

  if (mask != nullptr) {
    // TIFFWriteDirectory resets the current tags, so the mask sets up its own size, format and
    // strip layout from scratch.
    Writer mw(tiff);
    mw.Set(TIFFTAG_SUBFILETYPE, uint32_t(4));
    mw.WriteImage(*mask, 4u);
    mw.WriteStrips(*mask);
    if (TIFFWriteDirectory(tif) != 1) tiff.Fail(dng_error_write_file, "mask directory");
  }
  // Closing can still write pending data, so its result is checked before the stream is flushed.
  if (!tiff.Close()) tiff.Fail(dng_error_write_file, "close");
  stream.Flush();
}
