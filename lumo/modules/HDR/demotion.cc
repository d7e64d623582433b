/*
 * Finds what moved between three exposures by comparing neighbours in brightness. The images are
 * ranked by mean; in each neighbouring pair the darker one is brightened through a histogram
 * table, subtracted in grey and turned into a 0 or 255 mask. The two masks are grown, merged and
 * labelled, and the pixels are sorted into one list per label. The methods share no state, and
 * their flat pixel loops rely on continuous images of one size.
 */
#include "HDR/demotion.h"

#include <algorithm>
#include <cstdint>

#include <opencv2/imgproc.hpp>

namespace lumo {

void Demotion::findMotionPoints(const std::vector<cv::Mat>& images,
                                std::vector<std::vector<cv::Point>>& points) {
  // The first channel's mean alone ranks the exposures. Images 0 and 1 are ordered, then image 2
  // is placed: means 120, 60 and 200 give lower = 1, upper = 0, darkest = 1 and third = 2; as 120
  // is not above 200, brightest = 2 and middle = 0. Ties still give three different indices.
  const double m0 = cv::mean(images[0])[0];
  const double m1 = cv::mean(images[1])[0];
  const double m2 = cv::mean(images[2])[0];
  const int lower = m0 > m1 ? 1 : 0;
  const int upper = 1 - lower;
  const double a = lower == 0 ? m0 : m1;
  const double b = upper == 0 ? m0 : m1;
  const int darkest = a <= m2 ? lower : 2;
  const double c = std::max(a, m2);
  const int third = a > m2 ? lower : 2;
  int brightest = 0, middle = 0;
  if (b > c) {
    brightest = upper;
    middle = third;
  } else {
    brightest = third;
    middle = upper;
  }
  cv::Mat maskA, maskB, diffA, diffB;
  findMotionArea(images[darkest], images[middle], maskA, diffA);
  findMotionArea(images[middle], images[brightest], maskB, diffB);
  const cv::Mat kernel(5, 5, CV_8UC1, cv::Scalar(255));
  cv::dilate(maskA, maskA, kernel, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
             cv::morphologyDefaultBorderValue());
  cv::dilate(maskB, maskB, kernel, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
             cv::morphologyDefaultBorderValue());
  cv::Mat merged, labels;
  mergeMask(maskA, maskB, merged);
  const int largest = Two_PassNew(merged, labels);
  labelToPoints(labels, points, largest);
}

void Demotion::findMotionArea(const cv::Mat& darker, const cv::Mat& brighter, cv::Mat& mask,
                              cv::Mat& diff) {
  // Below 4 columns the histogram sampling step is undefined: report no motion.
  if (brighter.cols < 4 || darker.cols < 4) {
    mask = cv::Mat::zeros(darker.rows, darker.cols, CV_8UC1);
    diff = cv::Mat::zeros(darker.rows, darker.cols, CV_8UC1);
    return;
  }
  cv::Mat tmp = darker.clone();
  histSp_toBright(brighter, tmp);
  cv::Mat gB, gT, gD;
  cv::cvtColor(brighter, gB, cv::COLOR_BGR2GRAY);
  cv::cvtColor(tmp, gT, cv::COLOR_BGR2GRAY);
  // The darkness test reads the darker image's own grey level.
  cv::cvtColor(darker, gD, cv::COLOR_BGR2GRAY);
  cv::absdiff(gB, gT, diff);
  mask = diff.clone();
  uint8_t* h = mask.ptr<uint8_t>();
  const uint8_t* dark = gD.ptr<uint8_t>();
  const size_t n = static_cast<size_t>(darker.rows) * darker.cols;
  for (size_t i = 0; i < n; ++i) {
    const int v = h[i];
    // Differences under 10, and places where the darker image is nearly black, count as no motion.
    // Values 10 to 19 are ramped to 0 to 18, so 15 becomes 10, and from 20 upward they stay as
    // they are.
    if (v < 10 || dark[i] < 10) {
      h[i] = 0;
    } else if (v <= 19) {
      h[i] = static_cast<uint8_t>(2 * (v - 10));
    }
  }
  cv::blur(mask, mask, cv::Size(11, 11), cv::Point(-1, -1), cv::BORDER_DEFAULT);
  // A blurred value has to reach 10 to survive: a lone pixel at 255 averages 255 / 121, about 2,
  // and vanishes, while five of them close together average about 10.5 and pass.
  cv::threshold(mask, mask, 9, 255, cv::THRESH_BINARY);
}

void Demotion::histSp_toBright(const cv::Mat& reference, cv::Mat& image) {
  const int rows = reference.rows, cols = reference.cols;
  const int s = std::min(cols / 4, 800);
  if (s <= 0) return;
  // At 4000 x 2000, s is 800 and the steps are 2 rows and 5 columns. With fewer rows than s the
  // division gives 0, which would keep the loop from advancing, so the step is raised to 1.
  int rowStep = rows / s, colStep = cols / s;
  if (rowStep < 2) rowStep = 1;
  if (colStep < 2) colStep = 1;
  double hRef[256] = {0}, hImg[256] = {0};
  for (int y = 0; y < rows; y += rowStep) {
    const uint8_t* pr = reference.ptr<uint8_t>(y);
    const uint8_t* pi = image.ptr<uint8_t>(y);
    for (int x = 0; x < cols; x += colStep) {
      for (int c = 0; c < 3; ++c) {
        hRef[pr[3 * x + c]] += 1;
        hImg[pi[3 * x + c]] += 1;
      }
    }
  }
  for (int i = 1; i < 256; ++i) {
    hRef[i] += hRef[i - 1];
    hImg[i] += hImg[i - 1];
  }
  uint8_t table[256];
  int pos = 0;
  // Both cumulative counts cover the same number of samples, so they compare directly. Level i
  // maps to the first reference level whose count reaches its own; as the counts never fall, the
  // search resumes at pos and the table never decreases.
  for (int i = 0; i < 256; ++i) {
    int found = -1;
    for (int j = pos; j < 256; ++j) {
      if (hRef[j] >= hImg[i]) {
        found = j;
        break;
      }
    }
    if (found >= 0) {
      table[i] = static_cast<uint8_t>(found);
      pos = found;
    } else {
      table[i] = 0;
    }
  }
  uint8_t* p = image.ptr<uint8_t>();
  const size_t n = static_cast<size_t>(image.rows) * image.cols * 3;
  for (size_t i = 0; i < n; ++i) p[i] = table[p[i]];
}

void Demotion::mergeMask(const cv::Mat& first, const cv::Mat& second, cv::Mat& merged) {
  first.copyTo(merged);
  if (first.rows < 3 || first.cols < 3) return;
  // Only inner pixels take motion from the second mask; the outermost rows and columns keep what
  // the first one holds.
  for (int y = 1; y < first.rows - 1; ++y) {
    const uint8_t* s = second.ptr<uint8_t>(y);
    uint8_t* m = merged.ptr<uint8_t>(y);
    for (int x = 1; x < first.cols - 1; ++x) {
      if (s[x] != 0) m[x] = s[x];
    }
  }
}

int Demotion::Two_PassNew(const cv::Mat& mask, cv::Mat& labels) {
  labels = cv::Mat::zeros(mask.rows, mask.cols, CV_32SC1);
  labels.setTo(1, mask != 0);
  std::vector<int> table = {0, 1};
  int counter = 1;
  if (mask.rows >= 3 && mask.cols >= 3) {
    for (int y = 1; y < mask.rows - 1; ++y) {
      int* row = labels.ptr<int>(y);
      const int* above = labels.ptr<int>(y - 1);
      for (int x = 1; x < mask.cols - 1; ++x) {
        // Label 1 means set but not yet numbered. Border pixels are not visited and keep it, so a
        // neighbour counts as labelled only from 2 up.
        if (row[x] != 1) continue;
        const int left = row[x - 1], up = above[x];
        if (left < 2 && up < 2) {
          ++counter;
          row[x] = counter;
          table.push_back(counter);
          continue;
        }
        int neighbours[2] = {0, 0};
        int count = 0;
        if (left > 1) neighbours[count++] = left;
        if (up > 1) neighbours[count++] = up;
        int s = neighbours[0];
        for (int k = 1; k < count; ++k) s = std::min(s, neighbours[k]);
        row[x] = s;
        for (int k = 0; k < count; ++k) {
          const int n = neighbours[k];
          const int r = table[n];
          if (r > s) {
            table[r] = s;
            table[n] = s;
          } else if (r < s) {
            table[s] = r;
          }
        }
      }
    }
  }
  // Links lead to a smaller label or to themselves, so each walk ends. If the arms of a U got 2
  // and 3 before meeting, table[3] is 2 and list 3 comes out empty.
  for (size_t k = 2; k < table.size(); ++k) {
    int root = table[k];
    while (table[root] != root) root = table[root];
    table[k] = root;
  }
  for (int y = 0; y < mask.rows - 1; ++y) {
    int* row = labels.ptr<int>(y);
    for (int x = 0; x < mask.cols - 1; ++x) row[x] = table[row[x]];
  }
  return counter;
}

void Demotion::labelToPoints(const cv::Mat& labels, std::vector<std::vector<cv::Point>>& points,
                             int largest) {
  // Counting first lets each list be sized exactly and then filled in row order, so a reused
  // points vector is fully overwritten.
  std::vector<size_t> counts(static_cast<size_t>(largest) + 1, 0);
  for (int y = 0; y < labels.rows; ++y) {
    const int* row = labels.ptr<int>(y);
    for (int x = 0; x < labels.cols; ++x) {
      if (row[x] >= 0 && row[x] <= largest) ++counts[row[x]];
    }
  }
  points.resize(counts.size());
  for (size_t k = 0; k < counts.size(); ++k) points[k].resize(counts[k]);
  std::vector<size_t> fill(counts.size(), 0);
  for (int y = 0; y < labels.rows; ++y) {
    const int* row = labels.ptr<int>(y);
    for (int x = 0; x < labels.cols; ++x) {
      const int l = row[x];
      if (l >= 0 && l <= largest) points[l][fill[l]++] = cv::Point(x, y);
    }
  }
}

}  // namespace lumo
