// The byte sources through which the trailer reader reaches a camera file: the local file, a
// web source, or a web file read through the media library's disk slice cache.
#pragma once

#include <cstdint>
#include <string>

#include "Base/Url.h"
#include "Source/ExtraInfoIOParam.h"
#include "extra_info/io_source.h"

namespace zelrender {

struct ExtraInfoUrlParam {
  std::string url;
  std::string cacheDir;  // never empty for a cached source
  int64_t networkId = kNoNetworkId;
};

// A read-only source over a remote file; every call builds its own IO source stack, so only
// the disk cache carries over between calls.
class ExtraInfoCachedSource : public extra_info::IOSource {
 public:
  explicit ExtraInfoCachedSource(const ExtraInfoUrlParam& param);
  ~ExtraInfoCachedSource() override = default;

  // 0 with the size stored, or the negative error with the size untouched.
  int GetSize(int64_t* size) override;
  // 0 when all len bytes were read at pos, else -1.
  int Read(uint8_t* buf, int len, int64_t pos) override;
  int Write(const uint8_t* data, int len, int64_t pos) override;  // always -1
  int Truncate(int64_t size) override;                            // always -1

  const vlm::IOSourceParam& param() const { return param_; }

 private:
  std::string url_;
  std::string cacheDir_;
  int64_t networkId_;
  vlm::IOSourceParam param_;
};

// The source for a camera file; the caller owns it. Schemes other than http and https open the
// local file at the Url's path. Never fails: errors show in the source's operations.
extra_info::IOSource* CreateExtraInfoSource(const Url& url, const std::string& cacheDir,
                                            int64_t networkId);

}  // namespace zelrender
