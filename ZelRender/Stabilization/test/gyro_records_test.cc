/*
 * Checks how FixGyroData hands timestamped gyro items to a consumer callback, from regions of a
 * file and from memory buffers. GyroItems builds byte runs whose items begin with their timestamp,
 * and ConsumeAll reads those timestamps back, so a test can compare order and repeats by number
 * alone. Overlaps between file segments are expected to be dropped and those between memory
 * buffers kept; the remaining cases pin down what a failed walk returns and logs.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Stabilization/FixedGyroRawData.h"
#include "Stabilization/test/record_fixtures.h"
#include "extra_info/gyro_data_parser.h"
#include "iosource/ffmpeg_util.h"
#include "iosource/test/media_test_support.h"

namespace zelrender {
namespace {

using vlm::test::CountOf;
using vlm::test::LogCapture;

const auto kType = static_cast<vlm::Stabilizer::GYROTYPE>(7);

// Items of `itemSize` bytes with timestamps first..last, step 1; the rest of each item is a
// copy of its timestamp's low byte.
std::vector<uint8_t> GyroItems(size_t itemSize, int64_t first, int64_t last) {
  std::vector<uint8_t> bytes;
  for (int64_t ts = first; ts <= last; ++ts) {
    // The fill comes first and the timestamp is copied over it, so itemSize must be at least 8.
    // For ts = 1000 (0x3E8) the filler bytes are 0xE8.
    std::vector<uint8_t> item(itemSize, static_cast<uint8_t>(ts));
    std::memcpy(item.data(), &ts, sizeof(ts));
    bytes.insert(bytes.end(), item.begin(), item.end());
  }
  return bytes;
}

std::vector<int64_t> ConsumeAll(FixGyroData& gyro, size_t batch, size_t itemSize,
                                std::vector<size_t>* batchNumbers = nullptr) {
  std::vector<int64_t> seen;
  EXPECT_TRUE(gyro.Consume(batch, [&](void* items, size_t count, size_t number, bool&) {
    if (batchNumbers != nullptr) batchNumbers->push_back(number);
    for (size_t i = 0; i < count; ++i) {
      int64_t ts = 0;
      // Copied out rather than read through an int64_t pointer, since nothing here guarantees that
      // an item starts on an eight-byte boundary.
      std::memcpy(&ts, static_cast<uint8_t*>(items) + i * itemSize, sizeof(ts));
      seen.push_back(ts);
    }
  }));
  return seen;
}

class GyroSegments : public testing::TestWithParam<size_t> {
 protected:
  void SetUp() override {
    vlm::InitFFmpeg();
    ASSERT_TRUE(dir_.ok());
  }
  vlm::test::TempDir dir_;
};

TEST_P(GyroSegments, OverlappingFileRegionsAreConsumedOnceInOrder) {
  const size_t itemSize = GetParam();
  // Three segments whose first items repeat the end of the one before, in one file, with a
  // few unrelated bytes between them.
  const std::vector<std::pair<int64_t, int64_t>> ranges = {{1000, 1099}, {1080, 1179},
                                                           {1150, 1259}};
  std::vector<uint8_t> file(37, 0xCC);
  std::vector<std::pair<size_t, size_t>> regions;
  for (const auto& r : ranges) {
    const auto items = GyroItems(itemSize, r.first, r.second);
    // Both ends are taken before the insert, while file.size() is still the start of this segment;
    // the end is one past its last byte.
    regions.emplace_back(file.size(), file.size() + items.size());
    file.insert(file.end(), items.begin(), items.end());
    file.insert(file.end(), 11, 0xCC);
  }
  const std::string path = dir_.File("gyro.bin");
  ASSERT_TRUE(vlm::test::WriteBytes(path, file));
  std::vector<std::shared_ptr<RawDataBufferBase>> buffers;
  for (const auto& region : regions) {
    buffers.push_back(
        std::make_shared<RawDataFileBuffer>(path, region.first, region.second, itemSize, ""));
  }
  auto gyro = FixGyroData::Make(kType, {0.0, 100.0, 200.0}, buffers);
  ASSERT_NE(gyro, nullptr);
  // The segments hold 100 + 100 + 110 = 310 items, of which 20 (1080..1099) and 30 (1150..1179)
  // are repeats, leaving 260.
  EXPECT_EQ(gyro->Size(), 260u);
  EXPECT_TRUE(gyro->IsStream());
  std::vector<size_t> numbers;
  const std::vector<int64_t> seen = ConsumeAll(*gyro, 16, itemSize, &numbers);
  std::vector<int64_t> want;
  for (int64_t ts = 1000; ts <= 1259; ++ts) want.push_back(ts);
  EXPECT_EQ(seen, want);
  // Batch numbers run on from 0 across segment borders instead of restarting with each region.
  for (size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], i);
  EXPECT_EQ(gyro->Size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(ItemSizes, GyroSegments,
                         testing::Values(sizeof(extra_info::MotionItem),
                                         sizeof(extra_info::RawGyroItem)));

TEST(FixGyroData, MemoryBuffersAndFailures) {
  auto a = test::MemOfBytes(GyroItems(56, 0, 9), 56);
  auto b = test::MemOfBytes(GyroItems(56, 5, 14), 56);
  FixGyroData gyro(kType, {0.0, 1.0}, {a, b});
  EXPECT_FALSE(gyro.IsStream());
  EXPECT_EQ(gyro.Size(), 20u);  // memory runs are not trimmed
  EXPECT_EQ(ConsumeAll(gyro, 0, 56).size(), 20u);
  EXPECT_EQ(gyro.Reserved(), 0);

  FixGyroData none(kType, std::vector<double>{}, {});
  EXPECT_FALSE(none.Consume(0, [](void*, size_t, size_t, bool&) {}));
  EXPECT_FALSE(none.IsStream());

  // The null buffer comes second, so the callback gets the first buffer's items before Consume
  // returns false: a consumer can have seen data from a walk that fails.
  FixGyroData holed(kType, {0.0, 1.0}, {test::MemOfBytes(GyroItems(20, 0, 3), 20), nullptr});
  LogCapture capture;
  size_t calls = 0;
  EXPECT_FALSE(holed.Consume(0, [&](void*, size_t, size_t, bool&) { ++calls; }));
  EXPECT_EQ(calls, 1u);
  EXPECT_EQ(CountOf(capture.Stop(),
                    "buffer is empty, please check resolve sequence stabilizer is correct"),
            1u);
  EXPECT_EQ(FixGyroData::Make(kType, {0.0}, {test::MemOfBytes(GyroItems(24, 0, 3), 24)}), nullptr);
}

TEST(FixGyroData, FailedWalkIsReported) {
  vlm::InitFFmpeg();
  vlm::test::TempDir dir;
  // The region describes ten 56-byte items in a file that is never created. Building the buffer
  // and the record still works; the failure shows only in Consume.
  auto missing = std::make_shared<RawDataFileBuffer>(dir.File("none.bin"), 0, 560, 56, "");
  FixGyroData gyro(kType, 0.0, missing);
  LogCapture capture;
  EXPECT_FALSE(gyro.Consume(0, [](void*, size_t, size_t, bool&) {}));
  EXPECT_EQ(CountOf(capture.Stop(), "input gyro data to stabilizer fail"), 1u);
}

}  // namespace
}  // namespace zelrender
