/*
 * Gives the trailer reader its byte access to a camera file. CreateExtraInfoSource picks a file
 * source for schemes other than http and https, a plain web source when no cache directory is
 * given, and the cached source otherwise. The cached source keeps only its IO parameters and
 * builds a new source from them in GetSize and Read, so calls share no read position.
 */
#include "Source/ExtraInfoIOUtil.h"

#include "cache/IOSourceFactory.h"
#include "extra_info/file_source.h"
#include "extra_info/http_source.h"
#include "iosource/CommonDef.h"
#include "logging/llog.h"

namespace zelrender {

// param_ is built from the three members before it, so it must stay declared last.
ExtraInfoCachedSource::ExtraInfoCachedSource(const ExtraInfoUrlParam& param)
    : url_(param.url),
      cacheDir_(param.cacheDir),
      networkId_(param.networkId),
      param_(ExtraInfoIOSourceParam(url_, cacheDir_, networkId_)) {}

int ExtraInfoCachedSource::GetSize(int64_t* size) {
  auto source = vlm::IOSourceFactory::Create(param_);
  const int64_t answer = source->GetFileSize();
  if (answer < 0) return static_cast<int>(answer);
  if (size != nullptr) *size = answer;
  return 0;
}

int ExtraInfoCachedSource::Read(uint8_t* buf, int len, int64_t pos) {
  if (len < 0 || (len > 0 && buf == nullptr) || pos < 0) return -1;
  auto source = vlm::IOSourceFactory::Create(param_);
  if (source->Seek(pos, SEEK_SET) < 0) return -1;
  // Comes after the seek, so an empty read still fails when pos cannot be reached.
  if (len == 0) return 0;
  // The trailer reader parses what it asked for: fewer bytes is a failure, not the file's end.
  return source->Read(buf, len) == len ? 0 : -1;
}

int ExtraInfoCachedSource::Write(const uint8_t*, int, int64_t) { return -1; }

int ExtraInfoCachedSource::Truncate(int64_t) { return -1; }

extra_info::IOSource* CreateExtraInfoSource(const Url& url, const std::string& cacheDir,
                                            int64_t networkId) {
  if (url.scheme != "http" && url.scheme != "https") {
    return new extra_info::FileSource(url.path);
  }
  const std::string shown = vlm::UrlForLog(url.url);
  if (networkId != kNoNetworkId) {
    LLOG(I) << "create extra_info source, uri:" << shown << ", network id " << networkId;
  }
  if (cacheDir.empty()) return new extra_info::HttpSource(url.url, networkId);
  LLOG(I) << "create extra_info source, uri:" << shown << ", cache directory:" << cacheDir;
  return new ExtraInfoCachedSource(ExtraInfoUrlParam{url.url, cacheDir, networkId});
}

}  // namespace zelrender
