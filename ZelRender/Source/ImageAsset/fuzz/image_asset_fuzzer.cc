// The EXIF camera-data readers over hostile values: the first input byte chooses the field (the
// model text, the maker note, or the IFD0 note "0x927c"), the rest is its value, placed by hand
// in the EXIF of a minimal JPEG so that Exiv2 hands it over unchanged.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Source/ImageAsset/ImageAsset.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// One IFD entry; values of more than four bytes go to `data` at `dataAt` (TIFF offsets).
void Entry(Bytes& ifd, Bytes& data, uint32_t dataAt, uint16_t tag, uint16_t type,
           const Bytes& value) {
  Put16(ifd, tag);
  Put16(ifd, type);
  Put32(ifd, uint32_t(value.size()));
  if (value.size() <= 4) {
    Bytes inline_value = value;
    inline_value.resize(4, 0);
    ifd.insert(ifd.end(), inline_value.begin(), inline_value.end());
    return;
  }
  Put32(ifd, dataAt + uint32_t(data.size()));
  data.insert(data.end(), value.begin(), value.end());
  if (data.size() % 2) data.push_back(0);
}

Bytes Tiff(int field, const Bytes& value) {
  constexpr uint16_t kAscii = 2, kLong = 4, kUndefined = 7;
  Bytes tiff = {'I', 'I', 0x2A, 0};
  Put32(tiff, 8);
  Bytes ifd0, data;
  if (field == 1) {
    // IFD0 with the Exif pointer; the Exif IFD with the maker note follows it.
    const uint32_t exifAt = 8 + 2 + 12 + 4;
    const uint32_t dataAt = exifAt + 2 + 12 + 4;
    Put16(ifd0, 1);
    Bytes pointer;
    Put32(pointer, exifAt);
    Entry(ifd0, data, dataAt, 0x8769, kLong, pointer);
    Put32(ifd0, 0);
    Bytes exif;
    Put16(exif, 1);
    Entry(exif, data, dataAt, 0x927c, kUndefined, value);
    Put32(exif, 0);
    ifd0.insert(ifd0.end(), exif.begin(), exif.end());
  } else {
    const uint32_t dataAt = 8 + 2 + 12 + 4;
    Put16(ifd0, 1);
    Entry(ifd0, data, dataAt, field == 0 ? 0x0110 : 0x927c, field == 0 ? kAscii : kUndefined,
          value);
    Put32(ifd0, 0);
  }
  tiff.insert(tiff.end(), ifd0.begin(), ifd0.end());
  tiff.insert(tiff.end(), data.begin(), data.end());
  return tiff;
}

Bytes Jpeg(const Bytes& tiff) {
  Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE1};
  const size_t length = 2 + 6 + tiff.size();
  jpeg.push_back(uint8_t(length >> 8));
  jpeg.push_back(uint8_t(length));
  for (char c : std::string("Exif\0\0", 6)) jpeg.push_back(uint8_t(c));
  jpeg.insert(jpeg.end(), tiff.begin(), tiff.end());
  // A baseline frame header of 16x8, one component, then an empty scan.
  const Bytes rest = {0xFF, 0xC0, 0, 11, 8, 0, 8, 0, 16, 1, 1, 0x11, 0,
                      0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 63, 0, 0xFF, 0xD9};
  jpeg.insert(jpeg.end(), rest.begin(), rest.end());
  return jpeg;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 60000) return 0;
  const Bytes value(data + 1, data + size);
  const Bytes jpeg = Jpeg(Tiff(data[0] % 3, value));
  static const std::string path = "/tmp/image_asset_fuzz_" + std::to_string(getpid()) + ".jpg";
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return 0;
  const bool written = std::fwrite(jpeg.data(), 1, jpeg.size(), file) == jpeg.size();
  std::fclose(file);
  if (!written) return 0;

  using zelrender::MetadataOption;
  zelrender::ImageAsset asset(path);
  asset.Parse(MetadataOption::Exif);
  asset.ParseExifModel();
  asset.ParseExifMakerNote();
  asset.ParseExifManufacturerNotes();
  asset.GetOffset();
  asset.IsVlmFormat();
  asset.GetWidth();
  asset.CaptureLensCount();
  zelrender::AssetInfo info;
  asset.GetAssetInfo(info);
  if (asset.HasMetadata("gyro", MetadataOption::ExtraInfo)) asset.GetExtraMetadata("gyro");
  std::remove(path.c_str());
  return 0;
}
