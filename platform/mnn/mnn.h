// The MNN inference calls the learned-model runtime makes: an interpreter made from a model
// file, a session, input and output tensors by name, and the image converter. Models are ONNX
// files run by OpenCV's dnn module; nothing of OpenCV shows here, and its exceptions end as
// error codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace MNN {

enum ErrorCode {
  NO_ERROR = 0,
  OUT_OF_MEMORY = 1,
  NOT_SUPPORT = 2,
  COMPUTE_SIZE_ERROR = 3,
  NO_EXECUTION = 4,
  INVALID_VALUE = 5,
  INPUT_DATA_ERROR = 10,
};

// Float tensors in host memory.
class Tensor {
 public:
  enum DimensionType {
    TENSORFLOW,  // NHWC
    CAFFE,       // NCHW
    CAFFE_C4,    // NC4HW4
  };

  // `shape` in the order of `type` (N, H, W, C for TENSORFLOW, else N, C, H, W); filled with 0.
  Tensor(const std::vector<int>& shape, DimensionType type);
  // A host tensor of the same shape as `tensor`, laid out as `type`; with allocMemory false
  // it holds no data until a copy gives it some.
  Tensor(const Tensor* tensor, DimensionType type, bool allocMemory = true);

  std::vector<int> shape() const;
  DimensionType getDimensionType() const { return type_; }
  int dimensions() const { return static_cast<int>(dims_.size()); }
  int elementSize() const;  // product of shape()
  template <typename T>
  T* host() {
    return reinterpret_cast<T*>(data_.data());
  }
  template <typename T>
  const T* host() const {
    return reinterpret_cast<const T*>(data_.data());
  }
  size_t size() const { return data_.size() * sizeof(float); }  // bytes of host data

  // Copies into a tensor of the same logical shape, converting the layout; false when the
  // shapes differ or the layouts cannot be converted (only 4-D tensors change layout).
  bool copyToHostTensor(Tensor* hostTensor) const;
  bool copyFromHostTensor(const Tensor* hostTensor) { return hostTensor->copyToHostTensor(this); }

  // The stand-in's own: logical dimensions (N, C, H, W order for 4-D tensors) and reshaping.
  const std::vector<int>& logicalDims() const { return dims_; }
  void reshapeCaffe(const std::vector<int>& dims);

 private:
  size_t Offset(size_t n, size_t c, size_t y, size_t x) const;

  std::vector<int> dims_;
  DimensionType type_;
  std::vector<float> data_;
};

struct ScheduleConfig {
  int numThread = 4;
};

class Session;

class Interpreter {
 public:
  // nullptr for a file that cannot be read, is over 256 MiB, or is no model the reader takes.
  static Interpreter* createFromFile(const char* file);
  static Interpreter* createFromBuffer(const void* buffer, size_t size);
  static void destroy(Interpreter* net) { delete net; }
  ~Interpreter();
  Interpreter(const Interpreter&) = delete;
  Interpreter& operator=(const Interpreter&) = delete;

  // nullptr when an input has a size the model does not fix, or one too large to hold.
  Session* createSession(const ScheduleConfig& config);
  bool releaseSession(Session* session);
  ErrorCode runSession(Session* session) const;
  // A null name asks for the first input (output); an unknown name answers nullptr.
  Tensor* getSessionInput(const Session* session, const char* name);
  Tensor* getSessionOutput(const Session* session, const char* name);

  // The stand-in's own: names of the model's inputs and outputs, in file order.
  std::vector<std::string> inputNames() const;
  std::vector<std::string> outputNames() const;

 private:
  struct Impl;
  explicit Interpreter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

namespace CV {

enum ImageFormat { RGBA = 0, RGB = 1, BGR = 2, GRAY = 3, BGRA = 4 };
enum Filter { NEAREST = 0, BILINEAR = 1, BICUBIC = 2 };

// Writes 8-bit packed pixels into a float tensor of one image: value = (pixel - mean[c]) *
// normal[c] for destination channel c.
class ImageProcess {
 public:
  struct Config {
    Filter filterType = NEAREST;
    ImageFormat sourceFormat = RGBA;
    ImageFormat destFormat = RGBA;
    float mean[4] = {0, 0, 0, 0};
    float normal[4] = {1, 1, 1, 1};
  };

  // nullptr for a source other than BGRA, RGBA, BGR, RGB or a destination other than RGB, BGR.
  static ImageProcess* create(const Config& config, const Tensor* dstTensor = nullptr);
  static void destroy(ImageProcess* process) { delete process; }

  // stride 0: rows are packed. Fails on a null or empty image, a stride shorter than a row, or
  // a tensor that is not one image of three channels of ih x iw.
  ErrorCode convert(const uint8_t* source, int iw, int ih, int stride, Tensor* dest);

 private:
  explicit ImageProcess(const Config& config) : config_(config) {}
  Config config_;
};

}  // namespace CV
}  // namespace MNN
