/*
 * Keeps up to three kinds of input side by side and answers a prediction's questions from them.
 * Each setter replaces only its own kind, so several can be set at once; featureNames then lists
 * one kind, while featureValueForName searches them all.
 */
#include "learnedmodel/ml_model_input.h"

namespace orvo {

void OrvoMLModelInput::setBufferInput(CVPixelBufferRef buffer_in,
                                      std::optional<std::string> name) {
  buffer = buffer_in;
  inputImageName = std::move(name);
}

void OrvoMLModelInput::setMLMultiArrayInput(MLMultiArray* feature_in,
                                            std::optional<std::string> name) {
  // Takes a reference of its own, so the array outlives the caller's.
  feature = NSRef<MLMultiArray>::Retain(feature_in);
  inputFeatureName = std::move(name);
}

void OrvoMLModelInput::setDictionaryInput(std::shared_ptr<Dictionary> dictionary_in) {
  dictionary = std::move(dictionary_in);
}

std::optional<std::set<std::string>> OrvoMLModelInput::featureNames() const {
  // An empty dictionary still counts as set: the answer is an empty set, not nullopt, and hides
  // the other names.
  if (dictionary) {
    std::set<std::string> names;
    for (const auto& entry : *dictionary) names.insert(entry.first);
    return names;
  }
  if (inputFeatureName) return std::set<std::string>{*inputFeatureName};
  if (inputImageName) return std::set<std::string>{*inputImageName};
  return std::nullopt;
}

NSRef<MLFeatureValue> OrvoMLModelInput::featureValueForName(const std::string& name) const {
  if (inputImageName && name == *inputImageName)
    return MLFeatureValue::featureValueWithPixelBuffer(buffer);
  if (inputFeatureName && name == *inputFeatureName)
    return MLFeatureValue::featureValueWithMultiArray(feature.get());
  if (dictionary) {
    const auto it = dictionary->find(name);
    if (it != dictionary->end()) return MLFeatureValue::featureValueWithMultiArray(it->second.get());
  }
  return nullptr;
}

}  // namespace orvo
