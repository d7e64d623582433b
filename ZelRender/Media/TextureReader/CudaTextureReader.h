// The CUDA reader: CUDA-OpenGL interoperation on an NVIDIA OpenGL driver. There is no CUDA on
// this platform, so Init always fails and the resolver moves on; it never loads the CUDA
// libraries on another vendor's driver.
#pragma once

#include "TextureReader/TextureReader.h"

namespace zelrender {

class CudaTextureReader : public TextureReader {
 public:
  CudaTextureReader() = default;

  // -1: not an NVIDIA driver ("current opengl vendor is: ..."), or CUDA not enabled.
  int Init(Oryol::AppContext* context, void* cudaContext, int width, int height);

  AVPixelFormat DefaultPixelFormat() const override { return AV_PIX_FMT_CUDA; }
  std::vector<AVPixelFormat> SupportedPixelFormats() const override {
    return {AV_PIX_FMT_CUDA, AV_PIX_FMT_NV12, AV_PIX_FMT_YUV420P, AV_PIX_FMT_RGBA};
  }
  // False: never initialised here.
  bool ReadFrame(const std::shared_ptr<vlm::MediaSample>& sample,
                 const Oryol::RenderPassItem* source, const std::function<void()>& done) override;

 private:
  Oryol::AppContext* context_ = nullptr;
  void* cudaContext_ = nullptr;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace zelrender
