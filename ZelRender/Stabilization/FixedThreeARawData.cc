/*
 * Finds 3A records by time, either whole or as an interpolated ISO value. Each query adds the time
 * offset to reach the records' clock, then uses a binary search that needs ascending timestamps.
 */
#include "Stabilization/FixedThreeARawData.h"

#include <algorithm>
#include <cmath>

#include "logging/llog.h"

namespace zelrender {
namespace {

double Timestamp(const RawThreeAItem& item) { return static_cast<double>(item.timestamp); }
// The shift leaves 13 bits, so the value ranges from 0 to 8191; a word of 209715200 gives 400.
double Iso(const RawThreeAItem& item) { return static_cast<double>(item.isoWord >> 19); }

}  // namespace

FixedThreeARawData::FixedThreeARawData(double timeOffsetMs,
                                       std::shared_ptr<RawDataMemBuffer> buffer)
    : buffer_(std::move(buffer)), timeOffset_(timeOffsetMs) {
  LCHECK(buffer_ != nullptr);
  LCHECK_EQ(buffer_->ItemSize(), sizeof(RawThreeAItem));
}

std::shared_ptr<FixedThreeARawData> FixedThreeARawData::Make(
    double timeOffsetMs, std::shared_ptr<RawDataMemBuffer> buffer) {
  if (!buffer || buffer->ItemSize() != sizeof(RawThreeAItem)) return nullptr;
  return std::make_shared<FixedThreeARawData>(timeOffsetMs, std::move(buffer));
}

// Times after the last record use the last one. An empty buffer gives index 0, leaving the
// caller's Read to report the failure.
size_t FixedThreeARawData::IndexAt(double target) {
  const size_t count = buffer_->Count();
  const size_t i = LowerBound<RawThreeAItem>(*buffer_, target, Timestamp);
  return (i == count && count > 0) ? count - 1 : i;
}

// Reading into a local first leaves the caller's item untouched when the read fails.
bool FixedThreeARawData::GetItem(double ms, RawThreeAItem& item) {
  RawThreeAItem local{};
  if (!buffer_->Read(&local, IndexAt(ms + timeOffset_))) return false;
  item = local;
  return true;
}

unsigned FixedThreeARawData::GetISOValue(double ms) {
  const double target = ms + timeOffset_;
  const size_t i = IndexAt(target);
  RawThreeAItem a{};
  if (i == 0) return buffer_->Read(&a, 0) ? static_cast<unsigned>(Iso(a)) : 0u;
  RawThreeAItem b{};
  if (!buffer_->Read(&a, i - 1) || !buffer_->Read(&b, i)) return 0u;
  // Taking the smaller time holds r at 1 beyond the last record instead of extrapolating. Between
  // 100 ms at ISO 200 and 200 ms at ISO 400, a target of 150 gives r = 0.5 and ISO 300.
  const double r = (std::min(Timestamp(b), target) - Timestamp(a)) / (Timestamp(b) - Timestamp(a));
  const double ia = Iso(a);
  const double ib = Iso(b);
  const double v = ib >= ia ? r * (ib - ia) + ia : ia - r * (ia - ib);
  // The ISO lies between the two records; a time that is no number gives the earlier one.
  if (!(v >= 0.0 && v <= 8191.0)) return static_cast<unsigned>(ia);
  return static_cast<unsigned>(v);
}

}  // namespace zelrender
