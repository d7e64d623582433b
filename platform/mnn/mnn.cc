/*
 * Loads ONNX models into OpenCV's dnn module, runs them on the CPU and moves data between tensor
 * layouts. An interpreter parses the model once; each session then holds its own input and output
 * tensors, which the caller fills, directly or through the image converter, before a run and reads
 * after it. Tensors keep their dimensions in N, C, H, W order whatever their memory layout, and
 * runs convert inputs to planar form first. All sessions of an interpreter share one net, which a
 * run modifies, so their runs must not overlap.
 */
#include "platform/mnn/mnn.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include "platform/mnn/onnx_model.h"

namespace MNN {
namespace {

// A session's inputs are refused above this many floats in all (1 GiB).
constexpr int64_t kMaxTensorElements = int64_t(1) << 28;

// A negative dimension counts as 0. An empty list gives 1, so a tensor without dimensions holds
// one float.
int64_t Product(const std::vector<int>& dims) {
  int64_t n = 1;
  for (int d : dims) n *= std::max(d, 0);
  return n;
}

}  // namespace

// ---- Tensor ----

Tensor::Tensor(const std::vector<int>& shape, DimensionType type) : dims_(shape), type_(type) {
  // Only the bookkeeping is permuted: {1, 224, 224, 3} is kept as {1, 3, 224, 224}, while type_
  // tells Offset how the floats really lie.
  if (type == TENSORFLOW && shape.size() == 4) dims_ = {shape[0], shape[3], shape[1], shape[2]};
  int64_t count = Product(dims_);
  // Channels are stored in blocks of four, so their number is rounded up: 1 x 3 x 2 x 2 takes 16
  // floats, not 12.
  if (type == CAFFE_C4 && dims_.size() == 4)
    count = int64_t(std::max(dims_[0], 0)) * ((std::max(dims_[1], 0) + 3) / 4) * 4 *
            std::max(dims_[2], 0) * std::max(dims_[3], 0);
  data_.assign(static_cast<size_t>(count), 0.0f);
}

// Delegates as CAFFE because logicalDims() is already in N, C, H, W order; passing TENSORFLOW
// would permute it a second time. The real type is set afterwards, and only CAFFE_C4 then needs a
// different amount of storage.
Tensor::Tensor(const Tensor* tensor, DimensionType type, bool allocMemory)
    : Tensor(tensor->logicalDims(), CAFFE) {
  type_ = type;
  if (type == CAFFE_C4 && dims_.size() == 4) {
    data_.assign(static_cast<size_t>(int64_t(dims_[0]) * ((dims_[1] + 3) / 4) * 4 * dims_[2] *
                                     dims_[3]),
                 0.0f);
  }
  if (!allocMemory) data_.clear();
}

std::vector<int> Tensor::shape() const {
  if (type_ == TENSORFLOW && dims_.size() == 4) return {dims_[0], dims_[2], dims_[3], dims_[1]};
  return dims_;
}

// Leaves out the padding of CAFFE_C4, so size() can be larger than this count times sizeof(float).
int Tensor::elementSize() const { return static_cast<int>(Product(dims_)); }

// Old contents are lost, and pointers taken from host() before the call may no longer be valid.
void Tensor::reshapeCaffe(const std::vector<int>& dims) {
  dims_ = dims;
  type_ = CAFFE;
  data_.assign(static_cast<size_t>(Product(dims)), 0.0f);
}

// Needs four dimensions; callers check that first. For dims {1, 3, 2, 2} and c = 2, y = 1, x = 0
// the result is 8 in TENSORFLOW, 10 in CAFFE and 10 in CAFFE_C4, where channel 2 is lane 2 of
// block 0.
size_t Tensor::Offset(size_t n, size_t c, size_t y, size_t x) const {
  const size_t C = dims_[1], H = dims_[2], W = dims_[3];
  switch (type_) {
    case TENSORFLOW: return ((n * H + y) * W + x) * C + c;
    case CAFFE_C4: return (((n * ((C + 3) / 4) + c / 4) * H + y) * W + x) * 4 + c % 4;
    default: return ((n * C + c) * H + y) * W + x;
  }
}

bool Tensor::copyToHostTensor(Tensor* hostTensor) const {
  if (hostTensor == nullptr || hostTensor->dims_ != dims_) return false;
  // With equal layouts the storage is copied whole, padding included, so this works for any number
  // of dimensions.
  if (hostTensor->type_ == type_) {
    hostTensor->data_ = data_;
    return true;
  }
  if (dims_.size() != 4) return false;
  Tensor& dst = *hostTensor;
  // Sizes the destination, which may hold no data yet, and zeroes the padding lanes that the loop
  // below never writes.
  if (dst.type_ == CAFFE_C4)
    dst.data_.assign(size_t(dims_[0]) * ((dims_[1] + 3) / 4) * 4 * dims_[2] * dims_[3], 0.0f);
  else
    dst.data_.assign(static_cast<size_t>(Product(dims_)), 0.0f);
  for (size_t n = 0; n < size_t(dims_[0]); ++n)
    for (size_t c = 0; c < size_t(dims_[1]); ++c)
      for (size_t y = 0; y < size_t(dims_[2]); ++y)
        for (size_t x = 0; x < size_t(dims_[3]); ++x)
          dst.data_[dst.Offset(n, c, y, x)] = data_[Offset(n, c, y, x)];
  return true;
}

// ---- Interpreter ----

class Session {
 public:
  // The tensor sits behind a pointer so that its address, handed out by getSessionInput and
  // getSessionOutput, stays the same when the vector grows.
  struct Named {
    std::string name;
    std::unique_ptr<Tensor> tensor;
  };
  std::vector<Named> inputs, outputs;
};

struct Interpreter::Impl {
  onnxmodel::Summary summary;
  cv::dnn::Net net;
  std::vector<std::unique_ptr<Session>> sessions;
};

Interpreter::Interpreter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because deleting Impl needs its complete type, which the header does not have.
Interpreter::~Interpreter() = default;

Interpreter* Interpreter::createFromFile(const char* file) {
  if (file == nullptr) return nullptr;
  std::vector<char> bytes;
  onnxmodel::Summary summary;
  std::string error;
  if (!onnxmodel::LoadModelFile(file, &bytes, &summary, &error)) return nullptr;
  // The buffer is parsed again there; the summary and error filled in above are dropped.
  return createFromBuffer(bytes.data(), bytes.size());
}

Interpreter* Interpreter::createFromBuffer(const void* buffer, size_t size) {
  if (buffer == nullptr || size == 0 || size > onnxmodel::kMaxModelBytes) return nullptr;
  try {
    auto impl = std::make_unique<Impl>();
    std::string error;
    // The summary supplies the names and shapes for createSession, and a model it refuses never
    // reaches OpenCV.
    if (!onnxmodel::ParseSummary(buffer, size, &impl->summary, &error)) return nullptr;
    impl->net = cv::dnn::readNetFromONNX(static_cast<const char*>(buffer), size);
    if (impl->net.empty()) return nullptr;
    impl->net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    impl->net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
    return new Interpreter(std::move(impl));
  } catch (...) {
    return nullptr;
  }
}

Session* Interpreter::createSession(const ScheduleConfig&) {
  try {
    auto session = std::make_unique<Session>();
    int64_t total = 0;  // over all inputs
    for (const onnxmodel::ValueInfo& in : impl_->summary.inputs) {
      std::vector<int> dims;
      int64_t count = 1;
      for (int64_t d : in.dims) {
        if (d <= 0 || d > kMaxTensorElements) return nullptr;
        // Both factors are at most 2^28, so the product is at most 2^56 and cannot overflow;
        // checking after each step keeps that true for the next.
        count *= d;
        if (count > kMaxTensorElements) return nullptr;
        dims.push_back(static_cast<int>(d));
      }
      total += count;
      // Checked before this input's tensor is allocated, so many inputs of acceptable size cannot
      // add up past the limit.
      if (total > kMaxTensorElements) return nullptr;
      session->inputs.push_back({in.name, std::make_unique<Tensor>(dims, Tensor::CAFFE)});
    }
    for (const onnxmodel::ValueInfo& out : impl_->summary.outputs)
      // No data until the session has run.
      session->outputs.push_back({out.name, std::make_unique<Tensor>(std::vector<int>{0},
                                                                     Tensor::CAFFE)});
    impl_->sessions.push_back(std::move(session));
    // The interpreter keeps ownership; the pointer is valid until releaseSession or the
    // interpreter's destruction.
    return impl_->sessions.back().get();
  } catch (...) {
    return nullptr;
  }
}

// Compares addresses only, so null or another interpreter's session gives false. Success also
// destroys the session's tensors, and pointers to them dangle.
bool Interpreter::releaseSession(Session* session) {
  auto& all = impl_->sessions;
  auto it = std::find_if(all.begin(), all.end(),
                         [session](const std::unique_ptr<Session>& s) { return s.get() == session; });
  if (it == all.end()) return false;
  all.erase(it);
  return true;
}

ErrorCode Interpreter::runSession(Session* session) const {
  if (session == nullptr) return INVALID_VALUE;
  try {
    for (Session::Named& in : session->inputs) {
      Tensor* t = in.tensor.get();
      std::unique_ptr<Tensor> planar;
      if (t->getDimensionType() != Tensor::CAFFE) {
        planar = std::make_unique<Tensor>(t, Tensor::CAFFE);
        if (!t->copyToHostTensor(planar.get())) return INPUT_DATA_ERROR;
      }
      Tensor* source = planar ? planar.get() : t;
      const std::vector<int>& dims = source->logicalDims();
      // This Mat is a header over the tensor's own memory, so an input already in CAFFE layout is
      // not copied here.
      const cv::Mat blob(static_cast<int>(dims.size()), dims.data(), CV_32F, source->host<float>());
      // The net keeps the header only; a converted copy must outlive this loop.
      impl_->net.setInput(planar ? blob.clone() : blob, in.name);
    }
    std::vector<cv::String> names;
    for (const Session::Named& out : session->outputs) names.push_back(out.name);
    std::vector<cv::Mat> results;
    // Results come back in the order of `names`, which is why outputs are matched by index below.
    impl_->net.forward(results, names);
    if (results.size() != session->outputs.size()) return COMPUTE_SIZE_ERROR;
    for (size_t i = 0; i < results.size(); ++i) {
      cv::Mat r = results[i];
      if (r.depth() != CV_32F) return NOT_SUPPORT;
      // The memcpy below reads one unbroken block, so a result with gaps between its rows is
      // packed first.
      if (!r.isContinuous()) r = r.clone();
      std::vector<int> dims(r.size.p, r.size.p + r.dims);
      Tensor& out = *session->outputs[i].tensor;
      // Outputs get their shape only here, from the actual result. The Tensor pointer survives a
      // run, but host() must be called again after it. If a later output fails, the earlier ones
      // already hold new data.
      out.reshapeCaffe(dims);
      if (r.total() != static_cast<size_t>(out.elementSize())) return COMPUTE_SIZE_ERROR;
      std::memcpy(out.host<float>(), r.ptr<float>(), r.total() * sizeof(float));
    }
    return NO_ERROR;
  } catch (const cv::Exception&) {
    return COMPUTE_SIZE_ERROR;
  } catch (const std::bad_alloc&) {
    // Standard allocations end here; OpenCV reports its own failed matrix allocations as
    // cv::Exception, which the handler above turns into COMPUTE_SIZE_ERROR.
    return OUT_OF_MEMORY;
  } catch (...) {
    return INVALID_VALUE;
  }
}

namespace {
// If a name occurs twice, the first entry wins.
Tensor* Find(std::vector<Session::Named>& list, const char* name) {
  if (list.empty()) return nullptr;
  if (name == nullptr) return list.front().tensor.get();
  for (Session::Named& n : list)
    if (n.name == name) return n.tensor.get();
  return nullptr;
}
}  // namespace

Tensor* Interpreter::getSessionInput(const Session* session, const char* name) {
  // The session is taken as const, yet the tensor must be writable for the caller to fill it,
  // hence the cast.
  return session ? Find(const_cast<Session*>(session)->inputs, name) : nullptr;
}

Tensor* Interpreter::getSessionOutput(const Session* session, const char* name) {
  return session ? Find(const_cast<Session*>(session)->outputs, name) : nullptr;
}

std::vector<std::string> Interpreter::inputNames() const {
  std::vector<std::string> names;
  for (const auto& in : impl_->summary.inputs) names.push_back(in.name);
  return names;
}

std::vector<std::string> Interpreter::outputNames() const {
  std::vector<std::string> names;
  for (const auto& out : impl_->summary.outputs) names.push_back(out.name);
  return names;
}

// ---- ImageProcess ----

namespace CV {

ImageProcess* ImageProcess::create(const Config& config, const Tensor*) {
  const auto source_ok = [](ImageFormat f) { return f == BGRA || f == RGBA || f == BGR || f == RGB; };
  if (!source_ok(config.sourceFormat)) return nullptr;
  // Config's default destination is RGBA, so a caller has to set destFormat or creation fails.
  if (config.destFormat != RGB && config.destFormat != BGR) return nullptr;
  return new ImageProcess(config);
}

ErrorCode ImageProcess::convert(const uint8_t* source, int iw, int ih, int stride, Tensor* dest) {
  if (source == nullptr || dest == nullptr || iw <= 0 || ih <= 0) return INPUT_DATA_ERROR;
  const std::vector<int>& dims = dest->logicalDims();
  // Logical dimensions are compared, so the same test holds for a destination in any layout.
  if (dims.size() != 4 || dims[0] != 1 || dims[1] != 3 || dims[2] != ih || dims[3] != iw)
    return INPUT_DATA_ERROR;
  const int bpp = (config_.sourceFormat == BGRA || config_.sourceFormat == RGBA) ? 4 : 3;
  const int64_t row = int64_t(iw) * bpp;
  if (stride == 0) stride = static_cast<int>(row);
  if (stride < row) return INPUT_DATA_ERROR;
  // Byte position of red, green and blue in a source pixel.
  const bool source_bgr = config_.sourceFormat == BGRA || config_.sourceFormat == BGR;
  const int rgb_at[3] = {source_bgr ? 2 : 0, 1, source_bgr ? 0 : 2};
  int from[3];
  // from[c] is the source byte for destination channel c. BGRA to RGB gives {2, 1, 0}; BGRA to BGR
  // reverses that to {0, 1, 2}.
  for (int c = 0; c < 3; ++c) from[c] = rgb_at[config_.destFormat == RGB ? c : 2 - c];
  std::unique_ptr<Tensor> planar;
  // The loop writes three separate planes, so another layout goes through a planar copy that is
  // converted at the end.
  if (dest->getDimensionType() != Tensor::CAFFE) planar = std::make_unique<Tensor>(dest, Tensor::CAFFE);
  float* out = (planar ? planar.get() : dest)->host<float>();
  const size_t plane = size_t(iw) * ih;
  const float m0 = config_.mean[0], m1 = config_.mean[1], m2 = config_.mean[2];
  const float n0 = config_.normal[0], n1 = config_.normal[1], n2 = config_.normal[2];
  for (int y = 0; y < ih; ++y) {
    // Widened to 64 bits because y * stride can exceed an int on large images.
    const uint8_t* px = source + int64_t(y) * stride;
    float* r0 = out + size_t(y) * iw;
    float* r1 = r0 + plane;
    float* r2 = r1 + plane;
    for (int x = 0; x < iw; ++x, px += bpp) {
      // Mean and normal follow the destination order: with a BGR destination, index 0 applies to
      // blue. A byte of 255 with mean 127.5 and normal 1/127.5 becomes 1, and 0 becomes -1.
      r0[x] = (px[from[0]] - m0) * n0;
      r1[x] = (px[from[1]] - m1) * n1;
      r2[x] = (px[from[2]] - m2) * n2;
    }
  }
  if (planar && !planar->copyToHostTensor(dest)) return INPUT_DATA_ERROR;
  return NO_ERROR;
}

}  // namespace CV
}  // namespace MNN
