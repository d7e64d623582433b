/*
 * Builds small ONNX models for tests by generating Python source and running it. The script
 * functions return only the text that makes and saves a graph; WriteOnnxModel puts the imports and
 * the `out` path in front of that text, writes the whole next to the model and runs it. The
 * scripts rely on the names this prologue binds, so they do not run on their own.
 */
#include "onnx_fixtures.h"

#include <fstream>

#include "vlm_test/test_support.h"

namespace orvo_test {

int WriteOnnxModel(const std::string& script, const std::string& path, std::string* log) {
  // The source is left beside the model, so each model needs its own path.
  const std::string py = path + ".py";
  {
    // The inner scope closes the stream, which flushes the script to disk before the interpreter
    // opens it.
    std::ofstream f(py);
    // An ImportError from onnx or numpy ends the run with status 77 before any model code.
    f << "import sys\n"
         "try:\n"
         "    import onnx\n"
         "    import numpy as np\n"
         "    from onnx import helper, TensorProto, numpy_helper\n"
         "except ImportError:\n"
         "    sys.exit(77)\n"
         "out = sys.argv[1]\n"
      << script << "\n";
  }
  return vlm_test::RunProgram({"/usr/bin/python3", py, path}, log);
}

std::string IdentityModelScript(int height, int width, const std::string& input,
                                const std::string& output) {
  // Height 4 and width 6 give "[1, 3, 4, 6]".
  const std::string shape = "[1, 3, " + std::to_string(height) + ", " + std::to_string(width) + "]";
  // The one-element initializer broadcasts over the whole input. The tensor names are pasted into
  // single-quoted Python literals, so they must not contain a quote.
  return "one = numpy_helper.from_array(np.ones([1], np.float32), 'one')\n"
         "node = helper.make_node('Mul', ['" + input + "', 'one'], ['" + output + "'])\n"
         "g = helper.make_graph([node], 'identity',\n"
         "    [helper.make_tensor_value_info('" + input + "', TensorProto.FLOAT, " + shape + ")],\n"
         "    [helper.make_tensor_value_info('" + output + "', TensorProto.FLOAT, " + shape + ")],\n"
         "    [one])\n"
         "m = helper.make_model(g, opset_imports=[helper.make_opsetid('', 11)])\n"
         "m.ir_version = 6\n"
         "onnx.save(m, out)\n";
}

std::string HdrShapedModelScript() {
  // The sides go 256 -> 128 -> 64 through the strided convolutions and 16 after the pool, so the
  // reshape gets 96 * 16 * 16 = 24576 values. The weights are drawn in list order from one seeded
  // generator: reordering `inits` changes them.
  return R"(rng = np.random.default_rng(29)
def w(name, shape):
    return numpy_helper.from_array((rng.standard_normal(shape) * 0.1).astype(np.float32), name)
inits = [w('w1', [16, 3, 3, 3]), w('b1', [16]), w('w2', [32, 16, 3, 3]), w('b2', [32]),
         w('w3', [96, 32, 1, 1]), w('b3', [96]),
         numpy_helper.from_array(np.array([1, 24576], np.int64), 'shape')]
nodes = [
    helper.make_node('Conv', ['lowres_input:0', 'w1', 'b1'], ['c1'], kernel_shape=[3, 3], strides=[2, 2], pads=[1, 1, 1, 1]),
    helper.make_node('Relu', ['c1'], ['r1']),
    helper.make_node('Conv', ['r1', 'w2', 'b2'], ['c2'], kernel_shape=[3, 3], strides=[2, 2], pads=[1, 1, 1, 1]),
    helper.make_node('Relu', ['c2'], ['r2']),
    helper.make_node('MaxPool', ['r2'], ['p2'], kernel_shape=[4, 4], strides=[4, 4]),
    helper.make_node('Conv', ['p2', 'w3', 'b3'], ['c3'], kernel_shape=[1, 1]),
    helper.make_node('Reshape', ['c3', 'shape'], ['output_coefficients']),
]
g = helper.make_graph(nodes, 'hdr_shaped',
    [helper.make_tensor_value_info('lowres_input:0', TensorProto.FLOAT, [1, 3, 256, 256])],
    [helper.make_tensor_value_info('output_coefficients', TensorProto.FLOAT, [1, 24576])], inits)
m = helper.make_model(g, opset_imports=[helper.make_opsetid('', 11)])
m.ir_version = 6
onnx.save(m, out)
)";
}

}  // namespace orvo_test
