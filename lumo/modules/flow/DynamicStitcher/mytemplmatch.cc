/*
 * Scores a template against an image at each position by correlating them through DFTs, tile by
 * tile, and then correcting the raw correlation with window sums from integral images. The run
 * overload with one result builds its plans and buffers locally through crossCorr. The overload
 * with many rectangles keeps them in members: prepareDFT2D sizes the tiles, calcImgSpec and
 * calcIntegral process the image once per call, and each template rectangle then reuses those
 * spectra and sums. That order is required, because the later steps read what the earlier ones
 * stored. Both paths share the tile helpers and NormaliseScores.
 */
#include "flow/DynamicStitcher/mytemplmatch.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <iostream>
#include <utility>

#include <opencv2/imgproc.hpp>

// A violated precondition: OpenCV's exception (-215) with the condition text and the
// operation's name.
#define MT_CHECK(cond, text)                                                       \
  do {                                                                             \
    if (!(cond)) cv::error(cv::Error::StsAssert, (text), __func__, __FILE__, __LINE__); \
  } while (0)

namespace vlm {

namespace {

// Tiles of the result, their DFT size and counts.
struct TilePlan {
  // The field order matters: calcImgSpec and crossCorrWithSameSearchImg rebuild a plan from the
  // members by brace initialisation in exactly this order.
  cv::Size corrsz, blocksz, dftsz;
  int countX = 0, countY = 0;

