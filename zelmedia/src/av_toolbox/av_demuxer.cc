/*
 * Opens a URL or byte source through libavformat, picks the best stream of each kind and hands out
 * packets, with length-prefixed H.264 or HEVC video run through FFmpeg's Annex B filter. Open
 * builds the options, attaches a source, opens the input, probes the streams, sets up the filter
 * and applies fixups, in that order, while a ProbeCacheSession on its stack decides the fate of
 * the probe cache when it returns. NextPacket pulls from ReadNextPacket and passes video through
 * the filter if one was set up. The IO context holds a bare pointer to the source, so io_source_
 * must outlive it. io_mutex_ guards the source pointer against Interrupt, which may come from
 * another thread.
 */
#include "av_demuxer.h"

#include <exception>

#include "CodecUtils.h"
#include "cache/FormatCacheManager.h"
#include "cache/FormatMemcache.h"
#include "cache/IOSourceFactory.h"
#include "iosource/ffmpeg_util.h"
#include "iosource/media_build.h"
#include "iosource/media_error.h"
#include "kerfabase/string_util.h"
#include "logging/llog.h"

extern "C" {
#include <libavutil/mem.h>
}

namespace vlm {
namespace {

constexpr int kIOBufferSize = 32768;
#ifdef AVFMT_FLAG_KEEP_SIDE_DATA
constexpr int kKeepSideData = AVFMT_FLAG_KEEP_SIDE_DATA;
#else
constexpr int kKeepSideData = 0x40000;  // newer FFmpeg keeps side data without being asked
#endif
// The network_id that means none was set. It is the lowest 32-bit value, so 0 and -1 count as real
// ids.
constexpr int64_t kUnsetNetworkId = -2147483648LL;

// rfind with start position 0 can match only at the front, so a long URL is not scanned. The test
// is case-sensitive.
bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

int IOSourceReadWrap(void* opaque, uint8_t* buf, int size) {
  const int ret = static_cast<IOSource*>(opaque)->Read(buf, size);
  // FFmpeg 5 takes 0 for end of data only with a warning.
  return ret == 0 ? AVERROR_EOF : ret;
}

// The context borrows the source, and the caller must keep it alive until FreeIOSourceContext. A
// null seek callback is how FFmpeg learns that the input cannot seek.
AVIOContext* NewIOSourceContext(IOSource* source) {
  // The buffer must come from av_malloc, since FFmpeg may free it and put another in its place
  // while probing.
  auto* buffer = static_cast<uint8_t*>(av_malloc(kIOBufferSize));
  LCHECK(buffer != nullptr);
  AVIOContext* context =
      avio_alloc_context(buffer, kIOBufferSize, 0, source, &IOSourceReadWrap, nullptr,
                         source->Seekable() ? &IOSourceSeekWrap : nullptr);
  LCHECK(context != nullptr);
  return context;
}

void FreeIOSourceContext(AVIOContext** context) {
  if (context == nullptr || *context == nullptr) return;
  // The buffer is taken from the context, not remembered from its creation, because FFmpeg may
  // have replaced it. avio_context_free releases only the context itself, so the buffer has to go
  // first.
  av_freep(&(*context)->buffer);
  avio_context_free(context);
}

// Has an effect only before avformat_find_stream_info, which consults the whitelist when it opens
// decoders. The name is compared in full, as FFmpeg's MP4/MOV demuxer reports it.
void ApplyFastParseRule(AVFormatContext* ctx, bool fast_parse) {
  if (fast_parse && ctx->iformat != nullptr && ctx->iformat->name != nullptr &&
      std::string(ctx->iformat->name) == "mov,mp4,m4a,3gp,3g2,mj2") {
    LLOG(V) << "enable fast parse for mp4";
    av_freep(&ctx->codec_whitelist);
    // The format context owns this string and frees it with itself, hence the copy from FFmpeg's
    // allocator and the release of any earlier list.
    ctx->codec_whitelist = av_strdup("mov_text,aac,mp3");
    LCHECK(ctx->codec_whitelist != nullptr);
  }
}

// A missing key writes an empty string to value; the return value tells it from a key that is
// present but empty. value may be null for a mere presence test.
bool ReadFormatMetadata(const AVFormatContext* ctx, const std::string& key, std::string* value) {
  const AVDictionaryEntry* e =
      ctx != nullptr ? av_dict_get(ctx->metadata, key.c_str(), nullptr, AV_DICT_MATCH_CASE)
                     : nullptr;
  if (value != nullptr) *value = e != nullptr ? e->value : "";
  return e != nullptr;
}

std::map<std::string, std::string> ReadAllFormatMetadata(const AVFormatContext* ctx) {
  std::map<std::string, std::string> out;
  if (ctx == nullptr) return out;
  const AVDictionaryEntry* e = nullptr;
  // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, and passing the last one found
  // moves on to the next. If a key occurs twice, the later value wins.
  while ((e = av_dict_get(ctx->metadata, "", e, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
    out[e->key] = e->value;
  }
  return out;
}

int64_t StreamDurationMs(const AVStream* stream) {
  // AV_NOPTS_VALUE is negative, so an unknown duration also gives -1. Otherwise a duration of
  // 180000 in a 1/90000 time base gives 2000.
  if (stream == nullptr || stream->duration < 0) return -1;
  return av_rescale_q(stream->duration, stream->time_base, AVRational{1, 1000});
}

bool HasNetworkId(const IOSourceParam& param) { return param.network_id != kUnsetNetworkId; }

void SetOption(AVDictionary** dict, const char* key, const char* value) {
  LCHECK(av_dict_set(dict, key, value, 0) >= 0) << "av_dict_set " << key;
}

AVDictionary* DemuxOptions(const std::map<std::string, std::string>* options, double framerate) {
  AVDictionary* dict = nullptr;
  if (options != nullptr) {
    for (const auto& kv : *options) SetOption(&dict, kv.first.c_str(), kv.second.c_str());
  }
  // Set after the caller's options, so it replaces a "framerate" given there. 30.0 is written as
  // "30.000000".
  SetOption(&dict, "framerate", std::to_string(framerate).c_str());
  return dict;
}

void SetNetworkIdOption(AVDictionary** dict, const IOSourceParam& param) {
  if (!HasNetworkId(param)) return;
  LCHECK(av_dict_set_int(dict, "network_id", param.network_id, 0) >= 0) << "av_dict_set_int";
}

AVDemuxer::AVDemuxer(const std::string& url) : url_(url) { InitFFmpeg(); }

AVDemuxer::~AVDemuxer() { Close(); }

// FFmpeg polls this during blocking IO and gives up on a nonzero result. It reads just the atomic
// flag and takes no lock, so it cannot stall behind io_mutex_.
int AVDemuxer::InterruptCallback(void* opaque) {
  return static_cast<AVDemuxer*>(opaque)->interrupted_.load() ? 1 : 0;
}

void AVDemuxer::EnableBuffering(int bufferSize, int backSize) {
  param_.EnableBuffering(bufferSize, backSize);
}

// The caller's options go in first, and each value set here overwrites one of the same name.
AVDictionary* AVDemuxer::BuildOpenOptions(
    const std::map<std::string, std::string>* options) const {
  AVDictionary* dict = DemuxOptions(options, framerate_);
  std::string timeout = "8000000";
  if (param_.enable_reconnect) {
    SetOption(&dict, "reconnect", "1");
    SetOption(&dict, "reconnect_delay_max", "1");
    // The shorter value reaches FFmpeg only through the last branch below; RTMP and RTSP/RTP URLs
    // keep their own fixed value with reconnect on.
    timeout = "5000000";
  }
  if (StartsWith(url_, "rtmp") &&
      (StartsWith(url_, "rtmp://") || StartsWith(url_, "rtmps://") ||
       StartsWith(url_, "rtmpt://") || StartsWith(url_, "rtmpte://") ||
       StartsWith(url_, "rtmpts://"))) {
    SetOption(&dict, "rtmp_tcp_timeout", "8000000");
  } else if (StartsWith(url_, "rtsp://") || StartsWith(url_, "rtp://")) {
    SetOption(&dict, "stimeout", "8000000");
  } else {
    SetOption(&dict, "timeout", timeout.c_str());
  }
  SetNetworkIdOption(&dict, param_);
  return dict;
}

// One open's use of the URL's probe cache. However the open ends, the proxy stops serving and
// the entry is committed (the open succeeded) or removed (it failed, was interrupted or met a
// source error), so a half-probed cache never outlives a failed open.
class AVDemuxer::ProbeCacheSession {
 public:
  // Finds the URL's cache when the param asks for one; clears the request for a URL that is
  // not HTTP(S).
  ProbeCacheSession(IOSourceParam& param, const std::string& url, const void* owner)
      : url_(url), root_(param.cache_setting.root_dir), owner_(owner), player_(IsPlayerBuild()) {
    const bool http = kerfa::StringStartsWithIgnoreCase(url, "http://") ||
                      kerfa::StringStartsWithIgnoreCase(url, "https://");
    if (http && param.enable_format_parse_cache) {
      memcache_ = FormatCacheManager::Inst(root_)->GetOrCreateCache(url);
      // The proxy is what the source reads through, and StopServing switches it off while the
      // memcache object stays usable for stream info.
      if (memcache_) proxy_ = std::make_shared<MemcacheProxy>(memcache_);
    } else if (!http) {
      // param is the demuxer's own param_, so the cleared flag is what AttachSource sees when it
      // runs next.
      param.enable_format_parse_cache = false;
    }
    // Stays true when the cache was asked for but none was obtained, so that End can still remove
    // the URL's entry after a failed open.
    requested_ = param.enable_format_parse_cache;
  }
  ~ProbeCacheSession() { End(); }
  ProbeCacheSession(const ProbeCacheSession&) = delete;
  ProbeCacheSession& operator=(const ProbeCacheSession&) = delete;

  const std::shared_ptr<FormatMemcache>& memcache() const { return memcache_; }
  const std::shared_ptr<MemcacheProxy>& proxy() const { return proxy_; }
  // From now on reads pass the cache by.
  void StopServing() {
    if (proxy_) proxy_->enabled_ = false;
  }
  // The open may succeed, but what the cache holds must not be kept.
  void MarkForRemoval() { remove_ = true; }
  // The open's result; the session ends with it.
  int Finish(int result) {
    result_ = result;
    return result;
  }

 private:
  // Runs from the destructor, so a failure in the cache manager is logged and not thrown.
  // Finish(0) with no mark commits the entry; Finish(0) after MarkForRemoval, a negative result,
  // or a session left without Finish removes it.
  void End() noexcept {
    StopServing();
    try {
      FormatCacheManager* manager = nullptr;
      if (memcache_) {
        manager = FormatCacheManager::Inst(root_);
        // Outside the player build the source error is looked at only here, after all reads of the
        // open. In the player build ProbeStreams checks it and marks the entry instead.
        if (!player_ && memcache_->GetSourceError() != 0) {
          LLOG(E) << owner_ << " format parse cache met source error: " << true;
          manager->Remove(url_, "");
        } else if (result_ == 0 && !remove_) {
          manager->Commit(memcache_);
        } else {
          manager->Remove(url_, "");
        }
      } else if (result_ < 0 && requested_) {
        FormatCacheManager::Inst(root_)->Remove(url_, "");
      }
    } catch (const std::exception& e) {
      LLOG(E) << owner_ << " probe cache not ended: " << e.what();
    }
  }

  std::string url_;
  std::string root_;
  const void* owner_;
  bool player_;
  bool requested_ = false;
  bool remove_ = false;
  int result_ = AVERROR_UNKNOWN;  // a session that is never finished counts as failed
  std::shared_ptr<FormatMemcache> memcache_;
  std::shared_ptr<MemcacheProxy> proxy_;
};

// A demuxer opens once: a closed one, or one that still has a context, gets EINVAL. When attaching
// or opening the input fails, the context is null again; when the filter step fails, it stays
// until Close.
int AVDemuxer::Open(std::map<std::string, std::string>* options,
                    const std::shared_ptr<IOSource>& source) {
  if (closed_ || fmt_ctx_ != nullptr) return AVERROR(EINVAL);
  AVDictionary* dict = BuildOpenOptions(options);
  if (HasNetworkId(param_)) {
    LLOG(I) << "AVDemuxer set network_id " << param_.network_id;
  }
  AllocFormatContext();
  // Made before AttachSource, which needs its proxy. Its destructor commits or removes the cache
  // entry on every return path below.
  ProbeCacheSession session(param_, url_, this);
  int ret = AttachSource(source, session);
  if (ret == 0) ret = OpenInput(&dict);
  // avformat_open_input leaves the options it did not use in the dictionary, and a failed
  // AttachSource leaves all of them, so it is freed in both cases.
  av_dict_free(&dict);
  if (ret < 0) return session.Finish(ret);
  // The player's cache holds only what the open itself read.
  if (IsPlayerBuild()) session.StopServing();
  ProbeStreams(session);
  ret = OpenAnnexBFilter();
  if (ret < 0) return session.Finish(ret);
  // Comes after the filter step because that may replace the video extradata, which the color
  // lookup then parses.
  ApplyStreamFixups();
  return session.Finish(0);
}

void AVDemuxer::AllocFormatContext() {
  fmt_ctx_ = avformat_alloc_context();
  LCHECK(fmt_ctx_ != nullptr);
  // Installed before the input is opened, so that Interrupt can also break off a connect or the
  // first reads.
  fmt_ctx_->interrupt_callback.callback = &AVDemuxer::InterruptCallback;
  fmt_ctx_->interrupt_callback.opaque = this;
}

// A custom source described by param_ takes precedence over the source passed in. With neither, pb
// stays null.
int AVDemuxer::AttachSource(const std::shared_ptr<IOSource>& source, ProbeCacheSession& session) {
  std::shared_ptr<IOSource> io;
  if (param_.IsCustomSource()) {
    param_.uri = url_;
    LLOG(I) << "use custom source. param: " << param_.ToString();
    io = IOSourceFactory::Create(param_, session.proxy());
  } else if (source) {
    LLOG(I) << "use custom iosource demux.";
    io = source;
  }
  if (!io) return 0;  // FFmpeg opens the URL itself
  {
    // The source is published under the lock before interrupted_ is tested. An Interrupt that
    // comes earlier has set the flag, which the test below sees; one that comes later finds the
    // source and interrupts it directly. Testing first would leave a gap where neither happens.
    std::lock_guard<std::mutex> lock(io_mutex_);
    io_source_ = io;
  }
  if (interrupted_) {
    LLOG(I) << "cancel open, interrupted";
    avformat_free_context(fmt_ctx_);  // never opened
    fmt_ctx_ = nullptr;
    return AVERROR_EXIT;
  }
  fmt_ctx_->pb = NewIOSourceContext(io.get());
  return 0;
}

int AVDemuxer::OpenInput(AVDictionary** dict) {
  // Saved now because a failed avformat_open_input sets fmt_ctx_ to null. It is null when FFmpeg
  // opens the URL itself, and the free below then does nothing.
  AVIOContext* custom_pb = fmt_ctx_->pb;
  // An assignment, so it replaces the default flags. FFmpeg adds its custom IO flag on its own
  // when pb is set.
  fmt_ctx_->flags = kKeepSideData;
  const int ret = avformat_open_input(&fmt_ctx_, url_.c_str(), nullptr, dict);
  if (ret < 0) {
    LLOG(E) << "avformat open input error:" << FFmpegErrorToString(ret);
    // avformat_open_input freed the context but leaves a custom IO context to us.
    FreeIOSourceContext(&custom_pb);
  }
  return ret;
}

void AVDemuxer::ProbeStreams(ProbeCacheSession& session) {
  // In microseconds, so probing analyzes at most about one second of media.
  fmt_ctx_->max_analyze_duration = 1000000;
  ApplyFastParseRule(fmt_ctx_, fast_parse_);
  const std::shared_ptr<FormatMemcache>& memcache = session.memcache();
  const bool player = IsPlayerBuild();
  // Only the player build stores and reuses stream info. The flag is dropped when the cache proves
  // bad, so that the probe below does not write into an entry marked for removal.
  bool keep_stream_info = player && memcache;
  bool from_cache = false;
  if (player && memcache) {
    if (memcache->GetSourceError() != 0) {
      LLOG(E) << static_cast<void*>(this) << " format parse cache met source error: " << true;
      keep_stream_info = false;
      session.MarkForRemoval();
    } else if (!memcache->HasStreamInfo()) {
      // nothing stored yet: probe and store below
    } else if (memcache->CopyStreamInfoTo(fmt_ctx_)) {
      // The stored stream info stands in for avformat_find_stream_info, which is skipped
      // altogether.
      from_cache = true;
    } else {
      LLOG(E) << static_cast<void*>(this) << " load stream info cache failed";
      keep_stream_info = false;
      session.MarkForRemoval();
    }
  }
  if (!from_cache) {
    const int probed = avformat_find_stream_info(fmt_ctx_, nullptr);
    // Not fatal: the streams found so far are used as they are.
    if (probed < 0) LLOG(W) << "find stream info failed:" << FFmpegErrorToString(probed);
    if (keep_stream_info) memcache->CopyStreamInfoFrom(fmt_ctx_);
  }
  // Each search is independent of the others. A kind that is absent yields a negative error code
  // as its index, which StreamAt turns into a null stream.
  video_index_ = av_find_best_stream(fmt_ctx_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  audio_index_ = av_find_best_stream(fmt_ctx_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  subtitle_index_ = av_find_best_stream(fmt_ctx_, AVMEDIA_TYPE_SUBTITLE, -1, -1, nullptr, 0);
  data_index_ = av_find_best_stream(fmt_ctx_, AVMEDIA_TYPE_DATA, -1, -1, nullptr, 0);
}

int AVDemuxer::OpenAnnexBFilter() {
  AVStream* video = video_stream();
  if (video == nullptr) return 0;
  AVCodecParameters* par = video->codecpar;
  // Both avcC and hvcC begin with a version byte of 1, while Annex B extradata begins with the
  // zeros of a start code. Extradata such as 00 00 00 01 67 therefore needs no filter.
  const bool length_prefixed = (par->codec_id == AV_CODEC_ID_H264 ||
                                par->codec_id == AV_CODEC_ID_HEVC) &&
                               par->extradata_size >= 1 && par->extradata != nullptr &&
                               par->extradata[0] == 1;
  if (!length_prefixed) return 0;
  LLOG(V) << "check is mp4 format, need filter to annexb";
  auto bsf = std::make_shared<BSFFilter>();
  const int opened = bsf->Open(
      par->codec_id == AV_CODEC_ID_H264 ? "h264_mp4toannexb" : "hevc_mp4toannexb", video);
  if (opened < 0) return opened;  // no half-made filter is left for NextPacket
  // Callers that set up a decoder from this stream must see the Annex B extradata, matching the
  // packets NextPacket returns.
  const int copied = avcodec_parameters_copy(video->codecpar, bsf->ctx->par_out);
  if (copied < 0) {
    LLOG(E) << "copy annexb codec parameters failed:" << FFmpegErrorToString(copied);
    return copied;
  }
  video->time_base = bsf->ctx->time_base_out;
  // Stored last: NextPacket filters whenever bsf_ is set, so it must not be set before the
  // stream's parameters and time base match the filter's output.
  bsf_ = std::move(bsf);
  return 0;
}

void AVDemuxer::ApplyStreamFixups() {
  AVStream* video = video_stream();
  if (video != nullptr && video->codecpar->codec_id == AV_CODEC_ID_MJPEG &&
      fmt_ctx_->nb_streams > 0) {
    // av_d2q limits numerator and denominator to 100000; a framerate_ of 30.0 becomes 30/1.
    fmt_ctx_->streams[0]->avg_frame_rate = av_d2q(framerate_, 100000);
    fmt_ctx_->streams[0]->r_frame_rate = av_d2q(framerate_, 100000);
  }
  // The name is that of FFmpeg's raw H.264 demuxer, whose input carries no container timestamps.
  // H.264 inside an MP4 does not match.
  if (fmt_ctx_->iformat != nullptr && fmt_ctx_->iformat->name != nullptr &&
      std::string(fmt_ctx_->iformat->name) == "h264") {
    synth_timestamps_ = true;
  }
  // Fast parse keeps the video decoder from being opened on MP4, so the color fields a decoder
  // would have filled are read from the extradata. They are overwritten only if that lookup
  // succeeds.
  if (IsPlayerBuild() || !fast_parse_ || video == nullptr) return;
  codecutils::ColorInfo info{0, 2, 2, 2};
  AVCodecParameters* par = video->codecpar;
  if (codecutils::RetriveColorInfoFromExtraData(par->extradata, par->extradata_size,
                                                par->codec_id, info)) {
    LLOG(I) << "retrieve color info from sps data " << info.color_space << " "
            << info.color_range;
    par->color_range = static_cast<AVColorRange>(info.color_range);
    par->color_primaries = static_cast<AVColorPrimaries>(info.color_primaries);
    par->color_trc = static_cast<AVColorTransferCharacteristic>(info.color_trc);
    par->color_space = static_cast<AVColorSpace>(info.color_space);
  }
}

AVStream* AVDemuxer::StreamAt(int index) const {
  if (fmt_ctx_ == nullptr || index < 0 || static_cast<unsigned>(index) >= fmt_ctx_->nb_streams) {
    return nullptr;
  }
  return fmt_ctx_->streams[index];
}

void AVDemuxer::DisposeUnderlyingResource() {
  std::shared_ptr<IOSource> io;
  {
    std::lock_guard<std::mutex> lock(io_mutex_);
    // The copy keeps the source alive while Dispose runs outside the lock. Calling it under the
    // lock would make Interrupt wait for it.
    io = io_source_;
  }
  if (io) io->Dispose();
}

IOSourceState AVDemuxer::GetIOSourceState() {
  std::shared_ptr<IOSource> io;
  {
    std::lock_guard<std::mutex> lock(io_mutex_);
    io = io_source_;
  }
  return io ? io->GetIOSourceState() : IOSourceState();
}

bool AVDemuxer::read_metadata(const std::string& key, std::string* value) {
  return ReadFormatMetadata(fmt_ctx_, key, value);
}

std::map<std::string, std::string> AVDemuxer::read_all_metadata() {
  return ReadAllFormatMetadata(fmt_ctx_);
}

AVStream* AVDemuxer::StreamAtIndex(unsigned index) {
  // Indexes beyond the int range become -1 and so give null. A plain cast could turn 4294967295
  // into some other number, and the bound check must not depend on that.
  return StreamAt(index > static_cast<unsigned>(INT32_MAX) ? -1 : static_cast<int>(index));
}

AVStream* AVDemuxer::StreamOfType(AVMediaType type) {
  if (fmt_ctx_ == nullptr) return nullptr;
  return StreamAt(av_find_best_stream(fmt_ctx_, type, -1, -1, nullptr, 0));
}

int64_t AVDemuxer::duration() {
  if (fmt_ctx_ == nullptr) return -1;
  // The container duration is in microseconds: 2500000 gives 2500.
  return av_rescale_q(fmt_ctx_->duration, AVRational{1, 1000000}, AVRational{1, 1000});
}

int64_t AVDemuxer::bitrate() { return fmt_ctx_ != nullptr ? fmt_ctx_->bit_rate : -1; }

bool AVDemuxer::get_sphere_mapping_data(AVSphericalProjection* projection) {
  AVStream* video = video_stream();
  if (video == nullptr) return false;
  size_t size = 0;
  const uint8_t* data = av_stream_get_side_data(video, AV_PKT_DATA_SPHERICAL, &size);
  // The size is checked before the bytes are read as a struct, so truncated side data counts as
  // absent. A null projection asks only whether the data is there.
  if (data == nullptr || size < sizeof(AVSphericalMapping)) return false;
  if (projection != nullptr) {
    *projection = reinterpret_cast<const AVSphericalMapping*>(data)->projection;
  }
  return true;
}

bool AVDemuxer::get_stereo3d_type(AVStereo3DType* type) {
  AVStream* video = video_stream();
  if (video == nullptr) return false;
  size_t size = 0;
  const uint8_t* data = av_stream_get_side_data(video, AV_PKT_DATA_STEREO3D, &size);
  if (data == nullptr || size < sizeof(AVStereo3D)) return false;
  if (type != nullptr) *type = reinterpret_cast<const AVStereo3D*>(data)->type;
  return true;
}

int AVDemuxer::ReadNextPacket(std::shared_ptr<ZelPacket>& out) {
  if (fmt_ctx_ == nullptr) return interrupted_ ? AVERROR_EXIT : AVERROR(EINVAL);
  // One scratch packet for every read: av_read_frame fills it, the reference moves on.
  if (!read_pkt_) read_pkt_ = NewPacket();
  AVPacket* pkt = read_pkt_.get();
  const int ret = av_read_frame(fmt_ctx_, pkt);
  // Tested before ret, because an interrupted read may surface as some other IO error, or even
  // succeed. Either way the caller gets AVERROR_EXIT and the packet is dropped.
  if (interrupted_) {
    av_packet_unref(pkt);
    return AVERROR_EXIT;
  }
  if (ret < 0) {
    av_packet_unref(pkt);
    // At an error or end of file the caller's old packet is released, and NextPacket relies on out
    // being null here when it drains the filter.
    out.reset();
    return ret;
  }
  // A corrupt packet is fatal only if the source, or FFmpeg's own IO context, reports an error
  // behind it. Without one it is delivered like any other.
  if (pkt->flags & AV_PKT_FLAG_CORRUPT) {
    LLOG(W) << static_cast<void*>(this) << " url: " << UrlForLog(url_) << " got corrupted packet. ";
    int error = 0;
    std::shared_ptr<IOSource> io;
    {
      std::lock_guard<std::mutex> lock(io_mutex_);
      io = io_source_;
    }
    if (io) {
      error = io->GetError();
    } else if (fmt_ctx_->pb != nullptr) {
      error = fmt_ctx_->pb->error;
    }
    if (error < 0) {
      LLOG(E) << static_cast<void*>(this) << " read corrupt reason: " << FFmpegErrorToString(error);
      av_packet_unref(pkt);
      return error;
    }
  }
  out = NewPacket();
  // Moving the reference hands over the same data as a new reference would, and cannot fail.
  av_packet_move_ref(out.get(), pkt);
  if (synth_timestamps_ && out->stream_index == video_index_ && video_index_ >= 0) {
    // Packet n is placed at n * 1001 / 30000 seconds, which is 29.97 frames per second. In a
    // 1/90000 time base the first three get 0, 3003 and 6006.
    const int64_t ts = av_rescale_q(video_packet_count_ * 1001, AVRational{1, 30000},
                                    fmt_ctx_->streams[video_index_]->time_base);
    out->pts = ts;
    out->dts = ts;
    ++video_packet_count_;
  }
  return 0;
}

// Does one read and, for video with a filter, one send and one receive. Audio and other streams
// are returned as read. End of file does not return at once, as the filter may still hold a
// packet.
int AVDemuxer::NextPacket(std::shared_ptr<ZelPacket>& out) {
  const int ret = ReadNextPacket(out);
  if (ret < 0 && ret != AVERROR_EOF) return ret;
  if (interrupted_) return AVERROR_EXIT;
  if (!bsf_) return ret;
  if (ret == AVERROR_EOF) {
    // The filter is asked once more at the first end of file only; later calls stop here until
    // Seek clears the flag.
    if (eof_logged_) return AVERROR_EOF;
    eof_logged_ = true;
    LLOG(V) << "ReadPacket eof.";
  } else {
    if (out->stream_index != video_index_) return 0;
    const int sret = bsf_->SendPacket(out);
    // A rejected packet does not end the call; what the filter returns below decides the result.
    if (sret < 0) LLOG(W) << "bsf_filter, send pkt err:" << FFmpegErrorToString(sret);
  }
  if (out && out.use_count() == 1) {
    // Made by ReadNextPacket just now and held nowhere else: emptied, it serves as the new
    // packet the filter's output goes into.
    av_packet_unref(out.get());
  } else {
    out = NewPacket();
  }
  const int rret = bsf_->ReceivePacket(out);
  if (rret == 0) return 0;
  if (rret == AVERROR_EOF) {
    LLOG(V) << "filter receive pkt eof";
    return AVERROR_EOF;
  }
  // eof_logged_ marks the draining call, where an error from the filter, such as AVERROR(EAGAIN)
  // when it has nothing left, is reported as plain end of file. Before that the error goes to the
  // caller.
  if (!eof_logged_) {
    LLOG(E) << "filter receive pkt err, code:" << rret << ", " << FFmpegErrorToString(rret);
    return rret;
  }
  return AVERROR_EOF;
}

int AVDemuxer::Seek(int stream_index, int64_t timestamp, int flags) {
  // Lets NextPacket drain the filter again when the new position runs to its end.
  eof_logged_ = false;
  // With synthesized timestamps the call reports success without moving the input, and the packet
  // count behind those timestamps runs on.
  if (synth_timestamps_) return 0;
  if (fmt_ctx_ == nullptr) return AVERROR(EINVAL);
  // FFmpeg indexes its stream array without a bound check.
  if (stream_index >= static_cast<int>(fmt_ctx_->nb_streams)) return AVERROR(EINVAL);
  // A negative stream_index leaves the choice of stream to FFmpeg, and the timestamp is then in
  // microseconds.
  return av_seek_frame(fmt_ctx_, stream_index, timestamp, flags);
}

void AVDemuxer::Interrupt() {
  LLOG(V) << static_cast<void*>(this) << " Interrupt";
  // The flag and the source are handled under one lock, which AttachSource also takes to publish
  // its source. The flag is never cleared, so the demuxer cannot be used for reading afterwards.
  std::lock_guard<std::mutex> lock(io_mutex_);
  interrupted_ = true;
  if (io_source_) io_source_->Interrupt();
}

void AVDemuxer::FlushIO() {
  if (fmt_ctx_ == nullptr) return;
  if (fmt_ctx_->pb != nullptr) avio_flush(fmt_ctx_->pb);
  // Drops the packets and parser state that FFmpeg has buffered, so reading goes on from the IO
  // position. A failure is logged and otherwise ignored.
  const int ret = avformat_flush(fmt_ctx_);
  if (ret < 0) LLOG(W) << "avformat flush failed:" << FFmpegErrorToString(ret);
}

void AVDemuxer::Close() {
  // Makes a second call harmless, as the destructor calls Close again. The flag is final, and Open
  // refuses from then on.
  if (closed_) return;
  closed_ = true;
  if (fmt_ctx_ != nullptr) {
    // avformat_close_input frees an IO context that FFmpeg opened but leaves a custom one alone,
    // so only the latter is saved, before fmt_ctx_ becomes null.
    AVIOContext* custom_pb = io_source_ ? fmt_ctx_->pb : nullptr;
    avformat_close_input(&fmt_ctx_);
    FreeIOSourceContext(&custom_pb);
  }
  read_pkt_.reset();
  std::lock_guard<std::mutex> lock(io_mutex_);
  // Released after the IO context that points to it is gone, and under the lock, so that a
  // concurrent Interrupt sees either a live source or none.
  io_source_.reset();
}

}  // namespace vlm
