/*
 * Reads a photo's EXIF through Exiv2 and turns it into a time stamp, a gyro record or plain text
 * fields. The constructor loads the metadata once, and the readers check `opened` before they
 * touch the image. Time stamp and gyro readers fetch a comment as text and hand it to free parsing
 * functions, which need no image and work on any string. Exceptions from Exiv2 or number parsing
 * are caught here, so callers see 0, null, false or an unchanged field instead.
 */
#include "stitch/image_metadata.h"

#include <exiv2/exiv2.hpp>

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "logging/llog.h"

// Appends without clearing `pieces`. With a space as delimiter, "1 2 " gives "1" and "2", while
// two spaces in a row give an empty piece between them; empty text adds nothing.
void Split(const std::string& text, char delimiter, std::vector<std::string>& pieces) {
  const size_t n = text.size();
  if (n == 0) return;
  size_t c = 0;
  for (;;) {
    const size_t p = text.find(delimiter, c);
    if (p == std::string::npos) {
      pieces.push_back(text.substr(c));
      return;
    }
    pieces.push_back(text.substr(c, p - c));
    c = p + 1;
    if (c >= n) return;
  }
}

namespace {

void LogTimestampFailure(const std::string& text, const char* what) {
  LLOG(E) << "Can't convert timestamp: " << '"' << text << '"' << " Exception: " << what;
}

}  // namespace

int64_t ParseCommentTimestamp(const std::string& text) {
  try {
    // stoll skips leading white space and stops at the first character that is no digit, so "123
    // 4" gives 123. Text without a leading number, or one beyond 64 bits, throws and ends as 0.
    return static_cast<int64_t>(std::stoll(text, nullptr, 10));
  } catch (const std::exception& e) {
    LogTimestampFailure(text, e.what());
    return 0;
  }
}

int64_t ParseDirectoryTimestamp(const std::string& text) {
  std::vector<std::string> pieces;
  Split(text, ' ', pieces);
  int64_t value = 0;
  try {
    for (size_t i = 0; i < pieces.size(); ++i) {
      // A zero counts as the terminating NUL only in last place.
      if (i + 1 == pieces.size() && pieces[i] == "0") break;
      // 48 is the ASCII code of '0', so 49 becomes 1. For "49 50 51 0" the value grows 1, 12, 123
      // before the final piece ends the loop.
      const int64_t digit = static_cast<int64_t>(std::stoll(pieces[i], nullptr, 10)) - 48;
      // A long comment would run past 64 bits.
      if (__builtin_mul_overflow(value, int64_t{10}, &value) ||
          __builtin_add_overflow(value, digit, &value)) {
        throw std::out_of_range("timestamp exceeds 64 bits");
      }
    }
  } catch (const std::exception& e) {
    LogTimestampFailure(text, e.what());
    return 0;
  }
  return value;
}

// Takes the numbers by their position among the accepted ones, not among the pieces: in "x 1 2 3 4
// 5 6" the x is logged and skipped, and gx becomes 1.
std::shared_ptr<vlm::ostra::GyroData> ParseCommentGyro(const std::string& text) {
  std::vector<std::string> pieces;
  Split(text, ' ', pieces);
  std::vector<double> values;
  for (const std::string& piece : pieces) {
    try {
      const double v = std::stod(piece);
      // NaN or infinite pieces carry no motion; they are skipped like text.
      if (!std::isfinite(v)) continue;
      values.push_back(v);
    } catch (const std::exception& e) {
      LLOG(E) << "exception when read gyro data " << e.what();
    }
  }
  // Fewer than six numbers give no record at all. With seven or eight the extra ones are ignored
  // and gravity keeps its default of 0, 0, 1.
  if (values.size() < 6) return nullptr;
  auto data = std::make_shared<vlm::ostra::GyroData>();
  data->gx = values[0];
  data->gy = values[1];
  data->gz = values[2];
  data->ax = values[3];
  data->ay = values[4];
  data->az = values[5];
  if (values.size() >= 9) {
    data->gravityX = values[6];
    data->gravityY = values[7];
    data->gravityZ = values[8];
  }
  return data;
}

// Does not throw when Exiv2 fails to open or read the file; the object then stays with `opened`
// false and the readers return their empty results.
ImageMetadata::ImageMetadata(const std::string& path) : path(path) {
  try {
    image = Exiv2::ImageFactory::open(path, true);
  } catch (const std::exception& e) {
    printf("open file failed:%s\n", e.what());
    return;
  }
  if (!image) return;
  try {
    image->readMetadata();
    width = image->pixelWidth();
    height = image->pixelHeight();
    // Set last, after metadata and size were read, so `opened` also implies a non-null image.
    opened = true;
  } catch (const std::exception& e) {
    printf("open file failed:%s\n", e.what());
  }
}

// Defined here because the header only forward-declares Exiv2::Image, and the unique_ptr needs the
// complete type to delete it.
ImageMetadata::~ImageMetadata() = default;

// Dereferences `image` unchecked, so callers must test `opened` first, as the short-circuit
// conditions below do.
bool ImageMetadata::hasExif() {
  if (image->exifData().empty()) {
    printf("No Exif data found in the file");
    return false;
  }
  return true;
}

