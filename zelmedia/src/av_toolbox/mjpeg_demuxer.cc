/*
 * Turns a bare JPEG stream into stamped packets using up to three byte sources, one each for
 * opening, scanning and reading. Open lets FFmpeg set up the stream, then ScanAllFrames fills
 * frames_; with fast parse the scan waits for the first NextPacket or Seek. Those two also create
 * the read source on first use, through OpenReadIO, and keep index_ and read_pos_ in step with it.
 * Each source sits in a slot with its own mutex, so that Interrupt can reach it from another
 * thread. Errors stored in state_ are returned by later NextPacket and Seek calls.
 */
#include "av_toolbox/mjpeg_demuxer.h"

#include <algorithm>
#include <cstring>

#include "av_toolbox/filter_util.h"
#include "av_toolbox/packet_util.h"
#include "cache/IOSourceFactory.h"
#include "iosource/ffmpeg_util.h"
#include "iosource/media_error.h"
#include "logging/llog.h"

extern "C" {
#include <libavutil/mathematics.h>
}

namespace vlm {
namespace {

constexpr int kScanChunk = 10240;
constexpr int kScanPadding = 64;  // FFmpeg's input padding
#ifdef AVFMT_FLAG_KEEP_SIDE_DATA
constexpr int kKeepSideData = AVFMT_FLAG_KEEP_SIDE_DATA;
#else
constexpr int kKeepSideData = 0x40000;
#endif
constexpr AVRational kFrameStep{1, 30};  // packets are stamped at 30 fps whatever the option

// Copies the pointer under the lock and lets the caller use it outside: the copy keeps the source
// alive even if the slot is cleared meanwhile, and a slow call on it does not hold the mutex.
std::shared_ptr<IOSource> Take(std::mutex& mutex, std::shared_ptr<IOSource>& slot) {
  std::lock_guard<std::mutex> lock(mutex);
  return slot;
}

}  // namespace

MjpegDemuxer::MjpegDemuxer(const std::string& url, int64_t data_length)
    : url_(url), data_length_(data_length) {
  InitFFmpeg();
}

MjpegDemuxer::~MjpegDemuxer() { Close(); }

// FFmpeg polls this during blocking I/O and gives up when it returns nonzero.
int MjpegDemuxer::InterruptCallback(void* opaque) {
  return static_cast<MjpegDemuxer*>(opaque)->interrupted_.load() ? 1 : 0;
}

void MjpegDemuxer::EnableBuffering(int bufferSize, int backSize) {
  param_.EnableBuffering(bufferSize, backSize);
}

void MjpegDemuxer::DisposeUnderlyingResource() {
  // open_source_ is filled only when Open was given a source; otherwise this does nothing and
  // GetIOSourceState returns a default state.
  if (auto source = Take(open_mutex_, open_source_)) source->Dispose();
}

IOSourceState MjpegDemuxer::GetIOSourceState() {
  auto source = Take(open_mutex_, open_source_);
  return source ? source->GetIOSourceState() : IOSourceState();
}

AVStream* MjpegDemuxer::video_stream() {
  if (fmt_ctx_ == nullptr || fmt_ctx_->nb_streams == 0) return nullptr;
  return fmt_ctx_->streams[0];
}

void MjpegDemuxer::Publish(std::mutex& mutex, std::shared_ptr<IOSource>& slot,
                           std::shared_ptr<IOSource> source) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    slot = source;
  }
  // Checked after the store, while Interrupt sets the flag before it looks at the slots. Whichever
  // thread comes second therefore sees the other's write; swapping either order could leave a new
  // source running uninterrupted. A source may be interrupted twice.
  if (source && interrupted_) source->Interrupt();
}

std::shared_ptr<IOSource> MjpegDemuxer::PlainSource(bool read_partial) const {
  auto source = std::make_shared<AVIOSource>(url_, read_partial);
  source->set_network_id(param_.network_id);
  source->set_reconnect(false);
  return source;
}

