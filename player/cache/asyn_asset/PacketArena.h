// Payload memory for the packets the read-ahead keeps. FFmpeg hands every packet out in a
// buffer of its own from malloc; kept by the tens of MiB, each one lands on fresh pages, and
// faulting them in costs the reading thread more than the reading itself. The arena copies each
// payload into large blocks (2 MiB-aligned, transparent huge pages asked for) and hands it back
// as an FFmpeg buffer reference over its slot, so FFmpeg's own buffer goes back to malloc warm
// for the next read.
//
//   PacketArena arena;                   // one writer thread
//   arena.Adopt(sample->packet.get());   // same bytes and padding, now in a block
//
// A block lives until its last packet is released, on any thread. Empty blocks of the usual
// size wait in one process-wide pool (at most kMaxIdleBlocks, their pages given to the kernel
// to take back when it needs them) for the next arena; packets over a quarter of a block get a
// mapping of their own that goes with them.
//
// Beyond the packet bytes a storage counts, the memory held is at most 127 bytes per packet
// (padding and alignment), less than a quarter block at the end of each filled block, and the
// block being filled.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
#include <libavcodec/packet.h>
}

namespace vlm {

class PacketArena {
 public:
  static constexpr size_t kBlockSize = size_t{4} << 20;
  static constexpr size_t kMaxIdleBlocks = 8;

  PacketArena() = default;
  ~PacketArena();
  PacketArena(const PacketArena&) = delete;
  PacketArena& operator=(const PacketArena&) = delete;

  // Moves the packet's payload into a block: the same bytes followed by FFmpeg's zeroed input
  // padding; properties and side data stay. False, the packet unchanged, for an empty packet
  // or when no memory can be had.
  bool Adopt(AVPacket* packet);
  // Lets go of the block being filled; its packets keep it alive.
  void Release();

  // Empty blocks waiting in the process-wide pool.
  static size_t IdleBlocks();

  struct Block;

 private:
  Block* current_ = nullptr;
  size_t used_ = 0;
};

}  // namespace vlm