  int count() const { return countX * countY; }
  // Result positions covered by tile i (row-major).
  cv::Rect tile(int i) const {
    // Tiles in the last column and row are cut to what is left. With a result 481 wide and tiles
    // 237 wide, the tiles start at 0, 237 and 474, and the last is 7 wide.
    const int x = (i % countX) * blocksz.width;
    const int y = (i / countX) * blocksz.height;
    return cv::Rect(x, y, std::min(blocksz.width, corrsz.width - x),
                    std::min(blocksz.height, corrsz.height - y));
  }
};

int WorkingDepth(int depth, int tdepth, int cdepth) {
  // 8-bit images are transformed in float unless the template or result is deeper; other image
  // depths are transformed in double.
  return depth <= CV_8S ? std::max(std::max(CV_32F, tdepth), cdepth) : CV_64F;
}

void TooBig(const char* func) {
  cv::error(cv::Error::StsOutOfRange, "the input arrays are too big", func, __FILE__, __LINE__);
}

int TileSide(int templSide, int corrSide) {
  // The factor of 4.5 takes over from the 256-point minimum at a template side of about 47. A side
  // of 20 gives max(90, 237) = 237, and a side of 100 gives max(450, 157) = 450. The result side
  // caps both.
  int side = cvRound(templSide * 4.5);
  side = std::max(side, 257 - templSide);  // at least a 256-point tile plus one
  return std::min(side, corrSide);
}

TilePlan MakeTilePlan(cv::Size corrsz, cv::Size templsz, const char* func) {
  TilePlan plan;
  plan.corrsz = corrsz;
  const cv::Size first(TileSide(templsz.width, corrsz.width),
                       TileSide(templsz.height, corrsz.height));
  // A tile of n positions reads n + template - 1 pixels, so a transform of that length keeps the
  // circular correlation from wrapping into the positions that are used.
  const int dftWidth = cv::getOptimalDFTSize(first.width + templsz.width - 1);
  const int dftHeight = cv::getOptimalDFTSize(first.height + templsz.height - 1);
  // getOptimalDFTSize returns a negative value when the requested length is too large for its
  // table.
  if (dftWidth <= 0 || dftHeight <= 0) TooBig(func);
  plan.dftsz = cv::Size(std::max(dftWidth, 2), dftHeight);
  // The tile grows to use the points gained by rounding up to a fast DFT size. A template 100 wide
  // on a result 1000 wide starts at 450, needs 549 points, gets 576, and so ends with tiles of 576
  // - 100 + 1 = 477 positions, three across.
  plan.blocksz = cv::Size(std::min(plan.dftsz.width - templsz.width + 1, corrsz.width),
                          std::min(plan.dftsz.height - templsz.height + 1, corrsz.height));
  // An empty result leaves both counts at zero, which avoids a division by zero and makes the tile
  // loops do nothing.
  if (plan.blocksz.width > 0 && plan.blocksz.height > 0) {
    plan.countX = (corrsz.width + plan.blocksz.width - 1) / plan.blocksz.width;
    plan.countY = (corrsz.height + plan.blocksz.height - 1) / plan.blocksz.height;
  }
  return plan;
}

cv::Ptr<cv::hal::DFT2D> MakePlan(cv::Size dftsz, int depth, int flags, int nonzeroRows) {
  // The plan works in place on one real channel. For a forward plan nonzeroRows is the number of
  // leading rows that may hold data; for an inverse plan it is the number of leading rows whose
  // output is needed. Rows beyond it must not be relied on.
  return cv::hal::DFT2D::create(dftsz.width, dftsz.height, depth, 1, 1,
                                flags | CV_HAL_DFT_IS_INPLACE, nonzeroRows);
}

void Transform(cv::Mat& band, cv::hal::DFT2D& plan) {
  plan.apply(band.data, band.step, band.data, band.step);
}

cv::Mat Band(const cv::Mat& bands, int index, int height) {
  // The result is a view into the stacked bands, not a copy, so writing through it changes the
  // shared spectrum buffer.
  return bands.rowRange(index * height, (index + 1) * height);
}

// Channel k of src, converted to dst's depth, into dst (same size); `buf` holds the extracted
// channel when the depths differ.
void LoadChannel(const cv::Mat& src, int k, cv::Mat& dst, std::vector<uint8_t>& buf) {
  if (src.channels() == 1) {
    // dst must already have its final size and depth. It is usually a corner of a larger band, and
    // a reallocation here would put the pixels into a new matrix and leave the band without them.
    src.convertTo(dst, dst.depth());
    return;
  }
  const int fromTo[] = {k, 0};
  if (src.depth() == dst.depth()) {
    cv::mixChannels(&src, 1, &dst, 1, fromTo, 1);
    return;
  }
  const size_t need = src.total() * CV_ELEM_SIZE1(src.depth());
  // The scratch buffer only grows, so it can serve templates and tiles of different sizes without
  // a new allocation each time. The matrix wrapped around it is valid only until the next resize.
  if (buf.size() < need) buf.resize(need);
  cv::Mat channel(src.size(), src.depth(), buf.data());
  cv::mixChannels(&src, 1, &channel, 1, fromTo, 1);
  channel.convertTo(dst, dst.depth());
}

// One spectrum band per template channel. Everything outside the template is zeroed, so a
// band never keeps a part of the previous template's spectrum.
void TemplateSpectra(const cv::Mat& templ, cv::Mat& dftTempl, cv::Size dftsz, cv::hal::DFT2D& plan,
                     std::vector<uint8_t>& buf) {
  for (int k = 0; k < templ.channels(); ++k) {
    cv::Mat band = Band(dftTempl, k, dftsz.height);
    cv::Mat corner = band(cv::Rect(0, 0, templ.cols, templ.rows));
    LoadChannel(templ, k, corner, buf);
    if (dftsz.width > templ.cols) {
      band(cv::Rect(templ.cols, 0, dftsz.width - templ.cols, templ.rows)).setTo(cv::Scalar::all(0));
    }
    // The forward plan may skip rows past its own row count, which must therefore be at least
    // templ.rows. A template shorter than the plan expects still transforms correctly, because the
    // rows in between are zero.
    if (dftsz.height > templ.rows) band.rowRange(templ.rows, dftsz.height).setTo(cv::Scalar::all(0));
    Transform(band, plan);
  }
}

// Spectrum of channel k of a tile's source region; a tile of full height uses the plan, the
// shorter last row of tiles a transform with its own row count.
void TileSpectrum(const cv::Mat& src, int k, cv::Mat& band, bool fullHeight, cv::hal::DFT2D& plan,
                  std::vector<uint8_t>& buf) {
  // The band may still hold an earlier tile, and a tile at the right or bottom edge does not
  // overwrite all of it, so it is cleared before the pixels go in.
  band.setTo(cv::Scalar::all(0));
  cv::Mat corner = band(cv::Rect(0, 0, src.cols, src.rows));
  LoadChannel(src, k, corner, buf);
  if (fullHeight) {
    Transform(band, plan);
  } else {
    // The plan's row count is fixed for tiles of full height, hence the separate call with the
    // actual number of filled rows.
    cv::dft(band, band, 0, src.rows);
  }
}

// work = inverse(imgSpectrum x conj(templSpectrum)); its top-left tile is the correlation.
void CorrelateTile(const cv::Mat& imgBand, const cv::Mat& templBand, cv::Mat& work,
                   bool fullHeight, cv::hal::DFT2D& invPlan, int rows) {
  // The conjugate flag makes the product a correlation instead of a convolution. crossCorr passes
  // the same matrix as imgBand and work, while the path with stored image spectra passes a
  // separate work so that those spectra survive for the next template.
  cv::mulSpectrums(imgBand, templBand, work, 0, true);
  if (fullHeight) {
    Transform(work, invPlan);
  } else {
    cv::dft(work, work, cv::DFT_INVERSE + cv::DFT_SCALE, rows);
  }
}

// Puts channel k of a tile's correlation into corr: into channel k of a many-channel result,
// summed over channels in a one-channel result.
void WriteTile(const cv::Mat& tileCorr, cv::Mat& corr, cv::Rect where, int k, double delta,
               std::vector<uint8_t>& buf) {
  where &= cv::Rect(0, 0, corr.cols, corr.rows);
  // The clipping above matters when corr is smaller than the planned result; a tile wholly outside
  // it adds nothing.
  if (where.empty()) return;
  const cv::Mat src = tileCorr(cv::Rect(0, 0, where.width, where.height));
  cv::Mat dst = corr(where);
  if (corr.channels() > 1) {
    cv::Mat converted = src;
    if (src.depth() != corr.depth()) {
      const size_t need = src.total() * CV_ELEM_SIZE1(corr.depth());
      if (buf.size() < need) buf.resize(need);
      converted = cv::Mat(src.size(), corr.depth(), buf.data());
      src.convertTo(converted, corr.depth());
    }
    const int fromTo[] = {0, k};
    cv::mixChannels(&converted, 1, &dst, 1, fromTo, 1);
  } else if (k == 0) {
    // Channel 0 overwrites the old contents and brings in delta once, and later channels are added
    // on top. Callers must therefore write channel 0 of a tile first, or its contribution would
    // erase the others.
    src.convertTo(dst, corr.depth(), 1, delta);
  } else {
    cv::Mat converted;
    src.convertTo(converted, corr.depth());
    cv::add(dst, converted, dst);
  }
}

// Four-corner window sum of a 32-bit integral image, wrapping as 32-bit two's complement and
// read as unsigned: exact while the true sum stays below 2^32.
inline double WindowSum(const int32_t* top, const int32_t* bottom, int left, int right) {
  // For squared 8-bit values the limit is 2^32 / 255^2, about 66051 pixels per channel. A white
  // 256 x 256 window sums to 4261478400, which is negative as a signed integer but correct when
  // read as unsigned.
  const uint32_t s = static_cast<uint32_t>(bottom[right]) - static_cast<uint32_t>(top[right]) -
                     static_cast<uint32_t>(bottom[left]) + static_cast<uint32_t>(top[left]);
  return static_cast<double>(s);
}

// Turns the raw correlation in result into the method's score.
void NormaliseScores(const cv::Mat& templ, cv::Mat& result, int method, int cn, const cv::Mat& sum,
                     const cv::Mat& sqsum) {
  // numType groups the methods by numerator: 0 keeps the plain correlation, 1 removes the template
  // mean, and 2 builds the squared difference. The normalised variants differ only in the division
  // at the end.
  const int numType = (method == cv::TM_CCORR || method == cv::TM_CCORR_NORMED)     ? 0
                      : (method == cv::TM_CCOEFF || method == cv::TM_CCOEFF_NORMED) ? 1
                                                                                    : 2;
  const bool isNormed = method == cv::TM_CCORR_NORMED || method == cv::TM_SQDIFF_NORMED ||
                        method == cv::TM_CCOEFF_NORMED;
  const bool useSum = numType == 1;
  const bool useSqsum = isNormed || numType == 2;
  // The windows must lie inside the integral images.
  if (useSum) {
    MT_CHECK(result.rows + templ.rows <= sum.rows && result.cols + templ.cols <= sum.cols,
             "result.rows + templ.rows <= sum.rows && result.cols + templ.cols <= sum.cols");
  }
  if (useSqsum) {
    MT_CHECK(result.rows + templ.rows <= sqsum.rows && result.cols + templ.cols <= sqsum.cols,
             "result.rows + templ.rows <= sqsum.rows && result.cols + templ.cols <= sqsum.cols");
  }

  const double invArea = 1. / (static_cast<double>(templ.rows) * templ.cols);
  cv::Scalar templMean, templSdv;
  double templNorm = 0, templSum2 = 0;
  // Without normalisation this method needs just the template mean, so the deviation and the norms
  // are left out.
  if (method == cv::TM_CCOEFF) {
    templMean = cv::mean(templ);
  } else {
    cv::meanStdDev(templ, templMean, templSdv);
    for (int k = 0; k < cn; ++k) templNorm += templSdv[k] * templSdv[k];
    // A flat template has no deviation to correlate with and would give a zero denominator, so
    // each position scores 1.
    if (templNorm < DBL_EPSILON && method == cv::TM_CCOEFF_NORMED) {
      result.setTo(cv::Scalar::all(1));
      return;
    }
    // Variance plus squared mean is the mean square, and dividing by invArea turns it into the
    // template's sum of squares. For the two pixels 1 and 3 the variance is 1 and the mean 2, so
    // (1 + 4) * 2 = 10 = 1 + 9. templNorm becomes the square root of such a sum, centred on the
    // mean only for TM_CCOEFF_NORMED.
    templSum2 = templNorm;
    for (int k = 0; k < cn; ++k) templSum2 += templMean[k] * templMean[k];
    if (numType != 1) {
      templMean = cv::Scalar::all(0);
      templNorm = templSum2;
    }
    templSum2 /= invArea;
    templNorm = std::sqrt(templNorm) / std::sqrt(invArea);
  }

  const int tw = templ.cols, th = templ.rows;
  for (int y = 0; y < result.rows; ++y) {
    float* row = result.ptr<float>(y);
    // Row y of an integral image holds the sums above image row y, so rows y and y + th bracket
    // the window. Channels are interleaved, which is why the column indices are multiplied by cn.
    const int32_t* s0 = useSum ? sum.ptr<int32_t>(y) : nullptr;
    const int32_t* s1 = useSum ? sum.ptr<int32_t>(y + th) : nullptr;
    const int32_t* q0 = useSqsum ? sqsum.ptr<int32_t>(y) : nullptr;
    const int32_t* q1 = useSqsum ? sqsum.ptr<int32_t>(y + th) : nullptr;
    for (int x = 0; x < result.cols; ++x) {
      double num = row[x], wndMean2 = 0, wndSum2 = 0;
      if (useSum) {
        for (int k = 0; k < cn; ++k) {
          const double t = WindowSum(s0, s1, x * cn + k, (x + tw) * cn + k);
          wndMean2 += t * t;
          // Subtracting the window sum times the template mean equals correlating the window with
          // the template minus its mean. The window's own mean needs no separate step, as the
          // centred template sums to zero.
          num -= t * templMean[k];
        }
        wndMean2 *= invArea;
      }
      if (useSqsum) {
        for (int k = 0; k < cn; ++k) wndSum2 += WindowSum(q0, q1, x * cn + k, (x + tw) * cn + k);
        // This expands the sum of (I - T)^2 into window squares, minus twice the correlation, plus
        // template squares. Rounding in the transforms can push a perfect match slightly below
        // zero, hence the clamp.
        if (numType == 2) num = std::max(wndSum2 - 2 * num + templSum2, 0.);
      }
      if (isNormed) {
        // wndMean2 is zero unless the method removes means, so diff2 is either the plain or the
        // centred window energy. A value within rounding noise counts as zero, which keeps an
        // almost flat window from being divided by a tiny number.
        const double diff2 = std::max(wndSum2 - wndMean2, 0.);
        const double t = diff2 <= std::min(0.5, 10 * FLT_EPSILON * wndSum2)
                             ? 0
                             : std::sqrt(diff2) * templNorm;
        // Ratios just above 1 come from rounding and are cut to 1 or -1, while larger ones are
        // treated as meaningless. With t = 8, a numerator of 8.5 gives 1 and 9.5 gives 0, or 1 for
        // TM_SQDIFF_NORMED. A zero t fails both tests and takes the last branch.
        if (std::fabs(num) < t) {
          num /= t;
        } else if (std::fabs(num) < t * 1.125) {
          num = num > 0 ? 1 : -1;
        } else {
          num = method != cv::TM_SQDIFF_NORMED ? 0 : 1;
        }
      }
      row[x] = static_cast<float>(num);
    }
  }
}

}  // namespace

void myMatchTemplate::run(cv::InputArray _img, cv::InputArray _templ, cv::OutputArray _result,
                          int method, cv::InputArray /*mask*/) {
  // The cast turns a negative method into a huge unsigned number, so one comparison checks both
  // ends of the range.
  MT_CHECK(static_cast<unsigned>(method) <= static_cast<unsigned>(cv::TM_CCOEFF_NORMED),
           "TM_SQDIFF <= method && method <= TM_CCOEFF_NORMED");
  const int type = _img.type(), depth = CV_MAT_DEPTH(type), cn = CV_MAT_CN(type);
  MT_CHECK((depth == CV_8U || depth == CV_32F) && type == _templ.type() && _img.dims() <= 2,
           "(depth == CV_8U || depth == CV_32F) && type == _templ.type() && _img.dims() <= 2");
  // The 32-bit integral images take 8-bit data only; TM_CCORR needs none.
  MT_CHECK(depth == CV_8U || method == cv::TM_CCORR, "depth == CV_8U || method == TM_CCORR");

  cv::Mat img = _img.getMat(), templ = _templ.getMat();
  // The two inputs may be given in either order, but one must fit inside the other. A 10 x 50
  // image with a 20 x 20 template fits neither way and raises the error.
  if (img.rows < templ.rows || img.cols < templ.cols) {
    MT_CHECK(img.rows <= templ.rows && img.cols <= templ.cols,
             "_img.size().height <= _templ.size().height && _img.size().width <= "
             "_templ.size().width");
    std::swap(img, templ);
  }

  _result.create(img.rows - templ.rows + 1, img.cols - templ.cols + 1, CV_32F);
  cv::Mat result = _result.getMat();
  // Equal sizes leave a single position, so a direct sum of products over all channels replaces
  // the transforms.
  if (img.size() == templ.size()) {
    cv::Mat a, b;
    img.convertTo(a, CV_32F);
    templ.convertTo(b, CV_32F);
    float total = 0;
    for (int y = 0; y < a.rows; ++y) {
      const float* pa = a.ptr<float>(y);
      const float* pb = b.ptr<float>(y);
      for (int x = 0; x < a.cols * a.channels(); ++x) total += pa[x] * pb[x];
    }
    result.at<float>(0, 0) = total;
  } else {
    // With a zero anchor and this result size each source region stays inside img, so the border
    // type has no influence on the scores.
    crossCorr(img, templ, result, result.size(), result.type(), cv::Point(0, 0), 0, 0);
  }
  common_matchTemplate(img, templ, result, method, cn);
}

void myMatchTemplate::run(cv::InputArray _img, cv::InputArray _templ,
                          std::vector<cv::Mat>& results, const std::vector<cv::Rect>& trects,
                          int method) {
  MT_CHECK(static_cast<unsigned>(method) <= static_cast<unsigned>(cv::TM_CCOEFF_NORMED),
           "TM_SQDIFF <= method && method <= TM_CCOEFF_NORMED");
  const cv::Mat img = _img.getMat(), templ = _templ.getMat();
  const int type = img.type(), depth = CV_MAT_DEPTH(type), cn = CV_MAT_CN(type);
  MT_CHECK((depth == CV_8U || depth == CV_32F) && type == templ.type() && img.dims <= 2,
           "(depth == CV_8U || depth == CV_32F) && type == templ.type() && img.dims <= 2");
  // Both integral images are 32-bit, which cv::integral makes from 8-bit data only.
  MT_CHECK(depth == CV_8U, "depth == CV_8U");
  // The caller sizes results beforehand, one entry per rectangle; the matrices in it may be empty.
  MT_CHECK(trects.size() != 0 && trects.size() == results.size(),
           "trects.size() != 0 && trects.size() == results.size()");
  MT_CHECK(img.rows >= trects[0].height && img.cols >= trects[0].width,
           "img.rows >= trects[0].height && img.cols >= trects[0].width");
  // The plan and the window sums follow trects[0]; a larger rectangle would leave the image.
  for (const cv::Rect& r : trects) {
    MT_CHECK(r.width <= trects[0].width && r.height <= trects[0].height,
             "trects[i].width <= trects[0].width && trects[i].height <= trects[0].height");
  }

  // The plan is built while the flag is up and reused by later calls, which therefore need the
  // same image size, image type and first rectangle size as the call that built it.
  if (m_remalocDFT) {
    prepareDFT2D(img.size(), trects[0].size(), type, type, CV_32F);
    m_remalocDFT = false;
  }
  calcImgSpec(img);
  calcIntegral(img);

  // Each result has the size that belongs to trects[0], even when its own rectangle is smaller and
  // would fit at more positions. For 100 image rows, a first height of 20 and a later height of
  // 15, both results have 81 rows.
  const cv::Size resultSize(img.cols - trects[0].width + 1, img.rows - trects[0].height + 1);
  for (size_t i = 0; i < trects.size(); ++i) {
    cv::Mat& result = results[i];
    // A matrix that already fits is kept, so repeated calls neither allocate nor print the line
    // below.
    if (result.empty() || result.size() != resultSize || result.type() != CV_32FC1) {
      result.create(resultSize, CV_32FC1);
      std::cout << "--------------------------- " << i << std::endl;
    }
    const cv::Mat region = templ(trects[i]);
    crossCorrWithSameSearchImg(region, result);
    common_matchTemplate_SameSearchImg(region, result, method, cn);
  }
}

void myMatchTemplate::release() {
  m_imgPlan.reset();
  m_templPlan.reset();
  m_invPlan.reset();
  m_dftTempl.release();
  m_dftImg.release();
  m_sum.release();
  m_sqsum.release();
  m_buf.clear();
}

void myMatchTemplate::prepareDFT2D(cv::Size imgSize, cv::Size templSize, int imgType,
                                   int templType, int resultType) {
  const int depth = CV_MAT_DEPTH(imgType), cn = CV_MAT_CN(imgType);
  const int tdepth = CV_MAT_DEPTH(templType), tcn = CV_MAT_CN(templType);
  const int cdepth = CV_MAT_DEPTH(resultType), ccn = CV_MAT_CN(resultType);

  m_maxDepth = WorkingDepth(depth, tdepth, cdepth);
  m_templsz = templSize;
  // Only positions where the template lies fully inside the image are planned.
  m_corrsz = cv::Size(imgSize.width - templSize.width + 1, imgSize.height - templSize.height + 1);
  const TilePlan plan = MakeTilePlan(m_corrsz, templSize, __func__);
  m_dftsz = plan.dftsz;
  m_blocksz = plan.blocksz;
  m_tileCountX = plan.countX;
  m_tileCountY = plan.countY;
  m_tileCount = plan.count();

  m_dftTempl.create(tcn * m_dftsz.height, m_dftsz.width, m_maxDepth);
  // The spectra of all tiles and channels are kept at once, stacked vertically. Three tiles of a
  // 3-channel image with a DFT height of 256 take 9 bands, or 2304 rows.
  m_dftImg.create(m_tileCount * cn * m_dftsz.height, m_dftsz.width, m_maxDepth);
  m_templPlan = MakePlan(m_dftsz, m_dftTempl.depth(), 0, templSize.height);
  m_imgPlan = MakePlan(m_dftsz, m_maxDepth, 0, m_blocksz.height + templSize.height - 1);
  m_invPlan = MakePlan(m_dftsz, m_maxDepth, CV_HAL_DFT_INVERSE | CV_HAL_DFT_SCALE, m_blocksz.height);

  // The scratch buffer gets the largest size among its three uses: a template channel, a tile's
  // source channel and a converted result tile. Single-channel data or matching depths need no
  // scratch space, so the size can stay zero.
  size_t bufSize = 0;
  if (tcn > 1 && tdepth != m_maxDepth) {
    bufSize = static_cast<size_t>(templSize.area()) * CV_ELEM_SIZE1(tdepth);
  }
  if (cn > 1 && depth != m_maxDepth) {
    bufSize = std::max(bufSize, static_cast<size_t>(m_blocksz.width + templSize.width - 1) *
                                    (m_blocksz.height + templSize.height - 1) *
                                    CV_ELEM_SIZE1(depth));
  }
  if ((ccn > 1 || cn > 1) && cdepth != m_maxDepth) {
    bufSize = std::max(bufSize, static_cast<size_t>(m_blocksz.area()) * CV_ELEM_SIZE1(cdepth));
  }
  m_buf.resize(bufSize);
}

void myMatchTemplate::calcImgSpec(const cv::Mat& img) {
  const int cn = img.channels();
  if (m_tileCount > 0) {
    MT_CHECK(m_imgPlan && m_dftImg.rows >= m_tileCount * cn * m_dftsz.height,
             "m_imgPlan && m_dftImg.rows >= m_tileCount * cn * m_dftsz.height");
  }
  // crossCorrWithSameSearchImg sees only the template, so it depends on this stored depth to
  // decide whether a conversion is needed.
  m_sdepth = img.depth();
  const TilePlan plan{m_corrsz, m_blocksz, m_dftsz, m_tileCountX, m_tileCountY};
  for (int i = 0; i < m_tileCount; ++i) {
    const cv::Rect t = plan.tile(i);
    // Neighbouring source regions overlap by the template size minus one. A tile at x = 237 that
    // is 237 wide reads 256 columns for a template 20 wide. The last tile ends exactly at the
    // image edge, so no border is needed.
    const cv::Mat src =
        img(cv::Rect(t.x, t.y, t.width + m_templsz.width - 1, t.height + m_templsz.height - 1));
    for (int k = 0; k < cn; ++k) {
      // Bands are ordered by tile and then by channel; crossCorrWithSameSearchImg must use the
      // same index to read them back.
      cv::Mat band = Band(m_dftImg, i * cn + k, m_dftsz.height);
      TileSpectrum(src, k, band, t.height == m_blocksz.height, *m_imgPlan, m_buf);
    }
  }
}

void myMatchTemplate::calcIntegral(const cv::Mat& img) {
  if (img.size() != m_integralsz) {
    m_integralsz = img.size();
    // The extra first row and column are zero, so windows that touch the top or left edge need no
    // special case.
    m_sum.create(img.rows + 1, img.cols + 1, CV_32SC(img.channels()));
    m_sqsum.create(img.rows + 1, img.cols + 1, CV_32SC(img.channels()));
  }
  cv::integral(img, m_sum, m_sqsum, CV_32S, CV_32S);
}

void myMatchTemplate::crossCorrWithSameSearchImg(const cv::Mat& templ, cv::Mat& corr) {
  MT_CHECK(templ.cols <= m_dftsz.width && templ.rows <= m_dftsz.height,
           "templ.cols <= m_dftsz.width && templ.rows <= m_dftsz.height");
  cv::Mat t = templ;
  int tdepth = templ.depth();
  const int convDepth = std::max(CV_32F, m_sdepth);
  if (tdepth != m_sdepth && tdepth != convDepth) {
    templ.convertTo(t, convDepth);
    tdepth = convDepth;
  }
  MT_CHECK(m_sdepth == tdepth || tdepth == CV_32F, "m_sdepth == tdepth || tdepth == CV_32F");
  if (corr.empty()) corr.create(m_corrsz, CV_32F);
  // A smaller corr is accepted because WriteTile clips each tile to it; a larger one would keep
  // positions that no tile fills.
  MT_CHECK(corr.rows <= m_corrsz.height && corr.cols <= m_corrsz.width,
           "corr.rows <= m_corrsz.height && corr.cols <= m_corrsz.width");
  const int tcn = t.channels();
  MT_CHECK(m_templPlan && m_invPlan && m_dftTempl.rows >= tcn * m_dftsz.height &&
               m_dftImg.rows >= m_tileCount * tcn * m_dftsz.height,
           "m_templPlan && m_invPlan && m_dftTempl.rows >= tcn * m_dftsz.height && "
           "m_dftImg.rows >= m_tileCount * tcn * m_dftsz.height");

  // The template bands are overwritten on each call, so only one template at a time can use them,
  // while the image bands stay as calcImgSpec left them.
  TemplateSpectra(t, m_dftTempl, m_dftsz, *m_templPlan, m_buf);
  cv::Mat work(m_dftsz, m_maxDepth);
  const TilePlan plan{m_corrsz, m_blocksz, m_dftsz, m_tileCountX, m_tileCountY};
  for (int i = 0; i < m_tileCount; ++i) {
    const cv::Rect tile = plan.tile(i);
    for (int k = 0; k < tcn; ++k) {
      CorrelateTile(Band(m_dftImg, i * tcn + k, m_dftsz.height), Band(m_dftTempl, k, m_dftsz.height),
                    work, tile.height == m_blocksz.height, *m_invPlan, tile.height);
      WriteTile(work, corr, tile, k, 0, m_buf);
    }
  }
}

void myMatchTemplate::common_matchTemplate_SameSearchImg(const cv::Mat& templ, cv::Mat& result,
                                                         int method, int cn) {
  // The raw correlation is already the score for this method, so no sums are read.
  if (method == cv::TM_CCORR) return;
  if (method != cv::TM_CCOEFF) MT_CHECK(m_sqsum.data != NULL, "m_sqsum.data != NULL");
  if (method == cv::TM_CCOEFF || method == cv::TM_CCOEFF_NORMED) {
    MT_CHECK(m_sum.data != NULL, "m_sum.data != NULL");
  }
  NormaliseScores(templ, result, method, cn, m_sum, m_sqsum);
}

void myMatchTemplate::crossCorr(const cv::Mat& img, const cv::Mat& _templ, cv::Mat& corr,
                                cv::Size corrsize, int ctype, cv::Point anchor, double delta,
                                int borderType) {
  MT_CHECK(img.dims <= 2 && _templ.dims <= 2 && corr.dims <= 2,
           "img.dims <= 2 && templ.dims <= 2 && corr.dims <= 2");
  const int depth = img.depth(), cn = img.channels();
  cv::Mat templ = _templ;
  int tdepth = templ.depth();
  const int convDepth = std::max(CV_32F, depth);
  if (tdepth != depth && tdepth != convDepth) {
    _templ.convertTo(templ, convDepth);
    tdepth = convDepth;
  }
  MT_CHECK(depth == tdepth || tdepth == CV_32F, "depth == tdepth || tdepth == CV_32F");
  // Beyond this size the template would no longer overlap the image at all.
  MT_CHECK(corrsize.height <= img.rows + templ.rows - 1 && corrsize.width <= img.cols + templ.cols - 1,
           "corrsize.height <= img.rows + templ.rows - 1 && corrsize.width <= img.cols + "
           "templ.cols - 1");
  const int cdepth = CV_MAT_DEPTH(ctype), ccn = CV_MAT_CN(ctype);
  // delta is applied only on the path that sums channels into one, so it must be zero for a result
  // with several channels.
  MT_CHECK(ccn == 1 || delta == 0, "ccn == 1 || delta == 0");
  corr.create(corrsize, ctype);

  const int maxDepth = WorkingDepth(depth, tdepth, cdepth);
  const TilePlan plan = MakeTilePlan(corrsize, templ.size(), __func__);
  if (plan.count() == 0) return;
  const cv::Ptr<cv::hal::DFT2D> templPlan = MakePlan(plan.dftsz, maxDepth, 0, templ.rows);
  const cv::Ptr<cv::hal::DFT2D> imgPlan =
      MakePlan(plan.dftsz, maxDepth, 0, plan.blocksz.height + templ.rows - 1);
  const cv::Ptr<cv::hal::DFT2D> invPlan =
      MakePlan(plan.dftsz, maxDepth, CV_HAL_DFT_INVERSE | CV_HAL_DFT_SCALE, plan.blocksz.height);

  std::vector<uint8_t> buf;
  cv::Mat dftTempl(templ.channels() * plan.dftsz.height, plan.dftsz.width, maxDepth);
  TemplateSpectra(templ, dftTempl, plan.dftsz, *templPlan, buf);

  // Source regions may reach into the parent image this one views, unless isolated.
  cv::Size wholeSize = img.size();
  cv::Point ofs(0, 0);
  // locateROI reports the parent's size and this view's offset in it, and whole is then widened to
  // the full parent. With BORDER_ISOLATED the offset stays zero and whole remains equal to img.
  if (!(borderType & cv::BORDER_ISOLATED)) img.locateROI(wholeSize, ofs);
  cv::Mat whole = img;
  whole.adjustROI(ofs.y, wholeSize.height - img.rows - ofs.y, ofs.x,
                  wholeSize.width - img.cols - ofs.x);

  cv::Mat tileBuf(plan.dftsz, maxDepth);
  cv::Mat bordered;
  for (int i = 0; i < plan.count(); ++i) {
    const cv::Rect tile = plan.tile(i);
    // The region is in the coordinates of whole, hence the added offset, and may extend past its
    // edges.
    const cv::Rect region(tile.x - anchor.x + ofs.x, tile.y - anchor.y + ofs.y,
                          tile.width + templ.cols - 1, tile.height + templ.rows - 1);
    const cv::Rect inside = region & cv::Rect(0, 0, wholeSize.width, wholeSize.height);
    cv::Mat src;
    // A region fully inside is used as a view without copying. One fully outside becomes zeros,
    // and a partial one is padded: if it starts at x = -5, inside starts at 0 and the left border
    // is 5 wide.
    if (inside == region) {
      src = whole(region);
    } else if (inside.empty()) {
      bordered = cv::Mat::zeros(region.size(), img.type());
    } else {
      // BORDER_ISOLATED makes the padding depend on the cropped part alone, because that part is
      // itself a view into a larger image.
      cv::copyMakeBorder(whole(inside), bordered, inside.y - region.y,
                         region.br().y - inside.br().y, inside.x - region.x,
                         region.br().x - inside.br().x, borderType | cv::BORDER_ISOLATED);
    }
    // src is still empty in both branches that fill bordered.
    if (src.empty()) src = bordered;
    for (int k = 0; k < cn; ++k) {
      // tileBuf holds the channel's spectrum, then the product, then the correlation. It must be
      // written to corr before the next channel is loaded.
      TileSpectrum(src, k, tileBuf, tile.height == plan.blocksz.height, *imgPlan, buf);
      CorrelateTile(tileBuf, Band(dftTempl, k, plan.dftsz.height), tileBuf,
                    tile.height == plan.blocksz.height, *invPlan, tile.height);
      WriteTile(tileBuf, corr, tile, k, delta, buf);
    }
  }
}

void myMatchTemplate::common_matchTemplate(const cv::Mat& img, const cv::Mat& templ,
                                           cv::Mat& result, int method, int cn) {
  if (method == cv::TM_CCORR) return;
  cv::Mat sum, sqsum;
  // This method reads only plain sums, so the squared integral image is not computed for it.
  if (method == cv::TM_CCOEFF) {
    cv::integral(img, sum, CV_32S);
  } else {
    cv::integral(img, sum, sqsum, CV_32S, CV_32S);
  }
  if (method != cv::TM_CCOEFF) MT_CHECK(sqsum.data != NULL, "sqsum.data != NULL");
  if (method == cv::TM_CCOEFF || method == cv::TM_CCOEFF_NORMED) {
    MT_CHECK(sum.data != NULL, "sum.data != NULL");
  }
  NormaliseScores(templ, result, method, cn, sum, sqsum);
}

}  // namespace vlm
