/*
 * Loads a model file, checks it against its description and runs it in three steps:
 * RunImageProcess fills an input tensor, RunSession computes, and GetOutputTensorData hands out a
 * result. Create makes the checks up front, so the later steps use the session, tensors and
 * converter without null tests. The input tensors are kept in the order of the description's input
 * names, so a name's position is also its tensor's index.
 */
#include "learnedmodel/mnn_pipeline.h"

#include <algorithm>
#include <vector>

#include "logging/llog.h"
#include "platform/mnn/onnx_model.h"

namespace orvo {
namespace util {

MNN::CV::ImageProcess::Config MNNPipeline::HdrnetImageConfig() {
  MNN::CV::ImageProcess::Config config;
  config.sourceFormat = MNN::CV::BGRA;
  config.destFormat = MNN::CV::RGB;
  for (float& n : config.normal) n = 1.0f / 255.0f;
  return config;
}

std::shared_ptr<MNNPipeline> MNNPipeline::Create(const std::string& model_path,
                                                 std::shared_ptr<ModelDescription> description,
                                                 const MNN::CV::ImageProcess::Config& config) {
  if (!description) {
    LLOG(E) << "MNNPipeline: no model description for " << model_path;
    return nullptr;
  }
  try {
    std::vector<char> bytes;
    onnxmodel::Summary summary;
    std::string error;
    if (!onnxmodel::LoadModelFile(model_path, &bytes, &summary, &error)) {
      LLOG(E) << "MNNPipeline: model " << model_path << " refused: " << error;
      return nullptr;
    }
    const ModelInfo& info = description->GetModelInfo();
    const auto has = [](const std::vector<onnxmodel::ValueInfo>& list, const std::string& name) {
      return std::any_of(list.begin(), list.end(),
                         [&name](const onnxmodel::ValueInfo& v) { return v.name == name; });
    };
    // Names are compared with the file's summary first, so a mismatch is logged by name before an
    // interpreter or session is built.
    for (const std::string& name : info.input_names)
      if (!has(summary.inputs, name)) {
        LLOG(E) << "MNNPipeline: model " << model_path << " has no input \"" << name << "\"";
        return nullptr;
      }
    for (const std::string& name : info.output_names)
      if (!has(summary.outputs, name)) {
        LLOG(E) << "MNNPipeline: model " << model_path << " has no output \"" << name << "\"";
        return nullptr;
      }
    // The constructor is private, which rules out make_shared. From here on an early return
    // destroys the half-built pipeline, and its destructor releases a session that was already
    // opened.
    std::shared_ptr<MNNPipeline> pipeline(new MNNPipeline());
    // Only the pointer moves; the description stays where it is, now held by the pipeline, so
    // `info` remains valid below.
    pipeline->model_description = std::move(description);
    pipeline->interpreter.reset(MNN::Interpreter::createFromBuffer(bytes.data(), bytes.size()));
    if (!pipeline->interpreter) {
      LLOG(E) << "MNNPipeline: model " << model_path << " refused by the reader";
      return nullptr;
    }
    // Gives the file's bytes back before the session takes its memory; clear() would keep the
    // capacity.
    bytes = std::vector<char>();
    pipeline->session = pipeline->interpreter->createSession(MNN::ScheduleConfig());
    if (pipeline->session == nullptr) {
      LLOG(E) << "MNNPipeline: no session for model " << model_path;
      return nullptr;
    }
    for (const std::string& name : info.input_names) {
      MNN::Tensor* tensor = pipeline->interpreter->getSessionInput(pipeline->session, name.c_str());
      // A declared input the session does not bind would be converted into later.
      if (tensor == nullptr) {
        LLOG(E) << "MNNPipeline: model " << model_path << " has no session input \"" << name << "\"";
        return nullptr;
      }
      pipeline->input_tensors.push_back(tensor);
    }
    pipeline->image_process.reset(MNN::CV::ImageProcess::create(config));
    if (!pipeline->image_process) {
      LLOG(E) << "MNNPipeline: unsupported image converter settings for " << model_path;
      return nullptr;
    }
    // Serves as the channel count that RunImageProcess demands of an image: 4 for the BGRA source
    // of HdrnetImageConfig.
    pipeline->source_pixel_bytes =
        config.sourceFormat == MNN::CV::BGR || config.sourceFormat == MNN::CV::RGB ? 3 : 4;
    return pipeline;
  } catch (const std::exception& e) {
    LLOG(E) << "MNNPipeline: model " << model_path << ": " << e.what();
    return nullptr;
  }
}

MNNPipeline::~MNNPipeline() {
  // The session belongs to the interpreter, so it is released here, before the members are
  // destroyed. Either may be missing when Create gave up halfway.
  if (interpreter && session) interpreter->releaseSession(session);
}

int MNNPipeline::RunImageProcess(const cv::Mat& image, const std::string& input_name) {
  const std::vector<std::string> names = model_description->GetModelInfo().input_names;
  const auto it = std::find(names.begin(), names.end(), input_name);
  if (it == names.end()) {
    LLOG(E) << "MNNPipeline: no model input named \"" << input_name << "\"";
    return kErrImageProcess;
  }
  MNN::Tensor* tensor = input_tensors[static_cast<size_t>(it - names.begin())];
  // The converter reads packed rows of its own pixel size: anything else would be read past
  // its end.
  if (image.depth() != CV_8U || image.channels() != source_pixel_bytes) {
    LLOG(E) << "MNNPipeline: image of type " << image.type() << " does not suit the converter";
    return kErrImageProcess;
  }
  // A view into a larger image has gaps between its rows, and clone() closes them so that the
  // stride of 0 below holds. A 100-pixel BGRA view of a 1920-pixel frame goes from 7680 bytes
  // between rows to 400. A continuous image is shared, not copied.
  const cv::Mat packed = image.isContinuous() ? image : image.clone();
  const MNN::ErrorCode code =
      image_process->convert(packed.data, packed.cols, packed.rows, 0, tensor);
  return code == MNN::NO_ERROR ? kOk : kErrImageProcess;
}

int MNNPipeline::RunSession() const {
  return interpreter->runSession(session) == MNN::NO_ERROR ? kOk : kErrRunSession;
}

MNN::Tensor* MNNPipeline::GetOutputTensorData(const std::string& name) {
  return interpreter->getSessionOutput(session, name == "default" ? nullptr : name.c_str());
}

}  // namespace util
}  // namespace orvo
