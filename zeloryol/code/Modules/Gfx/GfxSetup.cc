/*
 * Builds the plain records that tell Gfx what to create. The static factories start from a default
 * or blueprint record, set the fields that define their case and return it by value, so a caller
 * can still adjust the public fields before passing it on. Some also set private flags that tell
 * where the contents come from, readable through the ShouldSetup getters. ShaderSetup is filled
 * step by step instead: each Add call takes the next table entry, and the indexed getters read it
 * back through three bounds-checked accessors. Nothing here touches the GPU.
 */
#include "Gfx/GfxSetup.h"

#include "Core/Log.h"

namespace Oryol {

// The two tables have no initialisers in the class, so without these loops their 6 * 12 = 72
// entries each would hold indeterminate values. The two counts are already zeroed by their own
// initialisers.
ImageDataAttrs::ImageDataAttrs() {
  for (int face = 0; face < GfxConfig::MaxNumFaces; face++) {
    for (int mip = 0; mip < GfxConfig::MaxNumTextureMipMaps; mip++) {
      Offsets[face][mip] = 0;
      Sizes[face][mip] = 0;
    }
  }
}

// Sets each colour to opaque black. The remaining fields keep the values their declarations give
// them.
PassAction::PassAction() {
  for (glm::vec4& c : Color) c = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
}

// Gives each colour attachment the same clear colour. To clear them to different colours, change
// the entries of Color on the returned action; Flags already asks for the clear.
PassAction PassAction::Clear(const glm::vec4& color, float depth, uint8_t stencil) {
  PassAction action;
  for (glm::vec4& c : action.Color) c = color;
  action.Depth = depth;
  action.Stencil = stencil;
  action.Flags = ClearAll;
  return action;
}

// A texture has no window, so window and framebuffer get the same size, and the position, pixel
// ratio and title keep their defaults.
DisplayAttrs DisplayAttrs::FromTextureAttrs(int width, int height, PixelFormat::Code colorFormat,
                                            PixelFormat::Code depthFormat, int sampleCount) {
  DisplayAttrs attrs;
  attrs.WindowWidth = attrs.FramebufferWidth = width;
  attrs.WindowHeight = attrs.FramebufferHeight = height;
  attrs.ColorPixelFormat = colorFormat;
  attrs.DepthPixelFormat = depthFormat;
  attrs.SampleCount = sampleCount;
  attrs.Windowed = false;
  attrs.SwapInterval = 1;
  return attrs;
}

// Fields not set here keep the class defaults, among them RGBA8 colour, DEPTH depth and one
// sample; change them on the returned setup.
GfxSetup GfxSetup::Window(int width, int height, const String& title) {
  GfxSetup setup;
  setup.Width = width;
  setup.Height = height;
  setup.Title = title;
  setup.Windowed = true;
  setup.IsOffscreen = false;
  return setup;
}

// Differs from Window() in the sample count alone, so changes made to Window() reach this one as
// well.
GfxSetup GfxSetup::WindowMSAA4(int width, int height, const String& title) {
  GfxSetup setup = Window(width, height, title);
  setup.SampleCount = 4;
  return setup;
}

// The 1 by 1 size is nominal and replaces the 640 by 400 default; real rendering sizes come from
// the render targets used in passes. TolerateNoSurface stays false, so a caller that can live
// without a surface has to set it afterwards.
GfxSetup GfxSetup::Offscreen(void* sharedContext, void* handle) {
  GfxSetup setup;
  setup.Width = 1;
  setup.Height = 1;
  setup.Windowed = true;
  setup.IsOffscreen = true;
  setup.Title = String();
  setup.SharedContext = sharedContext;
  setup.NativeHandle = handle;
  return setup;
}

// Describes the display as requested, before a real one is known: the framebuffer size simply
// repeats Width and Height, and DevicePixelRatio stays 1.0.
DisplayAttrs GfxSetup::GetDisplayAttrs() const {
  DisplayAttrs attrs;
  attrs.WindowWidth = attrs.FramebufferWidth = Width;
  attrs.WindowHeight = attrs.FramebufferHeight = Height;
  attrs.ColorPixelFormat = ColorFormat;
  attrs.DepthPixelFormat = DepthFormat;
  attrs.SampleCount = SampleCount;
  attrs.Windowed = Windowed;
  attrs.SwapInterval = SwapInterval;
  attrs.WindowTitle = Title;
  return attrs;
}

// Copies the blueprint first and then overwrites what describes the image, so usage, sampler,
// sample count and locator carry over. The entries of ImageData.Offsets and Sizes also come from
// the blueprint and have to be filled in for the actual data. numMipMaps must not exceed 12, the
// mip dimension of those tables.
TextureSetup TextureSetup::FromPixelData2D(int width, int height, int numMipMaps,
                                           PixelFormat::Code fmt, const TextureSetup& blueprint) {
  TextureSetup setup(blueprint);
  setup.Type = TextureType::Texture2D;
  setup.Width = width;
  setup.Height = height;
  setup.NumMipMaps = numMipMaps;
  setup.ColorFormat = fmt;
  setup.ImageData.NumFaces = 1;
  setup.ImageData.NumMipMaps = numMipMaps;
  setup.setupFromPixelData = true;
  return setup;
}

// Reuses the 2-D path for the common fields and then replaces the type. NumFaces stays 1, because
// the slices are counted by Depth and not as faces.
TextureSetup TextureSetup::FromPixelData3D(int width, int height, int depth, int numMipMaps,
                                           PixelFormat::Code fmt, const TextureSetup& blueprint) {
  TextureSetup setup = FromPixelData2D(width, height, numMipMaps, fmt, blueprint);
  setup.Type = TextureType::Texture3D;
  setup.Depth = depth;
  return setup;
}

// The data flags stay false, since the contents come from rendering. One mip level and one sample
// are the defaults; raise SampleCount on the result for a multisampled target. Passing
// PixelFormat::None as depthFormat makes HasDepth() false.
TextureSetup TextureSetup::RenderTarget2D(int width, int height, PixelFormat::Code colorFormat,
                                          PixelFormat::Code depthFormat) {
  TextureSetup setup;
  setup.Type = TextureType::Texture2D;
  setup.IsRenderTarget = true;
  setup.Width = width;
  setup.Height = height;
  setup.ColorFormat = colorFormat;
  setup.DepthFormat = depthFormat;
  // Clamping keeps filtered reads at the border from blending in texels of the opposite edge.
  setup.Sampler.WrapU = TextureWrapMode::ClampToEdge;
  setup.Sampler.WrapV = TextureWrapMode::ClampToEdge;
  return setup;
}

TextureSetup TextureSetup::FromNativeTexture(int width, int height, int numMipMaps,
                                             TextureType::Code type, PixelFormat::Code fmt,
                                             Usage::Code usage, intptr_t handle0,
                                             intptr_t handle1) {
  // At least one level has to exist, because the base image counts as level 1 of numMipMaps.
  o_assert((numMipMaps > 0) && (numMipMaps < GfxConfig::MaxNumTextureMipMaps));
  TextureSetup setup;
  setup.ImageData = ImageDataAttrs();
  setup.setupFromNativeTexture = true;
  setup.Type = type;
  setup.Width = width;
  setup.Height = height;
  setup.NumMipMaps = numMipMaps;
  setup.ColorFormat = fmt;
  setup.TextureUsage = usage;
  setup.NativeHandle[0] = handle0;
  setup.NativeHandle[1] = handle1;
  return setup;
}

// Describes the mesh only; no vertex data is passed. Each vertex takes 3 + 2 floats, or 20 bytes,
// so the four vertices need 80 bytes and the six 16-bit indices 12 bytes.
MeshSetup MeshSetup::FullScreenQuad(bool flipV) {
  MeshSetup setup;
  setup.setupFullScreenQuad = true;
  setup.fullScreenQuadFlipV = flipV;
  setup.Layout.Add(VertexAttr::Position, VertexFormat::Float3)
      .Add(VertexAttr::TexCoord0, VertexFormat::Float2);
  setup.NumVertices = 4;
  setup.NumIndices = 6;
  setup.IndicesType = IndexType::Index16;
  // Written straight into the table because AddPrimitiveGroup() asserts on a setup that is not
  // made from data or empty. The type needs its namespace here, since the plain name finds the
  // member function.
  setup.primGroups[setup.numPrimGroups++] = Oryol::PrimitiveGroup(0, 6);
  return setup;
}

// Layout, counts, index type and primitive groups are still at their defaults in the result, with
// zero vertices and IndexType::None; the caller fills them in before creating the mesh.
MeshSetup MeshSetup::FromData(Usage::Code vertexUsage, Usage::Code indexUsage) {
  MeshSetup setup;
  setup.VertexUsage = vertexUsage;
  setup.IndexUsage = indexUsage;
  setup.setupFromData = true;
  return setup;
}

// Groups are numbered in the order they are added, so the first call defines group 0.
void MeshSetup::AddPrimitiveGroup(const Oryol::PrimitiveGroup& group) {
  o_assert(this->setupEmpty || this->setupFromData);
  o_assert(this->numPrimGroups < GfxConfig::MaxNumPrimGroups);
  primGroups[numPrimGroups++] = group;
}

// Checked against the capacity, not the number of groups added: with two groups, index 5 returns a
// default group of zero elements. Loop up to NumPrimitiveGroups().
const Oryol::PrimitiveGroup& MeshSetup::PrimitiveGroup(int index) const {
  o_assert((index >= 0) && (index < GfxConfig::MaxNumPrimGroups));
  return primGroups[index];
}

// The language value is the table index, so each language has one program and a second call for
// the same language replaces both sources. Programs for several languages can sit side by side in
// one setup.
void ShaderSetup::SetProgramFromSources(ShaderLang::Code slang, const String& vsSource,
                                        const String& fsSource) {
  o_assert((slang >= 0) && (slang < GfxConfig::MaxNumShaderLangs));
  programs[slang].vsSource = vsSource;
  programs[slang].fsSource = fsSource;
}

void ShaderSetup::AddUniformBlock(const StringAtom& name, const StringAtom& typeName,
                                  uint32_t layoutHash, uint32_t byteSize,
                                  ShaderStage::Code bindStage, int bindSlot) {
  // Tested before the count goes up, so the entry index stays within 0 to 7 and a refused call
  // leaves the setup as it was.
  if (numUniformBlocks >= GfxConfig::MaxNumUniformBlocksPerShader) {
    Log::Error("ShaderSetup::AddUniformBlock(): too many uniform blocks (max %d) in '%s', '%s' refused!\n",
               GfxConfig::MaxNumUniformBlocksPerShader, Locator.Location.AsCStr(), name.AsCStr());
    return;
  }
  uniformBlockEntry& entry = uniformBlocks[numUniformBlocks++];
  entry.name = name;
  entry.typeName = typeName;
  entry.layoutHash = layoutHash;
  entry.byteSize = byteSize;
  entry.bindStage = bindStage;
  entry.bindSlot = bindSlot;
}

void ShaderSetup::AddTexture(const StringAtom& name, TextureType::Code type,
                             ShaderStage::Code bindStage, int bindSlot) {
  // Vertex and fragment textures share this one table and its limit, whatever their bind slots
  // are.
  if (numTextures >= GfxConfig::MaxNumShaderTextures) {
    Log::Error("ShaderSetup::AddTexture(): too many textures (max %d) in '%s', '%s' refused!\n",
               GfxConfig::MaxNumShaderTextures, Locator.Location.AsCStr(), name.AsCStr());
    return;
  }
  textureEntry& entry = textures[numTextures++];
  entry.name = name;
  entry.type = type;
  entry.bindStage = bindStage;
  entry.bindSlot = bindSlot;
}

const ShaderSetup::programEntry& ShaderSetup::program(ShaderLang::Code slang) const {
  o_assert((slang >= 0) && (slang < GfxConfig::MaxNumShaderLangs));
  return programs[slang];
}

// An index from NumUniformBlocks() up to 7 passes the check and yields a default entry, with
// InvalidShaderStage and bind slot -1.
const ShaderSetup::uniformBlockEntry& ShaderSetup::uniformBlock(int index) const {
  o_assert((index >= 0) && (index < GfxConfig::MaxNumUniformBlocksPerShader));
  return uniformBlocks[index];
}

const ShaderSetup::textureEntry& ShaderSetup::texture(int index) const {
  o_assert((index >= 0) && (index < GfxConfig::MaxNumShaderTextures));
  return textures[index];
}

// The reference points into this setup and is valid only as long as the setup lives. A language
// that was given no program yields a default String.
const String& ShaderSetup::VertexShaderSource(ShaderLang::Code slang) const {
  return program(slang).vsSource;
}

const String& ShaderSetup::FragmentShaderSource(ShaderLang::Code slang) const {
  return program(slang).fsSource;
}

void ShaderSetup::VertexShaderByteCode(ShaderLang::Code slang, const void*& outPtr,
                                       uint32_t& outSize) const {
  outPtr = program(slang).vsByteCode;
  outSize = program(slang).vsByteCodeSize;
}

void ShaderSetup::FragmentShaderByteCode(ShaderLang::Code slang, const void*& outPtr,
                                         uint32_t& outSize) const {
  outPtr = program(slang).fsByteCode;
  outSize = program(slang).fsByteCodeSize;
}

const StringAtom& ShaderSetup::UniformBlockName(int index) const { return uniformBlock(index).name; }
const StringAtom& ShaderSetup::UniformBlockType(int index) const {
  return uniformBlock(index).typeName;
}
uint32_t ShaderSetup::UniformBlockLayoutHash(int index) const {
  return uniformBlock(index).layoutHash;
}
uint32_t ShaderSetup::UniformBlockByteSize(int index) const { return uniformBlock(index).byteSize; }
ShaderStage::Code ShaderSetup::UniformBlockBindStage(int index) const {
  return uniformBlock(index).bindStage;
}
int ShaderSetup::UniformBlockBindSlot(int index) const { return uniformBlock(index).bindSlot; }
const StringAtom& ShaderSetup::TexName(int index) const { return texture(index).name; }
TextureType::Code ShaderSetup::TexType(int index) const { return texture(index).type; }
ShaderStage::Code ShaderSetup::TexBindStage(int index) const { return texture(index).bindStage; }
int ShaderSetup::TexBindSlot(int index) const { return texture(index).bindSlot; }

// Returns the position in the texture table, not the bind slot, or -1 if nothing matches. Stage
// and name must both agree: with "tex" added for the vertex stage and then for the fragment stage,
// both at slot 0, asking for the fragment one gives 1, and TexBindSlot(1) gives 0. Of two equal
// entries the first added wins.
int ShaderSetup::TextureIndexByStageAndName(ShaderStage::Code bindStage,
                                            const StringAtom& name) const {
  for (int i = 0; i < numTextures; i++) {
    if (textures[i].bindStage == bindStage && textures[i].name == name) return i;
  }
  return -1;
}

// Fills layout slot 0 only, which suits a single input mesh. Further meshes need their layouts set
// in the later slots, and the blend, depth and rasterizer states start from their defaults.
PipelineSetup PipelineSetup::FromLayoutAndShader(const VertexLayout& layout, const Id& shader) {
  PipelineSetup setup;
  setup.Layouts[0] = layout;
  setup.Shader = shader;
  return setup;
}

// Uses colour attachment 0 at mip level 0 and slice 0; other levels, slices or attachments are set
// on the result.
PassSetup PassSetup::From(const Id& colorTexture, const Id& depthStencilTexture) {
  PassSetup setup;
  setup.ColorAttachments[0].Texture = colorTexture;
  setup.DepthStencilTexture = depthStencilTexture;
  return setup;
}

}  // namespace Oryol
