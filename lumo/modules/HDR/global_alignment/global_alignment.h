// Alignment of one bracket image to a reference by a pure lens rotation: corners tracked by
// Lucas-Kanade flow become viewing rays through the lens calibration, a rotation is fitted to
// the ray pairs and the image is re-projected through it.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "HDR/global_alignment/calc_rotation.h"

namespace lumo {
namespace hdr {

// Lens `index` of an offset string: count, circle, lens type, field of view (degrees, 0 for a
// type without an entry) and calibration frame size. False, with only `count` written, when
// the index names no lens.
bool GetParamFromOffset(const std::string& offset, const int index, int& count, float& cx,
                        float& cy, float& radius, int& lensType, float& fov, int& width,
                        int& height);

// Unit rays of the pixels P (into A) and Q (into B); Q is at least as long as P.
void ConvertFisheyeToPoint3d(const std::vector<cv::Point2f>& P, const std::vector<cv::Point2f>& Q,
                             std::vector<cv::Point3f>& A, std::vector<cv::Point3f>& B, float cx,
                             float cy, float radius, int lensType, float fov);

// Fills `table` (CV_32FC2 of the size the caller set) so that remapping through it turns the
// image by R inside the circle; evaluated on a 16 times coarser grid and interpolated.
void CalculateMapFisheyeToFisheye(cv::Mat& table, float radius, float cx, float cy, int lensType,
                                  float fov, cv::Mat_<double> R);

// Closed-form least-squares rotation of A onto B (no centroids); R untouched below 3 pairs.
void ICP(const std::vector<cv::Point3f>& A, const std::vector<cv::Point3f>& B, cv::Mat& R);

// Flags the pairs with |R * A[k] - B[k]| <= threshold and appends them to inA and inB.
void GetInlinears(const std::vector<cv::Point3f>& A, const std::vector<cv::Point3f>& B,
                  const cv::Mat& R, double threshold, std::vector<bool>& flags,
                  std::vector<cv::Point3f>& inA, std::vector<cv::Point3f>& inB);

}  // namespace hdr

// Sort order of the reference search: by x.
bool comparison(cv::Point2d a, cv::Point2d b);

// Aligns `img` to `ref` in place with lens 0 (and lens 1 for a two-lens image) of `offset`;
// `mask` gets 255 where the aligned image has data; `error` is raised to the alignment error.
void imageAlignment(const cv::Mat& ref, const cv::Mat& img, std::string offset, cv::Mat& mask,
                    double& error);

// One fisheye: aligns `img` (its pixels are overwritten) to `ref`.
void AlignSingleFisheye(const cv::Mat& ref, const cv::Mat& img, float cx, float cy, float fov,
                        float radius, int lensType, cv::Mat& mask, double& error);

// Corners of `ref` tracked into `img` and back; 0 with at least three consistent pairs.
int CalculateMatchPointsByLKFlow(const cv::Mat& ref, const cv::Mat& img,
                                 std::vector<cv::Point2f>& P, std::vector<cv::Point2f>& Q);

// Sum of |R * A[k] - B[k]| over the flagged pairs divided by their count plus one.
double ReprojectionError(const std::vector<cv::Point3f>& A, const std::vector<cv::Point3f>& B,
                         const std::vector<bool>& flags, const cv::Mat& R);

}  // namespace lumo
