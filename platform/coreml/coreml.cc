/*
 * Runs ONNX models on OpenCV's dnn module behind Core ML style classes. Layer factories go into a
 * registry guarded by a mutex; loading a model hooks CustomLayerAdapter into dnn for the model's
 * op types found there, so a class must be registered before a model that uses it is loaded. The
 * adapter then translates shapes and tensors between dnn and the custom layer. A prediction copies
 * the provider's arrays into the net, runs it under the model's own mutex and copies the outputs
 * into new arrays. Exceptions derived from std::exception that are thrown while dnn reads or runs
 * a model become a null result with an NSError.
 */
#include "platform/coreml/coreml.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/dnn/layer.details.hpp>

#include "platform/mnn/onnx_model.h"

namespace {

// Codes used with this domain: 1 for an unknown layer class, 2 for a model refused at load, 3 for
// a missing or wrongly sized input, 4 for an exception during prediction.
const char kDomain[] = "com.apple.CoreML";

// Outputs of a custom layer larger than this are refused (1 GiB of floats).
constexpr int64_t kMaxLayerOutputElements = int64_t(1) << 28;

// A function-local static is built on first call, so a registration made from another file's
// static initialiser still finds a live mutex.
std::mutex& RegistryMutex() {
  static std::mutex mutex;
  return mutex;
}
// Hold RegistryMutex() for as long as the returned map, or an iterator into it, is in use.
std::map<std::string, MLCustomLayerFactory>& Registry() {
  static std::map<std::string, MLCustomLayerFactory> registry;
  return registry;
}

// A dnn layer that hands its node to the Core ML custom layer of the node's op type.
class CustomLayerAdapter : public cv::dnn::Layer {
 public:
  explicit CustomLayerAdapter(cv::dnn::LayerParams& params) : cv::dnn::Layer(params) {
    MLParameterDictionary parameters;
    // Text is tested first and stays text; numbers, integers included, become doubles, and a value
    // with no elements is left out.
    for (auto it = params.begin(); it != params.end(); ++it) {
      const cv::dnn::DictValue& v = it->second;
      if (v.isString())
        parameters[it->first] = MLParameterValue(v.get<cv::String>());
      else if (v.size() >= 1)
        parameters[it->first] = MLParameterValue(v.get<double>());
    }
    NSError* error = nullptr;
    layer_ = MLCreateCustomLayer(params.type, parameters, &error);
    if (error) error->release();
    // CV_Error throws a cv::Exception, which the catch blocks in MLModel turn into an NSError; a
    // constructor has no other way to refuse.
    if (!layer_) CV_Error(cv::Error::StsError, "custom layer " + params.type + " cannot be made");
  }

  static cv::Ptr<cv::dnn::Layer> Create(cv::dnn::LayerParams& params) {
    return cv::Ptr<cv::dnn::Layer>(new CustomLayerAdapter(params));
  }

  // Puts a sequence length of 1 in front of each dnn shape and drops the first entry of each
  // answer: {1, 3, 64, 64} is asked as {1, 1, 3, 64, 64}, and an answer {1, 1, 8, 32, 32} becomes
  // {1, 8, 32, 32}.
  bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, const int,
                       std::vector<cv::dnn::MatShape>& outputs,
                       std::vector<cv::dnn::MatShape>&) const override {
    std::vector<std::vector<int64_t>> shapes;
    for (const cv::dnn::MatShape& s : inputs) {
      std::vector<int64_t> five = {1};  // sequence
      five.insert(five.end(), s.begin(), s.end());
      shapes.push_back(five);
    }
    NSError* error = nullptr;
    const std::vector<std::vector<int64_t>> answer =
        layer_->outputShapesForInputShapes(shapes, &error);
    if (error) error->release();
    if (answer.empty()) CV_Error(cv::Error::StsError, "custom layer gave no output shape");
    outputs.clear();
    for (const std::vector<int64_t>& five : answer) {
      // At least one dimension must remain once the sequence entry is dropped.
      if (five.size() < 2) CV_Error(cv::Error::StsError, "custom layer output shape too short");
      cv::dnn::MatShape shape;
      int64_t total = 1;
      for (size_t i = 1; i < five.size(); ++i) {
        // Bounding each size before multiplying keeps the product in range: both factors are at
        // most 2^28, so total never passes 2^56 in an int64_t. It also makes the cast to int below
        // exact.
        if (five[i] <= 0 || five[i] > kMaxLayerOutputElements)
          CV_Error(cv::Error::StsError, "custom layer output shape out of range");
        total *= five[i];
        if (total > kMaxLayerOutputElements)
          CV_Error(cv::Error::StsError, "custom layer output too large");
        shape.push_back(static_cast<int>(five[i]));
      }
      outputs.push_back(shape);
    }
    // False tells dnn that the layer cannot work in place, so outputs get memory of their own.
    return false;
  }

