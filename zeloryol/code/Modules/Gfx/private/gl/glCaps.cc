/*
 * Answers what the GL context can do and wraps the calls that depend on it. Setup fills one static
 * state record: features are set by fixed rules, limits are queried from GL, and both are then
 * logged. The format query and the instancing wrappers read that record, so Setup has to come
 * first, with a context current. The fence below is separate: it marks a point in the command
 * stream that the CPU can wait for.
 */
#include "Gfx/private/gl/glCaps.h"

#include <mutex>

#include "Core/Assertion.h"
#include "Core/Log.h"

namespace Oryol {
namespace _priv {

glCaps::_state glCaps::state;

namespace {
std::once_flag probeOnce;
}

// Only the first call in the process does anything; later calls return at once and keep the first
// flavour and limits, whatever they pass. The order inside matters, as printInfo reads the
// features set before it.
void glCaps::Setup(Flavour flavour) {
  std::call_once(probeOnce, [flavour] {
    state = _state();
    state.isValid = 1;
    state.flavour = flavour;
    setupFeatures(flavour);
    setupLimits(flavour);
    printInfo(flavour);
  });
}

void glCaps::setupFeatures(Flavour) {
  // The desktop core profile guarantees these; the extension string is not a valid query there.
  state.features[MSAATexture] = false;
  state.features[YUVTarget] = false;
  state.features[TextureCompressionDXT] = true;
  state.features[TextureFloat] = true;
  state.features[InstancedArrays] = true;
  state.features[TextureFormatBGRA8888] = true;
  // Depends on enumerator order: whatever lies between these two names, both included, is switched
  // on, so a feature added inside the range is reported as present.
  for (int f = MSAARenderTargets; f <= TextureArray; f++) {
    state.features[f] = true;
  }
  Log::Info("has gl_multisampled_render_to_texture feature ? %s\n",
            state.features[MSAATexture] ? "yes" : "no");
}

void glCaps::setupLimits(Flavour) {
  glt->GetIntegerv(GL_MAX_TEXTURE_SIZE, &state.intLimits[MaxTextureSize]);
  glt->GetIntegerv(GL_MAX_CUBE_MAP_TEXTURE_SIZE, &state.intLimits[MaxCubeMapTextureSize]);
  // This query writes two integers, width then height, so it cannot go straight into a single
  // limit entry.
  GLint dims[2] = {0, 0};
  glt->GetIntegerv(GL_MAX_VIEWPORT_DIMS, dims);
  state.intLimits[MaxViewPortWidth] = dims[0];
  state.intLimits[MaxViewPortHeight] = dims[1];
  glt->GetIntegerv(GL_MAX_VERTEX_ATTRIBS, &state.intLimits[MaxVertexAttribs]);
  glt->GetIntegerv(GL_MAX_VERTEX_UNIFORM_COMPONENTS,
                   &state.intLimits[MaxVertexUniformComponents]);
  glt->GetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS,
                   &state.intLimits[MaxCombinedTextureImageUnits]);
  glt->GetIntegerv(GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS,
                   &state.intLimits[MaxVertexTextureImageUnits]);
  glt->GetIntegerv(GL_MAX_FRAGMENT_UNIFORM_COMPONENTS,
                   &state.intLimits[MaxFragmentUniformComponents]);
}

void glCaps::printString(GLenum glEnum, const char* name, bool) {
  o_assert(name);
  const GLubyte* str = glt->GetString(glEnum);
  // GL returns null when the query fails, for example for an unknown name; that is logged and the
  // remaining strings are still printed.
  if (str == nullptr) {
    Log::Warn("::glGetString() returned nullptr!\n");
    return;
  }
  Log::Info("%s: %s\n", name, reinterpret_cast<const char*>(str));
}

void glCaps::printInfo(Flavour) {
  printString(GL_VERSION, "GL_VERSION", false);
  printString(GL_VENDOR, "GL_VENDOR", false);
  printString(GL_RENDERER, "GL_RENDERER", false);
  printString(GL_SHADING_LANGUAGE_VERSION, "GL_SHADING_LANGUAGE_VERSION", false);
  auto printInt = [](GLenum e, const char* name) {
    GLint v = 0;
    glt->GetIntegerv(e, &v);
    Log::Info("%s: %d\n", name, v);
  };
  printInt(GL_MAX_TEXTURE_SIZE, "GL_MAX_TEXTURE_SIZE");
  printInt(GL_MAX_CUBE_MAP_TEXTURE_SIZE, "GL_MAX_CUBE_MAP_TEXTURE_SIZE");
  GLint dims[2] = {0, 0};
  glt->GetIntegerv(GL_MAX_VIEWPORT_DIMS, dims);
  Log::Info("%s: %d %d\n", "GL_MAX_VIEWPORT_DIMS", dims[0], dims[1]);
  printInt(GL_MAX_VERTEX_ATTRIBS, "GL_MAX_VERTEX_ATTRIBS");
  printInt(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, "GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS");
  printInt(GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS, "GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS");
  printInt(GL_MAX_VERTEX_UNIFORM_COMPONENTS, "GL_MAX_VERTEX_UNIFORM_COMPONENTS");
  printInt(GL_MAX_FRAGMENT_UNIFORM_COMPONENTS, "GL_MAX_FRAGMENT_UNIFORM_COMPONENTS");
  // The enum is queried only if the feature is on, as a context without it would raise a GL error.
  if (state.features[MultipleRenderTarget]) {
    printInt(GL_MAX_COLOR_ATTACHMENTS, "GL_MAX_COLOR_ATTACHMENTS");
  }
  if (state.features[Texture3D]) {
    printInt(GL_MAX_3D_TEXTURE_SIZE, "GL_MAX_3D_TEXTURE_SIZE");
  }
}

// Compressed formats depend on the feature of their family, and one not listed here counts as
// unsupported. Of the uncompressed formats only BGRA8 is checked; the others are reported as
// available.
bool glCaps::HasTextureFormat(PixelFormat::Code fmt) {
  if (PixelFormat::IsCompressedFormat(fmt)) {
    switch (fmt) {
      case PixelFormat::PVRTC_RGB_2BPP:
      case PixelFormat::PVRTC_RGB_4BPP:
      case PixelFormat::PVRTC_RGBA_2BPP:
      case PixelFormat::PVRTC_RGBA_4BPP:
        return state.features[TextureCompressionPVRTC];
      case PixelFormat::DXT1:
      case PixelFormat::DXT3:
      case PixelFormat::DXT5:
        return state.features[TextureCompressionDXT];
      case PixelFormat::ETC2_RGB8:
      case PixelFormat::ETC2_SRGB8:
        return state.features[TextureCompressionETC2];
      default:
        return false;
    }
  }
  if (fmt == PixelFormat::BGRA8) return state.features[TextureFormatBGRA8888];
  return true;
}

// Without instancing this and the two draws below do nothing and report nothing, so callers must
// check the feature if the draw matters.
void glCaps::VertexAttribDivisor(GLuint index, GLuint divisor) {
  if (state.features[InstancedArrays]) glt->VertexAttribDivisor(index, divisor);
}

void glCaps::DrawArraysInstanced(GLenum mode, GLint first, GLsizei count, GLsizei instances) {
  if (state.features[InstancedArrays]) glt->DrawArraysInstanced(mode, first, count, instances);
}

void glCaps::DrawElementsInstanced(GLenum mode, GLsizei count, GLenum type, const void* offset,
                                   GLsizei instances) {
  if (state.features[InstancedArrays]) {
    glt->DrawElementsInstanced(mode, count, type, offset, instances);
  }
}

// Deletes a GL object, so a fence still pending needs the context current when it is destroyed.
glFence::~glFence() {
  if (glSync_ != nullptr) glt->DeleteSync(glSync_);
}

// Replaces an earlier fence that was not waited for, so one object tracks only the latest point.
void glFence::Singal(void*) {
  if (glSync_ != nullptr) glt->DeleteSync(glSync_);
  glSync_ = glt->FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
}

// Uses up the fence whatever the result. Even after a timeout a new Singal is needed before the
// next wait, or the assertion fires.
SyncWaitState::Code glFence::CpuWait(int64_t timeoutNs) {
  o_assert(glSync_ != nullptr);
  // The flush bit makes sure the fence itself is submitted, otherwise the wait could run out with
  // it still queued. A negative timeout becomes 0, a plain poll.
  GLenum r = glt->ClientWaitSync(glSync_, GL_SYNC_FLUSH_COMMANDS_BIT,
                                 timeoutNs < 0 ? 0 : GLuint64(timeoutNs));
  glt->DeleteSync(glSync_);
  glSync_ = nullptr;
  switch (r) {
    case GL_ALREADY_SIGNALED: return SyncWaitState::AlreadySignaled;
    case GL_TIMEOUT_EXPIRED: return SyncWaitState::TimeoutExpired;
    case GL_CONDITION_SATISFIED: return SyncWaitState::ConditionSatisfied;
    // Covers GL_WAIT_FAILED and any unexpected value.
    default: return SyncWaitState::WaitFailed;
  }
}

}  // namespace _priv
}  // namespace Oryol
