/*
 * Turns the frames of one stitch input into matrices and gives them to the blender in the form the
 * stitch type asks for. The first half collects BGR images, luma planes or CUDA planes sample by
 * sample; the second half checks continuity for video, or resets for a still, and then makes the
 * set call. The reset has to come before the set call, or the new frame would be matched against
 * stale state. An unsupported format, a failed copy or a refusal by the blender ends the work with
 * an error record and false.
 */
#include "Algo/StitchFrameHandover.h"

#include <chrono>
#include <cmath>
#include <exception>
#include <mutex>
#include <opencv2/core/cuda.hpp>
#include <opencv2/imgproc.hpp>

#include "av_toolbox/frame_util.h"
#include "logging/llog.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace zelrender {
namespace {

// Selects both the shorter continuity limit and the kind of reset made when that limit is
// exceeded.
constexpr int kOptFlowDis = 1;

int64_t ElapsedMs(const vlm::Timer& start) {
  const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::steady_clock::now() - start)
                         .count();
  // Integer division drops the fraction: 1,999,999 ns is reported as 1 ms.
  return ns / 1000000;
}

const char* PixelFormatName(int format) {
  const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(format));
  // FFmpeg answers null for a format it does not know, and a null C string must not be streamed
  // into the log.
  return name ? name : "null";
}

std::shared_ptr<AVFrame> FrameOf(vlm::MediaSample& sample, bool useStageFrame) {
  if (!useStageFrame) return sample.frame_;
  // The stage frame is read under the sample's mutex. The returned shared pointer keeps that frame
  // alive after the lock is released, even if the sample is given another one.
  std::lock_guard<std::mutex> lock(sample.mutex);
  return sample.stageFrame;
}

// Plane 0 into `image`, rows of `rowBytes`; false when the plane does not fit.
bool CopyPlane0(AVFrame* frame, cv::Mat& image, int rowBytes) {
  // The callers pass a freshly allocated matrix, which is continuous, so this product is its full
  // size in bytes: 1920 x 1080 with 3 channels gives 6,220,800.
  return vlm::CopyVideoPlane(frame, image.data, image.total() * image.elemSize(), 0, rowBytes);
}

}  // namespace

double FrameContinuityLimitMs(int opticalFlowType) {
  // The comparison in SetFrameToBlender is strict, so a gap of exactly 500 ms still counts as
  // continuous for type 1.
  return opticalFlowType == kOptFlowDis ? 500.0 : 2000.0;
}

