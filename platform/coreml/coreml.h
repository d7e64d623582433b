// The Core ML calls of the learned-model runtime: float multi-arrays, feature values and
// providers, custom layers created by class name, and a model that loads an ONNX file and
// predicts from a provider. Models run on OpenCV's dnn module; each node whose op type is a
// registered custom-layer class runs through that layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "platform/corevideo/cv_pixel_buffer.h"
#include "platform/system/ns_object.h"

enum MLMultiArrayDataType : long { MLMultiArrayDataTypeFloat32 = 0x10000 | 32 };

// A float32 array with its shape; owns its data or borrows the caller's.
class MLMultiArray : public NSObject {
 public:
  // Zero-filled; throws std::bad_alloc like new.
  explicit MLMultiArray(std::vector<int64_t> shape);
  // Over memory the caller keeps alive for the life of the array.
  MLMultiArray(float* data, std::vector<int64_t> shape);

  const std::vector<int64_t>& shape() const { return shape_; }
  int64_t count() const;
  MLMultiArrayDataType dataType() const { return MLMultiArrayDataTypeFloat32; }
  float* dataPointer() const { return data_; }

 private:
  std::vector<int64_t> shape_;
  std::vector<float> own_;
  float* data_ = nullptr;
};

enum MLFeatureType : long { MLFeatureTypeInvalid = 0, MLFeatureTypeImage = 4, MLFeatureTypeMultiArray = 5 };

class MLFeatureValue : public NSObject {
 public:
  static NSRef<MLFeatureValue> featureValueWithMultiArray(MLMultiArray* array);
  static NSRef<MLFeatureValue> featureValueWithPixelBuffer(CVPixelBufferRef buffer);  // retained
  ~MLFeatureValue() override;

  MLFeatureType type() const { return type_; }
  MLMultiArray* multiArrayValue() const { return array_.get(); }  // nullptr for an image
  CVPixelBufferRef imageBufferValue() const { return buffer_; }  // nullptr for an array

 private:
  MLFeatureValue() = default;
  MLFeatureType type_ = MLFeatureTypeInvalid;
  NSRef<MLMultiArray> array_;
  CVPixelBufferRef buffer_ = nullptr;
};

// What a prediction reads its inputs from. std::nullopt stands for nil.
class MLFeatureProvider {
 public:
  virtual ~MLFeatureProvider() = default;
  virtual std::optional<std::set<std::string>> featureNames() const = 0;
  virtual NSRef<MLFeatureValue> featureValueForName(const std::string& featureName) const = 0;
};

// A provider over a dictionary of named values (the results of a prediction).
class MLDictionaryFeatureProvider : public NSObject, public MLFeatureProvider {
 public:
  explicit MLDictionaryFeatureProvider(std::map<std::string, NSRef<MLFeatureValue>> values)
      : values_(std::move(values)) {}
  std::optional<std::set<std::string>> featureNames() const override;
  NSRef<MLFeatureValue> featureValueForName(const std::string& featureName) const override;

 private:
  std::map<std::string, NSRef<MLFeatureValue>> values_;
};

// One value of a custom layer's parameters: a text or a number.
class MLParameterValue {
 public:
  MLParameterValue() = default;
  MLParameterValue(std::string text) : value_(std::move(text)) {}
  MLParameterValue(double number) : value_(number) {}
  bool isString() const { return std::holds_alternative<std::string>(value_); }
  std::string stringValue() const;  // a number as text
  bool boolValue() const { return doubleValue() != 0; }
  int intValue() const;
  double doubleValue() const;

 private:
  std::variant<std::monostate, std::string, double> value_;
};
using MLParameterDictionary = std::map<std::string, MLParameterValue>;

// A layer that Core ML creates by class name when a model names it. Shapes have five
// dimensions: sequence, batch, channel, height, width.
class MLCustomLayer {
 public:
  virtual ~MLCustomLayer() = default;
  virtual bool setWeightData(const std::vector<std::vector<uint8_t>>& weights, NSError** error) = 0;
  // An empty answer fails the prediction.
  virtual std::vector<std::vector<int64_t>> outputShapesForInputShapes(
      const std::vector<std::vector<int64_t>>& inputShapes, NSError** error) = 0;
  virtual bool evaluateOnCPUWithInputs(const std::vector<MLMultiArray*>& inputs,
                                       const std::vector<MLMultiArray*>& outputs,
                                       NSError** error) = 0;
};

// Custom layers by class name (what the object runtime's class lookup does on a Mac).
using MLCustomLayerFactory =
    std::function<std::shared_ptr<MLCustomLayer>(const MLParameterDictionary&, NSError**)>;
void MLRegisterCustomLayerClass(const std::string& className, MLCustomLayerFactory factory);
// nullptr, with an error, for a class nobody registered.
std::shared_ptr<MLCustomLayer> MLCreateCustomLayer(const std::string& className,
                                                   const MLParameterDictionary& parameters,
                                                   NSError** error);

class MLModel : public NSObject {
 public:
  // Refuses a missing file, one over 256 MiB, one the reader rejects, or a node naming a
  // custom layer that cannot be created; nullptr then, with the reason in *error.
  static NSRef<MLModel> modelWithContentsOfFile(const std::string& path, NSError** error);
  ~MLModel() override;

  std::vector<std::string> inputNames() const;
  std::vector<std::string> outputNames() const;

  // Asks the provider for each model input by name (a multi-array of the input's element
  // count); the results are the model's outputs by name. nullptr, with an error, on failure.
  NSRef<MLDictionaryFeatureProvider> predictionFromFeatures(const MLFeatureProvider& input,
                                                            NSError** error);

 private:
  struct Impl;
  MLModel();
  std::unique_ptr<Impl> impl_;
};
