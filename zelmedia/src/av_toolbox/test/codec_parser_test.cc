/*
 * Feeds encoded streams to CodecParser and checks how it cuts them into packets. Open has to
 * succeed first; Parse then takes the bytes in pieces of any size and appends finished packets to
 * the caller's vector, and a call with null and 0 flushes what is still buffered. The tests
 * compare each packet's bytes, its offset in the whole stream and its key flag. The key flag
 * depends on the shared media build, which is set back to kPreviewer after use.
 */
#include "av_toolbox/filter_util.h"

#include <gtest/gtest.h>

#include <vector>

#include "av_toolbox/test/av_test_support.h"
#include "iosource/ffmpeg_util.h"
#include "iosource/media_build.h"

namespace vlm {
namespace {

using test::MediaFixtures;

// Three JPEG images of the test picture, each a file of its own.
std::vector<std::vector<uint8_t>> ThreeJpegs() {
  // The images are written through a numbered pattern, so Make returns the pattern rather than a
  // file. Numbering is forced to start at 0 to match the loop that reads them back; an empty
  // pattern gives an empty list.
  std::vector<std::string> args = MediaFixtures::TestSource("64x48");
  args.insert(args.end(), {"-frames:v", "3", "-c:v", "mjpeg", "-start_number", "0"});
  const std::string pattern = MediaFixtures::Get().Make("jpeg_%d.jpg", args);
  std::vector<std::vector<uint8_t>> images;
  if (pattern.empty()) return images;
  for (int i = 0; i < 3; ++i) {
    images.push_back(test::ReadBytes(MediaFixtures::Get().dir() + "/jpeg_" +
                                     std::to_string(i) + ".jpg"));
  }
  return images;
}

// Copies the payload, so it can be compared with a vector by value.
std::vector<uint8_t> Bytes(const std::shared_ptr<AVPacket>& p) {
  return std::vector<uint8_t>(p->data, p->data + p->size);
}

// Gives each test the same input with an unfinished image at its end, so a test can tell what the
// parser emits at once from what it holds back.
class JpegBuffer : public testing::Test {
 protected:
  void SetUp() override {
    InitFFmpeg();
    images_ = ThreeJpegs();
    ASSERT_EQ(images_.size(), 3u);
    for (const auto& image : images_) ASSERT_GT(image.size(), 100u);
    // Two whole images and the first half of the third.
    third_half_ = images_[2].size() / 2;
    // For images of 1000, 1100 and 1200 bytes this makes 2700 bytes, with third_half_ at 600.
    buffer_ = images_[0];
    buffer_.insert(buffer_.end(), images_[1].begin(), images_[1].end());
    buffer_.insert(buffer_.end(), images_[2].begin(), images_[2].begin() + third_half_);
  }
  std::vector<std::vector<uint8_t>> images_;
  std::vector<uint8_t> buffer_;
  // How many bytes of the third image are in buffer_; the rest of that image starts at this
  // offset.
  size_t third_half_ = 0;
};

TEST_F(JpegBuffer, ParseCutsWholeImagesAndFlushesTheRest) {
  CodecParser parser(AV_CODEC_ID_MJPEG);
  ASSERT_TRUE(parser.Open());
  std::vector<std::shared_ptr<AVPacket>> packets;
  ASSERT_EQ(parser.Parse(buffer_.data(), static_cast<int>(buffer_.size()), packets), 0);
  // The half image has no end yet, so it stays inside the parser.
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(Bytes(packets[0]), images_[0]);
  EXPECT_EQ(Bytes(packets[1]), images_[1]);
  EXPECT_EQ(packets[0]->pos, 0);
  // pos is a byte offset into everything parsed so far, so the second image starts where the first
  // one ends.
  EXPECT_EQ(packets[1]->pos, static_cast<int64_t>(images_[0].size()));

  // The flush hands out the truncated image as it is. Parse adds to the vector without clearing
  // it, so the count goes from 2 to 3.
  ASSERT_EQ(parser.Parse(nullptr, 0, packets), 0);
  ASSERT_EQ(packets.size(), 3u);
  EXPECT_EQ(Bytes(packets[2]),
            std::vector<uint8_t>(images_[2].begin(), images_[2].begin() + third_half_));
  EXPECT_EQ(packets[2]->pos, static_cast<int64_t>(images_[0].size() + images_[1].size()));
  for (const auto& p : packets) {
    EXPECT_EQ(p->flags, AV_PKT_FLAG_KEY);
    EXPECT_EQ(p->stream_index, 0);
    EXPECT_EQ(p->pts, AV_NOPTS_VALUE);
  }
}

TEST_F(JpegBuffer, CountingLeavesTheParseStreamUntouched) {
  CodecParser parser(AV_CODEC_ID_MJPEG);
  ASSERT_TRUE(parser.Open());
  // Counts the two finished images and leaves out the half one. Parse is then given the same bytes
  // and must start again from offset 0, as if the count had not happened.
  EXPECT_EQ(parser.ParseGetPacketCount(buffer_.data(), static_cast<int>(buffer_.size())), 2);
  std::vector<std::shared_ptr<AVPacket>> packets;
  ASSERT_EQ(parser.Parse(buffer_.data(), static_cast<int>(buffer_.size()), packets), 0);
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0]->pos, 0);
  EXPECT_EQ(Bytes(packets[0]), images_[0]);
}

