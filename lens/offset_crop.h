// Rewriting an offset string for lens images that were cropped and then resized.
#pragma once

#include <string>

namespace vlm {
namespace OffsetConvert {

// Rewrites `src` for images made by cutting a cropWidth x cropHeight window out of
// srcWidth x srcHeight lens images and resizing it to dstWidth x dstHeight. The window's left
// edge lies at (srcWidth - cropWidth) / 2 - cropShiftX, its top at
// (srcHeight - cropHeight) / 2 - cropShiftY. Centres follow the window; centres, radii and
// focal lengths scale with the resize; everything else passes through. The result is in the
// record's own version and form. When the resize would change the aspect ratio, a size is not
// positive, the text is not a valid offset, or a lens image does not have the source's aspect
// ratio, `dst` receives `src` unchanged.
void convertOffset(const std::string& src, std::string& dst, int srcWidth, int srcHeight,
                   int cropWidth, int cropHeight, int dstWidth, int dstHeight, float cropShiftX,
                   float cropShiftY);

}  // namespace OffsetConvert
}  // namespace vlm
