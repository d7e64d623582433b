/*
 * Defines TemplateBlender, SeamlessBlender and Blender3D as recorders, so that calling code runs
 * without an engine. A call usually goes through Note, which appends a text such as
 * "setMapSize(1920,960)" to Calls and then throws if Settings asks for it. Results that a test can
 * choose are read from Settings after that, so a failing call is still on the list. The list, the
 * knobs and the OpenCL query count are shared by the whole process until Reset.
 */
#include "recording_facades.h"

#include <sstream>
#include <stdexcept>

#include "multilens_stitcher/Blender3D/Blender3D.h"
#include "multilens_stitcher/SeamlessBlender/SeamlessBlender.h"
#include "isp/white_balance.h"
#include "multilens_stitcher/TemplateBlender/TemplateBlender.h"

namespace recording {
namespace {

// Counted apart from Calls, so that asking for OpenCL does not change the call sequence a test
// compares.
int openclQueries = 0;

// Joins the masks with bars: {1, 0} and {1} give "10|1". The bar depends on earlier text, so an
// empty first mask leaves no trace, while an empty last one leaves a trailing bar.
std::string Flags(const std::vector<std::vector<bool>>& masks) {
  std::string text;
  for (const auto& mask : masks) {
    if (!text.empty()) text += "|";
    for (bool f : mask) text += f ? '1' : '0';
  }
  return text;
}

// Records columns by rows only; two matrices of one size look the same in the list, whatever they
// contain.
std::string Mat(const cv::_InputArray& a) {
  const cv::Mat m = a.getMat();
  return std::to_string(m.cols) + "x" + std::to_string(m.rows);
}

// Layout, the four blacks, white and the as-shot white.
std::string Dng(const lumo::DngImageParams& p) {
  std::ostringstream os;
  os << int(p.rawType) << ";" << p.blackLevels(0, 0) << "," << p.blackLevels(0, 1) << ","
     << p.blackLevels(1, 0) << "," << p.blackLevels(1, 1) << ";" << p.whiteLevel << ";"
     << p.neutral[0] << "," << p.neutral[1] << "," << p.neutral[2];
  return os.str();
}

// The call is recorded before the throw, so a test can see which call failed. The lookup uses the
// bare name, not the text with arguments, so an entry for "blendImage" applies to all three
// engines.
void Note(const std::string& call, const std::string& name) {
  Calls().push_back(call);
  auto it = Settings().throwOn.find(name);
  if (it == Settings().throwOn.end()) return;
  // Code 0 selects a std::runtime_error, which lets a test cover exceptions that are not from
  // OpenCV.
  if (it->second == 0) throw std::runtime_error("recorded failure");
  throw cv::Exception(it->second, "recorded", name, __FILE__, __LINE__);
}

// Joins the values with commas: the separator is empty for the first value and a comma from then
// on, so 1920 and 960 give "1920,960". A bool prints as 1 or 0, and callers cast enums to int
// first.
template <typename... T>
std::string Args(const T&... values) {
  std::ostringstream os;
  const char* sep = "";
  ((os << sep << values, sep = ","), ...);
  return os.str();
}

}  // namespace

// The list is created on first use and returned by reference, so callers can append to it or clear
// it in place.
std::vector<std::string>& Calls() {
  static std::vector<std::string> calls;
  return calls;
}

Knobs& Settings() {
  static Knobs knobs;
  return knobs;
}

int OpenclQueries() { return openclQueries; }

// Assigning fresh Knobs also drops the callbacks and the throwOn entries. A blender destroyed
// after this call still adds its destructor text to the cleared list.
void Reset() {
  Calls().clear();
  Settings() = Knobs();
  openclQueries = 0;
}

}  // namespace recording

using recording::Args;
using recording::Note;

