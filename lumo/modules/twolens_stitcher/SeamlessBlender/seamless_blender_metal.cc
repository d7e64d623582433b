/*
 * Samples the seam belts of both lenses with a Metal compute kernel and feeds them to the flow and
 * warp steps of the seamless blender. A frame arrives as one image, a pair or two pixel buffers
 * and becomes two input textures; the kernel reads them through the line maps, and the two 8-bit
 * belts are downloaded. The dynamic stitcher then yields two flows, which two parallel warps take
 * together with views of the lens regions in the sphere map. init has to succeed before frames are
 * set, and a new sphere map must also refresh the uploaded line maps.
 */
#include <atomic>
#include <chrono>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "kerfabase/parallel_rows.h"
#include "logging/llog.h"
#include "platform/metal/mtl_kernel.h"
#include "platform/system/autorelease_pool.h"
#include "twolens_stitcher/ColorAdjustment/TransformSampler.h"
#include "twolens_stitcher/SeamlessBlender/SeamlessBlenderMetal.h"

#define SBM_LOG(lvl, fn) \
  ::vlm::LLogMessage("seamless_blender_metal", fn, __LINE__, ::vlm::LOG_LEVEL_##lvl).stream()

namespace vlm {
namespace stitcher {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds as the records give them: whole microseconds, then divided.
double ms(Clock::time_point a, Clock::time_point b) {
  // The cast drops the part below a microsecond: 1234.9 microseconds are reported as 1.234.
  return static_cast<double>(
             std::chrono::duration_cast<std::chrono::microseconds>(b - a).count()) /
         1000.0;
}

// Shared by every blender of the process.
std::atomic<int> mapLineCalls{-1};
// Holds the time of the calls after the first. The counter starts at -1, so the first call moves
// it to 0 and leaves this sum alone.
std::atomic<double> mapLineTotalMs{0.0};

const char* const kMapLineLibrary = "twolens_seamless_map_line";
// Used both to register mapLineKernel and to request the pipeline, so it must stay equal to the
// kernel name in the source text below.
const char* const kMapLineFunction = "twolens_seamless_map_line_image";
// Texture slots 0 to 5 are an agreement between this signature, mapLineKernel and
// ConfigKernelMapLineImage; change them together.
const char* const kMapLineSource = R"(
#include <metal_stdlib>
using namespace metal;

// Belt pixel (x, y) of each lens: its fisheye position from the map, normalised to the image;
// bilinear, edges clamped; 0 where the position is not positive.
kernel void twolens_seamless_map_line_image(
    texture2d<float, access::read> left_image [[texture(0)]],
    texture2d<float, access::read> right_image [[texture(1)]],
    texture2d<float, access::read> left_map [[texture(2)]],
    texture2d<float, access::read> right_map [[texture(3)]],
    texture2d<float, access::write> left_belt [[texture(4)]],
    texture2d<float, access::write> right_belt [[texture(5)]],
    uint2 gid [[thread_position_in_grid]]);
)";

// The 8-bit level of a normalised texel.
inline float level(const metal::texture2d<float>& t, int x, int y) {
  // A normalised 8-bit texel reads as n / 255. Rounding recovers n exactly, where truncation could
  // turn 127.99999 into 127.
  const float v = t.read(metal::uint2(static_cast<uint32_t>(x), static_cast<uint32_t>(y))).x;
  return static_cast<float>(std::lround(v * 255.0f));
}

// The CPU belt rule, term for term, so that both give the same levels.
void remapTexel(const metal::texture2d<float>& image, const metal::texture2d<float>& map,
                const metal::texture2d<float>& belt, metal::uint2 gid) {
  const metal::float4 m = map.read(gid);
  // Stays 0 when the position is not positive, is NaN, or is refused by prepare.
  int value = 0;
  twolens_detail::Cell cell{};
  // Height comes first here, then width.
  const twolens_detail::Source shape(static_cast<int>(image.get_height()),
                                     static_cast<int>(image.get_width()));
  if (m.x > 0.0f && m.y > 0.0f &&
      twolens_detail::prepare<false, false, twolens_detail::Scale::kBySize>(shape, m.x, m.y,
                                                                           cell)) {
    // The bracketing fixes the order of the float additions. Regrouping them can change the last
    // bits, and with the truncation below, a whole level.
    const float s = ((level(image, cell.x0, cell.y0) * cell.wTL +
                      level(image, cell.x1, cell.y0) * cell.wTR) +
                     level(image, cell.x0, cell.y1) * cell.wBL) +
                    level(image, cell.x1, cell.y1) * cell.wBR;
    // Truncates instead of rounding: a weighted sum of 127.9 gives level 127.
    value = static_cast<int>(s);
  }
  // Divided by 255 because the belt texture stores normalised values; level 127 comes back as 127
  // on download.
  belt.write(metal::float4(static_cast<float>(value) / 255.0f), gid);
}

void mapLineKernel(const metal::kernel_arguments& args, const metal::thread_ids& ids) {
  const metal::texture2d<float> leftBelt = args.texture<float>(4);
  const metal::texture2d<float> rightBelt = args.texture<float>(5);
  const metal::uint2 gid = ids.gid();
  // Grid positions beyond the belt are ignored. Checking the left belt is enough, since
  // makeResources gives both belts the same size.
  if (gid.x >= leftBelt.get_width() || gid.y >= leftBelt.get_height()) return;
  remapTexel(args.texture<float>(0), args.texture<float>(2), leftBelt, gid);
  remapTexel(args.texture<float>(1), args.texture<float>(3), rightBelt, gid);
}

void registerKernels() {
  // The static local makes registration happen once per process, however many blenders are
  // initialised.
  static const bool registered = metal::register_kernel(kMapLineFunction, mapLineKernel);
  (void)registered;
}

}  // namespace

// Lets go of the pipeline and textures before the context that made them.
SeamlessBlenderMetal::~SeamlessBlenderMetal() {
  mapLinePipeline.reset();
  rightBeltTexture.reset();
  leftBeltTexture.reset();
  rightMapTexture.reset();
  leftMapTexture.reset();
  rightInputTexture.reset();
  leftInputTexture.reset();
  metalContext.reset();
}

lumo::aError SeamlessBlenderMetal::init(const std::string& offset) {
  // The base class goes first because makeResources takes its texture sizes from the line maps. If
  // it fails, its error is returned and no Metal resource is made.
  const lumo::aError e = SeamlessBlenderImpl::init(offset);
  if (e.code != 0) return e;
  return makeResources();
}

lumo::aError SeamlessBlenderMetal::makeResources() {
  // Logs which resource failed and builds the error from the same text. Members made before the
  // failure keep their values.
  const auto fail = [](const char* what) {
    SBM_LOG(E, "init") << "lumo: Metal " << what << " could not be made";
    return lumo::aError(lumo::kErrMetal, what, "lumo");
  };
  // Forgets inputs tied to an earlier context. The pixel buffer pointers must go too: if the same
  // buffer came back, setFrame would take it as unchanged and never remake the texture cleared
  // here.
  inputSourcesReady = false;
  leftPixelBuffer = rightPixelBuffer = nullptr;
  leftInputTexture.reset();
  rightInputTexture.reset();
  metalContext = lumo::MetalContext::GetDefaultContext();
  if (!metalContext) return fail("context");
  const int w = leftFisheye2LineMap.cols, h = leftFisheye2LineMap.rows;
  // The kernel is dispatched over beltWidth x beltHeight, so the maps it reads have to be exactly
  // that size.
  if (w != beltWidth || h != beltHeight) return fail("map textures");
  using lumo::MetalPixelFormat;
  using lumo::MetalStorageMode;
  using lumo::MetalTextureUsage;
  leftMapTexture = metalContext->NewTexture(w, h, MetalPixelFormat::kRG32Float,
                                            MetalTextureUsage::kShaderRead,
                                            MetalStorageMode::kDefault);
  rightMapTexture = metalContext->NewTexture(w, h, MetalPixelFormat::kRG32Float,
                                             MetalTextureUsage::kShaderRead,
                                             MetalStorageMode::kDefault);
  if (!leftMapTexture || !rightMapTexture) return fail("map textures");
  leftBeltTexture = metalContext->NewTexture(w, h, MetalPixelFormat::kR8Unorm,
                                             MetalTextureUsage::kShaderWrite,
                                             MetalStorageMode::kDefault);
  rightBeltTexture = metalContext->NewTexture(w, h, MetalPixelFormat::kR8Unorm,
                                              MetalTextureUsage::kShaderWrite,
                                              MetalStorageMode::kDefault);
  if (!leftBeltTexture || !rightBeltTexture) return fail("belt textures");
  leftBeltImage = cv::Mat::zeros(h, w, CV_8UC1);
  rightBeltImage = cv::Mat::zeros(h, w, CV_8UC1);
  // Comes before the pipeline request, which names the same function.
  registerKernels();
  mapLinePipeline = metalContext->NewPipelineState(kMapLineLibrary, kMapLineSource,
                                                   kMapLineFunction);
  if (!mapLinePipeline) return fail("belt pipeline");
  // First upload of the line maps; later changes reach the textures through GetFish2LineMap.
  leftMapTexture->Upload(leftFisheye2LineMap);
  rightMapTexture->Upload(rightFisheye2LineMap);
  return lumo::aError();
}

// Makes separate left and right textures of the given size. The caller sets inputSourcesReady only
// after true comes back, so a partial failure is retried with the next frame.
bool SeamlessBlenderMetal::initMapLineInputSources(cv::Size size) {
  if (!metalContext) return false;
  leftInputTexture = metalContext->NewTexture(size.width, size.height,
                                              lumo::MetalPixelFormat::kR8Unorm,
                                              lumo::MetalTextureUsage::kShaderRead,
                                              lumo::MetalStorageMode::kDefault);
  if (!leftInputTexture) return false;
  rightInputTexture = metalContext->NewTexture(size.width, size.height,
                                               lumo::MetalPixelFormat::kR8Unorm,
                                               lumo::MetalTextureUsage::kShaderRead,
                                               lumo::MetalStorageMode::kDefault);
  return rightInputTexture != nullptr;
}

// Takes one image that shows both lenses, or the first image of a vector. Returns -1 for unusable
// input or failed textures, otherwise the result of GetFish2SphereMap.
int SeamlessBlenderMetal::setFrame(cv::InputArray frame) {
  const auto t0 = Clock::now();
  std::vector<cv::Mat> list;
  if (frame.isMat()) {
    list.push_back(frame.getMat());
  } else if (frame.isMatVector()) {
    frame.getMatVector(list);
  } else {
    SBM_LOG(E, "setFrame") << "setFrame invalid input";
    return -1;
  }
  if (list.empty() || list[0].empty()) {
    SBM_LOG(E, "setFrame") << "setFrame invalid input";
    return -1;
  }
  cv::Mat grey = list[0];
  if (grey.channels() == 3) {
    // The grey result gets a buffer of its own, so the caller's colour image is not changed.
    cv::cvtColor(grey, grey, cv::COLOR_BGR2GRAY);
  } else if (grey.channels() != 1) {
    SBM_LOG(E, "setFrame") << "invalid input image channel:" << grey.channels();
    return -1;
  }
  // A frame of another size gets textures of its size; the old ones would refuse the upload.
  if (!inputSourcesReady || inputSize != grey.size()) {
    // Cleared before the attempt, so that a failure leaves the flag false.
    inputSourcesReady = false;
    if (!initMapLineInputSources(grey.size())) return -1;
    inputSourcesReady = true;
    inputSize = grey.size();
  }
  leftInputTexture->Upload(grey);
  // Drops the separate right texture; the two-image overload recognises this state by comparing
  // the two pointers.
  rightInputTexture = leftInputTexture;  // one image holds both lenses
  const auto t1 = Clock::now();
  const int r = GetFish2SphereMap(fisheye2SphereMap, 1);
  const auto t2 = Clock::now();
  SBM_LOG(I, "setFrame") << "SetFrame upload:" << ms(t0, t1) << " GetFish2SphereMap:"
                         << ms(t1, t2);
  return r;
}

// Takes one image per lens. The kind of left decides how both arguments are read, so right has to
// be of the same kind; of two vectors, the first elements are used.
int SeamlessBlenderMetal::setFrame(cv::InputArray left, cv::InputArray right) {
  const auto t0 = Clock::now();
  cv::Mat images[2];
  if (left.isMat()) {
    images[0] = left.getMat();
    images[1] = right.getMat();
  } else if (left.isMatVector()) {
    std::vector<cv::Mat> a, b;
    left.getMatVector(a);
    right.getMatVector(b);
    if (!a.empty()) images[0] = a[0];
    if (!b.empty()) images[1] = b[0];
  } else {
    SBM_LOG(E, "setFrame") << "setFrame invalid input";
    return -1;
  }
  // An empty right image is caught by the size comparison, because the left one is known not to be
  // empty by then.
  if (images[0].empty() || images[1].size() != images[0].size()) {
    SBM_LOG(E, "setFrame") << "setFrame invalid input";
    return -1;
  }
  if (images[0].channels() != 1) {
    if (images[0].channels() != 3 || images[1].channels() != 3) {
      SBM_LOG(E, "setFrame") << "invalid input image channel:" << images[0].channels();
      return -1;
    }
    cv::cvtColor(images[0], images[0], cv::COLOR_BGR2GRAY);
    cv::cvtColor(images[1], images[1], cv::COLOR_BGR2GRAY);
  }
  // After a one-image frame both lenses share one texture: give the right lens its own.
  if (!inputSourcesReady || inputSize != images[0].size() ||
      rightInputTexture == leftInputTexture) {
    inputSourcesReady = false;
    if (!initMapLineInputSources(images[0].size())) return -1;
    inputSourcesReady = true;
    inputSize = images[0].size();
  }
  const auto t1 = Clock::now();
  leftInputTexture->Upload(images[0]);
  rightInputTexture->Upload(images[1]);
  const auto t2 = Clock::now();
  const int r = GetFish2SphereMap(fisheye2SphereMap, 1);
  const auto t3 = Clock::now();
  SBM_LOG(I, "setFrame") << "setFrame prepare:" << ms(t0, t1) << " upload:" << ms(t1, t2)
                         << " GetFish2SphereMap:" << ms(t2, t3);
  return r;
}

int SeamlessBlenderMetal::setFrame(void* left, void* right) {
  if (!metalContext) return -1;
  // A texture is made only when the pointer differs from the last one. Right after makeResources
  // the stored pointers are null, so null buffers create nothing and end at the texture check
  // below.
  if (left != leftPixelBuffer) {
    leftInputTexture = metalContext->NewTexture(static_cast<CVPixelBufferRef>(left),
                                                lumo::MetalPixelFormat::kR8Unorm);
    leftPixelBuffer = left;
    inputSourcesReady = false;  // CPU frames need textures of their own again
  }
  if (right != rightPixelBuffer) {
    rightInputTexture = metalContext->NewTexture(static_cast<CVPixelBufferRef>(right),
                                                 lumo::MetalPixelFormat::kR8Unorm);
    rightPixelBuffer = right;
    inputSourcesReady = false;
  }
  if (!leftInputTexture || !rightInputTexture) return -1;
  return GetFish2SphereMap(fisheye2SphereMap, 1);
}

// Runs one frame from the input textures to the warps, and returns 0 on success or -1. The map
// must stack both lenses: with mapWidth 1024 and mapHeight 512 it has 1024 columns and 1024 rows.
int SeamlessBlenderMetal::GetFish2SphereMap(cv::Mat& map, int frameMode) {
  // A test flow step stands in for the dynamic stitcher, so either one is enough.
  if (!dynamicStitcherReady && !flowStepForTest) return -1;
  if (mapROI.size() < 2 || map.cols != mapWidth || map.rows != 2 * mapHeight) return -1;
  // Stale belts would be measured as if they were this frame's.
  if (MapLineImage(leftBeltImage, rightBeltImage).code != 0) return -1;
  try {
    // Views into the belts limited to flowRect; no pixels are copied.
    cv::Mat left = leftBeltImage(flowRect), right = rightBeltImage(flowRect);
    if (flowStepForTest) {
      flowStepForTest(left, right, leftFlow, rightFlow, frameMode);
    } else {
      dynamicStitcher.Run(left, right, leftFlow, rightFlow, frameMode);
      // With the test step alphaIndex keeps its previous value.
      alphaIndex = dynamicStitcher.GetAlphaIndex();
    }
    // An index has a meaning only when there are at least two alpha sets to choose from.
    if (sphereAlphas.size() >= 2 && templateBlender) templateBlender->setAlphaIndex(alphaIndex);
    // Both are views into map, so whatever is written through them lands in the caller's map.
    cv::Mat lens0 = map(mapROI[0]);
    cv::Mat lens1 = map(mapROI[1]);
    kerfa::TaskGroup warp;
    // The flows are crossed: lens 0 is warped with the right flow and lens 1 with the left. Both
    // tasks share leftLine2SphereMap.
    warp.run([&] {
      getLeftLineSphereMap(leftFisheye2LineMap, rightFlow, leftSphereAlpha, leftLine2SphereMap,
                           lens0, 0);
    });
    warp.run([&] {
      getRightLineSphereMap(rightFisheye2LineMap, leftFlow, rightSphereAlpha, leftLine2SphereMap,
                            lens1, 0);
    });
    // The tasks hold references to lens0 and lens1, so they must finish before this block ends.
    warp.wait();
  } catch (const cv::Exception& e) {
    // OpenCV errors become -1; exceptions of other types pass on to the caller.
    SBM_LOG(E, "GetFish2SphereMap") << "lumo: " << e.what();
    return -1;
  }
  return 0;
}

// Records the belt pass without committing it, and returns an empty pointer if a resource is
// missing or encoding fails.
std::shared_ptr<lumo::MetalCommandBuffer> SeamlessBlenderMetal::ConfigKernelMapLineImage() {
  // Objects autoreleased while encoding are drained on return, so they do not pile up from frame
  // to frame.
  NSAutoreleasePoolScope scope;
  if (!metalContext || !mapLinePipeline || !leftInputTexture || !rightInputTexture) return {};
  std::shared_ptr<lumo::MetalCommandBuffer> buffer = metalContext->NewCommandBuffer();
  if (!buffer) return {};
  auto encoder = std::make_shared<lumo::MetalComputeCommandEncoder>();
  lumo::aError e = encoder->Create(buffer);
  if (e.code != 0) {
    SBM_LOG(E, "ConfigKernelMapLineImage") << "lumo: " << e;
    return {};
  }
  encoder->SetComputePipelineSate(mapLinePipeline);
  // The last argument is false for the four textures the kernel reads and true for the two belts
  // it writes.
  encoder->SetTexture(leftInputTexture, 0, false);
  encoder->SetTexture(rightInputTexture, 1, false);
  encoder->SetTexture(leftMapTexture, 2, false);
  encoder->SetTexture(rightMapTexture, 3, false);
  encoder->SetTexture(leftBeltTexture, 4, true);
  encoder->SetTexture(rightBeltTexture, 5, true);
  // One kernel run per belt pixel.
  encoder->Dispatch(static_cast<uint32_t>(beltWidth), static_cast<uint32_t>(beltHeight));
  // Metal requires encoding to be ended before the command buffer is committed, which MapLineImage
  // does next.
  e = encoder->EndEncoding();
  if (e.code != 0) {
    SBM_LOG(E, "ConfigKernelMapLineImage") << "lumo: " << e;
    return {};
  }
  return buffer;
}

lumo::aError SeamlessBlenderMetal::MapLineImage(cv::Mat& leftBelt, cv::Mat& rightBelt) {
  const auto t0 = Clock::now();
  std::shared_ptr<lumo::MetalCommandBuffer> buffer = ConfigKernelMapLineImage();
  if (!buffer) return lumo::aError(lumo::kErrMetal, "ConfigKernelMapLineImage", "lumo");
  buffer->Commit();
  // Blocks until the kernel is done; a download started earlier could pick up unfinished belts.
  buffer->WaitUntilCompleted();
  const auto t1 = Clock::now();
  leftBeltTexture->Download(leftBelt);
  rightBeltTexture->Download(rightBelt);
  const auto t2 = Clock::now();
  // fetch_add returns the old count, so the first call sees -1 and is kept out of the average. The
  // third call sees 1 and divides the time of two calls by 2.
  const int before = mapLineCalls.fetch_add(1);
  if (before != -1) {
    const double total = ms(t0, t2);
    double sum = mapLineTotalMs.load();
    // Adds to the shared sum without a lock. A failed exchange reloads sum; after success it holds
    // the value before the addition, hence sum + total in the record.
    while (!mapLineTotalMs.compare_exchange_weak(sum, sum + total)) {
    }
    SBM_LOG(I, "MapLineImage") << "MapLineImage:" << ms(t0, t1) << " Download:"
                               << total - ms(t0, t1) << " average:" << (sum + total) / (before + 1);
  }
  return lumo::aError();
}

// Recomputes the line maps and then refreshes their textures, in that order, so the kernel samples
// with the new ones. Before makeResources has run there are no textures, and the null checks skip
// the upload.
void SeamlessBlenderMetal::GetFish2LineMap() {
  getFisheye2LineMap();
  if (leftMapTexture) leftMapTexture->Upload(leftFisheye2LineMap);
  if (rightMapTexture) rightMapTexture->Upload(rightFisheye2LineMap);
}

void SeamlessBlenderMetal::setFisheye2SphereMap(cv::InputArray map) {
  fisheye2SphereMap = map.getMat();
  // Differs from the base class at this step: calling getFisheye2LineMap alone would leave the
  // previous line maps in the textures.
  GetFish2LineMap();
  if (templateBlender) templateBlender->setFisheye2SphereMap(fisheye2SphereMap);
}

void SeamlessBlenderMetal::setFisheye2SphereMapForStillVane(cv::InputArray map) {
  const auto t0 = Clock::now();
  fisheye2SphereMap = map.getMat();
  // Conversion has to precede the line maps, or the textures would hold positions from the
  // unconverted layout.
  if (fisheyeArrangement == FISHEYE_SIDE_BY_SIDE) convertFisheye2SphereMap_57KTo4K(fisheye2SphereMap);
  const auto t1 = Clock::now();
  GetFish2LineMap();
  const auto t2 = Clock::now();
  if (templateBlender) templateBlender->setFisheye2SphereMap(fisheye2SphereMap);
  const auto t3 = Clock::now();
  SBM_LOG(I, "setFisheye2SphereMapForStillVane")
      << "SetMapForStillVane total:" << ms(t0, t3) << " GetFish2LineMap:" << ms(t0, t2) - ms(t0, t1);
}

}  // namespace stitcher
}  // namespace vlm
