// Defaults compiled into every test program, so that they hold however the program is started
// (CTest, a debugger, by hand). Values set in the environment still win.
#include <cstdlib>

extern "C" {
const char* __asan_default_options() {
  return "detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=0";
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
// OpenCV looks only for GPU devices by default; the tests run its OpenCL paths on PoCL's CPU
// device.
struct TestEnvironment {
  TestEnvironment() { setenv("OPENCV_OPENCL_DEVICE", ":CPU:", 0); }
} const kTestEnvironment;
}  // namespace
