// A 3-D colour look-up table for 8-bit three-channel images: output colours on a grid every
// `step` input levels, read from a binary file, blended with another table and applied with
// tetrahedral interpolation.
//
// Layout: a cv::Mat of N² rows by N columns (N = nodes per axis); the entry at row i·N + j,
// column k holds the output for the input (i·step, j·step, k·step), coordinate 0 being the
// first byte of a pixel.
//
// File (native byte order): int32 element type (16 = CV_8UC3), int32 value range, int32 step,
// N³ entries of three bytes, then optionally a 128-byte title and an int32 version.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <type_traits>

#include <opencv2/core.hpp>

#include "Utils/aerror.h"
#include "kerfabase/parallel_rows.h"
#include "logging/llog.h"

namespace lumo {

template <typename T>
class LUT3d {
  static_assert(std::is_integral<T>::value, "LUT3d holds integral values");

 public:
  using Entry = cv::Vec<T, 3>;

  LUT3d() = default;
  // A zero-filled table; a range or step below 1 leaves it empty.
  LUT3d(int range, int step) {
    if (range < 1 || step < 1) return;
    range_ = range;
    step_ = step;
    cube_ = step * step * step;
    nodes_ = NodeCount(range, step);
    table_ = cv::Mat::zeros(nodes_ * nodes_, nodes_, cv::traits::Type<Entry>::value);
  }

  static int NodeCount(int range, int step) { return (range + step - 2) / step + 1; }

  // What is wrong with a file header (element type, value range, step) read from `file`,
  // found before anything is allocated: a range of 2 ... 256 and a step below it give
  // 2 ... 256 nodes; the table must fit in what is left of a seekable file.
  enum class HeaderFault { kNone, kType, kRange, kStep, kShort };
  static HeaderFault CheckFileHeader(FILE* file, int32_t type, int32_t range, int32_t step) {
    if (type != CV_8UC3 || cv::traits::Type<Entry>::value != CV_8UC3) return HeaderFault::kType;
    if (range < 2 || range > 256) return HeaderFault::kRange;
    if (step < 1 || step >= range || (step == 1 && range != 256)) return HeaderFault::kStep;
    const int nodes = NodeCount(range, step);
    const long table_bytes = static_cast<long>(nodes) * nodes * nodes * 3;
    const long rest = BytesLeft(file);
    if (rest >= 0 && rest < table_bytes) return HeaderFault::kShort;
    return HeaderFault::kNone;
  }

  // Reads the file into this table; the caller opens and closes it. A null file or a short
  // header throws std::runtime_error("Read Error!"). The header is checked before anything is
  // allocated; a bad header gives -10 and leaves the table as it was. The version is read only
  // when a title is asked for too.
  aError LoadFromFile(FILE* file, std::string* title = nullptr, int* version = nullptr) {
    int32_t header[3];
    if (file == nullptr || std::fread(header, sizeof(int32_t), 3, file) != 3)
      throw std::runtime_error("Read Error!");
    const int32_t type = header[0], range = header[1], step = header[2];
    switch (CheckFileHeader(file, type, range, step)) {
      case HeaderFault::kNone:
        break;
      case HeaderFault::kType:
        return Refuse(248, "lumo: data type doesn't match. ");
      case HeaderFault::kRange:
        return Refuse(__LINE__, "lumo: LUT file has a bad value range. ");
      case HeaderFault::kStep:
        return Refuse(__LINE__, "lumo: LUT file has a bad step. ");
      case HeaderFault::kShort:
        return Refuse(__LINE__, "lumo: LUT file is shorter than its table. ");
    }
    const int nodes = NodeCount(range, step);
    const long table_bytes = static_cast<long>(nodes) * nodes * nodes * 3;

    // Copies of the table share its pixels: read into new storage.
    cv::Mat table(nodes * nodes, nodes, CV_8UC3);
    if (std::fread(table.data, 1, static_cast<size_t>(table_bytes), file) !=
        static_cast<size_t>(table_bytes))
      throw std::runtime_error("Read Error!");
    table_ = table;
    range_ = range;
    step_ = step;
    cube_ = step * step * step;
    nodes_ = nodes;

    if (title == nullptr) return aError();
    char text[128];
    if (std::fread(text, 1, sizeof(text), file) != sizeof(text)) {
      vlm::LLogMessage("lut3d", "LoadFromFile", 258, vlm::LOG_LEVEL_W).stream() << "lumo: LUT file doesn't have title. ";
      return aError();
    }
    title->clear();
    title->append(text, static_cast<size_t>(std::find(text, text + sizeof(text), '\0') - text));
    if (version == nullptr) return aError();
    *version = 0;
    int32_t v = 0;
    if (std::fread(&v, sizeof(v), 1, file) != 1) {
      vlm::LLogMessage("lut3d", "LoadFromFile", 271, vlm::LOG_LEVEL_W).stream() << "lumo: LUT file doesn't have version. ";
      return aError();
    }
    *version = v;
    return aError();
  }

