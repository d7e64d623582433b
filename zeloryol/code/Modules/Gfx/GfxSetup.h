// The value records that describe the graphics layer and each GPU resource before it is
// created. Pool slots keep a full copy, so these are plain values copied member by member.
#pragma once

#include <cstdint>

#include <glm/vec4.hpp>

#include "Core/String/String.h"
#include "Core/String/StringAtom.h"
#include "Gfx/GfxConfig.h"
#include "Gfx/GfxState.h"
#include "Gfx/GfxTypes.h"
#include "Gfx/VertexLayout.h"
#include "Resource/Id.h"
#include "Resource/Locator.h"

namespace Oryol {

// Tells where each face and mip level lies within one block of image data, for creating a texture
// and for Gfx::UpdateTexture. NumFaces and NumMipMaps say how much of the tables is in use.
struct ImageDataAttrs {
  ImageDataAttrs();
  int NumFaces = 0;
  int NumMipMaps = 0;
  // Indexed by face first, then by mip level; a 2-D texture uses row 0 only.
  int Offsets[GfxConfig::MaxNumFaces][GfxConfig::MaxNumTextureMipMaps];
  int Sizes[GfxConfig::MaxNumFaces][GfxConfig::MaxNumTextureMipMaps];
};

// Describes a surface that can be drawn to, either the display or a render-target texture, so that
// code asking for the size or formats of the current pass can treat both alike.
class DisplayAttrs {
 public:
  int WindowWidth = 0;
  int WindowHeight = 0;
  int WindowPosX = 0;
  int WindowPosY = 0;
  // Kept apart from the window size because the two can differ on displays that scale window units
  // to pixels. Both factories in this module start them out equal.
  int FramebufferWidth = 0;
  int FramebufferHeight = 0;
  // Neither GetDisplayAttrs() nor FromTextureAttrs() sets this, so it is 1.0 in what they return.
  double DevicePixelRatio = 1.0;
  PixelFormat::Code ColorPixelFormat = PixelFormat::RGBA8;
  PixelFormat::Code DepthPixelFormat = PixelFormat::DEPTHSTENCIL;
  int SampleCount = 1;
  bool Windowed = true;
  int SwapInterval = 1;
  String WindowTitle;

  // The attributes of a render-target texture (the texture factory passes its attributes).
  static DisplayAttrs FromTextureAttrs(int width, int height, PixelFormat::Code colorFormat,
                                       PixelFormat::Code depthFormat, int sampleCount);
};

// The options for Gfx::Setup. Start from one of the factories and change single fields afterwards;
// GetDisplayAttrs() derives the display description from the fields as they are at the time of the
// call.
class GfxSetup {
 public:
  int Width = 640;
  int Height = 400;
  PixelFormat::Code ColorFormat = PixelFormat::RGBA8;
  PixelFormat::Code DepthFormat = PixelFormat::DEPTH;
  // One means no multisampling; WindowMSAA4() sets 4.
  int SampleCount = 1;
  bool Windowed = true;
  // Own GL context on an offscreen surface instead of the widget's bridge.
  bool IsOffscreen = false;
  int SwapInterval = 1;
  String Title = "Oryol";
  PassAction DefaultPassAction;
  // One pool size for each resource type, indexed by GfxResourceType. The initialiser lists five
  // values, and by the language rules an added sixth type would get size 0 until a value is added
  // here.
  int ResourcePoolSize[GfxResourceType::Num] = {128, 128, 128, 128, 128};
  int ResourceLabelStackCapacity = 256;
  int ResourceRegistryCapacity = 256;
  void* SharedContext = nullptr;  // offscreen: the native GL context to share objects with
  void* NativeHandle = nullptr;   // stored, not read
  bool TolerateNoSurface = false;  // offscreen: no free surface is a warning, not a stop

  static GfxSetup Window(int width, int height, const String& title);
  static GfxSetup WindowMSAA4(int width, int height, const String& title);
  static GfxSetup Offscreen(void* sharedContext, void* handle);
  DisplayAttrs GetDisplayAttrs() const;
};

// Describes a texture and where its contents come from: pixel data, an existing native texture, or
// rendering. The source is fixed by the factory used, while the public fields stay open to change.
class TextureSetup {
 public:
  TextureSetup() = default;

  static TextureSetup FromPixelData2D(int width, int height, int numMipMaps,
                                      PixelFormat::Code fmt, const TextureSetup& blueprint);
  static TextureSetup FromPixelData3D(int width, int height, int depth, int numMipMaps,
                                      PixelFormat::Code fmt, const TextureSetup& blueprint);
  static TextureSetup RenderTarget2D(int width, int height, PixelFormat::Code colorFormat,
                                     PixelFormat::Code depthFormat);
  // Wraps existing GL textures; numMipMaps 1 to 11.
  static TextureSetup FromNativeTexture(int width, int height, int numMipMaps,
                                        TextureType::Code type, PixelFormat::Code fmt,
                                        Usage::Code usage, intptr_t handle0, intptr_t handle1);

