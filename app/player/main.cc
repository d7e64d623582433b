// The player: started by the host with the media to play and the language; one per user.
#include <clocale>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTranslator>

#include "Core/private/qt/PlatformSetup.h"
#include "commandline_parser.h"
#include "kerfabase/logging/llog.h"
#include "player_window.h"
#include "singleapplication/singleapplication.h"
#include "utilities.h"

// A static library's resources are not registered by themselves.
static void initPlayerResources() { Q_INIT_RESOURCE(player); }

namespace {

void installTranslations(int language, QTranslator* player, QTranslator* qt) {
  QDir root(QCoreApplication::applicationDirPath());
  root.cdUp();
  const QString folder = root.absolutePath() + "/translations/";
  const bool chinese = language == 1;
  // The player's catalog first, then Qt's; a file that does not load is skipped.
  if (player->load(folder + (chinese ? "player_zh.qm" : "player_en.qm"))) {
    QCoreApplication::installTranslator(player);
  }
  if (qt->load(folder + (chinese ? "qt_zh.qm" : "qt_en.qm"))) {
    QCoreApplication::installTranslator(qt);
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
  QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, true);
  QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings, true);
  Oryol::PlatformSetupStage0();

  // A second start for this user ends inside the constructor with status 0.
  auto app = std::make_unique<SingleApplication>(argc, argv, false, SingleApplication::User, 1000);
  // Qt took the whole locale from the environment; numbers in filter texts need a point.
  std::setlocale(LC_NUMERIC, "C");
  Oryol::PlatformSetupStage1(app.get());
  QCoreApplication::setOrganizationName("Velmora");
  QCoreApplication::setOrganizationDomain("velmora.com");

  vlm::LLog::Instance().DupLogToFile(Utilities::getLogPath().toLocal8Bit().toStdString(), true);

  CommandlineParser parser;
  if (!parser.parse(argc, argv)) {
    QMessageBox::warning(nullptr, QObject::tr("Error"),
                         QObject::tr("Commandline arguments are organized abnormally!"),
                         QMessageBox::Ok, QMessageBox::NoButton);
    return 0;
  }

  auto playerTranslator = std::make_unique<QTranslator>();
  auto qtTranslator = std::make_unique<QTranslator>();
  installTranslations(parser.language, playerTranslator.get(), qtTranslator.get());

  initPlayerResources();
  auto style = std::make_unique<QFile>(":/style/global");
  if (style->open(QIODevice::ReadOnly)) {
    QByteArray text = style->readAll();
    const int nul = text.indexOf('\0');
    if (nul >= 0) text.truncate(nul);
    app->setStyleSheet(QString::fromUtf8(text));
    style->close();
  }

  // Only what the media readers may open reaches them.
  const std::vector<std::string> files = Utilities::acceptedMedia(parser.files);
  auto window = std::make_unique<PlayerWindow>(files, nullptr);
  PlayerWindow* shown = window.get();
  QObject::connect(app.get(), &SingleApplication::instanceStarted, shown, [shown] {
    shown->raise();
    shown->activateWindow();
  });
  window->show();
  const int status = app->exec();

  window.reset();
  qtTranslator.reset();
  playerTranslator.reset();
  style.reset();
  app.reset();
  return status;
}
