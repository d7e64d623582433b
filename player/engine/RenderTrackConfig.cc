/*
 * Builds track configurations through three factories that differ only in the type, name, weight
 * and music flag they hand to one shared helper, and gives audio track kinds a text name. Each
 * call returns a new object.
 */
#include "engine/RenderTrackConfig.h"

namespace vlm {
namespace {

// The single bgm argument sets both muteAccordingHint and isBgm, so a track built here never has
// one without the other.
std::shared_ptr<RenderTrackConfig> MakeConfig(AVType type, const char* name,
                                              const RenderTrackConfig::ClipConfigs& clips,
                                              double weight, bool bgm) {
  auto config = std::make_shared<RenderTrackConfig>();
  config->type = type;
  config->uniqueName = name;
  config->clipConfigs = clips;
  config->audioWeight = weight;
  config->muteAccordingHint = bgm;
  config->isBgm = bgm;
  return config;
}

}  // namespace

std::string AudioTrackTypeToString(AudioTrackType type) {
  switch (type) {
    case AudioTrackType::Original:
      return "Original";
    case AudioTrackType::BGM:
      return "BGM";
  }
  // Reached when an integer cast to the enum matches no enumerator, for example 5.
  return "unknown";
}

std::shared_ptr<RenderTrackConfig> RenderTrackConfig::Video(const ClipConfigs& clipConfigs) {
  return MakeConfig(AVType::VIDEO, "video", clipConfigs, 0.0, false);
}

std::shared_ptr<RenderTrackConfig> RenderTrackConfig::Audio(const ClipConfigs& clipConfigs,
                                                            double weight) {
  return MakeConfig(AVType::AUDIO, "audio", clipConfigs, weight, false);
}

std::shared_ptr<RenderTrackConfig> RenderTrackConfig::Bgm(const ClipConfigs& clipConfigs,
                                                          double weight) {
  return MakeConfig(AVType::AUDIO, "bgm", clipConfigs, weight, true);
}

}  // namespace vlm