  bool ShouldSetupFromNativeTexture() const { return setupFromNativeTexture; }
  bool ShouldSetupFromPixelData() const { return setupFromPixelData; }
  // Tells whether a render target was asked to have a depth buffer of its own; true for every
  // DepthFormat other than None.
  bool HasDepth() const { return DepthFormat != PixelFormat::None; }

  Usage::Code TextureUsage = Usage::Static;
  TextureType::Code Type = TextureType::Texture2D;
  bool IsRenderTarget = false;
  int Width = 1;
  int Height = 1;
  // Counts slices of a 3-D texture; the 2-D factories leave it alone, which is 1 unless a
  // blueprint says otherwise.
  int Depth = 1;
  int NumMipMaps = 1;
  PixelFormat::Code ColorFormat = PixelFormat::RGBA8;
  PixelFormat::Code DepthFormat = PixelFormat::None;
  int SampleCount = 1;
  SamplerState Sampler;
  // The type is written with its namespace because the member has the same name and hides it
  // inside the class.
  Oryol::Locator Locator = Oryol::Locator::NonShared();
  // Filled by FromNativeTexture() alone; zero in a default setup.
  intptr_t NativeHandle[2] = {0, 0};
  ImageDataAttrs ImageData;

 private:
  // Private, so that outside code cannot switch the source after a factory has chosen it. Both
  // flags are false for a default setup and for RenderTarget2D().
  bool setupFromPixelData = false;
  bool setupFromNativeTexture = false;
};

// A range of elements to draw. In the indexed full-screen quad the elements are indices, so (0, 6)
// covers its two triangles.
struct PrimitiveGroup {
  PrimitiveGroup() = default;
  PrimitiveGroup(int baseElement, int numElements)
      : BaseElement(baseElement), NumElements(numElements) {}
  int BaseElement = 0;
  int NumElements = 0;
};

// Describes the vertex and index data of a mesh and the ranges that can be drawn from it.
// FromData() needs the layout, counts and groups filled in by the caller, while FullScreenQuad()
// arrives complete.
class MeshSetup {
 public:
  MeshSetup() = default;
  static MeshSetup FromData(Usage::Code vertexUsage = Usage::Static,
                            Usage::Code indexUsage = Usage::Static);

  void AddPrimitiveGroup(const Oryol::PrimitiveGroup& group);
  int NumPrimitiveGroups() const { return numPrimGroups; }
  const Oryol::PrimitiveGroup& PrimitiveGroup(int index) const;
  bool ShouldSetupFromData() const { return setupFromData; }
  bool ShouldSetupEmpty() const { return setupEmpty; }
  bool ShouldSetupFullScreenQuad() const { return setupFullScreenQuad; }
  // A quad over clip space built by the factory (position and texcoord0, five floats a
  // vertex); flipV puts v = 0 at the top edge.
  static MeshSetup FullScreenQuad(bool flipV = false);
  bool FullScreenQuadFlipV() const { return fullScreenQuadFlipV; }

  Usage::Code VertexUsage = Usage::Static;
  Usage::Code IndexUsage = Usage::Static;
  VertexLayout Layout;
  int NumVertices = 0;
  int NumIndices = 0;
  // None stands for a mesh without indices; set it together with NumIndices when there is index
  // data.
  IndexType::Code IndicesType = IndexType::None;
  Oryol::Locator Locator = Oryol::Locator::NonShared();
  int VertexDataOffset = 0;
  int IndexDataOffset = 0;

 private:
  // Also the index of the next free entry in primGroups, so the groups in use are 0 to
  // numPrimGroups - 1.
  int numPrimGroups = 0;
  Oryol::PrimitiveGroup primGroups[GfxConfig::MaxNumPrimGroups];
  bool setupFromData = false;
  bool setupEmpty = false;
  bool setupFullScreenQuad = false;
  bool fullScreenQuadFlipV = false;
};

// Holds the sources of a shader for each language and the interface it expects: vertex inputs,
// uniform blocks and textures. The interface is stated by hand through the Add calls and shared by
// all languages, so it has to agree with each program's source.
class ShaderSetup {
 public:
  ShaderSetup() = default;
  // Not explicit, so a Locator converts to a ShaderSetup wherever one is expected.
  ShaderSetup(const Oryol::Locator& loc) : Locator(loc) {}

  void SetProgramFromSources(ShaderLang::Code slang, const String& vsSource,
                             const String& fsSource);
  void SetInputLayout(const VertexLayout& layout) { inputLayout = layout; }
  // A 9th block or a 25th texture is refused with an Error line naming the locator.
  void AddUniformBlock(const StringAtom& name, const StringAtom& typeName, uint32_t layoutHash,
                       uint32_t byteSize, ShaderStage::Code bindStage, int bindSlot);
  void AddTexture(const StringAtom& name, TextureType::Code type, ShaderStage::Code bindStage,
                  int bindSlot);

