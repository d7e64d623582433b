// A scripted media asset: hands out the packets it was given in order, then AVERROR_EOF; a seek
// moves to the first packet of the stream at or after the timestamp.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "av_toolbox/AbstractMediaAsset.h"
#include "av_toolbox/packet_util.h"

namespace vlm {
namespace test {

// Plays back a scripted packet list through the AbstractMediaAsset interface, so that tests decide
// the exact order, key flags and failures a reader meets. The Add calls fill one list for all
// streams and AddTrack declares the streams; NextSample then walks the list by a single cursor,
// and Seek only moves that cursor. No lock is taken here, so calls from several threads must be
// serialized by the caller.
struct FakePacket {
  int stream;
  int64_t pts;
  bool key;
};

// The same pts is passed for both timestamps, so the script has no reordering. The payload is all
// zeros, which is silence for PCM but no decodable picture.
inline std::shared_ptr<MediaSample> PacketSample(int stream, int64_t pts, bool key,
                                                 int size = 8) {
  std::vector<uint8_t> bytes(static_cast<size_t>(size), 0);
  return std::make_shared<MediaSample>(
      NewPacketFromBuf(bytes.data(), size, pts, pts, key, stream));
}

class FakeAsset : public AbstractMediaAsset {
 public:
  FakeAsset() = default;
  void Add(int stream, int64_t pts, bool key, int size = 8) {
    samples_.push_back(PacketSample(stream, pts, key, size));
  }
  void Add(const std::vector<FakePacket>& packets) {
    for (const FakePacket& p : packets) Add(p.stream, p.pts, p.key);
  }
  void AddSample(std::shared_ptr<MediaSample> sample) { samples_.push_back(std::move(sample)); }
  void AddTrack(std::shared_ptr<MediaAssetTrack> track) { tracks_.push_back(std::move(track)); }
  // Each track is a real AVStream copied into a MediaAssetTrack, as an opened asset makes it.
  std::shared_ptr<MediaAssetTrack> AddTrack(AVMediaType type, AVCodecID codec, int width = 0,
                                            int height = 0, int format = -1,
                                            int sampleRate = 0, int channels = 0) {
    AVFormatContext* context = avformat_alloc_context();
    AVStream* stream = avformat_new_stream(context, nullptr);
    stream->codecpar->codec_type = type;
    stream->codecpar->codec_id = codec;
    stream->codecpar->width = width;
    stream->codecpar->height = height;
    stream->codecpar->format = format;
    stream->codecpar->sample_rate = sampleRate;
    if (channels > 0) av_channel_layout_default(&stream->codecpar->ch_layout, channels);
    // Each new context numbers its stream 0, so the index is set by hand: the first track gets 0,
    // the second 1, matching the stream numbers the scripted packets use.
    stream->index = static_cast<int>(tracks_.size());
    stream->time_base = AVRational{1, 1000};
    auto track = std::make_shared<MediaAssetTrack>(stream);
    // This frees the stream too, so the track has to be built first.
    avformat_free_context(context);
    tracks_.push_back(track);
    return track;
  }
  void FailNextRead(int code) { failCode_ = code; }
  void FailSeek(bool fail) { failSeek_ = fail; }
  int reads() const { return reads_; }

  std::shared_ptr<Error> Load() override { return nullptr; }
  void SetIOSourceParam(const IOSourceParam&) override {}
  void SetFastParse(bool) override {}
  void SetEnableMjpegDemuxer(bool) override {}
  const MediaAssetTrackList& Tracks() const override { return tracks_; }
  std::shared_ptr<Error> NextSample(std::shared_ptr<MediaSample>& out) override {
    ++reads_;
    // The planted error fires once and consumes no packet: the following call returns the one this
    // call would have.
    if (failCode_ != 0) {
      const int code = failCode_;
      failCode_ = 0;
      return NewAVError(code, "read packet");
    }
    if (next_ >= samples_.size()) return NewAVError(AVERROR_EOF, "read packet");
    // A fresh sample around the same packet, as a demuxer makes one per read.
    const auto& stored = samples_[next_++];
    // The meta is copied by value, so what a reader writes to it does not come back after a seek;
    // the packet itself stays shared.
    out = std::make_shared<MediaSample>(stored->packet);
    *out->meta = *stored->meta;
    return nullptr;
  }
  std::shared_ptr<Error> Seek(int stream, int64_t timestamp, int) override {
    if (failSeek_) return NewAVError(AVERROR(EIO), "seek");
    // Without a match the cursor stays at the end and reads give AVERROR_EOF. Key flags play no
    // part: with packets at 0, 10 and 20, seeking to 5 lands on 10, even if only 0 is a key frame.
    next_ = samples_.size();
    for (size_t i = 0; i < samples_.size(); ++i) {
      const AVPacket* p = samples_[i]->packet.get();
      if (p->stream_index == stream && p->pts >= timestamp) {
        next_ = i;
        break;
      }
    }
    return nullptr;
  }
  std::string GetUrl() override { return "fake://"; }
  void FlushIO() override {}
  void Interrupt() override {}
  void DisposeUnderlyingResource() override {}
  std::shared_ptr<std::vector<FrameTimeEntity>> GetFullVideoPtsList() override { return {}; }
  double GetDurationMs() override { return 0; }

 private:
  MediaAssetTrackList tracks_;
  std::vector<std::shared_ptr<MediaSample>> samples_;
  size_t next_ = 0;
  int failCode_ = 0;
  bool failSeek_ = false;
  int reads_ = 0;
};

}  // namespace test
}  // namespace vlm
