/*
 * Routes single-image HDR calls to the back end that open built. open comes first, then
 * setPixelFormat, which acts on the back end in use at that moment. cv::Mat frames go through
 * hdrVideoFrame; on Metal, pixel buffers are handed over by the two setters before
 * updateInputCvPixBuffer is called. computeType_ and version_ record what open made and decide the
 * casts to the concrete back end, so they must change together with backend_.
 */
#include "HDR/single_image_hdr.h"

#include <exception>
#include <system_error>

#include "HDR/single_image_hdr_cpu.h"
#include "HDR/single_image_hdr_metal.h"
#include "HDR/single_image_hdr_metal_v2.h"
#include "logging/llog.h"
#include "metal/system_info.h"

namespace lumo {

namespace {

aError NotOpen() {
  LLOG(E) << "lumo: please open first";
  return aError(kErrUninited, "not open", "lumo");
}

}  // namespace

singleImageHdr::singleImageHdr() = default;
singleImageHdr::~singleImageHdr() = default;

bool singleImageHdr::IsComputeTypeSupport(eComputeType type) {
  switch (type) {
    case CPU:
      return true;
    case METAL:
      return metal_feature::MetalSupport();
    case OPENCL:
      return ocl_feature::Cl2Support();
    case CUDA:
      return cud_feature::CudaSupport();
    case VULKAN:
      return vulkan_feature::VulkanSupport();
    default:
      return false;
  }
}

// A type other than CPU or METAL returns before backend_ is touched, so the previous back end
// stays in use. On success its settings are not carried over: a CPU back end starts at BGR24,
// strength 1 and no skin protection, so set these after open.
aError singleImageHdr::open(eComputeType type, AlgVer version) {
  LLOG(I) << "single image hdr compute type:" << type << " Alg version:" << static_cast<int>(version);
  std::shared_ptr<singleImageHdrBase> backend;
  if (type == CPU) {
    backend = std::make_shared<singleImageHdrCpu>(version);
  } else if (type == METAL) {
    if (version == V1) {
      backend = std::make_shared<singleImageHdrMetal>();
    } else {
      backend = std::make_shared<singleImageHdrMetalV2>();
    }
  } else {
    return aError(kErrUnsupport, "", "lumo");
  }
  backend_ = std::move(backend);
  // The new back end has not run init; the first frame initialises it.
  initialised_ = false;
  mediaType_ = 0;
  computeType_ = type;
  version_ = version;
  return aError();
}

aError singleImageHdr::setPixelFormat(ePixelFormat format) {
  if (!backend_) return aError(kErrUninited, "", "lumo");
  return backend_->setPixelFormat(format);
}

void singleImageHdr::setInputCvPixBuffer(const std::vector<CVPixelBufferRef>& buffers) {
  if (computeType_ != METAL || !backend_) return;
  // static_cast checks nothing at run time; it is right only because open sets version_ and
  // computeType_ to match the object it made.
  if (version_ == V1) {
    static_cast<singleImageHdrMetal*>(backend_.get())->setInputCvPixBuffer(buffers);
  } else {
    static_cast<singleImageHdrMetalV2*>(backend_.get())->setSrcTexture(buffers);
  }
}

void singleImageHdr::setOutputCvPixBuffer(const CVPixelBufferRef buffer) {
  if (computeType_ != METAL || !backend_) return;
  if (version_ == V1) {
    static_cast<singleImageHdrMetal*>(backend_.get())->setOutputCvPixBuffer(buffer);
  } else {
    static_cast<singleImageHdrMetalV2*>(backend_.get())->setDstTexture(buffer);
  }
}

aError singleImageHdr::hdrVideoFrame(const cv::Mat& in, cv::Mat& out) {
  try {
    if (!backend_) return NotOpen();
    const bool empty = singleImageHdrBase::isEmptyInput(in);
    // An I420 frame is stored as one plane of 3/2 the picture height: 1080 rows hold a picture 720
    // high.
    const int frameHeight =
        backend_->pixelFormat() == YUV420 ? in.rows * 2 / 3 : in.rows;
    if (!initialised_) {
      // An empty first frame leaves initialised_ false, so the next frame with data can still fix
      // the size.
      if (empty) return aError(kErrEof, "", "lumo");
      const aError err = backend_->init(in.cols, frameHeight);
      if (err.code != kErrOk) return err;
      initialised_ = true;
      mediaType_ = 1;
    }
    // Empty frames skip the size check and reach the back end, which chooses the result; the CPU
    // one returns kErrEof.
    if (!empty && (in.cols != backend_->frameWidth() || frameHeight != backend_->frameHeight()))
      return aError(kErrInvalidParam, "input size change", "lumo");
    if (mediaType_ != 1) return aError(kErrInvalidParam, "video media type change", "lumo");
    return backend_->hdrVideoFrame(in, out);
  } catch (const std::system_error& e) {
    // system_error derives from std::exception, so its handler must stay ahead of the general one.
    LLOG(E) << "lumo: system_error:" << e.what();
    return aError(kErrException, "system_error", "lumo");
  } catch (const std::exception& e) {
    LLOG(E) << "lumo: exception:" << e.what();
    return aError(kErrException, e.what(), "lumo");
  } catch (...) {
    LLOG(E) << "lumo: exception:unknown";
    return aError(kErrException, "unknown", "lumo");
  }
}

aError singleImageHdr::updateInputCvPixBuffer(bool flush) {
  try {
    if (computeType_ != METAL) return aError(kErrInvalidParam, "", "lumo");
    if (!backend_) return NotOpen();
    if (!initialised_) {
      // There is no cv::Mat here to take a size from. mediaType_ stays 0 on this route, so
      // hdrVideoFrame does not accept frames afterwards until open is called again.
      const aError err = backend_->init(0, 0);
      if (err.code != kErrOk) return err;
      initialised_ = true;
    }
    if (version_ == V1)
      return static_cast<singleImageHdrMetal*>(backend_.get())->updateInputCvPixBuffer(flush);
    return static_cast<singleImageHdrMetalV2*>(backend_.get())->update(flush);
  } catch (const std::exception& e) {
    LLOG(E) << "lumo: exception:" << e.what();
    return aError(kErrException, e.what(), "lumo");
  } catch (...) {
    LLOG(E) << "lumo: exception:unknown";
    return aError(kErrException, "unknown", "lumo");
  }
}

}  // namespace lumo