  // Lends dnn's own buffers to the custom layer without copying, so what the layer writes to its
  // output arrays lands directly in the net's blobs.
  void forward(cv::InputArrayOfArrays inputs_arr, cv::OutputArrayOfArrays outputs_arr,
               cv::OutputArrayOfArrays) override {
    std::vector<cv::Mat> inputs, outputs;
    inputs_arr.getMatVector(inputs);
    outputs_arr.getMatVector(outputs);
    // Owns the wrappers until evaluation is over; in and out hold only raw pointers to them.
    std::vector<NSRef<MLMultiArray>> held;
    std::vector<MLMultiArray*> in, out;
    // MLMultiArray is a bare float pointer with a shape and no strides, so a tensor of another
    // depth or with gaps between rows would be misread.
    const auto wrap = [&held](cv::Mat& m, std::vector<MLMultiArray*>* list) {
      if (m.depth() != CV_32F || !m.isContinuous())
        CV_Error(cv::Error::StsError, "custom layer needs continuous float tensors");
      held.push_back(NSRef<MLMultiArray>::Adopt(new MLMultiArray(
          m.ptr<float>(), std::vector<int64_t>(m.size.p, m.size.p + m.dims))));
      list->push_back(held.back().get());
    };
    for (cv::Mat& m : inputs) wrap(m, &in);
    for (cv::Mat& m : outputs) wrap(m, &out);
    NSError* error = nullptr;
    const bool ok = layer_->evaluateOnCPUWithInputs(in, out, &error);
    if (error) error->release();
    if (!ok) CV_Error(cv::Error::StsError, "custom layer evaluation failed");
  }

 private:
  // Not null once the constructor has finished, so the methods use it without a test.
  std::shared_ptr<MLCustomLayer> layer_;
};

}  // namespace

// ---- arrays and values ----

MLMultiArray::MLMultiArray(std::vector<int64_t> shape) : shape_(std::move(shape)) {
  // count() reads shape_, which the initialiser list has already filled.
  own_.assign(static_cast<size_t>(count()), 0.0f);
  data_ = own_.data();
}

// own_ stays empty here, so destroying the array leaves the caller's memory alone.
MLMultiArray::MLMultiArray(float* data, std::vector<int64_t> shape)
    : shape_(std::move(shape)), data_(data) {}

// A zero or negative dimension makes the count 0, while an empty shape counts as 1: {2, 3, 4}
// gives 24 and {1, 3, -1} gives 0.
int64_t MLMultiArray::count() const {
  int64_t n = 1;
  for (int64_t d : shape_) n *= d > 0 ? d : 0;
  return n;
}

NSRef<MLFeatureValue> MLFeatureValue::featureValueWithMultiArray(MLMultiArray* array) {
  if (array == nullptr) return nullptr;
  NSRef<MLFeatureValue> value = NSRef<MLFeatureValue>::Adopt(new MLFeatureValue());
  value->type_ = MLFeatureTypeMultiArray;
  value->array_ = NSRef<MLMultiArray>::Retain(array);
  return value;
}

NSRef<MLFeatureValue> MLFeatureValue::featureValueWithPixelBuffer(CVPixelBufferRef buffer) {
  if (buffer == nullptr) return nullptr;
  NSRef<MLFeatureValue> value = NSRef<MLFeatureValue>::Adopt(new MLFeatureValue());
  value->type_ = MLFeatureTypeImage;
  // Balanced by the release in the destructor, so the buffer lives at least as long as the value.
  value->buffer_ = CVPixelBufferRetain(buffer);
  return value;
}

