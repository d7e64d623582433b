// Runs the previewer's start-up on its own command line, answering every box with its first
// button, and prints one line per box ("box|title|text|buttons") and what the session got:
// "tr|<Error translated>", "style|<bytes>", "lc_numeric|<name>", "number|<1.5 through printf>",
// "grab|<object name>|<colour>",
// then "saved|0 or 1" after writing the output XML with a value of 1.5. SA_TEST_NAME names the
// application (and so the single-instance key) so that parallel tests do not meet.
#include <clocale>
#include <cstdio>

#include <QFrame>
#include <QTextStream>

#include "modal_answerer.h"
#include "previewer/commandline_parser.h"
#include "previewer/previewer_startup.h"

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsEmpty("SA_TEST_NAME")) {
    QCoreApplication::setApplicationName(qEnvironmentVariable("SA_TEST_NAME"));
  }
  // Kept to the end of the process: the engine's surface pool belongs to it.
  static std::unique_ptr<SingleApplication> app;
  app = previewer::createApplication(argc, argv);
  auto* answerer = new previewer_test::ModalAnswerer();
  const bool ok = previewer::checkCommandLine(argc, argv);
  QTextStream out(stdout);
  for (const previewer_test::AnsweredDialog& d : answerer->answered()) {
    out << "box|" << d.title << "|" << d.text << "|" << d.buttons.join(",") << "\n";
  }
  delete answerer;
  if (!ok) {
    out << "refused\n";
    out.flush();
    app.release();
    return 0;
  }
  previewer::Session session;
  previewer::prepareSession(app.get(), &session);
  char number[32];
  std::snprintf(number, sizeof(number), "%g", 1.5);
  out << "tr|" << QObject::tr("Error") << "\n"
      << "style|" << app->styleSheet().size() << "\n"
      << "lc_numeric|" << std::setlocale(LC_NUMERIC, nullptr) << "\n"
      << "number|" << number << "\n";
  // Colours the style sheet gives, read back from grabs.
  QFrame container;
  container.setObjectName("rightPanelsContainer");
  container.resize(20, 20);
  QWidget plain;
  plain.resize(20, 20);
  out << "grab|rightPanelsContainer|" << container.grab().toImage().pixelColor(10, 10).name()
      << "\n"
      << "grab|plain|" << plain.grab().toImage().pixelColor(10, 10).name() << "\n";
  CommandlineParser::singleton()->param.gyro.diffQuatX = 1.5;
  out << "saved|" << (CommandlineParser::singleton()->save() ? 1 : 0) << "\n";
  out.flush();
  app.release();
  return 0;
}
