/*
 * Creates and deletes the GL objects behind meshes, textures, render passes, shaders and
 * pipelines. An init method reads the Setup of a pool record, writes GL names and derived values
 * into the same record and returns Valid or Failed; the matching destroy method deletes the names
 * and clears the record. Records build on one another: a pipeline looks up its shader and a render
 * pass its textures, so those have to exist first. Binds made here go around the renderer's state
 * cache, so the code invalidates that cache or restores the old binding.
 */
#include "Gfx/private/gl/glFactory.h"

#include <vector>

#include "Core/Assertion.h"
#include "Core/Log.h"
#include "Gfx/private/gfxResourcePool.h"
#include "Gfx/private/gl/glCaps.h"
#include "Gfx/private/gl/glRenderer.h"
#include "Gfx/private/gl/glTypes.h"

namespace Oryol {
namespace _priv {

// Keeps the pointers that pool lookups and cache invalidation go through, so it has to run before
// the first init call.
void gfxFactoryBase::setup(const gfxPointers& ptrs) {
  pointers = ptrs;
  valid = true;
}

// Records still alive have to be destroyed before this call, since destroying a mesh, texture,
// shader or pipeline reaches the renderer through these pointers.
void gfxFactoryBase::discard() {
  pointers = gfxPointers();
  valid = false;
}

// Resolves the shader id once, so drawing needs no pool lookup. A null result still returns Valid;
// glRenderer::applyDrawState then refuses the pipeline.
ResourceState::Code gfxFactoryBase::initPipeline(pipeline& pip) {
  pip.shader = pointers.shaderPool->Lookup(pip.Setup.Shader);
  return ResourceState::Valid;
}

// An attachment whose lookup gives null counts as unused in the code that reads these pointers.
ResourceState::Code gfxFactoryBase::initRenderPass(renderPass& pass) {
  for (int i = 0; i < GfxConfig::MaxNumColorAttachments; i++) {
    pass.colorTextures[i] = pointers.texturePool->Lookup(pass.Setup.ColorAttachments[i].Texture);
  }
  pass.depthStencilTexture = pointers.texturePool->Lookup(pass.Setup.DepthStencilTexture);
  return ResourceState::Valid;
}

// Meshes ----------------------------------------------------------------------------------

GLuint glFactory::createBuffer(GLenum target, const void* data, int size, int usage) {
  // The renderer's mesh state is invalidated on both sides of the raw bind. The second call
  // unbinds the new buffer and sets the cached names to 0, so later binds are not compared with an
  // outdated name.
  glRenderer* r = pointers.renderer;
  r->invalidateMeshState();
  GLuint buf = 0;
  glt->GenBuffers(1, &buf);
  glt->BindBuffer(target, buf);
  // Null data reserves size bytes with undefined contents, which a later BufferSubData can fill.
  glt->BufferData(target, size, data, glTypes::asGLBufferUsage(Usage::Code(usage)));
  r->invalidateMeshState();
  return buf;
}

// The full-screen quad brings its own vertices, so data and size are ignored on that path.
ResourceState::Code glFactory::initMesh(mesh& msh, const void* data, int size) {
  if (msh.Setup.ShouldSetupFullScreenQuad()) return initFullscreenQuad(msh);
  return initStdMesh(msh, data, size);
}

// Builds the vertex and index buffers from one block of memory that holds both, each found by its
// own byte offset. With null data the buffers start without contents and wait for the renderer's
// update calls.
ResourceState::Code glFactory::initStdMesh(mesh& msh, const void* data, int size) {
  const MeshSetup& setup = msh.Setup;
  msh.numVertices = setup.NumVertices;
  msh.layout = setup.Layout;
  msh.vertexUsage = setup.VertexUsage;
  msh.numIndices = setup.NumIndices;
  msh.indexType = setup.IndicesType;
  msh.indexUsage = setup.IndexUsage;
  msh.numPrimGroups = setup.NumPrimitiveGroups();
  for (int i = 0; i < msh.numPrimGroups; i++) msh.primGroups[i] = setup.PrimitiveGroup(i);

  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  if (msh.numVertices > 0) {
    // Four vertices with a 20-byte layout need 4 * 20 = 80 bytes.
    const int vbSize = msh.numVertices * msh.layout.ByteSize();
    const uint8_t* src = nullptr;
    if (bytes != nullptr) {
      // Data that does not cover the vertices is not read past its end.
      o_assert(setup.VertexDataOffset >= 0 && setup.VertexDataOffset + vbSize <= size);
      src = bytes + setup.VertexDataOffset;
    }
    auto& vb = msh.buffers[mesh::vb];
    // Streamed vertices get two buffers with the same initial data. glRenderer::updateBuffer
    // switches between them, so new data does not overwrite the buffer that earlier draws used.
    vb.numSlots = setup.VertexUsage == Usage::Stream ? 2 : 1;
    for (int i = 0; i < vb.numSlots; i++) {
      vb.glBuffers[i] = createBuffer(GL_ARRAY_BUFFER, src, vbSize, setup.VertexUsage);
    }
  }
  // The index type, not the index count, decides whether an index buffer exists; glRenderer::draw
  // tests the same field to choose an indexed draw.
  if (msh.indexType != IndexType::None) {
    const int ibSize = msh.numIndices * IndexType::ByteSize(IndexType::Code(msh.indexType));
    const uint8_t* src = nullptr;
    if (bytes != nullptr) {
      o_assert(setup.IndexDataOffset >= 0 && setup.IndexDataOffset + ibSize <= size);
      src = bytes + setup.IndexDataOffset;
    }
    auto& ib = msh.buffers[mesh::ib];
    ib.numSlots = setup.IndexUsage == Usage::Stream ? 2 : 1;
    for (int i = 0; i < ib.numSlots; i++) {
      ib.glBuffers[i] = createBuffer(GL_ELEMENT_ARRAY_BUFFER, src, ibSize, setup.IndexUsage);
    }
  }
  return ResourceState::Valid;
}

// Builds two triangles covering clip space from -1 to +1. Each vertex is three position floats
// followed by two texture floats, 20 bytes, so Setup.Layout has to describe that arrangement.
ResourceState::Code glFactory::initFullscreenQuad(mesh& msh) {
  msh.numVertices = 4;
  msh.layout = msh.Setup.Layout;
  msh.vertexUsage = Usage::Static;
  msh.numIndices = 6;
  msh.indexType = IndexType::Index16;
  msh.indexUsage = Usage::Static;
  msh.numPrimGroups = 1;
  msh.primGroups[0] = PrimitiveGroup(0, 6);
  // GL puts v = 0 at the bottom of a texture, so the unflipped quad has v = 1 along its top edge.
  // The flip swaps this for images stored with the top row first.
  const bool flip = msh.Setup.FullScreenQuadFlipV();
  const float vTop = flip ? 0.0f : 1.0f;
  const float vBottom = flip ? 1.0f : 0.0f;
  const float vertices[20] = {
      -1.0f, +1.0f, 0.0f, 0.0f, vTop,     // top left
      +1.0f, +1.0f, 0.0f, 1.0f, vTop,     // top right
      +1.0f, -1.0f, 0.0f, 1.0f, vBottom,  // bottom right
      -1.0f, -1.0f, 0.0f, 0.0f, vBottom,  // bottom left
  };
  // Both triangles share the diagonal from top left (0) to bottom right (2) and run
  // counter-clockwise on screen, which matters to a pipeline that enables face culling.
  const uint16_t indices[6] = {0, 2, 1, 0, 3, 2};
  msh.buffers[mesh::vb].numSlots = 1;
  msh.buffers[mesh::vb].glBuffers[0] =
      createBuffer(GL_ARRAY_BUFFER, vertices, sizeof(vertices), Usage::Static);
  msh.buffers[mesh::ib].numSlots = 1;
  msh.buffers[mesh::ib].glBuffers[0] =
      createBuffer(GL_ELEMENT_ARRAY_BUFFER, indices, sizeof(indices), Usage::Static);
  return ResourceState::Valid;
}

// Invalidates first so that the buffers are neither bound nor cached when they go. GL may hand a
// deleted name out again, and a stale cache entry equal to it would make the renderer skip a
// needed bind.
void glFactory::destroyMesh(mesh& msh) {
  pointers.renderer->invalidateMeshState();
  for (auto& buf : msh.buffers) {
    for (int i = 0; i < buf.numSlots && i < 2; i++) {
      if (buf.glBuffers[i] != 0) glt->DeleteBuffers(1, &buf.glBuffers[i]);
    }
  }
  msh.Clear();
}

// Textures --------------------------------------------------------------------------------

ResourceState::Code glFactory::initTexture(texture& tex, const void* data, int) {
  // Checks formats and features, creates one texture per slot, adds the renderbuffers a render
  // target needs and last copies the attributes. Each Failed return comes before a GL object is
  // made or GL state is changed, so there is nothing to undo.
  const TextureSetup& setup = tex.Setup;
  const bool noColor = setup.ColorFormat == PixelFormat::None;
  // A missing color format is accepted just for a render target with a valid depth format. Such a
  // record has no texture, only a depth renderbuffer.
  if (noColor) {
    o_assert(setup.IsRenderTarget);
    if (!PixelFormat::IsValidTextureDepthFormat(setup.DepthFormat)) {
      Log::Warn("glTextureFactory: Both color format and depth format are invalid\n");
      return ResourceState::Failed;
    }
  } else if (!glCaps::HasTextureFormat(setup.ColorFormat)) {
    Log::Warn("glTextureFactory: unsupported texture format for resource '%s'\n",
              setup.Locator.Location.AsCStr());
    return ResourceState::Failed;
  }
  if (setup.Type == TextureType::TextureArray && !glCaps::HasFeature(glCaps::TextureArray)) {
    Log::Warn("glTextureFactory: array textures not supported\n");
    return ResourceState::Failed;
  }
  if (setup.Type == TextureType::Texture3D && !glCaps::HasFeature(glCaps::Texture3D)) {
    Log::Warn("glTextureFactory: 3D textures not supported\n");
    return ResourceState::Failed;
  }
  // Source rows are tightly packed: three RGB8 pixels are 9 bytes, where an alignment of 4 would
  // make GL step 12. The old value is put back at the end.
  GLint savedAlign = 4;
  glt->GetIntegerv(GL_UNPACK_ALIGNMENT, &savedAlign);
  glt->PixelStorei(GL_UNPACK_ALIGNMENT, 1);

  // With 0 slots glRenderer::updateTexture has nothing to update and returns early. Stream usage
  // has two textures that updates alternate between.
  tex.numSlots = noColor ? 0 : (setup.TextureUsage == Usage::Stream ? 2 : 1);
  tex.wrapsNative = false;
  const GLenum internalFormat =
      noColor ? GL_RGBA8 : glTypes::asGLTexImageInternalFormat(setup.ColorFormat);
  const GLenum target = glTypes::asGLTextureTarget(setup.Type);
  glRenderer* r = pointers.renderer;

  // Wraps textures made elsewhere: the low 32 bits of each handle become the GL name, and
  // wrapsNative keeps destroyTexture from deleting them. Stream usage needs both handles, since
  // updates switch to the second.
  if (setup.ShouldSetupFromNativeTexture()) {
    tex.wrapsNative = true;
    tex.glTextures[0] = GLuint(setup.NativeHandle[0] & 0xFFFFFFFF);
    tex.glTextures[1] = GLuint(setup.NativeHandle[1] & 0xFFFFFFFF);
  } else if (!noColor) {
    const GLenum format = glTypes::asGLTexImageFormat(setup.ColorFormat);
    const bool compressed = PixelFormat::IsCompressedFormat(setup.ColorFormat);
    const GLenum type = compressed ? 0 : glTypes::asGLTexImageType(setup.ColorFormat);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    for (int slot = 0; slot < tex.numSlots; slot++) {
      // The raw bind below bypasses the renderer's unit cache, so the cache is cleared here and
      // once more after the last bind.
      r->invalidateTextureState();
      glt->GenTextures(1, &tex.glTextures[slot]);
      glt->ActiveTexture(GL_TEXTURE0);
      glt->BindTexture(target, tex.glTextures[slot]);

      GLenum minFilter = glTypes::asGLTexFilterMode(TextureFilterMode::Code(setup.Sampler.MinFilter));
      const GLenum magFilter =
          glTypes::asGLTexFilterMode(TextureFilterMode::Code(setup.Sampler.MagFilter));
      // With a single level GL must not expect smaller ones, and the filter falls back to its
      // within-level part: GL_LINEAR_MIPMAP_NEAREST becomes GL_LINEAR, GL_NEAREST_MIPMAP_LINEAR
      // becomes GL_NEAREST.
      if (setup.NumMipMaps == 1) {
        glt->TexParameteri(target, GL_TEXTURE_MAX_LEVEL, 0);
        if (minFilter == GL_NEAREST_MIPMAP_NEAREST || minFilter == GL_NEAREST_MIPMAP_LINEAR) {
          minFilter = GL_NEAREST;
        } else if (minFilter == GL_LINEAR_MIPMAP_NEAREST ||
                   minFilter == GL_LINEAR_MIPMAP_LINEAR) {
          minFilter = GL_LINEAR;
        }
      }
      glt->TexParameteri(target, GL_TEXTURE_MIN_FILTER, GLint(minFilter));
      glt->TexParameteri(target, GL_TEXTURE_MAG_FILTER, GLint(magFilter));
      // Cube maps clamp S and T whatever the sampler asks for, since wrapping could blend in
      // texels from the opposite edge of a face.
      if (setup.Type == TextureType::TextureCube) {
        glt->TexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glt->TexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      } else {
        glt->TexParameteri(target, GL_TEXTURE_WRAP_S,
            GLint(glTypes::asGLTexWrapMode(TextureWrapMode::Code(setup.Sampler.WrapU))));
        glt->TexParameteri(target, GL_TEXTURE_WRAP_T,
            GLint(glTypes::asGLTexWrapMode(TextureWrapMode::Code(setup.Sampler.WrapV))));
        if (setup.Type == TextureType::Texture3D) {
          glt->TexParameteri(target, GL_TEXTURE_WRAP_R,
              GLint(glTypes::asGLTexWrapMode(TextureWrapMode::Code(setup.Sampler.WrapW))));
        }
      }
      if (setup.Type == TextureType::TextureExternalOES ||
          setup.Type == TextureType::TextureRectangle) {
        continue;  // storage comes from elsewhere
      }
      const int numFaces = setup.Type == TextureType::TextureCube ? 6 : 1;
      // Clamped to 1..MaxNumTextureMipMaps, which bounds m where it indexes the offset and size
      // tables.
      const int numMips = setup.NumMipMaps < 1 ? 1
                          : (setup.NumMipMaps > GfxConfig::MaxNumTextureMipMaps
                                 ? GfxConfig::MaxNumTextureMipMaps
                                 : setup.NumMipMaps);
      for (int face = 0; face < numFaces; face++) {
        const GLenum faceTarget =
            setup.Type == TextureType::TextureCube ? glTypes::asGLCubeFaceTarget(face) : target;
        for (int m = 0; m < numMips; m++) {
          const void* src = nullptr;
          GLsizei srcSize = 0;
          // Levels that the image data does not cover get a null source; for an uncompressed
          // format this allocates the level with undefined contents.
          if (bytes != nullptr && m < setup.ImageData.NumMipMaps) {
            src = bytes + setup.ImageData.Offsets[face][m];
            srcSize = setup.ImageData.Sizes[face][m];
          }
          // Each level halves the size and stops at 1: a 256 x 64 texture is 2 x 1 at level 7,
          // because 64 >> 7 is 0.
          const int w = (setup.Width >> m) > 0 ? (setup.Width >> m) : 1;
          const int h = (setup.Height >> m) > 0 ? (setup.Height >> m) : 1;
          if (setup.Type == TextureType::Texture3D || setup.Type == TextureType::TextureArray) {
            // A volume halves its depth per level while an array keeps its layers: a depth of 8 at
            // level 2 means 2 slices in a volume but still 8 layers in an array.
            int d = setup.Depth;
            if (setup.Type == TextureType::Texture3D) d = (d >> m) > 0 ? (d >> m) : 1;
            if (compressed) {
              glt->CompressedTexImage3D(faceTarget, m, internalFormat, w, h, d, 0, srcSize, src);
            } else {
              glt->TexImage3D(faceTarget, m, GLint(internalFormat), w, h, d, 0, format, type, src);
            }
          } else if (compressed) {
            glt->CompressedTexImage2D(faceTarget, m, internalFormat, w, h, 0, srcSize, src);
          } else {
            glt->TexImage2D(faceTarget, m, GLint(internalFormat), w, h, 0, format, type, src);
          }
        }
      }
    }
  }

  if (setup.IsRenderTarget) {
    const bool msaa = setup.SampleCount >= 2 && glCaps::HasFeature(glCaps::MSAARenderTargets);
    tex.glMSAATexture = msaa && setup.Type == TextureType::Texture2D &&
                        glCaps::HasFeature(glCaps::MSAATexture);
    // Drawing goes to this multisampled renderbuffer, and glRenderer::endPass resolves it into the
    // texture. Its nonzero name is what the render pass code tests to see that a resolve is
    // needed.
    if (!noColor && msaa && !tex.glMSAATexture) {
      glt->GenRenderbuffers(1, &tex.glMSAARenderbuffer);
      glt->BindRenderbuffer(GL_RENDERBUFFER, tex.glMSAARenderbuffer);
      glt->RenderbufferStorageMultisample(GL_RENDERBUFFER, setup.SampleCount, internalFormat,
                                          setup.Width, setup.Height);
    }
    // Depth lives in a renderbuffer, so it can be attached but not sampled. Its sample count has
    // to match that of the color buffer, or the framebuffer is incomplete.
    if (setup.HasDepth()) {
      glt->GenRenderbuffers(1, &tex.glDepthRenderbuffer);
      glt->BindRenderbuffer(GL_RENDERBUFFER, tex.glDepthRenderbuffer);
      const GLenum depthFormat = glTypes::asGLDepthAttachmentFormat(setup.DepthFormat);
      if (msaa) {
        o_assert_msg(!tex.glMSAATexture, "MSAA texture only enabled for GLES3");
        glt->RenderbufferStorageMultisample(GL_RENDERBUFFER, setup.SampleCount, depthFormat,
                                            setup.Width, setup.Height);
      } else {
        glt->RenderbufferStorage(GL_RENDERBUFFER, depthFormat, setup.Width, setup.Height);
      }
    }
  }

  // The renderer works from these attributes, for instance the size in beginPass and the color
  // format in updateTexture.
  TextureAttrs& attrs = tex.textureAttrs;
  attrs.Locator = setup.Locator;
  attrs.Type = setup.Type;
  attrs.ColorFormat = setup.ColorFormat;
  attrs.DepthFormat = setup.DepthFormat;
  attrs.SampleCount = setup.SampleCount;
  attrs.TextureUsage = setup.TextureUsage;
  attrs.Width = setup.Width;
  attrs.Height = setup.Height;
  attrs.Depth = setup.Depth;
  attrs.NumMipMaps = setup.NumMipMaps;
  attrs.IsRenderTarget = setup.IsRenderTarget;
  attrs.HasDepthBuffer = setup.HasDepth();
  tex.glTarget = target;
  r->invalidateTextureState();
  glt->PixelStorei(GL_UNPACK_ALIGNMENT, savedAlign);
  return ResourceState::Valid;
}

// Clears the unit cache first because a reused name could match a stale entry and suppress its
// bind. The renderbuffers are deleted even for a wrapped texture, since initTexture made them
// itself.
void glFactory::destroyTexture(texture& tex) {
  pointers.renderer->invalidateTextureState();
  if (!tex.wrapsNative) {
    for (GLuint& name : tex.glTextures) {
      if (name != 0) glt->DeleteTextures(1, &name);
    }
  }
  if (tex.glMSAARenderbuffer != 0) glt->DeleteRenderbuffers(1, &tex.glMSAARenderbuffer);
  if (tex.glDepthRenderbuffer != 0) glt->DeleteRenderbuffers(1, &tex.glDepthRenderbuffer);
  tex.Clear();
}

// Render passes ---------------------------------------------------------------------------

namespace {
// Attaches one image to the framebuffer bound at the moment. The slice is unused for 2D and
// rectangle textures, a face for cubes, and a layer or depth slice for the rest.
void attachColor(const texture* tex, GLenum attachment, int mipLevel, int slice) {
  switch (tex->textureAttrs.Type) {
    case TextureType::Texture2D:
      o_assert_msg(!tex->glMSAATexture, "current platform should not support msaa texture extension");
      glt->FramebufferTexture2D(GL_FRAMEBUFFER, attachment, GL_TEXTURE_2D, tex->glTextures[0],
                                mipLevel);
      break;
    case TextureType::TextureRectangle:
      glt->FramebufferTexture2D(GL_FRAMEBUFFER, attachment, GL_TEXTURE_RECTANGLE,
                                tex->glTextures[0], mipLevel);
      break;
    case TextureType::TextureCube:
      glt->FramebufferTexture2D(GL_FRAMEBUFFER, attachment, glTypes::asGLCubeFaceTarget(slice),
                                tex->glTextures[0], mipLevel);
      break;
    default:
      glt->FramebufferTextureLayer(GL_FRAMEBUFFER, attachment, tex->glTextures[0], mipLevel,
                                   slice);
      break;
  }
}

// Tests whatever is bound to GL_FRAMEBUFFER, so it has to run before the next bind. An incomplete
// framebuffer is logged and does not change the result of initRenderPass.
void checkComplete() {
  const GLenum status = glt->CheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    Log::Warn("glRenderPassFactory: framebuffer completeness check failed with '%s'\n",
              glTypes::framebufferStatusName(status));
  }
}
}  // namespace

// Builds the framebuffer to draw into, plus one resolve framebuffer per color attachment when the
// colors are multisampled renderbuffers.
ResourceState::Code glFactory::initRenderPass(renderPass& pass) {
  gfxFactoryBase::initRenderPass(pass);
  o_assert(pass.colorTextures[0] != nullptr);
  const texture* first = pass.colorTextures[0];
  // The first color texture decides for the whole pass, so the other attachments have to be
  // multisampled in the same way.
  const bool resolveNeeded = first->glMSAARenderbuffer != 0 && !first->glMSAATexture;
  // A pass may be created while another framebuffer is in use, so the binding is kept and put back
  // at the end.
  GLint saved = 0;
  glt->GetIntegerv(GL_FRAMEBUFFER_BINDING, &saved);
  glt->GenFramebuffers(1, &pass.glFramebuffer);
  glt->BindFramebuffer(GL_FRAMEBUFFER, pass.glFramebuffer);
  for (int i = 0; i < GfxConfig::MaxNumColorAttachments; i++) {
    const texture* tex = pass.colorTextures[i];
    if (tex == nullptr) continue;
    const auto& att = pass.Setup.ColorAttachments[i];
    if (resolveNeeded) {
      glt->FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, GL_RENDERBUFFER,
                                   tex->glMSAARenderbuffer);
    } else {
      attachColor(tex, GL_COLOR_ATTACHMENT0 + i, att.MipLevel, att.Slice);
    }
  }
  // A combined format attaches the same renderbuffer a second time as stencil; a format without
  // stencil leaves that attachment empty.
  if (pass.depthStencilTexture != nullptr) {
    const texture* ds = pass.depthStencilTexture;
    glt->FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER,
                                 ds->glDepthRenderbuffer);
    if (PixelFormat::IsDepthStencilFormat(ds->textureAttrs.DepthFormat)) {
      glt->FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                   ds->glDepthRenderbuffer);
    }
  }
  checkComplete();
  if (resolveNeeded) {
    for (int i = 0; i < GfxConfig::MaxNumColorAttachments; i++) {
      const texture* tex = pass.colorTextures[i];
      if (tex == nullptr) continue;
      const auto& att = pass.Setup.ColorAttachments[i];
      // Each resolve framebuffer holds a single texture at attachment 0, because a blit writes its
      // one read buffer to all enabled draw buffers and cannot resolve several colors at once.
      glt->GenFramebuffers(1, &pass.glMSAAResolveFramebuffers[i]);
      glt->BindFramebuffer(GL_FRAMEBUFFER, pass.glMSAAResolveFramebuffers[i]);
      if (tex->textureAttrs.Type == TextureType::TextureCube ||
          tex->textureAttrs.Type == TextureType::Texture2D) {
        const GLenum t = tex->textureAttrs.Type == TextureType::TextureCube
                             ? glTypes::asGLCubeFaceTarget(att.Slice)
                             : GL_TEXTURE_2D;
        glt->FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, t, tex->glTextures[0],
                                  att.MipLevel);
      } else {
        glt->FramebufferTextureLayer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, tex->glTextures[0],
                                     att.MipLevel, att.Slice);
      }
      checkComplete();
    }
  }
  glt->BindFramebuffer(GL_FRAMEBUFFER, GLuint(saved));
  pointers.renderer->invalidateTextureState();
  return ResourceState::Valid;
}

