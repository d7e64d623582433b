/*
 * Cycles a fixed set of buffers between a free list and a filled list. Init creates the items and
 * the drawing helper, so it comes before any Blit. Blit moves the front free item to the back of
 * the filled list, and Fetch hands out the oldest one once the list is full. A fetched item is in
 * neither list until Release returns it. With capacity 2, the first frame yields nothing and the
 * second yields the first frame's image.
 */
#include <cstdlib>
#include <glm/vec2.hpp>

#include "Algo/AccelerationBuffer.h"
#include "Algo/BlitSource.h"
#include "Util/GPUSyncEvent.h"
#include "Gfx/Gfx.h"
#include "logging/llog.h"

namespace zelrender {

namespace {
constexpr int kBackendOpenGL = 0;
}  // namespace

AcclerationBufferQueue::AcclerationBufferQueue(int32_t capacity) : capacity_(capacity) {}

AcclerationBufferQueue::~AcclerationBufferQueue() = default;

bool AcclerationBufferQueue::Init(int32_t width, int32_t height, uint32_t usage,
                                  AccelerationBuffer::Type type, Oryol::AppContext* context,
                                  PaddingType padding) {
  padding_ = padding;
  graphics_.reset();
  // The reset above destroys the former helper before this one is built; assignment alone would
  // construct the new one first.
  graphics_ = std::make_unique<Graphics>(context);
  // Without this, 0 would reach the fatal default case in the AccelerationBuffer constructor.
  if (static_cast<int32_t>(type) == 0) type = AccelerationBuffer::Type::CVPIXELBUFFER;
  for (int32_t i = 0; i < capacity_; i++) {
    auto item = std::make_shared<BufferItem>();
    item->event = std::make_shared<GPUSyncEvent>(false);
    item->buffer =
        std::make_shared<AccelerationBuffer>(width, height, usage, ColorFormat::RGBA32, type);
    if (!item->buffer->Init(context)) {
      LLOG(E) << "AccelerationBuffer init failed." << " BufferType:" << static_cast<int32_t>(type);
      // Items built before the failure stay in the free list.
      return false;
    }
    freeItems_.push_back(std::move(item));
  }
  return true;
}

bool AcclerationBufferQueue::Blit(const Oryol::Id& srcTexture, const Oryol::Id& srcPass,
                                  Oryol::Gfx& gfx, bool flip, double timestamp) {
  if (freeItems_.empty()) return false;
  // Only looked at, not removed: the overload called below pops this same front item, so nothing
  // may change the free list in between.
  BufferItem& item = *freeItems_.front();
  item.timestamp = timestamp;
  const int32_t dstWidth = item.buffer->GetWidth();
  const int32_t dstHeight = item.buffer->GetHeight();
  const BlitSource source = ResolveBlitSource(gfx, srcTexture, srcPass, dstWidth, dstHeight);
  const bool upsideDown = flip && gfx.Backend() == kBackendOpenGL;
  // Swapping the destination's Y corners does the flip: at height 720 the blit runs from 720 to 0
  // instead of 0 to 720.
  return Blit(srcTexture, source.pass, gfx, 0, 0, source.width, source.height, 0,
              upsideDown ? dstHeight : 0, dstWidth, upsideDown ? 0 : dstHeight);
}

bool AcclerationBufferQueue::Blit(const Oryol::Id& srcTexture, const Oryol::Id& srcPass,
                                  Oryol::Gfx& gfx, int32_t srcX0, int32_t srcY0, int32_t srcX1,
                                  int32_t srcY1, int32_t dstX0, int32_t dstY0, int32_t dstX1,
                                  int32_t dstY1) {
  if (freeItems_.empty()) return false;
  std::shared_ptr<BufferItem> item = std::move(freeItems_.front());
  freeItems_.pop_front();
  if (padding_ == PaddingType::None) {
    // The copy is not waited for here; the event signalled below lets Fetch wait later, so the
    // render thread does not stall on each frame.
    item->buffer->CopyFromTexture(srcTexture, srcPass, false, srcX0, srcY0, srcX1, srcY1, dstX0,
                                  dstY0, dstX1, dstY1);
  } else if (padding_ == PaddingType::Repeat || padding_ == PaddingType::Mirror) {
    // Only extents count for padding, so corners 720 to 0 and 0 to 720 both give 720. Widening to
    // 64 bits keeps extreme corners from overflowing the subtraction.
    const glm::vec2 content(float(std::abs(int64_t(srcX1) - srcX0)),
                            float(std::abs(int64_t(srcY1) - srcY0)));
    const glm::vec2 target(float(std::abs(int64_t(dstX1) - dstX0)),
                           float(std::abs(int64_t(dstY1) - dstY0)));
    Graphics::DrawOptions plain;
    plain.flipY = false;
    gfx.BeginPass(item->buffer->GetPassID());
    if (padding_ == PaddingType::Repeat) {
      graphics_->DrawQuadWithRepeatPadding(srcTexture, plain, content, target);
    } else {
      graphics_->DrawQuadWithMirrorPadding(srcTexture, plain, content, target);
    }
    gfx.EndPass();
  }
  // Has to follow the copy or the padded pass; signalled earlier, the event could let Fetch return
  // before the pixels are written.
  item->event->Singal(&gfx);
  filledItems_.push_back(std::move(item));
  return true;
}

std::shared_ptr<BufferItem> AcclerationBufferQueue::Fetch() {
  // The capacity test matters for 0: both sizes would be 0 and front() would be called on an empty
  // deque.
  if (capacity_ < 1 || int64_t(filledItems_.size()) != int64_t(capacity_)) return nullptr;
  std::shared_ptr<BufferItem> item = std::move(filledItems_.front());
  filledItems_.pop_front();
  // A failed or timed-out wait is logged by the event; the item goes out all the same.
  item->event->Wait(-1);
  return item;
}

bool AcclerationBufferQueue::Release(const std::shared_ptr<BufferItem>& item) {
  // Expects an item obtained from Fetch, returned once. Nothing is checked here, and a later Blit
  // dereferences whatever reaches the front.
  freeItems_.push_back(item);
  return true;
}

// Drops pending frames without waiting for their events. Items already fetched are not touched and
// still need Release.
void AcclerationBufferQueue::Clear() {
  while (!filledItems_.empty()) {
    freeItems_.push_back(std::move(filledItems_.front()));
    filledItems_.pop_front();
  }
}

}  // namespace zelrender
