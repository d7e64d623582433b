/*
 * Defines the key strings for a sample's metadata map. They are constructed at program start, so
 * static initializers in other source files can't rely on them being ready.
 */
#include "MediaSample.h"

namespace vlm {

const std::string kMetaKeyNextVideoPacketTs = "NextVideoPacketTs";
const std::string kMetaKeyNextVideoKeyframes = "NextVideoKeyframes";
const std::string kMetaKeyCurrentVideoKeyframePts = "CurrentVideoKeyframePts";
const std::string kMetaKeyUniqueFFmpegDecoderId = "UniqueFFmpegDecoderId";
const std::string kMetaKeyUniqueFrameReaderId = "UniqueFrameReaderId";
const std::string kMetaKeyVideoDecoderInfo = "VideoDecoderInfo";
const std::string kMetaKeyFrameSourceType = "FrameSourceType";
const std::string kMetaKeyDecoderOutputFramePts = "DecoderOutputFramePts";

}  // namespace vlm
