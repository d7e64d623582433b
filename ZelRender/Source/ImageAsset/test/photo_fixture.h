// Photos made by the tests: pictures from FFmpeg's test source, EXIF and XMP written with Exiv2,
// fields read back with exiftool, and the camera records some cameras keep in EXIF.
#pragma once

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Source/ExtraInfoAsset/test/asset_fixture.h"
#include "Source/ImageAsset/ImageAsset.h"
#include "extra_info/offset_serializer.h"
#include "vlm_test/test_support.h"

extern "C" {
#include <libavutil/base64.h>
}

namespace zelrender {
namespace test {

inline Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A 64x48 picture from FFmpeg's test source, in the format the extension names.
inline bool MakePicture(const std::string& path) {
  std::string output;
  const int status = vlm_test::RunProgram({"/usr/bin/ffmpeg", "-v", "error", "-y", "-nostdin", "-f",
                                           "lavfi", "-i", "testsrc=size=64x48", "-frames:v", "1",
                                           path},
                                          &output);
  EXPECT_EQ(status, 0) << output;
  return status == 0;
}

inline void EditMetadata(const std::string& path, const std::function<void(Exiv2::Image&)>& edit) {
  std::unique_ptr<Exiv2::Image> image(Exiv2::ImageFactory::open(path).release());
  ASSERT_TRUE(image);
  image->readMetadata();
  edit(*image);
  image->writeMetadata();
}

inline void SetUndefined(Exiv2::Image& image, const std::string& key, const std::string& bytes) {
  Exiv2::DataValue value(Exiv2::undefined);
  value.read(reinterpret_cast<const Exiv2::byte*>(bytes.data()), static_cast<long>(bytes.size()));
  image.exifData()[key] = value;
}

// The size of the value as Exiv2 stored it; -1 when it was not.
inline long StoredSize(const std::string& path, const std::string& key) {
  std::unique_ptr<Exiv2::Image> image(Exiv2::ImageFactory::open(path).release());
  image->readMetadata();
  auto it = image->exifData().findKey(Exiv2::ExifKey(key));
  return it == image->exifData().end() ? -1 : it->size();
}

// What exiftool reads of one tag; binary values with -b.
inline std::string Exiftool(const std::string& path, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/exiftool", "-q", "-q"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(path);
  std::string output;
  EXPECT_EQ(vlm_test::RunProgram(argv, &output), 0) << output;
  // Text ends with a line break, ASCII values read with -b with their NUL.
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r' || output.back() == '\0')) {
    output.pop_back();
  }
  return output;
}

inline std::string Base64(const std::string& text) {
  std::string out(AV_BASE64_SIZE(text.size()), '\0');
  av_base64_encode(&out[0], static_cast<int>(out.size()),
                   reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()));
  out.resize(std::strlen(out.c_str()));
  return out;
}

// A first-generation maker note: marker, binary offset at 16, gyro floats at 96, serial at 136.
inline std::string TobbelNote(const std::string& serial, extra_info::media_offset_s* offsetOut) {
  extra_info::media_offset_s offset{};
  offset.width = 3040;
  offset.height = 1520;
  offset.lens_type = 3;
  offset.lens_count = 2;
  const int32_t lenses[2][6] = {{760000, 760000, 750000, 0, 0, 0},
                                {2280000, 760000, 750000, 0, 0, 180000}};
  for (int l = 0; l < 2; ++l) std::memcpy(offset.lenses[l], lenses[l], sizeof(lenses[l]));
  std::string note(136, '\0');
  std::memcpy(&note[0], ImageAsset::kTobbelV1Marker, std::strlen(ImageAsset::kTobbelV1Marker));
  std::memcpy(&note[16], &offset, sizeof(offset));
  const float gyro[6] = {4, 5, 6, 1, 2, 3};
  std::memcpy(&note[96], gyro, sizeof(gyro));
  note += serial;
  note += std::string(8, '\0');
  if (offsetOut != nullptr) *offsetOut = offset;
  return note;
}

}  // namespace test
}  // namespace zelrender
