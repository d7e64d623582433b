// The photo asset's facts gathered into one record: all of them are the ones a video answers
// alike.
#include "Source/ExtraInfoAsset/AssetUtilFunc.h"
#include "Source/ExtraInfoAsset/ExtraInfoAsset.h"
#include "Source/ImageAsset/ImageAsset.h"

namespace zelrender {

bool ImageAsset::GetAssetInfo(AssetInfo& info) const {
  AssetUtil::FillCommonAssetInfo(*this, extraInfoAsset_.get(), info);
  return true;
}

}  // namespace zelrender
