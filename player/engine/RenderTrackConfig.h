// What a track of a playback project is made of: its kind, its unique name, the clip
// configurations in timeline order, its mixing weight and its background-music flags.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "clips/Clip.h"

namespace vlm {

// The kind of an audio track as the volume controls name it.
enum class AudioTrackType : int { Original = 0, BGM = 10 };

// "Original", "BGM", or "unknown" for any other value.
std::string AudioTrackTypeToString(AudioTrackType type);

struct RenderTrackConfig {
  using ClipConfigs = std::vector<std::shared_ptr<ClipConfig>>;

  // "video", weight 0.
  static std::shared_ptr<RenderTrackConfig> Video(const ClipConfigs& clipConfigs);
  // "audio": the clips' own sound.
  static std::shared_ptr<RenderTrackConfig> Audio(const ClipConfigs& clipConfigs, double weight);
  // "bgm": background music, cut around the hint track's mute ranges.
  static std::shared_ptr<RenderTrackConfig> Bgm(const ClipConfigs& clipConfigs, double weight);

  AVType type = AVType::VIDEO;
  std::string uniqueName;
  // The list is the track's own; the configurations are shared with whoever made them.
  ClipConfigs clipConfigs;
  double audioWeight = 0.0;
  bool muteAccordingHint = false;
  bool isBgm = false;
};

}  // namespace vlm
