// Loads a model from the fuzzer's bytes and, when it loads, runs it once on a fixed input.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/mnn/mnn.h"
#include "platform/mnn/onnx_model.h"

namespace {
// Models whose inputs would take more than this many floats are not run (memory bound).
constexpr int64_t kMaxInputElements = int64_t(1) << 20;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  onnxmodel::Summary summary;
  std::string error;
  if (!onnxmodel::ParseSummary(data, size, &summary, &error)) return 0;
  int64_t total = 0;
  for (const onnxmodel::ValueInfo& in : summary.inputs) {
    int64_t count = 1;
    for (int64_t d : in.dims) {
      if (d <= 0 || d > kMaxInputElements) return 0;
      count *= d;
      if (count > kMaxInputElements) return 0;
    }
    total += count;
    if (total > kMaxInputElements) return 0;
  }
  std::unique_ptr<MNN::Interpreter> net(MNN::Interpreter::createFromBuffer(data, size));
  if (!net) return 0;
  MNN::Session* session = net->createSession(MNN::ScheduleConfig());
  if (session == nullptr) return 0;
  for (const std::string& name : net->inputNames()) {
    MNN::Tensor* t = net->getSessionInput(session, name.c_str());
    if (t == nullptr) continue;  // a declared input the session does not bind
    for (int i = 0; i < t->elementSize(); ++i) t->host<float>()[i] = float(i % 17) * 0.25f;
  }
  if (net->runSession(session) == MNN::NO_ERROR) {
    MNN::Tensor* out = net->getSessionOutput(session, nullptr);
    if (out != nullptr) {
      MNN::Tensor host(out, out->getDimensionType());
      out->copyToHostTensor(&host);
    }
  }
  net->releaseSession(session);
  return 0;
}