  // The interpolated output at (c0, c1, c2); the coordinates are clamped in place to
  // 0 .. range − 1. The outputs are not clamped.
  void InterpolateTetrahedral(int& c0, int& c1, int& c2, int out[3]) const {
    const int top = range_ - 1;
    c0 = std::clamp(c0, 0, top);
    c1 = std::clamp(c1, 0, top);
    c2 = std::clamp(c2, 0, top);
    const int s = step_, n = nodes_;
    const int i = c0 / s, j = c1 / s, k = c2 / s;
    const int f[3] = {c0 % s, c1 % s, c2 % s};
    // The far node of the top cell lies past the table when range − 1 is a multiple of the
    // step; its weight is 0 there, so the last node stands in.
    const int i1 = std::min(i + 1, n - 1), j1 = std::min(j + 1, n - 1), k1 = std::min(k + 1, n - 1);
    int order[3];
    AxisOrder(f[0], f[1], f[2], order);
    int idx[3] = {i, j, k};
    const int next[3] = {i1, j1, k1};
    const T* v0 = Node(idx[0], idx[1], idx[2]);
    int sum[3] = {0, 0, 0};
    const T* prev = v0;
    for (int a = 0; a < 3; ++a) {
      idx[order[a]] = next[order[a]];
      const T* v = Node(idx[0], idx[1], idx[2]);
      const int w = f[order[a]];
      for (int ch = 0; ch < 3; ++ch) sum[ch] += w * (static_cast<int>(v[ch]) - static_cast<int>(prev[ch]));
      prev = v;
    }
    const double inv = 1.0 / s;
    for (int ch = 0; ch < 3; ++ch) out[ch] = static_cast<int>(v0[ch]) + RoundHalfEven(sum[ch] * inv);
  }

  // Maps every pixel of src through the table into dst, which must already have src's size
  // and an 8-bit three-channel type. src and dst may be the same image.
  aError Apply(cv::InputArray src_in, cv::OutputArray dst_out) const {
    if (table_.empty() || nodes_ == 0)
      return Refuse(317, "lumo: lut is empty. ", "Apply");
    const cv::Mat src = src_in.getMat();
    if (src.channels() != 3) return Refuse(322, "lumo: input should be 3 channel. ", "Apply");
    if (src.elemSize1() != 1) return Refuse(326, "lumo: input type doesn't match. ", "Apply");
    cv::Mat dst = dst_out.getMat();
    if (dst.rows != src.rows || dst.cols != src.cols)
      return Refuse(331, "lumo: input output size doesn't match. ", "Apply");
    if (dst.elemSize1() != 1) return Refuse(335, "lumo: output type doesn't match. ", "Apply");
    if (dst.channels() != 3) return Refuse(339, "lumo: output should be 3 channel. ", "Apply");
    const int cols = src.cols;
    const int pixels = src.rows * cols;
    // Per input level: the node offsets (in entries) of its cell's two nodes along each axis
    // and its fraction, so the pixel loop neither divides nor clamps.
    const int top = range_ - 1, n = nodes_, s = step_;
    int lo[3][256], hi[3][256], frac[256];
    const int stride[3] = {n * n, n, 1};
    for (int v = 0; v < 256; ++v) {
      const int c = std::min(v, top);
      frac[v] = c % s;
      for (int a = 0; a < 3; ++a) {
        lo[a][v] = 3 * stride[a] * (c / s);
        hi[a][v] = 3 * stride[a] * std::min(c / s + 1, n - 1);
      }
    }
    const T* base = Node(0, 0, 0);
    const bool direct = s == 1;
    const double inv = 1.0 / s;
    kerfa::ParallelRows(0, pixels, 1, [&](int b, int e) {
      int r = b / cols, c = b % cols;
      const uint8_t* in = src.ptr<uint8_t>(r) + 3 * c;
      uint8_t* out = dst.ptr<uint8_t>(r) + 3 * c;
      for (int p = b; p < e; ++p) {
        const int c0 = in[0], c1 = in[1], c2 = in[2];
        const T* v0 = base + lo[0][c0] + lo[1][c1] + lo[2][c2];
        if (direct) {
          out[0] = static_cast<uint8_t>(v0[0]);
          out[1] = static_cast<uint8_t>(v0[1]);
          out[2] = static_cast<uint8_t>(v0[2]);
        } else {
          const int f0 = frac[c0], f1 = frac[c1], f2 = frac[c2];
          const int x0 = lo[0][c0], y0 = lo[1][c1], z0 = lo[2][c2];
          const int x1 = hi[0][c0], y1 = hi[1][c1], z1 = hi[2][c2];
          // The walk's middle nodes and the weight of each step, as AxisOrder orders them.
          const T *v1, *v2;
          int w1, w2, w3;
          if (f1 < f0) {
            if (f2 < f1) {
              v1 = base + x1 + y0 + z0, v2 = base + x1 + y1 + z0, w1 = f0, w2 = f1, w3 = f2;
            } else if (f2 < f0) {
              v1 = base + x1 + y0 + z0, v2 = base + x1 + y0 + z1, w1 = f0, w2 = f2, w3 = f1;
            } else {
              v1 = base + x0 + y0 + z1, v2 = base + x1 + y0 + z1, w1 = f2, w2 = f0, w3 = f1;
            }
          } else {
            if (f2 < f0) {
              v1 = base + x0 + y1 + z0, v2 = base + x1 + y1 + z0, w1 = f1, w2 = f0, w3 = f2;
            } else if (f2 < f1) {
              v1 = base + x0 + y1 + z0, v2 = base + x0 + y1 + z1, w1 = f1, w2 = f2, w3 = f0;
            } else {
              v1 = base + x0 + y0 + z1, v2 = base + x0 + y1 + z1, w1 = f2, w2 = f1, w3 = f0;
            }
          }
          const T* v3 = base + x1 + y1 + z1;
          for (int ch = 0; ch < 3; ++ch) {
            const int a = v0[ch], b1 = v1[ch], b2 = v2[ch], b3 = v3[ch];
            const int sum = w1 * (b1 - a) + w2 * (b2 - b1) + w3 * (b3 - b2);
            out[ch] = static_cast<uint8_t>(std::clamp(a + RoundHalfEven(sum * inv), 0, 255));
          }
        }
        in += 3;
        out += 3;
        if (++c == cols && p + 1 < e) {  // rows of a view need not be packed
          c = 0;
          ++r;
          in = src.ptr<uint8_t>(r);
          out = dst.ptr<uint8_t>(r);
        }
      }
    });
    return aError();
  }

