#include "cache/FormatMemcache.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>

#include "cache/cache_clock.h"
#include "cache/cache_format_util.h"
#include "iosource/CommonDef.h"
#include "iosource/media_build.h"
#include "kerfabase/string_util.h"
#include "kerfabase/url.h"
#include "logging/llog.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/base64.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

namespace vlm {
namespace {

using cache_format::JsonInt;

constexpr int32_t kPreviewerFileVersion = 4;
constexpr int32_t kPlayerFileVersion = 3;
constexpr int64_t kHeadSize = 20;
constexpr int64_t kRecordHeadSize = 12;

// Codec parameters owned by a shared pointer that frees them (and their extradata).
std::shared_ptr<AVCodecParameters> NewStreamCodecParameters() {
  AVCodecParameters* par = avcodec_parameters_alloc();
  LCHECK(par != nullptr);
  return std::shared_ptr<AVCodecParameters>(par, [](AVCodecParameters* p) {
    avcodec_parameters_free(&p);
  });
}

// Empty text for empty input; nullopt-like false when FFmpeg refuses.
bool Base64Encode(const uint8_t* data, size_t size, std::string* out) {
  out->clear();
  if (size == 0) return true;
  if (size > static_cast<size_t>(std::numeric_limits<int>::max() / 4 * 3 - 64)) return false;
  std::string text(AV_BASE64_SIZE(size), '\0');
  if (av_base64_encode(text.data(), static_cast<int>(text.size()), data,
                       static_cast<int>(size)) == nullptr) {
    return false;
  }
  text.resize(std::strlen(text.c_str()));
  *out = std::move(text);
  return true;
}

// The decode buffer the file format asks for: 3/4 of the text plus zero padding.
int64_t Base64DecodeCapacity(const std::string& text) {
  return static_cast<int64_t>(text.size()) * 3 / 4 + 64;
}

bool IsHashKeyText(const std::string& key) {
  if (key.size() != 32) return false;
  return std::all_of(key.begin(), key.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Enumerations travel as their integer values; copying the bytes keeps any stored value
// without forming an out-of-range enumerator.
template <typename E>
int EnumToInt(const E& value) {
  static_assert(sizeof(E) == sizeof(int), "enumerations of FFmpeg are int-sized");
  int v;
  std::memcpy(&v, &value, sizeof(v));
  return v;
}

template <typename E>
void IntToEnum(int v, E* value) {
  static_assert(sizeof(E) == sizeof(int), "enumerations of FFmpeg are int-sized");
  std::memcpy(value, &v, sizeof(v));
}

uint64_t ChannelMaskOf(const AVCodecParameters& par) {
  return par.ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? par.ch_layout.u.mask : 0;
}

void SetChannels(AVCodecParameters* par, int channels, uint64_t mask) {
  av_channel_layout_uninit(&par->ch_layout);
  if (mask != 0 && av_channel_layout_from_mask(&par->ch_layout, mask) == 0) return;
  par->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
  par->ch_layout.nb_channels = channels;
}

nlohmann::json StreamToJson(const FormatMemcache::StreamInfo& info, bool* ok) {
  const AVCodecParameters& par = *info.codecpar;
  nlohmann::json s;
  s["avg_frame_rate_den"] = info.avg_frame_rate.den;
  s["avg_frame_rate_num"] = info.avg_frame_rate.num;
  s["bit_rate"] = static_cast<int64_t>(par.bit_rate);
  s["bits_per_coded_sample"] = par.bits_per_coded_sample;
  s["bits_per_raw_sample"] = par.bits_per_raw_sample;
  s["block_align"] = par.block_align;
  s["channel_layout"] = ChannelMaskOf(par);
  s["channels"] = par.ch_layout.nb_channels;
  s["chroma_location"] = EnumToInt(par.chroma_location);
  s["color_primaries"] = EnumToInt(par.color_primaries);
  s["color_range"] = EnumToInt(par.color_range);
  s["color_space"] = EnumToInt(par.color_space);
  s["color_trc"] = EnumToInt(par.color_trc);
  std::string extradata;
  const size_t extradataSize = par.extradata_size > 0 ? static_cast<size_t>(par.extradata_size) : 0;
  if (extradataSize > 0 && (par.extradata == nullptr ||
                            !Base64Encode(par.extradata, extradataSize, &extradata))) {
    LLOG(E) << "av_base64_encode failed, extradata_size:" << par.extradata_size;
    *ok = false;
    return s;
  }
  s["extradata"] = extradata;
  s["extradata_size"] = par.extradata_size;
  s["field_order"] = EnumToInt(par.field_order);
  s["format"] = par.format;
  s["frame_size"] = par.frame_size;
  s["height"] = par.height;
  s["initial_padding"] = par.initial_padding;
  s["level"] = par.level;
  s["profile"] = par.profile;
  s["r_frame_rate_den"] = info.r_frame_rate.den;
  s["r_frame_rate_num"] = info.r_frame_rate.num;
  s["sample_aspect_ratio_den"] = par.sample_aspect_ratio.den;
  s["sample_aspect_ratio_num"] = par.sample_aspect_ratio.num;
  s["sample_rate"] = par.sample_rate;
  s["seek_preroll"] = par.seek_preroll;
  s["trailing_padding"] = par.trailing_padding;
  s["video_delay"] = par.video_delay;
  s["width"] = par.width;
  *ok = true;
  return s;
}

void LogJsonException(const nlohmann::json::exception& e) {
  const char* what = e.what();
  LLOG(E) << "parse json failed, error: " << e.id << ", desc: " << (what != nullptr ? what : "null");
}

}  // namespace

// ---- FormatMemcache: memory cache

FormatMemcache::FormatMemcache(const std::string& url, const std::string& hashKey)
    : url_(kerfa::Uri(url).BaseUrl()),
      hashKey_(hashKey.empty() ? GenerateMD5HashKey(url_) : hashKey) {}

FormatMemcache::FormatMemcache() = default;

FormatMemcache::~FormatMemcache() = default;

int32_t FormatMemcache::FileVersion() {
  return IsPlayerBuild() ? kPlayerFileVersion : kPreviewerFileVersion;
}

int FormatMemcache::ReadData(int64_t offset, rtc::ArrayView<uint8_t> dst, size_t* read) {
  LCHECK(read != nullptr);
  std::lock_guard<std::mutex> lock(mutex_);
  *read = 0;
  for (const BufferItem& item : bufferList_) {
    const int64_t size = static_cast<int64_t>(item.data.size());
    if (item.offset <= offset && offset - item.offset < size) {
      const int64_t inItem = offset - item.offset;
      const size_t n = std::min(dst.size(), static_cast<size_t>(size - inItem));
      if (n > 0) std::memcpy(dst.data(), item.data.data() + inItem, n);
      *read = n;
      break;
    }
  }
  return 0;
}

int FormatMemcache::WriteData(int64_t offset, rtc::ArrayView<const uint8_t> data) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (totalSize_ > kMaxMemcacheSize) {
    LLOG(W) << "uri: " << UrlForLog(url_) << " memcached too much data, size:" << totalSize_
            << ", maybe unexpected";
    std::vector<BufferItem>().swap(bufferList_);
    return 0;
  }
  if (offset >= 0 && !data.empty()) {
    BufferItem item;
    item.data = rtc::BufferT<uint8_t>(data.data(), data.size());
    item.offset = offset;
    bufferList_.push_back(std::move(item));
    totalSize_ += static_cast<int64_t>(data.size());
    modified_ = true;
  }
  return 0;
}

void FormatMemcache::SetSourceInfo(BasicSourceInfo info) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (info.filesize != filesize_ || info.seekable != seekable_) modified_ = true;
  filesize_ = info.filesize;
  seekable_ = info.seekable;
}

void FormatMemcache::GetSourceInfo(BasicSourceInfo* info) {
  LCHECK(info != NULL);
  std::lock_guard<std::mutex> lock(mutex_);
  info->filesize = filesize_;
  info->seekable = seekable_;
}

void FormatMemcache::SetSourceError(int error) { sourceError_.store(error); }

int FormatMemcache::GetSourceError() const { return sourceError_.load(); }

void FormatMemcache::ShrinkBufferList() {
  std::sort(bufferList_.begin(), bufferList_.end(),
            [](const BufferItem& a, const BufferItem& b) { return a.offset < b.offset; });
  std::vector<BufferItem> merged;
  size_t i = 0;
  while (i < bufferList_.size()) {
    BufferItem current = std::move(bufferList_[i]);
    int64_t end = current.offset + static_cast<int64_t>(current.data.size());
    ++i;
    while (i < bufferList_.size() && bufferList_[i].offset <= end) {
      const BufferItem& next = bufferList_[i];
      const int64_t nextEnd = next.offset + static_cast<int64_t>(next.data.size());
      const int64_t extra = nextEnd - end;
      if (extra > 0) {
        current.data.AppendData(next.data.data() + (next.data.size() - static_cast<size_t>(extra)),
                                static_cast<size_t>(extra));
        end = nextEnd;
      }
      ++i;
    }
    merged.push_back(std::move(current));
  }
  bufferList_.swap(merged);
}

void FormatMemcache::CopyStreamInfoFrom(AVFormatContext* fmtCtx) {
  LCHECK(fmtCtx != nullptr);
  std::lock_guard<std::mutex> lock(mutex_);
  streamInfos_.clear();
  for (unsigned i = 0; i < fmtCtx->nb_streams; ++i) {
    const AVStream* stream = fmtCtx->streams[i];
    StreamInfo info;
    info.avg_frame_rate = stream->avg_frame_rate;
    info.r_frame_rate = stream->r_frame_rate;
    info.codecpar = NewStreamCodecParameters();
    avcodec_parameters_copy(info.codecpar.get(), stream->codecpar);
    streamInfos_.push_back(std::move(info));
  }
  modified_ = true;
}

bool FormatMemcache::HasStreamInfo() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !streamInfos_.empty();
}