int64_t ImageMetadata::readTimestamp() {
  if (!opened || !hasExif()) return 0;
  try {
    Exiv2::ExifData& exif = image->exifData();
    auto it = exif.findKey(Exiv2::ExifKey("Exif.Photo.UserComment"));
    // The first key found decides: a user comment that does not parse gives 0, and the image
    // directory is not tried.
    if (it != exif.end()) return ParseCommentTimestamp(it->value().toString());
    // 0x9286 is the user comment's tag number, looked up here in the image directory, where its
    // text is a list of byte values and needs the other parser.
    it = exif.findKey(Exiv2::ExifKey("Exif.Image.0x9286"));
    if (it != exif.end()) return ParseDirectoryTimestamp(it->value().toString());
  } catch (const std::exception& e) {
    // The parsers handle their own errors, so what arrives here comes from the lookup or the text
    // conversion, and there is no text to log.
    LogTimestampFailure(std::string(), e.what());
  }
  return 0;
}

// Uses the same comment as readTimestamp but has no fallback to the image directory.
std::shared_ptr<vlm::ostra::GyroData> ImageMetadata::readGyro() {
  if (!opened || !hasExif()) return nullptr;
  try {
    Exiv2::ExifData& exif = image->exifData();
    auto it = exif.findKey(Exiv2::ExifKey("Exif.Photo.UserComment"));
    if (it == exif.end()) return nullptr;
    return ParseCommentGyro(it->value().toString());
  } catch (const std::exception& e) {
    LLOG(E) << "exception when read gyro data " << e.what();
    return nullptr;
  }
}

bool ImageMetadata::FindKey(const char* key, std::string& value) {
  if (!opened) {
    puts("file is not opened!");
    return false;
  }
  if (!hasExif()) return false;
  try {
    Exiv2::ExifData& exif = image->exifData();
    auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it == exif.end()) return false;
    // Assigned only on success; on a false return `value` keeps what the caller had in it.
    value = it->value().toString();
    return true;
  } catch (const std::exception& e) {
    LLOG(E) << "find exif key error:" << e.what();
    return false;
  }
}

// A missing key leaves `field` untouched, so a default-constructed field stays a pair of empty
// strings.
void ImageMetadata::findOriginExif(ExifField& field, const std::string& key) {
  std::string value;
  if (FindKey(key.c_str(), value)) field = ExifField(key, value);
}

// Fills what it finds and resets nothing, so an `info` used for a second photo would keep old
// values for keys that photo lacks. Each field is a separate lookup, and one missing key does not
// stop the rest.
void ImageMetadata::readExifInfo(OriginExifInfo& info, bool imageDirectory) {
  const char* group = imageDirectory ? "Exif.Image." : "Exif.Photo.";
  // Only the five exposure fields change directory: "FNumber" becomes "Exif.Image.FNumber" or
  // "Exif.Photo.FNumber". The lambda copies just the pointer to a string literal.
  auto exposure = [group](const char* name) { return std::string(group) + name; };
  findOriginExif(info.software, "Exif.Image.Software");
  findOriginExif(info.dateTime, "Exif.Image.DateTime");
  findOriginExif(info.model, "Exif.Image.Model");
  findOriginExif(info.make, "Exif.Image.Make");
  findOriginExif(info.isoSpeed, exposure("ISOSpeedRatings"));
  findOriginExif(info.shutterSpeed, exposure("ShutterSpeedValue"));
  findOriginExif(info.exposureTime, exposure("ExposureTime"));
  findOriginExif(info.fNumber, exposure("FNumber"));
  findOriginExif(info.exposureBias, exposure("ExposureBiasValue"));
  findOriginExif(info.gpsLatitude, "Exif.GPSInfo.GPSLatitude");
  findOriginExif(info.gpsLongitude, "Exif.GPSInfo.GPSLongitude");
  findOriginExif(info.gpsAltitude, "Exif.GPSInfo.GPSAltitude");
  findOriginExif(info.gpsLatitudeRef, "Exif.GPSInfo.GPSLatitudeRef");
  findOriginExif(info.gpsLongitudeRef, "Exif.GPSInfo.GPSLongitudeRef");
  findOriginExif(info.gpsAltitudeRef, "Exif.GPSInfo.GPSAltitudeRef");
  findOriginExif(info.gpsStatus, "Exif.GPSInfo.GPSStatus");
  findOriginExif(info.gpsMeasureMode, "Exif.GPSInfo.GPSMeasureMode");
  findOriginExif(info.gpsSpeedRef, "Exif.GPSInfo.GPSSpeedRef");
  findOriginExif(info.gpsSpeed, "Exif.GPSInfo.GPSSpeed");
  findOriginExif(info.cfaPattern, "Exif.Image.CFAPattern");
  findOriginExif(info.cfaPlaneColor, "Exif.Image.CFAPlaneColor");
  findOriginExif(info.blackLevel, "Exif.Image.BlackLevel");
  findOriginExif(info.whiteLevel, "Exif.Image.WhiteLevel");
}
