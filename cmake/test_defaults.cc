// Defaults compiled into every test program, so that they hold however the program is started
// (CTest, a debugger, by hand). Values set in the environment still win.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

// intercept_tls_get_addr=0: LeakSanitizer's own record of each thread's dynamic TLS blocks can
// go stale while threads start and stop under it (PoCL's and LLVM's), and its check then faults
// reading one ("Tracer caught signal 11") after the tests passed. Without that record the blocks
// are still scanned as heap memory reachable from each thread's TLS, so no leak is hidden.
extern "C" {
const char* __asan_default_options() {
  return "detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=0:"
         "intercept_tls_get_addr=0";
}
const char* __lsan_default_options() { return "suppressions=" VLM_LSAN_SUPP; }
const char* __ubsan_default_options() {
  return "print_stacktrace=1:halt_on_error=1:suppressions=" VLM_UBSAN_SUPP;
}
const char* __tsan_default_options() {
  return "halt_on_error=1:second_deadlock_stack=1:suppressions=" VLM_TSAN_SUPP;
}
}

namespace {

#if defined(__SANITIZE_ADDRESS__)
// PoCL's CPU driver compiles kernels on its own worker threads, with LLVM, whenever a kernel
// first runs, and those threads keep going until the process is gone. The normal end of a
// process destroys the static objects of every library, LLVM's among them, while such a worker
// may still be compiling: it then faults after the tests have passed, and the process hangs
// until CTest's time-out. Nothing in OpenCV's interface stops PoCL's workers, so a program that
// loaded OpenCL ends right after its tests: the leak check runs with everything still in place
// and the process exits without the teardown. Programs without OpenCL end normally.
bool OpenclLoaded() {
  void* handle = dlopen("libOpenCL.so.1", RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) handle = dlopen("libOpenCL.so", RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

class EndOpenclProgramsEarly : public testing::EmptyTestEventListener {
  void OnTestProgramEnd(const testing::UnitTest& unit) override {
    if (!OpenclLoaded()) return;
    std::fflush(nullptr);
    __lsan_do_leak_check();  // reports and exits on a leak
    _exit(unit.Passed() ? 0 : 1);
  }
};
#endif

struct TestEnvironment {
  TestEnvironment() {
    // OpenCV looks only for GPU devices by default; the tests run its OpenCL paths on PoCL's
    // CPU device.
    setenv("OPENCV_OPENCL_DEVICE", ":CPU:", 0);
#if defined(__SANITIZE_THREAD__)
    // llvmpipe's rasteriser threads hand work on through atomics ThreadSanitizer cannot see, so
    // it reports their mutexes racing: draw on the calling thread.
    setenv("LP_NUM_THREADS", "0", 0);
#endif
#if defined(__SANITIZE_ADDRESS__)
    testing::UnitTest::GetInstance()->listeners().Append(new EndOpenclProgramsEarly);
#endif
  }
} const kTestEnvironment;

}  // namespace
