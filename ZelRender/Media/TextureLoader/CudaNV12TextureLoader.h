// CUDA frames copied on the GPU into registered GL textures, on an NVIDIA OpenGL driver with
// the CUDA libraries present. The libraries are opened at run time; without them the loader
// logs its load results once and takes no sample.
#pragma once

#include "TextureLoader/TextureLoader.h"

namespace zelrender {

// A GL texture registered with CUDA; unregisters it (in its context) before the texture goes.
class CudaResBackendTex : public STex {
 public:
  CudaResBackendTex(uint32_t nativeId, void* resource, void* cudaContext);
  ~CudaResBackendTex() override;

  void* Resource() const { return resource_; }
  void* CudaContext() const { return context_; }

 private:
  void* resource_;
  void* context_;
};

class CudaNV12TextureLoader : public TextureLoader {
 public:
  CudaNV12TextureLoader(Oryol::AppContext* context, bool async);

  bool CanLoadFrame(const std::shared_ptr<vlm::MediaSample>& sample) const override;
  std::shared_ptr<TextureFrame> CreateTextureFrame(
      const std::shared_ptr<vlm::MediaSample>& sample) override;
  bool CanResuseTextureFrame(const std::shared_ptr<TextureFrame>& frame,
                             const std::shared_ptr<vlm::MediaSample>& sample) const override;
  void SyncLoadingFrame() override;
  bool LoadFrame(const std::shared_ptr<vlm::MediaSample>& sample,
                 const std::shared_ptr<TextureFrame>& frame, int32_t index) override;

  // Both CUDA tables were loaded (once per process).
  static bool CudaLoaded();

 private:
  bool Usable() const;

  bool nvidia_ = false;
};

}  // namespace zelrender
