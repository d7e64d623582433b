// Texture readers: a rendered picture (a render pass's colour texture, or the default
// framebuffer) copied from the GPU into the frame of a media sample, in the pixel format the
// frame asks for. The capturer resolves one reader when it starts. Render thread only.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "Resource/Id.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace Oryol {
class AppContext;
struct RenderPassItem;
}  // namespace Oryol

namespace vlm {
struct MediaSample;
}

namespace zelrender {

struct TextureReaderOptions {
  Oryol::AppContext* context = nullptr;
  int width = 0;
  int height = 0;
  void* cudaContext = nullptr;  // the decoder's, or null
  bool forceOryolReader = false;  // skip the CUDA and pixel-buffer readers
};

class TextureReader {
 public:
  virtual ~TextureReader() = default;

  virtual AVPixelFormat DefaultPixelFormat() const = 0;
  virtual std::vector<AVPixelFormat> SupportedPixelFormats() const = 0;
  // True when the sample's frame holds the picture. `source` null reads the default
  // framebuffer; `done` is not called.
  virtual bool ReadFrame(const std::shared_ptr<vlm::MediaSample>& sample,
                         const Oryol::RenderPassItem* source, const std::function<void()>& done) = 0;

  // The CUDA reader (with a CUDA context), the pixel-buffer reader, then the engine reader: the
  // first whose Init succeeds. The caller owns it.
  static TextureReader* ResolveReader(const TextureReaderOptions& options);
  // The first wanted format the reader writes, or -1 (AV_PIX_FMT_NONE).
  AVPixelFormat ResolvePixelFormat(const std::vector<AVPixelFormat>& wanted) const;

 protected:
  // The copy of width x height of the source (or the default framebuffer) into `dstPass`,
  // flipped vertically.
  static void BlitFlipped(Oryol::AppContext* context, const Oryol::RenderPassItem* source,
                          const Oryol::Id& dstPass, int width, int height);
};

}  // namespace zelrender
