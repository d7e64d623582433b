/*
 * Draws one program into an offscreen target and hands the pixels back as floats, four per pixel
 * with the bottom row first. Textures are made first and passed to the draw by id, and their
 * position in the list is their fragment texture slot. The draw then builds the shader, target,
 * mesh and pipeline, fills the uniform blocks and reads the target before the frame is committed.
 * RGBA8 results are levels from 0 to 255, while other formats come back as the values stored.
 */
#include "program_draw_util.h"

#include <cstring>

using namespace Oryol;
using Oryol::_priv::glt;

namespace program_test {

std::vector<float> Identity4() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

Id ProgramTest::Texture(int w, int h, PixelFormat::Code fmt, const void* data, int bytes,
                        TextureFilterMode::Code filter, TextureWrapMode::Code wrap) {
  TextureSetup ts = TextureSetup::FromPixelData2D(w, h, 1, fmt, TextureSetup());
  ts.Sampler.MinFilter = filter;
  ts.Sampler.MagFilter = filter;
  ts.Sampler.WrapU = wrap;
  ts.Sampler.WrapV = wrap;
  ts.ImageData.NumMipMaps = 1;
  ts.ImageData.NumFaces = 1;
  ts.ImageData.Offsets[0][0] = 0;
  ts.ImageData.Sizes[0][0] = bytes;
  return gfx.CreateResource(ts, data, bytes);
}

std::vector<float> ProgramTest::Draw(const ShaderSetup& setup, const std::vector<Id>& textures,
                                     const std::vector<std::vector<float>>& blocks, int w, int h,
                                     PixelFormat::Code fmt, const Id& gridMesh) {
  const Id shader = gfx.CreateResource(setup);
  const Id target = gfx.CreateResource(TextureSetup::RenderTarget2D(w, h, fmt, PixelFormat::None));
  const Id pass = PassFor(target);
  // Three-float positions feed four-float inputs too (w = 1).
  const Id mesh = gridMesh.IsValid() ? gridMesh : QuadMesh(-1, -1, 1, 1, 0);
  PipelineSetup ps = PipelineSetup::FromLayoutAndShader(gfx_test::QuadLayout(), shader);
  ps.BlendState.ColorFormat = fmt;
  ps.BlendState.DepthFormat = PixelFormat::None;
  const Id pip = gfx.CreateResource(ps);

  gfx.BeginFrame();
  gfx.BeginPass(pass, PassAction::Clear());
  DrawState ds;
  ds.Pipeline = pip;
  ds.Mesh[0] = mesh;
  for (size_t i = 0; i < textures.size(); i++) ds.FSTexture[i] = textures[i];
  gfx.ApplyDrawState(ds);
  // Blocks are matched to the setup by position. Surplus entries are ignored, and blocks with no
  // entry are not set.
  for (int i = 0; i < setup.NumUniformBlocks() && size_t(i) < blocks.size(); i++) {
    std::vector<float> data = blocks[size_t(i)];
    // Pads with zeros or cuts to the size the shader declares, so the upload never reads past the
    // vector. Twenty floats given for a 96-byte block become 24.
    data.resize(setup.UniformBlockByteSize(i) / 4, 0.0f);
    gfx.applyUniformBlock(setup.UniformBlockBindStage(i), setup.UniformBlockBindSlot(i),
                          setup.UniformBlockLayoutHash(i),
                          reinterpret_cast<const uint8_t*>(data.data()),
                          int(setup.UniformBlockByteSize(i)));
  }
  gfx.Draw(0);
  gfx.EndPass();

  std::vector<float> out(size_t(w) * size_t(h) * 4, 0.0f);
  if (fmt == PixelFormat::RGBA8) {
    const std::vector<uint8_t> px = Read(pass, w, h);
    for (size_t i = 0; i < px.size(); i++) out[i] = float(px[i]);
  } else {
    const ResourceNativeInfo info = gfx.QueryResourceNativeInfo(pass);
    GLint saved = 0;
    // The binding is saved and put back because this path calls GL directly, behind the back of
    // the gfx layer.
    glt->GetIntegerv(GL_FRAMEBUFFER_BINDING, &saved);
    glt->BindFramebuffer(GL_FRAMEBUFFER, info.Framebuffer);
    glt->ReadBuffer(GL_COLOR_ATTACHMENT0);
    glt->PixelStorei(GL_PACK_ALIGNMENT, 1);
    glt->ReadPixels(0, 0, w, h, GL_RGBA, GL_FLOAT, out.data());
    glt->BindFramebuffer(GL_FRAMEBUFFER, GLuint(saved));
  }
  gfx.CommitFrame();
  return out;
}

Id ProgramTest::GridMesh(int n) {
  std::vector<float> v;
  std::vector<uint16_t> idx;
  for (int j = 0; j <= n; j++) {
    for (int i = 0; i <= n; i++) {
      const float u = float(i) / float(n), t = float(j) / float(n);
      v.insert(v.end(), {u * 2 - 1, t * 2 - 1, 0, u, t});
      // Vertices run to n inclusive but cells only to n - 1. For n = 32 there are 1089 vertices
      // and 1024 cells. The indices are 16-bit, so n must not exceed 255.
      if (i < n && j < n) {
        // `a` is a cell's lower left corner and `b` the one above it. With n = 32 the first cell
        // has a = 0 and b = 33, giving triangles 0, 1, 34 and 0, 34, 33.
        const uint16_t a = uint16_t(j * (n + 1) + i), b = uint16_t(a + n + 1);
        idx.insert(idx.end(), {a, uint16_t(a + 1), uint16_t(b + 1), a, uint16_t(b + 1), b});
      }
    }
  }
  const int vbytes = int(v.size() * sizeof(float)), ibytes = int(idx.size() * 2);
  std::vector<uint8_t> data(size_t(vbytes + ibytes));
  memcpy(data.data(), v.data(), size_t(vbytes));
  memcpy(data.data() + vbytes, idx.data(), size_t(ibytes));
  MeshSetup ms = MeshSetup::FromData();
  ms.Layout = gfx_test::QuadLayout();
  ms.NumVertices = int(v.size() / 5);
  ms.NumIndices = int(idx.size());
  ms.IndicesType = IndexType::Index16;
  // Vertices and indices share one buffer, so this must equal the vertex bytes copied ahead of the
  // indices.
  ms.IndexDataOffset = vbytes;
  ms.AddPrimitiveGroup(PrimitiveGroup(0, int(idx.size())));
  return gfx.CreateResource(ms, data.data(), int(data.size()));
}

}  // namespace program_test