namespace vlm {
namespace stitcher_ostra {

// Template engine.
TemplateBlender::TemplateBlender(BLENDERTYPE b, PANOTYPE p)
    : panoType(p), blenderType(b), instanceCount(0) {
  // If this throws, the object was never constructed, so no "~TemplateBlender" entry follows.
  Note("TemplateBlender(" + Args(int(b), int(p)) + ")", "TemplateBlender");
}
// Destructors append directly and bypass Note: an exception leaving a destructor would end the
// program.
TemplateBlender::~TemplateBlender() { recording::Calls().push_back("~TemplateBlender"); }
void TemplateBlender::setBitType(BITTYPE t) { Note("setBitType(" + Args(int(t)) + ")", "setBitType"); }
// The offset goes into the text unchanged, so a test can tell which offset string reached the
// engine.
bool TemplateBlender::init(const std::string& offset) {
  Note("init(" + offset + ")", "init");
  return recording::Settings().templateInitResult;
}
void TemplateBlender::setRotation(const cv::_InputArray& r) {
  Note("setRotation(" + recording::Mat(r) + ")", "setRotation");
}
void TemplateBlender::setAvailableIndexVect(const std::vector<std::vector<bool>>& flags) {
  Note("setAvailableIndexVect(" + recording::Flags(flags) + ")", "setAvailableIndexVect");
}
void TemplateBlender::setBlendAngle(float a) { Note("setBlendAngle(" + Args(a) + ")", "setBlendAngle"); }
void TemplateBlender::setColorAdjustment(bool f) {
  Note("setColorAdjustment(" + Args(f) + ")", "setColorAdjustment");
}
void TemplateBlender::setDngParams(const lumo::DngImageParams& p) {
  Note("setDngParams(" + recording::Dng(p) + ")", "setDngParams");
}
void TemplateBlender::setFisheye2SphereMap(const cv::_InputArray& m, bool perLens) {
  Note("setFisheye2SphereMap(" + recording::Mat(m) + "," + Args(perLens) + ")",
       "setFisheye2SphereMap");
}
void TemplateBlender::setMapSize(int w, int h) { Note("setMapSize(" + Args(w, h) + ")", "setMapSize"); }
void TemplateBlender::setTopFixer(bool f) { Note("setTopFixer(" + Args(f) + ")", "setTopFixer"); }
void TemplateBlender::setRefineTopFixerFlag(bool f) {
  Note("setRefineTopFixerFlag(" + Args(f) + ")", "setRefineTopFixerFlag");
}
void TemplateBlender::setTopFixerImage(std::vector<cv::_InputArray> images) {
  Note("setTopFixerImage(" + Args(images.size()) + ")", "setTopFixerImage");
}
// Only whether a store was given is recorded, as 1 or 0, not which one.
void TemplateBlender::setMapStore(const std::shared_ptr<TemplateMapStore>& store) {
  Note("setMapStore(" + Args(store != nullptr) + ")", "setMapStore");
}
// The order is record, possible throw, onBlend, result. The callback therefore runs even when
// templateBlendResult is false, and it can fill the outputs before the caller sees the failure.
bool TemplateBlender::blendImage(std::vector<cv::_InputArray> in,
                                 std::vector<cv::_InputOutputArray> out) {
  Note("blendImage(" + Args(in.size(), out.size()) + ")", "blendImage");
  if (recording::Settings().onBlend) recording::Settings().onBlend(in, out);
  return recording::Settings().templateBlendResult;
}
// This query bypasses Note, so it is missing from Calls and a throwOn entry has no effect on it.
bool TemplateBlender::isOpenclAvailable() {
  ++recording::openclQueries;
  return recording::Settings().openclAvailable;
}

// Seamless engine.
SeamlessBlender::SeamlessBlender(BLENDERTYPE b, PANOTYPE p)
    : mPanoType(p), mBlenderType(b), mInstanceNum(0) {
  Note("SeamlessBlender(" + Args(int(b), int(p)) + ")", "SeamlessBlender");
}
// The entry shows when the owner released the engine relative to the other calls.
SeamlessBlender::~SeamlessBlender() { recording::Calls().push_back("~SeamlessBlender"); }
void SeamlessBlender::setSpeed(SPEED s) { Note("setSpeed(" + Args(int(s)) + ")", "setSpeed"); }
void SeamlessBlender::setMapSize(int w, int h) { Note("setMapSize(" + Args(w, h) + ")", "setMapSize"); }
void SeamlessBlender::setTopFixer(bool f) { Note("setTopFixer(" + Args(f) + ")", "setTopFixer"); }
void SeamlessBlender::setRefineTopFixerFlag(bool f) {
  Note("setRefineTopFixerFlag(" + Args(f) + ")", "setRefineTopFixerFlag");
}
void SeamlessBlender::setBlendAngle(float a) { Note("setBlendAngle(" + Args(a) + ")", "setBlendAngle"); }
void SeamlessBlender::setOpticalFlowBlendAngle(float a) {
  Note("setOpticalFlowBlendAngle(" + Args(a) + ")", "setOpticalFlowBlendAngle");
}
void SeamlessBlender::setColorAdjustment(bool f) {
  Note("setColorAdjustment(" + Args(f) + ")", "setColorAdjustment");
}
void SeamlessBlender::setAvailableIndexVect(const std::vector<std::vector<bool>>& flags) {
  Note("setAvailableIndexVect(" + recording::Flags(flags) + ")", "setAvailableIndexVect");
}
void SeamlessBlender::setFisheye2SphereMap(const cv::_InputArray& m, bool perLens) {
  Note("setFisheye2SphereMap(" + recording::Mat(m) + "," + Args(perLens) + ")",
       "setFisheye2SphereMap");
}
void SeamlessBlender::setBitType(BITTYPE t) { Note("setBitType(" + Args(int(t)) + ")", "setBitType"); }
void SeamlessBlender::setDngParams(const lumo::DngImageParams& p) {
  Note("setDngParams(" + recording::Dng(p) + ")", "setDngParams");
}
void SeamlessBlender::setRotation(const cv::_InputArray& r) {
  Note("setRotation(" + recording::Mat(r) + ")", "setRotation");
}
void SeamlessBlender::setOptflowType(OPTFLOWTYPE t) {
  Note("setOptflowType(" + Args(int(t)) + ")", "setOptflowType");
}
void SeamlessBlender::setTopFixerImage(std::vector<cv::_InputArray> images) {
  Note("setTopFixerImage(" + Args(images.size()) + ")", "setTopFixerImage");
}
// Returns an error object holding seamlessInitCode, 0 by default, where the template engine
// returns a bool.
lumo::aError SeamlessBlender::init(const std::string& offset) {
  Note("init(" + offset + ")", "init");
  lumo::aError result;
  result.code = recording::Settings().seamlessInitCode;
  return result;
}
// Shares seamlessBlendResult with blendFrame below, so only the recorded name tells which of the
// two was used. The onBlend callback is not run here.
int SeamlessBlender::blendImage(std::vector<cv::_InputArray> in,
                                std::vector<cv::_InputOutputArray> out) {
  Note("blendImage(" + Args(in.size(), out.size()) + ")", "blendImage");
  return recording::Settings().seamlessBlendResult;
}
int SeamlessBlender::blendFrame(std::vector<cv::_InputArray> in,
                                std::vector<cv::_InputOutputArray> out) {
  Note("blendFrame(" + Args(in.size(), out.size()) + ")", "blendFrame");
  return recording::Settings().seamlessBlendResult;
}
// The Metal row: the output size is recorded; the pixel-buffer blends refuse, as the facade
// does for every other blender type.
lumo::aError SeamlessBlender::SetOutputSize(int w, int h) {
  // Reports success unless Note throws: a default aError is also what blendFrame below returns for
  // code 0.
  Note("SetOutputSize(" + Args(w, h) + ")", "SetOutputSize");
  return lumo::aError();
}
lumo::aError SeamlessBlender::blendImage(std::vector<CVPixelBufferRef>, CVPixelBufferRef) {
  return lumo::aError(-1, "not support blender type", "lumo");
}
// With a callback set, its code decides the result: 0 becomes a default aError and another value
// an error with that code. Without one, the call is refused with -1.
lumo::aError SeamlessBlender::blendFrame(std::vector<CVPixelBufferRef> in, CVPixelBufferRef out) {
  if (recording::Settings().onBufferBlend) {
    const int code = recording::Settings().onBufferBlend(in, out);
    return code == 0 ? lumo::aError() : lumo::aError(code, "recorded", "lumo");
  }
  return lumo::aError(-1, "not support blender type", "lumo");
}

// Stereo engine.
Blender3D::Blender3D(BLENDERTYPE b, PANOTYPE p) : mBlenderType(b) {
  Note("Blender3D(" + Args(int(b), int(p)) + ")", "Blender3D");
}
Blender3D::~Blender3D() { recording::Calls().push_back("~Blender3D"); }
void Blender3D::setOffset(std::string offset) { Note("setOffset(" + offset + ")", "setOffset"); }
void Blender3D::setLensIndex(int a, int b) { Note("setLensIndex(" + Args(a, b) + ")", "setLensIndex"); }
// Recorded as "init3d", without brackets, so that it is told apart from init of the other engines
// both in the list and as a throwOn key.
void Blender3D::init() { Note("init3d", "init3d"); }
// There is no result to choose, so a failure of this engine can only be produced through throwOn.
void Blender3D::blendImage(std::vector<cv::_InputArray> in,
                           std::vector<cv::_InputOutputArray> out) {
  Note("blendImage(" + Args(in.size(), out.size()) + ")", "blendImage");
}
void Blender3D::blendFrame(std::vector<cv::_InputArray> in,
                           std::vector<cv::_InputOutputArray> out) {
  Note("blendFrame(" + Args(in.size(), out.size()) + ")", "blendFrame");
}

}  // namespace stitcher_ostra
}  // namespace vlm