MLFeatureValue::~MLFeatureValue() {
  if (buffer_) CVPixelBufferRelease(buffer_);
}

// An empty dictionary gives an empty set, not std::nullopt.
std::optional<std::set<std::string>> MLDictionaryFeatureProvider::featureNames() const {
  std::set<std::string> names;
  for (const auto& entry : values_) names.insert(entry.first);
  return names;
}

// An unknown name gives a null reference, which predictionFromFeatures reports as a missing input.
NSRef<MLFeatureValue> MLDictionaryFeatureProvider::featureValueForName(
    const std::string& featureName) const {
  const auto it = values_.find(featureName);
  return it == values_.end() ? nullptr : it->second;
}

// %g keeps six significant digits, so 1234567 reads back as 1.23457e+06. An unset value gives an
// empty string.
std::string MLParameterValue::stringValue() const {
  if (const std::string* s = std::get_if<std::string>(&value_)) return *s;
  if (const double* d = std::get_if<double>(&value_)) return cv::format("%g", *d);
  return std::string();
}

// Text is read by atof, which takes the leading number and gives 0 when there is none; an unset
// value also gives 0.
double MLParameterValue::doubleValue() const {
  if (const double* d = std::get_if<double>(&value_)) return *d;
  if (const std::string* s = std::get_if<std::string>(&value_)) return std::atof(s->c_str());
  return 0;
}

int MLParameterValue::intValue() const {
  const double d = doubleValue();
  // Written as a negated test so that NaN, which fails both comparisons, also gives 0. Converting
  // an out-of-range double to int would be undefined. Values inside are cut toward zero: 2.9
  // becomes 2.
  if (!(d > -2147483648.0 && d < 2147483648.0)) return 0;
  return static_cast<int>(d);
}

// ---- custom layer classes ----

void MLRegisterCustomLayerClass(const std::string& className, MLCustomLayerFactory factory) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  // A second registration under the same name replaces the first; layers already made are
  // unaffected.
  Registry()[className] = std::move(factory);
}

std::shared_ptr<MLCustomLayer> MLCreateCustomLayer(const std::string& className,
                                                   const MLParameterDictionary& parameters,
                                                   NSError** error) {
  // The factory is copied under the lock and called after it is released, so it may itself
  // register or create layers without deadlocking on the non-recursive mutex.
  MLCustomLayerFactory factory;
  {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    const auto it = Registry().find(className);
    if (it != Registry().end()) factory = it->second;
  }
  // True for an unknown name and also for a class registered with an empty function.
  if (!factory) {
    NSError::Report(error, kDomain, 1, "no custom layer class " + className);
    return nullptr;
  }
  return factory(parameters, error);
}

// ---- model ----

struct MLModel::Impl {
  onnxmodel::Summary summary;
  cv::dnn::Net net;
  std::mutex mutex;  // one prediction at a time: a dnn net is not reentrant
};

MLModel::MLModel() : impl_(std::make_unique<Impl>()) {}
// Defaulted here, where Impl is complete, because unique_ptr cannot delete an incomplete type.
MLModel::~MLModel() = default;

NSRef<MLModel> MLModel::modelWithContentsOfFile(const std::string& path, NSError** error) {
  std::vector<char> bytes;
  NSRef<MLModel> model = NSRef<MLModel>::Adopt(new MLModel());
  std::string reason;
  if (!onnxmodel::LoadModelFile(path, &bytes, &model->impl_->summary, &reason)) {
    NSError::Report(error, kDomain, 2, "model " + path + " refused: " + reason);
    return nullptr;
  }
  try {
    {
      // The lock ends with this block, before the net is read: building an adapter calls
      // MLCreateCustomLayer, which takes the same mutex.
      std::lock_guard<std::mutex> lock(RegistryMutex());
      // Only classes registered by now are hooked in, and this must come before readNetFromONNX so
      // that dnn knows the op types.
      for (const std::string& op : model->impl_->summary.op_types)
        if (Registry().count(op)) cv::dnn::LayerFactory::registerLayer(op, CustomLayerAdapter::Create);
    }
    model->impl_->net = cv::dnn::readNetFromONNX(bytes.data(), bytes.size());
    // Thrown inside the try so that an empty net takes the same error path as a reader exception.
    if (model->impl_->net.empty()) throw std::runtime_error("empty network");
    model->impl_->net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    model->impl_->net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
  } catch (const std::exception& e) {
    NSError::Report(error, kDomain, 2, "model " + path + " refused by the reader: " + e.what());
    return nullptr;
  }
  return model;
}

