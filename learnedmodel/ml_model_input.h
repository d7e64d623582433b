// Feature providers that hand a Core ML prediction one pixel buffer, one multi-array or a
// dictionary of named multi-arrays. Filled before a prediction, not changed during it.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/coreml/coreml.h"

namespace orvo {

class OrvoMLModelInput : public NSObject, public MLFeatureProvider {
 public:
  using Dictionary = std::map<std::string, NSRef<MLMultiArray>>;

  OrvoMLModelInput() = default;

  // The buffer is not retained: the caller keeps it alive while the provider is in use.
  void setBufferInput(CVPixelBufferRef buffer, std::optional<std::string> inputImageName);
  void setMLMultiArrayInput(MLMultiArray* feature, std::optional<std::string> inputFeatureName);
  void setDictionaryInput(std::shared_ptr<Dictionary> dictionary);

  // The names of one kind of input: the dictionary's keys, else the feature's name, else the
  // image's; nil (std::nullopt) when none is set.
  std::optional<std::set<std::string>> featureNames() const override;
  // The image, the feature, then the dictionary's entry of that name; nil for anything else.
  NSRef<MLFeatureValue> featureValueForName(const std::string& featureName) const override;

  std::optional<std::string> inputImageName;
  std::optional<std::string> inputFeatureName;
  CVPixelBufferRef buffer = nullptr;
  NSRef<MLMultiArray> feature;
  std::shared_ptr<Dictionary> dictionary;
};

// The same provider under its other name.
class MLModelInput : public OrvoMLModelInput {};

}  // namespace orvo
