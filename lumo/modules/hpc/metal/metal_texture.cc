/*
 * Creates 2-D textures of three kinds and copies images in and out of them. An own texture sits in
 * metal_id_ alone, shared planes sit in shared_ alone, and a texture over a one-plane pixel buffer
 * uses both. The destructor and TargetTexture tell the kinds apart by these two fields. Pixel
 * buffer textures come from a CoreVideo texture cache, and InternalSharedTexture keeps them and
 * their buffer alive. Upload and Download work on the own texture or else on the first shared
 * plane, and check the image against the recorded size first.
 */
#include "metal/metal_texture.h"

#include <string>

#include "logging/llog.h"

namespace lumo {

namespace {

// Bytes per pixel of an image; 0 for an image with no dimensions.
size_t ElemSize(const cv::Mat& mat) { return mat.dims == 0 ? 0 : mat.elemSize(); }

// An invalid plane0 marks a buffer format that cannot be shared, so a default-made value means
// unsupported.
struct PlaneFormats {
  MetalPixelFormat plane0 = MetalPixelFormat::kInvalid;
  MetalPixelFormat plane1 = MetalPixelFormat::kInvalid;  // kInvalid: a one-plane format
};

PlaneFormats SharedFormatsOf(OSType format) {
  switch (format) {
    case kCVPixelFormatType_OneComponent8: return {MetalPixelFormat::kR8Unorm};
    case kCVPixelFormatType_OneComponent16Half: return {MetalPixelFormat::kR16Float};
    case kCVPixelFormatType_OneComponent32Float: return {MetalPixelFormat::kR32Float};
    case kCVPixelFormatType_TwoComponent8: return {MetalPixelFormat::kRG8Unorm};
    case kCVPixelFormatType_TwoComponent16Half: return {MetalPixelFormat::kRG16Float};
    case kCVPixelFormatType_TwoComponent32Float: return {MetalPixelFormat::kRG32Float};
    // The kernels see BGRA bytes in memory order: blue in the first channel.
    case kCVPixelFormatType_32BGRA:
    case kCVPixelFormatType_32RGBA: return {MetalPixelFormat::kRGBA8Unorm};
    case kCVPixelFormatType_64RGBAHalf: return {MetalPixelFormat::kRGBA16Float};
    case kCVPixelFormatType_128RGBAFloat: return {MetalPixelFormat::kRGBA32Float};
    case kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange:
    case kCVPixelFormatType_420YpCbCr8BiPlanarFullRange:
      // Luma is one 8-bit channel, and chroma is interleaved Cb and Cr at half the width and
      // height: a 1920x1080 buffer has a 960x540 second plane.
      return {MetalPixelFormat::kR8Unorm, MetalPixelFormat::kRG8Unorm};
    case kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange:
    case kCVPixelFormatType_420YpCbCr10BiPlanarFullRange:
      // Each 10-bit sample is stored in a 16-bit word, hence the 16-bit formats.
      return {MetalPixelFormat::kR16Unorm, MetalPixelFormat::kRG16Unorm};
    default: return {};
  }
}

// {"MetalTextureUsage": usage} for usages 1 to 3; no attributes for the others.
NSRef<const NSObject> TextureAttributes(MetalTextureUsage usage) {
  const int32_t value = static_cast<int32_t>(usage);
  // The result is empty for usages such as 4 or 6, and the texture is then made without a usage
  // attribute.
  if (value < 1 || value > 3) return nullptr;
  CFNumberRef number = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &value);
  const void* keys[] = {kCVMetalTextureUsage};
  const void* values[] = {number};
  CFDictionaryRef dictionary = CFDictionaryCreate(kCFAllocatorDefault, keys, values, 1,
                                                  &kCFTypeDictionaryKeyCallBacks,
                                                  &kCFTypeDictionaryValueCallBacks);
  // The dictionary's value callbacks retained the number, so the reference from CFNumberCreate is
  // given back here. Adopt then takes over the dictionary's own creation reference without another
  // retain.
  CFRelease(number);
  return NSRef<const NSObject>::Adopt(static_cast<const NSObject*>(static_cast<CFTypeRef>(dictionary)));
}

// Only borrows the dictionary, so the NSRef must outlive the call that uses the result.
CFDictionaryRef AsDictionary(const NSRef<const NSObject>& object) {
  return static_cast<CFDictionaryRef>(static_cast<CFTypeRef>(object.get()));
}

}  // namespace

