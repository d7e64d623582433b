// Turns an IOSourceParam into a stack of byte sources, outer to inner:
//   plain:       AVIOSource
//   buffering:   BufferedIOSource, AVIOSource
//   dispose:     RebuildSourceWrapper, then (rebuilt on demand) [BufferedIOSource,] AVIOSource
//   file cache:  CachedSource, [BufferedIOSource,] AVIOSource (dispose is ignored here)
//   probe cache: [RebuildSourceWrapper,] CachedSource2, [CachedSource,] [BufferedIOSource,]
//                AVIOSource
// The factory never fails: a source that cannot open says so through its operations.
#pragma once

#include <memory>

#include "cache/source_cache.h"
#include "iosource/CommonDef.h"
#include "iosource/io_source.h"

namespace vlm {

class IOSourceFactory {
 public:
  static std::shared_ptr<IOSource> Create(const IOSourceParam& param);
  // The probe cache (may be empty) is used only when the param enables it.
  static std::shared_ptr<IOSource> Create(const IOSourceParam& param,
                                          std::shared_ptr<AbstractSourceCache> cache);
};

}  // namespace vlm
