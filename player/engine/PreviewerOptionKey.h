// The keys of the playback engine's options map and the map itself. Header only: the clip
// sources and caches below the engine pass the map on and read a few bools and numbers.
#pragma once

#include <cstdint>
#include <map>

#include "av_toolbox/MediaSample.h"

namespace vlm {

enum class PreviewerOptionKey : int32_t {
  kEnableVideoHWAccel = 1,       // bool
  kCopyHWFrames = 2,             // bool
  kDecoderThreads = 3,           // int
  kDisableLeftChannel = 4,       // bool: the audio track reader mutes the left channel
  kDisableRightChannel = 5,      // bool
  kEnableBuffering = 7,          // bool: read ahead remote and playlist URLs
  kEnableBufferingProgress = 8,  // bool: the engine's progress switch; also reads ahead
  kNetworkId = 10,               // int64_t
  kForceSpatialAudio = 11,       // bool
  kDecoderBitsPerCodedSample = 20,
  kDecoderSampleFormat = 21,
  kDecoderSampleRate = 22,
  kDecoderChannelLayout = 23,
  kDecoderChannels = 24,
  kNoFlexibleYuv420 = 32,           // bool
  kBeamformLevel = 1058,            // the beamforming filter's level
  kEnableShareDecoderInJumpcut = 1061,  // bool: clips may share decoders
  kDisableClipCache = 1062,             // bool: no clip frame cache
  kForce10BitAsNV12 = 1070,         // bool
  kDisableFormatParseCache = 1201,  // bool
};

using PreviewerOptions = std::map<PreviewerOptionKey, any>;

// The option's value when present, else `absent`. A value of another type logs the any_cast
// line and throws std::bad_cast.
template <typename T>
T GetOption(const PreviewerOptions& options, PreviewerOptionKey key, T absent) {
  auto it = options.find(key);
  return it == options.end() ? absent : ::vlm::any_cast<T>(it->second);
}

}  // namespace vlm
