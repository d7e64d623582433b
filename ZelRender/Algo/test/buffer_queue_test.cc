// The acceleration buffers and their queue on an offscreen engine under the test command's X
// server: the pipeline of capacities 1 and 2, fetches before the pipeline is full, a type that
// cannot initialise, flipped copies, and repeat padding cropped back by the crop matrix.
#include <gtest/gtest.h>

#include <cmath>
#include <glm/vec4.hpp>

#include "Algo/AccelerationBuffer.h"
#include "Algo/BufferPadding.h"
#include "gl_fixture.h"
#include "vlm_test/log_capture.h"

using namespace Oryol;
using namespace zelrender;
using algo_test::Bytes;

namespace {

constexpr uint32_t kReadBack = BufferUsage::CPU_READ | BufferUsage::GPU_RENDERING;  // 9

// Each test builds its own queues and reaches the engine through the base fixture's ctx and gfx(),
// so no pipeline state passes from one test to the next.
class BufferQueueTest : public algo_test::AlgoGlTest {
 protected:
  // One frame of the render loop: the timestamped blit of a whole source.
  bool BlitFrame(AcclerationBufferQueue& queue, const Target& source, double timestamp,
                 bool flip = false) {
    gfx().BeginFrame();
    // The answer is kept in a variable so that CommitFrame runs after a refused blit too;
    // returning straight from Blit would leave the frame open when the next BeginFrame comes.
    const bool copied = queue.Blit(source.texture, source.pass, gfx(), flip, timestamp);
    gfx().CommitFrame();
    return copied;
  }

  // Sizes the destination from the buffer itself at four bytes per pixel, so a 16 x 8 item gives
  // 512 bytes. EXPECT is used because an ASSERT macro cannot leave a function that returns a
  // value; after a failed download the caller's comparison still runs.
  Bytes Download(const std::shared_ptr<BufferItem>& item) {
    Bytes out(size_t(item->buffer->GetWidth()) * item->buffer->GetHeight() * 4);
    EXPECT_TRUE(item->buffer->DownloadData(out.data(), int32_t(out.size())));
    return out;
  }
};

TEST_F(BufferQueueTest, CapacityOneHandsOutEachCopy) {
  const int w = 16, h = 8;
  const Bytes frame1 = algo_test::RandomRgba(w, h, 11), frame2 = algo_test::RandomRgba(w, h, 12);
  const auto source1 = FilledTarget(w, h, frame1), source2 = FilledTarget(w, h, frame2);
  AcclerationBufferQueue queue(1);
  ASSERT_TRUE(queue.Init(w, h, kReadBack, AccelerationBuffer::Type::CVPIXELBUFFER, &ctx,
                         PaddingType::None));
  EXPECT_EQ(queue.FreeSize(), 1);
  EXPECT_EQ(queue.Fetch(), nullptr);

  ASSERT_TRUE(BlitFrame(queue, source1, 1.0));
  EXPECT_EQ(queue.FreeSize(), 0);
  // The refused blit must also leave the waiting item alone: the fetch below still gives timestamp
  // 1.0 and the bytes of frame 1.
  EXPECT_FALSE(BlitFrame(queue, source2, 2.0)) << "no free item before the release";
  auto item = queue.Fetch();
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->timestamp, 1.0);
  EXPECT_EQ(Download(item), frame1);
  EXPECT_NE(item->buffer->GetPixelBufferRef(), nullptr);
  // The single item is in the test's hands here, neither free nor waiting, until Release gives it
  // back.
  EXPECT_EQ(queue.Fetch(), nullptr);
  EXPECT_TRUE(queue.Release(item));
  EXPECT_EQ(queue.FreeSize(), 1);

  ASSERT_TRUE(BlitFrame(queue, source2, 2.0));
  item = queue.Fetch();
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->timestamp, 2.0);
  EXPECT_EQ(Download(item), frame2);
  queue.Release(item);
}

TEST_F(BufferQueueTest, CapacityTwoHandsOutTheOldestOnceFull) {
  const int w = 16, h = 8;
  const Bytes frame1 = algo_test::RandomRgba(w, h, 21), frame2 = algo_test::RandomRgba(w, h, 22);
  const auto source1 = FilledTarget(w, h, frame1), source2 = FilledTarget(w, h, frame2);
  AcclerationBufferQueue queue(2);
  ASSERT_TRUE(queue.Init(w, h, kReadBack, AccelerationBuffer::Type::OPENGL, &ctx,
                         PaddingType::None));

  // One filled of two: nothing yet, and nothing changes.
  ASSERT_TRUE(BlitFrame(queue, source1, 1.0));
  EXPECT_EQ(queue.Fetch(), nullptr);
  EXPECT_EQ(queue.FreeSize(), 1);
  // The first frame's loop fills the second item too.
  ASSERT_TRUE(BlitFrame(queue, source1, 1.5));
  EXPECT_EQ(queue.FreeSize(), 0);
  auto first = queue.Fetch();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->timestamp, 1.0);
  EXPECT_EQ(Download(first), frame1);
  EXPECT_EQ(first->buffer->GetPixelBufferRef(), nullptr) << "a GL texture buffer";
  queue.Release(first);

  // The release left one free item, so this blit fills the queue again and the next fetch gives
  // the copy stamped 1.5. With two items the output trails the input by one blit.
  ASSERT_TRUE(BlitFrame(queue, source2, 2.0));
  auto second = queue.Fetch();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->timestamp, 1.5);
  EXPECT_EQ(Download(second), frame1) << "the second copy of frame 1";
  queue.Release(second);

  // Clear drops the pipeline back to empty.
  queue.Clear();
  // The copy stamped 2.0 was still waiting and the other item was free, so Clear had something to
  // drop; both items count as free afterwards.
  EXPECT_EQ(queue.FreeSize(), 2);
  EXPECT_EQ(queue.Fetch(), nullptr);
}

