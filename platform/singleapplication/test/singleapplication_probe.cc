// Usage: singleapplication_probe <application name>. Prints "primary" when no other instance of
// that name runs; a secondary ends inside the constructor with nothing printed.
#include <cstdio>

#include "singleapplication/singleapplication.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  qputenv("QT_QPA_PLATFORM", "minimal");
  QCoreApplication::setApplicationName(QString::fromLocal8Bit(argv[1]));
  SingleApplication app(argc, argv, false, SingleApplication::User | SingleApplication::ExcludeAppPath,
                        1000);
  std::printf("primary\n");
  return 0;
}
