/*
 * Describes one video from three stores: the trailer asset, the container's tracks and tags, and
 * descMetadata, which holds an offset recovered from the container when no trailer is loaded.
 * Parse fills the stores and the getters choose between them, each with its own order of
 * preference. Without a prior Parse the getters fall back to defaults such as 0, false or an empty
 * string. The one costly answer outside Parse is the MJPEG duration, which is counted from the
 * file on first request and cached until Reset.
 */
#include "Source/VideoAsset/VideoAsset.h"

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

#include "Base/VelmoraCamera.h"
#include "Source/ExtraInfoAsset/ExtraInfoAsset.h"
#include "Stabilization/FixedExposureRawData.h"
#include "Stabilization/FixedGyroRawData.h"
#include "Stabilization/FixedThreeARawData.h"
#include "Stabilization/FixedTimeMapRawData.h"
#include "Stabilization/FixedTimelapseRawData.h"
#include "Util/OffsetUtil.h"
#include "av_toolbox/EmPlaylist.h"
#include "av_toolbox/MediaAsset.h"
#include "av_toolbox/filter_util.h"
#include "extra_info/metadata_keys.h"
#include "extra_info/offset_serializer.h"
#include "extra_info/tobbel_v1_serializer.h"
#include "iosource/CommonDef.h"
#include "iosource/media_error.h"
#include "iosource/performance_tracking.h"
#include "logging/llog.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avio.h>
#include <libavutil/dict.h>
#include <libavutil/mathematics.h>
}

