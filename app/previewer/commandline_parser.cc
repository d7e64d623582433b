/*
 * Holds the run's job and moves it between the host's XML files and memory: parse fills the
 * members from the command line, and save writes `param` to the path that parse stored.
 */
#include "commandline_parser.h"

#include <cstdlib>

#include "stitch/input_limits.h"
#include "stitch/stitch_error_code.h"

namespace {
CommandlineParser* g_parser = nullptr;
}  // namespace

CommandlineParser* CommandlineParser::singleton() {
  if (g_parser == nullptr) {
    g_parser = new CommandlineParser();
    std::atexit([] {
      delete g_parser;
      g_parser = nullptr;
    });
  }
  return g_parser;
}

bool CommandlineParser::parse(int argc, char** argv) {
  if (argc <= 2 || argv == nullptr) return false;
  savePath = argv[2];
  // Testing 'z' first keeps the read of [1] inside an empty string; "zh_CN" selects Chinese too.
  if (argc >= 4 && argv[3][0] == 'z' && argv[3][1] == 'h') language = 1;
  if (argc >= 5) defaultLogoPath = QString::fromLocal8Bit(argv[4]);
  if (!param.parseXml(QString::fromLocal8Bit(argv[1]).toStdString())) return false;
  // The window sizes its views from the job before any stitch runs.
  const std::string problem = input_limits::jobProblem(param);
  // The reason is left with input_limits, where checkCommandLine picks it up for its error box.
  if (!problem.empty()) {
    input_limits::refuse(problem, kInvalidInputParams);
    return false;
  }
  // Readers of the logo path decode it as UTF-8.
  param.logo.src = QString::fromLocal8Bit(param.logo.src.c_str()).toUtf8().toStdString();
  param.preference.encodeUseHardware = false;
  return true;
}

bool CommandlineParser::save() {
  if (savePath.empty()) return false;
  return param.DumpXml(savePath);
}
