// Builds every kind of sensor-data record from the input through its checked maker and queries
// it with times taken from the input. Broken camera data must give no record or a defined
// answer, never a crash or an over-read.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "Stabilization/CircularQueue.h"
#include "Stabilization/FixedExposureRawData.h"
#include "Stabilization/FixedGyroRawData.h"
#include "Stabilization/FixedThreeARawData.h"
#include "Stabilization/FixedTimeMapRawData.h"
#include "Stabilization/FixedTimelapseRawData.h"
#include "Util/GyroTimeConverter.h"
#include "logging/llog.h"

namespace {

using namespace zelrender;

// Takes values off the front of the input; zeros once it runs out.
class Input {
 public:
  // Keeps the pointer without copying, so the input must outlive this object.
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  template <typename T>
  T Take() {
    // Starting from zero makes a short tail well defined: with 3 bytes left, a double gets those
    // as its first three bytes and zeros for the rest. The copy also avoids reading from unaligned
    // addresses.
    T v{};
    const size_t n = std::min(sizeof(T), size_ - at_);
    std::memcpy(&v, data_ + at_, n);
    at_ += n;
    return v;
  }
  // A frame of at most `limit` bytes, its length from the input.
  std::vector<uint8_t> Bytes(size_t limit) {
    const size_t n = std::min<size_t>(Take<uint16_t>() % (limit + 1), size_ - at_);
    std::vector<uint8_t> out(data_ + at_, data_ + at_ + n);
    at_ += n;
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// The byte count is not rounded to itemSize, so buffers that end in a partial item are among the
// inputs tried.
std::shared_ptr<RawDataMemBuffer> Mem(const std::vector<uint8_t>& bytes, size_t itemSize) {
  return std::make_shared<RawDataMemBuffer>(
      kerfa::WritableBufferRef(bytes.data(), static_cast<int>(bytes.size())), itemSize);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // One level above error keeps the messages about rejected records from flooding the run.
  vlm::Configuration::GetInstance().minLevel = vlm::LOG_LEVEL_E + 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  std::vector<double> times;
  // The same four times query each record below. They are raw bit patterns, so NaN, infinities,
  // negative and huge values all occur.
  for (int i = 0; i < 4; ++i) times.push_back(in.Take<double>());

  // Gives one to three offsets: a byte of 5 leaves 2, so three. The list is never empty.
  std::vector<double> offsets(1 + in.Take<uint8_t>() % 3);
  for (double& o : offsets) o = in.Take<double>();
  auto exposure = FixedExposureRawData::Make(offsets, Mem(in.Bytes(512), 16), in.Take<double>());
  // A null result means the maker refused the data, which is a good outcome here. Queries run only
  // on a record that was made.
  if (exposure) {
    exposure->SetFrameRate(in.Take<double>());
    for (double t : times) {
      exposure->GetShutterSpeed(t);
      for (size_t s = 0; s < offsets.size(); ++s) {
        exposure->SystemTimestampMsFromVideoPts({static_cast<int>(s), t});
      }
    }
  }

  auto timelapse = FixedTimelapseRawData::Make(in.Take<double>(), Mem(in.Bytes(256), 8));
  if (timelapse) {
    timelapse->SetTimestampScale(in.Take<double>());
    for (double t : times) {
      timelapse->SystemTimestampFromVideoPts(t);
      timelapse->SystemTimestampToVideoPts(t);
    }
    timelapse->TimeList();
    timelapse->Interval();
  }

  // Held in a named local declared before timeMap, so the bytes stay in place for as long as the
  // record or the converter might read them.
  const std::vector<uint8_t> map = in.Bytes(512);
  auto timeMap = FixedTimeMapRawData::Make(
      kerfa::ReadOnlyBufferRef(map.data(), static_cast<int>(map.size())));
  if (timeMap) {
    for (double t : times) timeMap->MapToOriginSrcTimeMs(t);
  }

  auto threeA = FixedThreeARawData::Make(in.Take<double>(), Mem(in.Bytes(480), 48));
  if (threeA) {
    RawThreeAItem item{};
    for (double t : times) {
      threeA->GetISOValue(t);
      threeA->GetItem(t, item);
    }
  }

  std::vector<std::shared_ptr<RawDataBufferBase>> buffers;
  const size_t gyroSize = in.Take<uint8_t>() % 2 ? 56 : 20;
  // Counting down to 0 inclusive makes one to three buffers. Their number is drawn separately from
  // the number of offsets, so the two may disagree.
  for (int i = in.Take<uint8_t>() % 3; i >= 0; --i) buffers.push_back(Mem(in.Bytes(560), gyroSize));
  auto gyro = FixGyroData::Make(static_cast<vlm::Stabilizer::GYROTYPE>(7), offsets, buffers);
  if (gyro) {
    size_t total = 0;
    gyro->Consume(in.Take<uint8_t>(), [&](void*, size_t n, size_t, bool&) { total += n; });
  }

  // A queue in ascending order, as its producer keeps it.
  CircularQueue queue("fuzz", 2 + in.Take<uint8_t>() % 8);
  // The start is 32 bits wide and held in 64, so the at most 11 steps of up to 255 cannot
  // overflow. A step of 0 is possible, which gives equal timestamps.
  int64_t ts = in.Take<int32_t>();
  for (int i = in.Take<uint8_t>() % 12; i > 0; --i) {
    GyroQueueItem item;
    ts += in.Take<uint8_t>();
    item.timestamp = ts;
    item.second = glm::quat(in.Take<float>(), in.Take<float>(), in.Take<float>(), in.Take<float>());
    // Up to 11 items go into a queue created with a size of 2 to 9, so pushing more than that size
    // is covered.
    queue.Push(item);
  }
  for (double t : times) queue.GetGyroData(t);

  GyroTimeConverter converter;
  converter.segmentTimeOffsets = offsets;
  converter.gyroTimeOffset = in.Take<double>();
  // The converter gets the records built above, any of which may be null, so it is tried with many
  // combinations of present and absent data.
  if (exposure) converter.exposures = {exposure};
  converter.timelapse = timelapse;
  converter.timeMap = timeMap;
  converter.resolveMethod = static_cast<GyroTimestampResolveMethod>(in.Take<uint8_t>() % 2);
  // The exposure method is tried only when there is an exposure record to resolve with.
  if (exposure || converter.resolveMethod != GyroTimestampResolveMethod::kExposureData) {
    // The segment index runs from 0 to 3 while there are at most three offsets, so an index past
    // the end is tried too.
    for (double t : times) converter.ToGyroTimeMs({static_cast<int>(in.Take<uint8_t>() % 4), t}, 0);
  }
  return 0;
}