namespace zelrender {
namespace {

namespace keys = extra_info::metadata;
// Same value as the default of networkId_. It only decides whether the id is logged; FFmpeg
// receives the option either way.
constexpr int64_t kNoNetworkId = -2147483648LL;

// The object is allocated once and never freed, so references handed out stay valid even during
// static destruction.
const extra_info::MetadataValue& EmptyValue() {
  static const extra_info::MetadataValue* const value = new extra_info::MetadataValue();
  return *value;
}

// Compares from the last character backwards, so "CLIP.VLMV" matches ".vlmv". The size check keeps
// the walk inside text, and the unsigned char casts are needed because tolower is undefined for
// negative values.
bool EndsWithNoCase(const std::string& text, const std::string& suffix) {
  if (text.size() < suffix.size()) return false;
  return std::equal(suffix.rbegin(), suffix.rend(), text.rbegin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
}

// A stream without a duration (Matroska and other containers that keep it elsewhere) carries
// AV_NOPTS_VALUE, which would rescale to a huge negative time: it has none, so 0.
double TrackDurationS(const vlm::MediaAssetTrack& track) {
  if (track.duration == AV_NOPTS_VALUE || track.duration < 0 || track.time_base.num <= 0 ||
      track.time_base.den <= 0) {
    return 0.0;
  }
  // Goes through nanoseconds: a duration of 180000 at time base 1/90000 becomes 2000000000 ns,
  // hence 2.0 s.
  const int64_t ns = av_rescale_q(track.duration, track.time_base, AVRational{1, 1000000000});
  return static_cast<double>(ns) / 1000000.0 / 1000.0;
}

void LogNoExtraInfo(const char* function) {
  vlm::LLogMessage(__FILE__, function, __LINE__, vlm::LOG_LEVEL_E).stream()
      << "AssetFile does not contain ExtraInfo!";
}

}  // namespace

VideoAsset::VideoAsset(const std::string& url, const std::string& cacheDirectory, int64_t networkId)
    : url_(url),
      networkId_(networkId),
      loopVideo_(vlm::CheckEmuJsonType(url) != 0),
      cacheDirectory_(cacheDirectory) {}

VideoAsset::VideoAsset(const std::string& url, int64_t networkId)
    : VideoAsset(url, std::string(), networkId) {}

VideoAsset::~VideoAsset() = default;

// The result tells whether anything is known about the file so far, not whether this call
// succeeded. The trailer goes first because the container branch looks for an old-style offset
// only when no trailer is loaded; a call with MediaMetadata alone therefore makes that search too.
bool VideoAsset::Parse(MetadataOption option) {
  if ((option & MetadataOption::ExtraInfo) != 0 && !extraInfoAsset_) {
    extraInfoAsset_ = ParseExtraInfo();
    // Set even when no trailer was found. The condition above tests the pointer, not this mark, so
    // a later call with ExtraInfo tries the trailer again.
    parsedMask_ |= kExtraInfoParsed;
  }
  if ((option & MetadataOption::MediaMetadata) != 0 &&
      (parsedMask_ & MetadataOption::MediaMetadata) == 0) {
    // Marked before loading, so a container that fails to load is not tried again until Reset.
    parsedMask_ |= MetadataOption::MediaMetadata;
    vlm::IOSourceParam param;
    param.uri = Path();
    param.network_id = networkId_;
    param.allow_partial_read = true;
    if (!cacheDirectory_.empty()) {
      param.enable_format_parse_cache = true;
      param.cache_setting =
          vlm::DiskCacheSetting(cacheDirectory_, vlm::DiskCacheSetting::kFormatParse);
    }
    auto mediaAsset = std::make_unique<vlm::MediaAsset>(Path(), 0);
    mediaAsset->SetFastParse(true);
    mediaAsset->SetIOSourceParam(param);
    std::shared_ptr<vlm::Error> error = mediaAsset->Load();
    containerError_ = error ? error->code : 0;
    if (error) {
      LLOG(E) << "demuxer parse asset failed: " << *error;
    } else {
      const vlm::MediaAssetTrackList video = mediaAsset->TracksOfType(AVMEDIA_TYPE_VIDEO);
      if (!video.empty()) videoTrack_ = video.front();
      const vlm::MediaAssetTrackList audio = mediaAsset->TracksOfType(AVMEDIA_TYPE_AUDIO);
      if (!audio.empty()) audioTrack_ = audio.front();
      containerTags_ = mediaAsset->ReadAllMetaData();
      bitRate_ = mediaAsset->GetBitrate();
      containerParsed_ = true;
      if (!extraInfoAsset_) {
        ParseOldOffset();
        // Runs second on purpose of precedence: a block found in the subtitle stream replaces the
        // descMetadata that the description tag produced.
        ParseTobbelV1Offset(mediaAsset.get());
      }
    }
  }
  return containerParsed_ || extraInfoAsset_ != nullptr || descMetadata != nullptr;
}

// Asks for the full kExtraInfoParsed set, whichever trailer bits the caller of Parse passed. Null
// means the trailer could not be parsed, and the rest of the class reads a null extraInfoAsset_ as
// "no trailer".
std::unique_ptr<ExtraInfoAsset> VideoAsset::ParseExtraInfo() const {
  auto asset = std::make_unique<ExtraInfoAsset>(Path(), cacheDirectory_, networkId_);
  if (!asset->Parse(static_cast<MetadataOption>(kExtraInfoParsed))) return nullptr;
  return asset;
}

// The tag holds either a plain offset string, stored unchanged, or a Base64 form, which is decoded
// and serialised back to text. descMetadata is created for any non-empty tag, even when neither
// form matches, so its existence does not prove an offset: test Has before Get.
void VideoAsset::ParseOldOffset() {
  auto it = containerTags_.find("description");
  if (it == containerTags_.end() || it->second.empty()) return;
  const std::string& text = it->second;
  descMetadata = std::make_unique<extra_info::MetadataContainer>(nullptr);
  if (extra_info::OffsetSerializer::CheckOffsetString(text)) {
    descMetadata->Set(keys::kOffset, extra_info::MetadataValue(text));
    return;
  }
  extra_info::OffsetSerializer serializer;
  extra_info::CameraOffset offset;
  if (serializer.ParseBase64Encoded(text, offset)) {
    descMetadata->Set(keys::kOffset, extra_info::MetadataValue(serializer.Serialize(offset, 3)));
  }
}

// Reads packets from the demuxer until the first one of the first subtitle stream. Every early
// return leaves descMetadata as it was.
void VideoAsset::ParseTobbelV1Offset(vlm::MediaAsset* mediaAsset) {
  if (mediaAsset == nullptr) return;
  const vlm::MediaAssetTrackList subtitles = mediaAsset->TracksOfType(AVMEDIA_TYPE_SUBTITLE);
  if (subtitles.empty() || !subtitles.front()) return;
  const int streamIndex = subtitles.front()->stream_index;
  std::shared_ptr<vlm::MediaSample> sample;
  int64_t bytesRead = 0;
  for (;;) {
    if (mediaAsset->NextSample(sample) || !sample || !sample->packet) return;
    if (sample->packet->stream_index == streamIndex) break;
    // Only packets of other streams count towards the limit, and a negative size counts as 0. The
    // search goes on at exactly 67108864 bytes and stops once the sum is larger.
    bytesRead += std::max(sample->packet->size, 0);
    if (bytesRead > kTobbelV1SearchBytes) return;
  }
  const AVPacket& packet = *sample->packet;
  if (packet.size < kTobbelV1MinPacketSize || packet.data == nullptr) {
    LLOG(W) << "first subtitle pkt size not correct";
    return;
  }
  LLOG(I) << "tobbel v1.";
  std::string block(kTobbelV1BlockSize, '\0');
  // The block keeps its full 192 bytes whatever the packet holds: a 160-byte packet supplies 158
  // and leaves 34 zeros at the end, while a 200-byte packet is cut to 192.
  const int available = std::min(packet.size - 2, kTobbelV1BlockSize);
  std::copy(packet.data + 2, packet.data + 2 + available, block.begin());
  descMetadata = std::make_unique<extra_info::MetadataContainer>(
      std::make_shared<extra_info::TobbelV1VideoSerializer>());
  descMetadata->Update(block);
}

// A static time-lapse is timed by its frame count, before the container is asked: 900 frames give
// 30 s. Otherwise the video track decides, and the trailer's total time is used only when there is
// no track.
double VideoAsset::VideoDurationS() const {
  if (extraInfoAsset_ && extraInfoAsset_->IsStaticTimelapseVideo()) {
    return extraInfoAsset_->TotalFrames() / kFixedFrameRate;
  }
  if (videoTrack_) {
    if (videoTrack_->codec_id != AV_CODEC_ID_MJPEG) return TrackDurationS(*videoTrack_);
    if (loopVideo_) {
      LLOG(W) << "Loop Video not support parse Mjpeg frame count currently";
      return 0.0;
    }
    // Counting reads the whole file, so the result is kept; 300 frames give 10 s. A failed count
    // is kept as well, as 0 or the part counted so far, until Reset.
    if (!mjpegDurationS_) {
      vlm::PerformanceTrackingObj tracking("parse mjpeg frame count");
      mjpegDurationS_ = ParseMjpegFrameCount() / kFixedFrameRate;
    }
    return *mjpegDurationS_;
  }
  return extraInfoAsset_ ? extraInfoAsset_->TotalTimeS() : 0.0;
}

// Counts frames by running the raw bytes of the file through an MJPEG parser, without demuxing or
// decoding. A remote URL only gets a warning and is then read in full.
int VideoAsset::ParseMjpegFrameCount() const {
  if (!url_.scheme.empty() && url_.scheme != "file") {
    LLOG(W) << "parse mjpeg frame count is slow for http url: " << vlm::UrlForLog(url_.url);
  }
  AVDictionary* options = nullptr;
  av_dict_set_int(&options, "network_id", networkId_, 0);
  if (networkId_ != kNoNetworkId) LLOG(I) << "VideoAsset::mjpeg set network id " << networkId_;
  AVIOContext* io = nullptr;
  const int opened = avio_open2(&io, url_.url.c_str(), AVIO_FLAG_READ, nullptr, &options);
  // avio_open2 leaves the options it did not use in the dictionary, so it has to be freed on
  // success and on failure alike.
  av_dict_free(&options);
  if (opened < 0 || io == nullptr) {
    LLOG(E) << "failed open: " << vlm::UrlForLog(url_.url) << " "
            << vlm::FFmpegErrorToString(opened);
    return 0;
  }
  // Closes the file on each of the returns below.
  struct Closer {
    AVIOContext* io;
    ~Closer() { avio_close(io); }
  } closer{io};
  vlm::CodecParser parser(AV_CODEC_ID_MJPEG);
  if (!parser.Open()) {
    LLOG(E) << "failed open mjpeg parser to parse frame count";
    return 0;
  }
  // One parser across the blocks: frames that straddle two reads are still
  // counted once.
  std::vector<uint8_t> block(kMjpegReadBlock);
  std::vector<std::shared_ptr<AVPacket>> frames;
  int count = 0;
  for (;;) {
    const int n = avio_read(io, block.data(), kMjpegReadBlock);
    frames.clear();
    // At the end of the file or on a read error the parser gets an empty block, which makes it
    // release the frame it still holds; leaving the loop before this call would lose the last
    // frame. A file of 25000 bytes is parsed as 10240, 10240 and 4520 bytes, then the empty block.
    const int parsed = parser.Parse(n > 0 ? block.data() : nullptr, n > 0 ? n : 0, frames);
    if (parsed < 0) {
      LLOG(E) << "failed parse mjpeg file: " << vlm::FFmpegErrorToString(parsed);
      return count;
    }
    count += static_cast<int>(frames.size());
    if (n <= 0) return count;
  }
}

// Once the container has been tried, it alone decides, except for static time-lapse: no video
// track gives 0.0 even if the trailer has a frame rate, and an unknown rate gives 1.0. A rate of
// 30000/1001 gives about 29.97. The trailer's value serves static time-lapse and files whose
// container was not tried.
double VideoAsset::VideoFramerate() const {
  if ((parsedMask_ & MetadataOption::MediaMetadata) != 0 && !IsStaticTimelapseVideo()) {
    if (!videoTrack_) return 0.0;
    const AVRational rate = videoTrack_->frame_rate;
    if (rate.num == 0 || rate.den == 0) return 1.0;
    return static_cast<double>(rate.num) / rate.den;
  }
  if (extraInfoAsset_ &&
      extraInfoAsset_->HasMetadata(keys::kFrameRate, MetadataOption::ExtraInfo)) {
    return AssetValue::Int(extraInfoAsset_->GetExtraMetadata(keys::kFrameRate));
  }
  return 0.0;
}

// On false, name is left untouched. A value outside the table still returns true, with an empty
// name: 1 gives "cubemap", 7 gives "". The track's value is the index, so the order of the table
// matters.
bool VideoAsset::GetSphereMappingTypeName(std::string* name) const {
  if (!videoTrack_ || !videoTrack_->has_spherical_mapping || name == nullptr) return false;
  static const char* const kNames[] = {"equirectangular", "cubemap", "tiled equirectangular"};
  const int value = videoTrack_->projection;
  *name = value >= 0 && value < 3 ? kNames[value] : "";
  return true;
}

// Same contract as GetSphereMappingTypeName: true with an empty name means the track has stereo
// data of a kind not listed here.
bool VideoAsset::GetStereo3dTypeName(std::string* name) const {
  if (!videoTrack_ || !videoTrack_->has_stereo3d || name == nullptr) return false;
  static const char* const kNames[] = {"mono", "left-right", "top-bottom"};
  const int value = videoTrack_->stereo3d_type;
  *name = value >= 0 && value < 3 ? kNames[value] : "";
  return true;
}

// An offset in descMetadata takes precedence over the trailer's. Validity is checked once, on the
// chosen string, so callers get either a valid offset or an empty string.
std::string VideoAsset::GetOffset() const {
  std::string offset = extraInfoAsset_ ? extraInfoAsset_->GetOffset() : std::string();
  if (descMetadata && descMetadata->Has(keys::kOffset)) {
    offset = AssetValue::String(descMetadata->Get(keys::kOffset));
  }
  return OffsetUtil::IsValid(offset) ? offset : std::string();
}

bool VideoAsset::IsVlmFormat() const {
  return EndsWithNoCase(url_.path, ".vlmv") || !GetOffset().empty();
}

// Projection 0 is "equirectangular" in the table of GetSphereMappingTypeName. A file that carries
// a valid offset is excluded even if its track declares that projection.
bool VideoAsset::IsPanoramaFormat() const {
  return videoTrack_ && videoTrack_->has_spherical_mapping && videoTrack_->projection == 0 &&
         !IsVlmFormat();
}

// A file outside the VLM format is plane unless it is a panorama. Within the format only slow
// motion from the two MIRT cameras qualifies: 120 frames per second passes, 60 does not, and
// bullet time is ruled out first.
bool VideoAsset::IsNormalPlane() const {
  if (!IsVlmFormat()) return !IsPanoramaFormat();
  const VelmoraCamera* camera = CaptureCamera();
  return (camera == VelmoraCamera::MIRT || camera == VelmoraCamera::MIRT2) &&
         !IsBulletTimeVideo() && VideoFramerate() >= kSlowMotionFrameRate;
}

// The trailer's own flag wins. Failing that, Sorra is judged by frame rate alone, and SorraK by
// frame rate only when the trailer has no sub media type; if it has one, the flag's negative
// answer stands.
bool VideoAsset::IsBulletTimeVideo() const {
  if (!extraInfoAsset_ || !IsVlmFormat()) return false;
  if (extraInfoAsset_->IsBulletTimeVideo()) return true;
  const VelmoraCamera* camera = extraInfoAsset_->CaptureCamera();
  if (camera == VelmoraCamera::Sorra) return VideoFramerate() >= kSlowMotionFrameRate;
  if (camera == VelmoraCamera::SorraK) {
    if (extraInfoAsset_->HasMetadata(keys::kFileSubMediaType, MetadataOption::ExtraInfo)) {
      return false;
    }
    return VideoFramerate() >= kSlowMotionFrameRate;
  }
  return false;
}

bool VideoAsset::IsFisheye3D() const {
  // The presence check comes first, so files without the key skip the lookup and the warning
  // GetExtraMetadata logs when there is nothing to ask.
  return HasMetadata(keys::kQuirraStatusMode, MetadataOption::ExtraInfo) &&
         AssetValue::Int(GetExtraMetadata(keys::kQuirraStatusMode)) == 1;
}

// The track's size is preferred here; the trailer's is used only when no video track was found.
// GetHeight follows the same order, so both values come from the same store.
int VideoAsset::GetWidth() const {
  if (videoTrack_) return videoTrack_->width;
  return extraInfoAsset_ ? extraInfoAsset_->GetWidth() : 0;
}

int VideoAsset::GetHeight() const {
  if (videoTrack_) return videoTrack_->height;
  return extraInfoAsset_ ? extraInfoAsset_->GetHeight() : 0;
}

const VelmoraCamera* VideoAsset::CaptureCamera() const {
  return extraInfoAsset_ ? extraInfoAsset_->CaptureCamera() : nullptr;
}

// The option bits select the stores to search, and one hit is enough. With both bits set, a
// container tag answers before the trailer is looked at.
bool VideoAsset::HasMetadata(const std::string& key, MetadataOption option) const {
  if ((option & MetadataOption::MediaMetadata) != 0 && containerTags_.count(key) != 0) {
    return true;
  }
  if ((option & MetadataOption::ExtraInfo) != 0) {
    if (extraInfoAsset_ && extraInfoAsset_->HasMetadata(key, option)) return true;
    return descMetadata && descMetadata->Has(key);
  }
  return false;
}

// A loaded trailer is the only store asked; descMetadata serves files without one. A missing key
// there yields the shared empty value, so callers that must tell missing from empty need
// HasMetadata.
const extra_info::MetadataValue& VideoAsset::GetExtraMetadata(const std::string& key) const {
  if (extraInfoAsset_) return extraInfoAsset_->GetExtraMetadata(key);
  if (descMetadata) return descMetadata->Has(key) ? descMetadata->Get(key) : EmptyValue();
  LLOG(W) << "both extraInfoAsset and descMetadata empty, return empty "
             "metadata value";
  return EmptyValue();
}

void VideoAsset::DeleteMetadata(const std::string& key, MetadataOption option) {
  // Changes only the copy of the tags in memory: Save writes the trailer and never the container.
  if ((option & MetadataOption::MediaMetadata) != 0) containerTags_.erase(key);
  if ((option & MetadataOption::ExtraInfo) != 0 && extraInfoAsset_) {
    extraInfoAsset_->DeleteMetadata(key, option);
  }
}

// Needs a trailer, parsed or created by AppendNewExtraInfo; otherwise the value is dropped with an
// error in the log.
void VideoAsset::SetExtraMetadata(const std::string& key, const extra_info::MetadataValue& value) {
  if (!extraInfoAsset_) {
    LLOG(E) << "ExtraInfoAsset is nullptr!";
    return;
  }
  extraInfoAsset_->SetExtraMetadata(key, value);
}

// Replaces a trailer asset already loaded, and with it the changes made there but not saved.
// Pointers from GetExtraInfoAsset dangle afterwards. Parse will not load the file's own trailer
// over the new one, since it skips that step while extraInfoAsset_ is set.
void VideoAsset::AppendNewExtraInfo(int version) {
  extraInfoAsset_ = std::make_unique<ExtraInfoAsset>(Path(), cacheDirectory_, networkId_);
  extraInfoAsset_->SetupNewExtraInfo(version);
  parsedMask_ |= kExtraInfoParsed;
}

// Clearing the mask lets the next Parse read the container again, and dropping the cached duration
// makes VideoDurationS count MJPEG frames anew. Pointers from GetExtraInfoAsset are invalid after
// this.
void VideoAsset::Reset() {
  parsedMask_ = 0;
  containerError_ = 0;
  extraInfoAsset_.reset();
  descMetadata.reset();
  mjpegDurationS_.reset();
}

bool VideoAsset::Save() {
  if (extraInfoAsset_) extraInfoAsset_->Save();
  return true;
}

std::shared_ptr<vlm::EmPlaylist> VideoAsset::GetEmPlayList() const {
  if (extraInfoAsset_) return extraInfoAsset_->GetEmPlayList();
  LLOG(E) << "extraInfoAsset_ is empty, GetEmPlayList return nullptr";
  return nullptr;
}

double VideoAsset::GetFirstFrameTimeOffsetMs() const {
  if (extraInfoAsset_) return extraInfoAsset_->GetFirstFrameTimeOffsetMs();
  LLOG(E) << "extraInfoAsset_ is empty, GetFirstFrameTimeOffsetMs return 0.0";
  return 0.0;
}

// Forwarded to the trailer asset, with the fixed answer of a file without one.
#define VLM_TRAILER_OWNER VideoAsset
#include "Source/ExtraInfoAsset/TrailerForwards.inc"
// VideoFramerate depends on the false given here: without a trailer it goes on to the container's
// rate.
VLM_FORWARD(bool, IsStaticTimelapseVideo, (), (), false)
VLM_FORWARD(bool, IsMovableTimelapseVideo, (), (), false)
VLM_FORWARD(bool, IsLoopVideo, (), (), false)
VLM_FORWARD(bool, IsHdrVideo, (), (), false)
VLM_FORWARD(int, CaptureCameraLensType, (), (), -1)
VLM_FORWARD(int, CaptureCameraLensVersion, (), (), -1)
VLM_FORWARD(int, CaptureLensCount, (), (), 0)

#undef VLM_FORWARD
#undef VLM_FORWARD_LOGGED
#undef VLM_TRAILER_OWNER

int VideoAsset::WriteFrame(extra_info::FrameInfo& info, const uint8_t* data, int length) {
  // Without a trailer nothing is written and the result is -1.
  return extraInfoAsset_ ? extraInfoAsset_->WriteFrame(info, data, length) : -1;
}

}  // namespace zelrender
