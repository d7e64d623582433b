// The limits on sizes that come from outside (the job's XML, lens images, lens videos), checked
// before anything is allocated from them. A refusal is logged at level E and its reason is kept
// for the thread that asked, so the message a person reads can name the cause.
#pragma once

#include <cstdint>
#include <string>

struct StitchParam;

namespace input_limits {

// An equirectangular output of 16384 x 8192 is the largest any encoder or viewer of ours
// takes; the render view sizes textures from it.
constexpr int kMaxOutputWidth = 16384;
constexpr int kMaxOutputHeight = 8192;
// One lens image or video frame: 2^28 pixels (16384 x 16384), FFmpeg's own frame limit and
// under OpenCV's reader limit, so no decoder is asked for more than it would refuse itself.
constexpr int64_t kMaxImagePixels = int64_t{1} << 28;
// The offset format describes one to eight lenses.
constexpr int kMinLensCount = 1;
constexpr int kMaxLensCount = 8;

// Each answers the reason a size is refused, or empty when it is within the limits.
std::string outputSizeProblem(int64_t width, int64_t height);
std::string imageSizeProblem(const std::string& what, int64_t width, int64_t height);
// The job's lens count against the limits and against the lens count of its panorama offset
// (an empty or unreadable offset is left to calibration and the engines).
std::string lensCountProblem(int lensCount, const std::string& offset);
// The sizes of the job itself: output and lens count.
std::string jobProblem(const StitchParam& param);

// Logs `reason` at level E and keeps it as this thread's last refusal; returns `code`.
int refuse(const std::string& reason, int code);
// This thread's last refusal, cleared by the call; empty when there was none.
std::string takeRefusal();

}  // namespace input_limits
