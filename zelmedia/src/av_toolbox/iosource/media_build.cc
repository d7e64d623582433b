#include "iosource/media_build.h"

#include <atomic>

namespace vlm {
namespace {
std::atomic<MediaBuild> g_media_build{MediaBuild::kPreviewer};
}  // namespace

void SetMediaBuild(MediaBuild build) { g_media_build.store(build, std::memory_order_relaxed); }

MediaBuild GetMediaBuild() { return g_media_build.load(std::memory_order_relaxed); }

}  // namespace vlm
