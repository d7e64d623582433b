// The outline of an ONNX model file (graph inputs and outputs with their dimensions, the op
// type of every node), read with bounds from outside bytes before anything is built from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace onnxmodel {

// Larger model files are refused before they are read.
constexpr uint64_t kMaxModelBytes = 256ull << 20;

struct ValueInfo {
  std::string name;
  std::vector<int64_t> dims;  // -1 where the file gives no fixed size
};

struct Summary {
  std::vector<ValueInfo> inputs;  // graph inputs that are not initialisers
  std::vector<ValueInfo> outputs;
  std::vector<std::string> op_types;
};

// Parses the outline; false, with the reason in *error, on malformed bytes or a model without
// graph, inputs or outputs.
bool ParseSummary(const void* data, size_t size, Summary* summary, std::string* error);

// Reads a model file whole (a missing file, one that is not a regular file or one over
// kMaxModelBytes is refused before any buffer is made) and parses its outline.
bool LoadModelFile(const std::string& path, std::vector<char>* bytes, Summary* summary,
                   std::string* error);

}  // namespace onnxmodel
