/*
 * Moves a raw image between a DNG file, a dng_negative held in memory and a cv::Mat. Read parses a
 * file into a new negative and hands it to the record as its last step, GetImage copies the pixels
 * out, SetImage puts new pixels in and adapts the metadata around them, and Write computes the
 * digest again and stores the record. Read and Write turn failures into return codes, while
 * GetImage and SetImage throw dng_exception. GetImage, SetImage and Write need a negative, so a
 * successful Read normally comes first. Read does not set width, height and pixelType; SetImage
 * does.
 */
#include "dng/dng.h"

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "platform/dng/dng_host.h"
#include "platform/dng/dng_image_writer.h"
#include "platform/dng/dng_info.h"
#include "platform/dng/dng_stream.h"
#include "logging/llog.h"

namespace lumo {

namespace {

constexpr uint32_t kDngVersion14 = 0x01040000;
constexpr uint32_t kNoPixelType = static_cast<uint32_t>(-1);

void SetUpHost(dng_host& host) {
  host.SetMinimumSize(0);
  host.SetPreferredSize(0);
  host.SetMaximumSize(0);
  host.ValidateSizes();
  // Preview mode depends on the minimum that ValidateSizes leaves behind, so the test has to
  // follow that call.
  if (host.MinimumSize() != 0) host.SetForPreview(true);
}

uint32_t PixelTypeOfDepth(int depth) {
  switch (depth) {
    case CV_8U: return ttByte;
    case CV_16U:
    // Signed 16-bit pixels are stored under the unsigned type, so a CV_16S image comes back from
    // GetImage as CV_16U.
    case CV_16S: return ttShort;
    case CV_32S: return ttLong;
    case CV_32F: return ttFloat;
    default: return kNoPixelType;
  }
}

// Not an exact inverse of PixelTypeOfDepth: ttSShort is accepted here although that function never
// produces it. The result -1 marks a type GetImage must refuse.
int DepthOfPixelType(uint32_t pixel_type) {
  switch (pixel_type) {
    case ttByte: return CV_8U;
    case ttShort: return CV_16U;
    case ttLong: return CV_32S;
    case ttSShort: return CV_16S;
    case ttFloat: return CV_32F;
    default: return -1;
  }
}

// Caps the length of the warning: with 10 skipped entries the record lists 8 and ends with "and 2
// more".
constexpr size_t kMaxSkippedListed = 8;

// The records of Read carry the place "dng", "Read".
vlm::LLogMessage ReadRecord(int line, int level) {
  return vlm::LLogMessage("dng", "Read", line, level);
}

void LogLoadError(const std::string& path) {
  ReadRecord(__LINE__, vlm::LOG_LEVEL_E).stream() << "lumo: Error loading DNG file:" << path;
}

void LogDamagedTag(const std::string& path, const dng_tag_exception& e) {
  ReadRecord(__LINE__, vlm::LOG_LEVEL_E).stream()
      << "lumo: Error loading DNG file:" << path << ": damaged tag " << e.Description();
}

// Damaged entries that nothing reads: one record for the whole file.
void LogSkippedDamage(const std::string& path, const std::vector<std::string>& skipped) {
  // One named record collects the count, the listed entries and the remainder, so a file with many
  // damaged entries still gives a single warning.
  vlm::LLogMessage record = ReadRecord(__LINE__, vlm::LOG_LEVEL_W);
  record.stream() << "lumo: DNG file:" << path << ": skipped " << skipped.size()
                  << (skipped.size() == 1 ? " damaged tag entry" : " damaged tag entries")
                  << " that nothing reads: ";
  for (size_t i = 0; i < skipped.size() && i < kMaxSkippedListed; ++i) {
    record.stream() << (i == 0 ? "" : "; ") << skipped[i];
  }
  if (skipped.size() > kMaxSkippedListed) {
    record.stream() << "; and " << skipped.size() - kMaxSkippedListed << " more";
  }
}

}  // namespace

Dng::Dng() = default;
Dng::~Dng() = default;

int Dng::Read(const std::string& path, Dng& dng) {
  try {
    dng_file_stream stream(path, false, 8192);
    dng_host host;
    SetUpHost(host);
    host.SetSaveDNGVersion(kDngVersion14);
    dng_info info;
    info.Parse(host, stream);
    info.PostParse(host);
    // A file that parses but is no DNG returns here without a log record, unlike the failures
    // caught below.
    if (!info.IsValidDNG()) return dng_error_bad_format;

    // The new negative replaces the record's only once it has been read whole.
    std::unique_ptr<dng_negative> negative = host.Make_dng_negative();
    negative->Parse(host, stream, info);
    negative->PostParse(host, stream, info);
    negative->ReadStage1Image(host, stream, info);
    if (info.fMaskIndex != -1) negative->ReadTransparencyMask(host, stream, info);
    negative->ValidateRawImageDigest(host);
    // Logging has its own try block, so an exception raised while building the warning cannot turn
    // a good read into a failure.
    try {
      const std::vector<std::string> skipped = info.SkippedDamage();
      if (!skipped.empty()) LogSkippedDamage(path, skipped);
    } catch (...) {
    }
    dng.negative = std::move(negative);
    // Every failure leaves before the move above, so the caller's old negative survives it.
    return 0;
  } catch (const dng_tag_exception& e) {
    // A tag the record or the raw development needs: the file is no usable DNG.
    try {
      LogDamagedTag(path, e);
    } catch (...) {
    }
    return dng_error_bad_format;
  } catch (...) {
    // Read promises a code rather than an exception, so a failure while logging is swallowed too.
    try {
      LogLoadError(path);
    } catch (...) {
    }
    return dng_error_read_file;
  }
}

int Dng::Write(const std::string& path, Dng& dng) {
  try {
    // Checked before the stream is opened, so a record without an image never touches the file at
    // the path.
    if (!dng.negative || dng.negative->Stage1Image() == nullptr) {
      throw dng_exception(dng_error_unknown, "record without an image");
    }
    dng_host host;
    SetUpHost(host);
    host.SetSaveDNGVersion(kDngVersion14);
    host.SetSaveLinearDNG(false);
    host.SetKeepOriginalFile(false);
    dng_image_writer writer;

    // SetImage changes the pixels but not the digest. The old value is therefore replaced by a
    // default one and computed again from the image about to be written.
    dng.negative->SetNewRawImageDigest(dng_fingerprint());
    dng.negative->FindNewRawImageDigest(host);
    dng.negative->ValidateRawImageDigest(host);

    dng_file_stream stream(path, true, 8192);
    writer.WriteDNG(host, stream, *dng.negative, nullptr, kDngVersion14, true);
    // Closed explicitly inside the try block, so that an error thrown on closing becomes a return
    // code.
    stream.Close();
    return 0;
  } catch (const dng_exception& e) {
    LLOG(E) << "lumo: Error writing DNG file:" << path << " (" << e.what() << ")";
    // The library's own code is passed on, which lets callers tell a file that cannot be created
    // from a failed write.
    return e.ErrorCode();
  } catch (...) {
    LLOG(E) << "lumo: Error writing DNG file:" << path;
    return dng_error_write_file;
  }
}

cv::Mat Dng::GetImage() const {
  if (!negative) throw dng_exception(dng_error_unknown, "record without a negative");
  const dng_image& image = negative->RawImage();
  const int depth = DepthOfPixelType(image.PixelType());
  if (depth < 0) throw dng_exception(dng_error_not_yet_implemented, "pixel type");
  const dng_rect& bounds = image.Bounds();
  const int rows = static_cast<int>(bounds.H());
  const int cols = static_cast<int>(bounds.W());
  cv::Mat result(rows, cols, CV_MAKETYPE(depth, static_cast<int>(image.Planes())));
  // The buffer wraps the memory of result, so Get writes straight into the matrix. Its area is
  // moved to the image's bounds afterwards: with bounds starting at row 2, column 4, pixel (2, 4)
  // lands in result at (0, 0).
  dng_pixel_buffer buffer(dng_rect(0, 0, rows, cols), 0, image.Planes(), image.PixelType(),
                          pcInterleaved, result.data);
  // The image's own origin may not be (0, 0).
  buffer.fArea = dng_rect(bounds.t, bounds.l, bounds.t + rows, bounds.l + cols);
  image.Get(buffer, dng_image::edge_none, 1, 1);
  if (image.Planes() == 3) {
    cv::Mat swapped(result.size(), result.type());
    // The pairs read source, destination: 0 to 2, 1 to 1, 2 to 0. SetImage does no such swap, so a
    // three-channel image comes back with its first and last channels exchanged.
    const int from_to[] = {0, 2, 1, 1, 2, 0};
    cv::mixChannels(&result, 1, &swapped, 1, from_to, 3);
    result = swapped;
  }
  return result;
}

void Dng::SetImage(const cv::Mat& image) {
  if (!negative) throw dng_exception(dng_error_unknown, "record without a negative");
  const uint32_t pixel_type = PixelTypeOfDepth(image.depth());
  if (pixel_type == kNoPixelType) throw dng_exception(dng_error_not_yet_implemented, "depth");
  // Both refusals come before the first assignment, so a rejected image leaves the record
  // unchanged.
  if (image.dims != 2 || image.empty() || image.channels() > 4) {
    throw dng_exception(dng_error_bad_format, "image shape");
  }

  width = image.cols;
  height = image.rows;
  // The buffer below is given no row step and takes the rows as packed, so a region of a larger
  // matrix is cloned first.
  const cv::Mat pixels = image.isContinuous() ? image : image.clone();
  pixelType = pixel_type;

  dng_host host;
  SetUpHost(host);
  const uint32_t planes = static_cast<uint32_t>(pixels.channels());
  const dng_rect area(0, 0, pixels.rows, pixels.cols);
  std::unique_ptr<dng_image> stage1 = host.Make_dng_image(area, planes, pixelType);
  dng_pixel_buffer buffer(area, 0, planes, pixelType, pcInterleaved,
                          const_cast<uchar*>(pixels.data));
  stage1->Put(buffer);

  negative->SetActiveArea(area);
  negative->SetStage1Image(stage1);
  // Argument order differs here: dng_point takes rows first, the default crop size takes the width
  // first.
  negative->SetOriginalSizes(dng_point(pixels.rows, pixels.cols));
  negative->SetDefaultCropSize(dng_urational(uint32_t(pixels.cols), 1),
                               dng_urational(uint32_t(pixels.rows), 1));
  negative->SetDefaultCropOrigin(dng_urational(0, 1), dng_urational(0, 1));
  negative->SetColorChannels(3);
  negative->SetColorKeys(colorKeyRed, colorKeyGreen, colorKeyBlue, colorKeyNone);

  // Three planes hold full colour at each pixel, so the mosaic goes, and so do the black levels
  // and opcodes made for the mosaic image. Plane 0 keeps its white level and lends it to the
  // others: 4095 becomes 4095 for all three.
  if (planes == 3) {
    negative->ClearMosaicInfo();
    for (int32_t plane = 0; plane < 3; ++plane) negative->SetQuadBlacks(0, 0, 0, 0, plane);
    const uint32_t white = negative->WhiteLevel(0);
    negative->SetWhiteLevel(white, 1);
    negative->SetWhiteLevel(white, 2);
    negative->OpcodeList1().Clear();
    negative->OpcodeList2().Clear();
    negative->OpcodeList3().Clear();
  }
}

}  // namespace lumo
