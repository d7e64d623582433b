// One playlist command of the host: the media to play, in order, and where to start.
#pragma once

#include <QMetaType>
#include <QStringList>
#include <QtGlobal>

struct Playlist {
  QStringList urls;  // paths or URLs as the host gave them
  qint64 time = 0;   // start position in milliseconds on the playlist's timeline
};

Q_DECLARE_METATYPE(Playlist)
