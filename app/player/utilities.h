// The player's log path and its reading of the host's playlist commands.
#pragma once

#include <string>
#include <vector>

#include <QDate>
#include <QString>
#include <QStringList>

#include "playlist.h"

namespace Utilities {

// Most URLs one playlist command may carry.
constexpr int kMaxPlaylistUrls = 1000;

// "<Documents>/velmora/velmorastitcher/log/player_yyyy_MM_dd.log" for `day` (today by default).
QString getLogPath(const QDate& day = QDate::currentDate());

// A failure code as a person reads it: FFmpeg's text for a negative code with the code after
// it, "No such file or directory (-2)"; other codes as the number alone.
QString errorCodeText(int code);

// True for what the player may hand to its media readers: a local path, a "file:", "http:" or
// "https:" URL, or an inline segment playlist. Other schemes (FFmpeg's concat, subfile, pipe,
// data, ...) are refused.
bool isAcceptedMedia(const std::string& url);

// The accepted entries of `urls` in order; each refused one is logged at level E.
std::vector<std::string> acceptedMedia(const std::vector<std::string>& urls);

// Parses one command line (UTF-8 bytes) into `playlist`. True when it is an acceptable playlist
// command; failures are logged at level E. Refused URLs are skipped, each with an E record.
bool parseJson(const std::string& text, Playlist& playlist);

// The command as the log may show it: every string in it that is a URL without user info,
// query or fragment.
std::string commandForLog(const std::string& line);

// The window's handling of one line from the listener: logs "read command: ", starts from an
// empty playlist and parses the line into it. True when `playlist` should be applied.
bool readPlaylistCommand(const QString& line, Playlist& playlist);

}  // namespace Utilities