  // (1 − weight) × this + weight × other at every node of this table's grid; an empty table
  // when the node counts differ.
  LUT3d MergeParallel(LUT3d other, float weight) const {
    if (nodes_ != other.nodes_) {
      vlm::LLogMessage("lut3d", "MergeParallel", 432, vlm::LOG_LEVEL_E).stream() << "lumo: size not match. ";
      return LUT3d();
    }
    LUT3d result(range_, step_);
    if (result.table_.empty()) return result;
    const int n = nodes_, s = other.step_;
    kerfa::ParallelRows(0, n, 1, [&](int b, int e) {
      for (int i = b; i < e; ++i) {
        for (int j = 0; j < n; ++j) {
          for (int k = 0; k < n; ++k) {
            const T* p = Node(i, j, k);
            int c0 = i * s, c1 = j * s, c2 = k * s;
            int q[3];
            other.InterpolateTetrahedral(c0, c1, c2, q);
            T* r = result.table_.template ptr<Entry>(i * n + j)[k].val;
            for (int ch = 0; ch < 3; ++ch) {
              const float v = static_cast<float>(q[ch]) * weight +
                              (1.0f - weight) * static_cast<float>(p[ch]);
              r[ch] = static_cast<T>(std::clamp(std::nearbyint(v), 0.0f, 255.0f));
            }
          }
        }
      }
    });
    return result;
  }

  const cv::Mat& table() const { return table_; }
  cv::Mat& table() { return table_; }
  int range() const { return range_; }
  int step() const { return step_; }
  int cube() const { return cube_; }
  int nodes() const { return nodes_; }
  bool empty() const { return table_.empty(); }

 private:
  // Axes in the order the walk from the base node steps them; ties as the lookup defines.
  static void AxisOrder(int f0, int f1, int f2, int order[3]) {
    if (f1 < f0) {
      if (f2 < f1) {
        order[0] = 0, order[1] = 1, order[2] = 2;
      } else if (f2 < f0) {
        order[0] = 0, order[1] = 2, order[2] = 1;
      } else {
        order[0] = 2, order[1] = 0, order[2] = 1;
      }
    } else {
      if (f2 < f0) {
        order[0] = 1, order[1] = 0, order[2] = 2;
      } else if (f2 < f1) {
        order[0] = 1, order[1] = 2, order[2] = 0;
      } else {
        order[0] = 2, order[1] = 1, order[2] = 0;
      }
    }
  }

  // Round to nearest, ties to even, as nearbyint in the default rounding mode; adding and
  // taking away 1.5 · 2^52 leaves no fraction bits for |x| < 2^51.
  static int RoundHalfEven(double x) {
    const double shifted = x + 6755399441055744.0;
    return static_cast<int>(shifted - 6755399441055744.0);
  }

  const T* Node(int i, int j, int k) const {
    return table_.template ptr<Entry>(i * nodes_ + j)[k].val;
  }

  // Bytes between the position and the end of a seekable file; -1 when it cannot be told.
  static long BytesLeft(FILE* file) {
    const long here = std::ftell(file);
    if (here < 0 || std::fseek(file, 0, SEEK_END) != 0) return -1;
    const long end = std::ftell(file);
    if (std::fseek(file, here, SEEK_SET) != 0) throw std::runtime_error("Read Error!");
    return end < here ? -1 : end - here;
  }

  static aError Refuse(int line, const char* text, const char* function = "LoadFromFile") {
    vlm::LLogMessage("lut3d", function, line, vlm::LOG_LEVEL_E).stream() << text;
    return aError(kErrInvalidParam, "", "lumo");
  }

  cv::Mat table_;
  int range_ = 0;
  int step_ = 0;
  int cube_ = 0;
  int nodes_ = 0;
};

}  // namespace lumo
