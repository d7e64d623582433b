// Textures filled from the CPU: empty streaming textures whose pixels are replaced every frame,
// images decoded from an asset (PNG, JPEG and the other formats of stb_image), RGB or RGBA
// bytes, and the row reversal the uploads may ask for. Render thread, with the facade set up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "Gfx/GfxSetup.h"
#include "Gfx/GfxTypes.h"
#include "Resource/Id.h"

namespace Oryol {
class AppContext;
class Gfx;
}  // namespace Oryol

namespace zelrender {

class ImageAsset;

// 0: the rows are reversed before upload; 1: uploaded in their stored order.
enum ReverseUpsideDown : int32_t { Reverse = 0, KeepOrder = 1 };

namespace ImageResource {

// A streaming texture without pixels; one that cannot be made is a fatal check.
Oryol::Id CreateImageResource(Oryol::Gfx& gfx, int width, int height,
                              Oryol::PixelFormat::Code format,
                              Oryol::TextureFilterMode::Code minFilter,
                              Oryol::TextureFilterMode::Code magFilter);
Oryol::Id CreateImageResource(Oryol::AppContext* context, int width, int height,
                              Oryol::PixelFormat::Code format,
                              Oryol::TextureFilterMode::Code minFilter,
                              Oryol::TextureFilterMode::Code magFilter);
// Replaces the texture's pixels with `size` bytes.
void UpdateImageResource(Oryol::Gfx& gfx, Oryol::Id texture, const void* bytes, uint32_t size);
void UpdateImageResource(Oryol::AppContext* context, Oryol::Id texture, const void* bytes,
                         uint32_t size);

}  // namespace ImageResource

// Pixels of a decoded image, 8 bits per channel, rows top first without padding.
struct DecodedImage {
  std::unique_ptr<uint8_t, void (*)(void*)> pixels{nullptr, nullptr};
  int width = 0;
  int height = 0;
  int channels = 0;
};

// Decodes `size` encoded bytes (the formats of stb_image) into `channels` (3 or 4) channels.
// The picture's sides are read first: one of 0, or above `maxSide` when that is positive, is
// refused before anything is allocated. 16-bit images keep their high bytes. Failures are
// logged (E) and answer false with `out` untouched. GL-free; any thread.
bool DecodeCheckedImage(const uint8_t* bytes, size_t size, int channels, int maxSide,
                        DecodedImage* out);

// Decodes the asset (loading its data first when needed) into a texture of the hint's format
// (RGB8 or RGBA8; any other is a fatal check). 16-bit images keep their high bytes. Images
// larger than the GL maximum texture size, and assets that cannot be loaded or decoded, are
// logged and give the invalid Id.
Oryol::Id CreateTextureWithAsset(Oryol::Gfx& gfx, const std::shared_ptr<ImageAsset>& asset,
                                 const Oryol::TextureSetup& hint, Oryol::TextureSetup* setup,
                                 ReverseUpsideDown reverse);

// Uploads width x height pixels of the hint's format (RGB8 or RGBA8, a fatal check otherwise);
// the bytes are reversed in place when asked. A texture that cannot be made is a fatal check.
Oryol::Id CreateTextureWithRgbData(Oryol::Gfx& gfx, uint8_t* bytes, int width, int height,
                                   const Oryol::TextureSetup& hint, Oryol::TextureSetup* setup,
                                   ReverseUpsideDown reverse);

// Exchanges row i with row height - 1 - i, rows of PixelFormat::RowPitch(format, width) bytes.
void ReverseRgbImageUpsideDown(uint8_t* bytes, int width, int height,
                               Oryol::PixelFormat::Code format);

}  // namespace zelrender
