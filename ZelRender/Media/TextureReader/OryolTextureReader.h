// The engine reader: the picture read back with the graphics facade's read-back call, converted
// on the GPU (RGB to packed NV12, a width divisible by 4 and an even height) or on the CPU.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Resource/Id.h"
#include "Resource/ResourceLabel.h"
#include "TextureLoader/TextureFrame.h"
#include "TextureReader/TextureReader.h"

struct AVFrame;

namespace Oryol {
class Gfx;
}

namespace zelrender {

class RgbToYuvConverter;

class OryolTextureReader : public TextureReader {
 public:
  OryolTextureReader() = default;
  ~OryolTextureReader() override;
  OryolTextureReader(const OryolTextureReader&) = delete;
  OryolTextureReader& operator=(const OryolTextureReader&) = delete;

  int Init(Oryol::AppContext* context, int width, int height);

  AVPixelFormat DefaultPixelFormat() const override { return AV_PIX_FMT_NV12; }
  std::vector<AVPixelFormat> SupportedPixelFormats() const override;
  bool ReadFrame(const std::shared_ptr<vlm::MediaSample>& sample,
                 const Oryol::RenderPassItem* source, const std::function<void()>& done) override;

 private:
  struct Resources {
    Oryol::Id pass;
    Oryol::Id texture;
    Oryol::ResourceLabel label;
  };

  Oryol::Gfx& gfx() const;
  Resources MakeTarget(int width, int height) const;
  void ConvertDirectly(AVFrame* frame, const Oryol::RenderPassItem* source);
  bool ConvertByGPU(AVFrame* frame, const Oryol::RenderPassItem* source);
  bool ConvertByCPU(AVFrame* frame, const Oryol::RenderPassItem* source);
  void LogOnce(const std::string& text);

  Oryol::AppContext* context_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  bool conversionLogged_ = false;
  ColorSpace colorSpace_ = ColorSpace::BT601;
  Resources rgba_;
  Resources nv12_;
  std::shared_ptr<RgbToYuvConverter> converters_[2];  // video range, full range
  std::vector<uint8_t> staging_;
};

}  // namespace zelrender
