/*
 * Opens the previewer's INI file, following at most one redirect, and reads and writes the
 * reminder choice kept in it. singleton goes through open, so the shared instance follows the
 * redirect too.
 */
#include "global_settings.h"

#include <QFileInfo>
#include <cstdlib>

#include "kerfabase/logging/llog.h"
#include "utilities.h"

namespace {
GlobalSettings* g_settings = nullptr;
}  // namespace

GlobalSettings* GlobalSettings::singleton() {
  if (g_settings == nullptr) {
    g_settings = open(Utilities::dataFolder());
    std::atexit([] {
      delete g_settings;
      g_settings = nullptr;
    });
  }
  return g_settings;
}

GlobalSettings* GlobalSettings::open(const QString& folder) {
  auto* settings = new GlobalSettings(folder);
  const QString redirect = settings->settings_.value("app").toString();
  // A redirect to a folder without a setup.ini is ignored and the first file stays in use. The
  // second file's own "app" key is not looked at, so two files naming each other cannot loop.
  if (!redirect.isEmpty() && QFileInfo::exists(redirect + "/setup.ini")) {
    delete settings;
    settings = new GlobalSettings(redirect);
  }
  return settings;
}

GlobalSettings::GlobalSettings(const QString& folder, QObject* parent)
    : QObject(parent), folder_(folder), settings_(folder + "/setup.ini", QSettings::IniFormat) {}

bool GlobalSettings::dragShpereNoMoreRemid() const {
  return settings_.value("dialog/drag_sphere_no_more_remind", false).toBool();
}

void GlobalSettings::setDragSphereNoMoreRemind(bool value) {
  settings_.setValue("dialog/drag_sphere_no_more_remind", value);
  // QSettings writes a temporary file and renames it over the old one.
  settings_.sync();
  if (settings_.status() == QSettings::AccessError) {
    LLOG(E) << "cannot write the settings file " << settings_.fileName().toStdString();
  }
}
