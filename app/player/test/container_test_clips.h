// Clips of solid colours made with the ffmpeg tool for the player's tests.
#pragma once

#include <string>
#include <vector>

namespace container_test {

// A clip of solid colours, `seconds[i]` of `colours[i]` each, at 20 fps (every duration a
// whole number of frames), H.264 with an AAC tone when `audio`. True when ffmpeg made it.
bool MakeClip(const std::string& path, const std::vector<std::string>& colours,
              const std::vector<double>& seconds, bool audio, int width = 64, int height = 48);

}  // namespace container_test
