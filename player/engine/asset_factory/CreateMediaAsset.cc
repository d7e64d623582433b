#include "CreateMediaAsset.h"

#include "asyn_asset/AsynMediaAsset.h"
#include "av_toolbox/EmPlaylist.h"
#include "av_toolbox/MediaAsset.h"

namespace vlm {
namespace {

// A playlist whose every segment is a local file gains nothing from reading ahead. A playlist
// that cannot be read is not known to be local.
bool IsLocalPlaylist(const std::string& url) {
  if (CheckEmuJsonType(url) == 0) return false;
  EmuJsonDeserializer reader;
  if (reader.Deserialize(url) || !reader.playlist) return false;
  return reader.playlist->IsLocal();
}

}  // namespace

std::shared_ptr<AbstractMediaAsset> CreateMediaAsset(
    const std::string& url, const IOSourceParam& param,
    const std::shared_ptr<PreviewCacheSession>& session, int64_t mediaPartSize) {
  std::shared_ptr<AbstractMediaAsset> asset;
  if (param.enable_buffering && session && !IsLocalPlaylist(url)) {
    asset = std::make_shared<AsynMediaAsset>(url, session, mediaPartSize);
  } else {
    auto plain = std::make_shared<MediaAsset>(url, mediaPartSize);
    plain->SetEnableMjpegDemuxer(true);
    plain->SetFastParse(true);
    plain->EnableRemoteSegmentPreload(true);
    asset = plain;
  }
  asset->SetIOSourceParam(param);
  return asset;
}

}  // namespace vlm