std::vector<std::string> MLModel::inputNames() const {
  std::vector<std::string> names;
  for (const auto& v : impl_->summary.inputs) names.push_back(v.name);
  return names;
}

std::vector<std::string> MLModel::outputNames() const {
  std::vector<std::string> names;
  for (const auto& v : impl_->summary.outputs) names.push_back(v.name);
  return names;
}

NSRef<MLDictionaryFeatureProvider> MLModel::predictionFromFeatures(const MLFeatureProvider& input,
                                                                   NSError** error) {
  // Held from the first setInput until the outputs are copied, since another call would overwrite
  // the net's inputs and the result Mats may still share its memory.
  std::lock_guard<std::mutex> lock(impl_->mutex);
  try {
    for (const onnxmodel::ValueInfo& info : impl_->summary.inputs) {
      const NSRef<MLFeatureValue> value = input.featureValueForName(info.name);
      // A missing value and an image value both end up as a null array here.
      MLMultiArray* array = value ? value->multiArrayValue() : nullptr;
      if (array == nullptr) {
        NSError::Report(error, kDomain, 3, "no multi-array for input " + info.name);
        return nullptr;
      }
      std::vector<int> dims;
      int64_t total = 1;
      // Stops at the first open size. For {-1, 3, 224, 224} dims stays empty, its length differs
      // from 4, and the array's whole shape is used instead.
      for (int64_t d : info.dims) {
        if (d <= 0) break;
        dims.push_back(static_cast<int>(d));
        total *= d;
      }
      if (dims.size() != info.dims.size()) {  // sizes the model leaves open: the array's
        dims.clear();
        for (int64_t d : array->shape()) dims.push_back(static_cast<int>(d));
        total = array->count();
      }
      // With fixed sizes only the element count has to match: an array of shape {3, 224, 224} fits
      // an input of {1, 3, 224, 224}, both holding 150528 floats. An input without dimensions is
      // refused.
      if (dims.empty() || total != array->count()) {
        NSError::Report(error, kDomain, 3, "input " + info.name + " has the wrong size");
        return nullptr;
      }
      // The Mat header only borrows the array's memory; the clone frees the net from the array's
      // lifetime and later changes.
      impl_->net.setInput(
          cv::Mat(static_cast<int>(dims.size()), dims.data(), CV_32F, array->dataPointer()).clone(),
          info.name);
    }
    std::vector<cv::String> names;
    for (const auto& v : impl_->summary.outputs) names.push_back(v.name);
    std::vector<cv::Mat> results;
    impl_->net.forward(results, names);
    std::map<std::string, NSRef<MLFeatureValue>> values;
    for (size_t i = 0; i < results.size() && i < names.size(); ++i) {
      // The memcpy below needs one unbroken block of floats, so gaps are removed first and other
      // depths converted.
      cv::Mat r = results[i].isContinuous() ? results[i] : results[i].clone();
      if (r.depth() != CV_32F) r.convertTo(r, CV_32F);
      // An array with its own storage, so the result stays valid when the net runs again.
      NSRef<MLMultiArray> array = NSRef<MLMultiArray>::Adopt(
          new MLMultiArray(std::vector<int64_t>(r.size.p, r.size.p + r.dims)));
      std::memcpy(array->dataPointer(), r.ptr<float>(), r.total() * sizeof(float));
      values[names[i]] = MLFeatureValue::featureValueWithMultiArray(array.get());
    }
    return NSRef<MLDictionaryFeatureProvider>::Adopt(new MLDictionaryFeatureProvider(values));
  } catch (const std::exception& e) {
    NSError::Report(error, kDomain, 4, std::string("prediction failed: ") + e.what());
    return nullptr;
  }
}