// Holding the buffer also keeps its address from being reused, which the pointer comparison in
// CreateSharedTexture relies on.
InternalSharedTexture::InternalSharedTexture(CVPixelBufferRef pixel_buffer)
    : pixel_buffer_(CVPixelBufferRetain(pixel_buffer)) {}

// The textures lie over the pixel buffer's memory, so the buffer is released last.
InternalSharedTexture::~InternalSharedTexture() {
  for (MTLTexture* texture : plane_textures_) texture->release();
  for (CVMetalTextureRef texture : cv_textures_) CVBufferRelease(texture);
  CVPixelBufferRelease(pixel_buffer_);
}

// The CoreVideo texture arrives with a reference that is now this object's, while the platform
// texture is only lent by it and needs a retain. The index of a plane is its place in the order of
// calls, so plane 0 must be added first.
void InternalSharedTexture::AddPlane(CVMetalTextureRef cv_texture, MTLTexture* texture) {
  cv_textures_.push_back(cv_texture);
  texture->retain();
  plane_textures_.push_back(texture);
  ++plane_count_;
}

MetalTexture::~MetalTexture() {
  // Only a texture with storage of its own has its contents discarded; with shared_ set the memory
  // belongs to the pixel buffer. Clearing metal_id_ stops the base destructor from releasing it a
  // second time. A texture over a one-plane buffer skips this block and leaves its release to the
  // base.
  if (metal_id_ && !shared_) {
    mtl_texture()->setPurgeableState(MTLPurgeableStateEmpty);
    metal_id_->release();
    metal_id_ = nullptr;
  }
  // The plane textures came from the cache, so they are dropped before it.
  shared_.reset();
  if (texture_cache_) CFRelease(texture_cache_);
  device_.reset();
}

aError MetalTexture::Create(std::shared_ptr<MetalDevice> device, int width, int height,
                            MetalPixelFormat format, MetalTextureUsage usage,
                            MetalStorageMode storage_mode, MetalCPUCacheMode cpu_cache_mode) {
  if (metal_id_) return MetalError("Duplicate create MetalTexture.");
  MTLTextureDescriptor descriptor = MTLTextureDescriptor::texture2DDescriptor(
      GetMTLFormat(format), static_cast<NSUInteger>(width), static_cast<NSUInteger>(height), false);
  descriptor.usage = GetMTLTextureUsage(usage);
  // With kDefault the descriptor keeps the storage mode it was made with.
  if (storage_mode != MetalStorageMode::kDefault) {
    switch (storage_mode) {
      case MetalStorageMode::kPrivate: descriptor.storageMode = MTLStorageModePrivate; break;
      case MetalStorageMode::kManaged: descriptor.storageMode = MTLStorageModeManaged; break;
      default: descriptor.storageMode = MTLStorageModeShared; break;
    }
  }
  if (cpu_cache_mode != MetalCPUCacheMode::kDefault) {
    descriptor.cpuCacheMode = cpu_cache_mode == MetalCPUCacheMode::kWriteCombined
                                  ? MTLCPUCacheModeWriteCombined
                                  : MTLCPUCacheModeDefaultCache;
  }
  MTLDevice* platform = PlatformDevice(device);
  // A negative size widens to a huge one, which the device refuses.
  MTLTexture* texture = platform ? platform->newTextureWithDescriptor(descriptor) : nullptr;
  // Fields are set only past this point, so after a failure the object is still empty and Create
  // can be called again.
  if (!texture) return MetalError("Create MetalTexture failed.");
  metal_id_ = texture;
  device_ = std::move(device);
  width_ = width;
  height_ = height;
  format_ = format;
  usage_ = usage;
  // Upload and Download compare this with the image's element size.
  format_size_ = GetMetalFormatSize(format);
  return aError();
}

aError MetalTexture::MakeTextureCache(const std::shared_ptr<MetalDevice>& device) {
  CVMetalTextureCacheRef cache = nullptr;
  const CVReturn status =
      CVMetalTextureCacheCreate(kCFAllocatorDefault, nullptr, PlatformDevice(device), nullptr, &cache);
  if (status != kCVReturnSuccess) {
    LLOG(E) << "CVMetalTextureCacheCreate failed:" << status;
    return MetalError("CVMetalTextureCacheCreate error: " + std::to_string(status));
  }
  // An earlier cache is released only once the new one exists, so a failure leaves the old cache
  // and device in place.
  if (texture_cache_) CFRelease(texture_cache_);
  texture_cache_ = cache;
  device_ = device;
  return aError();
}

