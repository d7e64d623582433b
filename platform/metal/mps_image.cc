/*
 * Runs weighted-sum image filters as compute passes. The convolution and the box filter differ
 * only in their weights: each factory checks its arguments, prepares the weights and leaves the
 * pipeline and the weight buffer to the shared base constructor. Encoding binds the textures,
 * parameters and weights and dispatches enough threadgroups to cover the destination; Filter then
 * computes one destination pixel per thread.
 */
#include "platform/metal/mps_image.h"

#include <algorithm>
#include <mutex>

#include "platform/metal/mtl_kernel.h"
#include "platform/metal/mtl_library.h"

namespace {

constexpr const char* kFilterKernel = "mps_unary_image_filter";
constexpr NSUInteger kMaxKernelSide = 1023;

// Passed as raw bytes in buffer slot 0, with the weights in slot 1. Filter and
// encodeToCommandBuffer must agree on this layout and on the slots.
struct FilterParams {
  int32_t kernel_width;
  int32_t kernel_height;
  int32_t clamp;
};

void Filter(const metal::kernel_arguments& args, const metal::thread_ids& ids) {
  const metal::texture2d<float> src = args.texture<float>(0);
  const metal::texture2d<float> dst = args.texture<float>(1);
  const metal::uint2 gid = ids.gid();
  // The dispatch is rounded up to whole threadgroups, so some threads fall outside the
  // destination.
  if (gid.x >= dst.get_width() || gid.y >= dst.get_height()) return;
  const auto* params = args.buffer<const FilterParams>(0);
  const float* weights = args.buffer<const float>(1);
  const int64_t w = src.get_width();
  const int64_t h = src.get_height();
  // Signed 64-bit arithmetic, because positions left of or above the image are negative. A width
  // of 3 gives rx 1 and offsets -1 to 1.
  const int64_t rx = params->kernel_width / 2;
  const int64_t ry = params->kernel_height / 2;
  metal::float4 sum(0.0f);
  for (int64_t j = 0; j < params->kernel_height; ++j) {
    int64_t y = static_cast<int64_t>(gid.y) + j - ry;
    if (y < 0 || y >= h) {
      // Skipping equals adding zero. The weights are not rescaled, so a 3 x 3 box over a constant
      // 1 gives 4/9 in a corner.
      if (!params->clamp) continue;
      y = std::clamp<int64_t>(y, 0, h - 1);
    }
    for (int64_t i = 0; i < params->kernel_width; ++i) {
      int64_t x = static_cast<int64_t>(gid.x) + i - rx;
      if (x < 0 || x >= w) {
        if (!params->clamp) continue;
        x = std::clamp<int64_t>(x, 0, w - 1);
      }
      // The kernel is not flipped: the first weight belongs to the upper left source pixel.
      const float weight = weights[j * params->kernel_width + i];
      sum += src.read(metal::uint2(static_cast<uint32_t>(x), static_cast<uint32_t>(y))) * weight;
    }
  }
  dst.write(sum, gid);
}

// The parity test also rejects zero.
bool ValidSize(NSUInteger width, NSUInteger height) {
  return width % 2 == 1 && height % 2 == 1 && width <= kMaxKernelSide && height <= kMaxKernelSide;
}

}  // namespace

MPSUnaryImageKernel::MPSUnaryImageKernel(MTLDevice* device, NSUInteger width, NSUInteger height,
                                         std::vector<float> weights)
    : MPSKernel(device), kernel_width_(width), kernel_height_(height) {
  // Shared by both filter classes, so the kernel is registered once per process, by whichever
  // filter is made first.
  static std::once_flag registered;
  std::call_once(registered, [] { metal::register_kernel(kFilterKernel, Filter); });
  // The source only declares the name; the work is done by the C++ function registered under it.
  const std::string source = std::string("kernel void ") + kFilterKernel + "();";
  auto library = NSRef<MTLLibrary>::Adopt(device->newLibraryWithSource(source.c_str(), nullptr, nullptr));
  // Leaves pipeline_ and weights_ empty, which Ready reports to the factories.
  if (!library) return;
  auto function = NSRef<MTLFunction>::Adopt(library->newFunctionWithName(kFilterKernel));
  pipeline_ = NSRef<MTLComputePipelineState>::Adopt(
      device->newComputePipelineStateWithFunction(function.get(), nullptr));
  weights_ = NSRef<MTLBuffer>::Adopt(device->newBufferWithBytes(
      weights.data(), weights.size() * sizeof(float), MTLResourceStorageModeShared));
}

void MPSUnaryImageKernel::encodeToCommandBuffer(MTLCommandBuffer* commandBuffer,
                                                MTLTexture* sourceTexture,
                                                MTLTexture* destinationTexture) {
  if (!commandBuffer || !sourceTexture || !destinationTexture || !Ready()) return;
  auto encoder = NSRef<MTLComputeCommandEncoder>::Adopt(commandBuffer->computeCommandEncoder());
  if (!encoder) return;
  // The edge mode is read at encoding time; changing it later does not affect passes already
  // encoded.
  const FilterParams params{static_cast<int32_t>(kernel_width_),
                            static_cast<int32_t>(kernel_height_),
                            edge_mode_ == MPSImageEdgeModeZero ? 0 : 1};
  encoder->setComputePipelineState(pipeline_.get());
  encoder->setTexture(sourceTexture, 0);
  encoder->setTexture(destinationTexture, 1);
  encoder->setBytes(&params, sizeof(params), 0);
  encoder->setBuffer(weights_.get(), 0, 1);
  const NSUInteger tw = pipeline_->threadExecutionWidth();
  const NSUInteger th = std::max<NSUInteger>(1, pipeline_->maxTotalThreadsPerThreadgroup() / tw);
  const NSUInteger w = destinationTexture->width();
  const NSUInteger h = destinationTexture->height();
  // Rounded up: with groups 32 wide, a destination 100 wide takes 4 groups, or 128 threads, of
  // which the last 28 return at once.
  encoder->dispatchThreadgroups(MTLSizeMake((w + tw - 1) / tw, (h + th - 1) / th, 1),
                                MTLSizeMake(tw, th, 1));
  encoder->endEncoding();
}

MPSImageConvolution* MPSImageConvolution::newWithDevice(MTLDevice* device, NSUInteger kernelWidth,
                                                        NSUInteger kernelHeight,
                                                        const float* weights) {
  if (!device || !weights || !ValidSize(kernelWidth, kernelHeight)) return nullptr;
  std::vector<float> copy(weights, weights + kernelWidth * kernelHeight);
  auto* filter = new MPSImageConvolution(device, kernelWidth, kernelHeight, std::move(copy));
  // A constructor cannot return failure, so the half-built filter is released here. On success the
  // caller owns the returned reference.
  if (!filter->Ready()) {
    filter->release();
    return nullptr;
  }
  return filter;
}

MPSImageBox* MPSImageBox::newWithDevice(MTLDevice* device, NSUInteger kernelWidth,
                                        NSUInteger kernelHeight) {
  if (!device || !ValidSize(kernelWidth, kernelHeight)) return nullptr;
  // The weights sum to one, so flat areas away from the edges keep their value: each is 1/9 for a
  // 3 x 3 box.
  std::vector<float> weights(kernelWidth * kernelHeight,
                             1.0f / static_cast<float>(kernelWidth * kernelHeight));
  auto* filter = new MPSImageBox(device, kernelWidth, kernelHeight, std::move(weights));
  if (!filter->Ready()) {
    filter->release();
    return nullptr;
  }
  return filter;
}
