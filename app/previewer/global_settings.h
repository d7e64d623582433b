// The previewer's per-user settings file, folder + "/setup.ini" (INI). Its "app" key may name
// another folder whose "setup.ini" is then used instead (followed once). GUI thread.
#pragma once

#include <QObject>
#include <QSettings>
#include <QString>

class GlobalSettings : public QObject {
  Q_OBJECT

 public:
  // The instance for the default folder (Documents + "/velmora/velmorastitcher") with its
  // redirect followed; made on the first call, deleted at process exit.
  static GlobalSettings* singleton();
  // The instance for `folder`, or for the folder its "app" key names when that folder holds a
  // "setup.ini".
  static GlobalSettings* open(const QString& folder);

  explicit GlobalSettings(const QString& folder, QObject* parent = nullptr);

  bool dragShpereNoMoreRemid() const;
  // Stored at once: a process that does not end normally keeps the choice.
  void setDragSphereNoMoreRemind(bool value);

  const QString& folder() const { return folder_; }
  QString fileName() const { return settings_.fileName(); }

 private:
  QString folder_;
  QSettings settings_;
};
