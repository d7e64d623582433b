// A blender that records what the stitch path asks of it and answers from a script.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "Algo/StitchBlender.h"
#include "Algo/StitcherImpl.h"

namespace zelrender {
namespace test {

// State shared by a test and its ScriptedBlender. The blender keeps a reference to it, so the
// script has to outlive the blender.
struct BlenderScript {
  // The blender job records from its worker: readers lock too, or read after the stitcher is
  // gone.
  std::mutex mutex;
  std::vector<std::string> calls;
  // calcFisheyeLuminaceCompensateAlpha: makes the answer for (width, height).
  std::function<cv::Mat(int, int)> colorAdjust;
  // calcFisheyeMaskv: makes the masks for (width, height).
  std::function<std::vector<cv::Mat>(int, int)> masks;
  // Returned unchanged by setFrame and setImage, after the call has been recorded.
  int setFrameCode = 0;
  int setImageCode = 0;
  std::vector<std::vector<cv::Mat>> frames;  // every setFrame / setImage, images as passed
  // Also record the set-up calls with their arguments, `init` and `BindMapUpdater`.
  bool recordSetUp = false;
  int initCode = 0;
  int dynamicStitcherCode = 0;
  bool throwInInit = false;
  int made = 0;  // kept by the tests' factories
  std::vector<int> madeTypes;
  // These headers can share pixels with the caller's matrix, unlike `frames`, which holds clones.
  std::vector<cv::Mat> stillvaneMaps;  // every map handed over, as passed
  // The blender's own maps, alphas (answered at `alphaIndex`) and flows.
  cv::Mat leftMap;
  cv::Mat rightMap;
  std::vector<cv::Mat> alphas;
  int alphaIndex = 0;
  cv::Mat leftFlow;
  cv::Mat rightFlow;
  // Takes effect after the call and its images are recorded and any hold is over, but before the
  // journal entry, so a throwing frame leaves no journal event.
  bool throwInSetFrame = false;
  bool throwInAlpha = false;
  // While `hold` is set, setFrame waits (after recording itself) until it is cleared.
  bool hold = false;
  // Never counted down, so WaitHeld takes the running total: after one frame was held and
  // released, waiting for the next means WaitHeld(2).
  int held = 0;  // setFrame calls that reached the hold
  // Serves both directions, a frame reaching the hold and the hold being cleared, so notifications
  // go to all waiters.
  std::condition_variable holdCv;
  // Outlives the script when shared: blenders report their destruction into it.
  struct Journal {
    // Separate from the script's mutex because the journal may be used after the script is gone.
    std::mutex mutex;
    std::vector<std::string> events;
  };
  // Has to be set before the blender is built, since the constructor copies the pointer.
  std::shared_ptr<Journal> journal;