bool FormatMemcache::CopyStreamInfoTo(AVFormatContext* fmtCtx) {
  LCHECK(fmtCtx != nullptr);
  std::lock_guard<std::mutex> lock(mutex_);
  if (streamInfos_.size() != fmtCtx->nb_streams) return false;
  for (const StreamInfo& info : streamInfos_) {
    if (!info.codecpar) return false;
  }
  // A hit stands in for stream probing: the cached parameters go into the fresh streams.
  for (unsigned i = 0; i < fmtCtx->nb_streams; ++i) {
    AVStream* stream = fmtCtx->streams[i];
    if (avcodec_parameters_copy(stream->codecpar, streamInfos_[i].codecpar.get()) < 0) {
      return false;
    }
    stream->avg_frame_rate = streamInfos_[i].avg_frame_rate;
    stream->r_frame_rate = streamInfos_[i].r_frame_rate;
  }
  return true;
}

// ---- FormatMemcache: file form

std::shared_ptr<rtc::BufferT<uint8_t>> FormatMemcache::SerializeToMemory() {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string text = SerializeToJson();
  if (text.empty()) return nullptr;
  ShrinkBufferList();
  constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
  int64_t size = kHeadSize + static_cast<int64_t>(text.size());
  bool fits = static_cast<int64_t>(text.size()) <= kInt32Max &&
              static_cast<int64_t>(bufferList_.size()) <= kInt32Max;
  for (const BufferItem& item : bufferList_) {
    fits = fits && static_cast<int64_t>(item.data.size()) <= kInt32Max;
    size += kRecordHeadSize + static_cast<int64_t>(item.data.size());
  }
  if (!fits) {
    LLOG(E) << "cache too large to serialize, url:" << UrlForLog(url_);
    return nullptr;
  }
  auto buffer = std::make_shared<rtc::BufferT<uint8_t>>(static_cast<size_t>(size),
                                                        static_cast<size_t>(size));
  uint8_t* p = buffer->data();
  cache_format::StoreLE32(p + 8, static_cast<uint32_t>(FileVersion()));
  cache_format::StoreLE32(p + 12, static_cast<uint32_t>(text.size()));
  cache_format::StoreLE32(p + 16, static_cast<uint32_t>(bufferList_.size()));
  std::memcpy(p + kHeadSize, text.data(), text.size());
  uint8_t* record = p + kHeadSize + text.size();
  for (const BufferItem& item : bufferList_) {
    cache_format::StoreLE64(record, static_cast<uint64_t>(item.offset));
    cache_format::StoreLE32(record + 8, static_cast<uint32_t>(item.data.size()));
    if (item.data.size() > 0) std::memcpy(record + kRecordHeadSize, item.data.data(), item.data.size());
    record += kRecordHeadSize + item.data.size();
  }
  cache_format::StoreLE64(p, cache_format::Crc32(p + 8, static_cast<size_t>(size - 8)));
  return buffer;
}

