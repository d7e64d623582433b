// The pieces the audio filter graphs share: the buffer source's argument text, the sink's
// format constraints and the record of what the sink delivers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "iosource/media_error.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavutil/rational.h>
#include <libavutil/samplefmt.h>
}

namespace vlm {

// "time_base=%d/%d:sample_rate=%d:sample_fmt=%s:channel_layout=0x%llx", numbers in the C locale.
std::string AudioBufferArgs(const AVRational& time_base, int sample_rate, AVSampleFormat format,
                            uint64_t channel_layout);

// Restricts the sink to one format, layout and rate. On failure the error's context is
// `owner` followed by " set sink sample format", " set sink channel layouts" or
// " set sink sample rate".
std::shared_ptr<Error> ConstrainAudioSink(AVFilterContext* sink, AVSampleFormat format,
                                          uint64_t channel_layout, int sample_rate,
                                          const std::string& owner);

// "srate:<rate>Hz fmt: <format or ?> chlayout:<layout>" of what the configured sink delivers.
std::string AudioSinkOutputText(AVFilterContext* sink);

// An open-inputs/outputs entry for one pad 0 of `context`; null on allocation failure.
AVFilterInOut* NewAudioInOut(const std::string& name, AVFilterContext* context);

}  // namespace vlm
