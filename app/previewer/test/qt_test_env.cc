// Sanitizer settings of the previewer's Qt test programs on the xcb platform.
#if defined(__SANITIZE_ADDRESS__)
// xkbcommon (Qt's xcb keyboard set-up) hands strndup buffers without a terminator, which
// strict string checks report although strndup reads no further than its bound.
extern "C" const char* __asan_default_suppressions() {
  return "interceptor_via_lib:libxkbcommon-x11.so\n";
}
// The widget platform theme's D-Bus connection and fontconfig's configuration (loaded by Qt's
// font database) are kept for the process's life.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:libfontconfig.so\n";
}
#endif
