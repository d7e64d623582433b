// ONNX models written at test time by /usr/bin/python3 with the onnx module.
#pragma once

#include <string>

namespace orvo_test {

// Runs `script` (Python source that may use `onnx`, `helper`, `TensorProto`, `numpy as np` and
// `out`, the path to write) to write the model at `path`. Answers 0, 77 when the onnx module
// is missing, or the interpreter's status; `log` receives its output.
int WriteOnnxModel(const std::string& script, const std::string& path, std::string* log);

// Scripts of the models the tests and benchmarks share.
// x (1, 3, H, W) -> y = x * 1 (an identity the importer keeps as a layer).
std::string IdentityModelScript(int height, int width, const std::string& input = "x",
                                const std::string& output = "y");
// The HDR network's shape: "lowres_input:0" (1, 3, 256, 256) -> convolutions, pooling ->
// "output_coefficients" (1, 24576); seeded weights.
std::string HdrShapedModelScript();

}  // namespace orvo_test
