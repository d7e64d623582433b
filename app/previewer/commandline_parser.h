// The job of the run: the command line the host started the previewer with and the stitch
// parameters read from its input XML. One instance per process; the window, the panels and the
// render view read and write the members directly (GUI thread, and the stitch thread for
// `param` while a preview stitch runs).
#pragma once

#include <string>

#include <QString>

#include "stitch/stitch_param.h"

class CommandlineParser {
 public:
  // Made on the first call, deleted at process exit.
  static CommandlineParser* singleton();

  // argv[1] input XML, argv[2] output XML, argv[3] language, argv[4] default logo image. False
  // when fewer than two arguments follow the program or the input XML is unusable; what was
  // stored before the XML was read stays.
  bool parse(int argc, char** argv);
  // Writes `param` to `savePath`; false when the path is empty or the write fails.
  bool save();

  int language = 0;  // 0 English, 1 Chinese
  QString defaultLogoPath;
  StitchParam param;
  std::string savePath;
};