std::string FormatMemcache::SerializeToJson() {
  try {
    nlohmann::json json;
    if (IsPlayerBuild()) {
      if (streamInfos_.empty()) {
        LLOG(E) << "!!Serialize with empty stream info";
        return std::string();
      }
      nlohmann::json streams = nlohmann::json::array();
      for (const StreamInfo& info : streamInfos_) {
        bool ok = false;
        nlohmann::json stream = StreamToJson(info, &ok);
        if (!ok) return std::string();
        streams.push_back(std::move(stream));
      }
      json["streamList"] = std::move(streams);
    }
    std::string uri;
    if (!Base64Encode(reinterpret_cast<const uint8_t*>(url_.data()), url_.size(), &uri)) {
      LLOG(W) << "av_base64_encode failed, url:" << UrlForLog(url_);
      uri.clear();
    }
    json["createTime"] = CacheClock::Now();
    json["filesize"] = filesize_;
    json["hashKey"] = hashKey_;
    json["seekable"] = seekable_;
    json["uri"] = uri;
    return json.dump(1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception& e) {
    LLOG(E) << "serialize json failed, desc: " << e.what();
    return std::string();
  }
}

std::shared_ptr<FormatMemcache> FormatMemcache::CreateFromMemory(
    rtc::ArrayView<const uint8_t> bytes) {
  if (bytes.size() < static_cast<size_t>(kHeadSize)) {
    LLOG(W) << "invalid head";
    return nullptr;
  }
  auto cache = std::make_shared<FormatMemcache>();
  if (cache->DeserializeFromMemory(bytes)) return cache;
  LLOG(W) << "Deserialize failed. invalid data";
  return nullptr;
}

bool FormatMemcache::DeserializeFromMemory(rtc::ArrayView<const uint8_t> bytes) {
  LCHECK(bufferList_.empty());
  if (IsPlayerBuild()) LCHECK(streamInfos_.empty());
  const int64_t size = static_cast<int64_t>(bytes.size());
  if (size < kHeadSize) return false;
  const uint8_t* p = bytes.data();
  if (cache_format::LoadLE64(p) != cache_format::Crc32(p + 8, static_cast<size_t>(size - 8))) {
    LLOG(W) << "crc32 check failed";
    return false;
  }
  const int32_t version = static_cast<int32_t>(cache_format::LoadLE32(p + 8));
  if (version != FileVersion()) {
    LLOG(W) << "cache version not match, expect: " << FileVersion() << ", current: " << version;
    return false;
  }
  // Lengths are judged in 64 bits, against the bytes that are really there.
  const int64_t jsonLength = static_cast<int32_t>(cache_format::LoadLE32(p + 12));
  const int64_t count = static_cast<int32_t>(cache_format::LoadLE32(p + 16));
  if (jsonLength <= 0 || count < 0 || jsonLength > size - kHeadSize) return false;
  if (!DeserializeJson(rtc::ArrayView<const uint8_t>(p + kHeadSize, static_cast<size_t>(jsonLength)))) {
    LLOG(I) << "parse json failed, url:" << UrlForLog(url_);
    return false;
  }
  int64_t at = kHeadSize + jsonLength;
  for (int64_t i = 0; i < count; ++i) {
    const int64_t left = size - at;
    if (left < kRecordHeadSize + 1) {
      LLOG(I) << "invalid size of buffer head, leftSize:" << left;
      return false;
    }
    const int64_t position = static_cast<int64_t>(cache_format::LoadLE64(p + at));
    const int64_t length = static_cast<int32_t>(cache_format::LoadLE32(p + at + 8));
    // Writes never store a negative position, and a range whose end does not fit in 64 bits
    // is no position in any file.
    if (position > filesize_ || position < 0 ||
        (length > 0 && position > std::numeric_limits<int64_t>::max() - length)) {
      LLOG(I) << "invalid offset:" << position << " left:" << filesize_;
      return false;
    }
    if (length < 0 || length > left - kRecordHeadSize) {
      LLOG(I) << "invalid size of buffer, expect:" << length << " left:" << left;
      return false;
    }
    BufferItem item;
    item.data = rtc::BufferT<uint8_t>(p + at + kRecordHeadSize, static_cast<size_t>(length));
    item.offset = position;
    bufferList_.push_back(std::move(item));
    at += kRecordHeadSize + length;
  }
  return true;
}

bool FormatMemcache::DeserializeJson(rtc::ArrayView<const uint8_t> text) {
  nlohmann::json json;
  try {
    json = nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    LogJsonException(e);
    return false;
  }
  try {
    return ParseJson(json);
  } catch (const nlohmann::json::exception& e) {
    LogJsonException(e);
  } catch (const std::exception& e) {
    LLOG(E) << "parse json failed, desc: " << e.what();
  }
  return false;
}

bool FormatMemcache::ParseJson(nlohmann::json& json) {
  const std::string uri = json.at("uri").get<std::string>();
  hashKey_ = json.at("hashKey").get<std::string>();
  filesize_ = JsonInt<int64_t>(json, "filesize");
  seekable_ = JsonInt<int32_t>(json, "seekable");
  // The key names the file that later writes replace: only the form a key has is accepted.
  if (!IsHashKeyText(hashKey_)) {
    LLOG(E) << "invalid hashKey: " << hashKey_.substr(0, 64);
    return false;
  }
  std::vector<uint8_t> decoded(static_cast<size_t>(Base64DecodeCapacity(uri)), 0);
  const int decodedSize =
      av_base64_decode(decoded.data(), uri.c_str(), static_cast<int>(decoded.size()));
  if (decodedSize < 0) {
    LLOG(W) << "av_base64_decode failed, base64 url: " << uri << " retVal: " << decodedSize;
    return false;
  }
  url_.assign(reinterpret_cast<const char*>(decoded.data()), static_cast<size_t>(decodedSize));
  if ((kerfa::StringStartsWithIgnoreCase(url_, "http://") ||
       kerfa::StringStartsWithIgnoreCase(url_, "https://")) &&
      filesize_ <= 0) {
    LLOG(E) << "invalid filesize:" << filesize_;
    return false;
  }
  if (IsPlayerBuild()) {
    LCHECK(streamInfos_.empty());
    if (!ParseStreamList(json)) return false;
  }
  return true;
}

bool FormatMemcache::ParseStreamList(const nlohmann::json& json) {
  auto list = json.find("streamList");
  if (list == json.end() || list->is_null()) return true;
  for (const nlohmann::json& s : list->get_ref<const nlohmann::json::array_t&>()) {
    std::shared_ptr<AVCodecParameters> par = NewStreamCodecParameters();
    const std::string extradata = s.at("extradata").get<std::string>();
    par->extradata_size = JsonInt<int>(s, "extradata_size");
    const int64_t capacity = Base64DecodeCapacity(extradata);
    if (capacity > std::numeric_limits<int>::max()) return false;
    par->extradata = static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(capacity)));
    if (par->extradata == nullptr) return false;
    const int decoded =
        av_base64_decode(par->extradata, extradata.c_str(), static_cast<int>(capacity));
    if (decoded < 0 || decoded != par->extradata_size) {
      LLOG(E) << "av_base64_decode failed, extradata_size: " << par->extradata_size
              << " retVal: " << decoded;
      return false;
    }
    StreamInfo info;
    info.avg_frame_rate = AVRational{JsonInt<int>(s, "avg_frame_rate_num"),
                                     JsonInt<int>(s, "avg_frame_rate_den")};
    info.r_frame_rate =
        AVRational{JsonInt<int>(s, "r_frame_rate_num"), JsonInt<int>(s, "r_frame_rate_den")};
    par->bit_rate = JsonInt<int64_t>(s, "bit_rate");
    par->bits_per_coded_sample = JsonInt<int>(s, "bits_per_coded_sample");
    par->bits_per_raw_sample = JsonInt<int>(s, "bits_per_raw_sample");
    par->block_align = JsonInt<int>(s, "block_align");
    SetChannels(par.get(), JsonInt<int>(s, "channels"), JsonInt<uint64_t>(s, "channel_layout"));
    IntToEnum(JsonInt<int>(s, "chroma_location"), &par->chroma_location);
    IntToEnum(JsonInt<int>(s, "color_primaries"), &par->color_primaries);
    IntToEnum(JsonInt<int>(s, "color_range"), &par->color_range);
    IntToEnum(JsonInt<int>(s, "color_space"), &par->color_space);
    IntToEnum(JsonInt<int>(s, "color_trc"), &par->color_trc);
    IntToEnum(JsonInt<int>(s, "field_order"), &par->field_order);
    par->format = JsonInt<int>(s, "format");
    par->frame_size = JsonInt<int>(s, "frame_size");
    par->height = JsonInt<int>(s, "height");
    par->initial_padding = JsonInt<int>(s, "initial_padding");
    par->level = JsonInt<int>(s, "level");
    par->profile = JsonInt<int>(s, "profile");
    par->sample_aspect_ratio = AVRational{JsonInt<int>(s, "sample_aspect_ratio_num"),
                                          JsonInt<int>(s, "sample_aspect_ratio_den")};
    par->sample_rate = JsonInt<int>(s, "sample_rate");
    par->seek_preroll = JsonInt<int>(s, "seek_preroll");
    par->trailing_padding = JsonInt<int>(s, "trailing_padding");
    par->video_delay = JsonInt<int>(s, "video_delay");
    par->width = JsonInt<int>(s, "width");
    info.codecpar = std::move(par);
    streamInfos_.push_back(std::move(info));
  }
  return true;
}

// ---- MemcacheProxy

MemcacheProxy::MemcacheProxy(std::shared_ptr<AbstractSourceCache> cache)
    : cache_(std::move(cache)) {}

int MemcacheProxy::ReadData(int64_t offset, rtc::ArrayView<uint8_t> dst, size_t* read) {
  LCHECK(read != nullptr);
  if (!enabled_.load()) {
    *read = 0;
    return 0;
  }
  return cache_->ReadData(offset, dst, read);
}

int MemcacheProxy::WriteData(int64_t offset, rtc::ArrayView<const uint8_t> data) {
  if (!enabled_.load()) return 0;
  return cache_->WriteData(offset, data);
}

void MemcacheProxy::SetSourceInfo(BasicSourceInfo info) { cache_->SetSourceInfo(info); }

void MemcacheProxy::GetSourceInfo(BasicSourceInfo* info) { cache_->GetSourceInfo(info); }

bool MemcacheProxy::IsEnabled() { return enabled_.load(); }

void MemcacheProxy::SetSourceError(int error) { cache_->SetSourceError(error); }

}  // namespace vlm
