/*
 * Refuses every request: Init stores its arguments and reads the OpenGL vendor only to choose
 * which message to log before returning -1, and ReadFrame returns false without touching the
 * sample or calling the callback.
 */
#include "TextureReader/CudaTextureReader.h"

#include <GL/gl.h>
#include <strings.h>

#include <string>

#include "logging/llog.h"

namespace zelrender {

int CudaTextureReader::Init(Oryol::AppContext* context, void* cudaContext, int width,
                            int height) {
  context_ = context;
  cudaContext_ = cudaContext;
  width_ = width;
  height_ = height;
  // glGetString can return null, which std::string must not be built from.
  const auto* vendorText = reinterpret_cast<const char*>(glGetString(GL_VENDOR));
  const std::string vendor = vendorText ? vendorText : "";
  if (strncasecmp(vendor.c_str(), "NVIDIA", 6) != 0) {
    LLOG(I) << "current opengl vendor is: " << vendor << ", not NVIDIA, cuda texture reader disabled";
    return -1;
  }
  LLOG(E) << "cuda not enabled";
  return -1;
}

bool CudaTextureReader::ReadFrame(const std::shared_ptr<vlm::MediaSample>&,
                                  const Oryol::RenderPassItem*, const std::function<void()>&) {
  LLOG(E) << "cuda not enabled";
  return false;
}

}  // namespace zelrender
