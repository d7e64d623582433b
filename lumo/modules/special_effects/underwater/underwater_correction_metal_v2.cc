/*
 * Splits the correction between CPU and GPU. The CPU produces a compensated frame, a quarter-size
 * transmission map and the airlight; these are uploaded, and one compute pass turns them into the
 * final pixels. ProcessImage does this in a single blocking call, while both ProcessVideoFrame
 * versions keep the analysed frame in compensated_ and trans_map_ until the next call. That makes
 * order vital: the waiting frame must be uploaded before the new one is analysed, and the LUT may
 * change only after the running pass has finished. Init creates the GPU objects and must succeed
 * first.
 */
#include "underwater/underwater_correction_metal_v2.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <opencv2/imgproc.hpp>

#include "Utils/cvt_color.h"
#include "logging/llog.h"
#include "metal/cv_pixel_buffer_pack.h"
#include "platform/metal/mtl_kernel.h"
#include "underwater/underwater_kernel.h"

namespace lumo {

namespace {

constexpr const char* kFile = "underwater_correction_metal_v2";
constexpr const char* kLibrary = "metal_kernel::underwater_v2_kernel_src";

// Ties the kernel name to a C++ body when the program's statics are initialised. The record layout
// given here must be the one Init asks for and AdjustLut uploads: range, step, nodes.
const bool kKernelRegistered = metal::register_kernel(
    "RemoveWaterThenLut", [](const metal::kernel_arguments& args, const metal::thread_ids& ids) {
      underwater::RemoveWaterThenLut(args, ids, underwater::LutRecord::kRangeStepNodes);
    });

aError Check(int code, const char* function, const char* condition, int line) {
  return GuardFailed(code, function, condition, kFile, line);
}

// For functions that return a pointer: the failure is recorded and the error value dropped.
void LogCheck(const char* function, const char* condition, int line) {
  GuardFailed(kErrMetal, function, condition, kFile, line);
}

// Evaluates expr once and leaves the enclosing function on failure, so cleanup that must happen
// has to come before it or avoid it. The do/while makes it a single statement after an if.
#define UW_FORWARD(expr, line)                                             \
  do {                                                                     \
    const ::lumo::aError uw_err_ = (expr);                                 \
    if (uw_err_.code != 0) return ::lumo::ForwardError(uw_err_, kFile, line); \
  } while (0)

bool IsEmpty(const cv::Mat& m) { return m.data == nullptr || m.total() == 0; }

}  // namespace

UnderwaterCorrectionMetalV2::~UnderwaterCorrectionMetalV2() {
  bgra_frame_.release();
  compensated_.release();
  trans_map_.release();
  atmosph_light_buf_.reset();
  lut_stride_buf_.reset();
  lut_tex_.reset();
  trans_map_tex_.reset();
  dst_bgra_tex_.reset();
  src_bgra_tex_.reset();
  remove_water_lut_pls_.reset();
  // The context is let go last, after the objects created through it.
  ctx_.reset();
}

aError UnderwaterCorrectionMetalV2::Init() {
  (void)kKernelRegistered;
  if (height_ < 64 || width_ < 64)
    return Check(kErrInvalidParam, "Init", "height_ < 64 || width_ < 64", 15);
  ctx_ = MetalContext::GetDefaultContext();
  if (!ctx_) return Check(kErrMetal, "Init", "nullptr == ctx_", 17);
  remove_water_lut_pls_ = ctx_->NewPipelineState(
      kLibrary, underwater::RemoveWaterThenLutSource(underwater::LutRecord::kRangeStepNodes),
      "RemoveWaterThenLut");
  if (!remove_water_lut_pls_) return Check(kErrMetal, "Init", "nullptr == remove_water_lut_pls_", 23);
  // Frames are uploaded as B, G, R, A bytes into an RGBA format, so blue is the first component
  // the kernel sees. Uint delivers integers 0 to 255, while the Unorm target is written as 0 to 1.
  src_bgra_tex_ = ctx_->NewTexture(width_, height_, MetalPixelFormat::kRGBA8Uint,
                                   MetalTextureUsage::kShaderReadWrite, MetalStorageMode::kDefault);
  if (!src_bgra_tex_) return Check(kErrMetal, "Init", "nullptr == src_bgra_tex_", 26);
  dst_bgra_tex_ = ctx_->NewTexture(width_, height_, MetalPixelFormat::kRGBA8Unorm,
                                   MetalTextureUsage::kShaderReadWrite, MetalStorageMode::kDefault);
  if (!dst_bgra_tex_) return Check(kErrMetal, "Init", "nullptr == dst_bgra_tex_", 29);
  // One float per quarter-size pixel: 480 x 240 for a 1920 x 960 frame.
  trans_map_tex_ = ctx_->NewTexture(small_width_, small_height_, MetalPixelFormat::kR32Float,
                                    MetalTextureUsage::kShaderRead, MetalStorageMode::kDefault);
  if (!trans_map_tex_) return Check(kErrMetal, "Init", "nullptr == trans_map_tex_", 36);
  // Twelve bytes hold the three floats of the airlight; the LUT record below is three int32 of the
  // same total size.
  atmosph_light_buf_ = ctx_->NewBuffer(12, true);
  if (!atmosph_light_buf_) return Check(kErrMetal, "Init", "nullptr == atmosph_light_buf_", 39);
  lut_stride_buf_ = ctx_->NewBuffer(12, true);
  if (!lut_stride_buf_) return Check(kErrMetal, "Init", "nullptr == lut_stride_buf_", 42);
  lut_stride_buf_->Memset(0);
  // Until a table is merged the kernel sees range 0 ("no LUT") and this 1 × 1 stand-in, so
  // frames run without a LUT file as they do on the CPU.
  lut_tex_ = ctx_->NewTexture(1, 1, MetalPixelFormat::kRGBA8Uint,
                              MetalTextureUsage::kShaderReadWrite, MetalStorageMode::kDefault);
  if (!lut_tex_) return Check(kErrMetal, "Init", "nullptr == lut_tex_", __LINE__);
  initialized_ = true;
  return aError();
}

// Lets the base merge the tables, then brings the texture and the LUT record in line with the
// result. It must not run while a committed pass may still be reading them.
aError UnderwaterCorrectionMetalV2::AdjustLut() {
  if (lut_adjusted_) return aError();
  UnderwaterCorrectionBase::AdjustLut();
  if (!ctx_) return Check(kErrMetal, "AdjustLut", "nullptr == ctx_", __LINE__);
  if (!lut_stride_buf_) {
    lut_stride_buf_ = ctx_->NewBuffer(12, true);
    if (!lut_stride_buf_) return Check(kErrMetal, "AdjustLut", "nullptr == lut_stride_buf_", 75);
  }
  if (merged_lut_.empty()) {
    // Nothing to apply (no file, or grids that did not merge): the kernel leaves the colours.
    lut_stride_buf_->Memset(0);
    return aError();
  }
  const cv::Mat& nodes = merged_lut_.table();
  if (!lut_tex_) {
    lut_tex_ = ctx_->NewTexture(nodes.cols, nodes.rows, MetalPixelFormat::kRGBA8Uint,
                                MetalTextureUsage::kShaderReadWrite, MetalStorageMode::kDefault);
    if (!lut_tex_) return Check(kErrMetal, "AdjustLut", "nullptr == lut_tex_", 57);
  } else if (lut_tex_->width() != nodes.cols || lut_tex_->height() != nodes.rows) {
    lut_tex_ = ctx_->NewTexture(nodes.cols, nodes.rows, MetalPixelFormat::kRGBA8Uint,
                                MetalTextureUsage::kShaderReadWrite, MetalStorageMode::kDefault);
    if (!lut_tex_) return Check(kErrMetal, "AdjustLut", "nullptr == lut_tex_", 62);
  }
  cv::Mat rgba;
  // Metal has no 8-bit three-channel texture format, so the nodes get a fourth byte, 255.
  cv::cvtColor(nodes, rgba, cv::COLOR_BGR2BGRA);
  UW_FORWARD(lut_tex_->Upload(rgba), 69);
  const int32_t strides[3] = {merged_lut_.range(), merged_lut_.step(), merged_lut_.nodes()};
  lut_stride_buf_->Upload(strides, sizeof(strides));
  return aError();
}

// Encodes the pass but leaves committing to the caller. Each failure is logged here and gives
// null, which the callers turn into kErrMetal.
std::shared_ptr<MetalCommandBuffer> UnderwaterCorrectionMetalV2::ConfigRemoveWaterThenLutCmdBuf() {
  // autorelease scope
  if (!lut_tex_) {
    LogCheck("ConfigRemoveWaterThenLutCmdBuf", "!lut_tex_", 83);
    return nullptr;
  }
  std::shared_ptr<MetalCommandBuffer> cmd_buf = ctx_ ? ctx_->NewCommandBuffer() : nullptr;
  if (!cmd_buf) {
    LogCheck("ConfigRemoveWaterThenLutCmdBuf", "nullptr == cmd_buf", 86);
    return nullptr;
  }
  auto encoder = std::make_shared<MetalComputeCommandEncoder>();
  auto failed = [](const aError& err, int line) {
    if (err.code == kErrOk) return false;
    ForwardError(err, kFile, line);
    return true;
  };
  // The || chain stops at the first failure, so nothing is dispatched with a missing argument. The
  // slots must agree with the kernel: textures 0 to 3 are frame, map, LUT and target, buffers 0
  // and 1 are the airlight and the LUT record.
  if (failed(encoder->Create(cmd_buf), 90) ||
      failed(encoder->SetComputePipelineSate(remove_water_lut_pls_), 92) ||
      failed(encoder->SetTexture(src_bgra_tex_, 0, false), 94) ||
      failed(encoder->SetTexture(trans_map_tex_, 1, false), 95) ||
      failed(encoder->SetTexture(lut_tex_, 2, false), 96) ||
      failed(encoder->SetTexture(dst_bgra_tex_, 3, true), 97) ||
      failed(encoder->SetBuffer(atmosph_light_buf_, 0, 0, false), 98) ||
      failed(encoder->SetBuffer(lut_stride_buf_, 1, 0, false), 99) ||
      failed(encoder->Dispatch(static_cast<uint32_t>(width_), static_cast<uint32_t>(height_)), 104) ||
      failed(encoder->EndEncoding(), 106))
    return nullptr;
  return cmd_buf;
}

// Sends the airlight, frame and map left by the last analysis. Call it before
// ChannelCompensateBrighten writes compensated_ again, or the pass would mix two frames.
aError UnderwaterCorrectionMetalV2::UploadWaitingFrame(int frame_line, int map_line) {
  const float light[3] = {airlight_[0], airlight_[1], airlight_[2]};
  atmosph_light_buf_->Upload(light, sizeof(light));
  UW_FORWARD(src_bgra_tex_->Upload(compensated_), frame_line);
  UW_FORWARD(trans_map_tex_->Upload(trans_map_), map_line);
  return aError();
}

aError UnderwaterCorrectionMetalV2::ProcessImage(const cv::Mat& in, cv::Mat& out) {
  if (!initialized_) return Check(kErrUninited, "ProcessImage", "!initialized_", 113);
  // Unlike the video path, an empty image doesn't set eof_.
  if (IsEmpty(in)) return aError(kErrEof, "", "lumo");
  UW_FORWARD(CheckParam(in, out, false), 117);
  // A still image starts without smoothing history. An image of the wrong size has already been
  // refused, leaving that history intact.
  airlight_ = cv::Vec3f(0.0f, 0.0f, 0.0f);
  gamma_ = 0.0f;
  UW_FORWARD(CheckFrameLayout(in, "ProcessImage"), 117);
  UW_FORWARD(ConvertImageFormat(in, pixel_format_, BGRA32, bgra_frame_, false, FULL, BT601), 122);
  if (!bgra_frame_.isContinuous()) bgra_frame_ = bgra_frame_.clone();
  ChannelCompensateBrighten(bgra_frame_, out, 0);
  if (compensation_skipped_) {
    UW_FORWARD(ConvertImageFormat(out, BGRA32, pixel_format_, out, false, FULL, BT601), 130);
    return aError();
  }
  HazeTransmissionMapCalc(out, trans_map_);
  UW_FORWARD(AdjustLut(), 137);
  // This shares out's pixels instead of copying them, since UploadWaitingFrame reads compensated_.
  // The release afterwards drops just this reference, and out keeps its data.
  compensated_ = out;
  const aError uploaded = UploadWaitingFrame(140, 142);
  compensated_.release();
  if (uploaded.code != kErrOk) return uploaded;
  std::shared_ptr<MetalCommandBuffer> cmd_buf = ConfigRemoveWaterThenLutCmdBuf();
  if (!cmd_buf) return Check(kErrMetal, "ProcessImage", "nullptr == cmd_buf", 146);
  cmd_buf->Commit();
  cmd_buf->WaitUntilCompleted();
  UW_FORWARD(dst_bgra_tex_->Download(out), 152);
  UW_FORWARD(ConvertImageFormat(out, BGRA32, pixel_format_, out, false, FULL, BT601), 156);
  return aError();
}

// Three frames take four delivering or priming calls: the first answers kErrEagain, the second
// returns frame 1, the third frame 2, and an empty input returns frame 3 and sets eof_. A fifth
// call gets kErrEof.
aError UnderwaterCorrectionMetalV2::ProcessVideoFrame(const cv::Mat& in, cv::Mat& out) {
  if (!initialized_) return Check(kErrUninited, "ProcessVideoFrame", "!initialized_", 170);
  if (eof_) return aError(kErrEof, "", "lumo");
  UW_FORWARD(CheckParam(in, out, false), 174);
  const bool flush = IsEmpty(in);
  if (flush && frame_count_ == 0) {
    // Nothing waits: the stream is over already.
    eof_ = true;
    return aError(kErrEof, "", "lumo");
  }
  if (!flush) {
    UW_FORWARD(CheckFrameLayout(in, "ProcessVideoFrame"), 174);
    UW_FORWARD(ConvertImageFormat(in, pixel_format_, BGRA32, bgra_frame_, false, FULL, BT601), 178);
    if (!bgra_frame_.isContinuous()) bgra_frame_ = bgra_frame_.clone();
  }
  std::shared_ptr<MetalCommandBuffer> cmd_buf;
  if (frame_count_ > 0) {
    // The flag still describes the waiting frame here; the analysis further down overwrites it for
    // the new one.
    if (compensation_skipped_) {
      UW_FORWARD(ConvertImageFormat(compensated_, BGRA32, pixel_format_, out, true, FULL, BT601), 186);
    } else {
      // The download is four-channel whatever the caller's format; the conversion after it
      // restores that format.
      if (out.rows != height_ || out.cols != width_ || out.type() != CV_8UC4)
        out.create(height_, width_, CV_8UC4);
      const aError uploaded = UploadWaitingFrame(191, 193);  // logged there
      if (uploaded.code != kErrOk) return uploaded;
      cmd_buf = ConfigRemoveWaterThenLutCmdBuf();
      if (!cmd_buf) return Check(kErrMetal, "ProcessVideoFrame", "nullptr == cmd_buf", 195);
      cmd_buf->Commit();
    }
    if (flush) eof_ = true;
  }
  if (!flush) {
    ChannelCompensateBrighten(bgra_frame_, compensated_, 0);  // while the GPU works
    if (!compensation_skipped_) HazeTransmissionMapCalc(compensated_, trans_map_);
  }
  // cmd_buf, not compensation_skipped_, tells whether a pass is pending, because the flag now
  // belongs to the new frame.
  if (cmd_buf) {
    cmd_buf->WaitUntilCompleted();
    UW_FORWARD(dst_bgra_tex_->Download(out), 211);
    UW_FORWARD(ConvertImageFormat(out, BGRA32, pixel_format_, out, false, FULL, BT601), 213);
  }
  // Run last for two reasons: the GPU has finished with the old table, and the frame delivered
  // above still got the table in force when it was analysed. The new table serves the frame now
  // waiting.
  UW_FORWARD(AdjustLut(), 216);
  return frame_count_++ == 0 ? aError(kErrEagain, "", "lumo") : aError();
}

// More than a check: it also makes out the kernel's target by binding its shared texture to
// dst_bgra_tex_. A null buffer skips its own part and counts as valid.
aError UnderwaterCorrectionMetalV2::CheckPixelbufffer(CVPixelBufferRef in, CVPixelBufferRef out) {
  if (!initialized_) return Check(kErrUninited, "CheckPixelbufffer", "!initialized_", 230);
  if (in != nullptr) {
    CVPixelBufferPack in_pack(in);
    if (static_cast<int>(in_pack.width()) != width_ || static_cast<int>(in_pack.height()) != height_)
      return Check(kErrInvalidParam, "CheckPixelbufffer",
                   "in_pack.Width() != width_ || in_pack.Height() != height_", 234);
  }
  if (out != nullptr) {
    // The kernel writes width_ × height_ texels into this buffer.
    CVPixelBufferPack out_pack(out);
    if (static_cast<int>(out_pack.width()) != width_ ||
        static_cast<int>(out_pack.height()) != height_)
      return Check(kErrInvalidParam, "CheckPixelbufffer",
                   "out_pack.Width() != width_ || out_pack.Height() != height_", __LINE__);
    // On the first switch to pixel buffers, the texture Init made is dropped so that it isn't
    // passed on as a shared one.
    if (!dst_is_pxbuf_) {
      dst_bgra_tex_.reset();
      dst_is_pxbuf_ = true;
    }
    UW_FORWARD(ctx_->GetMetalSharedTextures(out, dst_bgra_tex_, MetalTextureUsage::kShaderWrite), 243);
  }
  return aError();
}

aError UnderwaterCorrectionMetalV2::ProcessVideoFrame(CVPixelBufferRef in, CVPixelBufferRef out) {
  if (pixel_format_ != BGRA32)
    return Check(kErrInvalidParam, "ProcessVideoFrame", "pixel_format_ != ePixelFormat::BGRA32", 302);
  if (eof_) return aError(kErrEof, "", "lumo");
  // Has to come before the commit below, because it points dst_bgra_tex_ at this call's out.
  UW_FORWARD(CheckPixelbufffer(in, out), 305);
  if (in == nullptr && frame_count_ == 0) {
    eof_ = true;
    return aError(kErrEof, "", "lumo");
  }
  std::shared_ptr<MetalCommandBuffer> cmd_buf;
  if (frame_count_ > 0) {
    // A null out is accepted on the first call, which delivers nothing; from then on there is a
    // frame to write.
    if (out == nullptr)
      return Check(kErrInvalidParam, "ProcessVideoFrame", "nullptr == out_pxbuf", 310);
    // No pass is needed for a skipped frame: its pixels are copied from the CPU straight into the
    // buffer.
    if (compensation_skipped_) {
      CVPixelBufferPack out_pack(out);
      UW_FORWARD(out_pack.Upload(compensated_), 313);
    } else {
      const aError uploaded = UploadWaitingFrame(317, 319);  // logged there
      if (uploaded.code != kErrOk) return uploaded;
      cmd_buf = ConfigRemoveWaterThenLutCmdBuf();
      if (!cmd_buf) return Check(kErrMetal, "ProcessVideoFrame", "nullptr == cmd_buf", 321);
      cmd_buf->Commit();
    }
    if (in == nullptr) eof_ = true;
  }
  if (in != nullptr) {
    bgra_frame_.create(height_, width_, CV_8UC4);
    CVPixelBufferPack in_pack(in);
    const aError copied = in_pack.Download(bgra_frame_);
    if (copied.code != kErrOk) {
      // The committed pass may still be writing the caller's buffer, so even this error return
      // waits for it.
      if (cmd_buf) cmd_buf->WaitUntilCompleted();
      return ForwardError(copied, kFile, 331);
    }
    ChannelCompensateBrighten(bgra_frame_, compensated_, 0);
    if (!compensation_skipped_) HazeTransmissionMapCalc(compensated_, trans_map_);
  }
  // Once this returns, out holds the previous frame; the kernel wrote into it, so there is no
  // download or conversion.
  if (cmd_buf) cmd_buf->WaitUntilCompleted();
  UW_FORWARD(AdjustLut(), 341);
  return frame_count_++ == 0 ? aError(kErrEagain, "", "lumo") : aError();
}

}  // namespace lumo