int MjpegDemuxer::Open(std::map<std::string, std::string>* options,
                       const std::shared_ptr<IOSource>& source) {
  if (closed_ || fmt_ctx_ != nullptr) return AVERROR(EINVAL);
  caller_source_ = source;

  AVDictionary* dict = DemuxOptions(options, framerate_);
  if (HasNetworkId(param_)) {
    SetNetworkIdOption(&dict, param_);
    LLOG(I) << "MjpegDemuxer set network_id " << param_.network_id;
  }

  fmt_ctx_ = avformat_alloc_context();
  LCHECK(fmt_ctx_ != nullptr);
  fmt_ctx_->interrupt_callback.callback = &MjpegDemuxer::InterruptCallback;
  fmt_ctx_->interrupt_callback.opaque = this;

  if (source) {
    LLOG(I) << "use custom iosource demux.";
    Publish(open_mutex_, open_source_, source);
    if (interrupted_) {
      LLOG(I) << "cancel open, interrupted";
      av_dict_free(&dict);
      avformat_free_context(fmt_ctx_);  // never opened
      fmt_ctx_ = nullptr;
      return AVERROR_EXIT;
    }
    fmt_ctx_->pb = NewIOSourceContext(source.get());
  }

  // A failed avformat_open_input frees the format context and nulls fmt_ctx_, but not an
  // AVIOContext supplied from outside, so its pointer is saved first.
  AVIOContext* custom_pb = fmt_ctx_->pb;
  fmt_ctx_->flags = kKeepSideData;
  int ret = avformat_open_input(&fmt_ctx_, url_.c_str(), nullptr, &dict);
  av_dict_free(&dict);
  if (ret < 0) {
    LLOG(E) << "avformat open input error:" << FFmpegErrorToString(ret);
    FreeIOSourceContext(&custom_pb);  // left to us by the failed open
    state_ = ret;
    return ret;
  }

  // In microseconds, so probing analyses at most about one second; it must be set before
  // avformat_find_stream_info reads it.
  fmt_ctx_->max_analyze_duration = 1000000;
  ApplyFastParseRule(fmt_ctx_, fast_parse_);
  const int probed = avformat_find_stream_info(fmt_ctx_, nullptr);
  // Not fatal: a stream found without its full information is still read by frame scan.
  if (probed < 0) LLOG(W) << "find stream info failed:" << FFmpegErrorToString(probed);

  const bool has_stream = fmt_ctx_->nb_streams > 0;
  if (has_stream) {
    const AVRational rate = av_d2q(framerate_, 100000);
    fmt_ctx_->streams[0]->avg_frame_rate = rate;
    fmt_ctx_->streams[0]->r_frame_rate = rate;
    ret = 0;
  } else {
    LLOG(E) << "no video stream";
    ret = AVERROR_INVALIDDATA;
  }

  if (fmt_ctx_->pb != nullptr) avio_flush(fmt_ctx_->pb);
  // Drops what probing queued. Frames are read through read_source_, not through fmt_ctx_, so a
  // failure here only earns a warning.
  const int flushed = avformat_flush(fmt_ctx_);
  if (flushed < 0) LLOG(W) << "avformat flush failed:" << FFmpegErrorToString(flushed);

  if (has_stream && !fast_parse_) ret = ScanAllFrames();
  state_ = ret;
  return ret;
}

int MjpegDemuxer::ScanAllFrames() {
  // Set before the work starts, so the scan is never repeated, even after it fails.
  scanned_ = true;
  // The scan opens its own source on url_, leaving the position of a caller's source alone.
  std::shared_ptr<IOSource> source = PlainSource(true);
  Publish(scan_mutex_, scan_source_, source);
  // Empties the slot on every way out, so a later Interrupt does not touch a finished scan.
  struct Unpublish {
    MjpegDemuxer* self;
    ~Unpublish() { self->Publish(self->scan_mutex_, self->scan_source_, nullptr); }
  } unpublish{this};

  CodecParser parser(AV_CODEC_ID_MJPEG);
  if (!parser.Open()) {
    LLOG(E) << "failed open mjpeg parser to parse frame count";
    // The index stays empty here, so NextPacket reports the end of the stream instead of a scan
    // error.
    return 0;
  }

  std::vector<uint8_t> buffer(kScanChunk + kScanPadding, 0);
  std::vector<std::shared_ptr<AVPacket>> packets;
  int64_t consumed = 0;
  for (;;) {
    if (interrupted_) return AVERROR_EXIT;
    int got = 0;
    if (data_length_ <= 0) {
      got = source->Read(buffer.data(), kScanChunk);
    } else if (consumed < data_length_) {
      // Stops exactly at data_length_: with 25000 bytes and full reads, the requests are 10240,
      // 10240 and 4520. The next pass reads nothing, got stays 0 and the parser is flushed.
      const int want = static_cast<int>(std::min<int64_t>(kScanChunk, data_length_ - consumed));
      got = source->Read(buffer.data(), want);
    }
    // End of data, the length limit and a read error all end the loop the same way. The flush is
    // needed because the parser can hold back the last frame until it sees what follows.
    const bool flush = got <= 0;
    if (!flush) {
      consumed += got;
      // The buffer is reused, so after a shorter read the bytes past `got` are left over from the
      // previous chunk and must be cleared.
      std::memset(buffer.data() + got, 0, kScanPadding);
    }
    packets.clear();
    const int ret =
        flush ? parser.Parse(nullptr, 0, packets) : parser.Parse(buffer.data(), got, packets);
    if (ret < 0) {
      LLOG(E) << "failed parse mjpeg file: " << FFmpegErrorToString(ret);
      return ret;
    }
    for (const auto& packet : packets) frames_.push_back({packet->pos, packet->size});
    if (flush) {
      // A read cut short by Interrupt must not leave a partial index behind as complete.
      return interrupted_ ? AVERROR_EXIT : 0;
    }
  }
}

