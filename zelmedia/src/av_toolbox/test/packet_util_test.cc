/*
 * Checks how packets are created and cloned, and how a bitstream filter rewrites H.264 and HEVC
 * packets from length-prefixed to start-code form. Two small parsers split both forms into NAL
 * units, so input and output are compared by content and not by framing. Filter tests open an
 * encoded fixture, send one packet at a time and take one back; the remaining cases cover failing
 * opens and the log lines they leave.
 */
#include "av_toolbox/packet_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "av_toolbox/bsf_filter.h"
#include "av_toolbox/test/av_test_support.h"
#include "iosource/ffmpeg_util.h"
#include "iosource/media_build.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace vlm {
namespace {

using test::LogCapture;
using test::MediaFixtures;

// A fresh packet owns no buffer. Unknown timestamps are AV_NOPTS_VALUE, while an unknown file
// position is -1.
TEST(Packets, NewPacketHasFFmpegDefaults) {
  const std::shared_ptr<ZelPacket> packet = NewPacket();
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(packet->data, nullptr);
  EXPECT_EQ(packet->size, 0);
  EXPECT_EQ(packet->buf, nullptr);
  EXPECT_EQ(packet->pts, AV_NOPTS_VALUE);
  EXPECT_EQ(packet->dts, AV_NOPTS_VALUE);
  EXPECT_EQ(packet->pos, -1);
  EXPECT_EQ(packet->flags, 0);
}

TEST(Packets, NewPacketFromBufCopiesTheBytesAndZeroesThePadding) {
  struct Case {
    int size;
    bool key;
    int expected_flags;
  };
  // The empty packet still gets a buffer, holding nothing but padding. Its source pointer may be
  // null, because an empty vector's data() is allowed to be.
  const Case cases[] = {{1000, true, AV_PKT_FLAG_KEY}, {1, false, 0}, {0, true, AV_PKT_FLAG_KEY}};
  for (const Case& c : cases) {
    const std::vector<uint8_t> bytes = test::PatternBytes(static_cast<size_t>(c.size));
    const auto packet = NewPacketFromBuf(bytes.data(), c.size, 90, 80, c.key, 3);
    ASSERT_NE(packet, nullptr);
    ASSERT_NE(packet->buf, nullptr);
    EXPECT_EQ(packet->data, packet->buf->data);
    EXPECT_EQ(packet->size, c.size);
    EXPECT_EQ(packet->pts, 90);
    EXPECT_EQ(packet->dts, 80);
    EXPECT_EQ(packet->flags, c.expected_flags);
    EXPECT_EQ(packet->stream_index, 3);
    // The buffer counts the padding but the packet size does not: 1000 bytes of data give a buffer
    // of 1000 plus the padding.
    EXPECT_EQ(packet->buf->size, static_cast<size_t>(c.size) + AV_INPUT_BUFFER_PADDING_SIZE);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), packet->data));
    const std::vector<uint8_t> zeros(AV_INPUT_BUFFER_PADDING_SIZE, 0);
    // FFmpeg's bitstream readers may read past the end of the data, so the bytes there have to
    // exist and be zero.
    EXPECT_EQ(std::memcmp(packet->data + c.size, zeros.data(), zeros.size()), 0) << c.size;
  }
}

TEST(Packets, CloneSharesTheDataAndCopiesTheProperties) {
  EXPECT_EQ(ClonePacket(nullptr), nullptr);
  const uint8_t bytes[] = {1, 2, 3, 4};
  std::shared_ptr<AVPacket> packet = NewPacketFromBuf(bytes, 4, 7, 6, true, 1);
  packet->duration = 33;
  packet->pos = 1234;
  const std::shared_ptr<AVPacket> clone = ClonePacket(packet);
  ASSERT_NE(clone, nullptr);
  EXPECT_NE(clone.get(), packet.get());
  EXPECT_EQ(clone->data, packet->data);
  // Each packet holds its own reference, so the AVBufferRef pointers may differ; the underlying
  // buffer is what must be the same.
  EXPECT_EQ(clone->buf->buffer, packet->buf->buffer);
  EXPECT_EQ(clone->size, 4);
  EXPECT_EQ(clone->pts, 7);
  EXPECT_EQ(clone->dts, 6);
  EXPECT_EQ(clone->duration, 33);
  EXPECT_EQ(clone->pos, 1234);
  EXPECT_EQ(clone->flags, AV_PKT_FLAG_KEY);
  EXPECT_EQ(clone->stream_index, 1);
  packet.reset();
  EXPECT_EQ(clone->data[3], 4);  // the clone keeps the data alive
}