aError MetalTexture::CreateSharedTexture(std::shared_ptr<MetalDevice> device,
                                         CVPixelBufferRef pixel_buf_ref, MetalTextureUsage usage) {
  // The guards return the given error when their condition holds. A texture of its own cannot be
  // turned into a shared one.
  LUMO_GUARD(nullptr != metal_id_, kErrMetal);
  if (shared_ && shared_->pixel_buffer() == pixel_buf_ref) return aError();
  // The cache is made on the first call and kept when the texture moves to another buffer. Later
  // calls therefore do not use their device argument.
  if (!texture_cache_) {
    aError err = MakeTextureCache(device);
    if (err.code != kErrOk) return err;
  }
  // Kept in a local because both plane calls below borrow the dictionary from it.
  const NSRef<const NSObject> attributes = TextureAttributes(usage);
  const OSType buf_format = CVPixelBufferGetPixelFormatType(pixel_buf_ref);
  const PlaneFormats formats = SharedFormatsOf(buf_format);
  const MetalPixelFormat metal_format = formats.plane0;
  // Checked before shared_ is replaced, so an unsupported format leaves the previous buffer
  // wrapped.
  LUMO_GUARD(MetalPixelFormat::kInvalid == metal_format, kErrMetal);

  // Unless someone else holds it, the previous wrapper goes here, together with its plane textures
  // and its hold on the old buffer.
  shared_ = std::make_shared<InternalSharedTexture>(pixel_buf_ref);
  if (formats.plane1 != MetalPixelFormat::kInvalid) {
    const size_t y_width = CVPixelBufferGetWidthOfPlane(pixel_buf_ref, 0);
    const size_t y_height = CVPixelBufferGetHeightOfPlane(pixel_buf_ref, 0);
    CVMetalTextureRef yTextureRef = nullptr;
    CVReturn status = CVMetalTextureCacheCreateTextureFromImage(
        kCFAllocatorDefault, texture_cache_, pixel_buf_ref, AsDictionary(attributes),
        GetMTLFormat(metal_format), y_width, y_height, 0, &yTextureRef);
    LUMO_GUARD(status != kCVReturnSuccess, kErrMetal);
    LUMO_GUARD(yTextureRef == nullptr, kErrMetal);
    // Handed over at once, so an early return in the chroma steps does not leak the luma texture.
    shared_->AddPlane(yTextureRef, CVMetalTextureGetTexture(yTextureRef));

    CVMetalTextureRef uvTextureRef = nullptr;
    status = CVMetalTextureCacheCreateTextureFromImage(
        kCFAllocatorDefault, texture_cache_, pixel_buf_ref, AsDictionary(attributes),
        GetMTLFormat(formats.plane1), CVPixelBufferGetWidthOfPlane(pixel_buf_ref, 1),
        CVPixelBufferGetHeightOfPlane(pixel_buf_ref, 1), 1, &uvTextureRef);
    LUMO_GUARD(status != kCVReturnSuccess, kErrMetal);
    LUMO_GUARD(uvTextureRef == nullptr, kErrMetal);
    shared_->AddPlane(uvTextureRef, CVMetalTextureGetTexture(uvTextureRef));

    // The texture reports the luma size, which is the full image size; chroma is smaller.
    width_ = static_cast<int>(y_width);
    height_ = static_cast<int>(y_height);
  } else {
    const size_t width = CVPixelBufferGetWidth(pixel_buf_ref);
    const size_t height = CVPixelBufferGetHeight(pixel_buf_ref);
    CVMetalTextureRef textureRef = nullptr;
    const CVReturn status = CVMetalTextureCacheCreateTextureFromImage(
        kCFAllocatorDefault, texture_cache_, pixel_buf_ref, AsDictionary(attributes),
        GetMTLFormat(metal_format), width, height, 0, &textureRef);
    LUMO_GUARD(status != kCVReturnSuccess, kErrMetal);
    LUMO_GUARD(textureRef == nullptr, kErrMetal);
    shared_->AddPlane(textureRef, CVMetalTextureGetTexture(textureRef));
    width_ = static_cast<int>(width);
    height_ = static_cast<int>(height);
    format_size_ = GetMetalFormatSize(metal_format);
  }
  // Lets the cache recycle textures no longer in use, such as those of the buffer wrapped before.
  CVMetalTextureCacheFlush(texture_cache_, 0);
  return aError();
}

