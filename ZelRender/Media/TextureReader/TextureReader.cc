/*
 * Chooses a reader by trying Init on the candidates in turn, and gives the readers their shared
 * format choice and flipped blit.
 */
#include "TextureReader/TextureReader.h"

#include <algorithm>

#include "Core/App/AppContext.h"
#include "Engine/Render/RenderPassPool.h"
#include "Gfx/Gfx.h"
#include "TextureReader/CudaTextureReader.h"
#include "TextureReader/OryolTextureReader.h"
#include "TextureReader/PixelBufferTextureReader.h"

namespace zelrender {

TextureReader* TextureReader::ResolveReader(const TextureReaderOptions& options) {
  if (!options.forceOryolReader) {
    if (options.cudaContext != nullptr) {
      auto* cuda = new CudaTextureReader();
      if (cuda->Init(options.context, options.cudaContext, options.width, options.height) == 0)
        return cuda;
      // A reader whose Init failed is deleted before the next is tried.
      delete cuda;
    }
    auto* pixelBuffer = new PixelBufferTextureReader();
    if (pixelBuffer->Init(options.context, options.width, options.height) == 0) return pixelBuffer;
    delete pixelBuffer;
  }
  auto* oryol = new OryolTextureReader();
  // The last resort is returned whatever its Init reports, so the result is never null.
  oryol->Init(options.context, options.width, options.height);
  return oryol;
}

AVPixelFormat TextureReader::ResolvePixelFormat(const std::vector<AVPixelFormat>& wanted) const {
  const std::vector<AVPixelFormat> supported = SupportedPixelFormats();
  // The caller's order decides, not the reader's; an empty list gives AV_PIX_FMT_NONE.
  for (AVPixelFormat f : wanted) {
    if (std::find(supported.begin(), supported.end(), f) != supported.end()) return f;
  }
  return AV_PIX_FMT_NONE;
}

void TextureReader::BlitFlipped(Oryol::AppContext* context, const Oryol::RenderPassItem* source,
                                const Oryol::Id& dstPass, int width, int height) {
  const Oryol::Id srcPass = source ? source->passId : Oryol::Id::InvalidId();
  // One rectangle runs from 0 to height and the other from height to 0, so at height 480 row 0
  // lands in row 479.
  context->gfx()->Blit(0, 0, width, height, 0, height, width, 0, srcPass, dstPass);
}

}  // namespace zelrender