bool SetFrameToBlender(StitcherImpl& s, const std::shared_ptr<StitcherImpl::StitchInput>& input,
                       bool /*unused*/, const vlm::Timer* timer) {
  const bool video = s.stitchType_ == static_cast<int>(DynamicStitchType::VIDEO);
  const bool image = s.stitchType_ == static_cast<int>(DynamicStitchType::IMAGE);
  const bool templ = s.stitchType_ == static_cast<int>(DynamicStitchType::TEMPLATE);
  const bool verboseTimer = timer != nullptr && s.verbose_;
  std::vector<cv::Mat> bgrs;
  std::vector<cv::Mat> lumas;
  std::vector<cv::cuda::GpuMat> cudaPlanes;
  bool madeBgr = false;

  if (input) {
    for (const auto& sample : input->samples) {
      std::shared_ptr<AVFrame> frame = sample ? FrameOf(*sample, s.useStageFrame_) : nullptr;
      LCHECK(frame != nullptr) << "use stage frame ? " << (s.useStageFrame_ ? 1 : 0);
      // For a template only the presence of the first sample's frame is checked; no pixels are
      // prepared, neither branch below runs, and the answer is true.
      if (templ) break;
      AVPixelFormat sw = AV_PIX_FMT_NONE;
      AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
      if (!vlm::VideoFrameSwFormat(frame.get(), &sw, &range)) {
        LLOG(E) << "frame format not support: " << PixelFormatName(frame->format);
        return false;
      }
      const int w = frame->width;
      const int h = frame->height;
      if (sw == AV_PIX_FMT_RGBA || sw == AV_PIX_FMT_RGB24) {
        const int channels = sw == AV_PIX_FMT_RGBA ? 4 : 3;
        cv::Mat rgb(h, w, CV_8UC(channels));
        if (!CopyPlane0(frame.get(), rgb, w * channels)) {
          LLOG(E) << "frame format not support: " << PixelFormatName(frame->format);
          return false;
        }
        cv::Mat bgr;
        // Both RGB forms end as three-channel BGR, so alpha is dropped here.
        cv::cvtColor(rgb, bgr, channels == 4 ? cv::COLOR_RGBA2BGR : cv::COLOR_RGB2BGR);
        bgrs.push_back(bgr);
        madeBgr = true;
        if (verboseTimer) LLOG(I) << "[stitch]    until prepare bgr: " << ElapsedMs(*timer);
      } else if (video && s.blendType_ == kBlendTypeNV12Cuda) {
        try {
          // This GpuMat constructor wraps the frame's memory with the frame's own row step and
          // copies nothing, so the frame must stay alive until setFrame has used the plane.
          cudaPlanes.emplace_back(h, w, CV_8UC1, frame->data[0],
                                  static_cast<size_t>(frame->linesize[0]));
        } catch (const std::exception& e) {
          LLOG(E) << "blender type: NV12_CUDA create GpuMat fail, because " << e.what();
          return false;
        }
      } else {
        // Only plane 0 is taken, at one byte per pixel; the chroma planes are not handed over.
        cv::Mat y(h, w, CV_8UC1);
        if (!CopyPlane0(frame.get(), y, w)) {
          LLOG(E) << "frame format not support: " << PixelFormatName(frame->format);
          return false;
        }
        lumas.push_back(y);
        if (verboseTimer) LLOG(I) << "[stitch]    until copy y plane: " << ElapsedMs(*timer);
      }
    }
  }

  if (video) {
    // A null input is given the time -1, which is also the mark for no previous frame, so the
    // frame after it skips the continuity test.
    const double t = input ? input->idxTimed.clip_time_ms : -1.0;
    // The absolute difference catches jumps backwards as well as forwards. With type 1, going from
    // 1000 ms to 1400 ms keeps the state, while 1600 ms or 400 ms resets it.
    if (s.lastFrameSrcTimeMs_ != -1.0 &&
        std::fabs(t - s.lastFrameSrcTimeMs_) > FrameContinuityLimitMs(s.opticalFlowType_)) {
      LLOG(W) << "frame not continious, reset stitcher, previous frame src time: "
              << s.lastFrameSrcTimeMs_ << "ms, current: " << t << "ms";
      if (s.opticalFlowType_ == kOptFlowDis) {
        s.blender_->resetOpticalFlow();
      } else {
        s.blender_->resetDynamicStitcher();
      }
    }
    // Stored before the set call, so a frame the blender refuses still counts as the previous one;
    // a frame that failed in the loop above does not.
    s.lastFrameSrcTimeMs_ = t;

    if (s.blendType_ == kBlendTypeNV12Cuda) {
      if (cudaPlanes.size() <= 1) {
        // An empty group also comes this way and fails the check, unlike the CPU path below, where
        // an empty group sets nothing and succeeds.
        LCHECK(cudaPlanes.size() == 1) << "should have one cuda frame, currently: "
                                       << cudaPlanes.size();
        if (s.blender_->setFrame(cv::InputArray(cudaPlanes[0])) != 0) {
          LLOG(E) << "blender set one cuda yPlane frame fail";
          return false;
        }
      } else {
        LCHECK(cudaPlanes.size() == 2) << "should have two cuda frames, currently: "
                                       << cudaPlanes.size();
        if (s.blender_->setFrame(cudaPlanes[0], cudaPlanes[1]) != 0) {
          LLOG(E) << "blender set two cuda yPlanes frame fail";
          return false;
        }
      }
    } else {
      const std::vector<cv::Mat>& inputs = madeBgr ? bgrs : lumas;
      if (inputs.size() == 1) {
        // cv::Mat converts to std::vector as well as to cv::InputArray, so naming the type selects
        // the image overload and not the one for GPU memory records.
        if (s.blender_->setFrame(cv::InputArray(inputs[0])) != 0) {
          LLOG(E) << "blender set yPlane frame fail";
          return false;
        }
      } else if (inputs.size() >= 2) {
        if (s.blender_->setFrame(inputs[0], inputs[1]) != 0) {
          LLOG(E) << "blender set bgr frame fail";
          return false;
        }
      }
    }
    if (verboseTimer) LLOG(I) << "[stitch]    until set frame: " << ElapsedMs(*timer);
  } else if (image) {
    const std::vector<cv::Mat>& inputs = madeBgr ? bgrs : lumas;
    LCHECK(inputs.size() == 1) << "image inputs should has one frame, currently: "
                               << inputs.size();
    // Stills are unrelated to each other, so the reset is unconditional and no source time is
    // compared or stored.
    s.blender_->resetDynamicStitcher();
    if (madeBgr) {
      if (s.blender_->setImage(inputs[0]) != 0) {
        LLOG(E) << "blender set bgr image fail";
        return false;
      }
    } else {
      // Luma goes in as a one-element list and BGR as a plain matrix. Both reach the same
      // setImage, so the kind of argument is what tells them apart.
      const std::vector<cv::Mat> list{inputs[0]};
      if (s.blender_->setImage(list) != 0) {
        LLOG(E) << "blender set yPlane image fail";
        return false;
      }
    }
    if (verboseTimer) LLOG(I) << "[stitch]    until set image: " << ElapsedMs(*timer);
  }
  return true;
}

// Two texture ids give two default-constructed records; a null input gives an empty list.
std::vector<lumo::GpuMem> GetYFrameGpuMem(
    const std::shared_ptr<StitcherImpl::StitchInput>& input) {
  // The two-lens blenders refuse GPU memory; the records carry no handle here.
  return std::vector<lumo::GpuMem>(input ? input->textureIds.size() : 0);
}

}  // namespace zelrender
