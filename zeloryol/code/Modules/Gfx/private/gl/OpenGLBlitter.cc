/*
 * Copies colour rectangles between framebuffers and textures. A blit first tries
 * glBlitFramebuffer; if the arguments rule that out or GL reports an error, it samples the source
 * with one large triangle, after copying a source without a texture into a transient one. Every
 * entry point brackets its GL calls with State save and restore, so helpers may change bindings
 * freely. Scratch framebuffers are reserved per blit, while vertex buffers and transient textures
 * are kept between blits and replaced by least recent use. init must run before blit, with the GL
 * context current throughout.
 */
#include "Gfx/private/gl/OpenGLBlitter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "Core/Assertion.h"
#include "Core/Log.h"
#include "Gfx/private/gl/glTypes.h"
#include "Gfx/private/qt/qtDisplayMgr.h"

namespace Oryol {
namespace _priv {

namespace {
// One vec4 carries both inputs: xy is the clip-space position, zw the texture coordinate.
const char* vsSource =
    "#version 330 core\nin vec4 pos;\nout vec2 uv;\nvoid main() {\n    gl_Position = "
    "vec4(pos.x, pos.y, 0.0, 1.0);\n    uv = pos.zw;\n}\n";
const char* fs2DSource =
    "#version 330 core\nprecision mediump float;\nuniform sampler2D sampler;\nin vec2 uv;\nout "
    "vec4 fragColor;\nvoid main() {\n    fragColor = texture(sampler, uv);\n}\n";
// A rectangle sampler is addressed in texels rather than 0 to 1, which is why blit skips the
// division for this program.
const char* fsRectSource =
    "#version 330 core\nprecision mediump float;\nuniform sampler2DRect sampler;\nin vec2 "
    "uv;\nout vec4 fragColor;\nvoid main() {\n    fragColor = texture(sampler, uv);\n}\n";

GLuint compile(GLenum type, const char* src) {
  const GLuint s = glt->CreateShader(type);
  glt->ShaderSource(s, 1, &src, nullptr);
  glt->CompileShader(s);
  GLint status = 0;
  glt->GetShaderiv(s, GL_COMPILE_STATUS, &status);
  return s;
}

// Leaves the new program current, so the caller must hold a saved State.
GLuint makeProgram(const char* fsSrc) {
  const GLuint vs = compile(GL_VERTEX_SHADER, vsSource);
  const GLuint fs = compile(GL_FRAGMENT_SHADER, fsSrc);
  const GLuint prog = glt->CreateProgram();
  glt->AttachShader(prog, vs);
  glt->AttachShader(prog, fs);
  // Takes effect only at the next link, so it has to come before LinkProgram. Slot 0 is the one
  // attribute that State records and blit feeds.
  glt->BindAttribLocation(prog, 0, "pos");
  glt->LinkProgram(prog);
  GLint status = 0;
  glt->GetProgramiv(prog, GL_LINK_STATUS, &status);
  glt->UseProgram(prog);
  // Writes into the current program, hence UseProgram just before it. Unit 0 is the unit State
  // switches to.
  glt->Uniform1i(glt->GetUniformLocation(prog, "sampler"), 0);
  // The shaders are still attached, so GL only marks them and frees them together with the
  // program.
  glt->DeleteShader(vs);
  glt->DeleteShader(fs);
  return prog;
}

const char* glErrorName(GLenum e) {
  switch (e) {
    case GL_INVALID_ENUM: return "GL_INVALID_ENUM";
    case GL_INVALID_VALUE: return "GL_INVALID_VALUE";
    case GL_INVALID_OPERATION: return "GL_INVALID_OPERATION";
    case GL_STACK_OVERFLOW: return "GL_STACK_OVERFLOW";
    case GL_STACK_UNDERFLOW: return "GL_STACK_UNDERFLOW";
    case GL_OUT_OF_MEMORY: return "GL_OUT_OF_MEMORY";
    case GL_INVALID_FRAMEBUFFER_OPERATION: return "GL_INVALID_FRAMEBUFFER_OPERATION";
    case 0x8031: return "GL_TABLE_TOO_LARGE";
    default: return "Unknown error";
  }
}

// Log text only; the region is printed as corners x0,y0,x1,y1, not as a size.
std::string attachmentText(const OpenGLBlitter::Attachment& a) {
  return "{color:" + std::to_string(a.texture) + ",fbo:" + std::to_string(a.framebuffer) +
         ",texType:" + std::to_string(a.textureType) + ",region:{" +
         std::to_string(a.region.x0) + "," + std::to_string(a.region.y0) + "," +
         std::to_string(a.region.x1) + "," + std::to_string(a.region.y1) +
         "},level:" + std::to_string(a.level) + ",sampleCount:" + std::to_string(a.samples) +
         "}";
}
}  // namespace

std::string OpenGLBlitter::BlitArgs::ToString() const {
  return "{source:" + attachmentText(src) + ",destination:" + attachmentText(dst) +
         ",filter:" + std::to_string(filter) + "}";
}

// Records the state the blitter touches, then turns off what would clip, discard or blend the
// copied pixels.
void OpenGLBlitter::State::save() {
  saved = true;
  glt->GetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
  glt->GetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
  glt->GetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer);
  glt->GetIntegerv(GL_CURRENT_PROGRAM, &program);
  glt->GetIntegerv(GL_VIEWPORT, viewport);
  glt->GetBooleanv(GL_COLOR_WRITEMASK, colorMask);
  scissorTest = glt->IsEnabled(GL_SCISSOR_TEST);
  stencilTest = glt->IsEnabled(GL_STENCIL_TEST);
  cullFace = glt->IsEnabled(GL_CULL_FACE);
  blend = glt->IsEnabled(GL_BLEND);
  glt->GetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &attrib0Enabled);
  // Read before switching to unit 0, because the sampler and 2D texture queries below answer for
  // the active unit.
  glt->GetIntegerv(GL_ACTIVE_TEXTURE, &activeTexture);
  glt->ActiveTexture(GL_TEXTURE0);
  glt->GetIntegerv(GL_SAMPLER_BINDING, &sampler0);
  glt->GetIntegerv(GL_TEXTURE_BINDING_2D, &texture0);
  glt->Disable(GL_SCISSOR_TEST);
  glt->Disable(GL_STENCIL_TEST);
  glt->Disable(GL_CULL_FACE);
  glt->Disable(GL_BLEND);
  glt->ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

// Does nothing without a matching save, so a second call is harmless.
void OpenGLBlitter::State::restore() {
  if (!saved) return;
  // The attribute enable flag belongs to the vertex array, so the caller's array must be bound
  // again before attribute 0 is disabled below.
  glt->BindVertexArray(GLuint(vao));
  glt->ColorMask(colorMask[0], colorMask[1], colorMask[2], colorMask[3]);
  // save disabled these four, so only those that were on need a call.
  if (cullFace) glt->Enable(GL_CULL_FACE);
  if (stencilTest) glt->Enable(GL_STENCIL_TEST);
  if (scissorTest) glt->Enable(GL_SCISSOR_TEST);
  if (blend) glt->Enable(GL_BLEND);
  glt->Viewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  glt->UseProgram(GLuint(program));
  glt->BindBuffer(GL_ARRAY_BUFFER, GLuint(arrayBuffer));
  glt->BindFramebuffer(GL_FRAMEBUFFER, GLuint(framebuffer));
  if (!attrib0Enabled) glt->DisableVertexAttribArray(0);
  // Unit 0 is still active here; the caller's unit comes back last, or this texture would land on
  // the wrong unit.
  glt->BindTexture(GL_TEXTURE_2D, GLuint(texture0));
  glt->BindSampler(0, GLuint(sampler0));
  glt->ActiveTexture(GLenum(activeTexture));
  saved = false;
}

void OpenGLBlitter::init(const gfxPointers& ptrs) {
  State state;
  state.save();
  pointers = ptrs;
  glt->GenSamplers(1, &sampler);
  glt->SamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glt->SamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glt->SamplerParameteri(sampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glt->SamplerParameteri(sampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glt->SamplerParameteri(sampler, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
  glt->GenVertexArrays(1, &vao);
  glt->BindVertexArray(vao);
  // A generated name becomes a real vertex array at its first bind, so binding and unbinding is
  // enough to create it.
  glt->BindVertexArray(0);
  programs[0] = makeProgram(fs2DSource);
  // Entry 1, for external textures, stays 0, and blit turns such sources away.
  programs[2] = makeProgram(fsRectSource);
  glt->GenFramebuffers(3, fbos);
  state.restore();
}

// Zeroes each name it deletes, so a repeated call finds nothing left to delete.
void OpenGLBlitter::terminate() {
  State state;
  state.save();
  if (sampler != 0) glt->DeleteSamplers(1, &sampler);
  glt->DeleteFramebuffers(3, fbos);
  for (GLuint& p : programs) {
    if (p != 0) glt->DeleteProgram(p);
    p = 0;
  }
  for (auto& b : bufferCache) {
    if (b.buffer != 0) glt->DeleteBuffers(1, &b.buffer);
    b.buffer = 0;
    b.len = 0;
  }
  for (auto& t : textureCache) {
    if (t.texture != 0) glt->DeleteTextures(1, &t.texture);
    t = textureEntry();
  }
  if (vao != 0) glt->DeleteVertexArrays(1, &vao);
  vao = sampler = 0;
  fbos[0] = fbos[1] = fbos[2] = 0;
  state.restore();
}

// A positive name is bound as it is, 0 goes to the display manager, and -1 wraps the texture in a
// scratch framebuffer. The scratch name is written back into att, so callers pass a copy of their
// arguments.
void OpenGLBlitter::bindToFrameBuffer(Attachment& att, GLenum target) {
  if (att.framebuffer > 0) {
    glt->BindFramebuffer(target, GLuint(att.framebuffer));
    return;
  }
  if (att.framebuffer == 0) {
    pointers.displayMgr->glBindDefaultFramebuffer(target);
    return;
  }
  o_assert_text(att.textureType == GL_TEXTURE_2D, "attachment.colorTextureType == GL_TEXTURE_2D");
  // Reservations last for one blit. Reading the default framebuffer into a bare texture takes two:
  // slot 0 for the transient texture, slot 1 for the destination.
  int slot = -1;
  for (int i = 0; i < 3; i++) {
    if (!fboInUse[i]) {
      slot = i;
      break;
    }
  }
  o_assert_text(slot >= 0, "found");
  fboInUse[slot] = true;
  glt->BindFramebuffer(target, fbos[slot]);
  if (att.samples > 1) {
    o_error("msaa texture only supports gles3 with EXT_multisampled_render_to_texture extension\n");
  }
  glt->FramebufferTexture2D(target, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, att.texture, 0);
  const GLenum status = glt->CheckFramebufferStatus(target);
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    // Only a warning: fastBlit goes on and notices the failure through the GL error its blit
    // raises.
    Log::Warn("glBlitter: framebuffer completeness check failed with '%s'\n",
              glTypes::framebufferStatusName(status));
  }
  att.framebuffer = GLint(fbos[slot]);
}

// Returns false if GL reports any error, which lets blit choose another path or give up.
bool OpenGLBlitter::fastBlit(BlitArgs& a) {
  bindToFrameBuffer(a.src, GL_READ_FRAMEBUFFER);
  bindToFrameBuffer(a.dst, GL_DRAW_FRAMEBUFFER);
  glt->BlitFramebuffer(a.src.region.x0, a.src.region.y0, a.src.region.x1, a.src.region.y1,
                       a.dst.region.x0, a.dst.region.y0, a.dst.region.x1, a.dst.region.y1,
                       GL_COLOR_BUFFER_BIT, a.filter);
  bool ok = true;
  // Bounded: a lost context may report errors without end.
  for (int n = 0; n < 32; n++) {
    const GLenum e = glt->GetError();
    if (e == GL_NO_ERROR) break;
    ok = false;
    Log::Warn("%s met error(index=%d): %s\n", "fastBlit", n, glErrorName(e));
  }
  return ok;
}

// Finds buffers by content, so repeating a blit with the same coordinates uploads nothing. On a
// hit the buffer is not bound, so the caller must bind it.
GLuint OpenGLBlitter::getBuffer(const uint8_t* data, int len) {
  const uint64_t tick = ++useCounter;
  for (auto& e : bufferCache) {
    if (e.buffer != 0 && e.len == len && std::memcmp(e.mem, data, size_t(len)) == 0) {
      e.lastUse = tick;
      return e.buffer;
    }
  }
  // blit passes 12 floats, 48 bytes, far below the 4096 an entry can hold.
  o_assert_text(len <= int(sizeof(bufferCache[0].mem)), "bufLen <= cache.mem.buf.size()");
  bufferEntry* slot = nullptr;
  for (auto& e : bufferCache) {
    if (e.buffer == 0) {
      slot = &e;
      break;
    }
  }
  if (slot == nullptr) {
    // All four entries are taken, so the oldest goes: with last uses 5, 9, 3, 7 the third entry is
    // replaced.
    slot = &bufferCache[0];
    for (auto& e : bufferCache) {
      if (e.lastUse < slot->lastUse) slot = &e;
    }
    glt->DeleteBuffers(1, &slot->buffer);
  }
  glt->GenBuffers(1, &slot->buffer);
  glt->BindBuffer(GL_ARRAY_BUFFER, slot->buffer);
  glt->BufferData(GL_ARRAY_BUFFER, len, data, GL_STATIC_DRAW);
  slot->len = len;
  // Keeps a copy on the CPU side for the next lookup to compare against.
  std::memcpy(slot->mem, data, size_t(len));
  slot->lastUse = tick;
  return slot->buffer;
}

// Matches on exact size only. A reused texture still holds its earlier pixels, so the caller must
// overwrite all of it.
GLuint OpenGLBlitter::getTexture(int width, int height) {
  const uint64_t tick = ++useCounter;
  for (auto& e : textureCache) {
    if (e.texture != 0 && e.width == width && e.height == height) {
      e.lastUse = tick;
      return e.texture;
    }
  }
  textureEntry* slot = nullptr;
  for (auto& e : textureCache) {
    if (e.texture == 0) {
      slot = &e;
      break;
    }
  }
  if (slot == nullptr) {
    // On a tie entry 0 is replaced.
    slot = textureCache[1].lastUse < textureCache[0].lastUse ? &textureCache[1] : &textureCache[0];
    glt->DeleteTextures(1, &slot->texture);
  }
  glt->GenTextures(1, &slot->texture);
  glt->BindTexture(GL_TEXTURE_2D, slot->texture);
  glt->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glt->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glt->TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                  nullptr);
  slot->width = width;
  slot->height = height;
  slot->lastUse = tick;
  return slot->texture;
}

void OpenGLBlitter::blit(const BlitArgs& callerArgs) {
  for (bool& b : fboInUse) b = false;
  State state;
  state.save();
  // The attribute setup below then lands in the blitter's own vertex array instead of the
  // caller's.
  glt->BindVertexArray(vao);
  // bindToFrameBuffer may rewrite the framebuffer fields, so work on a copy.
  BlitArgs a = callerArgs;
  const auto& sr = a.src.region;
  const auto& dr = a.dst.region;
  // Linear enlargement is left to the triangle: 100 texels onto 200 pixels with GL_LINEAR skips
  // the fast path, with GL_NEAREST it does not.
  const bool magnify = a.filter == GL_LINEAR &&
                       ((sr.x1 - sr.x0) < (dr.x1 - dr.x0) || (sr.y1 - sr.y0) < (dr.y1 - dr.y0));
  const bool sameRegion = sr.x0 == dr.x0 && sr.y0 == dr.y0 && sr.x1 == dr.x1 && sr.y1 == dr.y1;
  // GL resolves or copies multisampled pixels only between identical regions, so scaling or moving
  // is allowed here for single-sampled sources alone.
  if (a.src.framebuffer != -1 && a.dst.framebuffer != -1 && a.src.samples == a.dst.samples &&
      !magnify && (sameRegion || a.src.samples <= 1)) {
    if (fastBlit(a)) {
      state.restore();
      return;
    }
    Log::Warn("fast blit failed, fallback to normal blit, blit args: %s\n",
              callerArgs.ToString().c_str());
    for (bool& b : fboInUse) b = false;
    a = callerArgs;
  }
  // Nothing to sample, so copy the source into a transient texture first. The whole source is
  // copied, one to one, so the caller's region still addresses the same pixels afterwards and a
  // multisampled source can be resolved on the way.
  if (a.src.texture == 0) {
    const GLuint tex = getTexture(a.src.width, a.src.height);
    BlitArgs t;
    t.src = a.src;
    t.src.region = {0, 0, a.src.width, a.src.height};
    t.dst.texture = tex;
    t.dst.framebuffer = -1;
    t.dst.textureType = GL_TEXTURE_2D;
    t.dst.region = {0, 0, a.src.width, a.src.height};
    t.dst.width = a.src.width;
    t.dst.height = a.src.height;
    t.filter = a.filter;
    if (!fastBlit(t)) {
      Log::Warn("error, transient blit failed, blit args: %s\n", t.ToString().c_str());
      state.restore();
      return;
    }
    a.src.texture = tex;
    a.src.textureType = GL_TEXTURE_2D;
    a.src.samples = 1;
  }
  // Stays -1 for a texture type without a program, which the check below rejects.
  int progIndex = -1;
  if (a.src.textureType == GL_TEXTURE_2D) progIndex = 0;
  if (a.src.textureType == GL_TEXTURE_EXTERNAL_OES) progIndex = 1;
  if (a.src.textureType == GL_TEXTURE_RECTANGLE) progIndex = 2;
  if (progIndex < 0 || programs[progIndex] == 0) {
    Log::Warn("Blit program for texture type: %d not created. Blit fail.\n",
              int(a.src.textureType));
    state.restore();
    return;
  }
  // Source corners in texels. For a 256 wide 2D texture, x from 64 to 128 becomes s from 0.25 to
  // 0.5.
  float s0 = float(a.src.region.x0), t0 = float(a.src.region.y0);
  float s1 = float(a.src.region.x1), t1 = float(a.src.region.y1);
  if (a.src.textureType != GL_TEXTURE_RECTANGLE) {
    // Normalised by the texture, so a sub-rectangle samples only its own texels.
    const float w = float(a.src.width > 0 ? a.src.width : 1);
    const float h = float(a.src.height > 0 ? a.src.height : 1);
    s0 /= w;
    s1 /= w;
    t0 /= h;
    t1 /= h;
  }
  // A viewport cannot have a negative size, so a mirrored destination becomes a plain rectangle
  // with swapped texture coordinates: x0 = 100, x1 = 20 gives vx = 20, vw = 80 and s0, s1
  // exchanged.
  const int vx = std::min(a.dst.region.x0, a.dst.region.x1);
  const int vy = std::min(a.dst.region.y0, a.dst.region.y1);
  const int vw = std::abs(a.dst.region.x1 - a.dst.region.x0);
  const int vh = std::abs(a.dst.region.y1 - a.dst.region.y0);
  if (a.dst.region.x1 < a.dst.region.x0) std::swap(s0, s1);
  if (a.dst.region.y1 < a.dst.region.y0) std::swap(t0, t1);
  // One triangle reaching to 3 covers the viewport without a diagonal seam. Its far coordinates
  // are extrapolated so the visible edge gets the exact value: s0 = 0.25 and s1 = 0.5 put 0.75 at
  // x = 3, hence 0.5 at x = 1.
  const float verts[12] = {-1.0f, -1.0f, s0, t0, -1.0f, 3.0f, s0, 2.0f * t1 - t0,
                           3.0f,  -1.0f, 2.0f * s1 - s0, t0};
  // A bound sampler object overrides the texture's own filter and wrap settings, so the source
  // texture is left unmodified.
  glt->SamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GLint(a.filter));
  glt->SamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, GLint(a.filter));
  glt->BindSampler(0, sampler);
  glt->BindTexture(a.src.textureType, a.src.texture);
  bindToFrameBuffer(a.dst, GL_FRAMEBUFFER);
  const GLuint buf = getBuffer(reinterpret_cast<const uint8_t*>(verts), sizeof(verts));
  // Needed on a cache hit, and before VertexAttribPointer, which captures the buffer bound at that
  // moment.
  glt->BindBuffer(GL_ARRAY_BUFFER, buf);
  glt->EnableVertexAttribArray(0);
  glt->VertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 0, nullptr);
  glt->Viewport(vx, vy, vw, vh);
  glt->UseProgram(programs[progIndex]);
  glt->DrawArrays(GL_TRIANGLES, 0, 3);
  // State covers only the 2D binding, so other targets are unbound here.
  if (a.src.textureType != GL_TEXTURE_2D) glt->BindTexture(a.src.textureType, 0);
  state.restore();
}

}  // namespace _priv
}  // namespace Oryol
