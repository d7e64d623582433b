// The one IO recipe of the camera-file readers: whole reads through a 1 MiB read-ahead buffer,
// and the "extrainfocache" disk slice cache under a cache directory when one is given.
#pragma once

#include <cstdint>
#include <string>

#include "iosource/CommonDef.h"
#include "iosource/io_source.h"

namespace zelrender {

constexpr int64_t kNoNetworkId = -2147483648LL;

vlm::IOSourceParam ExtraInfoIOSourceParam(const std::string& uri, const std::string& cacheDir,
                                          int64_t networkId = kNoNetworkId);

// Seeks `source` to `start` from the beginning; on any other answer logs "failed seek to: "
// with the start (as the raw-data buffers' record of `function`) and answers false.
bool SeekToRegionStart(vlm::IOSource& source, int64_t start, const char* function);

}  // namespace zelrender
