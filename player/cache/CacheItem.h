// One entry of the cutscene cache: a stretch of a source's video kept as one encoded picture
// file per frame, with the times it covers in its own time base.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "av_toolbox/EmPlaylist.h"

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/rational.h>
}

namespace vlm {

// One cached frame.
struct CacheSampleGroup {
  int64_t srcTime = AV_NOPTS_VALUE;  // presentation time in the entry's time base
  bool isKeyframe = false;
  int32_t segmentIndex = -1;
  double segmentSrcTimeMs = -1.0;
  std::vector<std::string> pathList;  // full paths in memory, bare names in the database
};

struct CacheItem {
  std::vector<std::string> uriGroup;
  int64_t srcStartTime = AV_NOPTS_VALUE;
  int64_t srcEndTime = AV_NOPTS_VALUE;
  // The stretch goes on to and includes the first key frame after the requested end.
  bool cacheToKeyframe = false;
  int64_t keyframeOnlyEndTime = 0;  // 0: none
  AVRational timebase{1, 1};
  AVRational framerate{1, 1};
  double rotate = 0.0;
  std::vector<CacheSampleGroup> sampleGroupList;
  std::shared_ptr<EmPlaylist> playlist;  // rebuilt from the first URI; not stored
  bool eofReached = false;
  int64_t totalBytes = 0;
  int64_t createTime = 0;      // wall-clock seconds
  int64_t lastAccessTime = 0;  // wall-clock seconds
  bool locked = false;         // in use in this process; never stored
};

}  // namespace vlm
