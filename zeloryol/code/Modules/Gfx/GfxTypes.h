// The small integer codes of the graphics layer and the helpers that compute with them.
// The codes are stored in setups, packed state words and the generated shader programs.
#pragma once

namespace Oryol {

// The codes also index ResourcePoolSize in the setup and select the pool when a resource is
// destroyed by its Id; Num is the count.
struct GfxResourceType {
  enum Code { Texture = 0, Mesh = 1, Shader = 2, Pipeline = 3, RenderPass = 4, Num = 5 };
};

// Creation puts a slot in Setup and then moves it to Valid or Failed, the only two results it
// accepts from the factory. Only Valid resources are handed back to the factory on destruction.
struct ResourceState {
  enum Code { Initial = 0, Setup = 1, Pending = 2, Valid = 3, Failed = 4 };
};

// One bit per channel, so channels can be combined into a mask. The four colour bits add up to 15
// and fill the 4-bit ColorWriteMask exactly; Depth and Stencil do not fit in it.
struct PixelChannel {
  enum Bits { Alpha = 1, Blue = 2, Green = 4, Red = 8, Depth = 16, Stencil = 32 };
};

// The values index the tables behind ByteSize and NumBits and are packed into 8-bit fields of
// BlendState. A format inserted in the middle renumbers those after it, so both tables and the
// packed default words must change with it.
struct PixelFormat {
  enum Code {
    RGBA8 = 0,
    RGB8,
    RGBA16,
    RGB16,
    RGBA4,
    R5G6B5,
    R5G5B5A1,
    R10G10B10A2,
    RGBA32F,
    RGBA16F,
    RG32F,
    R32F,
    R16F,
    RG8,
    RG16,
    L8,
    R16,
    DXT1,
    DXT3,
    DXT5,
    DEPTH,
    DEPTHSTENCIL,
    PVRTC_RGB_2BPP,
    PVRTC_RGB_4BPP,
    PVRTC_RGBA_2BPP,
    PVRTC_RGBA_4BPP,
    ETC2_RGB8,
    ETC2_SRGB8,
    BGRA8,
    BGRA16,
    BGRA4,
    B5G5R5A1,
    B10G10R10A2,
    BGRA16F,
    BGRA32F,
    NumPixelFormats,   // 35
    InvalidPixelFormat,  // 36
    // The same value as InvalidPixelFormat, so "no attachment" fails the range checks: NumBits
    // gives 0 for it and ByteSize stops.
    None = InvalidPixelFormat,
  };

  // Only for uncompressed formats; a compressed or invalid code does not return. RowPitch handles
  // the compressed ones.
  static int ByteSize(Code c);
  static int RowPitch(Code c, int width);
  static int NumBits(Code c, PixelChannel::Bits channel);
  static bool IsCompressedFormat(Code c);
  static bool IsDepthStencilFormat(Code c);
  static bool IsValidTextureDepthFormat(Code c);
};

// The order fixes shader input locations, the name table and the per-attribute index in
// VertexLayout, so these must change together.
struct VertexAttr {
  enum Code {
    Position = 0,
    Normal,
    TexCoord0,
    TexCoord1,
    TexCoord2,
    TexCoord3,
    Tangent,
    Binormal,
    Weights,
    Indices,
    Color0,
    Color1,
    Instance0,
    Instance1,
    Instance2,
    Instance3,
    NumVertexAttrs,     // 16
    InvalidVertexAttr,  // 17: an unused layout component
  };
  // Also the GLSL input name bound to location = code.
  static const char* ToString(Code c);
};

// ByteSize reads a table in this order, so a new format needs its size at the same position.
struct VertexFormat {
  enum Code {
    Float = 0,
    Float2,
    Float3,
    Float4,
    Byte4,
    Byte4N,
    UByte4,
    UByte4N,
    Short2,
    Short2N,
    Short4,
    Short4N,
    UInt10_2N,
    NumVertexFormats,     // 13
    InvalidVertexFormat,  // 14: an unused layout component
  };
  static int ByteSize(Code c);
};

struct VertexStepFunction {
  enum Code { PerVertex = 0, PerInstance = 1 };
};

struct IndexType {
  enum Code { None = 0, Index16 = 1, Index32 = 2 };
  static int ByteSize(Code c);
};

struct PrimitiveType {
  enum Code { Points = 0, Lines, LineStrip, Triangles, TriangleStrip };
};

struct Usage {
  enum Code { Static = 0, Dynamic, Stream };
};

struct TextureType {
  enum Code {
    Texture2D = 0,
    TextureCube,
    Texture3D,
    TextureArray,
    TextureExternalOES,
    TextureRectangle,
  };
};

// Six codes, 0 to 5, fit the 3-bit filter fields of SamplerState, which have room for two more.
struct TextureFilterMode {
  enum Code {
    Nearest = 0,
    Linear,
    NearestMipmapNearest,
    NearestMipmapLinear,
    LinearMipmapNearest,
    LinearMipmapLinear,
  };
};

// SamplerState keeps a wrap mode in 2 bits, so only one more mode would fit.
struct TextureWrapMode {
  enum Code { ClampToEdge = 0, Repeat, MirroredRepeat };
};

struct ShaderStage {
  // The invalid value is -1 so that the real stages count from 0.
  enum Code { InvalidShaderStage = -1, VS = 0, FS = 1 };
};

struct ShaderLang {
  // Five slots; slot 1 is the only one the GL back end reads.
  enum Code { GLSL330 = 1, NumShaderLangs = 5 };
};

struct BlendFactor {
  enum Code {
    Zero = 0,
    One,
    SrcColor,
    OneMinusSrcColor,
    SrcAlpha,
    OneMinusSrcAlpha,
    DstColor,
    OneMinusDstColor,
    DstAlpha,
    OneMinusDstAlpha,
    SrcAlphaSaturated,
    BlendColor,
    OneMinusBlendColor,
    BlendAlpha,
    OneMinusBlendAlpha,
  };
};

struct BlendOperation {
  enum Code { Add = 0, Subtract, ReverseSubtract };
};

// Always is 7, the value that the default depth and stencil words carry in their compare fields.
struct CompareFunc {
  enum Code { Never = 0, Less, Equal, LessEqual, Greater, NotEqual, GreaterEqual, Always };
};

struct StencilOp {
  enum Code { Keep = 0, Zero, Replace, IncrClamp, DecrClamp, Invert, IncrWrap, DecrWrap };
};

struct Face {
  enum Code { Front = 0, Back, Both };
};

struct SyncWaitState {
  enum Code { ConditionSatisfied = 0, TimeoutExpired, WaitFailed, AlreadySignaled };
};

struct GPUCapability {
  enum Code { MaxTextureSize = 0 };
};

struct GfxFeature {
  // Codes 7, 8, 10 and 14 have no user in this system.
  enum Code {
    TextureCompressionDXT = 0,
    TextureCompressionPVRTC = 1,
    TextureCompressionATC = 2,
    TextureCompressionETC2 = 3,
    TextureFloat = 4,
    TextureHalfFloat = 5,
    Instancing = 6,
    MSAARenderTargets = 9,
    MultipleRenderTargets = 11,
    Texture3D = 12,
    TextureArray = 13,
    TextureFormatBGRA8888 = 15,
    YUVTarget = 16,
    // One past the highest code, not the number of named features, because the numbering has gaps.
    NumFeatures = 17,
  };
};

}  // namespace Oryol
