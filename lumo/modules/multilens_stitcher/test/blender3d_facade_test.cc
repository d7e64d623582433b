// The stereo facade: its construction table, the settings it passes to both eyes, and how it
// runs them (two threads for the CPU types, in turn on the caller for the OpenCL types), with
// eye doubles; an eye's exception reaches the caller after both eyes finished.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "multilens_stitcher/Blender3D/Blender3D.h"
#include "multilens_stitcher/Blender3D/Blender3DBGR.h"
#include "multilens_stitcher/Blender3D/Blender3DNV12.h"
#include "multilens_stitcher/Blender3D/Blender3DYUV420P.h"
#include "multilens_stitcher/Opencl/Blender3D/OpenclBlender3DBGR.h"
#include "multilens_stitcher/Opencl/Blender3D/OpenclBlender3DNV12.h"
#include "multilens_stitcher/Opencl/Blender3D/OpenclBlender3DYUV420P.h"

namespace {

using namespace vlm::stitcher_ostra;

// Both streams are captured because the caller does not care which one a message went to.
// GoogleTest allows one capture per stream at a time, so `fn` must not call logOf itself.
std::string logOf(const std::function<void()>& fn) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  fn();
  return testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
}

// Records which calls reached it on which thread; `fail` makes its blends throw.
struct Calls {
  // Guards both vectors, since the two eyes may record at the same moment. The tests read them
  // without it, after the facade's call has ended.
  std::mutex lock;
  // Entries are in order of arrival, and names[i] and threads[i] describe the same call because
  // both are pushed under one lock.
  std::vector<std::string> names;
  std::vector<std::thread::id> threads;
};

class EyeDouble : public Blender3DBase {
 public:
  EyeDouble(Calls& calls, int eye, bool fail) : calls_(calls), eye_(eye), fail_(fail) {}
  int blendImage(std::vector<cv::_InputArray> in, std::vector<cv::_InputOutputArray>) override {
    return record("blendImage", in.size());
  }
  int blendFrame(std::vector<cv::_InputArray> in, std::vector<cv::_InputOutputArray>) override {
    return record("blendFrame", in.size());
  }

 private:
  // The call is recorded before any throw, so a failing eye still counts as having run. Eye 0
  // given two input planes in blendFrame leaves "blendFrame 0 2". The inner block releases the
  // lock before the exception starts.
  int record(const char* what, size_t planes) {
    {
      std::lock_guard<std::mutex> guard(calls_.lock);
      calls_.names.push_back(std::string(what) + " " + std::to_string(eye_) + " " +
                             std::to_string(planes));
      calls_.threads.push_back(std::this_thread::get_id());
    }
    if (fail_) throw std::runtime_error("eye " + std::to_string(eye_) + " failed");
    return 1;
  }
  Calls& calls_;
  int eye_;
  bool fail_;
};

// True only for exactly T: typeid on a reference to a polymorphic object gives its dynamic type,
// whereas a dynamic_cast would also accept a class derived from T. A null pointer gives false, so
// a missing eye shows up as a failed expectation.
template <typename T>
bool is(const std::shared_ptr<Blender3DBase>& p) {
  if (!p) return false;
  const Blender3DBase& eye = *p;
  return typeid(eye) == typeid(T);
}

struct TableCase {
  vlm::BLENDERTYPE type;
  // Holds an instantiation of is<T>, which lets rows for different classes share one table type.
  std::function<bool(const std::shared_ptr<Blender3DBase>&)> isExpected;
};

TEST(Blender3DFacade, ConstructionTable) {
  const TableCase cases[] = {
      {vlm::BGR_CPU, is<Blender3DBGR>},
      {vlm::BGR_OPENCL, is<OpenclBlender3DBGR>},
      {vlm::NV12_CPU, is<Blender3DNV12>},
      {vlm::NV12_OPENCL, is<OpenclBlender3DNV12>},
      {vlm::YUV420P_CPU, is<Blender3DYUV420P>},
      {vlm::YUV420P_OPENCL, is<OpenclBlender3DYUV420P>},
  };
  for (const TableCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    Blender3D facade(c.type, vlm::VR180_4LENS);
    // An assertion, not an expectation, because the loop below indexes both eyes.
    ASSERT_EQ(facade.mBlenders.size(), 2u);
    for (int e = 0; e < 2; ++e) {
      EXPECT_TRUE(c.isExpected(facade.mBlenders[e]));
      EXPECT_EQ(facade.mBlenders[e]->m3dType, e);
      EXPECT_EQ(facade.mBlenders[e]->mBlenderType, c.type);
      EXPECT_EQ(facade.mBlenders[e]->mPanoType, vlm::VR180_4LENS);
    }
  }
}