TEST_F(BufferQueueTest, InitTypes) {
  {
    AcclerationBufferQueue queue(2);
    ASSERT_TRUE(queue.Init(8, 8, kReadBack, static_cast<AccelerationBuffer::Type>(0), &ctx,
                           PaddingType::None));
    const auto source = FilledTarget(8, 8, algo_test::RandomRgba(8, 8, 31));
    ASSERT_TRUE(BlitFrame(queue, source, 0));
    // Capacity two hands out nothing until both items are filled, hence the second blit of the
    // same source before the fetch.
    ASSERT_TRUE(BlitFrame(queue, source, 0));
    auto item = queue.Fetch();
    ASSERT_NE(item, nullptr);
    EXPECT_NE(item->buffer->GetPixelBufferRef(), nullptr) << "type 0 is the pixel buffer";
    queue.Release(item);
  }
  {
    AcclerationBufferQueue queue(2);
    // Starts as true so that the check below can pass only through Init's own answer.
    bool ok = true;
    const std::string log = vlm_test::CapturedLog([&] {
      ok = queue.Init(8, 8, kReadBack, AccelerationBuffer::Type::AHARDWAREBUFFER, &ctx,
                      PaddingType::None);
    });
    EXPECT_FALSE(ok);
    const std::string record = "AccelerationBuffer init failed. BufferType:2";
    const size_t at = log.find(record);
    ASSERT_NE(at, std::string::npos) << log;
    // The search resumes one character past the first hit: a queue of two items must still log its
    // failure once, not once per item.
    EXPECT_EQ(log.find(record, at + 1), std::string::npos) << "one record";
    EXPECT_TRUE(vlm_test::Contains(log, " E AcclerationBufferQueue.cc:")) << log;
    // After a failed Init the queue offers no free item despite its capacity of two, and fetching
    // is still allowed and gives null.
    EXPECT_EQ(queue.FreeSize(), 0);
    EXPECT_EQ(queue.Fetch(), nullptr);
  }
  {
    // Capacity zero is no error for Init, but there is never an item to fill, so the blit is
    // refused and the fetch is empty.
    AcclerationBufferQueue queue(0);
    ASSERT_TRUE(queue.Init(8, 8, kReadBack, AccelerationBuffer::Type::OPENGL, &ctx,
                           PaddingType::None));
    const auto source = FilledTarget(8, 8, algo_test::RandomRgba(8, 8, 32));
    EXPECT_FALSE(BlitFrame(queue, source, 0));
    EXPECT_EQ(queue.Fetch(), nullptr);
  }
}

TEST_F(BufferQueueTest, FlipGivesAnUpsideDownCopy) {
  const int w = 16, h = 8;
  const Bytes frame = algo_test::RandomRgba(w, h, 41);
  const auto source = FilledTarget(w, h, frame);
  for (const bool flip : {false, true}) {
    SCOPED_TRACE(flip);
    AcclerationBufferQueue queue(1);
    ASSERT_TRUE(queue.Init(w, h, kReadBack, AccelerationBuffer::Type::CVPIXELBUFFER, &ctx,
                           PaddingType::None));
    ASSERT_TRUE(BlitFrame(queue, source, 0, flip));
    auto item = queue.Fetch();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(Download(item), flip ? algo_test::FlipRows(frame, w, h) : frame);
  }
}

TEST_F(BufferQueueTest, RepeatPaddingIsCentredAndCroppedBack) {
  // The buffer is 200 columns wider than the source, and centring puts half of that, 100 columns,
  // on each side.
  const int srcW = 800, bufW = 1000, h = 4, border = 100;
  const Bytes frame = algo_test::RandomRgba(srcW, h, 51);
  const auto source = FilledTarget(srcW, h, frame);
  AcclerationBufferQueue queue(1);
  ASSERT_TRUE(queue.Init(bufW, h, kReadBack, AccelerationBuffer::Type::CVPIXELBUFFER, &ctx,
                         PaddingType::Repeat));
  ASSERT_TRUE(BlitFrame(queue, source, 0));
  auto item = queue.Fetch();
  ASSERT_NE(item, nullptr);
  const Bytes got = Download(item);

  // Column x of the buffer shows source column (x - 100) wrapped around.
  int worst = 0;
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < bufW; x++) {
      // The % operator keeps the sign of its left side, so srcW is added before the second %.
      // Column 0 gives -100, then 700; column 950 gives 850, then 50.
      const int sx = ((x - border) % srcW + srcW) % srcW;
      for (int c = 0; c < 4; c++) {
        const int d = int(got[(size_t(y) * bufW + x) * 4 + c]) -
                      int(frame[(size_t(y) * srcW + sx) * 4 + c]);
        worst = std::max(worst, std::abs(d));
      }
    }
  }
  EXPECT_LE(worst, 1);

  // The crop matrix takes each content column's centre to its buffer column.
  const glm::mat4 crop = ResolvePaddedTexCropMat(bufW, h, srcW, h, PaddingType::Repeat);
  // The first, a middle and the last column. Column 0 has its centre at 0.5 / 800 = 0.000625;
  // scaled by 0.8 and moved by 0.1 it becomes 0.1005, which is 100.5 of 1000 and floors to 100.
  // Using centres keeps the floor half a column away from a rounding error.
  for (const int column : {0, 1, 399, 799}) {
    const glm::vec4 uv = crop * glm::vec4((column + 0.5f) / srcW, 0.5f, 0.0f, 1.0f);
    EXPECT_EQ(int(std::floor(uv.x * bufW)), column + border);
    EXPECT_FLOAT_EQ(uv.y, 0.5f);
  }
}

}  // namespace
