#include "PacketArena.h"

#include <sys/mman.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

extern "C" {
#include <libavcodec/defs.h>
#include <libavutil/buffer.h>
}

namespace vlm {

struct PacketArena::Block {
  uint8_t* data = nullptr;
  size_t size = 0;
  // One for each packet in the block and one for the arena filling it.
  std::atomic<int64_t> refs{0};
};

namespace {

using Block = PacketArena::Block;

constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kPageSize = 4096;
constexpr size_t kLargePacket = PacketArena::kBlockSize / 4;
constexpr size_t kSlotAlign = 64;  // what av_malloc gives, for decoders' vector loads
// Below this a payload is copied through the cache: the write-combining stores only pay off
// for runs of many lines.
constexpr size_t kStreamingCopyMin = 16 * 1024;

size_t RoundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

// `size` bytes (a multiple of 4 KiB) starting on a 2 MiB boundary, so that the kernel can back
// each whole 2 MiB of them with a huge page: one fault per 2 MiB in place of one per 4 KiB.
uint8_t* MapBlockMemory(size_t size) {
  const size_t span = size + kHugePage;
  void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = RoundUp(start, kHugePage);
  const size_t head = aligned - start;
  const size_t tail = span - head - size;
  if (head > 0) munmap(raw, head);
  if (tail > 0) munmap(reinterpret_cast<void*>(aligned + size), tail);
  auto* data = reinterpret_cast<uint8_t*>(aligned);
#if defined(MADV_HUGEPAGE)
  madvise(data, size, MADV_HUGEPAGE);  // a hint: without it the block works on small pages
#endif
  return data;
}

Block* NewBlock(size_t size) {
  uint8_t* data = MapBlockMemory(size);
  if (data == nullptr) return nullptr;
  auto* block = new (std::nothrow) Block;
  if (block == nullptr) {
    munmap(data, size);
    return nullptr;
  }
  block->data = data;
  block->size = size;
  return block;
}

void DeleteBlock(Block* block) {
  munmap(block->data, block->size);
  delete block;
}

// Empty blocks of the usual size, kept for the next arena so that steady reading faults in no
// new pages. Never destroyed: packets may be released during static destruction.
class BlockPool {
 public:
  static BlockPool& Get() {
    static BlockPool* pool = new BlockPool;
    return *pool;
  }

  Block* Take(size_t size) {
    if (size == PacketArena::kBlockSize) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!idle_.empty()) {
        Block* block = idle_.back();
        idle_.pop_back();
        return block;
      }
    }
    return NewBlock(size);
  }

  void Give(Block* block) {
    if (block->size == PacketArena::kBlockSize) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (idle_.size() < PacketArena::kMaxIdleBlocks) {
#if defined(MADV_FREE)
        // The kernel may take the pages back under memory pressure; until it does, they come
        // back with no fault.
        madvise(block->data, block->size, MADV_FREE);
#endif
        idle_.push_back(block);
        return;
      }
    }
    DeleteBlock(block);
  }

  size_t IdleCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return idle_.size();
  }

 private:
  BlockPool() { idle_.reserve(PacketArena::kMaxIdleBlocks); }

  std::mutex mutex_;
  std::vector<Block*> idle_;
};

void Unref(Block* block) {
  if (block->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) BlockPool::Get().Give(block);
}

void FreeSlot(void* opaque, uint8_t*) { Unref(static_cast<Block*>(opaque)); }

// Kept packets are read again only much later (by a decoder, or after a seek), so large
// payloads bypass the cache rather than push the reading's working set out of it.
void CopyPayload(uint8_t* dst, const uint8_t* src, size_t size) {
#if defined(__SSE2__)
  if (size >= kStreamingCopyMin) {
    size_t i = 0;
    for (; i + 64 <= size; i += 64) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 16));
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 32));
      const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 48));
      _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i), a);
      _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 16), b);
      _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 32), c);
      _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 48), d);
    }
    std::memcpy(dst + i, src + i, size - i);
    // Streaming stores are weakly ordered: they must be visible before the packet is handed on.
    _mm_sfence();
    return;
  }
#endif
  std::memcpy(dst, src, size);
}

}  // namespace

PacketArena::~PacketArena() { Release(); }

void PacketArena::Release() {
  if (current_ != nullptr) Unref(current_);
  current_ = nullptr;
  used_ = 0;
}

bool PacketArena::Adopt(AVPacket* packet) {
  if (packet == nullptr || packet->data == nullptr || packet->size <= 0) return false;
  const auto size = static_cast<size_t>(packet->size);
  const size_t slot = RoundUp(size + AV_INPUT_BUFFER_PADDING_SIZE, kSlotAlign);
  Block* block = nullptr;
  uint8_t* dst = nullptr;
  if (slot > kLargePacket) {
    // A mapping of its own, gone with the packet: in a block it could leave most of the block's
    // end unused.
    block = BlockPool::Get().Take(RoundUp(slot, kPageSize));
    if (block == nullptr) return false;
    block->refs.store(1, std::memory_order_relaxed);
    dst = block->data;
  } else {
    if (current_ == nullptr || current_->size - used_ < slot) {
      Release();
      current_ = BlockPool::Get().Take(kBlockSize);
      if (current_ == nullptr) return false;
      current_->refs.store(1, std::memory_order_relaxed);
    }
    block = current_;
    block->refs.fetch_add(1, std::memory_order_relaxed);
    dst = block->data + used_;
    used_ += slot;
  }
  AVBufferRef* buf = av_buffer_create(dst, static_cast<size_t>(slot), FreeSlot, block, 0);
  if (buf == nullptr) {
    Unref(block);
    return false;
  }
  CopyPayload(dst, packet->data, size);
  // Decoders may read the padding: FFmpeg requires it zeroed.
  std::memset(dst + size, 0, slot - size);
  av_buffer_unref(&packet->buf);
  packet->buf = buf;
  packet->data = dst;
  return true;
}

size_t PacketArena::IdleBlocks() { return BlockPool::Get().IdleCount(); }

}  // namespace vlm
