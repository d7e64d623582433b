/*
 * Hands the gyro items of consecutive segments to a callback in batches, buffer by buffer.
 * Building from a list of buffers first moves the start of file-backed ones past items the
 * previous segment already covered, so this trimming is done before Consume drains them. The
 * single-buffer constructor has no earlier segment to compare with and skips it.
 */
#include "Stabilization/FixedGyroRawData.h"

#include <cstring>
#include <limits>

#include "extra_info/gyro_data_parser.h"
#include "logging/llog.h"

namespace zelrender {
namespace {

bool IsGyroItemSize(size_t size) {
  return size == sizeof(extra_info::MotionItem) || size == sizeof(extra_info::RawGyroItem);
}

}  // namespace

FixGyroData::FixGyroData(vlm::Stabilizer::GYROTYPE type, double timeOffsetMs,
                         std::shared_ptr<RawDataBufferBase> buffer)
    : GyroRawData(type, timeOffsetMs), buffers_{std::move(buffer)} {}

FixGyroData::FixGyroData(vlm::Stabilizer::GYROTYPE type, std::vector<double> timeOffsetsMs,
                         std::vector<std::shared_ptr<RawDataBufferBase>> buffers)
    : GyroRawData(type, std::move(timeOffsetsMs)), buffers_(std::move(buffers)) {
  UpdateStreamBufOffset();
}

// Null buffers pass this check: size counting, interruption and trimming skip them, but Consume
// fails when it reaches one.
std::shared_ptr<FixGyroData> FixGyroData::Make(
    vlm::Stabilizer::GYROTYPE type, std::vector<double> timeOffsetsMs,
    std::vector<std::shared_ptr<RawDataBufferBase>> buffers) {
  for (const auto& buffer : buffers) {
    if (buffer && !IsGyroItemSize(buffer->ItemSize())) {
      LLOG(E) << "buffer has invaild gyro item";
      return nullptr;
    }
  }
  return std::make_shared<FixGyroData>(type, std::move(timeOffsetsMs), std::move(buffers));
}

void FixGyroData::UpdateStreamBufOffset() {
  // The first buffer decides for the whole list: if it is null or not file-backed, no buffer is
  // trimmed.
  if (buffers_.empty() || !buffers_[0] ||
      dynamic_cast<RawDataFileBuffer*>(buffers_[0].get()) == nullptr) {
    return;
  }
  // 56-byte timestamps compare signed from the smallest value; 20-byte ones unsigned from 0.
  int64_t lastSigned = std::numeric_limits<int64_t>::min();
  uint64_t lastUnsigned = 0;
  for (const auto& buffer : buffers_) {
    if (!buffer) continue;
    const size_t itemSize = buffer->ItemSize();
    const bool motion = itemSize == sizeof(extra_info::MotionItem);
    if (!IsGyroItemSize(itemSize)) {
      LCHECK(false) << "buffer has invaild gyro item";
    }
    // The scratch space has the size of the larger item, so it holds either kind.
    uint8_t item[sizeof(extra_info::MotionItem)];
    // Both item kinds are read as starting with an 8-byte timestamp; memcpy is used because the
    // byte array has no alignment guarantee for int64_t.
    auto newer = [&](const uint8_t* bytes) {
      int64_t ts = 0;
      std::memcpy(&ts, bytes, sizeof(ts));
      return motion ? ts > lastSigned : static_cast<uint64_t>(ts) > lastUnsigned;
    };
    const size_t count = buffer->Count();
    for (size_t i = 0; i < count; ++i) {
      if (!buffer->Read(item, i)) break;
      if (!newer(item)) continue;
      // LastItem overwrites the scratch item, so the timestamp taken below is the segment's last
      // one, while i still marks the first item to keep. If the previous segment ended at 1000 and
      // this one holds 980, 990, 1010, 1020 in 56-byte items, the start moves to byte 112 and 1020
      // becomes the new limit.
      if (buffer->LastItem(item)) {
        buffer->SetStartOffset(i * itemSize);
        int64_t ts = 0;
        std::memcpy(&ts, item, sizeof(ts));
        if (motion) {
          lastSigned = ts;
        } else {
          lastUnsigned = static_cast<uint64_t>(ts);
        }
      }
      break;
    }
  }
}

// Batch numbers run on across buffers: after three batches from the first, the second starts at 3.
// The stop flag goes to the current buffer's own Consume; this loop ends early only on a null
// buffer or a failure, and batches delivered by then are not taken back.
bool FixGyroData::Consume(size_t batchLimit, const Callback& callback) {
  if (buffers_.empty()) return false;
  size_t batchNumber = 0;
  for (const auto& buffer : buffers_) {
    if (!buffer) {
      LLOG(E) << "buffer is empty, please check resolve sequence stabilizer is correct";
      return false;
    }
    const bool ok = buffer->Consume(batchLimit, [&](void* items, size_t count, bool& stop) {
      callback(items, count, batchNumber, stop);
      ++batchNumber;
    });
    if (!ok) {
      LLOG(E) << "input gyro data to stabilizer fail";
      return false;
    }
  }
  return true;
}

size_t FixGyroData::Size() {
  size_t total = 0;
  for (const auto& buffer : buffers_) {
    if (buffer) total += buffer->Count();
  }
  return total;
}

void FixGyroData::InterruptIO() {
  for (const auto& buffer : buffers_) {
    if (buffer) buffer->InterruptIO();
  }
}

// The first non-null buffer answers for the whole list.
bool FixGyroData::IsStream() {
  for (const auto& buffer : buffers_) {
    if (buffer) return buffer->IsStream();
  }
  return false;
}

}  // namespace zelrender