TEST_F(JpegBuffer, ChunkedInputKeepsPositionsInTheWholeStream) {
  CodecParser parser(AV_CODEC_ID_MJPEG);
  ASSERT_TRUE(parser.Open());
  std::vector<uint8_t> all = buffer_;
  // Completes the third image, so the stream now holds three whole ones.
  all.insert(all.end(), images_[2].begin() + third_half_, images_[2].end());
  std::vector<std::shared_ptr<AVPacket>> packets;
  // 97 does not line up with the images, so headers and image ends fall across calls. The last
  // piece is shorter: 1000 bytes would give ten pieces of 97 and one of 30.
  for (size_t at = 0; at < all.size(); at += 97) {
    const int n = static_cast<int>(std::min<size_t>(97, all.size() - at));
    ASSERT_EQ(parser.Parse(all.data() + at, n, packets), 0);
  }
  // Nothing follows the last image to mark its end, so it takes the flush to bring it out.
  ASSERT_EQ(parser.Parse(nullptr, 0, packets), 0);
  ASSERT_EQ(packets.size(), 3u);
  int64_t pos = 0;
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(Bytes(packets[i]), images_[i]);
    // Positions must count from the start of the stream, not of the current piece.
    EXPECT_EQ(packets[i]->pos, pos);
    pos += packets[i]->size;
  }
}

TEST(CodecParser, OpenNeedsADecoderAndAParser) {
  EXPECT_FALSE(CodecParser(AV_CODEC_ID_NONE).Open());
  CodecParser pcm(AV_CODEC_ID_PCM_S16LE);  // a decoder without a parser
  EXPECT_FALSE(pcm.Open());
  std::vector<std::shared_ptr<AVPacket>> packets;
  uint8_t b = 0;
  // After a failed Open both calls return an error instead of using a parser that was never set
  // up.
  EXPECT_EQ(pcm.Parse(&b, 1, packets), AVERROR(EINVAL));
  EXPECT_EQ(pcm.ParseGetPacketCount(&b, 1), AVERROR(EINVAL));
  EXPECT_TRUE(CodecParser(AV_CODEC_ID_H264).Open());
}

// H.264 access units: only the IDR pictures are key frames, except in the player's build.
TEST(CodecParser, KeyFlagsFollowThePictureTypeOutsideThePlayerBuild) {
  InitFFmpeg();
  std::vector<std::string> args = MediaFixtures::TestSource("320x240", "2");
  // Two seconds at 30 frames with a key frame every 30 and scene cuts off give 60 pictures and
  // exactly 2 IDR frames, at 0 and 30.
  args.insert(args.end(), {"-pix_fmt", "yuv420p", "-c:v", "libx264", "-g", "30", "-x264-params",
                           "scenecut=0:keyint-min=30"});
  const std::vector<uint8_t> stream =
      test::ReadBytes(MediaFixtures::Get().Make("parser_h264.h264", args));
  ASSERT_FALSE(stream.empty());
  for (bool player : {false, true}) {
    // Covers creation, parsing and flush; put back before the checks.
    SetMediaBuild(player ? MediaBuild::kPlayer : MediaBuild::kPreviewer);
    CodecParser parser(AV_CODEC_ID_H264);
    ASSERT_TRUE(parser.Open());
    std::vector<std::shared_ptr<AVPacket>> packets;
    for (size_t at = 0; at < stream.size(); at += 4096) {
      const int n = static_cast<int>(std::min<size_t>(4096, stream.size() - at));
      ASSERT_EQ(parser.Parse(stream.data() + at, n, packets), 0);
    }
    ASSERT_EQ(parser.Parse(nullptr, 0, packets), 0);
    SetMediaBuild(MediaBuild::kPreviewer);
    ASSERT_EQ(packets.size(), 60u);
    int keys = 0;
    int64_t pos = 0;
    for (const auto& p : packets) {
      keys += (p->flags & AV_PKT_FLAG_KEY) ? 1 : 0;
      // Each packet must start where the previous one ended. Together with the total below, this
      // shows that the packets cover the stream without gap or overlap.
      EXPECT_EQ(p->pos, pos);
      pos += p->size;
    }
    EXPECT_EQ(pos, static_cast<int64_t>(stream.size()));
    // The player's build flags each of the 60 packets; otherwise the two IDR frames alone carry
    // the flag.
    EXPECT_EQ(keys, player ? 60 : 2);
  }
}

// Audio frames carry no picture type: every one is a key frame.
TEST(CodecParser, AudioFramesAreAllKeyFrames) {
  InitFFmpeg();
  const std::vector<uint8_t> stream = test::ReadBytes(MediaFixtures::Get().Make(
      "parser_audio.aac",
      {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1", "-c:a", "aac",
       "-f", "adts"}));
  ASSERT_FALSE(stream.empty());
  CodecParser parser(AV_CODEC_ID_AAC);
  ASSERT_TRUE(parser.Open());
  std::vector<std::shared_ptr<AVPacket>> packets;
  ASSERT_EQ(parser.Parse(stream.data(), static_cast<int>(stream.size()), packets), 0);
  ASSERT_EQ(parser.Parse(nullptr, 0, packets), 0);
  // 48000 / 1024 is 46.875, so one second fills at least 46 frames.
  ASSERT_GE(packets.size(), 46u);  // 1024 samples a frame at 48 kHz
  int64_t pos = 0;
  for (const auto& p : packets) {
    EXPECT_EQ(p->flags, AV_PKT_FLAG_KEY);
    EXPECT_EQ(p->pos, pos);
    EXPECT_EQ(p->data[0], 0xff);  // each frame starts with its ADTS sync word
    pos += p->size;
  }
  // The sizes add up to the whole stream, so no bytes were dropped between frames or at the flush.
  EXPECT_EQ(pos, static_cast<int64_t>(stream.size()));
}

}  // namespace
}  // namespace vlm
