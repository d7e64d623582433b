// vlm::myMatchTemplate: OpenCV's six template-matching measures from tiled DFT correlation and
// 32-bit integral images. The many-template form shares the spectra of one search image (and its
// integral images) among all rectangles of a call and keeps its DFT plan between calls.
//
//   matcher.setRemalocDFTFlag(true);                   // plan on the next call
//   matcher.run(strip, img0, maps, rects, cv::TM_CCOEFF_NORMED);
//   matcher.release();
//
// Violated preconditions throw cv::Exception (-215; -211 "the input arrays are too big").
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/hal/hal.hpp>

namespace vlm {

class myMatchTemplate {
 public:
  // One template: result becomes CV_32FC1 of (larger - smaller + 1) in each direction; when the
  // template is the larger input the two swap roles. The mask is ignored. Touches no member.
  void run(cv::InputArray img, cv::InputArray templ, cv::OutputArray result, int method,
           cv::InputArray mask = cv::noArray());

  // Many rectangles of `templ` matched in the 8-bit search image `img`. results[i] becomes the
  // CV_32FC1 map of trects[i], sized by trects[0]; a map of the right size and type is written in
  // place, any other is allocated and a line "--------------------------- <i>" is printed.
  // Every rectangle must fit inside trects[0].
  void run(cv::InputArray img, cv::InputArray templ, std::vector<cv::Mat>& results,
           const std::vector<cv::Rect>& trects, int method);

  void setRemalocDFTFlag(bool flag) { m_remalocDFT = flag; }
  // Drops plans, spectra, integral images and scratch; sizes and the flag stay.
  void release();

  void prepareDFT2D(cv::Size imgSize, cv::Size templSize, int imgType, int templType,
                    int resultType);
  void calcImgSpec(const cv::Mat& img);
  void calcIntegral(const cv::Mat& img);
  void crossCorrWithSameSearchImg(const cv::Mat& templ, cv::Mat& corr);
  void common_matchTemplate_SameSearchImg(const cv::Mat& templ, cv::Mat& result, int method,
                                          int cn);

  static void crossCorr(const cv::Mat& img, const cv::Mat& templ, cv::Mat& corr,
                        cv::Size corrsize, int ctype, cv::Point anchor, double delta,
                        int borderType);
  static void common_matchTemplate(const cv::Mat& img, const cv::Mat& templ, cv::Mat& result,
                                   int method, int cn);

  // The plan of the many-template form.
  int tileCountX() const { return m_tileCountX; }
  int tileCountY() const { return m_tileCountY; }
  int tileCount() const { return m_tileCount; }
  cv::Size blockSize() const { return m_blocksz; }
  cv::Size dftSize() const { return m_dftsz; }
  cv::Size corrSize() const { return m_corrsz; }
  cv::Size templSize() const { return m_templsz; }
  bool remalocDFT() const { return m_remalocDFT; }

 private:
  cv::Ptr<cv::hal::DFT2D> m_templPlan;
  cv::Ptr<cv::hal::DFT2D> m_imgPlan;
  cv::Ptr<cv::hal::DFT2D> m_invPlan;
  cv::Mat m_dftTempl;
  cv::Mat m_dftImg;
  int m_tileCountX = 0, m_tileCountY = 0, m_tileCount = 0;
  cv::Size m_blocksz;
  cv::Size m_dftsz;
  cv::Size m_corrsz;
  cv::Size m_templsz;
  int m_maxDepth = 0;
  int m_sdepth = 0;
  std::vector<uint8_t> m_buf;
  bool m_remalocDFT = false;
  cv::Mat m_sum;
  cv::Mat m_sqsum;
  cv::Size m_integralsz;
};

}  // namespace vlm
