// The gyroscope and accelerometer samples of a shot: read from a camera video's or photo's
// data track (CAMM records) or from a raw gyro file, kept as one list with a window around the
// previewed moment. Used on the stitch thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "stabilizer/gyro_data.h"

// One record of a CAMM packet that the loaders use.
struct CammRecord {
  uint16_t type = 0;             // 1 exposure, 2 gyroscope, 3 accelerometer
  double exposure = 0;           // type 1: seconds
  float x = 0, y = 0, z = 0;     // types 2 and 3
};

// Walks the records of one packet. Types 1-3 whose payload fits are returned; any other type,
// or a payload past the end, advances 4 bytes. Packets under 3 bytes hold nothing.
std::vector<CammRecord> ReadCammRecords(const uint8_t* data, size_t size);

// Reads a raw gyro file of `version` from `file` into `out` until a read fails; returns the
// text that ended the reading ("gyro data reach eof", "read double failed", ...).
std::string ReadRawGyro(FILE* file, int version,
                        std::vector<std::shared_ptr<vlm::Stabilizer::GyroData>>& out);

class GyroManager {
 public:
  using Item = std::shared_ptr<vlm::Stabilizer::GyroData>;

  void loadImageGyro(const std::string& path);
  // timeOffset in milliseconds.
  void loadVideoGyro(const std::string& path, double timeOffset);
  void loadVideoGyro(const std::string& path, bool append, int version);
  // start and end in seconds.
  void jump(double start, double end);

  std::vector<Item> items;
  size_t windowBegin = 0;
  size_t windowEnd = 0;
  // (time in ms, exposure in s); list k holds the k-th exposure record of every packet.
  std::vector<std::vector<std::pair<double, double>>> exposureLists;

 private:
  void loadTrack(const std::string& path, bool video, double timeOffset);
  void addExposure(size_t k, double timeMs, double exposure);
};