aError MetalTexture::CreatePixelBufferTexture(std::shared_ptr<MetalDevice> device,
                                              CVPixelBufferRef pixel_buf_ref,
                                              MetalPixelFormat format) {
  if (metal_id_) {
    LLOG(E) << "The texture is already created.";
    return MetalError(std::string());
  }
  // CoreVideo reports 0 planes for a buffer that is not planar, so even a planar buffer with a
  // single plane is refused.
  LUMO_GUARD(0 != CVPixelBufferGetPlaneCount(pixel_buf_ref), kErrUnsupport);
  const OSType buf_format = CVPixelBufferGetPixelFormatType(pixel_buf_ref);
  // Only the pixel sizes are compared: a 32BGRA buffer (4 bytes) can be viewed as kBGRA8Unorm or
  // kR32Float, but not as kRGBA16Float (8 bytes).
  LUMO_GUARD(GetPixelBufferFormatSize(buf_format) != GetMetalFormatSize(format), kErrInvalidParam);
  aError err = MakeTextureCache(device);
  if (err.code != kErrOk) return err;

  shared_ = std::make_shared<InternalSharedTexture>(pixel_buf_ref);
  const size_t width = CVPixelBufferGetWidth(pixel_buf_ref);
  const size_t height = CVPixelBufferGetHeight(pixel_buf_ref);
  CVMetalTextureRef textureRef = nullptr;
  const CVReturn status = CVMetalTextureCacheCreateTextureFromImage(
      kCFAllocatorDefault, texture_cache_, pixel_buf_ref, nullptr, GetMTLFormat(format), width,
      height, 0, &textureRef);
  LUMO_GUARD(status != kCVReturnSuccess, kErrMetal);
  LUMO_GUARD(textureRef == nullptr, kErrMetal);
  MTLTexture* texture = CVMetalTextureGetTexture(textureRef);
  shared_->AddPlane(textureRef, texture);
  // A second reference besides the one AddPlane took: this one belongs to metal_id_ and is
  // released by the base destructor, the other by shared_.
  texture->retain();
  metal_id_ = texture;
  width_ = static_cast<int>(width);
  height_ = static_cast<int>(height);
  format_size_ = GetMetalFormatSize(format);
  return aError();
}

MTLTexture* MetalTexture::GetSharedTextureId(int plane) const {
  if (!shared_ || plane < 0) return nullptr;
  // An index past the planes gives nullptr: a 4:2:0 buffer answers for 0 and 1, but not for 2.
  return shared_->plane(static_cast<uint32_t>(plane));
}

MTLTexture* MetalTexture::TargetTexture() const {
  return metal_id_ ? mtl_texture() : GetSharedTextureId(0);
}

aError MetalTexture::Upload(const cv::Mat& mat) {
  MTLTexture* tex_id = TargetTexture();
  LUMO_GUARD(!tex_id, kErrMetal);
  LUMO_GUARD(mat.cols != width_ || mat.rows != height_, kErrMetal);
  // Only the byte count per pixel is checked: CV_8UC4 and CV_32FC1 both have 4 bytes and both pass
  // for kRGBA8Unorm.
  LUMO_GUARD_TEXT(ElemSize(mat) != static_cast<size_t>(format_size_), kErrMetal,
                  "mat.elemSize() != format_size_");
  // step[0] is the distance between rows in bytes. A 100-column CV_8UC4 view into a 640-column
  // image has a step of 2560, though its own rows hold 400 bytes.
  tex_id->replaceRegion(MTLRegionMake2D(0, 0, static_cast<NSUInteger>(mat.cols),
                                        static_cast<NSUInteger>(mat.rows)),
                        0, mat.data, mat.step[0]);
  return aError();
}

aError MetalTexture::Download(cv::Mat& mat) {
  MTLTexture* tex_id = TargetTexture();
  LUMO_GUARD(!tex_id, kErrMetal);
  // The image must be allocated by the caller to the right size and type; it is never resized
  // here, and an empty one is refused.
  if (mat.cols != width_ || mat.rows != height_ ||
      ElemSize(mat) != static_cast<size_t>(format_size_)) {
    return MetalError("Download failed: CVMat size not match.");
  }
  // getBytes does not wait for the GPU, so command buffers that write this texture must have
  // completed before the call.
  tex_id->getBytes(mat.data, mat.step[0],
                   MTLRegionMake2D(0, 0, static_cast<NSUInteger>(width_),
                                   static_cast<NSUInteger>(height_)),
                   0);
  return aError();
}

}  // namespace lumo
