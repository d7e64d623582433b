#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "asyn_asset/AsynMediaAsset.h"
#include "asyn_asset/PacketArena.h"
#include "iosource/test/media_test_support.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace vlm {
namespace {

using test::MediaFixtures;
using test::PatternBytes;

std::shared_ptr<ZelPacket> PatternPacket(size_t size, uint32_t seed) {
  const std::vector<uint8_t> bytes = PatternBytes(size, seed);
  std::shared_ptr<ZelPacket> packet = NewPacketFromBuf(
      bytes.data(), static_cast<int>(size), 1000 + seed, 900 + seed, seed % 2 == 0, 1);
  uint8_t* side = av_packet_new_side_data(packet.get(), AV_PKT_DATA_NEW_EXTRADATA, 3);
  std::memcpy(side, "abc", 3);
  return packet;
}

bool PaddingZero(const AVPacket& packet) {
  const uint8_t* end = packet.data + packet.size;
  return std::all_of(end, end + AV_INPUT_BUFFER_PADDING_SIZE, [](uint8_t b) { return b == 0; });
}

// Sizes around the copy's two paths, the largest packets kept in a block (the fourth starts a
// new one) and packets given a mapping of their own.
TEST(PacketArenaTest, AdoptedPacketsKeepBytesPaddingAndProperties) {
  const size_t block = PacketArena::kBlockSize;
  const size_t inBlock = block / 4 - AV_INPUT_BUFFER_PADDING_SIZE;
  const std::vector<size_t> sizes = {1,       63,          64,          16383,   16384,
                                     16391,   150001,      inBlock,     inBlock, inBlock,
                                     inBlock, inBlock + 1, block - 64,  4096,    block + 1,
                                     3 * block + 12345};
  PacketArena arena;
  std::vector<std::shared_ptr<ZelPacket>> kept;
  for (size_t i = 0; i < sizes.size(); ++i) {
    SCOPED_TRACE(sizes[i]);
    const auto seed = static_cast<uint32_t>(i + 1);
    std::shared_ptr<ZelPacket> packet = PatternPacket(sizes[i], seed);
    const uint8_t* old = packet->data;
    ASSERT_TRUE(arena.Adopt(packet.get()));
    EXPECT_NE(packet->data, old);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(packet->data) % 64, 0u);
    EXPECT_EQ(packet->size, static_cast<int>(sizes[i]));
    EXPECT_GE(packet->buf->size, sizes[i] + AV_INPUT_BUFFER_PADDING_SIZE);
    EXPECT_EQ(packet->pts, 1000 + seed);
    EXPECT_EQ(packet->dts, 900 + seed);
    EXPECT_EQ(packet->flags & AV_PKT_FLAG_KEY, seed % 2 == 0 ? AV_PKT_FLAG_KEY : 0);
    size_t side_size = 0;
    const uint8_t* side = av_packet_get_side_data(packet.get(), AV_PKT_DATA_NEW_EXTRADATA,
                                                  &side_size);
    ASSERT_EQ(side_size, 3u);
    EXPECT_EQ(std::memcmp(side, "abc", 3), 0);
    EXPECT_TRUE(PaddingZero(*packet));
    // The only reference: writable where it lies, as FFmpeg's own buffer would be.
    const uint8_t* placed = packet->data;
    ASSERT_EQ(av_packet_make_writable(packet.get()), 0);
    EXPECT_EQ(packet->data, placed);
    kept.push_back(std::move(packet));
  }
  // Written after all the others: no slot overlaps another.
  for (size_t i = 0; i < sizes.size(); ++i) {
    SCOPED_TRACE(sizes[i]);
    const std::vector<uint8_t> want = PatternBytes(sizes[i], static_cast<uint32_t>(i + 1));
    EXPECT_EQ(std::memcmp(kept[i]->data, want.data(), want.size()), 0);
    EXPECT_TRUE(PaddingZero(*kept[i]));
  }
  // A grown packet leaves its slot intact for the neighbours.
  ASSERT_EQ(av_grow_packet(kept[1].get(), 200000), 0);
  const std::vector<uint8_t> next = PatternBytes(sizes[2], 3);
  EXPECT_EQ(std::memcmp(kept[2]->data, next.data(), next.size()), 0);

  std::shared_ptr<ZelPacket> empty = NewPacket();
  EXPECT_FALSE(arena.Adopt(empty.get()));
  EXPECT_EQ(empty->buf, nullptr);
}