// Prepares the source for frame reads. A caller's source was moved by probing in Open, so it is
// first put back to read_pos_, even if a custom source from param_ is then chosen over it. With
// neither, url_ is opened directly.
int MjpegDemuxer::OpenReadIO() {
  if (caller_source_) {
    if (!caller_source_->Seekable()) {
      LLOG(E) << "seek not support, can't resume position";
      return AVERROR(EIO);
    }
    // Reading on from anywhere else would hand out another frame's bytes.
    const int64_t pos = caller_source_->Seek(read_pos_, SEEK_SET);
    if (pos != read_pos_) {
      LLOG(E) << "seek to " << read_pos_ << " failed: " << pos;
      // A negative result is passed on as the error; landing on a different offset becomes EIO.
      return pos < 0 ? static_cast<int>(pos) : AVERROR(EIO);
    }
  }
  std::shared_ptr<IOSource> source;
  if (param_.IsCustomSource()) {
    param_.uri = url_;
    LLOG(I) << "use custom source. param: " << param_.ToString();
    source = IOSourceFactory::Create(param_);
  } else if (caller_source_) {
    LLOG(I) << "use custom iosource demux.";
    source = caller_source_;
  } else {
    source = PlainSource(false);
  }
  Publish(read_mutex_, read_source_, source);
  return 0;
}

int MjpegDemuxer::NextPacket(std::shared_ptr<ZelPacket>& out) {
  if (state_ != 0) return state_;
  // Closed (or never opened): no stream to stamp packets with.
  if (fmt_ctx_ == nullptr || fmt_ctx_->nb_streams == 0) {
    return interrupted_ ? AVERROR_EXIT : AVERROR(EINVAL);
  }
  if (!scanned_) {
    const int ret = ScanAllFrames();
    if (ret != 0) return state_ = ret;
  }
  if (!read_source_) {
    const int ret = OpenReadIO();
    if (ret != 0) return state_ = ret;
  }
  // Not stored in state_, so a Seek back after the end can resume reading.
  if (index_ >= frames_.size()) return AVERROR_EOF;

  const FrameEntry entry = frames_[index_];
  // Consecutive frames need no seek. If a 5000-byte frame at 0 is followed by one at 5200,
  // read_pos_ is 5000 and the 200 bytes between are skipped by seeking.
  if (entry.pos != read_pos_ || read_pos_lost_) {
    LLOG(W) << "mjpeg packet not continious, pkt index: " << index_ << ", real pos: " << entry.pos
            << ", read pos: " << read_pos_;
    if (read_source_->Seek(entry.pos, SEEK_SET) != entry.pos) return state_ = AVERROR(EIO);
    read_pos_ = entry.pos;
    read_pos_lost_ = false;
  }

  std::shared_ptr<ZelPacket> packet = NewPacket();
  // av_new_packet resets the packet's fields, so position, timestamps and flags are filled in only
  // after it.
  LCHECK(av_new_packet(packet.get(), entry.size) == 0) << "malloc packet data failed";
  int got = 0;
  bool ended = false;
  while (got < entry.size) {
    const int ret = read_source_->Read(packet->data + got, entry.size - got);
    if (ret == 0 || ret == AVERROR_EOF) {
      // End of file before the first byte is an ordinary end and is not stored. After 3000 bytes
      // of a 5000-byte frame it is a cut frame, which ends in a stored AVERROR_INVALIDDATA.
      if (ret == AVERROR_EOF && got == 0) return AVERROR_EOF;
      ended = true;
      break;
    }
    if (ret < 0) {
      // The error is not stored, so the caller may try again. read_pos_ still names the frame's
      // start although the source has moved on by `got`, hence the forced seek before the whole
      // frame is read anew.
      read_pos_lost_ = got > 0;
      return ret;
    }
    got += ret;
  }
  if (ended) {
    LLOG(E) << "expect size: " << entry.size << ", got: " << got;
    read_pos_ += got;
    ++index_;
    return state_ = AVERROR_INVALIDDATA;
  }

  const AVRational time_base = fmt_ctx_->streams[0]->time_base;
  packet->pos = entry.pos;
  // Frame 45 lies at 1.5 s; in a time base of 1/1200000 that is 1800000.
  packet->pts = av_rescale_q(static_cast<int64_t>(index_), kFrameStep, time_base);
  packet->dts = packet->pts;
  packet->duration = av_rescale_q(1, kFrameStep, time_base);
  packet->stream_index = 0;
  // Each JPEG decodes without reference to other frames.
  packet->flags |= AV_PKT_FLAG_KEY;
  out = packet;
  read_pos_ += entry.size;
  ++index_;
  return 0;
}