// The attached textures belong to their own records and stay alive.
void glFactory::destroyRenderPass(renderPass& pass) {
  if (pass.glFramebuffer != 0) glt->DeleteFramebuffers(1, &pass.glFramebuffer);
  for (GLuint& fb : pass.glMSAAResolveFramebuffers) {
    if (fb != 0) glt->DeleteFramebuffers(1, &fb);
  }
  gfxFactoryBase::destroyRenderPass(pass);
}

// Shaders ---------------------------------------------------------------------------------

GLuint glFactory::compileShader(ShaderStage::Code stage, const char* src, int len) {
  // Returns the shader name, or 0 after logging the compiler's message and deleting the object, so
  // the caller has nothing of a failed stage to clean up.
  const GLuint s = glt->CreateShader(glTypes::asGLShaderStage(stage));
  glt->ShaderSource(s, 1, &src, &len);
  glt->CompileShader(s);
  GLint status = 0;
  glt->GetShaderiv(s, GL_COMPILE_STATUS, &status);
  if (!status) {
    GLint logLen = 0;
    glt->GetShaderiv(s, GL_INFO_LOG_LENGTH, &logLen);
    if (logLen > 0) {
      // The extra zeroed character keeps the text terminated whatever GL writes.
      std::vector<GLchar> log(size_t(logLen) + 1, 0);
      glt->GetShaderInfoLog(s, logLen, nullptr, log.data());
      Log::Info("SHADER LOG: %s\n\n", log.data());
    }
    glt->DeleteShader(s);
    return 0;
  }
  return s;
}

