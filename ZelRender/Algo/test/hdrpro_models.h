// HDR-shaped ONNX models for the learned HDR tests and benchmark: "lowres_input:0"
// (1, 3, 256, 256), global average pooling, one 1 x 1 convolution to `outputs` values,
// flattened to (1, outputs). The convolution's weights and bias set the grid they predict.
#pragma once

#include <string>

#include "onnx_fixtures.h"

namespace hdrpro_test {

enum class Grid {
  kIdentity,  // every cell the identity: out_k = c_k
  kSwap,      // red and blue exchanged: out_r = c_b, out_b = c_r
  kMeans,     // every cell the constant offset of the input's mean of network channel k
  kFirstSliceIdentity,  // the first depth slice the identity, the other seven kSwap
};

inline std::string GridModelScript(Grid grid, int outputs = 24576,
                                   const std::string& output = "output_coefficients") {
  const char* mode = grid == Grid::kIdentity ? "identity"
                     : grid == Grid::kSwap   ? "swap"
                     : grid == Grid::kMeans  ? "means"
                                             : "sliced";
  return "C = " + std::to_string(outputs) + "\nmode = '" + mode + "'\noutput = '" + output +
         "'\n" + R"(W = np.zeros([C, 3, 1, 1], np.float32)
B = np.zeros([C], np.float32)
idx = np.arange(C)
k = np.minimum(idx // 8192, 2)
j = idx % 4
if mode == 'identity':
    B[j == k] = 1
elif mode == 'swap':
    B[j == 2 - k] = 1
elif mode == 'sliced':
    first = (idx % 8192) // 1024 == 0
    B[first & (j == k)] = 1
    B[~first & (j == 2 - k)] = 1
else:
    sel = idx[j == 3]
    W[sel, k[sel], 0, 0] = 1
inits = [numpy_helper.from_array(W, 'w'), numpy_helper.from_array(B, 'b'),
         numpy_helper.from_array(np.array([1, C], np.int64), 'shape')]
nodes = [
    helper.make_node('GlobalAveragePool', ['lowres_input:0'], ['m']),
    helper.make_node('Conv', ['m', 'w', 'b'], ['c'], kernel_shape=[1, 1]),
    helper.make_node('Reshape', ['c', 'shape'], [output]),
]
g = helper.make_graph(nodes, 'hdr_grid',
    [helper.make_tensor_value_info('lowres_input:0', TensorProto.FLOAT, [1, 3, 256, 256])],
    [helper.make_tensor_value_info(output, TensorProto.FLOAT, [1, C])], inits)
m = helper.make_model(g, opset_imports=[helper.make_opsetid('', 11)])
m.ir_version = 6
onnx.save(m, out)
)";
}

// Declares "output_coefficients" but no node makes it: the session cannot run.
inline std::string UnrunnableModelScript() {
  return R"(one = numpy_helper.from_array(np.ones([1], np.float32), 'one')
g = helper.make_graph([helper.make_node('Mul', ['lowres_input:0', 'one'], ['y'])], 'broken',
    [helper.make_tensor_value_info('lowres_input:0', TensorProto.FLOAT, [1, 3, 256, 256])],
    [helper.make_tensor_value_info('output_coefficients', TensorProto.FLOAT, [1, 24576])], [one])
m = helper.make_model(g, opset_imports=[helper.make_opsetid('', 11)])
m.ir_version = 6
onnx.save(m, out)
)";
}

}  // namespace hdrpro_test
