// Which program's form of the media library runs in this process.
//
// The previewer and the player share one library; the few places where the player's form
// behaves differently ask this. The player's start-up sets it once, before any media call.
#pragma once

namespace vlm {

enum class MediaBuild {
  kPreviewer,  // the default
  kPlayer,
};

void SetMediaBuild(MediaBuild build);
MediaBuild GetMediaBuild();
inline bool IsPlayerBuild() { return GetMediaBuild() == MediaBuild::kPlayer; }

}  // namespace vlm
