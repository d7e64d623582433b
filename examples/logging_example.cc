// Records of every level on the console and in a log file.
#include <cstdio>
#include <string>

#include "logging/llog.h"

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : "example.log";
  LLOG(I) << "before the log file is open: console only";
  vlm::LLog::Instance().DupLogToFile(path, true);
  LLOG(V) << "verbose goes to standard output";
  LLOG(I) << "information goes to standard output";
  LLOG(W) << "warnings go to standard error";
  LLOG(E) << "errors go to standard error";
  vlm::Log.w("example", "printf-style warning %d", 42);
  std::printf("every V/I/W/E record above is also in %s\n", path.c_str());
  return 0;
}