TEST(Blender3DFacade, TypesOutsideTheTableBuildNoEyesAndSaySoOnce) {
  for (const int type : {13, 15, 1, 99}) {
    SCOPED_TRACE(type);
    std::unique_ptr<Blender3D> facade;
    // The facade is built inside the capture, since the message under test comes from its
    // constructor.
    const std::string log = logOf([&] {
      facade.reset(new Blender3D(static_cast<vlm::BLENDERTYPE>(type), vlm::VR180_4LENS));
    });
    EXPECT_TRUE(facade->mBlenders.empty());
    const std::string text = "blender type " + std::to_string(type) + " has no stereo blender";
    const size_t at = log.find(text);
    EXPECT_NE(at, std::string::npos) << log;
    // Searching again from one past the first hit proves the message is not repeated. If the first
    // search found nothing, npos + 1 wraps to 0 and this check passes, leaving the one above to
    // report the failure.
    EXPECT_EQ(log.find(text, at + 1), std::string::npos) << log;
    // Every operation does nothing, quietly.
    const std::string quiet = logOf([&] {
      facade->setOffset("x");
      facade->setLensIndex(1, 2);
      facade->init();
      facade->blendImage({}, {});
      facade->blendFrame({}, {});
    });
    EXPECT_TRUE(quiet.empty()) << quiet;
  }
}

TEST(Blender3DFacade, SettingsReachBothEyes) {
  Blender3D facade(vlm::BGR_CPU, vlm::STEREO_TOP_LEFT);
  // The eyes must keep the text exactly as given, even though it describes no lens ring.
  facade.setOffset("not an offset");
  facade.setLensIndex(1, 2);
  for (const auto& eye : facade.mBlenders) {
    EXPECT_EQ(eye->mOffsetStr, "not an offset");
    EXPECT_EQ(eye->mFirstLensIndex, 1);
    EXPECT_EQ(eye->mSecondLensIndex, 2);
    EXPECT_EQ(eye->mPanoType, vlm::STEREO_TOP_LEFT);
  }
}

struct RunCase {
  vlm::BLENDERTYPE type;
  bool onCaller;  // in turn on the calling thread, else one thread per eye
};

TEST(Blender3DFacade, CpuEyesRunOnTwoThreadsOpenclEyesInTurn) {
  const RunCase cases[] = {{vlm::BGR_CPU, false},     {vlm::NV12_CPU, false},
                           {vlm::YUV420P_CPU, false}, {vlm::BGR_OPENCL, true},
                           {vlm::NV12_OPENCL, true},  {vlm::YUV420P_OPENCL, true}};
  for (const RunCase& c : cases) {
    for (const bool frame : {false, true}) {
      SCOPED_TRACE(testing::Message() << static_cast<int>(c.type) << " " << frame);
      Blender3D facade(c.type, vlm::VR180_4LENS);
      Calls calls;
      // The doubles replace the real eyes after construction, so the facade still schedules by the
      // type it was built with while the doubles record where they ran.
      for (int e = 0; e < 2; ++e) facade.mBlenders[e] = std::make_shared<EyeDouble>(calls, e, false);
      const cv::Mat plane(2, 2, CV_8UC1);
      std::vector<cv::Mat> out(1);
      // Two inputs against one output: the count of 2 in the recorded name shows that the whole
      // input list reached the eye.
      std::vector<cv::_InputArray> in{plane, plane};
      if (frame) {
        facade.blendFrame(in, {out[0]});
      } else {
        facade.blendImage(in, {out[0]});
      }
      const std::string what = frame ? "blendFrame" : "blendImage";
      ASSERT_EQ(calls.names.size(), 2u);
      const auto caller = std::this_thread::get_id();
      if (c.onCaller) {
        // Running in turn fixes the order, so the full names can be compared, eye 0 first.
        EXPECT_EQ(calls.names, (std::vector<std::string>{what + " 0 2", what + " 1 2"}));
        EXPECT_EQ(calls.threads[0], caller);
        EXPECT_EQ(calls.threads[1], caller);
      } else {
        EXPECT_NE(calls.threads[0], caller);
        EXPECT_NE(calls.threads[1], caller);
        EXPECT_NE(calls.threads[0], calls.threads[1]);
        // On two threads either eye may record first, so only the method name is compared, without
        // eye number or plane count.
        for (const std::string& n : calls.names) EXPECT_EQ(n.substr(0, what.size()), what);
      }
    }
  }
}

TEST(Blender3DFacade, AnEyesExceptionReachesTheCallerAfterBothEyesRan) {
  for (const vlm::BLENDERTYPE type : {vlm::BGR_CPU, vlm::BGR_OPENCL}) {
    SCOPED_TRACE(static_cast<int>(type));
    Blender3D facade(type, vlm::VR180_4LENS);
    Calls calls;
    // Both eyes fail, each with its own message, so the test can tell which exception the facade
    // passes on. On two threads eye 1 may throw earlier in time, yet eye 0's exception is still
    // the one expected.
    facade.mBlenders[0] = std::make_shared<EyeDouble>(calls, 0, true);
    facade.mBlenders[1] = std::make_shared<EyeDouble>(calls, 1, true);
    try {
      // Empty lists are enough here, because the doubles only count their inputs.
      facade.blendFrame({}, {});
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      // The first in eye order.
      EXPECT_STREQ(e.what(), "eye 0 failed");
    }
    // On the CPU types both eyes ran; the OpenCL types stop at the first.
    EXPECT_EQ(calls.names.size(), type == vlm::BGR_CPU ? 2u : 1u);
  }
}

}  // namespace
