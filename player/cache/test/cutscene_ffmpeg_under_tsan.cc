// FFmpeg's codec threads hand frames and packets over through atomics inside the uninstrumented
// libraries, where ThreadSanitizer cannot see them: accesses made from those libraries are left
// unchecked; every access of our own code still is.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libavutil.so\n"
         "called_from_lib:libavcodec.so\n";
}
