// ImageMetadata: the EXIF of one source photo (through Exiv2): its capture time stamp and gyro
// record from the user comment, and the fields the stitch strategies read from raw photos.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "stitch/gyro_data.h"

namespace Exiv2 {
class Image;
}

using ExifField = std::pair<std::string, std::string>;  // EXIF key, value as text

struct OriginExifInfo {
  ExifField isoSpeed;
  ExifField shutterSpeed;
  ExifField fNumber;
  ExifField software;
  ExifField make;
  ExifField model;
  ExifField dateTime;
  ExifField exposureTime;
  ExifField exposureBias;
  ExifField gpsLatitude;
  ExifField gpsLatitudeRef;
  ExifField gpsLongitude;
  ExifField gpsLongitudeRef;
  ExifField gpsAltitude;
  ExifField gpsAltitudeRef;
  ExifField gpsStatus;
  ExifField gpsMeasureMode;
  ExifField gpsSpeedRef;
  ExifField gpsSpeed;
  ExifField cfaPlaneColor;
  ExifField cfaPattern;
  ExifField blackLevel;
  ExifField whiteLevel;
};

class ImageMetadata {
 public:
  explicit ImageMetadata(const std::string& path);
  ~ImageMetadata();
  ImageMetadata(const ImageMetadata&) = delete;
  ImageMetadata& operator=(const ImageMetadata&) = delete;

  // Microseconds on the photo's gyro time line; 0 when there is none.
  int64_t readTimestamp();
  // The gyro record of the user comment; null when there is none.
  std::shared_ptr<vlm::ostra::GyroData> readGyro();
  // True when `key` exists; `value` then holds its text.
  bool FindKey(const char* key, std::string& value);
  void findOriginExif(ExifField& field, const std::string& key);
  // `imageDirectory`: read the exposure fields from the image directory (DNG).
  void readExifInfo(OriginExifInfo& info, bool imageDirectory);

  bool isOpened() const { return opened; }
  int getWidth() const { return width; }
  int getHeight() const { return height; }

 private:
  bool hasExif();

  std::string path;
  std::unique_ptr<Exiv2::Image> image;
  bool opened = false;
  int width = 0;
  int height = 0;
};

// Time stamp of a user comment rendered as text: a signed decimal integer.
int64_t ParseCommentTimestamp(const std::string& text);
// Time stamp of the comment stored in the image directory: ASCII digit byte values in decimal,
// separated by spaces, possibly ending with a NUL byte ("49 50 51 0" is 123).
int64_t ParseDirectoryTimestamp(const std::string& text);
// Gyro record of a user comment: six or nine numbers separated by spaces.
std::shared_ptr<vlm::ostra::GyroData> ParseCommentGyro(const std::string& text);

// Cuts `text` at every `delimiter` and appends the pieces (no empty last piece).
void Split(const std::string& text, char delimiter, std::vector<std::string>& pieces);
