// mpv's own figures for the benchmarks that run it beside our players: its properties read
// from its status line. mpv writes that line only to a terminal, and only when its text
// changes, so it runs under script(1)'s pseudo-terminal; with the playback time in ms in the
// line, every new frame prints one.
#pragma once

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "vlm_test/test_support.h"

namespace vlm_test {

struct MpvStatus {
  // mpv's exit status (-1 when it could not run).
  int status = -1;
  // One entry per status line printed, one value per property asked for; a property mpv
  // reports as unavailable (or that does not parse as a number) is NaN.
  std::vector<std::vector<double>> lines;
};

// Quoted for /bin/sh.
inline std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// Runs /usr/bin/mpv with `args` (options and the file) and a status line of `properties`
// (names as in `${name}`; "=avsync" gives the raw value, "time-pos/full" the time with ms).
inline MpvStatus RunMpvStatus(const std::vector<std::string>& args,
                              const std::vector<std::string>& properties) {
  static const std::string kTag = "MPVSTAT";
  std::string message = "--term-status-msg=" + kTag;
  for (const std::string& p : properties) message += " ${" + p + "}";
  std::string command = "/usr/bin/mpv";
  for (const std::string& a : args) command += " " + ShellQuoted(a);
  command += " " + ShellQuoted(message);
  MpvStatus result;
  std::string output;
  // script waits for ever on a closed standard input: give it /dev/null.
  result.status = RunProgram(
      {"/bin/sh", "-c", "exec /usr/bin/script -qec \"$1\" /dev/null < /dev/null", "sh", command},
      &output);
  for (size_t at = output.find(kTag + " "); at != std::string::npos;
       at = output.find(kTag + " ", at + 1)) {
    // The line ends at the terminal's next control character.
    size_t end = at + kTag.size() + 1;
    while (end < output.size() && static_cast<unsigned char>(output[end]) >= 0x20) ++end;
    std::vector<double> values;
    size_t from = at + kTag.size() + 1;
    while (values.size() < properties.size() && from <= end) {
      size_t space = output.find(' ', from);
      if (space == std::string::npos || space > end) space = end;
      const std::string field = output.substr(from, space - from);
      char* parsedEnd = nullptr;
      const double value = std::strtod(field.c_str(), &parsedEnd);
      const bool number = !field.empty() && parsedEnd == field.c_str() + field.size();
      // hh:mm:ss.mmm times become seconds.
      if (!number && field.size() >= 8 && field[2] == ':' && field[5] == ':') {
        const double seconds = std::atof(field.c_str()) * 3600 +
                               std::atof(field.c_str() + 3) * 60 + std::atof(field.c_str() + 6);
        values.push_back(seconds);
      } else {
        values.push_back(number ? value : std::nan(""));
      }
      from = space + 1;
    }
    if (values.size() == properties.size()) result.lines.push_back(std::move(values));
  }
  return result;
}

}  // namespace vlm_test