int MjpegDemuxer::Seek(int /*stream_index*/, int64_t timestamp, int /*flags*/) {
  if (state_ != 0) return state_;
  if (fmt_ctx_ == nullptr || fmt_ctx_->nb_streams == 0) return AVERROR(EINVAL);
  if (!scanned_) {
    // Only an interrupted scan counts: it would leave a partial index for good.
    if (ScanAllFrames() == AVERROR_EXIT) return state_ = AVERROR_EXIT;
  }
  if (!read_source_) {
    const int ret = OpenReadIO();
    if (ret != 0) return state_ = ret;
  }
  if (frames_.empty()) return 0;

  const int64_t last = static_cast<int64_t>(frames_.size()) - 1;
  // The reverse of the stamping: at 30 fps, 1800000 in a time base of 1/1200000 gives frame 45.
  // With only 40 frames it is clamped to 39, and a negative timestamp goes to frame 0.
  const int64_t frame = std::clamp<int64_t>(
      av_rescale_q(timestamp, fmt_ctx_->streams[0]->time_base, AVRational{1, framerate_}), 0,
      last);
  const int64_t pos = frames_[frame].pos;
  if (read_source_->Seek(pos, SEEK_SET) != pos) return state_ = AVERROR(EIO);
  read_pos_ = pos;
  read_pos_lost_ = false;
  index_ = static_cast<uint64_t>(frame);
  return 0;
}

void MjpegDemuxer::Interrupt() {
  LLOG(V) << static_cast<void*>(this) << " Interrupt";
  // Must come before the slots are read, see Publish. No method clears it, so an interrupted
  // demuxer stays interrupted.
  interrupted_ = true;
  if (auto source = Take(scan_mutex_, scan_source_)) source->Interrupt();
  if (auto source = Take(open_mutex_, open_source_)) source->Interrupt();
  if (auto source = Take(read_mutex_, read_source_)) source->Interrupt();
}

void MjpegDemuxer::Close() {
  if (closed_) return;
  closed_ = true;
  if (fmt_ctx_ != nullptr) {
    // avformat_close_input leaves a supplied AVIOContext to its owner but closes one FFmpeg opened
    // itself, so the pointer is kept only when Open was given a source.
    AVIOContext* custom_pb = Take(open_mutex_, open_source_) ? fmt_ctx_->pb : nullptr;
    avformat_close_input(&fmt_ctx_);
    FreeIOSourceContext(&custom_pb);
  }
  // Released after the AVIOContext, which was built on a raw pointer to this source.
  Publish(open_mutex_, open_source_, nullptr);
  Publish(read_mutex_, read_source_, nullptr);
  Publish(scan_mutex_, scan_source_, nullptr);
}

}  // namespace vlm
