// The camera metadata trailer: typed frames appended after the media content, found from the end
// of the file. Two layouts exist; both end with the same 32-byte magic.
//
//   version 3: [data 1][record 1] ... [data n][record n][72-byte tail]
//              record = {version byte, type, int32 length}; tail = {32 zero bytes, uint32 total
//              trailer size, uint32 3, magic}
//   version 2: [gyro data][44-byte gyro tail] (optional) [metadata][40-byte tail]
//              gyro tail = {int32 length, 8 zero bytes, gyro magic}; tail = {int32 length,
//              uint32 2, magic}
//
// All integers are little-endian. Frame offsets count from the trailer start.
#pragma once

#include <cstdint>
#include <list>

namespace extra_info {

// Result codes shared by the readers, the writers and the trailer tool. Any other non-zero value
// is a byte-source failure passed through unchanged.
constexpr int kOk = 0;
constexpr int kErrNoTrailer = -5000;     // the source ends with neither trailer version
constexpr int kErrDamagedTail = -50000;  // magic, version or size of the tail is wrong
constexpr int kErrFrame = -1;            // no such frame, a read outside it, or not supported

constexpr int kMagicSize = 32;
// ASCII without terminator in the file. The first ends every trailer, the second the gyro block
// of a version-2 trailer.
inline constexpr char kExtraInfoMagic[kMagicSize + 1] = "8db42d694ccc418790edff439fe026bf";
inline constexpr char kGyroBlockMagic[kMagicSize + 1] = "9c792b1ac55c40418d36ffb0d1d16b58";

constexpr int kTailSizeV3 = 72;
constexpr int kFrameRecordSizeV3 = 6;
constexpr int kTailSizeV2 = 40;
constexpr int kGyroBlockTailSizeV2 = 44;
// Lengths and offsets inside a trailer are 32-bit.
constexpr int64_t kMaxTrailerSize = 2147483647;

enum EExtraInfoVersion : int {
  Version2 = 2,
  Version3 = 3,
};

// Frame types; the numbers match ExtraType of the metadata schema. Any byte value may be stored.
enum FrameType : uint8_t {
  FrameTypeMetadata = 1,
  FrameTypeThumbnail = 2,
  FrameTypeGyro = 3,
  FrameTypeExposure = 4,
  FrameTypeExtThumbnail = 5,
  FrameTypeFramePts = 6,
  FrameTypeGps = 7,
  FrameTypeStarNum = 8,
  FrameTypeAAAData = 9,
  FrameTypeHighlight = 10,
  FrameTypeAAASim = 11,
  FrameTypeExposureSecondary = 12,
  FrameTypeMagnetic = 13,
  FrameTypeEuler = 14,
  FrameTypeGyroSecondary = 15,
  FrameTypeSpeed = 16,
  FrameTypeTimeMap = 128,
};

// One frame of a trailer. The caller fills type and version before writing; the writer fills
// offset and length.
struct FrameInfo {
  uint8_t type = 0;
  uint8_t version = 0;  // encoding of the content (metadata: 1 protobuf, else JSON)
  int32_t offset = 0;   // first data byte minus the trailer start
  int32_t length = 0;
};

// The in-memory index of one trailer, owned by its trailer tool and shared by its reader and
// writer.
struct ExtraInfo {
  int32_t version = 0;
  int64_t start = 0;  // file position of the first trailer byte
  int32_t size = 0;  // trailer bytes accounted for (see the writers for its meaning between writes)
  std::list<FrameInfo> frames;  // in file order
};

// The last frame of type in file order, the one nearest the end of the file: readers serve it
// when a trailer holds several frames of one type. frames.end() when there is none.
template <typename FrameList>
auto FindLastFrame(FrameList& frames, uint8_t type) -> decltype(frames.begin()) {
  auto found = frames.end();
  for (auto it = frames.begin(); it != frames.end(); ++it) {
    if (it->type == type) found = it;
  }
  return found;
}

}  // namespace extra_info