// NAL unit payloads of length-prefixed (4-byte) data; empty on a malformed prefix.
std::vector<std::vector<uint8_t>> LengthPrefixedUnits(const uint8_t* data, int size) {
  std::vector<std::vector<uint8_t>> units;
  int pos = 0;
  while (pos + 4 <= size) {
    // The prefix is big-endian. A first byte of 0x80 or more makes the length negative, which the
    // check below rejects together with zero.
    const int length = (data[pos] << 24) | (data[pos + 1] << 16) | (data[pos + 2] << 8) | data[pos + 3];
    pos += 4;
    // Compared with the bytes left, not as pos + length, which could overflow for a huge prefix.
    if (length <= 0 || length > size - pos) return {};
    units.emplace_back(data + pos, data + pos + length);
    pos += length;
  }
  // One to three bytes left over cannot hold a prefix, so the whole packet counts as malformed.
  return pos == size ? units : std::vector<std::vector<uint8_t>>{};
}

// NAL unit payloads of Annex B data; empty when it does not begin with a start code.
std::vector<std::vector<uint8_t>> AnnexBUnits(const uint8_t* data, int size) {
  std::vector<int> starts;  // first byte after each start code
  for (int i = 0; i + 2 < size; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      starts.push_back(i + 3);
      // Together with the loop's own increment, this continues right behind the start code.
      i += 2;
    }
  }
  // The first payload begins at 3 after a three-byte start code and at 4 after a four-byte one.
  if (starts.empty() || (starts[0] != 3 && starts[0] != 4)) return {};
  std::vector<std::vector<uint8_t>> units;
  for (size_t k = 0; k < starts.size(); ++k) {
    // Ends at the next three-byte code. Zeros before it are trimmed for all but the last unit,
    // which keeps its trailing bytes.
    int end = k + 1 < starts.size() ? starts[k + 1] - 3 : size;
    while (k + 1 < starts.size() && end > starts[k] && data[end - 1] == 0) --end;
    units.emplace_back(data + starts[k], data + end);
  }
  return units;
}

// One codec's run. The type reader is a function pointer because H.264 and HEVC keep the NAL type
// in different bits of the first byte.
struct BsfCase {
  const char* fixture;
  std::vector<std::string> args;
  const char* filter;
  int (*nal_type)(uint8_t first_byte);
  std::vector<int> parameter_set_types;  // prepended to key frames
};

// The type is the low five bits: 0x67 gives 7.
int H264Type(uint8_t b) { return b & 0x1f; }
// The type is the six bits below the top one: 0x40 gives 32 and 0x42 gives 33.
int HevcType(uint8_t b) { return (b >> 1) & 0x3f; }

TEST(BitstreamFilter, TurnsLengthPrefixedVideoIntoAnnexB) {
  InitFFmpeg();
  const BsfCase cases[] = {
      {"bsf_h264.mp4", {"-pix_fmt", "yuv420p", "-c:v", "libx264", "-g", "30"}, "h264_mp4toannexb",
       H264Type, {7, 8}},
      {"bsf_hevc.mp4",
       {"-pix_fmt", "yuv420p", "-c:v", "libx265", "-g", "30", "-x265-params", "log-level=error"},
       "hevc_mp4toannexb", HevcType, {32, 33, 34}},
  };
  for (const BsfCase& c : cases) {
    std::vector<std::string> args = MediaFixtures::TestSource();
    args.insert(args.end(), c.args.begin(), c.args.end());
    test::OpenedMedia media(MediaFixtures::Get().Make(c.fixture, args));
    ASSERT_NE(media.video(), nullptr) << c.fixture;
    BSFFilter filter;
    ASSERT_EQ(filter.Open(c.filter, media.video()), 0);
    ASSERT_NE(filter.ctx, nullptr);
    EXPECT_EQ(filter.ctx->time_base_in.num, media.video()->time_base.num);
    EXPECT_EQ(filter.ctx->time_base_in.den, media.video()->time_base.den);

    int packets = 0;
    int key_frames = 0;
    for (;;) {
      std::shared_ptr<ZelPacket> in = NewPacket();
      // Any read error ends the loop, so the packet count after it is what catches an early stop.
      if (av_read_frame(media.format(), in.get()) < 0) break;
      if (in->stream_index != media.video()->index) continue;
      const auto input_units = LengthPrefixedUnits(in->data, in->size);
      ASSERT_FALSE(input_units.empty());
      const bool key = (in->flags & AV_PKT_FLAG_KEY) != 0;
      ASSERT_EQ(filter.SendPacket(in), 0);
      std::shared_ptr<ZelPacket> out = NewPacket();
      ASSERT_EQ(filter.ReceivePacket(out), 0);
      std::vector<std::vector<uint8_t>> units = AnnexBUnits(out->data, out->size);
      ASSERT_FALSE(units.empty()) << "not Annex B, packet " << packets;
      if (key) {
        // Key frames get the parameter sets inserted as one block before their picture.
        ++key_frames;
        // Also keeps the search below in bounds: units is longer than input_units, so units[at]
        // exists for each index tried.
        ASSERT_GT(units.size(), input_units.size());
        const size_t inserted = units.size() - input_units.size();
        // Finds where the insertion begins. If the input is {6, 5} by type and the output {6, 7,
        // 8, 5}, two units were inserted, the first mismatch is at 1, and the types read there are
        // 7 and 8.
        size_t at = 0;
        while (at < input_units.size() && units[at] == input_units[at]) ++at;
        std::vector<int> types;
        for (size_t i = at; i < at + inserted; ++i) types.push_back(c.nal_type(units[i][0]));
        // Keeps only parameter sets, so other inserted units are tolerated, while the order and
        // number of the sets must match.
        std::vector<int> sets;
        for (int type : types) {
          if (std::find(c.parameter_set_types.begin(), c.parameter_set_types.end(), type) !=
              c.parameter_set_types.end()) {
            sets.push_back(type);
          }
        }
        EXPECT_EQ(sets, c.parameter_set_types) << c.fixture << " key packet " << packets;
        // With the inserted block removed, the rest must equal the input unit for unit, as for
        // packets that are not key frames.
        units.erase(units.begin() + static_cast<long>(at),
                    units.begin() + static_cast<long>(at + inserted));
      }
      EXPECT_EQ(units, input_units) << c.fixture << " packet " << packets;
      // Nothing may stay queued: one packet in gives exactly one out.
      EXPECT_EQ(filter.ReceivePacket(out), AVERROR(EAGAIN));
      ++packets;
    }
    EXPECT_EQ(packets, 30) << c.fixture;
    EXPECT_EQ(key_frames, 1) << c.fixture;
  }
}