  // Returns a reference into the setup, as do the name and source getters; do not keep it longer
  // than the setup.
  const VertexLayout& InputLayout() const { return inputLayout; }
  const String& VertexShaderSource(ShaderLang::Code slang) const;
  const String& FragmentShaderSource(ShaderLang::Code slang) const;
  void VertexShaderByteCode(ShaderLang::Code slang, const void*& outPtr, uint32_t& outSize) const;
  void FragmentShaderByteCode(ShaderLang::Code slang, const void*& outPtr,
                              uint32_t& outSize) const;
  int NumUniformBlocks() const { return numUniformBlocks; }
  const StringAtom& UniformBlockName(int index) const;
  const StringAtom& UniformBlockType(int index) const;
  uint32_t UniformBlockLayoutHash(int index) const;
  uint32_t UniformBlockByteSize(int index) const;
  ShaderStage::Code UniformBlockBindStage(int index) const;
  int UniformBlockBindSlot(int index) const;
  int NumTextures() const { return numTextures; }
  const StringAtom& TexName(int index) const;
  TextureType::Code TexType(int index) const;
  ShaderStage::Code TexBindStage(int index) const;
  int TexBindSlot(int index) const;
  // Translates a name into an index for the Tex getters, which take table positions and not bind
  // slots.
  int TextureIndexByStageAndName(ShaderStage::Code bindStage, const StringAtom& name) const;

  Oryol::Locator Locator = Oryol::Locator::NonShared();

 private:
  struct programEntry {
    String vsSource;
    String fsSource;
    const void* vsByteCode = nullptr;
    uint32_t vsByteCodeSize = 0;
    const void* fsByteCode = nullptr;
    uint32_t fsByteCodeSize = 0;
  };
  // The defaults mark an entry that has not been filled: no valid stage and slot -1, which cannot
  // be mistaken for the real slot 0.
  struct uniformBlockEntry {
    StringAtom name;
    StringAtom typeName;
    uint32_t layoutHash = 0;
    uint32_t byteSize = 0;
    ShaderStage::Code bindStage = ShaderStage::InvalidShaderStage;
    int bindSlot = -1;
  };
  struct textureEntry {
    StringAtom name;
    TextureType::Code type = TextureType::Texture2D;
    ShaderStage::Code bindStage = ShaderStage::InvalidShaderStage;
    int bindSlot = -1;
  };
  const programEntry& program(ShaderLang::Code slang) const;
  const uniformBlockEntry& uniformBlock(int index) const;
  const textureEntry& texture(int index) const;

  // Indexed directly by ShaderLang::Code, so the capacity has to stay above the highest language
  // value in use.
  programEntry programs[GfxConfig::MaxNumShaderLangs];
  VertexLayout inputLayout;
  int numUniformBlocks = 0;
  // Entries lie in the order of the AddUniformBlock() calls, which is the order the index getters
  // use.
  uniformBlockEntry uniformBlocks[GfxConfig::MaxNumUniformBlocksPerShader];
  int numTextures = 0;
  textureEntry textures[GfxConfig::MaxNumShaderTextures];
};

// Joins a shader with the vertex layouts and fixed render states used to draw with it. It refers
// to the shader by Id, so the shader has to be created before the pipeline.
class PipelineSetup {
 public:
  static PipelineSetup FromLayoutAndShader(const VertexLayout& layout, const Id& shader);

  Oryol::Locator Locator = Oryol::Locator::NonShared();
  Oryol::BlendState BlendState;
  glm::vec4 BlendColor = glm::vec4(1.0f, 1.0f, 1.0f, 1.0f);
  Oryol::DepthStencilState DepthStencilState;
  Oryol::RasterizerState RasterizerState;
  // One layout for each input mesh slot, the same number of slots as DrawState::Mesh.
  VertexLayout Layouts[GfxConfig::MaxNumInputMeshes];
  PrimitiveType::Code PrimType = PrimitiveType::Triangles;
  Id Shader;
};

// Names the textures that a pass renders into and the action to start it with. It holds Ids only,
// so the textures have to be created first.
class PassSetup {
 public:
  struct ColorAttachment {
    Id Texture;  // invalid: attachment absent
    uint16_t MipLevel = 0;
    uint16_t Slice = 0;  // cube face, or layer of a 3-D or array texture
  };

  // Leaving out the second argument gives a pass with no depth-stencil texture.
  static PassSetup From(const Id& colorTexture, const Id& depthStencilTexture = Id::InvalidId());

  Oryol::Locator Locator = Oryol::Locator::NonShared();
  ColorAttachment ColorAttachments[GfxConfig::MaxNumColorAttachments];
  Id DepthStencilTexture;
  PassAction DefaultAction;
};

// The resources for the next draws, handed to Gfx::ApplyDrawState. Unlike the setups above it
// creates nothing; it only refers to existing resources by Id, with separate texture slots for the
// vertex and fragment stages.
struct DrawState {
  Id Pipeline;
  Id Mesh[GfxConfig::MaxNumInputMeshes];
  Id VSTexture[GfxConfig::MaxNumVertexTextures];
  Id FSTexture[GfxConfig::MaxNumFragmentTextures];
};

}  // namespace Oryol
