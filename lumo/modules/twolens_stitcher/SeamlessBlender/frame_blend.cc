// The per-frame work of the seamless blender: belt images, their flow, the alpha set and the
// band warp into the map the template blender shares.
#include <opencv2/imgproc.hpp>
#include <vector>

#include "flow/optical_flow.h"
#include "kerfabase/parallel_rows.h"
#include "lens/lens_map.h"
#include "logging/llog.h"
#include "twolens_stitcher/ColorAdjustment/TransformSampler.h"
#include "twolens_stitcher/SeamlessBlender/SeamlessBlenderImpl.h"

// Turns each incoming frame into the warp map from which the template blender draws the panorama.
// The entry points reduce their input to grey and pass it to getOpFisheye2SphereMap, which remaps
// both lenses to belt images, has measureFlow fill leftFlow and rightFlow, and warps each lens
// into its own part of the shared map. The belt images, flows and frame counter are members that
// carry over between frames, so the steps must keep their order and calls on one object depend on
// earlier ones. The blendImage functions then leave the drawing to the template blender, while
// getBeltImages reuses the same belt members for colour belts.
#define SBF_LOG(lvl, fn) \
  ::vlm::LLogMessage("SeamlessBlenderImpl", fn, __LINE__, ::vlm::LOG_LEVEL_##lvl).stream()

namespace vlm {
namespace stitcher {

namespace {

using Grey = cv::Vec<unsigned char, 1>;
using Colour = cv::Vec<unsigned char, 3>;

constexpr int kDynamicStitcher = 4;
constexpr int kFds = 5;
constexpr int kBlockFlow = 6;
constexpr int kBgrToGrey = cv::COLOR_BGR2GRAY;  // code 6

// The belt remap: map entries normalised to the image, bilinear, fill where not positive.
template <typename T>
void remapBelt(const cv::Mat& image, cv::Mat& belt, const cv::Mat& map, T fill) {
  Transform::getImageT_SetValAll<T>(image, belt, map, fill, 0, 0, 0, 1);
}

// (Re)creates m as zeros unless it already has that size and type.
void zeroed(cv::Mat& m, cv::Size size, int type) {
  // The clear runs whether or not the matrix was recreated, so a reused buffer loses its old
  // pixels as well.
  if (m.size() != size || m.type() != type) m.create(size, type);
  m.setTo(cv::Scalar::all(0));
}

// The first entry of an input that is one matrix or a list of them; false for any other kind.
bool firstImage(cv::InputArray in, cv::Mat& out) {
  if (in.isMat()) {
    out = in.getMat();
    return true;
  }
  if (in.isMatVector()) {
    std::vector<cv::Mat> list;
    in.getMatVector(list);
    // An empty list still counts as a valid kind and yields an empty matrix, so callers have to
    // test for emptiness themselves.
    out = list.empty() ? cv::Mat() : list[0];
    return true;
  }
  return false;
}

}  // namespace

// Shared by the frame path and getBeltImages, so both choose the same way. Speed 2 switches off
// the accuracy setting but not multi-resolution matching, whose stitcher call needs the full
// belts.
bool SeamlessBlenderImpl::fullResolutionPath() const {
  return multiResMatchFlag || (beltImgAccuracyLevel == 1 && static_cast<int>(speed) != 2);
}

// Runs one frame from input to map and reports each refusal by code: kErrUninited for missing
// set-up, kErrInvalidParam for unsuitable images, kErrException for a wrong map size or an OpenCV
// error. frameMode is nonzero for video and 0 for a still.
lumo::aError SeamlessBlenderImpl::getOpFisheye2SphereMap(cv::InputArray images, cv::Mat& map,
                                                         int frameMode) {
  const int flowType = static_cast<int>(optflowType);
  if (flowType == kDynamicStitcher && !dynamicStitcherReady && !flowStepForTest) {
    return lumo::aError(lumo::kErrUninited, "", "lumo");
  }
  // Without an engine there is no flow to warp along.
  const bool engine = flowType == kDynamicStitcher ||
                      ((flowType == kFds || flowType == kBlockFlow) && opticalFlow);
  if (!engine && !flowStepForTest) return lumo::aError(lumo::kErrUninited, "", "lumo");
  // The map is not resized here. It must already hold one band of mapHeight rows per lens: a 200 x
  // 100 map size needs 200 columns and 200 rows.
  if (map.cols != mapWidth || map.rows != 2 * mapHeight) {
    return lumo::aError(lumo::kErrException, "", "lumo");
  }
  try {
    std::vector<cv::Mat> list;
    const bool twoImages = fisheyeArrangement == FISHEYE_SEPARATE;
    if (twoImages) {
      // A single matrix would be read as the list of its rows.
      if (!images.isMatVector()) return lumo::aError(lumo::kErrInvalidParam, "", "lumo");
      images.getMatVector(list);
    } else if (fisheyeArrangement == FISHEYE_SIDE_BY_SIDE) {
      list.push_back(images.getMat());
    }
    // Colour images are refused, so callers convert to grey first. Any arrangement other than the
    // two above leaves the list empty and ends here too.
    if (list.empty() || list[0].empty() || list[0].channels() > 1 ||
        (twoImages && (list.size() < 2 || list[1].empty()))) {
      return lumo::aError(lumo::kErrInvalidParam, "", "lumo");
    }
    const cv::Mat I0 = list[0];
    // In a side-by-side frame both lenses read the same matrix; the entries of each belt map pick
    // out the right half.
    const cv::Mat I1 = twoImages ? list[1] : list[0];
    if (mapROI.size() < 2) return lumo::aError(lumo::kErrUninited, "", "lumo");

    const bool fullRes = fullResolutionPath();
    const cv::Size flowSize = flowRect.size();
    // Also catches belts that getBeltImages left three-channel.
    if (leftBeltImage.size() != flowSize || leftBeltImage.type() != CV_8UC1 ||
        rightBeltImage.size() != flowSize || rightBeltImage.type() != CV_8UC1) {
      zeroed(leftBeltImage, flowSize, CV_8UC1);
      zeroed(rightBeltImage, flowSize, CV_8UC1);
    }
    // The full belt is cut down by the share of the belt that flowRect covers. With a full width
    // of 400, a belt width of 200 and a flowRect width of 60 this gives 400 * 0.3 = 120.
    const cv::Size fullSize(
        static_cast<int>(static_cast<float>(fullBeltWidth) *
                         (static_cast<float>(flowRect.width) / static_cast<float>(beltWidth))),
        static_cast<int>(static_cast<float>(fullBeltHeight) *
                         (static_cast<float>(flowRect.height) / static_cast<float>(beltHeight))));
    if (fullRes && (leftFullBeltImage.size() != fullSize || leftFullBeltImage.type() != CV_8UC1 ||
                    rightFullBeltImage.size() != fullSize ||
                    rightFullBeltImage.type() != CV_8UC1)) {
      zeroed(leftFullBeltImage, fullSize, CV_8UC1);
      zeroed(rightFullBeltImage, fullSize, CV_8UC1);
    }
    const bool viewLimited = viewLimitedBeltFlag || disparityLimitedBeltFlag;
    if (viewLimited) {
      if (!dynamicBeltImage) initDynamicBelt();
      // With a limited belt only some regions are remapped, so anything left from the previous
      // frame would otherwise stay visible to the engine outside them. The dynamic stitcher's
      // flows are cleared for the same reason.
      leftBeltImage.setTo(0);
      rightBeltImage.setTo(0);
      if (flowType == kDynamicStitcher) {
        leftFlow.setTo(cv::Scalar::all(0));
        rightFlow.setTo(cv::Scalar::all(0));
      }
    }
    const cv::Mat L = leftFisheye2LineMap(flowRect);
    const cv::Mat R = rightFisheye2LineMap(flowRect);

    if (fullRes) {
      // Each task writes its own belt, so they can run side by side. Both must be finished before
      // the resizes below read the results.
      kerfa::TaskGroup tasks;
      tasks.run([&] { remapBelt(I0, leftFullBeltImage, L, Grey::all(0)); });
      tasks.run([&] { remapBelt(I1, rightFullBeltImage, R, Grey::all(0)); });
      tasks.wait();
      cv::resize(leftFullBeltImage, leftBeltImage, flowSize, 0, 0, cv::INTER_LINEAR);
      cv::resize(rightFullBeltImage, rightBeltImage, flowSize, 0, 0, cv::INTER_LINEAR);
    } else if (viewLimited && frameCounter != 0) {
      std::vector<cv::Rect> regions;
      // Fills the regions for the two remaps and also hands them to the engine, so it has to come
      // before measureFlow.
      CalcDynamicBeltRegions(regions);
      Transform::getImageT_SetValAll<Grey>(I0, leftBeltImage, L, regions, Grey::all(0), 0, 0, 0, 1);
      Transform::getImageT_SetValAll<Grey>(I1, rightBeltImage, R, regions, Grey::all(0), 0, 0, 0, 1);
    } else {
      remapBelt(I0, leftBeltImage, L, Grey::all(0));
      remapBelt(I1, rightBeltImage, R, Grey::all(0));
    }

    if (beltImgIntensityAdjustFlag) {
      // One grid entry per scaled belt row: a belt of 1000 rows at a scale of 0.25 needs 250.
      const size_t rows = static_cast<size_t>(
          static_cast<int>(static_cast<float>(beltHeight) * beltIntensityGridScale));
      // Rebuilt after a change of the belt size, not only once.
      if (beltIntensityGrids.size() != rows) {
        std::vector<cv::Mat> masks;
        calcLineImageMask(L, R, masks, true, false);
        initGridsForBeltIntensityAdjust(masks.empty() ? cv::Mat() : masks[0], beltIntensityGrids);
      }
      // Has to precede measureFlow, which compares the two belts and should see them after the
      // adjustment.
      adjustIntensityOfInputImage(leftBeltImage, rightBeltImage, beltIntensityGrids);
    }

    // The warps below read both flows, so a frame without a measured flow stops here and leaves
    // the map as it was.
    if (!measureFlow(L, R, frameMode)) return lumo::aError(lumo::kErrUninited, "", "lumo");

    // Reads the flows of this frame, hence its place after measureFlow.
    if (bodyOcclusionFlag) testAlphaIndex();

    // These are views into map, so the warps write straight into the shared matrix.
    cv::Mat lens0 = map(mapROI[0]);
    cv::Mat lens1 = map(mapROI[1]);
    kerfa::TaskGroup warp;
    warp.run([&] {
      // The flows are crossed: the left lens is warped along rightFlow and the right lens along
      // leftFlow. Both use leftLine2SphereMap as the way from panorama to belt.
      getLeftLineSphereMap(leftFisheye2LineMap, rightFlow, leftSphereAlpha, leftLine2SphereMap,
                           lens0, 0);
    });
    warp.run([&] {
      getRightLineSphereMap(rightFisheye2LineMap, leftFlow, rightSphereAlpha, leftLine2SphereMap,
                            lens1, 0);
    });
    // The tasks hold references to lens0 and lens1, so they must end before those go out of scope.
    warp.wait();
    // Counts completed frames only. If the first frame fails the counter stays 0, and the next one
    // still remaps the whole belt.
    ++frameCounter;
  } catch (const cv::Exception&) {
    return lumo::aError(lumo::kErrException, "", "lumo");
  }
  return lumo::aError();
}

// Fills leftFlow and rightFlow from the current belt images, through the test step if one is
// installed, else through the engine that optflowType selects. False means that no optical flow
// engine exists.
bool SeamlessBlenderImpl::measureFlow(const cv::Mat& L, const cv::Mat& R, int frameMode) {
  if (flowStepForTest) {
    flowStepForTest(leftBeltImage, rightBeltImage, leftFlow, rightFlow, frameMode);
    return true;
  }
  const int flowType = static_cast<int>(optflowType);
  if (flowType == kDynamicStitcher) {
    // The full belts are current here, because multiResMatchFlag also makes fullResolutionPath
    // true.
    if (multiResMatchFlag) {
      dynamicStitcher.Run(leftBeltImage, rightBeltImage, leftFullBeltImage, rightFullBeltImage,
                          leftFlow, rightFlow, frameMode);
    } else {
      dynamicStitcher.Run(leftBeltImage, rightBeltImage, leftFlow, rightFlow, frameMode);
    }
    return true;
  }
  if (!opticalFlow) return false;
  // The masks depend on the maps and not on the frame, so they are computed once and kept. A newly
  // built engine gets them from resetOpticalFlow.
  if (validRegionMasks.empty()) {
    calcLineImageMask(L, R, validRegionMasks, true, true);
    opticalFlow->setValidRegionMasks(validRegionMasks);
  }
  if (frameMode != 0) {
    opticalFlow->calcWithMotion(leftBeltImage, rightBeltImage, leftFlow, rightFlow);
  } else {
    // A still has no predecessor: the flow starts from zero and forgets its history.
    opticalFlow->singleFrameMode = true;
    opticalFlow->calc(leftBeltImage, rightBeltImage, leftFlow, rightFlow);
  }
  return true;
}

// Chooses between alpha set 0 and 1 by asking whether the flow along the alpha edge columns
// reaches past the render bounds. One row that crosses on either side is enough for index 1.
void SeamlessBlenderImpl::testAlphaIndex() {
  int index = 0;
  const bool outside = renderBoundRowBegin < 0 || alphaEdgeCol < 0 || alphaEdgeColMirrored < 0 ||
                       renderBoundRowBegin >= renderBoundRowEnd;
  // Columns or rows beyond the flows are read as no crossing rather than out of range.
  const bool inFlows = !leftFlow.empty() && !rightFlow.empty() &&
                       leftFlow.type() == CV_32FC2 && rightFlow.type() == CV_32FC2 &&
                       alphaEdgeColMirrored < leftFlow.cols && alphaEdgeCol < rightFlow.cols;
  if (!outside && inFlows) {
    // Each threshold is the distance from edge to bound divided by the alpha there, so a flow
    // scaled by that alpha just reaches the bound. Edge 30, bound 40 and alpha 0.5 give T1 = 20,
    // which a horizontal flow of 21 exceeds. Mirrored, edge 30 and bound 20 give T0 = -20, which a
    // flow of -21 passes.
    const float T0 = static_cast<float>(renderBoundColMirrored - alphaEdgeColMirrored) /
                     alphaEdgeRightAlpha;
    const float T1 = static_cast<float>(renderBoundCol - alphaEdgeCol) / alphaEdgeRightAlpha;
    // The row range may be longer than the flows, so the shortest of the three ends the scan.
    const int end = std::min({renderBoundRowEnd, leftFlow.rows, rightFlow.rows});
    for (int i = renderBoundRowBegin; i < end; ++i) {
      if (T0 > leftFlow.at<cv::Vec2f>(i, alphaEdgeColMirrored)[0] ||
          rightFlow.at<cv::Vec2f>(i, alphaEdgeCol)[0] > T1) {
        index = 1;
        break;
      }
    }
  }
  alphaIndex = index;
  // The index is always stored, but the template blender hears of it only when there are at least
  // two alpha sets to choose from.
  if (sphereAlphas.size() >= 2 && templateBlender) templateBlender->setAlphaIndex(index);
}

// Takes the first matrix of the input and passes it on as a single image, which only the
// side-by-side arrangement accepts. Separate lens images need the overload with two inputs. An
// empty image is refused further down and gives -1.
int SeamlessBlenderImpl::setImage(cv::InputArray image, bool videoFrame) {
  if (!image.isMat() && !image.isMatVector()) {
    SBF_LOG(I, "setImage") << "setImage"
                           << "wrong input!";
    return -1;
  }
  try {
    cv::Mat first;
    firstImage(image, first);
    // The result has another type, so OpenCV allocates a new buffer for it and the caller's pixels
    // stay as they are.
    if (first.channels() == 3) cv::cvtColor(first, first, kBgrToGrey);
    return getOpFisheye2SphereMap(first, fisheye2SphereMap, videoFrame ? 1 : 0).code == 0 ? 0
                                                                                          : -1;
  } catch (const cv::Exception&) {
    return -1;
  }
}

int SeamlessBlenderImpl::setImage(cv::InputArray left, cv::InputArray right, bool videoFrame) {
  if (!left.isMat() && !left.isMatVector()) {
    SBF_LOG(I, "setImage") << "setImage"
                           << "wrong input!";
    return -1;
  }
  try {
    std::vector<cv::Mat> list(2);
    // The kind of left decides how both inputs are read, so right must be of the same kind. From
    // lists only the first entries are used.
    if (left.isMat()) {
      list[0] = left.getMat();
      list[1] = right.getMat();
    } else {
      std::vector<cv::Mat> a, b;
      left.getMatVector(a);
      right.getMatVector(b);
      if (a.empty() || b.empty()) return -1;
      list[0] = a[0];
      list[1] = b[0];
    }
    // The channel count of the left image decides for both, so the pair must agree.
    if (list[0].channels() == 3) {
      cv::cvtColor(list[0], list[0], kBgrToGrey);
      cv::cvtColor(list[1], list[1], kBgrToGrey);
    }
    return getOpFisheye2SphereMap(list, fisheye2SphereMap, videoFrame ? 1 : 0).code == 0 ? 0
                                                                                         : -1;
  } catch (const cv::Exception&) {
    return -1;
  }
}

// Expects two lists of matrices and joins their first entries into one side-by-side frame: two
// images of 1920 x 1920 become 3840 x 1920. The frame always counts as video. No grey conversion
// takes place, so the images must already have one channel.
int SeamlessBlenderImpl::setFrame(std::vector<cv::_InputArray> frames) {
  if (frames.size() < 2) return -1;
  try {
    std::vector<cv::Mat> a, b;
    frames[0].getMatVector(a);
    frames[1].getMatVector(b);
    if (a.empty() || b.empty()) return -1;
    cv::Mat joined;
    // Needs equal heights and types; a mismatch throws and ends as -1.
    cv::hconcat(a[0], b[0], joined);
    return getOpFisheye2SphereMap(joined, fisheye2SphereMap, 1).code == 0 ? 0 : -1;
  } catch (const cv::Exception&) {
    return -1;
  }
}

// Measures the flow on a grey version but blends the image as it was given. The returned code is
// the template blender's own, so a failure of setImage does not show in it.
int SeamlessBlenderImpl::blendImage(cv::InputArray image, cv::InputOutputArray out,
                                    bool videoFrame) {
  setImage(image, videoFrame);
  if (!templateBlender) return -1;
  return templateBlender->blendImage(image, out);
}

int SeamlessBlenderImpl::blendImage(cv::InputArray left, cv::InputArray right,
                                    cv::InputOutputArray out, bool videoFrame) {
  setImage(left, right, videoFrame);
  if (!templateBlender) return -1;
  return templateBlender->blendImage(left, right, out);
}

// Blends with the map left by the last frame that was set, which saves the flow but requires such
// a frame to have come first.
int SeamlessBlenderImpl::blendImageWithNotSetImage(cv::InputArray image,
                                                   cv::InputOutputArray out) {
  if (!templateBlender) return -1;
  return templateBlender->blendImage(image, out);
}

int SeamlessBlenderImpl::blendImageAI(cv::InputArray left, cv::InputArray right,
                                      cv::InputArray belt, cv::InputOutputArray out) {
  if (!templateBlender) return -1;
  return templateBlender->blendImageAI(left, right, belt, out);
}

// Produces both belts in colour for the caller, without measuring any flow. Whenever the input,
// the arrangement or the maps do not suit, it returns before the output arguments are touched.
void SeamlessBlenderImpl::getBeltImages(cv::InputArray left, cv::InputArray right,
                                        cv::InputOutputArray leftBelt,
                                        cv::InputOutputArray rightBelt) {
  if (!left.isMat() && !left.isMatVector()) {
    SBF_LOG(I, "getBeltImages") << "getBeltImages"
                                << "wrong input!";
    return;
  }
  if (fisheyeArrangement == FISHEYE_SIDE_BY_SIDE) return;
  cv::Mat J0, J1;
  firstImage(left, J0);
  if (!firstImage(right, J1)) J1 = cv::Mat();
  if (J0.empty() || J0.channels() != 3) return;
  // Only the separate arrangement has a second image of its own; otherwise both belts are taken
  // from the first.
  if (fisheyeArrangement != FISHEYE_SEPARATE) J1 = J0;
  if (J1.empty() || J1.type() != J0.type()) return;
  if (leftFisheye2LineMap.empty() || rightFisheye2LineMap.empty()) return;
  try {
    const cv::Size flowSize = flowRect.size();
    // These members are the ones the flow works on. They stay three-channel after this call, and
    // the next frame recreates them as grey because it checks the type.
    if (leftBeltImage.size() != flowSize || leftBeltImage.type() != CV_8UC3 ||
        rightBeltImage.size() != flowSize || rightBeltImage.type() != CV_8UC3) {
      zeroed(leftBeltImage, flowSize, CV_8UC3);
      zeroed(rightBeltImage, flowSize, CV_8UC3);
    }
    const cv::Mat L = leftFisheye2LineMap(flowRect);
    const cv::Mat R = rightFisheye2LineMap(flowRect);
    if (fullResolutionPath()) {
      const cv::Size fullSize(
          static_cast<int>(static_cast<float>(fullBeltWidth) *
                           (static_cast<float>(flowRect.width) / static_cast<float>(beltWidth))),
          static_cast<int>(static_cast<float>(fullBeltHeight) * (static_cast<float>(flowRect.height) /
                                                                 static_cast<float>(beltHeight))));
      // Cleared on every call, unlike the flow-sized belts above, which are cleared only when
      // their size or type changes.
      zeroed(leftFullBeltImage, fullSize, CV_8UC3);
      zeroed(rightFullBeltImage, fullSize, CV_8UC3);
      remapBelt(J0, leftFullBeltImage, L, Colour(0, 0, 0));
      remapBelt(J1, rightFullBeltImage, R, Colour(0, 0, 0));
      cv::resize(leftFullBeltImage, leftBeltImage, flowSize, 0, 0, cv::INTER_LINEAR);
      cv::resize(rightFullBeltImage, rightBeltImage, flowSize, 0, 0, cv::INTER_LINEAR);
    } else {
      remapBelt(J0, leftBeltImage, L, Colour(0, 0, 0));
      remapBelt(J1, rightBeltImage, R, Colour(0, 0, 0));
    }
    leftBelt.assign(leftBeltImage);
    rightBelt.assign(rightBeltImage);
  } catch (const cv::Exception& e) {
    SBF_LOG(E, "getBeltImages") << "lumo: " << e.what();
  }
}

}  // namespace stitcher
}  // namespace vlm
