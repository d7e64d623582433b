/*
 * Looks up shutter times and capture times in a table of exposure records whose binary searches
 * rely on ascending timestamps. Both constructors turn each segment's time offset into the index
 * of its nearest record, so the order of the offsets must match the segment indices that later
 * queries carry. A video time becomes a frame number at the stored rate, and that number is added
 * to the segment's first index to reach a record. SetFrameRate therefore has to run before
 * video-time queries, while shutter queries work without it.
 */
#include "Stabilization/FixedExposureRawData.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Util/StabilizerUtil.h"
#include "logging/llog.h"

namespace zelrender {

void ExposureRawData::SetFrameRate(double fps) {
  frameRate_ = StabilizerUtil::CalculateRealFrameRate(fps);
}

FixedExposureRawData::FixedExposureRawData(double timeOffsetMs,
                                           std::shared_ptr<RawDataMemBuffer> buffer,
                                           double timestampScale)
    : ExposureRawData(timeOffsetMs), buffer_(std::move(buffer)), timestampScale_(timestampScale) {
  FindFirstFrameIdxOffset();
}

FixedExposureRawData::FixedExposureRawData(std::vector<double> timeOffsetsMs,
                                           std::shared_ptr<RawDataMemBuffer> buffer,
                                           double timestampScale)
    : ExposureRawData(std::move(timeOffsetsMs)),
      buffer_(std::move(buffer)),
      timestampScale_(timestampScale) {
  FindFirstFrameIdxOffset();
}

std::shared_ptr<FixedExposureRawData> FixedExposureRawData::Make(
    std::vector<double> timeOffsetsMs, std::shared_ptr<RawDataMemBuffer> buffer,
    double timestampScale) {
  // The upper limit on the count exists because record indices are stored as int32_t; a larger
  // table would be cut short by the casts in the nearest-record search.
  if (!buffer || buffer->ItemSize() != sizeof(RawExposureItem) || buffer->Count() == 0 ||
      buffer->Count() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    LLOG(E) << "exposure data without a whole item";
    return nullptr;
  }
  return std::make_shared<FixedExposureRawData>(std::move(timeOffsetsMs), std::move(buffer),
                                                timestampScale);
}

bool FixedExposureRawData::ReadItem(size_t index, RawExposureItem* item) const {
  return buffer_->Read(item, index);
}

// Narrows a bracket of two neighbouring records, then compares their distances to v. With
// timestamps 100, 200, 300 and v = 250, the bracket ends at indices 1 and 2, both 50 away, and
// index 2 is returned.
int32_t FixedExposureRawData::NearestIndexToExposureTimeOffset(double v,
                                                               RawDataBufferBase& buffer) {
  LCHECK(buffer.Count() > 0);
  if (buffer.Count() == 1) {
    LLOG(W) << "exposure data only has one item, this is a unlikely path";
    return 0;
  }
  int64_t lo = 0;
  int64_t hi = static_cast<int64_t>(buffer.Count()) - 1;
  RawExposureItem item{};
  // The bracket starts on real records and never leaves them, so a v before the first or after the
  // last record needs no clamping. A failed read stops the narrowing and keeps the bracket reached
  // so far.
  while (hi - lo > 1) {
    const int64_t mid = (lo + hi) / 2;
    if (!buffer.Read(&item, static_cast<size_t>(mid))) break;
    if (v > static_cast<double>(item.timestamp)) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  RawExposureItem a{};
  RawExposureItem b{};
  if (!buffer.Read(&a, static_cast<size_t>(lo)) || !buffer.Read(&b, static_cast<size_t>(hi))) {
    return static_cast<int32_t>(lo);
  }
  const double dLo = std::fabs(static_cast<double>(a.timestamp) - v);
  const double dHi = std::fabs(static_cast<double>(b.timestamp) - v);
  return static_cast<int32_t>(dHi > dLo ? lo : hi);
}

void FixedExposureRawData::FindFirstFrameIdxOffset() {
  LCHECK(buffer_ != nullptr);
  LCHECK_EQ(buffer_->ItemSize(), sizeof(RawExposureItem));
  firstFrameIndexOffset_.resize(exposureTimeOffsets_.size());
  for (size_t i = 0; i < exposureTimeOffsets_.size(); ++i) {
    // Offsets are in ms and records in raw units, hence the scaling: at scale 1000, an offset of
    // 12.5 ms is searched for as 12500.
    firstFrameIndexOffset_[i] =
        NearestIndexToExposureTimeOffset(exposureTimeOffsets_[i] * timestampScale_, *buffer_);
  }
}

double FixedExposureRawData::GetShutterSpeed(double systemMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  const size_t count = buffer_->Count();
  if (count == 0) return 0.0;
  // This picks the first record at or after the time, not the nearest: with records at 100 and 200
  // ms, a query for 110 ms reads the one at 200.
  size_t i = LowerBound<RawExposureItem>(*buffer_, systemMs * timestampScale_,
                                         [](const RawExposureItem& it) {
                                           return static_cast<double>(it.timestamp);
                                         });
  if (i == count) i = count - 1;
  RawExposureItem item{};
  return ReadItem(i, &item) ? item.exposure : 0.0;
}

double FixedExposureRawData::SystemTimestampMsFromVideoPts(const vlm::IdxTimed& frame) const {
  LCHECK_OP_TEXT("CHECK_NE(Size() , 0)", Size(), size_t{0}, !=);
  const size_t count = Size();
  LCHECK(frameRate_.has_value())
      << "Must call SetFrameRate if you use exposure data to map system timestamp";
  // Going through uint32_t turns a segment index of -1 into 4294967295, which the range check
  // below then rejects.
  const size_t segmentIndex = static_cast<size_t>(static_cast<uint32_t>(frame.segment_index));
  LCHECK(segmentIndex < firstFrameIndexOffset_.size());
  const double nan = std::numeric_limits<double>::quiet_NaN();

  // p is a fractional frame position within the segment: at a stored rate of 30000/1001, 1001 ms
  // gives 30.
  const double p = frame.time_ms / 1000.0 * *frameRate_;
  if (!std::isfinite(p) || !FitsInt32(p)) return nan;
  const int32_t k = static_cast<int32_t>(std::lround(p));
  const double d = std::fabs(p - static_cast<double>(static_cast<float>(k)));
  const int64_t base = firstFrameIndexOffset_[segmentIndex];
  const int64_t last = static_cast<int64_t>(count) - 1;
  auto clamp = [last](int64_t i) { return std::min(std::max<int64_t>(i, 0), last); };

  RawExposureItem a{};
  // A position within a hundredth of a frame counts as that frame, so p = 12.004 reads record base
  // + 12 directly, without blending in its neighbour.
  if (d < 0.01f) {
    if (!ReadItem(static_cast<size_t>(clamp(base + k)), &a)) return nan;
    return static_cast<double>(a.timestamp) / timestampScale_;
  }
  const int64_t lo = clamp(base + static_cast<int64_t>(std::floor(p)));
  const int64_t hi = clamp(base + static_cast<int64_t>(std::ceil(p)));
  if (!ReadItem(static_cast<size_t>(lo), &a)) return nan;
  // Both indices meet when the position lies beyond an end of the table, which then answers with
  // its end record. Returning here also keeps the divisor below from being zero.
  if (lo == hi) return static_cast<double>(a.timestamp) / timestampScale_;
  RawExposureItem b{};
  if (!ReadItem(static_cast<size_t>(hi), &b)) return nan;
  const double tsLo = static_cast<double>(a.timestamp);
  const double tsHi = static_cast<double>(b.timestamp);
  // Clamped indices that still differ are neighbours, so the weight stays between 0 and 1. With
  // base 100 and p = 2.25, lo is 102, hi is 103 and w is 0.25.
  const double w = (p + static_cast<double>(base) - static_cast<double>(lo)) /
                   static_cast<double>(hi - lo);
  return (tsLo + (tsHi - tsLo) * w) / timestampScale_;
}

}  // namespace zelrender