  // Takes the lock itself, so code already holding `mutex` pushes to `calls` directly; the mutex
  // isn't recursive.
  void Record(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(call);
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex);
    hold = false;
    holdCv.notify_all();
  }
  // Waits until `n` setFrame calls reached the hold.
  void WaitHeld(int n) {
    std::unique_lock<std::mutex> lock(mutex);
    holdCv.wait(lock, [&] { return held >= n; });
  }
  // Returns a copy, so the caller can inspect it without holding the lock.
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
};

// Setters record only when `recordSetUp` is on, frame and image calls record regardless, and the
// map and alpha getters answer without recording.
class ScriptedBlender final : public StitchBlender {
 public:
  explicit ScriptedBlender(BlenderScript& s) : s_(s), journal_(s.journal) {}
  ~ScriptedBlender() override {
    // Uses the blender's own copy of the pointer, not `s_`, as the script may already be
    // destroyed.
    if (!journal_) return;
    std::lock_guard<std::mutex> lock(journal_->mutex);
    journal_->events.push_back("~blender");
  }
  void setFisheyeArrangement(vlm::FISHEYEARRANGEMENT a) override {
    SetUp("setFisheyeArrangement", a);
  }
  void setRealTimeRunning(bool on) override { SetUp("setRealTimeRunning", on); }
  void setStitchModeOfDIS(lumo::StitchModeOfDIS m) override { SetUp("setStitchModeOfDIS", m); }
  void setBeltImgIntensityAdjustFlag(bool on) override {
    SetUp("setBeltImgIntensityAdjustFlag", on);
  }
  void setOptflowType(vlm::OPTFLOWTYPE t) override { SetUp("setOptflowType", t); }
  void setSpeed(vlm::SPEED v) override { SetUp("setSpeed", v); }
  void setBlenderAnlgeRate(float rate) override {
    if (!s_.recordSetUp) return;
    char text[64];
    // Nine significant digits tell any two floats apart; 0.1f is recorded as 0.100000001.
    std::snprintf(text, sizeof(text), "setBlenderAnlgeRate(%.9g)", rate);
    s_.Record(text);
  }
  void setMapSize(int w, int h) override { SetUp2("setMapSize", w, h); }
  void setFisheyeSize(int w, int h) override { SetUp2("setFisheyeSize", w, h); }
  void setSORRARStandUpFlag(bool on) override { SetUp("setSORRARStandUpFlag", on); }
  void setSmallestBlendAngle(float a) override { SetUp("setSmallestBlendAngle", a); }
  void setBeltImgAccuracyLevel(int l) override { SetUp("setBeltImgAccuracyLevel", l); }
  void setDroneFlag(bool on) override { SetUp("setDroneFlag", on); }
  void setSORRAK2ColdShoeFlag(int v) override { SetUp("setSORRAK2ColdShoeFlag", v); }
  void set4KSelfiVideoFlag(bool on) override { SetUp("set4KSelfiVideoFlag", on); }
  void setBulletTimeVideoFlag(bool on) override { SetUp("setBulletTimeVideoFlag", on); }
  lumo::aError init(const std::string&) override {
    // Recorded before the throw, so a failed attempt still shows in `calls`.
    if (s_.recordSetUp) s_.Record("init");
    if (s_.throwInInit) throw std::runtime_error("blender broke");
    return lumo::aError(s_.initCode, "bad offset", "lumo");
  }
  lumo::aError initDynamicStitcher(int a, int b, std::string n, bool c, bool d, bool e, bool f,
                                   int g, int h) override {
    if (s_.recordSetUp) {
      std::ostringstream os;
      // The four flags are printed without separators: (1, 2, "x", true, false, true, true, 3, 4)
      // gives initDynamicStitcher(1,2,'x',1011,3,4).
      os << "initDynamicStitcher(" << a << "," << b << ",'" << n << "'," << c << d << e << f
         << "," << g << "," << h << ")";
      s_.Record(os.str());
    } else {
      // Unlike the setters, this call leaves its bare name even when set-up recording is off.
      s_.Record("initDynamicStitcher");
    }
    return lumo::aError(s_.dynamicStitcherCode, "no flow", "lumo");
  }
  void setFisheye2SphereMapForStillVane(cv::InputArray map) override {
    std::lock_guard<std::mutex> lock(s_.mutex);
    s_.calls.push_back("setFisheye2SphereMapForStillVane");
    s_.stillvaneMaps.push_back(map.getMat());
  }
  void resetDynamicStitcher() override { s_.Record("resetDynamicStitcher"); }
  void resetOpticalFlow() override { s_.Record("resetOpticalFlow"); }
  int setImage(cv::InputArray image) override {
    std::lock_guard<std::mutex> lock(s_.mutex);
    s_.calls.push_back("setImage");
    s_.frames.push_back(Images(image));
    return s_.setImageCode;
  }
  int setFrame(cv::InputArray frame) override { return Frame("setFrame(1)", {frame.getMat()}); }
  int setFrame(cv::InputArray left, cv::InputArray right) override {
    return Frame("setFrame(2)", {left.getMat(), right.getMat()});
  }
  int setFrame(const std::vector<lumo::GpuMem>&) override { return -1; }
  void getLeftMap(cv::InputOutputArray out, vlm::MAPTYPE) override { Give(s_.leftMap, out); }
  void getRightMap(cv::InputOutputArray out, vlm::MAPTYPE) override { Give(s_.rightMap, out); }
  void getLeftAlpha(cv::InputOutputArray) override {}
  void getRightAlpha(cv::InputOutputArray) override {}
  void getLeftTemplateAlpha(cv::InputOutputArray out, vlm::MAPTYPE) override {
    if (s_.throwInAlpha) throw std::runtime_error("alpha broke");
    // Only a vector of matrices receives the alphas; an output of another kind is left as it was.
    if (out.kind() == cv::_InputArray::STD_VECTOR_MAT) {
      *static_cast<std::vector<cv::Mat>*>(out.getObj()) = s_.alphas;
    }
  }
  int getAlphaIndex() override { return s_.alphaIndex; }
  void getFlow(cv::InputOutputArray left, cv::InputOutputArray right) override {
    s_.Record("getFlow");
    Give(s_.leftFlow, left);
    Give(s_.rightFlow, right);
  }
  void calcFisheyeLuminaceCompensateAlpha(cv::InputOutputArray out, int w, int h) override {
    std::lock_guard<std::mutex> lock(s_.mutex);
    s_.calls.push_back("calcFisheyeLuminaceCompensateAlpha(" + std::to_string(w) + "," +
                       std::to_string(h) + ")");
    // The callback runs with the script's mutex held, so it must not call Record or Calls, which
    // would deadlock. The same goes for `masks` below.
    if (s_.colorAdjust) {
      s_.colorAdjust(w, h).copyTo(out);
    } else {
      out.release();
    }
  }
  void calcFisheyeMaskv(std::vector<cv::Mat>& masks, int w, int h, float) override {
    std::lock_guard<std::mutex> lock(s_.mutex);
    s_.calls.push_back("calcFisheyeMaskv(" + std::to_string(w) + "," + std::to_string(h) + ")");
    masks = s_.masks ? s_.masks(w, h) : std::vector<cv::Mat>{};
  }
  void BindMapUpdater(vlm::stitcher::AsyncMapUpdater&) override {
    if (s_.recordSetUp) s_.Record("BindMapUpdater");
  }