// Packets outlive their arena and are released on other threads in any order; each block's
// memory is reused once empty, and no more than the pool's bound waits idle.
TEST(PacketArenaTest, BlocksLiveUntilTheirLastPacketAndIdleOnesAreBounded) {
  constexpr size_t kPacket = 300000;
  const size_t perBlock = PacketArena::kBlockSize / (kPacket + 64 + AV_INPUT_BUFFER_PADDING_SIZE);
  const size_t count = perBlock * (PacketArena::kMaxIdleBlocks + 3);
  std::vector<std::shared_ptr<ZelPacket>> packets;
  {
    PacketArena arena;
    for (size_t i = 0; i < count; ++i) {
      packets.push_back(PatternPacket(kPacket, static_cast<uint32_t>(i)));
      ASSERT_TRUE(arena.Adopt(packets.back().get()));
    }
  }
  std::mt19937 rng(5);
  std::shuffle(packets.begin(), packets.end(), rng);
  std::vector<std::thread> threads;
  const size_t half = packets.size() / 2;
  for (size_t part = 0; part < 2; ++part) {
    threads.emplace_back([&packets, part, half] {
      for (size_t i = part * half; i < (part == 0 ? half : packets.size()); ++i) {
        const auto seed = static_cast<uint32_t>(packets[i]->pts - 1000);
        const std::vector<uint8_t> want = PatternBytes(kPacket, seed);
        EXPECT_EQ(std::memcmp(packets[i]->data, want.data(), kPacket), 0);
        packets[i].reset();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(PacketArena::IdleBlocks(), PacketArena::kMaxIdleBlocks);

  // The next arena fills idle blocks first.
  PacketArena again;
  std::shared_ptr<ZelPacket> packet = PatternPacket(kPacket, 1);
  ASSERT_TRUE(again.Adopt(packet.get()));
  EXPECT_EQ(PacketArena::IdleBlocks(), PacketArena::kMaxIdleBlocks - 1);
  const std::vector<uint8_t> want = PatternBytes(kPacket, 1);
  EXPECT_EQ(std::memcmp(packet->data, want.data(), kPacket), 0);
}

struct Packet {
  int stream;
  int64_t pts;
  int64_t dts;
  int flags;
  std::vector<uint8_t> bytes;  // with the padding
  bool operator==(const Packet& o) const {
    return stream == o.stream && pts == o.pts && dts == o.dts && flags == o.flags &&
           bytes == o.bytes;
  }
};
std::ostream& operator<<(std::ostream& os, const Packet& p) {
  return os << p.stream << ":" << p.pts << " (" << p.bytes.size() << " bytes)";
}

Packet Copy(const AVPacket& packet) {
  return {packet.stream_index, packet.pts, packet.dts, packet.flags,
          std::vector<uint8_t>(packet.data,
                               packet.data + packet.size + AV_INPUT_BUFFER_PADDING_SIZE)};
}

// Frames of tens of KiB (the streaming copy) with audio between them.
std::string LargerFramesFile() {
  return MediaFixtures::Get().Make(
      "arena_va.mp4",
      {"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25:duration=3", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=48000:duration=3", "-c:v", "libx264", "-preset",
       "ultrafast", "-g", "25", "-bf", "0", "-c:a", "aac", "-shortest"});
}

// The read-ahead hands out the plain asset's packets byte for byte, and the samples stay
// intact after the asset, its storage and a seek that dropped stored packets are gone.
TEST(PacketArenaTest, ReadAheadPacketsMatchThePlainAssetAndOutliveIt) {
  const std::string path = LargerFramesFile();
  ASSERT_FALSE(path.empty());
  std::vector<Packet> plain;
  {
    MediaAsset asset(path, 0);
    ASSERT_FALSE(asset.Load());
    std::shared_ptr<MediaSample> sample;
    while (!asset.NextSample(sample)) plain.push_back(Copy(*sample->packet));
  }
  ASSERT_GT(plain.size(), 100u);
  ASSERT_TRUE(std::any_of(plain.begin(), plain.end(),
                          [](const Packet& p) { return p.bytes.size() > 20000; }));

  auto videoOf = [](const std::vector<Packet>& all) {
    std::vector<Packet> video;
    for (const Packet& p : all) {
      if (p.stream == 0) video.push_back(p);
    }
    return video;
  };
  const std::vector<Packet> plainVideo = videoOf(plain);
  ASSERT_GT(plainVideo.size(), 10u);

  std::vector<std::shared_ptr<MediaSample>> held;
  std::vector<std::shared_ptr<MediaSample>> afterSeek;
  {
    auto session = std::make_shared<PreviewCacheSession>();
    // A small storage: packets are dropped while the rest is read, and the seek back to the
    // start finds none of them stored.
    auto asset = std::make_shared<AsynMediaAsset>(path, session, 0);
    IOSourceParam param;
    param.EnableBuffering(256 * 1024, 25 * 1024);
    asset->SetIOSourceParam(param);
    ASSERT_FALSE(asset->Load());
    std::shared_ptr<MediaSample> sample;
    std::vector<Packet> got;
    while (!asset->NextSample(sample)) {
      EXPECT_TRUE(PaddingZero(*sample->packet));
      got.push_back(Copy(*sample->packet));
      held.push_back(sample);
    }
    EXPECT_EQ(got, plain);
    ASSERT_FALSE(asset->Seek(0, 0, AVSEEK_FLAG_BACKWARD));
    for (int i = 0; i < 40 && !asset->NextSample(sample); ++i) afterSeek.push_back(sample);
  }
  ASSERT_EQ(held.size(), plain.size());
  for (size_t i = 0; i < plain.size(); ++i) {
    ASSERT_EQ(Copy(*held[i]->packet), plain[i]) << "packet " << i;
  }
  std::vector<Packet> again;
  for (const auto& s : afterSeek) again.push_back(Copy(*s->packet));
  std::vector<Packet> video = videoOf(again);
  ASSERT_GE(video.size(), 10u);
  video.resize(10);
  EXPECT_EQ(video, std::vector<Packet>(plainVideo.begin(), plainVideo.begin() + 10));
}

}  // namespace
}  // namespace vlm