// Compiles and links both stages, then records where uniforms and samplers ended up, so drawing
// needs no lookups by name. Each failure path deletes what was created before it and leaves
// shd.glProgram untouched.
ResourceState::Code glFactory::initShader(shader& shd) {
  glRenderer* r = pointers.renderer;
  r->invalidateShaderState();
  const ShaderSetup& setup = shd.Setup;
  const String& vsSrc = setup.VertexShaderSource(ShaderLang::GLSL330);
  const String& fsSrc = setup.FragmentShaderSource(ShaderLang::GLSL330);
  const GLuint vs = compileShader(ShaderStage::VS, vsSrc.AsCStr(), vsSrc.Length());
  if (vs == 0) {
    Log::Warn("Compile Vertex shader failed.\n");
    return ResourceState::Failed;
  }
  const GLuint fs = compileShader(ShaderStage::FS, fsSrc.AsCStr(), fsSrc.Length());
  if (fs == 0) {
    glt->DeleteShader(vs);
    Log::Warn("Compile Fragment shader failed.\n");
    return ResourceState::Failed;
  }
  const GLuint prog = glt->CreateProgram();
  glt->AttachShader(prog, vs);
  glt->AttachShader(prog, fs);
  // Locations take effect only when bound before linking. Each attribute gets its VertexAttr value
  // as location, the same number that indexes glAttrs in a pipeline.
  for (int a = 0; a < VertexAttr::NumVertexAttrs; a++) {
    if (setup.InputLayout().Contains(VertexAttr::Code(a))) {
      glt->BindAttribLocation(prog, GLuint(a), VertexAttr::ToString(VertexAttr::Code(a)));
    }
  }
  glt->LinkProgram(prog);
  // The shaders are still attached, so GL keeps them until the program is deleted; from here on
  // deleting the program is enough.
  glt->DeleteShader(vs);
  glt->DeleteShader(fs);
  GLint linked = 0;
  glt->GetProgramiv(prog, GL_LINK_STATUS, &linked);
  if (!linked) {
    Log::Warn("Failed to link program '%s'\n", setup.Locator.Location.AsCStr());
    GLint logLen = 0;
    glt->GetProgramiv(prog, GL_INFO_LOG_LENGTH, &logLen);
    if (logLen > 0) {
      std::vector<GLchar> log(size_t(logLen) + 1, 0);
      glt->GetProgramInfoLog(prog, logLen, nullptr, log.data());
      Log::Info("%s\n", log.data());
    }
    glt->DeleteProgram(prog);
    return ResourceState::Failed;
  }
  // The renderer caches 16 texture units; a program needing more cannot be bound correctly.
  int numSamplers = 0;
  // A sampler that linking removed has location -1 and takes no unit, so it does not count towards
  // the limit.
  for (int i = 0; i < setup.NumTextures(); i++) {
    if (glt->GetUniformLocation(prog, setup.TexName(i).AsCStr()) != -1) numSamplers++;
  }
  if (numSamplers > 16) {
    Log::Warn("shader '%s' uses %d samplers, at most 16 are supported\n",
              setup.Locator.Location.AsCStr(), numSamplers);
    glt->DeleteProgram(prog);
    return ResourceState::Failed;
  }
  shd.glProgram = prog;
  // glUniform1i writes to the program in use, so this has to precede the sampler assignments
  // below.
  r->useProgram(prog);
  for (int i = 0; i < setup.NumUniformBlocks(); i++) {
    const ShaderStage::Code stage = setup.UniformBlockBindStage(i);
    const int slot = setup.UniformBlockBindSlot(i);
    const StringAtom& name = setup.UniformBlockType(i);
    // A block is looked up as a plain uniform by its type name; glRenderer::applyUniformBlock
    // later fills it as an array of vec4.
    const GLint loc = glt->GetUniformLocation(prog, name.AsCStr());
    if (loc == -1) {
      Log::Warn("Uniform '%s' not found on shader, will be ignored!\n", name.AsCStr());
    } else if (stage >= 0 && stage <= 1 && slot >= 0 && slot < 4) {
      // Four slots per stage in one flat table: stage 1, slot 2 goes to entry 1 * 4 + 2 = 6.
      // applyUniformBlock computes the same index, so both have to change together.
      shd.uniformBlockMappings[stage * 4 + slot] = loc;
    }
  }
  // Units are handed out without gaps: if the second of three textures was removed by linking, the
  // first gets unit 0 and the third unit 1.
  int unit = 0;
  for (int i = 0; i < setup.NumTextures(); i++) {
    const GLint loc = glt->GetUniformLocation(prog, setup.TexName(i).AsCStr());
    if (loc == -1) continue;
    const int slot = setup.TexBindSlot(i);
    // Vertex slots start at entry 0 and fragment slots at entry 8, so fragment slot 2 is entry 10;
    // glRenderer::applyTextures reads the table the same way.
    const int entry = setup.TexBindStage(i) == ShaderStage::FS ? 8 + slot : slot;
    if (entry >= 0 && entry < shader::NumSamplerMappings) shd.samplerMappings[entry] = unit;
    glt->Uniform1i(loc, unit);
    unit++;
  }
  r->invalidateShaderState();
  return ResourceState::Valid;
}