 private:
  template <typename T>
  void SetUp(const char* name, T v) {
    if (!s_.recordSetUp) return;
    std::ostringstream os;
    os << name << "(" << v << ")";
    s_.Record(os.str());
  }
  void SetUp2(const char* name, int a, int b) {
    if (!s_.recordSetUp) return;
    s_.Record(std::string(name) + "(" + std::to_string(a) + "," + std::to_string(b) + ")");
  }
  // A plain matrix has its header replaced, so storage the caller prepared isn't written; other
  // kinds of output get a copy.
  static void Give(const cv::Mat& m, cv::InputOutputArray out) {
    if (out.kind() == cv::_InputArray::MAT) {
      out.getMatRef() = m;  // shares the blender's pixels, as the real one does
    } else {
      m.copyTo(out);
    }
  }
  int Frame(const char* name, std::vector<cv::Mat> images) {
    std::unique_lock<std::mutex> lock(s_.mutex);
    s_.calls.push_back(name);
    // getMat returns headers onto the caller's pixels, so cloning keeps the record intact if that
    // buffer is reused.
    for (auto& m : images) m = m.clone();
    s_.frames.push_back(std::move(images));
    if (s_.hold) {
      ++s_.held;
      s_.holdCv.notify_all();
      // Waiting gives up the mutex, which lets the test call Calls, WaitHeld and Release while the
      // frame is held.
      s_.holdCv.wait(lock, [&] { return !s_.hold; });
    }
    if (s_.throwInSetFrame) throw std::runtime_error("frame broke");
    if (journal_) {
      // Taken while the script's mutex is still held; the destructor locks only the journal, so
      // the two can't deadlock.
      std::lock_guard<std::mutex> journalLock(journal_->mutex);
      journal_->events.push_back(name);
    }
    return s_.setFrameCode;
  }
  // Gives one clone per element for a vector of matrices, and a single clone otherwise.
  static std::vector<cv::Mat> Images(cv::InputArray a) {
    std::vector<cv::Mat> out;
    if (a.kind() == cv::_InputArray::STD_VECTOR_MAT) {
      a.getMatVector(out);
      for (auto& m : out) m = m.clone();
    } else {
      out.push_back(a.getMat().clone());
    }
    return out;
  }
  BlenderScript& s_;
  std::shared_ptr<BlenderScript::Journal> journal_;
};

// Gives `stitcher` a ready scripted blender.
inline void InstallBlender(StitcherImpl& stitcher, BlenderScript& script) {
  // Sets the members directly, so the blender's init isn't called here. A blender already in place
  // is destroyed, which adds its "~blender" event if it has a journal.
  stitcher.blender_ = std::make_unique<ScriptedBlender>(script);
  stitcher.blenderReady_ = true;
}

}  // namespace test
}  // namespace zelrender
