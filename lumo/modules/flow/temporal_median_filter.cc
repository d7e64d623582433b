/*
 * Replaces values of a float grid by the running median of their recent frames, using one
 * histogram and one queue per cell. Run sends the cells of switched-on rows through runCell and
 * shrinks the history of the others through fadeCell. The median bin and its two counts carry over
 * between frames; fullScan rebuilds them when they cannot be updated.
 */
#include "flow/temporal_median_filter.h"

#include <algorithm>
#include <cmath>

#include "kerfabase/parallel_rows.h"

namespace lumo {
namespace flow {

// Transitions are indexed by the new value's side plus three times the evicted value's side (0
// below, 1 in, 2 above the median bin).
TemporalMedianFilter::TemporalMedianFilter(int width_, int height_, float minValue_,
                                           float scale_, int bins_, int window_)
    : transitions{{0, 0}, {-1, 0}, {-1, -1}, {1, 0}, {0, 0}, {0, -1}, {1, 1}, {0, 1}, {0, 0}},
      width(width_), height(height_), window(window_), minValue(minValue_), scale(scale_),
      bins(bins_) {
  const size_t cells = (size_t)std::max(0, width) * (size_t)std::max(0, height);
  histograms.assign(cells * (size_t)std::max(0, bins), 0);
  history.resize(cells);
  medianBin.assign(cells, 0);
  countBelow.assign(cells, 0);
  countUpTo.assign(cells, 0);
}

int TemporalMedianFilter::binOf(float v) const {
  if (std::isnan(v)) return -1;
  const float off = (v - minValue) * scale;
  // Casting an out-of-range float to int is undefined, so this test comes first.
  if (!(off > -2147483648.f && off < 2147483648.f)) return -1;
  const int l = (int)off;
  return l < 0 || l >= bins ? -1 : l;
}

void TemporalMedianFilter::fullScan(float* data, int p, int h) {
  const uint8_t* hist = histograms.data() + (size_t)p * bins;
  int total = 0;
  for (int j = 0; j < bins; ++j) {
    const int before = total;
    total += hist[j];
    if (total >= h) {
      medianBin[p] = j;
      // Counts are kept in bytes, so window must not exceed 255.
      countBelow[p] = (uint8_t)before;
      countUpTo[p] = (uint8_t)total;
      *data = minValue + j / scale;
      return;
    }
  }
}

void TemporalMedianFilter::runCell(float* data, int p) {
  const float v = *data;
  const int l = binOf(v);
  // A value without a bin stays in data unchanged and never enters the history.
  if (l < 0) return;
  uint8_t* hist = histograms.data() + (size_t)p * bins;
  std::deque<float>& q = history[p];
  int t = -1;
  if ((int)q.size() == window) {
    t = binOf(q.front());
    q.pop_front();
    if (t >= 0) --hist[t];
  }
  q.push_back(v);
  ++hist[l];
  const int n = (int)q.size();
  // Rank of the lower median: 2 of 4 values, 3 of 5.
  const int h = (n + 1) / 2;
  // Nothing was evicted, so the window was not full; after fadeCell the stored counts may also be
  // stale.
  if (t < 0) {
    fullScan(data, p, h);
    return;
  }
  const int C = medianBin[p];
  auto side = [C](int bin) { return bin < C ? 0 : (bin == C ? 1 : 2); };
  const Transition& tr = transitions[side(l) + 3 * side(t)];
  const int below = countBelow[p] + tr.below;
  const int upTo = countUpTo[p] + tr.upTo;
  // The old bin holds the median only while below < h <= upTo.
  if (below >= h || upTo < h) {
    fullScan(data, p, h);
    return;
  }
  countBelow[p] = (uint8_t)below;
  countUpTo[p] = (uint8_t)upTo;
  *data = minValue + C / scale;
}

void TemporalMedianFilter::fadeCell(int p) {
  std::deque<float>& q = history[p];
  uint8_t* hist = histograms.data() + (size_t)p * bins;
  // With a window of 10, a full queue drops one value per call down to 4, and the next call clears
  // it.
  if ((int)q.size() < window / 2) {
    std::fill(hist, hist + bins, 0);
    q.clear();
    return;
  }
  if (q.empty()) return;
  const int t = binOf(q.front());
  q.pop_front();
  if (t >= 0) --hist[t];
}

void TemporalMedianFilter::Run(float* data, int cols, int rows, int stride,
                               const std::vector<bool>& rowSwitches) {
  if (rows < 1 || cols < 1) return;
  kerfa::ParallelRows(
      0, rows, 1,
      [&](int first, int last) {
        for (int y = first; y < last; ++y) {
          const bool on = rowSwitches[y];
          for (int x = 0; x < cols; ++x) {
            // One index serves data and cell state, so stride * (rows - 1) + cols must not exceed
            // width * height.
            const int p = x + stride * y;
            if (on)
              runCell(data + p, p);
            else
              fadeCell(p);
          }
        }
      },
      kerfa::Partitioner::kAuto);
}

}  // namespace flow
}  // namespace lumo
