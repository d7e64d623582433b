/*
 * Each call works out from pipeline_state_ and drain_counter_ which stages run and what state
 * follows, then makes the conversions that can fail, and only then starts the stages. They write
 * separate members, so they may overlap; their results move on one stage after all have finished.
 */
#include "cartoon/cartoon_style_cpu.h"

#include "kerfabase/parallel_rows.h"

namespace lumo {

aError CartoonStyleCpu::Init(int width, int height) {
  CartoonStyleBase::Init(width, height);
  return aError();
}

aError CartoonStyleCpu::CartoonFrame(cv::Mat in, cv::Mat& out) {
  const bool has_input = IsNonEmptyFrame(in);
  bool stage1 = false, stage2 = false, stage3 = false;
  int next_state = pipeline_state_, next_drain = drain_counter_, code = kErrOk;
  switch (pipeline_state_) {
    case 0:
      stage1 = has_input;
      next_state = has_input ? 1 : 0;
      code = has_input ? kErrEagain : kErrInvalidParam;
      break;
    case 1:
      stage1 = has_input;
      stage2 = true;
      next_state = 2;
      if (!has_input) next_drain = 1;
      code = kErrEagain;
      break;
    default:
      stage1 = has_input;
      stage2 = drain_counter_ == -1;
      stage3 = true;
      // With two frames in flight, the first empty call still runs stages 2 and 3 and answers 0;
      // the second runs stage 3 alone and answers kErrEof.
      if (!has_input && drain_counter_ == -1) {
        next_drain = 1;
      } else if (!has_input) {
        next_drain = -1;
        next_state = 0;
        code = kErrEof;
      }
      break;
  }

  // The conversions first: a format they cannot serve leaves the pipeline as it was.
  if (stage3) {
    const aError probe = ProbeOutputFormat(pixel_format_);
    if (probe.code != kErrOk) return probe;
  }
  if (stage1) {
    const aError converted = ConvertStep1Input(in, pixel_format_);
    if (converted.code != kErrOk) return converted;
  }

  {
    kerfa::TaskGroup group;
    if (stage2) group.run([this] { VideoStep2(); });
    if (stage3) group.run([this, &out] { VideoStep3(out); });
    if (stage1) VideoStep1Converted();
    drain_counter_ = next_drain;
    pipeline_state_ = next_state;
    group.wait();
  }

  // Copied from the last stage backwards: moving yuv_1_ into yuv_2_ first would overwrite the
  // frame stage 3 needs next.
  yuv_2_.copyTo(yuv_3_);
  edge_2_.copyTo(edge_3_);
  yuv_1_.copyTo(yuv_2_);
  field_1_.copyTo(field_2_);
  edge_1_.copyTo(edge_2_);
  return aError(code, "", "lumo");
}

}  // namespace lumo
