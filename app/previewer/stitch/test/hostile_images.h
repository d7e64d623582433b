// Lens image files as a careless or hostile host hands them over: cut short, or with a header
// that claims far more pixels than the file holds.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

namespace stitch_test {

inline void WriteBytes(const std::string& path, const std::vector<uchar>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A small patterned image encoded as `extension` (".jpg", ".png").
inline std::vector<uchar> Encoded(const std::string& extension, int width = 64, int height = 48) {
  cv::Mat image(height, width, CV_8UC3);
  cv::randu(image, cv::Scalar::all(0), cv::Scalar::all(255));
  std::vector<uchar> bytes;
  cv::imencode(extension, image, bytes);
  return bytes;
}

// The first `fraction` of a whole encoded image.
inline void WriteCutShort(const std::string& path, const std::string& extension, double fraction) {
  std::vector<uchar> bytes = Encoded(extension, 256, 192);
  bytes.resize(static_cast<size_t>(static_cast<double>(bytes.size()) * fraction));
  WriteBytes(path, bytes);
}

// A baseline JPEG whose frame header claims `width` x `height` (each at most 65535).
inline void WriteOversizeJpeg(const std::string& path, int width, int height) {
  std::vector<uchar> bytes = Encoded(".jpg");
  for (size_t i = 2; i + 9 < bytes.size(); ++i) {
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
      bytes[i + 5] = static_cast<uchar>(height >> 8);
      bytes[i + 6] = static_cast<uchar>(height);
      bytes[i + 7] = static_cast<uchar>(width >> 8);
      bytes[i + 8] = static_cast<uchar>(width);
      break;
    }
  }
  WriteBytes(path, bytes);
}

inline uint32_t Crc32(const uchar* data, size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A PNG whose header claims `width` x `height` RGB pixels; its data holds almost none.
inline void WriteOversizePng(const std::string& path, uint32_t width, uint32_t height) {
  std::vector<uchar> bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  auto chunk = [&](const char* type, const std::vector<uchar>& data) {
    const uint32_t n = static_cast<uint32_t>(data.size());
    for (int s = 24; s >= 0; s -= 8) bytes.push_back(static_cast<uchar>(n >> s));
    std::vector<uchar> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    bytes.insert(bytes.end(), body.begin(), body.end());
    const uint32_t crc = Crc32(body.data(), body.size());
    for (int s = 24; s >= 0; s -= 8) bytes.push_back(static_cast<uchar>(crc >> s));
  };
  std::vector<uchar> header;
  for (uint32_t v : {width, height}) {
    for (int s = 24; s >= 0; s -= 8) header.push_back(static_cast<uchar>(v >> s));
  }
  header.insert(header.end(), {8, 2, 0, 0, 0});
  chunk("IHDR", header);
  chunk("IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
  chunk("IEND", {});
  WriteBytes(path, bytes);
}

}  // namespace stitch_test
