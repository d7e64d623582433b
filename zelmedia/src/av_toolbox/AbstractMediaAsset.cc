/*
 * Copies what a reader needs from an FFmpeg stream into a track that stays usable after the stream
 * is gone, and supplies default behaviour for assets. The track constructor takes the codec
 * parameters first, then metadata, side data and the seek index, and leaves a member's default
 * where an optional entry is absent. Track lookups go through the virtual Tracks(), so they work
 * on whatever list a subclass supplies.
 */
#include "AbstractMediaAsset.h"

#include <cerrno>
#include <cstdlib>

#include "logging/llog.h"

extern "C" {
#include <libavutil/spherical.h>
#include <libavutil/stereo3d.h>
}

namespace vlm {
namespace {

// A metadata value read as a decimal number; false when the text is not one.
bool ParseDecimal(const std::string& text, double* value) {
  if (text.empty()) return false;
  // strtod sets errno on overflow but does not clear it, so an old ERANGE would reject a good
  // number.
  errno = 0;
  char* end = nullptr;
  const double parsed = std::strtod(text.c_str(), &end);
  // The whole text must be consumed: "90" passes, "90deg" stops at the d and fails. On failure
  // *value is left untouched, which callers rely on to keep their default.
  if (end == text.c_str() || *end != '\0' || errno == ERANGE) return false;
  *value = parsed;
  return true;
}

}  // namespace

StreamIndexEntries GetStreamIndexEntries(const AVStream* stream) {
  StreamIndexEntries index;
  if (stream == nullptr) return index;
  const int count = avformat_index_get_entries_count(stream);
  if (count <= 0) return index;
  // The address of entry 0 serves as the start of the array. It is borrowed from the stream, so
  // use it before further FFmpeg calls on that stream can move the index. A null address forces
  // the count to 0, so loops over the result do not run.
  index.entries = avformat_index_get_entry(const_cast<AVStream*>(stream), 0);
  index.count = index.entries != nullptr ? count : 0;
  return index;
}

AVStream* FirstIndexedVideoStream(const AVFormatContext* format) {
  if (format == nullptr) return nullptr;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    AVStream* stream = format->streams[i];
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
        GetStreamIndexEntries(stream).count > 0) {
      return stream;
    }
  }
  return nullptr;
}

MediaAssetTrack::MediaAssetTrack(const AVStream* stream) {
  if (stream == nullptr) return;
  const AVCodecParameters* par = stream->codecpar;
  media_type = par->codec_type;
  stream_index = stream->index;
  width = par->width;
  height = par->height;
  time_base = stream->time_base;
  duration = stream->duration;
  codec_id = par->codec_id;
  frame_rate = stream->avg_frame_rate;
  if (par->extradata != nullptr && par->extradata_size > 0) {
    extradata.assign(par->extradata, par->extradata + par->extradata_size);
  }
  format = par->format;
  sample_rate = par->sample_rate;
  // The mask shares a union with the channel map pointer, so it is read only for native order.
  channel_layout = par->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? par->ch_layout.u.mask : 0;
  bits_per_coded_sample = par->bits_per_coded_sample;
  channels = par->ch_layout.nb_channels;
  // A deep copy owned by the track and released in its destructor; copying the track is deleted so
  // that it is freed once.
  codecpar = avcodec_parameters_alloc();
  LCHECK(codecpar != nullptr) << "avcodec_parameters_alloc";
  LCHECK(avcodec_parameters_copy(codecpar, par) >= 0) << "avcodec_parameters_copy";
  frame_count = stream->nb_frames;
  color_range = par->color_range;
  color_space = par->color_space;
  color_primaries = par->color_primaries;
  color_trc = par->color_trc;
  bit_rate = par->bit_rate;
  profile = par->profile;
  level = par->level;
  start_time = stream->start_time;

  const AVDictionaryEntry* rotate = av_dict_get(stream->metadata, "rotate", nullptr, 0);
  if (rotate != nullptr && !ParseDecimal(rotate->value, &rotation)) {
    LLOG(W) << "stream " << stream_index << " rotate is not a number: " << rotate->value;
  }

  size_t size = 0;
  const uint8_t* spherical = av_stream_get_side_data(stream, AV_PKT_DATA_SPHERICAL, &size);
  // The size is tested before the cast so that a short block is not read past its end.
  if (spherical != nullptr && size >= sizeof(AVSphericalMapping)) {
    has_spherical_mapping = true;
    projection = reinterpret_cast<const AVSphericalMapping*>(spherical)->projection;
  }
  const uint8_t* stereo = av_stream_get_side_data(stream, AV_PKT_DATA_STEREO3D, &size);
  if (stereo != nullptr && size >= sizeof(AVStereo3D)) {
    has_stereo3d = true;
    stereo3d_type = reinterpret_cast<const AVStereo3D*>(stereo)->type;
  }

  if (media_type == AVMEDIA_TYPE_VIDEO) {
    const StreamIndexEntries index = GetStreamIndexEntries(stream);
    for (int i = 0; i < index.count; ++i) {
      if (index.entries[i].flags & AVINDEX_KEYFRAME) {
        keyframe_timestamps.push_back(index.entries[i].timestamp);
      }
    }
    // Six or more key frames are needed. Entries 0 to 4 span four intervals, hence the factor
    // 0.25: a span of 4000 ms gives 1000 ms. Otherwise the interval stays at -1.
    if (keyframe_timestamps.size() > 5) {
      // The index comes from the file: its span may not fit an int64.
      keyframe_interval_ms =
          TimestampDiffMs(keyframe_timestamps[4], keyframe_timestamps[0], time_base) * 0.25;
    }
  }

  if (media_type == AVMEDIA_TYPE_AUDIO) {
    const AVDictionaryEntry* spatial =
        av_dict_get(stream->metadata, "spatial_audio", nullptr, 0);
    if (spatial != nullptr && channels >= 4) {
      double value = 0.0;
      // Four channels alone are not enough: a value of "1" sets the flag, while "0" or text that
      // is not a number leaves it false.
      spatial_audio = ParseDecimal(spatial->value, &value) && value > 0;
    }
  }

  const AVDictionaryEntry* entry = nullptr;
  // Passing the previous entry back resumes the walk after it, and null ends it.
  while ((entry = av_dict_get(stream->metadata, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
    metadata[entry->key] = entry->value;
  }
}

MediaAssetTrack::~MediaAssetTrack() { avcodec_parameters_free(&codecpar); }

// Keeps the order of Tracks() and shares the tracks rather than copying them; the list is empty
// when none match.
MediaAssetTrackList AbstractMediaAsset::TracksOfType(int media_type) {
  MediaAssetTrackList result;
  for (const auto& track : Tracks()) {
    if (track && track->media_type == media_type) result.push_back(track);
  }
  return result;
}

std::shared_ptr<MediaAssetTrack> AbstractMediaAsset::FirstTrackOfType(int media_type) {
  for (const auto& track : Tracks()) {
    if (track && track->media_type == media_type) return track;
  }
  return nullptr;
}

int64_t AbstractMediaAsset::GetNextKeyframePts(int64_t) { return AV_NOPTS_VALUE; }

std::optional<AssetIOState> AbstractMediaAsset::GetIOState() { return std::nullopt; }

}  // namespace vlm
