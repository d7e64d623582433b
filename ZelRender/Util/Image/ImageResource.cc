/*
 * Turns encoded images or raw pixels into textures along one chain: asset bytes are decoded on the
 * CPU, reversed if asked, then uploaded. The decoder reads the header first and picks one of three
 * paths: OpenCV for JPEG, stb for other 8-bit images, and stb plus a narrowing loop for 16-bit
 * ones. Image data that cannot be used gives false or the invalid Id, while an unsupported format
 * or a texture that cannot be made is a fatal check. Streaming textures go another way: created
 * empty, then refilled through UpdateImageResource.
 */
#include "Util/Image/ImageResource.h"

#include <stb_image.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Core/App/AppContext.h"
#include "Gfx/Gfx.h"
#include "Source/ImageAsset/ImageAsset.h"
#include "logging/llog.h"

using namespace Oryol;

namespace zelrender {

namespace ImageResource {

Id CreateImageResource(Gfx& gfx, int width, int height, PixelFormat::Code format,
                       TextureFilterMode::Code minFilter, TextureFilterMode::Code magFilter) {
  TextureSetup setup = TextureSetup::FromPixelData2D(width, height, 1, format, TextureSetup());
  setup.Sampler.WrapU = TextureWrapMode::Repeat;
  setup.Sampler.WrapV = TextureWrapMode::ClampToEdge;
  setup.Sampler.WrapW = TextureWrapMode::Repeat;
  setup.Sampler.MinFilter = minFilter;
  setup.Sampler.MagFilter = magFilter;
  setup.TextureUsage = Usage::Stream;
  // Null data with size 0 creates the texture without initial pixels; UpdateImageResource supplies
  // them later.
  const Id texID = gfx.CreateResource(setup, nullptr, 0);
  LCHECK(texID.IsValid());
  return texID;
}

Id CreateImageResource(AppContext* context, int width, int height, PixelFormat::Code format,
                       TextureFilterMode::Code minFilter, TextureFilterMode::Code magFilter) {
  return CreateImageResource(*context->gfx(), width, height, format, minFilter, magFilter);
}

void UpdateImageResource(Gfx& gfx, Id texture, const void* bytes, uint32_t size) {
  // The bytes are described as one face with one mip level from offset 0, so a mip chain cannot be
  // passed this way.
  ImageDataAttrs attrs;
  attrs.NumFaces = 1;
  attrs.NumMipMaps = 1;
  attrs.Offsets[0][0] = 0;
  attrs.Sizes[0][0] = int(size);
  gfx.UpdateTexture(texture, bytes, attrs);
}

void UpdateImageResource(AppContext* context, Id texture, const void* bytes, uint32_t size) {
  UpdateImageResource(*context->gfx(), texture, bytes, size);
}

}  // namespace ImageResource

void ReverseRgbImageUpsideDown(uint8_t* bytes, int width, int height, PixelFormat::Code format) {
  const int pitch = PixelFormat::RowPitch(format, width);
  if (bytes == nullptr || pitch <= 0) return;
  std::vector<uint8_t> row(static_cast<size_t>(pitch));
  // Stopping at height / 2 keeps rows from being swapped back. With height 5, rows 0 and 4 then 1
  // and 3 change places, and row 2 stays.
  for (int i = 0; i < height / 2; i++) {
    uint8_t* a = bytes + size_t(i) * pitch;
    uint8_t* b = bytes + size_t(height - 1 - i) * pitch;
    std::memcpy(row.data(), a, pitch);
    std::memcpy(a, b, pitch);
    std::memcpy(b, row.data(), pitch);
  }
}

Id CreateTextureWithRgbData(Gfx& gfx, uint8_t* bytes, int width, int height,
                            const TextureSetup& hint, TextureSetup* setup,
                            ReverseUpsideDown reverse) {
  LCHECK(hint.ColorFormat == PixelFormat::RGB8 || hint.ColorFormat == PixelFormat::RGBA8);
  if (reverse == ReverseUpsideDown::Reverse)
    ReverseRgbImageUpsideDown(bytes, width, height, hint.ColorFormat);
  // Only the filters, U and V wrap modes and usage are taken from the hint; the size comes from
  // the arguments, so the hint's own dimensions have no effect.
  TextureSetup out = TextureSetup::FromPixelData2D(width, height, 1, hint.ColorFormat, TextureSetup());
  out.Sampler.MinFilter = hint.Sampler.MinFilter;
  out.Sampler.MagFilter = hint.Sampler.MagFilter;
  out.Sampler.WrapU = hint.Sampler.WrapU;
  out.Sampler.WrapV = hint.Sampler.WrapV;
  out.TextureUsage = hint.TextureUsage;
  // Rows are counted at RowPitch bytes, so the caller's buffer must use that same pitch for the
  // full height.
  const int size = height * PixelFormat::RowPitch(hint.ColorFormat, width);
  out.ImageData.NumFaces = 1;
  out.ImageData.NumMipMaps = 1;
  out.ImageData.Offsets[0][0] = 0;
  out.ImageData.Sizes[0][0] = size;
  const Id tex = gfx.CreateResource(out, bytes, size);
  LCHECK(tex.IsValid());
  // The caller receives the setup as used for creation, including the image data layout; null
  // means it is not wanted.
  if (setup != nullptr) *setup = out;
  return tex;
}

namespace {

bool DecodeFailed(const char* reason) {
  // A null reason is replaced because streaming a null char pointer is undefined for standard
  // streams.
  LLOG(E) << "failed to load image with error: " << (reason ? reason : "null");
  return false;
}

// stb takes bytes as JPEG when they start with fill bytes and a start-of-image marker.
bool StbSeesJpeg(const uint8_t* bytes, size_t size) {
  size_t k = 0;
  while (k < size && bytes[k] == 0xFF) k++;
  // FF FF D8 gives k = 2 and matches; D8 alone gives k = 0 and does not, nor does a run of FF to
  // the end, where k equals size.
  return k > 0 && k < size && bytes[k] == 0xD8;
}

// A JPEG file as written: the start-of-image marker, then the next marker.
bool IsJpegFile(const uint8_t* bytes, size_t size) {
  return size >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

// Debian's stb is built with its assertions on, and its JPEG decoder asserts (ending the
// process) on damaged entropy-coded data: JPEGs are decoded by libjpeg through OpenCV, which
// reports them instead.
bool DecodeJpeg(const uint8_t* bytes, int length, int channels, int maxSide, DecodedImage* out) {
  cv::Mat bgr;
  try {
    // The Mat only wraps the input without copying it; the cast is needed because its constructor
    // takes a non-const pointer. IMREAD_COLOR yields three 8-bit channels in BGR order, even for a
    // grey file.
    bgr = cv::imdecode(cv::Mat(1, length, CV_8UC1, const_cast<uint8_t*>(bytes)), cv::IMREAD_COLOR);
  } catch (const cv::Exception& e) {
    return DecodeFailed(e.what());
  }
  if (bgr.empty()) return DecodeFailed("corrupt JPEG data");
  // The limit is applied again to the decoded size, since the earlier check used the sides stb
  // read from the header.
  if (maxSide > 0 && std::max(bgr.cols, bgr.rows) > maxSide) return DecodeFailed("too large");
  const size_t bytesOut = size_t(channels) * size_t(bgr.cols) * size_t(bgr.rows);
  auto* pixels = static_cast<uint8_t*>(std::malloc(bytesOut));
  if (pixels == nullptr) return DecodeFailed("outofmem");
  // This Mat wraps the malloc buffer with exactly the size and type cvtColor produces, so the
  // conversion writes into it. A mismatch would make OpenCV allocate its own storage and leave
  // pixels unfilled.
  cv::Mat rgb(bgr.rows, bgr.cols, CV_8UC(channels), pixels);
  cv::cvtColor(bgr, rgb, channels == 4 ? cv::COLOR_BGR2RGBA : cv::COLOR_BGR2RGB);
  // The output is filled only after the last failure return, and the deleter must match malloc.
  out->pixels = std::unique_ptr<uint8_t, void (*)(void*)>(pixels, std::free);
  out->width = bgr.cols;
  out->height = bgr.rows;
  out->channels = channels;
  return true;
}

}  // namespace

bool DecodeCheckedImage(const uint8_t* bytes, size_t size, int channels, int maxSide,
                        DecodedImage* out) {
  LCHECK(channels == 3 || channels == 4);
  if (bytes == nullptr || size == 0) return DecodeFailed("no data");
  // Both stb and the Mat take an int length, so larger inputs are refused before the narrowing
  // cast.
  if (size > size_t(INT_MAX)) return DecodeFailed("too large");
  const int length = int(size);

  // Watermarks and stickers may be the user's files: refuse what GL cannot hold before the
  // decoder allocates it.
  int w = 0, h = 0, n = 0;
  if (!stbi_info_from_memory(bytes, length, &w, &h, &n)) return DecodeFailed(stbi_failure_reason());
  if (w <= 0 || h <= 0 || (maxSide > 0 && std::max(w, h) > maxSide)) {
    LLOG(E) << "image of " << w << "x" << h << " exceeds the maximum texture size " << maxSide;
    return false;
  }

  // The order matters: proper JPEGs go to OpenCV, then whatever stb would still treat as JPEG is
  // refused. FF FF D8 fails the first test, passes the second and never reaches stb's decoder.
  if (IsJpegFile(bytes, size)) return DecodeJpeg(bytes, length, channels, maxSide, out);
  if (StbSeesJpeg(bytes, size)) return DecodeFailed("not a JPEG file");
  if (!stbi_is_16_bit_from_memory(bytes, length)) {
    // stb converts to the requested channel count, while n reports the file's own; that is why
    // channels is what gets stored.
    stbi_uc* pixels = stbi_load_from_memory(bytes, length, &w, &h, &n, channels);
    if (pixels == nullptr) return DecodeFailed(stbi_failure_reason());
    out->pixels = std::unique_ptr<uint8_t, void (*)(void*)>(pixels, stbi_image_free);
    out->width = w;
    out->height = h;
    out->channels = channels;
    return true;
  }
  // stb converts a 16-bit PNM to another channel count with its 8-bit routine, handing back a
  // buffer half the size it reports: decode in the picture's own channels and widen here.
  stbi_us* wide = stbi_load_16_from_memory(bytes, length, &w, &h, &n, 0);
  if (wide == nullptr) return DecodeFailed(stbi_failure_reason());
  // Owning the wide buffer here frees it on the later failure returns as well as on success.
  std::unique_ptr<stbi_us, void (*)(void*)> wideOwner(wide, stbi_image_free);
  if (n < 1 || n > 4) return DecodeFailed("unsupported channel count");
  const size_t pixelCount = size_t(w) * size_t(h);
  auto* narrow = static_cast<uint8_t*>(std::malloc(size_t(channels) * pixelCount));
  if (narrow == nullptr) return DecodeFailed("outofmem");
  for (size_t k = 0; k < pixelCount; k++) {
    const stbi_us* in = wide + k * size_t(n);
    uint8_t* px = narrow + k * size_t(channels);
    const bool grey = n < 3;
    // The shift keeps the high byte, so 0x12FF becomes 0x12. With one or two channels, sample 0 is
    // repeated into red, green and blue.
    for (int c = 0; c < 3; c++) px[c] = uint8_t(in[grey ? 0 : c] >> 8);
    // Alpha is the last sample of two- and four-channel pictures; the others become opaque.
    if (channels == 4) px[3] = n == 2 || n == 4 ? uint8_t(in[n - 1] >> 8) : uint8_t(255);
  }
  out->pixels = std::unique_ptr<uint8_t, void (*)(void*)>(narrow, std::free);
  out->width = w;
  out->height = h;
  out->channels = channels;
  return true;
}

Id CreateTextureWithAsset(Gfx& gfx, const std::shared_ptr<ImageAsset>& asset,
                          const TextureSetup& hint, TextureSetup* setup,
                          ReverseUpsideDown reverse) {
  if (!asset) return Id::InvalidId();
  if (asset->Data().empty()) {
    LLOG(W) << "image asset use to create texture must be loaded.";
    // Empty data is loaded on demand and the call carries on; if it is still empty afterwards, the
    // decoder refuses it as "no data".
    if (!asset->LoadData()) {
      LLOG(E) << "failed load data";
      return Id::InvalidId();
    }
  }
  LCHECK(hint.ColorFormat == PixelFormat::RGB8 || hint.ColorFormat == PixelFormat::RGBA8);
  const int channels = hint.ColorFormat == PixelFormat::RGBA8 ? 4 : 3;
  const std::vector<uint8_t>& data = asset->Data();
  // Owns the pixels until the function returns, so they outlive the upload call below.
  DecodedImage image;
  if (!DecodeCheckedImage(data.data(), data.size(), channels,
                          gfx.QueryGPULimit(GPUCapability::MaxTextureSize), &image)) {
    return Id::InvalidId();
  }
  return CreateTextureWithRgbData(gfx, image.pixels.get(), image.width, image.height, hint,
                                  setup, reverse);
}

}  // namespace zelrender
