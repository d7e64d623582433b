// InterruptIO from another thread ends a read stalled by the server.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "Source/MemCachedFileBuffer.h"
#include "Source/RawDataBuffer.h"
#include "Source/test/http_fixture.h"
#include "iosource/ffmpeg_util.h"

namespace zelrender {
namespace {

struct Item64 {
  uint8_t bytes[64];
};

TEST(InterruptIO, EndsAStalledFileBufferRead) {
  vlm::InitFFmpeg();
  // The default stall at 4096 leaves half of the 8192 bytes unsent, so a batch of 128 * 64 bytes
  // can't complete.
  test::LoopbackServer server(std::vector<uint8_t>(8192, 5));
  ASSERT_TRUE(server.ok());
  auto buffer =
      std::make_shared<RawDataFileBuffer>(server.Url("/stall.bin"), 0, 8192, 64, "");
  // Waiting for the stall first makes the interrupt arrive while the read is already under way.
  std::thread interrupter([&] {
    server.WaitStalled();
    buffer->InterruptIO();
  });
  std::vector<uint8_t> out(8192);
  EXPECT_FALSE(buffer->ReadBatch(0, 128, out.data()));
  // Release comes only after the read has returned, so the interrupt and not the server ends it.
  interrupter.join();
  server.Release();
}

TEST(InterruptIO, EndsAStalledMemCachedRead) {
  vlm::InitFFmpeg();
  // The stall comes after the read-ahead buffer has served the opening seek.
  constexpr size_t kBytes = 4 << 20;
  test::LoopbackServer server(std::vector<uint8_t>(kBytes, 5), 3 << 20);
  ASSERT_TRUE(server.ok());
  MemCachedFileBuffer<Item64> buffer(server.Url("/stall.bin"), 0, kBytes, "");
  std::thread interrupter([&] {
    server.WaitStalled();
    buffer.InterruptIO();
  });
  std::vector<Item64> items;
  // 4 MiB / 64 = 65536 items, of which the server sends only the first 3 MiB.
  EXPECT_FALSE(buffer.ReadBatch(0, kBytes / sizeof(Item64), items));
  interrupter.join();
  server.Release();
}

}  // namespace
}  // namespace zelrender
