/*
 * Worker threads take grey images from a shared queue and fit one circle per ROI; getResult then
 * takes a vote over all the fits. In find, an ROI is shrunk and stretched in contrast, its edges
 * are limited to a ring around the middle, and findCenter fits random point triples to what
 * remains. The queue, the result lists and the changes to busy_ are guarded by lock_, while
 * changed_ signals new images, finished images and shutdown alike. Radii are kept in full-image
 * pixels and scaled down only for the fit.
 */
#include "multilens_stitcher/CircleFinder/CircleFinderImpl.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "logging/llog.h"
#include "multilens_stitcher/Geometry/thread_bands.h"

#define CF_LOG(lvl, fn) \
  ::vlm::LLogMessage("CircleFinderImpl", fn, __LINE__, ::vlm::LOG_LEVEL_##lvl).stream()

namespace vlm {
namespace stitcher_ostra {

CircleFinderImpl::CircleFinderImpl() {
  // The clock is mixed into the device value, so the seed still varies where random_device is
  // deterministic.
  std::random_device device;
  rng_.seed(static_cast<unsigned>(
      device() ^ std::chrono::steady_clock::now().time_since_epoch().count()));
  try {
    for (int i = 0; i < workerCount_; ++i) workers_.emplace_back([this] { findThread(); });
  } catch (...) {
    // The destructor does not run when a constructor throws, and destroying a joinable std::thread
    // ends the process, so the workers already started are stopped and joined here.
    running_ = false;
    changed_.notify_all();
    for (auto& t : workers_) t.join();
    throw;
  }
}

CircleFinderImpl::~CircleFinderImpl() {
  {
    // Under the lock, the change cannot fall between a worker's test of the predicate and its
    // wait.
    std::lock_guard<std::mutex> guard(lock_);
    running_ = false;
  }
  changed_.notify_all();
  for (auto& t : workers_) {
    try {
      if (t.joinable()) t.join();
    } catch (...) {
      // Keep joining the others: a worker left running would use a destroyed finder.
      CF_LOG(E, "~CircleFinderImpl") << "lumo: error";
    }
  }
}

void CircleFinderImpl::addImage(const cv::Mat& image) {
  cv::Mat grey;
  const int cn = image.channels();
  if (cn == 1) {
    std::lock_guard<std::mutex> guard(lock_);
    // Copying a cv::Mat only shares its pixels; the clone lets the caller reuse its buffer while a
    // worker is still reading.
    images_.push_back(image.clone());
  } else if (cn == 3 || cn == 4) {
    cv::cvtColor(image, grey, cn == 3 ? cv::COLOR_BGR2GRAY : cv::COLOR_BGRA2GRAY);
    std::lock_guard<std::mutex> guard(lock_);
    images_.push_back(grey);
  } else {
    return;
  }
  // Workers and getResult wait on the same condition variable, so waking a single waiter could
  // pick getResult and leave the image lying.
  changed_.notify_all();
}

// The three result lists grow together with rois_, so index i means the same ROI in all four.
void CircleFinderImpl::addROI(float x, float y, float width, float height) {
  std::lock_guard<std::mutex> guard(lock_);
  rois_.push_back(cv::Vec4f(x, y, width, height));
  xs_.emplace_back();
  ys_.emplace_back();
  rs_.emplace_back();
}

// Sets the accepted radius range in pixels of the full image; find scales it to its working size.
// Only the low byte of lensType counts, so 267 selects case 11. With height 1000 that case gives a
// base of 500 and a range of 480 to 530.
void CircleFinderImpl::setRadius(int width, int height, int lensType, int lensVersion) {
  lensType_ = lensType & 0xff;
  lensVersion_ = lensVersion;
  float base;
  double maxFactor = 1.05, minFactor = 0.95;
  switch (lensType_) {
    case 11: base = height * 0.5f; maxFactor = 1.06; minFactor = 0.96; break;
    case 12: case 25: case 31: base = width * 0.5f; maxFactor = 1.1; minFactor = 0.95; break;
    case 13: base = height * 0.5f; maxFactor = 1.02; minFactor = 0.9; break;
    case 15: base = width * 0.25f; maxFactor = 1.05; minFactor = 0.85; break;
    default: base = height * 0.5f; break;
  }
  maxRadius_ = static_cast<float>(base * maxFactor);
  minRadius_ = static_cast<float>(base * minFactor);
}

void CircleFinderImpl::findThread() {
  for (;;) {
    cv::Mat image;
    {
      std::unique_lock<std::mutex> guard(lock_);
      changed_.wait_for(guard, std::chrono::milliseconds(50),
                        [this] { return !images_.empty() || !running_; });
      // Shutdown is honoured only once the queue is empty, which is how the destructor gets the
      // remaining images processed.
      if (images_.empty()) {
        if (!running_) return;
        continue;
      }
      image = images_.front();
      images_.pop_front();
      // Raised under the same lock as the pop; otherwise getResult could see an empty queue and no
      // busy worker while this image is still unprocessed.
      ++busy_;
    }
    const int n = static_cast<int>(rois_.size());
    // Each ROI search writes only its own slot, so the searches need no lock. A search that throws
    // leaves zeros, which findBestValue does not count as a candidate.
    std::vector<cv::Point3_<float>> slots(n, cv::Point3_<float>(0, 0, 0));
    try {
      detail::runThreads(n, [&](int i) { find(image, slots[i], i); });
    } catch (...) {
      CF_LOG(E, "findThread") << "lumo: error";
    }
    {
      std::lock_guard<std::mutex> guard(lock_);
      for (int i = 0; i < n; ++i) {
        xs_[i].push_back(slots[i].x);
        ys_[i].push_back(slots[i].y);
        rs_[i].push_back(slots[i].z);
      }
      // Reached after a failed search too, because the catch above swallows the error; without it
      // getResult would wait forever.
      --busy_;
    }
    changed_.notify_all();
  }
}

// Searches one ROI and gives the centre and radius in full-image pixels. An ROI reaching outside
// the image makes image(rect) throw, which is logged and leaves result as the caller set it.
void CircleFinderImpl::find(const cv::Mat& image, cv::Point3_<float>& result, int roi) {
  try {
    const int W = image.cols, H = image.rows;
    const cv::Vec4f f = rois_[roi];
    const cv::Rect rect(static_cast<int>(f[0] * W), static_cast<int>(f[1] * H),
                        static_cast<int>(f[2] * W), static_cast<int>(f[3] * H));
    const cv::Mat sub = image(rect);
    // The longer side becomes workSize_: a 1600 x 1200 ROI gives s = 0.25 and a 400 x 300 working
    // image.
    const float s = static_cast<float>(workSize_) / std::max(rect.width, rect.height);
    cv::Mat small;
    cv::resize(sub, small, cv::Size(), s, s, cv::INTER_LINEAR);
    const int w = small.cols, h = small.rows;

    double mn = 0, mx = 0;
    cv::minMaxLoc(small, &mn, &mx);
    // Moves the darkest value to 0 and stretches the range to 300, so the top 15% saturates. With
    // values from 20 to 220 the factor is 1.5: 120 becomes 150, and 190 and above become 255.
    cv::subtract(small, cv::Scalar(static_cast<int>(mn)), small);
    small.convertTo(small, CV_8U, 300.0 / (mx - mn), 0);

    float outer = 1.7f, inner = 0.85f;
    if (lensType_ == 12 || lensType_ == 25) {
      if (W * 9 == H * 16) {
        outer = 1.6f;
        inner = 0.95f;
      }
    } else if (lensType_ == 13) {
      outer = 1.5f;
      inner = 0.7f;
    } else if (lensType_ == 15) {
      if (rect.x > 0) {
        outer = 1.0f;
        inner = 0.5f;
      } else {
        outer = 1.2f;
        inner = 0.7f;
      }
    }
    // The ring is tested on squared distances, so inner and outer are factors of the squared
    // radius. For a 400 x 400 image with the default factors, g is 200 and the ring runs from
    // 34000 to 68000, or radii of about 184 to 261.
    const int g = (lensType_ == 15) ? std::min(w / 2, h / 2) : std::max(w / 2, h / 2);
    const float g2 = static_cast<float>(g) * static_cast<float>(g);
    cv::Mat mask(h, w, CV_8UC1, cv::Scalar(0));
    for (int r = 0; r < h; ++r) {
      uchar* m = mask.ptr<uchar>(r);
      for (int c = 0; c < w; ++c) {
        const int d2 = (r - h / 2) * (r - h / 2) + (c - w / 2) * (c - w / 2);
        const float fd2 = static_cast<float>(d2);
        if (inner * g2 <= fd2 && fd2 <= outer * g2) m[c] = 255;
      }
    }

    const int t = otsu(small, mask);
    cv::Mat edge;
    // Canny swaps its thresholds when the first is the larger, so t serves as the upper one and
    // 0.9 * t as the lower.
    cv::Canny(small, edge, t, 0.9 * t, 3, false);
    getEdgeEdge(small, edge, mask);

    std::vector<cv::Point2f> points;
    points.reserve(2000);
    for (int r = 0; r < h; ++r) {
      const uchar* e = edge.ptr<uchar>(r);
      const uchar* m = mask.ptr<uchar>(r);
      for (int c = 0; c < w; ++c) {
        if (e[c] != 0 && m[c] != 0) points.emplace_back(static_cast<float>(c), static_cast<float>(r));
      }
    }

    float cx, cy, radius;
    if (points.size() >= 6) {
      cx = cy = radius = 0;
      findCenter(points, cx, cy, radius, w, h, minRadius_ * s, maxRadius_ * s);
    } else {
      // Too few rim points to fit: the ROI's middle with half the search range, which callers
      // reject as a failed search.
      cx = rect.width / 2.0f;
      cy = rect.height / 2.0f;
      radius = (maxRadius_ - minRadius_) / 2 * s;
    }
    // Undoes the scaling and adds the ROI's offset. With s = 0.25 and rect.x = 100, a fitted cx of
    // 200 gives 900, and a fitted radius of 180 gives 181 / 0.25 = 724.
    result.x = rect.x + cx / s;
    result.y = rect.y + cy / s;
    result.z = (radius + 1) / s;
    CF_LOG(I, "find") << "circle:(" << result.z << ", " << result.x << ", " << result.y << ")";
  } catch (...) {
    CF_LOG(E, "find") << "lumo: error";
  }
}

// Picks the grey level that maximises the variance between the pixels up to it and those above it,
// counting only pixels under the mask. No such pixels, or a single grey value, gives 0.
int CircleFinderImpl::otsu(const cv::Mat& image, const cv::Mat& maskIn) {
  cv::Mat mask = maskIn.empty() ? cv::Mat(image.size(), CV_8UC1, cv::Scalar(1)) : maskIn;
  float hist[256] = {0};
  float n = 0;
  for (int r = 0; r < image.rows; ++r) {
    const uchar* p = image.ptr<uchar>(r);
    const uchar* m = mask.ptr<uchar>(r);
    for (int c = 0; c < image.cols; ++c) {
      if (m[c] != 0) {
        hist[p[c]] += 1;
        n += 1;
      }
    }
  }
  if (n == 0) return 0;
  float muT = 0;
  for (int j = 0; j < 256; ++j) {
    hist[j] /= n;
    muT += j * hist[j];
  }
  float omega = 0, mu = 0, best = -1;
  int threshold = 0;
  for (int j = 0; j < 256; ++j) {
    omega += hist[j];
    mu += j * hist[j];
    if (omega <= 0 || omega >= 1) continue;
    const float d = muT * omega - mu;
    const float sigma = d * d / (omega * (1 - omega));
    // The strict comparison keeps the lowest of equal levels: with half the pixels at 50 and half
    // at 200, levels 50 to 199 all score 5625 and 50 is returned.
    if (sigma > best) {
      best = sigma;
      threshold = j;
    }
  }
  return threshold;
}

// Keeps an edge pixel only where brightness rises towards the middle both across and down, as on
// the rim of a bright disc; edges facing the other way are cleared. The two halves write separate
// rows, so they run in parallel without a lock.
void CircleFinderImpl::getEdgeEdge(const cv::Mat& image, cv::Mat& edge, const cv::Mat& maskIn) {
  const cv::Mat mask = maskIn.empty() ? cv::Mat(image.size(), CV_8UC1, cv::Scalar(1)) : maskIn;
  const int H = image.rows, W = image.cols;
  auto visit = [&](int r, int c, bool left, bool upper) {
    const uchar* p0 = image.ptr<uchar>(r - 1);
    const uchar* p = image.ptr<uchar>(r);
    const uchar* p1 = image.ptr<uchar>(r + 1);
    uchar& e = edge.ptr<uchar>(r)[c];
    const bool horizontal = left ? p[c + 1] > p[c - 1] : p[c + 1] < p[c - 1];
    const bool vertical = upper ? p1[c] > p0[c] : p1[c] < p0[c];
    e = (mask.ptr<uchar>(r)[c] != 0 && e != 0 && p[c] != 0 && horizontal && vertical) ? 255 : 0;
  };
  auto half = [&](bool upper) {
    auto row = [&](int r) {
      // Starting at 1 and ending at W - 2 keeps the neighbours read by visit inside the image. A
      // narrow strip around the middle column is not visited and keeps its Canny result.
      for (int c = 1; c <= W / 2 - 2; ++c) visit(r, c, true, upper);
      const int rightEnd = upper ? W / 2 + 3 : W / 2 + 2;
      for (int c = W - 2; c >= rightEnd; --c) visit(r, c, false, upper);
    };
    if (upper) {
      for (int r = 1; r <= H / 2 - 2; ++r) row(r);
    } else {
      for (int r = H - 2; r >= H / 2 + 2; --r) row(r);
    }
  };
  detail::runThreads(2, [&](int k) { half(k == 0); });
  // Applies the mask to the pixels that visit skipped, such as the border and the middle strips.
  cv::min(edge, mask, edge);
}

// The lock is needed only for this one draw, since each fit then runs a generator of its own.
unsigned CircleFinderImpl::nextSeed() {
  std::lock_guard<std::mutex> guard(rngLock_);
  return static_cast<unsigned>(rng_());
}

// Draws random point triples, computes the circle through each and keeps the one with the most
// points close to it.
void CircleFinderImpl::findCenter(const std::vector<cv::Point2f>& points, float& x, float& y,
                                  float& radius, int width, int height, float minR, float maxR) {
  try {
    const int n = static_cast<int>(points.size());
    // With fewer than three points, the loop that draws three different indices would never end.
    if (n < 3) return;
    std::mt19937 rng(nextSeed());
    const int iterations = std::max(2000, 2 * n);
    int bestCount = 0, bestX = 0, bestY = 0, bestR = 0;
    for (int it = 0; it < iterations; ++it) {
      int a, b, c;
      do {
        a = static_cast<int>(rng() % n);
        b = static_cast<int>(rng() % n);
        c = static_cast<int>(rng() % n);
      } while (a == b || b == c || a == c);
      const double x1 = points[a].x, y1 = points[a].y, x2 = points[b].x, y2 = points[b].y,
                   x3 = points[c].x, y3 = points[c].y;
      const double D = 4 * ((x3 - x2) * (y2 - y1) - (x2 - x1) * (y3 - y2));
      // D is zero when the three points lie on a line or two coincide, and then no circle exists.
      if (D == 0) continue;
      const double d = 2 * (x1 * (y2 - y3) + x2 * (y3 - y1) + x3 * (y1 - y2));
      const double s1 = x1 * x1 + y1 * y1, s2 = x2 * x2 + y2 * y2, s3 = x3 * x3 + y3 * y3;
      // Circumcentre of the triple: (0,0), (4,0) and (0,4) give d = 32 and the centre (2, 2). The
      // radius 2.83 plus 0.5 then truncates to R = 3.
      const double ccx = (s1 * (y2 - y3) + s2 * (y3 - y1) + s3 * (y1 - y2)) / d;
      const double ccy = (s1 * (x3 - x2) + s2 * (x1 - x3) + s3 * (x2 - x1)) / d;
      const double rho = std::sqrt((ccx - x1) * (ccx - x1) + (ccy - y1) * (ccy - y1)) + 0.5;
      // Converting a double beyond int's range is undefined, so nearly straight triples are
      // dropped before the casts; the negated test also drops NaN.
      if (!(std::fabs(rho) < 1e9 && std::fabs(ccx) < 1e9 && std::fabs(ccy) < 1e9)) continue;
      const int R = static_cast<int>(rho);
      const int icx = static_cast<int>(ccx + 0.5), icy = static_cast<int>(ccy + 0.5);
      // The centre must lie within a sixth of the image size from the middle: for a width of 400,
      // icx from 135 to 265.
      if (!(minR < R && R < maxR && std::abs(icx - width / 2) < width / 6 &&
            std::abs(icy - height / 2) < height / 6)) {
        continue;
      }
      // A point counts when it lies within 2 pixels of the circle, compared in squares to spare
      // the root: R = 180 accepts 31684 to 33124.
      const double lo = (R - 2.0) * (R - 2.0), hi = (R + 2.0) * (R + 2.0);
      int count = 0;
      for (const cv::Point2f& p : points) {
        const double dx = p.x - icx, dy = p.y - icy;
        const double d2 = dx * dx + dy * dy;
        if (d2 >= lo && d2 <= hi) ++count;
      }
      if (count > bestCount) {
        bestCount = count;
        bestX = icx;
        bestY = icy;
        bestR = R;
      }
      if (bestCount > 0.7 * n) break;
    }
    x = static_cast<float>(bestX);
    y = static_cast<float>(bestY);
    radius = static_cast<float>(bestR);
  } catch (...) {
    CF_LOG(E, "findCenter") << "lumo: error";
  }
}

// Sorts a copy in descending order and counts runs of equal values up to the first zero. On a tie
// the larger value wins: 7, 7, 5, 5, 0 gives 7. If no value repeats, the middle element is
// returned, so 9, 6, 3 gives 6.
float CircleFinderImpl::findBestValue(std::vector<float> v) {
  try {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end(), std::greater<float>());
    if (v.size() == 1) return v[0];
    size_t bestLen = 0, run = 1;
    float bestVal = v[0];
    size_t i = 1;
    for (; i < v.size() && v[i] != 0; ++i) {
      if (v[i] == v[i - 1]) {
        ++run;
      } else {
        if (run > bestLen) {
          bestLen = run;
          bestVal = v[i - 1];
        }
        run = 1;
      }
    }
    // The loop closes a run only when the value changes, so the last one is settled here.
    if (run > bestLen) {
      bestLen = run;
      bestVal = v[i - 1];
    }
    if (bestLen == 1) return v[(v.size() - 1) / 2];
    return bestVal;
  } catch (...) {
    CF_LOG(E, "findBestValue") << "lumo: error";
    return 0;
  }
}

int CircleFinderImpl::getResult(std::vector<float>& x, std::vector<float>& y,
                                std::vector<float>& radius) {
  try {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::unique_lock<std::mutex> guard(lock_);
    // An empty queue is not enough, as a worker may still be searching the image it took.
    changed_.wait(guard, [this] { return images_.empty() && busy_ == 0; });
    x.clear();
    y.clear();
    radius.clear();
    for (size_t i = 0; i < rois_.size(); ++i) {
      // x, y and radius are voted on separately, so they may come from different images. The lists
      // are then cleared, so a later call counts only newer images; the ROIs stay.
      x.push_back(findBestValue(xs_[i]));
      y.push_back(findBestValue(ys_[i]));
      radius.push_back(findBestValue(rs_[i]));
      xs_[i].clear();
      ys_[i].clear();
      rs_[i].clear();
      CF_LOG(I, "getResult") << "best circle:(" << radius.back() << ", " << x.back() << ", "
                             << y.back() << ")";
    }
    return 0;
  } catch (...) {
    CF_LOG(E, "getResult") << "lumo: error";
    return -1;
  }
}

}  // namespace stitcher_ostra
}  // namespace vlm
