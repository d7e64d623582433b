/*
 * Corrects underwater pictures by measuring each frame on the CPU and finishing it in one GPU
 * pass. Init builds the pipeline, textures and buffers, and the processing calls return an error
 * until it has succeeded. Analyse leaves a compensated frame and its transmission map in members;
 * SubmitWaiting uploads them with the light and commits the pass. A still image runs both steps on
 * the same frame. Video submits the waiting frame first and then lets Analyse overwrite it with
 * the new one, so that order must hold.
 */
#include "underwater_v1/underwater_correction_metal_v2.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include <opencv2/imgproc.hpp>

#include "Utils/cvt_color.h"
#include "metal/cv_pixel_buffer_pack.h"
#include "platform/metal/mtl_kernel.h"
#include "underwater/underwater_kernel.h"

namespace lumo {

namespace {

constexpr const char* kFile = "underwater_correction_metal_v2";
constexpr const char* kLibrary = "metal_kernel::underwater_v2_kernel_src";
// The registered kernel and the pipeline source both take this layout, and UploadLut writes its
// three integers to match; change them together.
constexpr underwater::LutRecord kRecord = underwater::LutRecord::kStepCubeNodes;

const bool kKernelRegistered = metal::register_kernel(
    "RemoveWaterThenLut", [](const metal::kernel_arguments& args, const metal::thread_ids& ids) {
      underwater::RemoveWaterThenLut(args, ids, kRecord);
    });

aError Check(int code, const char* function, const char* condition, int line) {
  return GuardFailed(code, function, condition, kFile, line);
}

// Evaluates the expression once and leaves the enclosing function on an error. It fits only
// functions that return aError, so SubmitWaiting, which returns a pointer, uses a helper of its
// own.
#define UW_FORWARD(expr)                                                       \
  do {                                                                         \
    const ::lumo::aError uw_err_ = (expr);                                     \
    if (uw_err_.code != 0) return ::lumo::ForwardError(uw_err_, kFile, __LINE__); \
  } while (0)

bool IsEmpty(const cv::Mat& m) { return m.data == nullptr || m.total() == 0; }

std::shared_ptr<MetalTexture> NewTexture(MetalContext& ctx, int w, int h, MetalPixelFormat format) {
  return ctx.NewTexture(w, h, format, MetalTextureUsage::kShaderReadWrite, MetalStorageMode::kDefault);
}

}  // namespace

UnderwaterCorrectionMetalV2::~UnderwaterCorrectionMetalV2() = default;

// An exception inside (OpenCV -80, any other -4) becomes the error.
aError UnderwaterCorrectionMetalV2::ProcessImage(const cv::Mat& in, cv::Mat& out) {
  return CatchAll([&] { return Image(in, out); });
}

aError UnderwaterCorrectionMetalV2::ProcessVideoFrame(const cv::Mat& in, cv::Mat& out) {
  return CatchAll([&] { return VideoFrame(in, out); });
}

aError UnderwaterCorrectionMetalV2::ProcessVideoFrame(CVPixelBufferRef in, CVPixelBufferRef out) {
  return CatchAll([&] { return VideoFrame(in, out); });
}

aError UnderwaterCorrectionMetalV2::SetLut(std::shared_ptr<LUT3d<unsigned char>>& lut) {
  return CatchAll([&] { return UploadLut(lut); });
}

// initialized_ is set last, so a first Init that fails part-way leaves the other calls answering
// kErrUninited. The sizes come first because the textures are made from them.
aError UnderwaterCorrectionMetalV2::Init(int width, int height) {
  (void)kKernelRegistered;
  SetVersion2Sizes(width, height);
  ctx_ = MetalContext::GetDefaultContext();
  if (!ctx_) return Check(kErrMetal, "Init", "nullptr == ctx_", __LINE__);
  pipeline_ = ctx_->NewPipelineState(kLibrary, underwater::RemoveWaterThenLutSource(kRecord),
                                     "RemoveWaterThenLut");
  if (!pipeline_) return Check(kErrMetal, "Init", "nullptr == pipeline_", __LINE__);
  src_tex_ = NewTexture(*ctx_, width_, height_, MetalPixelFormat::kRGBA8Uint);
  if (!src_tex_) return Check(kErrMetal, "Init", "nullptr == src_tex_", __LINE__);
  dst_tex_ = NewTexture(*ctx_, width_, height_, MetalPixelFormat::kRGBA8Unorm);
  if (!dst_tex_) return Check(kErrMetal, "Init", "nullptr == dst_tex_", __LINE__);
  trans_map_tex_ = NewTexture(*ctx_, quarter_width_, quarter_height_, MetalPixelFormat::kR32Float);
  if (!trans_map_tex_) return Check(kErrMetal, "Init", "nullptr == trans_map_tex_", __LINE__);
  airlight_buf_ = ctx_->NewBuffer(12, true);
  if (!airlight_buf_) return Check(kErrMetal, "Init", "nullptr == airlight_buf_", __LINE__);
  // Until SetLut the kernel sees a record of zeros ("no LUT") and this 1 × 1 stand-in.
  lut_stride_buf_ = ctx_->NewBuffer(12, true);
  if (!lut_stride_buf_) return Check(kErrMetal, "Init", "nullptr == lut_stride_buf_", __LINE__);
  lut_stride_buf_->Memset(0);
  lut_tex_ = NewTexture(*ctx_, 1, 1, MetalPixelFormat::kRGBA8Uint);
  if (!lut_tex_) return Check(kErrMetal, "Init", "nullptr == lut_tex_", __LINE__);
  initialized_ = true;
  return aError();
}

// The base class loads the file, then the table goes to the GPU. Before Init the load may succeed,
// yet the call still ends in kErrUninited from UploadLut; the record buffer does not exist then
// either, hence the null test.
aError UnderwaterCorrectionMetalV2::SetLutFilePath(std::string& path) {
  const aError loaded = UnderwaterCorrectionBase::SetLutFilePath(path);
  if (loaded.code != kErrOk) {
    // The base holds no table now: the kernel applies none either, as on the CPU.
    if (lut_stride_buf_) lut_stride_buf_->Memset(0);
    return ForwardError(loaded, kFile, __LINE__);
  }
  return SetLut(lut_);
}

aError UnderwaterCorrectionMetalV2::UploadLut(std::shared_ptr<LUT3d<unsigned char>>& lut) {
  if (!initialized_) return Check(kErrUninited, "SetLut", "!initialized_", __LINE__);
  if (!lut || lut->table().type() != CV_8UC3)
    return Check(kErrInvalidParam, "SetLut", "lut_mat.type() != CV_8UC3", __LINE__);
  const cv::Mat& table = lut->table();
  if (!lut_tex_ || lut_tex_->width() != table.cols || lut_tex_->height() != table.rows) {
    lut_tex_ = NewTexture(*ctx_, table.cols, table.rows, MetalPixelFormat::kRGBA8Uint);
    if (!lut_tex_) return Check(kErrMetal, "SetLut", "nullptr == lut_tex_", __LINE__);
  }
  // Metal has no three-byte pixel format, so the table gets a fourth channel, filled with 255.
  cv::Mat bgra;
  cv::cvtColor(table, bgra, cv::COLOR_BGR2BGRA);
  UW_FORWARD(lut_tex_->Upload(bgra));
  // The kernel does not read the cube; it is kept in range all the same.
  const int64_t step = lut->step();
  // Multiplied in 64 bits, because a step of 1291 already gives 2151685171, more than a 32-bit
  // integer holds.
  const int64_t cube = std::min<int64_t>(step * step * step, std::numeric_limits<int32_t>::max());
  // The last entry counts grid nodes: the steps needed to reach range − 1, rounded up, plus one. A
  // range of 256 with a step of 16 gives 270 / 16 + 1 = 17.
  const int32_t record[3] = {static_cast<int32_t>(step), static_cast<int32_t>(cube),
                             (lut->range() + lut->step() - 2) / lut->step() + 1};
  if (!lut_stride_buf_) {
    lut_stride_buf_ = ctx_->NewBuffer(12, true);
    if (!lut_stride_buf_) return Check(kErrMetal, "SetLut", "nullptr == lut_stride_buf_", __LINE__);
  }
  lut_stride_buf_->Upload(record, sizeof(record));
  lut_ = lut;
  return aError();
}

// An empty input passes the type test, because VideoFrame takes it as the end of the stream.
aError UnderwaterCorrectionMetalV2::CheckFrame(const cv::Mat& in, const cv::Mat& out,
                                               const char* function) {
  UW_FORWARD(CheckParam(in, out, false));
  if (!IsEmpty(in) && !MatchesPixelFormat(in))
    return Check(kErrInvalidParam, function, "input type doesn't match the pixel format", __LINE__);
  if (dst_is_pixel_buffer_) {
    // The output texture wrapped a caller's pixel buffer: frames on cv::Mat get their own.
    dst_tex_ = NewTexture(*ctx_, width_, height_, MetalPixelFormat::kRGBA8Unorm);
    if (!dst_tex_) return Check(kErrMetal, function, "nullptr == dst_tex_", __LINE__);
    // Cleared only once the new texture exists, so a failed allocation is tried again on the next
    // call.
    dst_is_pixel_buffer_ = false;
  }
  return aError();
}

// From here on compensated_ and compensation_skipped_ describe the new frame. When compensation is
// skipped the map is not recomputed and may belong to an earlier frame, so callers test the flag
// before they submit.
void UnderwaterCorrectionMetalV2::Analyse(const cv::Mat& bgra) {
  ChannelCompensate(bgra, compensated_);
  if (!compensation_skipped_) HazeTransmissionMapCalc(compensated_, trans_map_);
}

// Returns without waiting for the GPU. The video callers run Analyse right afterwards, which
// rewrites compensated_ and trans_map_, so the uploads must have taken their data by then. A null
// result means that a step failed, and the callers turn it into kErrMetal.
std::shared_ptr<MetalCommandBuffer> UnderwaterCorrectionMetalV2::SubmitWaiting() {
  const float light[3] = {airlight_[0], airlight_[1], airlight_[2]};
  airlight_buf_->Upload(light, sizeof(light));
  auto failed = [](const aError& err, int line) {
    if (err.code == kErrOk) return false;
    ForwardError(err, kFile, line);
    return true;
  };
  if (failed(src_tex_->Upload(compensated_), __LINE__) ||
      failed(trans_map_tex_->Upload(trans_map_), __LINE__))
    return nullptr;
  std::shared_ptr<MetalCommandBuffer> cmd = ctx_->NewCommandBuffer();
  if (!cmd) {
    Check(kErrMetal, "SubmitWaiting", "nullptr == cmd_buf", __LINE__);
    return nullptr;
  }
  auto encoder = std::make_shared<MetalComputeCommandEncoder>();
  // The slot numbers must match the kernel's arguments, and only dst_tex_ is bound for writing.
  // The || chain stops at the first failure. Metal requires encoding to end before the commit.
  if (failed(encoder->Create(cmd), __LINE__) ||
      failed(encoder->SetComputePipelineSate(pipeline_), __LINE__) ||
      failed(encoder->SetTexture(src_tex_, 0, false), __LINE__) ||
      failed(encoder->SetTexture(trans_map_tex_, 1, false), __LINE__) ||
      failed(encoder->SetTexture(lut_tex_, 2, false), __LINE__) ||
      failed(encoder->SetTexture(dst_tex_, 3, true), __LINE__) ||
      failed(encoder->SetBuffer(airlight_buf_, 0, 0, false), __LINE__) ||
      failed(encoder->SetBuffer(lut_stride_buf_, 1, 0, false), __LINE__) ||
      failed(encoder->Dispatch(static_cast<uint32_t>(width_), static_cast<uint32_t>(height_)), __LINE__) ||
      failed(encoder->EndEncoding(), __LINE__))
    return nullptr;
  cmd->Commit();
  return cmd;
}

aError UnderwaterCorrectionMetalV2::Image(const cv::Mat& in, cv::Mat& out) {
  if (!initialized_) return Check(kErrUninited, "ProcessImage", "!initialized_", __LINE__);
  if (IsEmpty(in)) return aError(kErrEof, "", "lumo");
  const aError checked = CheckFrame(in, out, "ProcessImage");  // logged there
  if (checked.code != kErrOk) return checked;
  stage_gamma_ = 0.0f;
  airlight_ = cv::Vec3f(0.0f, 0.0f, 0.0f);
  UW_FORWARD(ConvertImageFormat(in, pixel_format_, BGRA32, bgra_, false, FULL, BT601));
  if (!bgra_.isContinuous()) bgra_ = bgra_.clone();
  // A still image replaces the frame a video stream has waiting.
  Analyse(bgra_);
  // Such a frame gets no GPU pass, so neither haze removal nor the LUT touches it and the
  // compensated image is the result.
  if (compensation_skipped_)
    return ConvertImageFormat(compensated_, BGRA32, pixel_format_, out, true, FULL, BT601);
  std::shared_ptr<MetalCommandBuffer> cmd = SubmitWaiting();
  if (!cmd) return Check(kErrMetal, "ProcessImage", "nullptr == cmd_buf", __LINE__);
  cmd->WaitUntilCompleted();
  cv::Mat bgra_out(height_, width_, CV_8UC4);
  UW_FORWARD(dst_tex_->Download(bgra_out));
  UW_FORWARD(ConvertImageFormat(bgra_out, BGRA32, pixel_format_, out, true, FULL, BT601));
  return aError();
}

// Frame 1 finds the counter at 0 and is only analysed. Frame 2 submits frame 1, is analysed while
// the GPU works, and the call returns frame 1. An empty input then submits frame 2, returns it and
// sets eof_.
aError UnderwaterCorrectionMetalV2::VideoFrame(const cv::Mat& in, cv::Mat& out) {
  if (!initialized_) return Check(kErrUninited, "ProcessVideoFrame", "!initialized_", __LINE__);
  if (eof_) return aError(kErrEof, "", "lumo");
  const aError checked = CheckFrame(in, out, "ProcessVideoFrame");  // logged there
  if (checked.code != kErrOk) return checked;
  const bool flush = IsEmpty(in);
  if (flush && frames_submitted_ == 0) {
    eof_ = true;  // nothing waits: the stream is over already
    return aError(kErrEof, "", "lumo");
  }
  if (!flush) {
    // Converted before the waiting frame is submitted: an error here returns with compensated_ and
    // the counter untouched, so that frame can still come out on a later call.
    UW_FORWARD(ConvertImageFormat(in, pixel_format_, BGRA32, bgra_, false, FULL, BT601));
    if (!bgra_.isContinuous()) bgra_ = bgra_.clone();
  }
  std::shared_ptr<MetalCommandBuffer> cmd;
  if (frames_submitted_ > 0) {
    // The flag still belongs to the waiting frame here. Analyse changes it below, so the download
    // further down tests cmd instead.
    if (compensation_skipped_) {
      UW_FORWARD(ConvertImageFormat(compensated_, BGRA32, pixel_format_, out, true, FULL, BT601));
    } else {
      cmd = SubmitWaiting();
      if (!cmd) return Check(kErrMetal, "ProcessVideoFrame", "nullptr == cmd_buf", __LINE__);
    }
    if (flush) eof_ = true;
  }
  if (!flush) Analyse(bgra_);  // while the GPU works
  if (cmd) {
    cmd->WaitUntilCompleted();
    cv::Mat bgra_out(height_, width_, CV_8UC4);
    UW_FORWARD(dst_tex_->Download(bgra_out));
    UW_FORWARD(ConvertImageFormat(bgra_out, BGRA32, pixel_format_, out, true, FULL, BT601));
  }
  // Compares the count before the increment, so the first accepted frame answers kErrEagain and
  // leaves out unwritten.
  return frames_submitted_++ == 0 ? aError(kErrEagain, "", "lumo") : aError();
}

// Null buffers pass: a null in ends the stream, and a null out is refused later, only when a frame
// is due. BGRA32 is required because this path copies pixels without converting them.
aError UnderwaterCorrectionMetalV2::CheckPixelBuffers(CVPixelBufferRef in, CVPixelBufferRef out) {
  if (!initialized_) return Check(kErrUninited, "ProcessVideoFrame", "!initialized_", __LINE__);
  if (pixel_format_ != BGRA32)
    return Check(kErrInvalidParam, "ProcessVideoFrame", "pixel_format_ != ePixelFormat::BGRA32",
                 __LINE__);
  if (in != nullptr) {
    CVPixelBufferPack pack(in);
    if (static_cast<int>(pack.width()) != width_ || static_cast<int>(pack.height()) != height_)
      return Check(kErrInvalidParam, "ProcessVideoFrame",
                   "in_pack.Width() != width_ || in_pack.Height() != height_", __LINE__);
  }
  if (out != nullptr) {
    // The kernel writes width_ × height_ texels into this buffer.
    CVPixelBufferPack pack(out);
    if (static_cast<int>(pack.width()) != width_ || static_cast<int>(pack.height()) != height_)
      return Check(kErrInvalidParam, "ProcessVideoFrame",
                   "out_pack.Width() != width_ || out_pack.Height() != height_", __LINE__);
  }
  return aError();
}

aError UnderwaterCorrectionMetalV2::VideoFrame(CVPixelBufferRef in, CVPixelBufferRef out) {
  const aError checked = CheckPixelBuffers(in, out);  // logged there
  if (checked.code != kErrOk) return checked;
  if (eof_) return aError(kErrEof, "", "lumo");
  if (in == nullptr && frames_submitted_ == 0) {
    eof_ = true;
    return aError(kErrEof, "", "lumo");
  }
  std::shared_ptr<MetalCommandBuffer> cmd;
  if (frames_submitted_ > 0) {
    if (out == nullptr) return Check(kErrInvalidParam, "ProcessVideoFrame", "nullptr == out_pxbuf", __LINE__);
    if (compensation_skipped_) {
      CVPixelBufferPack pack(out);
      UW_FORWARD(pack.Upload(compensated_));
    } else {
      // dst_tex_ now shares the memory of the caller's buffer, so no download follows. The flag
      // tells CheckFrame to replace it before a cv::Mat frame is drawn.
      UW_FORWARD(ctx_->GetMetalSharedTextures(out, dst_tex_, MetalTextureUsage::kShaderWrite));
      dst_is_pixel_buffer_ = true;
      cmd = SubmitWaiting();
      if (!cmd) return Check(kErrMetal, "ProcessVideoFrame", "nullptr == cmd_buf", __LINE__);
    }
    if (in == nullptr) eof_ = true;
  }
  if (in != nullptr) {
    bgra_.create(height_, width_, CV_8UC4);
    CVPixelBufferPack pack(in);
    const aError copied = pack.Download(bgra_);
    if (copied.code != kErrOk) {
      // The GPU may still be writing into out, so the pass must finish before the caller gets the
      // buffer back. Analyse and the counter are not reached, so a waiting frame is submitted
      // again next time.
      if (cmd) cmd->WaitUntilCompleted();
      return ForwardError(copied, kFile, __LINE__);
    }
    Analyse(bgra_);
  }
  if (cmd) cmd->WaitUntilCompleted();
  return frames_submitted_++ == 0 ? aError(kErrEagain, "", "lumo") : aError();
}

}  // namespace lumo
