// Runs one learned model through MNN: an image into an input tensor by the image converter,
// the session, output tensors by name. One thread at a time.
#pragma once

#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "learnedmodel/model_description.h"
#include "platform/mnn/mnn.h"

namespace orvo {
namespace util {

class MNNPipeline {
 public:
  static constexpr int kOk = 0;
  static constexpr int kErrRunSession = 25;
  static constexpr int kErrImageProcess = 26;

  // Loads the model file, opens its session, takes the input tensors in the order of the
  // description's input_names and sets up the converter. nullptr, with an error record naming
  // the file, for a missing, unreadable or oversized file, one the reader rejects, or a model
  // lacking a described input or output name.
  static std::shared_ptr<MNNPipeline> Create(const std::string& model_path,
                                             std::shared_ptr<ModelDescription> description,
                                             const MNN::CV::ImageProcess::Config& config);

  // The HDR network's converter: BGRA frames in, RGB scaled to 0..1 out.
  static MNN::CV::ImageProcess::Config HdrnetImageConfig();

  ~MNNPipeline();
  MNNPipeline(const MNNPipeline&) = delete;
  MNNPipeline& operator=(const MNNPipeline&) = delete;

  // 0, or 26 when the conversion fails or `input_name` is not among input_names.
  int RunImageProcess(const cv::Mat& image, const std::string& input_name);
  // 0, or 25 when the session does not run.
  int RunSession() const;
  // The session's output of that name ("default": the unnamed request); nullptr for a name
  // the model lacks. Valid until the pipeline is gone.
  MNN::Tensor* GetOutputTensorData(const std::string& name);

 private:
  MNNPipeline() = default;

  std::shared_ptr<ModelDescription> model_description;
  std::vector<MNN::Tensor*> input_tensors;
  std::unique_ptr<MNN::Interpreter> interpreter;
  MNN::Session* session = nullptr;
  std::unique_ptr<MNN::CV::ImageProcess> image_process;
  int source_pixel_bytes = 4;  // of the converter's source format
};

}  // namespace util
}  // namespace orvo
