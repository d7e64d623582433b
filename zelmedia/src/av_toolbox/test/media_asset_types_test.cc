// Positions, samples and the track snapshot of a stream.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "AbstractMediaAsset.h"
#include "MediaPosition.h"
#include "MediaSample.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace vlm {
namespace {

// Renders a position through operator<<, so the tests compare the exact printed text.
std::string Text(const IdxTimed& at) {
  std::ostringstream os;
  os << at;
  return os.str();
}

// A timestamp of INT64_MIN, the value FFmpeg uses for "no timestamp", makes the pair invalid, and
// so does a negative segment index. Zero is valid for both parts. Printing joins segment and raw
// timestamp with an underscore and keeps the sign.
TEST(IdxTimestampTest, Validity) {
  EXPECT_FALSE(IdxTimestamp(0, INT64_MIN).Valid());
  EXPECT_FALSE(IdxTimestamp(-1, 0).Valid());
  EXPECT_TRUE(IdxTimestamp(0, 0).Valid());
  std::ostringstream os;
  os << IdxTimestamp(3, -42);
  EXPECT_EQ(os.str(), "3_-42");
}

// Time is printed with two decimals, so 0.004 ms shows as 0.00 and positions closer than that can
// print alike. The clip time is left out: setting it to 99 does not change the text.
TEST(IdxTimedTest, PrintsSegmentAndTimeOnly) {
  EXPECT_EQ(Text(IdxTimed(3, 0.004)), "3_0.00");
  EXPECT_EQ(Text(IdxTimed(2, 1500.5)), "2_1500.50");
  IdxTimed with_clip(1, 2.0);
  with_clip.clip_time_ms = 99;
  EXPECT_EQ(Text(with_clip), "1_2.00");
  // A position built from a time alone lands in segment 0, and its clip time stays at -1, the
  // unset value.
  EXPECT_EQ(IdxTimed(7.5).segment_index, 0);
  EXPECT_EQ(IdxTimed(7.5).clip_time_ms, -1.0);
}

// 90000 ticks of 1/90000 s are one second, hence 1000 ms. Going back with the same time base must
// restore the tick count exactly, and the segment index passes through unchanged in both
// directions.
TEST(IdxTimedTest, ConvertsBothWays) {
  const AVRational tb{1, 90000};
  const IdxTimed at(IdxTimestamp(1, 90000), tb);
  EXPECT_EQ(at.segment_index, 1);
  EXPECT_DOUBLE_EQ(at.time_ms, 1000.0);
  EXPECT_EQ(at.clip_time_ms, -1.0);
  const IdxTimestamp back = at.ToTimestamp(tb);
  EXPECT_EQ(back.segment_index, 1);
  EXPECT_EQ(back.timestamp, 90000);
}

// One millisecond is 1000000 ns, so 1.0000019 ms is 1000001.9 ns and must give 1000001; rounding
// would give 1000002. Values beyond int64 saturate at the nearer limit, and NaN, which has no
// nearer limit, maps to INT64_MIN.
TEST(MsToNanosecondsTest, TruncatesAndSaturates) {
  struct Case {
    double ms;
    int64_t ns;
  } cases[] = {
      {1.0000019, 1000001},  // truncated toward zero
      {-1.0000019, -1000001},
      {1e300, INT64_MAX},
      {-1e300, INT64_MIN},
      {std::numeric_limits<double>::quiet_NaN(), INT64_MIN},
      {std::numeric_limits<double>::infinity(), INT64_MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(MsToNanoseconds(c.ms), c.ns) << c.ms;
  // The distance between the two limits is 2^64 - 1 ticks, which no int64 can hold. The result is
  // infinity instead of a wrapped difference.
  EXPECT_EQ(TimestampDiffMs(INT64_MAX, INT64_MIN, AVRational{1, 1000}), HUGE_VAL);
  EXPECT_DOUBLE_EQ(TimestampDiffMs(3000, 1000, AVRational{1, 1000}), 2000.0);
}

TEST(MediaSampleTest, ConstructorsFillTheMetaRecord) {
  MediaSample from_packet(NewPacket());
  // Asserted because the checks below dereference meta.
  ASSERT_TRUE(from_packet.meta);
  EXPECT_TRUE(from_packet.packet);
  EXPECT_EQ(from_packet.meta->pts_ms, -1.0);
  EXPECT_EQ(from_packet.meta->src_position.segment_index, -1);
  EXPECT_EQ(from_packet.meta->src_position.time_ms, -1.0);
  EXPECT_EQ(from_packet.meta->key_frame, 0);

  // av_frame_free takes the address of a pointer, so the deleter passes the address of its own
  // parameter.
  std::shared_ptr<AVFrame> frame(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
  // Set before the sample is built, because the constructor is what carries the flag into meta.
  frame->key_frame = 1;
  MediaSample from_frame(frame);
  EXPECT_EQ(from_frame.meta->key_frame, 1);
  EXPECT_FALSE(from_frame.packet);
  EXPECT_NE(from_frame.meta, from_packet.meta);
}

// Pins the literal text of the keys: a changed spelling would still compile wherever the constants
// are used, but fails here.
TEST(MediaSampleTest, MetaKeys) {
  EXPECT_EQ(kMetaKeyNextVideoPacketTs, "NextVideoPacketTs");
  EXPECT_EQ(kMetaKeyNextVideoKeyframes, "NextVideoKeyframes");
  EXPECT_EQ(kMetaKeyCurrentVideoKeyframePts, "CurrentVideoKeyframePts");
  EXPECT_EQ(kMetaKeyUniqueFFmpegDecoderId, "UniqueFFmpegDecoderId");
  EXPECT_EQ(kMetaKeyDecoderOutputFramePts, "DecoderOutputFramePts");
}

// A stream made in memory, so that metadata and index entries are exactly what a case needs.
class FakeStream {
 public:
  // The context comes first because the stream is created inside it and belongs to it. With a time
  // base of 1/1000, index timestamps read directly as milliseconds.
  explicit FakeStream(AVMediaType type) {
    format_ = avformat_alloc_context();
    stream_ = avformat_new_stream(format_, nullptr);
    stream_->codecpar->codec_type = type;
    stream_->time_base = AVRational{1, 1000};
  }
  // Freeing the context also frees the stream with its metadata, index entries and codec
  // parameters, so pointers from get() end here.
  ~FakeStream() { avformat_free_context(format_); }
  // A copy would free the same context a second time.
  FakeStream(const FakeStream&) = delete;
  FakeStream& operator=(const FakeStream&) = delete;

  AVStream* get() { return stream_; }
  void Meta(const char* key, const char* value) { av_dict_set(&stream_->metadata, key, value, 0); }
  // The byte position is derived from the timestamp, so ts * 10 must fit in an int64. Cases with
  // huge timestamps add their entries directly instead.
  void Index(int64_t ts, bool key) {
    av_add_index_entry(stream_, ts * 10, ts, 10, 0, key ? AVINDEX_KEYFRAME : 0);
  }
  void Channels(int n) { av_channel_layout_default(&stream_->codecpar->ch_layout, n); }

 private:
  AVFormatContext* format_ = nullptr;
  AVStream* stream_ = nullptr;
};

// Both conditions count: two channels fail even with "1", while six channels pass with "2.5".
// Zero, text that is no number and a missing entry all mean not spatial.
TEST(MediaAssetTrackTest, SpatialAudioNeedsFourChannelsAndAPositiveValue) {
  struct Case {
    int channels;
    const char* value;
    bool spatial;
  } cases[] = {
      {2, "1", false}, {4, "1", true}, {4, "0", false}, {6, "2.5", true}, {4, "yes", false},
      {4, nullptr, false},
  };
  for (const auto& c : cases) {
    FakeStream stream(AVMEDIA_TYPE_AUDIO);
    stream.Channels(c.channels);
    if (c.value) stream.Meta("spatial_audio", c.value);
    MediaAssetTrack track(stream.get());
    EXPECT_EQ(track.spatial_audio, c.spatial) << c.channels << " " << (c.value ? c.value : "-");
    EXPECT_EQ(track.channels, c.channels);
  }
  // A video stream never reports it.
  FakeStream video(AVMEDIA_TYPE_VIDEO);
  // Same channel count and value as the audio case that passes, so the media type alone decides.
  video.Channels(4);
  video.Meta("spatial_audio", "1");
  EXPECT_FALSE(MediaAssetTrack(video.get()).spatial_audio);
}

// With six key frames at 0 to 5000 ms, the first and fifth are 4000 ms apart, and a quarter of
// that is 1000. Five or fewer leave the interval at -1.
TEST(MediaAssetTrackTest, KeyframeIntervalNeedsMoreThanFiveKeyframes) {
  struct Case {
    int keyframes;
    double interval;
  } cases[] = {{0, -1.0}, {5, -1.0}, {6, 1000.0}};
  for (const auto& c : cases) {
    FakeStream stream(AVMEDIA_TYPE_VIDEO);
    for (int i = 0; i < c.keyframes; ++i) {
      stream.Index(i * 1000, true);      // key frames a second apart...
      // Entries without the key flag lie between the key frames and must not be counted, or the
      // size check below would see twice as many.
      stream.Index(i * 1000 + 500, false);
    }
    MediaAssetTrack track(stream.get());
    EXPECT_EQ(track.keyframe_timestamps.size(), static_cast<size_t>(c.keyframes));
    // ...a quarter of the span from the first to the fifth.
    EXPECT_DOUBLE_EQ(track.keyframe_interval_ms, c.interval) << c.keyframes;
  }
}

TEST(MediaAssetTrackTest, KeyframeSpanBeyondTheInt64RangeStaysPositive) {
  // Index timestamps come from the file: the first and fifth key frame may lie further apart
  // than an int64 can count.
  FakeStream stream(AVMEDIA_TYPE_VIDEO);
  // The first and fifth entries are 13e18 apart, above the int64 limit of about 9.2e18; a wrapped
  // subtraction would come out negative. The sixth entry is there to pass the more-than-five
  // threshold.
  for (int64_t ts : {int64_t{-9000000000000000000}, int64_t{-1}, int64_t{0}, int64_t{1},
                     int64_t{4000000000000000000}, int64_t{5000000000000000000}}) {
    ASSERT_GE(av_add_index_entry(stream.get(), 0, ts, 10, 0, AVINDEX_KEYFRAME), 0);
  }
  MediaAssetTrack track(stream.get());
  ASSERT_EQ(track.keyframe_timestamps.size(), 6u);
  EXPECT_GT(track.keyframe_interval_ms, 0.0);
}

TEST(MediaAssetTrackTest, CopiesMetadataRotationAndParameters) {
  FakeStream stream(AVMEDIA_TYPE_VIDEO);
  stream.Meta("rotate", "90");
  stream.Meta("handler_name", "VideoHandler");
  stream.get()->codecpar->width = 640;
  stream.get()->codecpar->height = 480;
  const uint8_t extradata[] = {1, 2, 3};
  // The stream's parameters free this buffer with FFmpeg's allocator, so it has to come from
  // av_mallocz. The padding is not part of extradata_size, and the track's copy holds just the
  // three bytes.
  stream.get()->codecpar->extradata =
      static_cast<uint8_t*>(av_mallocz(sizeof(extradata) + AV_INPUT_BUFFER_PADDING_SIZE));
  memcpy(stream.get()->codecpar->extradata, extradata, sizeof(extradata));
  stream.get()->codecpar->extradata_size = sizeof(extradata);
  stream.Index(0, true);
  stream.Index(40, false);

  MediaAssetTrack track(stream.get());
  EXPECT_EQ(track.media_type, AVMEDIA_TYPE_VIDEO);
  EXPECT_EQ(track.width, 640);
  EXPECT_DOUBLE_EQ(track.rotation, 90.0);
  EXPECT_EQ(track.metadata.at("handler_name"), "VideoHandler");
  EXPECT_EQ(track.metadata.at("rotate"), "90");
  EXPECT_EQ(track.extradata, std::vector<uint8_t>(extradata, extradata + 3));
  ASSERT_NE(track.codecpar, nullptr);
  // The track owns a separate copy of the parameters, not the stream's pointer.
  EXPECT_NE(track.codecpar, stream.get()->codecpar);
  EXPECT_EQ(track.codecpar->width, 640);
  EXPECT_EQ(track.keyframe_timestamps, std::vector<int64_t>{0});

  // A rotation that does not parse as a number falls back to 0.
  FakeStream bad(AVMEDIA_TYPE_VIDEO);
  bad.Meta("rotate", "ninety");
  EXPECT_DOUBLE_EQ(MediaAssetTrack(bad.get()).rotation, 0.0);

  FakeStream bare(AVMEDIA_TYPE_VIDEO);
  MediaAssetTrack empty(bare.get());
  EXPECT_TRUE(empty.keyframe_timestamps.empty());
  EXPECT_EQ(empty.color_space, 2);
}

}  // namespace
}  // namespace vlm
