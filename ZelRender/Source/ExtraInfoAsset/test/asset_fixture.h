// Camera files made by the tests with the trailer writer itself: metadata through the protobuf
// (or JSON) serializer, sensor frames of plain records, on disk or in memory.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Stabilization/RawDataItems.h"
#include "extra_info/cpp_json_serializer.h"
#include "extra_info/cpp_pb_serializer.h"
#include "extra_info/gyro_data_parser.h"
#include "extra_info/io_tool.h"
#include "extra_info/memory_source.h"
#include "extra_info/metadata_container.h"
#include "extra_info/metadata_keys.h"
#include "lens/offset.h"
#include "lens/test/two_lens_offset.h"

namespace zelrender {
namespace test {

namespace keys = extra_info::metadata;
using Bytes = std::vector<uint8_t>;
using Metadata = std::map<std::string, extra_info::MetadataValue>;

// Version comes last with a default, so the tests can write a frame as {type, bytes}.
struct Frame {
  uint8_t type;
  Bytes data;
  uint8_t version = 0;
};

inline extra_info::MetadataValue Text(const std::string& text) {
  return extra_info::MetadataValue(text);
}
template <typename T>
extra_info::MetadataValue Num(T value) {
  // The type argument fixes how many bytes are stored, and the readers depend on that: a sub media
  // type of 8 held in one byte is not seen, in four bytes it is.
  return extra_info::MetadataValue::Of<T>(value);
}

inline std::string Serialize(const Metadata& values, bool json = false) {
  std::shared_ptr<extra_info::MetadataSerializer> serializer;
  if (json) {
    serializer = std::make_shared<extra_info::CppJsonSerializer>();
  } else {
    serializer = std::make_shared<extra_info::CppPbSerializer>();
  }
  extra_info::MetadataContainer container(serializer);
  for (const auto& [key, value] : values) container.Set(key, value);
  std::string blob;
  container.Serialize(blob);
  return blob;
}

// A trailer of the version after `prefix`: the metadata frame (version byte 1 protobuf, 0 JSON)
// and the frames in order.
inline Bytes MakeCameraFile(int version, const Metadata& metadata, const std::vector<Frame>& frames,
                            bool json = false, Bytes prefix = Bytes(64, 0x5a)) {
  extra_info::MemorySource source(prefix.data(), static_cast<int>(prefix.size()));
  extra_info::IOTool tool(&source);
  tool.SetupNewFrameInfo(version);
  const std::string blob = Serialize(metadata, json);
  extra_info::FrameInfo info;
  info.type = extra_info::FrameTypeMetadata;
  info.version = json ? 0 : 1;
  tool.UpdateFrame(info, reinterpret_cast<const uint8_t*>(blob.data()),
                   static_cast<int>(blob.size()));
  for (const Frame& frame : frames) {
    extra_info::FrameInfo f;
    f.type = frame.type;
    f.version = frame.version;
    tool.WriteFrame(f, frame.data.data(), static_cast<int>(frame.data.size()));
  }
  // Asked for after the last frame, since the writes make the source longer than the prefix.
  int64_t size = 0;
  source.GetSize(&size);
  Bytes out(static_cast<size_t>(size));
  source.Read(out.data(), static_cast<int>(size), 0);
  return out;
}

inline void WriteFile(const std::string& path, const Bytes& bytes) {
  // Truncates, so a test can write a second, shorter file to a path it has used before.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Appends the object's bytes as they lie in memory, in host byte order. T must be a plain record,
// and its unset fields must be zeroed first, or two frames built from the same stamps could
// differ.
template <typename T>
void Put(Bytes& out, const T& value) {
  const auto* p = reinterpret_cast<const uint8_t*>(&value);
  out.insert(out.end(), p, p + sizeof(T));
}

// 20-byte raw gyro records (µs stamps) or 56-byte motion records.
inline Bytes GyroFrame(const std::vector<int64_t>& stamps, bool raw) {
  Bytes out;
  for (int64_t t : stamps) {
    if (raw) {
      extra_info::RawGyroItem item{};
      item.timestamp = t;
      // The payload comes from the low seven bits of the stamp: 1000 & 0x7f = 104, so all raw
      // bytes are 0x68. As a record depends on its stamp alone, a joined result can be compared
      // with a frame built from the joined stamps.
      std::memset(item.raw, static_cast<int>(t & 0x7f), sizeof(item.raw));
      Put(out, item);
    } else {
      extra_info::MotionItem item{};
      item.timestamp = t;
      // A stamp of 1000 gives the values 1.0 to 6.0, so the six channels differ from each other.
      for (int i = 0; i < 6; ++i) item.values[i] = static_cast<double>(t) * 0.001 + i;
      Put(out, item);
    }
  }
  return out;
}

inline Bytes ExposureFrame(const std::vector<int64_t>& stamps) {
  Bytes out;
  // For stamps from zero up the exposure runs from 0.001 to 0.007 and is never zero: stamp 6 gives
  // 0.007, stamp 7 gives 0.001 again.
  for (int64_t t : stamps) Put(out, RawExposureItem{t, 0.001 * static_cast<double>(t % 7 + 1)});
  return out;
}

inline Bytes TimelapseFrame(const std::vector<int64_t>& stamps) {
  Bytes out;
  for (int64_t t : stamps) Put(out, RawTimelapseItem{t});
  return out;
}

inline Bytes ThreeAFrame(const std::vector<uint32_t>& stamps) {
  Bytes out;
  for (uint32_t t : stamps) {
    RawThreeAItem item{};
    item.timestamp = t;
    // The shifted number stays between 100 and 149, which fits in eight bits, so the word doesn't
    // overflow. Stamp 1 gives 101 << 19.
    item.isoWord = (100u + t % 50u) << 19;
    Put(out, item);
  }
  return out;
}

inline Bytes GpsFrame(const std::vector<std::pair<int64_t, uint16_t>>& records) {
  Bytes out;
  for (const auto& [t, order] : records) {
    RawGpsItem item{};
    item.timestamp = t;
    // The order tells apart records that share a timestamp; GPS joins compare it second.
    item.order = order;
    Put(out, item);
  }
  return out;
}

// Stamps from `first`, `count` of them, `step` apart.
inline std::vector<int64_t> Stamps(int64_t first, int count, int64_t step) {
  std::vector<int64_t> out;
  // Stamps(1000, 40, 10) ends at 1390, not 1400: the last one is first + (count - 1) * step.
  for (int i = 0; i < count; ++i) out.push_back(first + i * step);
  return out;
}

// A valid two-lens offset of the lens type and version.
inline std::string MakeOffset(int lensType, int lensVersion) {
  return vlm::test::MakeTwoLensOffset(lensType, lensVersion);
}

// A protobuf metadata record that passes the gyro step by itself.
inline Metadata BaseMetadata(int64_t firstTimestamp = 1000, bool raw = false) {
  Metadata m;
  m[keys::kCameraType] = Text("Velmora Tobbel");
  m[keys::kFirstFrameTimestamp] = Num<int64_t>(firstTimestamp);
  // The value is as long as one record of GyroFrame for the same flag, 20 bytes raw or 56 for
  // motion. The raw key is written only for raw data, so the two lines have to change together.
  m[keys::kGyro] = extra_info::MetadataValue(Bytes(raw ? 20 : 56, 1).data(), raw ? 20 : 56);
  if (raw) m[keys::kIsRawGyro] = Num<uint8_t>(1);
  return m;
}

}  // namespace test
}  // namespace zelrender
