/*
 * The last argument sets the language, 1 for exactly "zh" and otherwise 0; those before it are
 * files.
 */
#include "commandline_parser.h"

#include <cstring>

bool CommandlineParser::parse(int argc, char** argv) {
  if (argc < 3 || argv == nullptr) return false;
  for (int i = 1; i < argc - 1; ++i) files.emplace_back(argv[i]);
  language = std::strcmp(argv[argc - 1], "zh") == 0 ? 1 : 0;
  return true;
}