TEST(BitstreamFilter, OpenFailsForUnknownNamesAndUnsupportedCodecs) {
  InitFFmpeg();
  std::vector<std::string> args = MediaFixtures::TestSource();
  args.insert(args.end(), {"-pix_fmt", "yuv420p", "-c:v", "libx264", "-g", "30"});
  test::OpenedMedia media(MediaFixtures::Get().Make("bsf_h264.mp4", args));
  ASSERT_NE(media.video(), nullptr);

  BSFFilter unknown;
  // An unknown name gives -1, whereas a filter that fails to initialise passes on FFmpeg's own
  // error code.
  EXPECT_EQ(unknown.Open("no_such_filter", media.video()), -1);
  EXPECT_EQ(unknown.ctx, nullptr);
  std::shared_ptr<ZelPacket> packet = NewPacket();
  // The packet is a real one, so the error comes from the filter having no context.
  EXPECT_EQ(unknown.SendPacket(packet), AVERROR(EINVAL));
  EXPECT_EQ(unknown.ReceivePacket(packet), AVERROR(EINVAL));

  BSFFilter wrong_codec;
  LogCapture capture;
  const int ret = wrong_codec.Open("hevc_mp4toannexb", media.video());
  const std::string out = capture.Stop();
  EXPECT_EQ(ret, AVERROR(EINVAL));
  EXPECT_NE(out.find(" E bsf_filter.cc:"), std::string::npos) << out;
  // The message puts the error code and its text together with no separator, and the expected
  // string copies that.
  EXPECT_NE(out.find("bsf_init failed:" + std::to_string(AVERROR(EINVAL)) + "Invalid argument\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("bsf_init ret:"), std::string::npos) << out;
}

TEST(BitstreamFilter, PlayerBuildLogsEveryInitialisation) {
  InitFFmpeg();
  std::vector<std::string> args = MediaFixtures::TestSource();
  args.insert(args.end(), {"-pix_fmt", "yuv420p", "-c:v", "libx264", "-g", "30"});
  test::OpenedMedia media(MediaFixtures::Get().Make("bsf_h264.mp4", args));
  ASSERT_NE(media.video(), nullptr);
  SetMediaBuild(MediaBuild::kPlayer);
  BSFFilter filter;
  LogCapture capture;
  // Must not be an ASSERT: returning early here would skip the reset below and leave the player
  // build set for later tests.
  EXPECT_EQ(filter.Open("h264_mp4toannexb", media.video()), 0);
  const std::string out = capture.Stop();
  SetMediaBuild(MediaBuild::kPreviewer);
  EXPECT_NE(out.find(" I bsf_filter.cc:"), std::string::npos) << out;
  EXPECT_NE(out.find("bsf_init ret:0\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace vlm
