// Sanitizer defaults of the test programs that run Qt on the xcb platform. Include it in
// exactly one source file of such a program: it defines the sanitizers' default-suppression
// hooks.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
// xkbcommon (Qt's xcb keyboard set-up) hands strndup buffers without a terminator, which
// strict string checks report although strndup reads no further than its bound.
extern "C" const char* __asan_default_suppressions() {
  return "interceptor_via_lib:libxkbcommon-x11.so\n";
}
// Kept for the process's life: Qt's per-thread record of the current context for threads it
// did not start (render threads), the widget platform theme's D-Bus connection, and
// fontconfig's configuration loaded by Qt's font database.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:QOpenGLContextPrivate::setCurrentContext\nleak:libdbus-1.so\nleak:libfontconfig.so\n";
}
#endif
