// Image filters of Metal Performance Shaders: a convolution with given weights and a box
// (mean) filter, encoded from one texture into another on a command buffer.
//
// Destination pixel (x, y) is the weighted sum of the source pixels around (x, y), the kernel
// centred on it (kernel sizes are odd), every channel alike; pixels outside the source read as
// zero or as the nearest edge pixel by the edge mode. The filter runs as a compute pass of its
// own, so no other encoder may be open on the command buffer when it is encoded.
#pragma once

#include <vector>

#include "platform/metal/mtl_command.h"
#include "platform/metal/mtl_device.h"
#include "platform/metal/mtl_resource.h"
#include "platform/system/ns_object.h"

enum MPSImageEdgeMode : NSUInteger {
  MPSImageEdgeModeZero = 0,
  MPSImageEdgeModeClamp = 1,
};

enum MPSKernelOptions : NSUInteger {
  MPSKernelOptionsNone = 0,
  MPSKernelOptionsSkipAPIValidation = 1,
  MPSKernelOptionsAllowReducedPrecision = 2,
};

class MPSKernel : public NSObject {
 public:
  MTLDevice* device() const { return device_.get(); }
  MPSKernelOptions options() const { return options_; }
  void setOptions(MPSKernelOptions options) { options_ = options; }

 protected:
  explicit MPSKernel(MTLDevice* device) : device_(NSRef<MTLDevice>::Retain(device)) {}

 private:
  NSRef<MTLDevice> device_;
  MPSKernelOptions options_ = MPSKernelOptionsNone;
};

class MPSUnaryImageKernel : public MPSKernel {
 public:
  MPSImageEdgeMode edgeMode() const { return edge_mode_; }
  void setEdgeMode(MPSImageEdgeMode mode) { edge_mode_ = mode; }
  NSUInteger kernelWidth() const { return kernel_width_; }
  NSUInteger kernelHeight() const { return kernel_height_; }

  // Encodes the filter over the whole destination. Does nothing when an argument is missing
  // or the command buffer cannot take a compute pass.
  void encodeToCommandBuffer(MTLCommandBuffer* commandBuffer, MTLTexture* sourceTexture,
                             MTLTexture* destinationTexture);

 protected:
  MPSUnaryImageKernel(MTLDevice* device, NSUInteger width, NSUInteger height,
                      std::vector<float> weights);
  bool Ready() const { return pipeline_ && weights_; }

 private:
  NSUInteger kernel_width_;
  NSUInteger kernel_height_;
  MPSImageEdgeMode edge_mode_ = MPSImageEdgeModeZero;
  NSRef<MTLComputePipelineState> pipeline_;
  NSRef<MTLBuffer> weights_;
};

class MPSImageConvolution : public MPSUnaryImageKernel {
 public:
  // weights: kernelWidth × kernelHeight floats, row by row. nullptr for no device, no
  // weights, or a size that is not odd and positive.
  static MPSImageConvolution* newWithDevice(MTLDevice* device, NSUInteger kernelWidth,
                                            NSUInteger kernelHeight, const float* weights);

 private:
  using MPSUnaryImageKernel::MPSUnaryImageKernel;
};

class MPSImageBox : public MPSUnaryImageKernel {
 public:
  static MPSImageBox* newWithDevice(MTLDevice* device, NSUInteger kernelWidth,
                                    NSUInteger kernelHeight);

 private:
  using MPSUnaryImageKernel::MPSUnaryImageKernel;
};
