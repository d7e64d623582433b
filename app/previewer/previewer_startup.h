// Start-up of the previewer up to its window. Host contract: the host starts the previewer with
// the input XML, the output XML, optionally a language and a default logo image; the process
// ends with status 0 on every path, and a second start of the same user is dropped without a
// word while the running previewer raises its window.
#pragma once

#include <memory>

#include <QString>
#include <QTranslator>

#include "singleapplication/singleapplication.h"

namespace previewer {

// The translators and the folder they came from; they live until the event loop ends.
struct Session {
  QString root;  // the parent of the executable's folder
  std::unique_ptr<QTranslator> programTranslator;
  std::unique_ptr<QTranslator> qtTranslator;
};

// Qt attributes, the engine's platform stage 0, the single-instance application (a second
// start ends the process here with status 0), numbers back in the C locale, platform stage 1,
// organisation.
std::unique_ptr<SingleApplication> createApplication(int& argc, char** argv);

// Checks the command line and fills the parser; false after an "Error" box was answered.
bool checkCommandLine(int argc, char** argv);

// The log file, the translations of the parser's language and the style sheet.
void prepareSession(SingleApplication* app, Session* session);

// Registers the compiled-in pictures and style sheet (a static library's resources are not
// registered by themselves); prepareSession calls it.
void initResources();

// All of the above in order. Null means the command line was refused: main returns 0.
std::unique_ptr<SingleApplication> startUp(int& argc, char** argv, Session* session);

}  // namespace previewer
