// The stereo blender facade: two eye instances of one back end (element 0 the left eye, 1 the
// right), configured alike. CPU types blend their eyes on two std::threads at once, OpenCL types
// one after the other on the calling thread; each eye writes only its half of every output
// plane. A type outside the table builds no eyes (logged once) and every operation does nothing.
//
// An exception from an eye reaches the caller after both eyes have finished (the first one,
// in eye order).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "multilens_stitcher/Blender3D/Blender3DBase.h"

namespace vlm {
namespace stitcher_ostra {

class Blender3D {
 public:
  Blender3D(BLENDERTYPE blenderType, PANOTYPE panoType);
  ~Blender3D();
  Blender3D(const Blender3D&) = delete;
  Blender3D& operator=(const Blender3D&) = delete;

  void setOffset(std::string offset);
  void setLensIndex(int first, int second);
  void init();
  void blendImage(std::vector<cv::_InputArray> inputs,
                  std::vector<cv::_InputOutputArray> outputs);
  void blendFrame(std::vector<cv::_InputArray> inputs,
                  std::vector<cv::_InputOutputArray> outputs);

  BLENDERTYPE mBlenderType;
  std::vector<std::shared_ptr<Blender3DBase>> mBlenders;

 private:
  void runEyes(const std::vector<cv::_InputArray>& inputs,
               const std::vector<cv::_InputOutputArray>& outputs, bool frame);
};

}  // namespace stitcher_ostra
}  // namespace vlm