// Takes the program out of use first, since GL would otherwise keep a current program alive until
// another replaces it.
void glFactory::destroyShader(shader& shd) {
  pointers.renderer->invalidateShaderState();
  if (shd.glProgram != 0) glt->DeleteProgram(shd.glProgram);
  shd.Clear();
}

// Pipelines -------------------------------------------------------------------------------

namespace {
struct vertexFormatGL {
  uint8_t size;
  GLenum type;
  uint8_t normalized;
};
// Indexed by the Format of a layout component, so the order has to follow that enum. Entries 6 and
// 7 differ just in normalization: a byte of 255 reaches the shader as 255.0 through the first and
// as 1.0 through the second.
const vertexFormatGL vertexFormats[] = {
    {1, GL_FLOAT, 0},         {2, GL_FLOAT, 0},          {3, GL_FLOAT, 0},
    {4, GL_FLOAT, 0},         {4, GL_BYTE, 0},           {4, GL_BYTE, 1},
    {4, GL_UNSIGNED_BYTE, 0}, {4, GL_UNSIGNED_BYTE, 1},  {2, GL_SHORT, 0},
    {2, GL_SHORT, 1},         {4, GL_SHORT, 0},          {4, GL_SHORT, 1},
    {4, GL_UNSIGNED_INT_2_10_10_10_REV, 1},
};
}  // namespace

