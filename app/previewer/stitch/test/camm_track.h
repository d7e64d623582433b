// CAMM records and data tracks written by the gyro tests and benchmark: record bytes, and MP4
// files muxed through libavformat with one binary-data track (alone or beside a copied video).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace camm_test {

using Bytes = std::vector<uint8_t>;

void PutU16(Bytes& b, uint16_t v);
void PutU32(Bytes& b, uint32_t v);
void PutF32(Bytes& b, float f);
// A type-1 record: exposure time in nanoseconds.
Bytes Exposure(int32_t ns);
// A type-2 (gyroscope) or type-3 (accelerometer) record.
Bytes Vec(uint16_t type, float x, float y, float z);
Bytes Cat(std::initializer_list<Bytes> parts);

struct Packet {
  int64_t ptsMs;
  Bytes data;
};

// A data-only MP4 with one binary-data track; pts given in milliseconds.
bool WriteTrack(const std::string& path, const std::vector<Packet>& packets);
// `video`'s streams copied into `path`, with the data track added.
bool WriteVideoWithTrack(const std::string& video, const std::string& path,
                         const std::vector<Packet>& packets);

}  // namespace camm_test
