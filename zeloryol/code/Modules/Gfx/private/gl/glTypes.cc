/*
 * Translates the engine's codes into the GL enumerations that texture, buffer, shader and draw
 * calls take. Pixel formats go through one constant table, so the internal format, format and type
 * of a code come from the same row and stay consistent. The other code conversions are switches,
 * and cube faces are computed from their index. Nothing here keeps state or calls GL, so no
 * context has to be current. An engine code without an entry ends in o_error, while an unlisted
 * framebuffer status just gets a fallback name.
 */
#include "Gfx/private/gl/glTypes.h"

#include "Core/Log.h"

#ifndef GL_COMPRESSED_RGB_PVRTC_2BPPV1_IMG
// Headers without the PVRTC extension lack these names, yet the table needs all four. One name is
// tested for the whole group, so the four are taken to be defined together or not at all.
#define GL_COMPRESSED_RGB_PVRTC_4BPPV1_IMG 0x8C00
#define GL_COMPRESSED_RGB_PVRTC_2BPPV1_IMG 0x8C01
#define GL_COMPRESSED_RGBA_PVRTC_4BPPV1_IMG 0x8C02
#define GL_COMPRESSED_RGBA_PVRTC_2BPPV1_IMG 0x8C03
#endif

namespace Oryol {
namespace _priv {

namespace {
// One row per pixel format: how GL stores the texels (internal) and how the uploaded pixels are
// laid out (format and type). Block-compressed rows repeat the same enumeration in internal and
// format.
struct pixelFormatGL {
  GLenum internal;
  GLenum format;
  GLenum type;  // 0: outside the type table
};
// Indexed by PixelFormat code 0..34.
const pixelFormatGL pixelFormats[PixelFormat::NumPixelFormats] = {
    {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE},
    {GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE},
    {GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT},
    {GL_RGB16, GL_RGB, GL_UNSIGNED_SHORT},
    {GL_RGBA4, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4},
    {GL_RGB5, GL_RGB, GL_UNSIGNED_SHORT_5_6_5},
    {GL_RGB5_A1, GL_RGBA, GL_UNSIGNED_SHORT_5_5_5_1},
    {GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV},
    {GL_RGBA32F, GL_RGBA, GL_FLOAT},
    {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT},
    {GL_RG32F, GL_RG, GL_FLOAT},
    {GL_R32F, GL_RED, GL_FLOAT},
    {GL_R16F, GL_RED, GL_HALF_FLOAT},
    {GL_RG8, GL_RG, GL_UNSIGNED_BYTE},
    {GL_RG16, GL_RG, GL_UNSIGNED_SHORT},
    {GL_R8, GL_RED, GL_UNSIGNED_BYTE},
    {GL_R16, GL_RED, GL_UNSIGNED_SHORT},
    {GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0},
    {GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0},
    {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0},
    {GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT},
    {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8},
    {GL_COMPRESSED_RGB_PVRTC_2BPPV1_IMG, GL_COMPRESSED_RGB_PVRTC_2BPPV1_IMG, 0},
    {GL_COMPRESSED_RGB_PVRTC_4BPPV1_IMG, GL_COMPRESSED_RGB_PVRTC_4BPPV1_IMG, 0},
    {GL_COMPRESSED_RGBA_PVRTC_2BPPV1_IMG, GL_COMPRESSED_RGBA_PVRTC_2BPPV1_IMG, 0},
    {GL_COMPRESSED_RGBA_PVRTC_4BPPV1_IMG, GL_COMPRESSED_RGBA_PVRTC_4BPPV1_IMG, 0},
    {GL_COMPRESSED_RGB8_ETC2, GL_COMPRESSED_RGB8_ETC2, 0},
    {GL_COMPRESSED_SRGB8_ETC2, GL_COMPRESSED_SRGB8_ETC2, 0},
    {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE},
    {GL_RGBA16, GL_BGRA, GL_UNSIGNED_SHORT},
    {GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4},
    {GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_5_5_5_1},
    {GL_RGB10_A2, GL_BGRA, GL_UNSIGNED_INT_2_10_10_10_REV},
    {GL_RGBA16F, GL_BGRA, GL_HALF_FLOAT},
    {GL_RGBA32F, GL_BGRA, GL_FLOAT},
};

// Codes serve as a raw array index, so both ends are checked: 0 and 34 pass, -1 and 35 fail.
bool inTable(int code) { return code >= 0 && code < PixelFormat::NumPixelFormats; }
}  // namespace

// For uncompressed codes this is the channel order of the client's pixels, which can differ from
// the storage order: row 28 uploads GL_BGRA into GL_RGBA8. For compressed codes it is the
// compressed enumeration itself.
GLenum glTypes::asGLTexImageFormat(PixelFormat::Code c) {
  if (!inTable(c)) o_error("glTypes::asGLTexImageFormat(): invalid param!\n");
  return pixelFormats[c].format;
}

// Several codes can share one storage format: rows 0 and 28 both give GL_RGBA8 and differ in their
// upload format. The result therefore can't be mapped back to a single code.
GLenum glTypes::asGLTexImageInternalFormat(PixelFormat::Code c) {
  if (!inTable(c)) o_error("glTypes::asGLTexImageFormat(): invalid param!\n");
  return pixelFormats[c].internal;
}

GLenum glTypes::asGLTexImageType(PixelFormat::Code c) {
  // The range test has to come first, since the second operand indexes the table with the same
  // code. A zero type then rejects compressed formats, whose uploads take a byte size instead of a
  // pixel type: code 17, the DXT1 row, stops here although both lookups above accept it.
  if (!inTable(c) || pixelFormats[c].type == 0) {
    o_error("glTypes::asGLTexImageType(): invalid param!\n");
  }
  return pixelFormats[c].type;
}

// Accepts the two depth codes alone and returns sized formats, the same as the internal column of
// the table's depth rows, not the unsized GL_DEPTH_COMPONENT of the format column.
GLenum glTypes::asGLDepthAttachmentFormat(PixelFormat::Code c) {
  switch (c) {
    case PixelFormat::DEPTH: return GL_DEPTH_COMPONENT16;
    case PixelFormat::DEPTHSTENCIL: return GL_DEPTH24_STENCIL8;
    // No return follows, so this branch relies on o_error not coming back. The default cases of
    // the switches below do the same.
    default: o_error("glTypes::asGLRenderbufferFormat(): invalid param!\n");
  }
}

// The result must match the width of the stored indices: 2 bytes each for Index16, 4 for Index32.
GLenum glTypes::asGLIndexType(IndexType::Code c) {
  switch (c) {
    case IndexType::Index16: return GL_UNSIGNED_SHORT;
    case IndexType::Index32: return GL_UNSIGNED_INT;
    default: o_error("glTypes::asGLIndexType(): invalid param!\n");
  }
}

GLenum glTypes::asGLPrimitiveType(PrimitiveType::Code c) {
  switch (c) {
    case PrimitiveType::Points: return GL_POINTS;
    case PrimitiveType::Lines: return GL_LINES;
    case PrimitiveType::LineStrip: return GL_LINE_STRIP;
    case PrimitiveType::Triangles: return GL_TRIANGLES;
    case PrimitiveType::TriangleStrip: return GL_TRIANGLE_STRIP;
    default: o_error("glTypes::asGLPrimitiveType(): invalid param!\n");
  }
}

GLenum glTypes::asGLShaderStage(ShaderStage::Code c) {
  switch (c) {
    case ShaderStage::VS: return GL_VERTEX_SHADER;
    case ShaderStage::FS: return GL_FRAGMENT_SHADER;
    default: o_error("glTypes::asGLShaderType(): invalid param!\n");
  }
}

// The four mipmap modes are valid for minification alone. GL accepts just GL_NEAREST and GL_LINEAR
// as a magnification filter, so a caller must not pass a mipmap mode on for that.
GLenum glTypes::asGLTexFilterMode(TextureFilterMode::Code c) {
  switch (c) {
    case TextureFilterMode::Nearest: return GL_NEAREST;
    case TextureFilterMode::Linear: return GL_LINEAR;
    case TextureFilterMode::NearestMipmapNearest: return GL_NEAREST_MIPMAP_NEAREST;
    case TextureFilterMode::NearestMipmapLinear: return GL_NEAREST_MIPMAP_LINEAR;
    case TextureFilterMode::LinearMipmapNearest: return GL_LINEAR_MIPMAP_NEAREST;
    case TextureFilterMode::LinearMipmapLinear: return GL_LINEAR_MIPMAP_LINEAR;
    default: o_error("glTypes::asGLTexFilterMode(): invalid param!\n");
  }
}

GLenum glTypes::asGLTexWrapMode(TextureWrapMode::Code c) {
  switch (c) {
    case TextureWrapMode::ClampToEdge: return GL_CLAMP_TO_EDGE;
    case TextureWrapMode::Repeat: return GL_REPEAT;
    case TextureWrapMode::MirroredRepeat: return GL_MIRRORED_REPEAT;
    default: o_error("glTypes::asGLTexWrapMode(): invalid param!\n");
  }
}

// A cube map gets the target that binds the whole texture; uploading one face needs
// asGLCubeFaceTarget instead.
GLenum glTypes::asGLTextureTarget(TextureType::Code c) {
  switch (c) {
    case TextureType::Texture2D: return GL_TEXTURE_2D;
    case TextureType::TextureCube: return GL_TEXTURE_CUBE_MAP;
    case TextureType::Texture3D: return GL_TEXTURE_3D;
    case TextureType::TextureArray: return GL_TEXTURE_2D_ARRAY;
    case TextureType::TextureExternalOES: return GL_TEXTURE_EXTERNAL_OES;
    case TextureType::TextureRectangle: return GL_TEXTURE_RECTANGLE;
    default: o_error("glTypes::asGLTextureTarget(): invalid param!\n");
  }
}

GLenum glTypes::asGLBufferUsage(Usage::Code c) {
  switch (c) {
    case Usage::Static: return GL_STATIC_DRAW;
    case Usage::Dynamic: return GL_DYNAMIC_DRAW;
    case Usage::Stream: return GL_STREAM_DRAW;
    default: o_error("glTypes::asGLBufferUsage(): invalid param!\n");
  }
}

GLenum glTypes::asGLCubeFaceTarget(int faceIndex) {
  // GL numbers the face targets consecutively as +X, -X, +Y, -Y, +Z, -Z, so the index is an
  // offset: 3 gives GL_TEXTURE_CUBE_MAP_NEGATIVE_Y. Index 5 takes the return below, and so does an
  // index outside 0 to 5, without an error.
  if (faceIndex >= 0 && faceIndex <= 4) return GL_TEXTURE_CUBE_MAP_POSITIVE_X + faceIndex;
  return GL_TEXTURE_CUBE_MAP_NEGATIVE_Z;
}

// The results are string literals, so the caller frees nothing. GL_FRAMEBUFFER_COMPLETE has no
// case and comes out as "unknown"; the names are meant for failures.
const char* glTypes::framebufferStatusName(GLenum status) {
  switch (status) {
    case GL_FRAMEBUFFER_UNDEFINED: return "GL_FRAMEBUFFER_UNDEFINED";
    case GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT: return "GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT";
    case GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT:
      return "GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT";
    case GL_FRAMEBUFFER_UNSUPPORTED: return "GL_FRAMEBUFFER_UNSUPPORTED";
    case GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE: return "GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE";
    default: return "unknown";
  }
}

}  // namespace _priv
}  // namespace Oryol
