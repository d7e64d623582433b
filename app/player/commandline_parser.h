// The player's command line: the media files to play, then the language.
#pragma once

#include <string>
#include <vector>

class CommandlineParser {
 public:
  int language = 0;                // 0 English, 1 Chinese
  std::vector<std::string> files;  // in command-line order, byte for byte

  // False, storing nothing, when there is not at least one file and the language.
  bool parse(int argc, char** argv);
};
