// lumo::flow::TemporalMedianFilter: per cell of a fixed grid, keeps the last `window` values and
// replaces the newest by their (lower) median, found on a histogram of quantised values and
// tracked incrementally. Rows switched off forget their history gradually. One Run at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

namespace lumo {
namespace flow {

class TemporalMedianFilter {
 public:
  // Value v falls into bin int((v - minValue) * scale); bin j stands for minValue + j / scale.
  // scale may be negative. Counts are single bytes, so window must stay at most 255.
  TemporalMedianFilter(int width, int height, float minValue, float scale, int bins, int window);

  // Filters data in place; cell and element of (x, y) is x + stride * y. rowSwitches holds one
  // entry per row (true = on). Rows run in parallel on TBB.
  void Run(float* data, int cols, int rows, int stride, const std::vector<bool>& rowSwitches);

 private:
  // Bin of v, or -1 when v is NaN, outside the bins or its scaled offset does not fit an int.
  int binOf(float v) const;
  void runCell(float* data, int p);
  void fadeCell(int p);
  void fullScan(float* data, int p, int h);

  struct Transition {
    int8_t below, upTo;
  };

  std::vector<uint8_t> histograms;  // bins counts per cell
  std::vector<std::deque<float>> history;
  std::vector<int32_t> medianBin;
  std::vector<uint8_t> countBelow;
  std::vector<uint8_t> countUpTo;
  Transition transitions[9];
  int32_t width, height;
  int32_t window;
  float minValue;
  float scale;
  int32_t bins;
};

}  // namespace flow
}  // namespace lumo
