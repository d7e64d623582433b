// The CUDA helpers. Loading happens once per process, so each case runs this program again as
// a child, with a library path that holds nothing, or a fake "libcuda.so.1" built here.
#include "Util/CudaUtil.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "vlm_test/test_support.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
}

namespace {

// Set by the loading test for its child and read during that child's start-up. Its presence alone
// decides, not its value.
constexpr char kChildVariable[] = "ZR_CUDA_UTIL_CHILD";

// Started as the child: two pushes and a pop, their answers, then exit before the tests.
[[maybe_unused]] const bool childRan = [] {
  // This runs during static initialisation, before main and the test framework. In an ordinary run
  // the variable is absent and the program goes on to its tests.
  if (std::getenv(kChildVariable) == nullptr) return false;
  // A made-up address that is only passed along and printed. The expected call list below looks
  // for the same 0x1234.
  void* context = reinterpret_cast<void*>(uintptr_t(0x1234));
  const bool first = zelrender::CudaUtil::CudaPushContext(context);
  const bool second = zelrender::CudaUtil::CudaPushContext(context);
  const int popped = zelrender::CudaUtil::CudaPopContext();
  // The cases match this line as text, so a change of wording here must be repeated in their
  // answers.
  std::fprintf(stderr, "answers %d %d %d, tables %s %s\n", first, second, popped,
               zelrender::cu != nullptr ? "driver" : "-",
               zelrender::curt != nullptr ? "runtime" : "-");
  std::fflush(stderr);
  // Ends the child without running main or static destructors. It does not flush stdio either,
  // hence the flush before it.
  _exit(0);
}();

// Each name becomes a function in the fake library unless a case omits it. The order here is not
// the order in which the names are looked up.
const char* const kDriverSymbols[] = {
    "cuInit",           "cuDeviceGetCount", "cuDeviceGet",         "cuDeviceGetName",
    "cuDeviceComputeCapability", "cuCtxCreate_v2", "cuCtxSetLimit", "cuCtxPushCurrent_v2",
    "cuCtxPopCurrent_v2", "cuCtxGetCurrent", "cuCtxSetCurrent",     "cuCtxDestroy_v2",
    "cuCtxGetDevice",   "cuMemAlloc_v2",    "cuMemFree_v2",        "cuMemcpy2D_v2",
    "cuGetErrorName",   "cuGetErrorString"};

// A driver whose context calls print what they were given; the others print their name.
std::string FakeDriverSource(const std::vector<std::string>& omitted) {
  std::string src = "#include <stdio.h>\n";
  for (const char* name : kDriverSymbols) {
    bool skip = false;
    for (const std::string& o : omitted) skip = skip || o == name;
    if (skip) continue;
    const std::string n = name;
    if (n == "cuCtxGetCurrent") {
      // Hands back 0x99, which differs from the pushed 0x1234, so the two contexts cannot be
      // confused in the output.
      src += "int cuCtxGetCurrent(void** c) { *c = (void*)0x99; fprintf(stderr, \"fake "
             "get-current\\n\"); return 0; }\n";
    } else if (n == "cuCtxPushCurrent_v2") {
      src += "int cuCtxPushCurrent_v2(void* c) { fprintf(stderr, \"fake push %p\\n\", c); "
             "return 0; }\n";
    } else if (n == "cuCtxPopCurrent_v2") {
      src += "int cuCtxPopCurrent_v2(void** c) { *c = (void*)0x1234; fprintf(stderr, \"fake "
             "pop\\n\"); return 0; }\n";
    } else {
      // The remaining functions only announce themselves. The fake driver case uses this to show
      // that cuInit is not called by pushing or popping.
      src += "int " + n + "(void) { fprintf(stderr, \"fake " + n + "\\n\"); return 0; }\n";
    }
  }
  return src;
}

// Moves on by one character after each hit, so overlapping matches count too: "aa" occurs twice in
// "aaa".
int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

std::string SelfPath() {
  std::vector<char> buf(4096);
  // readlink does not end its result with a zero byte, so the string is built from the returned
  // length. A failure gives an empty string, which the test checks for.
  const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  return n > 0 ? std::string(buf.data(), size_t(n)) : std::string();
}

TEST(CudaUtilTest, LoadingInAFreshProcess) {
  const struct Case {
    const char* what;
    bool fakeDriver;
    std::vector<std::string> omitted;
    std::vector<std::string> lines;  // each exactly once
    // The total of all "Cannot load" lines, so a message not listed in lines fails the case. With
    // two symbols missing the total is still 2, one for the first symbol and one for the runtime
    // library: looking up driver symbols stops at the first miss, yet the runtime is still tried.
    int cannotLoadLines;
    std::string answers;
    std::vector<std::string> absent;
  } cases[] = {
      {"no library", false, {},
       {"Cannot load libcuda.so.1\n", "Cannot load libcudart.so.8.0.61\n"}, 2,
       "answers 0 0 0, tables - -", {"fake"}},
      {"fake driver", true, {},
       {"Cannot load libcudart.so.8.0.61\n"}, 1,
       "answers 1 1 0, tables driver -", {"fake cuInit", "Cannot load libcuda.so.1"}},
      {"a missing symbol", true, {"cuMemcpy2D_v2"},
       {"Cannot load cuMemcpy2D_v2\n", "Cannot load libcudart.so.8.0.61\n"}, 2,
       "answers 0 0 0, tables - -", {"fake"}},
      // Looked up before cuCtxDestroy_v2, though listed after it.
      {"two missing symbols", true, {"cuCtxDestroy_v2", "cuCtxGetDevice"},
       {"Cannot load cuCtxGetDevice\n", "Cannot load libcudart.so.8.0.61\n"}, 2,
       "answers 0 0 0, tables - -", {"fake", "cuCtxDestroy_v2"}},
  };
  const std::string self = SelfPath();
  ASSERT_FALSE(self.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vlm_test::TempDir dir("cuda_util");
    ASSERT_TRUE(dir.ok());
    if (c.fakeDriver) {
      // The temporary stream closes at the end of this statement, so the compiler sees the
      // complete source.
      std::ofstream(dir / "fake_cuda.c") << FakeDriverSource(c.omitted);
      std::string built;
      ASSERT_EQ(vlm_test::RunProgram({"/usr/bin/cc", "-shared", "-fPIC", "-o",
                                      dir / "libcuda.so.1", dir / "fake_cuda.c"},
                                     &built),
                0)
          << built;
    }
    // Set only after the compiler has run, so that the compiler does not inherit either variable.
    setenv(kChildVariable, "1", 1);
    // The dynamic loader reads this when a process starts, so it has to be in place before the
    // child is launched; setting it inside the child would come too late.
    setenv("LD_LIBRARY_PATH", dir.path().c_str(), 1);
    std::string out;
    const int status = vlm_test::RunProgram({self}, &out);
    // Both variables are removed before the first assertion on the result, since a failed
    // ASSERT_EQ returns at once and would leave them set for later tests.
    unsetenv("LD_LIBRARY_PATH");
    unsetenv(kChildVariable);
    ASSERT_EQ(status, 0) << out;
    for (const std::string& line : c.lines) EXPECT_EQ(Count(out, line), 1) << line << out;
    EXPECT_EQ(Count(out, "Cannot load"), c.cannotLoadLines) << out;
    EXPECT_EQ(Count(out, c.answers), 1) << out;
    for (const std::string& part : c.absent) EXPECT_EQ(Count(out, part), 0) << part << out;
    // Only the case with a complete fake driver has calls to check. The pop answers 0 with or
    // without a driver, so the printed calls are what shows that it reached the library.
    if (c.answers == "answers 1 1 0, tables driver -") {
      // Each push asks for the current context first, then pushes the given one.
      const std::string calls = "fake get-current\nfake push 0x1234\nfake get-current\n"
                                "fake push 0x1234\nfake pop\n";
      // Matched as one unbroken block, so any other driver call in between would fail.
      EXPECT_EQ(Count(out, calls), 1) << out;
    }
  }
}

TEST(CudaUtilTest, ContextFromFrame) {
  EXPECT_EQ(zelrender::CudaUtil::CudaContextFromFrame(nullptr), nullptr);
  AVFrame* frame = av_frame_alloc();
  ASSERT_NE(frame, nullptr);
  frame->format = AV_PIX_FMT_NV12;  // software decoded
  EXPECT_EQ(zelrender::CudaUtil::CudaContextFromFrame(frame), nullptr);
  frame->format = AV_PIX_FMT_CUDA;  // without its frames context
  EXPECT_EQ(zelrender::CudaUtil::CudaContextFromFrame(frame), nullptr);

  // The frames context's device is a CUDA device context, whose first member is the
  // CUcontext. Built by hand: the contexts are only read.
  void* cudaDeviceContext[4] = {reinterpret_cast<void*>(uintptr_t(0x5678)), nullptr, nullptr,
                                nullptr};
  AVHWDeviceContext device{};
  device.type = AV_HWDEVICE_TYPE_CUDA;
  device.hwctx = cudaDeviceContext;
  AVHWFramesContext frames{};
  frames.device_ctx = &device;
  // The wrapped struct lives on the stack, so the release callback does nothing. The default one
  // would try to free that memory.
  frame->hw_frames_ctx = av_buffer_create(reinterpret_cast<uint8_t*>(&frames), sizeof(frames),
                                          [](void*, uint8_t*) {}, nullptr, 0);
  ASSERT_NE(frame->hw_frames_ctx, nullptr);
  EXPECT_EQ(zelrender::CudaUtil::CudaContextFromFrame(frame),
            reinterpret_cast<void*>(uintptr_t(0x5678)));
  // The frames and device contexts are still there, but with no CUDA context behind them the
  // answer has to be null.
  device.hwctx = nullptr;
  EXPECT_EQ(zelrender::CudaUtil::CudaContextFromFrame(frame), nullptr);
  frame->format = AV_PIX_FMT_NV12;
  EXPECT_EQ(zelrender::CudaUtil::CudaContextFromFrame(frame), nullptr);
  av_frame_free(&frame);
  // Nothing was loaded for these calls.
  EXPECT_EQ(zelrender::cu, nullptr);
  // The loading test ran its pushes in child processes, so the tables of this process stay null
  // whichever test comes first.
  EXPECT_EQ(zelrender::curt, nullptr);
}

}  // namespace
