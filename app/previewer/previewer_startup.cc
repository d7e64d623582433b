/*
 * Brings the previewer to the point where its window can be made. startUp creates the application,
 * checks the command line, then prepares the log, translations and style. The order matters: the
 * error boxes of the check need an application object, and prepareSession reads the language that
 * the check's parse() stored. The translators must outlive the start-up, so the caller's Session
 * owns them.
 */
#include "previewer_startup.h"

#include <clocale>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>

#include "color_adjustment_settings.h"
#include "commandline_parser.h"
#include "kerfabase/logging/llog.h"
#include "stitch/input_limits.h"
#include "utilities.h"
#include "Core/private/qt/PlatformSetup.h"

// Q_INIT_RESOURCE does not work inside a namespace, so it sits in this global function, which
// initResources calls.
static void InitPreviewerResources() { Q_INIT_RESOURCE(previewer); }

namespace previewer {

namespace {

void ShowError(const QString& text) {
  LLOG(E) << text.toStdString();
  QMessageBox::warning(nullptr, QObject::tr("Error"), text, QMessageBox::Ok);
}

}  // namespace

void initResources() { InitPreviewerResources(); }

std::unique_ptr<SingleApplication> createApplication(int& argc, char** argv) {
  // High-DPI scaling takes effect only when set before the application object exists.
  QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
  QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, true);
  QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings, true);
  Oryol::PlatformSetupStage0();
  // A second start by the same user ends inside this constructor after signalling the first, whose
  // instanceStarted brings the window forward in main. Qt keeps a reference to argc, so the
  // caller's variable must outlive the application; options Qt recognises are removed from argc
  // and argv.
  auto app = std::make_unique<SingleApplication>(argc, argv, false, SingleApplication::User, 1000);
  qRegisterMetaType<ColorAdjustmentSettings>("ColorAdjustmentSettings");
  // Qt took the whole locale from the environment; numbers written to XML and filter texts
  // need a decimal point.
  std::setlocale(LC_NUMERIC, "C");
  Oryol::PlatformSetupStage1(app.get());
  QCoreApplication::setOrganizationName("Velmora");
  QCoreApplication::setOrganizationDomain("velmora.com");
  return app;
}

bool checkCommandLine(int argc, char** argv) {
  if (argc <= 2) {
    ShowError(QObject::tr("Program should be launched with at least one argument!"));
    return false;
  }
  if (!QFileInfo::exists(QString::fromLocal8Bit(argv[1]))) {
    ShowError(QObject::tr("Commandline arguments file doesn't exist at all!"));
    return false;
  }
  if (!CommandlineParser::singleton()->parse(argc, argv)) {
    QString text = QObject::tr("Commandline arguments are organized abnormally!");
    // parse() leaves a reason here when it refuses the job's values; without one the general text
    // stands alone.
    const std::string refusal = input_limits::takeRefusal();
    if (!refusal.empty()) text += "\n" + QString::fromLocal8Bit(refusal.c_str());
    ShowError(text);
    return false;
  }
  return true;
}

void prepareSession(SingleApplication* app, Session* session) {
  // The parent of the executable's folder: /opt/app/bin gives /opt/app.
  QDir root(QCoreApplication::applicationDirPath());
  root.cdUp();
  session->root = root.absolutePath();

  vlm::LLog::Instance().DupLogToFile(Utilities::getLogPath().toLocal8Bit().toStdString(), true);

  const bool chinese = CommandlineParser::singleton()->language == 1;
  const QString folder = session->root + "/translations/";
  session->programTranslator = std::make_unique<QTranslator>();
  session->qtTranslator = std::make_unique<QTranslator>();
  // The program's catalog first, then Qt's; a file that does not load is skipped.
  if (session->programTranslator->load(folder + (chinese ? "previewer_zh.qm" : "previewer_en.qm"))) {
    QCoreApplication::installTranslator(session->programTranslator.get());
  }
  // Qt asks the translator installed last first, so this catalog is searched before the program's
  // own.
  if (session->qtTranslator->load(folder + (chinese ? "qt_zh.qm" : "qt_en.qm"))) {
    QCoreApplication::installTranslator(session->qtTranslator.get());
  }

  // Must run before the ":/" path below is opened, so that the compiled-in files are registered.
  initResources();
  QFile style(":/style/global");
  if (style.open(QIODevice::ReadOnly)) {
    QByteArray text = style.readAll();
    // The style ends at the first NUL byte, if there is one; the rest is not handed to the style
    // sheet parser.
    const int nul = text.indexOf('\0');
    if (nul >= 0) text.truncate(nul);
    app->setStyleSheet(QString::fromUtf8(text));
  }
}

std::unique_ptr<SingleApplication> startUp(int& argc, char** argv, Session* session) {
  std::unique_ptr<SingleApplication> app = createApplication(argc, argv);
  if (!checkCommandLine(argc, argv)) {
    // Kept to the end of the process, as on the normal path: the engine's surface pool
    // belongs to it.
    app.release();
    return nullptr;
  }
  prepareSession(app.get(), session);
  return app;
}

}  // namespace previewer
