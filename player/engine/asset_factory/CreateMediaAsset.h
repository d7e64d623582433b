// The engine's asset factory: a read-ahead asset over the session's packet storages when the
// IO parameters switch buffering on, a session is given and the URL is not a playlist of local
// segments; a plain media asset otherwise. Loads nothing and never fails.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "av_toolbox/AbstractMediaAsset.h"
#include "engine/PreviewCacheSession.h"

namespace vlm {

std::shared_ptr<AbstractMediaAsset> CreateMediaAsset(
    const std::string& url, const IOSourceParam& param,
    const std::shared_ptr<PreviewCacheSession>& session, int64_t mediaPartSize);

}  // namespace vlm
