// The overlap matching of the six-lens ring: each lens image is unfolded into two equidistant
// views around the ring's poles, SURF features are matched between lenses at most two places
// apart, mapped back to rays and fisheye pixels and screened per pair by a rotation-only RANSAC.
#pragma once

#include <cstdint>
#include <functional>
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <optional>
#include <vector>

#include "lens/fisheye_camera.h"

// R (3 x 3 float, continuous) * v.
cv::Point3f RotateRay(const cv::Mat& R, const cv::Point3f& v);

// The view camera of the unfolded views: 565 x 565 pixels, 180 pixels per radian, a hemisphere.
EquidistFisheyeCamera<float> UnfoldViewCamera();

// map (n x n CV_32FC2, n = round(f * fov) of the view camera) := the fisheye pixel that each
// view pixel shows through `rotation` (3 x 3 float, view ray -> lens ray); (-1, -1) where none.
void BuildUnfoldTopMap(cv::Mat& map, FisheyeCamera<float>& fisheyeCamera,
                       EquidistFisheyeCamera<float>& viewCamera, cv::Mat& rotation);

// The SURF detector of the matching (Hessian 100, 4 octaves, 3 layers, 64 floats, oriented).
cv::Ptr<cv::Feature2D> CreateOverlapDetector();

// Detects on each image (8-bit, 1 or 3 channels) under its eroded non-black mask (and `mask`
// when not empty), then keeps the mutual nearest neighbours passing the ratio 1 - ratioMargin
// between images at ring distance 1 or 2. keypoints is replaced; matches is resized to the image
// count and appended to. Returns 0.
int detectAndMatchSURFFeatures(const std::vector<cv::Mat>& images,
                               std::vector<std::vector<cv::KeyPoint>>& keypoints,
                               std::vector<std::vector<cv::DMatch>>& matches, float ratioMargin);
int detectAndMatchSURFFeatures(const std::vector<cv::Mat>& images,
                               std::vector<std::vector<cv::KeyPoint>>& keypoints,
                               std::vector<std::vector<cv::DMatch>>& matches, const cv::Mat& mask,
                               float ratioMargin);
// The same with a given detector (any cv::Feature2D with float descriptors).
int detectAndMatchFeatures(const cv::Ptr<cv::Feature2D>& detector,
                           const std::vector<cv::Mat>& images,
                           std::vector<std::vector<cv::KeyPoint>>& keypoints,
                           std::vector<std::vector<cv::DMatch>>& matches, const cv::Mat& mask,
                           float ratioMargin);

// The pair lists of lenses first < second, from the matches of `first` whose image index is
// `second`: the half form appends the records whose first ray has x < 0 (negativeHalf) or
// x > 0 to matchRefs; the whole form replaces matchRefs. Both replace the two ray lists.
void getMatchPairs(const std::vector<std::vector<cv::Point3f>>& rays,
                   std::vector<std::vector<cv::DMatch>>& matches, int first, int second,
                   std::vector<cv::DMatch*>& matchRefs, std::vector<cv::Point3f>& firstRays,
                   std::vector<cv::Point3f>& secondRays, bool negativeHalf);
template <typename P>
void getMatchPairs(const std::vector<std::vector<P>>& rays,
                   std::vector<std::vector<cv::DMatch>>& matches, int first, int second,
                   std::vector<cv::DMatch*>& matchRefs, std::vector<P>& firstRays,
                   std::vector<P>& secondRays);

// At most 25 of a pair's inliers spread along the ring axis: with more than 25, the inliers are
// binned by the x of their first ray and drawn round-robin over the bins with `draw`.
std::vector<int> ThinInliers(const std::vector<cv::Point3f>& firstRays, std::vector<int> inliers,
                             const std::function<int()>& draw);

// The centre mask of the positive views: 0 on the central disc, 255 elsewhere.
cv::Mat BuildCentreMask(int side);

// The match lists of the lenses: each lens's negative-view matches, then its positive-view
// matches renumbered past the negative keypoints of both lenses.
std::vector<std::vector<cv::DMatch>> MergeViewMatches(
    const std::vector<int>& negativeKeypointCounts,
    const std::vector<std::vector<cv::DMatch>>& negativeMatches,
    const std::vector<std::vector<cv::DMatch>>& positiveMatches);

// Rejects (image index -1) every match whose query or train ray has an x of exactly 0: the zero
// ray of a keypoint outside its view's hemisphere.
void RejectZeroRayMatches(const std::vector<std::vector<cv::Point3f>>& rays,
                          std::vector<std::vector<cv::DMatch>>& matches);

// Screens every lens pair with the rotation-only RANSAC, keeps at most 25 inliers of a pair with
// 10 or more and rejects all other matches. False (after logging) when a pair of ring
// neighbours kept none. A seed makes every RANSAC draw alike; without one they follow the clock.
bool ScreenMatchPairs(const std::vector<std::vector<cv::Point3f>>& rays,
                      std::vector<std::vector<cv::DMatch>>& matches, bool splitOverlapMatching,
                      const std::function<int()>& draw, const std::optional<uint32_t>& ransacSeed);