// Flattens the layouts of the mesh slots into one table indexed by attribute, which applyDrawState
// can compare with its cache entry by entry. No GL object is created.
ResourceState::Code glFactory::initPipeline(pipeline& pip) {
  gfxFactoryBase::initPipeline(pip);
  pip.clearAttrs();
  for (int s = 0; s < GfxConfig::MaxNumInputMeshes; s++) {
    const VertexLayout& layout = pip.Setup.Layouts[s];
    for (int c = 0; c < layout.NumComponents(); c++) {
      const VertexLayout::Component& comp = layout.ComponentAt(c);
      // Attributes the shader does not take as input stay disabled; without a shader none is
      // enabled.
      if (pip.shader == nullptr || !pip.shader->Setup.InputLayout().Contains(comp.Attr)) {
        continue;
      }
      const int fmt = comp.Format;
      o_assert(fmt >= 0 && fmt < int(sizeof(vertexFormats) / sizeof(vertexFormats[0])));
      // If two layouts carry the same attribute, the higher slot is written last and wins.
      glVertexAttr& attr = pip.glAttrs[comp.Attr];
      attr.enabled = 1;
      attr.vbIndex = uint8_t(s);
      // Divisor 0 advances per vertex; a step rate of 1 moves on after each instance, 2 after
      // every second one.
      attr.divisor =
          layout.StepFunction == VertexStepFunction::PerVertex ? 0 : uint8_t(layout.StepRate);
      attr.stride = uint8_t(layout.ByteSize());
      attr.offset = layout.ComponentByteOffset(c);
      attr.size = vertexFormats[fmt].size;
      attr.type = vertexFormats[fmt].type;
      attr.normalized = vertexFormats[fmt].normalized;
    }
  }
  pip.glPrimType = glTypes::asGLPrimitiveType(pip.Setup.PrimType);
  return ResourceState::Valid;
}

void glFactory::destroyPipeline(pipeline& pip) {
  pointers.renderer->invalidateMeshState();
  pip.Clear();
}

}  // namespace _priv
}  // namespace Oryol
