/*
 * Checks a time-map frame, locates its map items and interpolates origin times from them. Make
 * rejects a bad frame with null before construction, whereas the constructor's ParseHeader repeats
 * the checks as fatal ones, so a built object has at least one map item. Lookups need the items in
 * ascending source time.
 */
#include "Stabilization/FixedTimeMapRawData.h"

#include <cstring>

#include "logging/llog.h"

namespace zelrender {
namespace {

// Whether the frame holds a header whose sizes agree, its items, and one map item or more.
bool ValidFrame(const kerfa::ReadOnlyBufferRef& frame) {
  if (frame.Data() == nullptr || frame.Size() < static_cast<int>(sizeof(RawTimeMapHeader))) {
    return false;
  }
  RawTimeMapHeader h;
  std::memcpy(&h, frame.Data(), sizeof(h));
  // The products are 64-bit so that a large count cannot wrap: 134217728 range items take
  // 4294967296 bytes, which would be 0 in 32 bits and agree with a rangeSize of 0.
  const uint64_t rangeBytes = uint64_t{h.rangeCount} * sizeof(RawTimeMapRangeItem);
  const uint64_t mapBytes = uint64_t{h.mapCount} * sizeof(RawTimeMapItem);
  return h.rangeSize == rangeBytes && h.mapSize == mapBytes && h.mapCount > 0 &&
         sizeof(RawTimeMapHeader) + rangeBytes + mapBytes <= static_cast<uint64_t>(frame.Size());
}

}  // namespace

FixedTimeMapRawData::FixedTimeMapRawData(kerfa::ReadOnlyBufferRef&& frame)
    : frame_(std::move(frame)) {
  ParseHeader();
}

std::shared_ptr<FixedTimeMapRawData> FixedTimeMapRawData::Make(kerfa::ReadOnlyBufferRef frame) {
  if (!ValidFrame(frame)) {
    LLOG(E) << "invalid time map frame of " << frame.Size() << " bytes";
    return nullptr;
  }
  return std::make_shared<FixedTimeMapRawData>(std::move(frame));
}

void FixedTimeMapRawData::ParseHeader() {
  LCHECK(frame_.Size() >= static_cast<int>(sizeof(RawTimeMapHeader)) && frame_.Data() != nullptr);
  std::memcpy(&header_, frame_.Data(), sizeof(header_));
  LCHECK_EQ(header_.rangeSize, header_.rangeCount * sizeof(RawTimeMapRangeItem));
  LCHECK_EQ(header_.mapSize, header_.mapCount * sizeof(RawTimeMapItem));
  LCHECK(ValidFrame(frame_));
  // Range items are stepped over, not read: with two of them the map starts at byte 24 + 64 = 88.
  kerfa::WritableBufferRef map(frame_.Data() + sizeof(RawTimeMapHeader) + header_.rangeSize,
                               static_cast<int>(header_.mapSize));
  timeMapBuffer_ = std::make_shared<RawDataMemBuffer>(std::move(map), sizeof(RawTimeMapItem));
  LCHECK(timeMapBuffer_->Count() > 0);
}

// Times before the first item give its origin time, but times after the last extend the line
// through the last two. With 0 mapped to 0 and 1000 to 4000, 250 gives 1000 and 1200 gives 4800.
double FixedTimeMapRawData::MapToOriginSrcTimeMs(double ms) {
  const size_t count = timeMapBuffer_->Count();
  size_t i = LowerBound<RawTimeMapItem>(*timeMapBuffer_, ms,
                                        [](const RawTimeMapItem& it) { return it.sourceTime; });
  if (i == count) --i;
  RawTimeMapItem b{};
  if (i == 0) return timeMapBuffer_->Read(&b, 0) ? b.originTime : ms;
  RawTimeMapItem a{};
  if (!timeMapBuffer_->Read(&a, i - 1) || !timeMapBuffer_->Read(&b, i)) return ms;
  // Equal source times would divide by zero below.
  if (b.sourceTime == a.sourceTime) return b.originTime;
  return a.originTime + (b.originTime - a.originTime) * ((ms - a.sourceTime) / (b.sourceTime - a.sourceTime));
}

}  // namespace zelrender
