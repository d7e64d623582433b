/*
 * Opens a URL or source with the FFmpeg demuxer, looks at the detected format, and for a bare JPEG
 * sequence may rewind the source and open it again with the MJPEG demuxer. Settings are stored as
 * well as forwarded, so that Open can apply them to whichever implementation is current. The mutex
 * covers the implementation pointer and the interrupt flag, not the calls made on the
 * implementation. Other methods take a counted copy of the pointer and forward to it.
 */
#include "av_toolbox/demuxer.h"

#include <cstring>

#include "av_toolbox/mjpeg_demuxer.h"
#include "logging/llog.h"

namespace vlm {
namespace {

bool IsBareJpegSequence(const AVFormatContext* ctx) {
  const char* name = ctx->iformat->name;
  // The "mjpeg" format is accepted by name. The two image formats below can carry other picture
  // types, so they also need a single MJPEG stream; "image2" with one PNG stream is refused.
  if (std::strcmp(name, "mjpeg") == 0) return true;
  if (std::strcmp(name, "image2") != 0 && std::strcmp(name, "jpeg_pipe") != 0) return false;
  return ctx->nb_streams == 1 && ctx->streams[0]->codecpar != nullptr &&
         ctx->streams[0]->codecpar->codec_id == AV_CODEC_ID_MJPEG;
}

}  // namespace

// The URL and length are kept because Open may need them later to build the MJPEG demuxer.
Demuxer::Demuxer(const std::string& url, int64_t data_length)
    : demuxer_(std::make_shared<AVDemuxer>(url)), url_(url), data_length_(data_length) {}

Demuxer::~Demuxer() {
  // Closed explicitly, because a caller of demuxer() may still hold a share that would keep the
  // implementation alive and open.
  std::shared_ptr<IDemuxer> current = demuxer();
  if (current) current->Close();
}

std::shared_ptr<IDemuxer> Demuxer::demuxer() const {
  // The lock is held just for the copy. The copy keeps the implementation alive if Open swaps it,
  // and a long call on it does not block Interrupt.
  std::lock_guard<std::mutex> lock(mutex_);
  return demuxer_;
}

void Demuxer::SetIOSourceParam(const IOSourceParam& param) {
  param_ = param;
  if (auto current = demuxer()) current->SetIOSourceParam(param_);
}

void Demuxer::set_fast_parse(bool fast_parse) {
  fast_parse_ = fast_parse;
  if (auto current = demuxer()) current->set_fast_parse(fast_parse_);
}

void Demuxer::set_enable_mjpeg_demuxer(bool enable) {
  LLOG(I) << "enable mjpeg demuxer? " << (enable ? 1 : 0);
  // Just stored; Open reads it after format detection.
  enable_mjpeg_demuxer_ = enable;
}

void Demuxer::DisposeUnderlyingResource() {
  if (auto current = demuxer()) current->DisposeUnderlyingResource();
}

int Demuxer::Open(std::map<std::string, std::string>* options,
                  const std::shared_ptr<IOSource>& source) {
  std::shared_ptr<IDemuxer> current = demuxer();
  if (!current) return AVERROR(EINVAL);
  int64_t start = 0;
  // The source need not start at 0. If it stands at 4096 here, detection reads on from there and
  // the rewind below returns to 4096.
  if (source && source->Seekable()) start = source->Seek(0, SEEK_CUR);

  current->SetIOSourceParam(param_);
  current->set_fast_parse(fast_parse_);
  const int ret = current->Open(options, source);
  if (ret != 0) return ret;

  // Points into `current` and does not own anything, so it is valid just while that implementation
  // is open.
  const AVFormatContext* ctx = current->fmt_ctx();
  if (ctx == nullptr || ctx->iformat == nullptr || ctx->iformat->name == nullptr) {
    LLOG(E) << "no basic format info";
    return AVERROR_INVALIDDATA;
  }
  // For other formats, or with the switch off, the FFmpeg demuxer stays in place, already open.
  if (!IsBareJpegSequence(ctx) || !enable_mjpeg_demuxer_) return 0;

  if (source) {
    if (!source->Seekable()) {
      LLOG(E) << "custom source cannot seek, can't open it again after format detect";
      return AVERROR(EIO);
    }
    // The MJPEG demuxer must see the bytes format detection saw.
    const int64_t back = source->Seek(start < 0 ? 0 : start, SEEK_SET);
    if (back < 0) return static_cast<int>(back);
  }

  // Gives up the local share, so that resetting `replaced` below can destroy the old demuxer;
  // `ctx` would dangle after that.
  ctx = nullptr;
  current.reset();
  LLOG(I) << "use mjpeg demuxer instead";
  auto mjpeg = std::make_shared<MjpegDemuxer>(url_, data_length_);
  mjpeg->SetIOSourceParam(param_);
  mjpeg->set_fast_parse(fast_parse_);
  bool interrupted = false;
  std::shared_ptr<IDemuxer> replaced;
  {
    // Swapping and reading the flag under one lock leaves no gap: an Interrupt before this point
    // is seen in the flag and passed on below, and one after it finds the new demuxer. The old one
    // is destroyed outside the lock, so its closing does not hold up Interrupt.
    std::lock_guard<std::mutex> lock(mutex_);
    replaced.swap(demuxer_);
    demuxer_ = mjpeg;
    interrupted = interrupted_;
  }
  replaced.reset();  // the AVDemuxer's destructor closes it
  // An Interrupt that reached the AVDemuxer during the swap stays in force.
  if (interrupted) mjpeg->Interrupt();
  return mjpeg->Open(options, source);
}

void Demuxer::Close() {
  if (auto current = demuxer()) current->Close();
}

AVStream* Demuxer::video_stream() {
  auto current = demuxer();
  return current ? current->video_stream() : nullptr;
}

AVStream* Demuxer::data_stream() {
  auto current = demuxer();
  return current ? current->data_stream() : nullptr;
}

std::map<std::string, std::string> Demuxer::read_all_metadata() {
  auto current = demuxer();
  return current ? current->read_all_metadata() : std::map<std::string, std::string>();
}

AVStream* Demuxer::StreamAtIndex(unsigned index) {
  auto current = demuxer();
  return current ? current->StreamAtIndex(index) : nullptr;
}

int64_t Demuxer::video_duration() {
  auto current = demuxer();
  // -1 stands for unknown when there is no implementation; bitrate() does the same.
  return current ? current->video_duration() : -1;
}

int64_t Demuxer::bitrate() {
  auto current = demuxer();
  return current ? current->bitrate() : -1;
}

void Demuxer::Interrupt() {
  std::shared_ptr<IDemuxer> current;
  {
    // Flag and pointer are handled together to match the swap in Open. The call itself is made
    // after unlocking, since it may come while another thread is inside the implementation.
    std::lock_guard<std::mutex> lock(mutex_);
    interrupted_ = true;
    current = demuxer_;
  }
  if (current) current->Interrupt();
}

int Demuxer::Seek(int stream_index, int64_t timestamp, int flags) {
  auto current = demuxer();
  return current ? current->Seek(stream_index, timestamp, flags) : AVERROR(EINVAL);
}

void Demuxer::FlushIO() {
  if (auto current = demuxer()) current->FlushIO();
}

unsigned Demuxer::nb_streams() {
  auto current = demuxer();
  return current ? current->nb_streams() : 0;
}

int Demuxer::NextPacket(std::shared_ptr<ZelPacket>& out) {
  // The local share keeps the implementation alive for the whole read.
  auto current = demuxer();
  return current ? current->NextPacket(out) : AVERROR(EINVAL);
}

}  // namespace vlm
