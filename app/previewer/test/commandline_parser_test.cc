/*
 * Checks how the command line fills a CommandlineParser, how the job is read and saved through it,
 * and two groups of Utilities helpers. The local Parse turns a list of strings into the argc and
 * argv that parse expects and swallows the reader's output. Parser tests use an instance of their
 * own, while the layout test sets the blend mode in the singleton, which is where Utilities looks
 * it up.
 */
#include "previewer/commandline_parser.h"

#include <QTextCodec>

#include <gtest/gtest.h>

#include "previewer/utilities.h"
#include "previewer_test_env.h"

namespace {

using previewer_test::Home;
using previewer_test::JobXml;
using previewer_test::WriteFile;

// Runs parse over a copy of `args` (argv[0] is added), with the reader's log lines captured.
bool Parse(CommandlineParser& parser, std::vector<std::string> args) {
  // The list is taken by value, so this insertion and the writable pointers below touch only the
  // copy.
  args.insert(args.begin(), "previewer");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  // As in main, the array ends with a null pointer that argc does not count.
  argv.push_back(nullptr);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const bool ok = parser.parse(static_cast<int>(args.size()), argv.data());
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  return ok;
}

TEST(CommandlineParser, ArgumentsTable) {
  vlm_test::TempDir dir;
  const std::string job = dir / "job.xml";
  WriteFile(job, JobXml());
  const std::string out = dir / "out.xml";
  struct Case {
    std::vector<std::string> args;
    bool ok;
    int language;
    std::string savePath;
    QString logo;
  };
  // Job and output path are both required, and with fewer arguments nothing is set. Only the exact
  // words "zh_CN" and "zh" select language 1; "ZH", "cn" and "z" fall back to 0. A fifth argument
  // is ignored.
  const Case cases[] = {
      {{}, false, 0, "", ""},
      {{job}, false, 0, "", ""},
      {{job, out}, true, 0, out, ""},
      {{job, out, "zh_CN"}, true, 1, out, ""},
      {{job, out, "zh"}, true, 1, out, ""},
      {{job, out, "ZH"}, true, 0, out, ""},
      {{job, out, "cn"}, true, 0, out, ""},
      {{job, out, "z"}, true, 0, out, ""},
      {{job, out, "en", "/logos/a.png"}, true, 0, out, "/logos/a.png"},
      {{job, out, "zh_CN", "/logos/a.png", "extra"}, true, 1, out, "/logos/a.png"},
      // A reader failure keeps what the command line gave.
      {{dir / "missing.xml", out, "zh_CN", "/l.png"}, false, 1, out, "/l.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // A new parser for each case, so no value carries over from the case before.
    CommandlineParser parser;
    EXPECT_EQ(Parse(parser, c.args), c.ok);
    EXPECT_EQ(parser.language, c.language);
    EXPECT_EQ(parser.savePath, c.savePath);
    EXPECT_EQ(parser.defaultLogoPath, c.logo);
  }
}

TEST(CommandlineParser, MalformedXmlKeepsTheCommandLineValues) {
  vlm_test::TempDir dir;
  WriteFile(dir / "bad.xml", "<stitchParam><input");
  CommandlineParser parser;
  // The parse fails at the XML, yet the output path and language from the command line must remain
  // set.
  EXPECT_FALSE(Parse(parser, {dir / "bad.xml", dir / "out.xml", "zh_CN"}));
  EXPECT_EQ(parser.savePath, dir / "out.xml");
  EXPECT_EQ(parser.language, 1);
}

TEST(CommandlineParser, LogoReencodedAsUtf8AndHardwareEncodingCleared) {
  QTextCodec* before = QTextCodec::codecForLocale();
  // With Latin-1 as the locale codec, byte E9 reads as é on any machine and must come out as the
  // UTF-8 bytes C3 A9.
  QTextCodec::setCodecForLocale(QTextCodec::codecForName("ISO-8859-1"));
  vlm_test::TempDir dir;
  const std::string latin1Logo = "/logos/\xE9t\xE9.png";  // "été" in Latin-1
  WriteFile(dir / "job.xml", JobXml("pano", latin1Logo));

  // A plain read of the same job shows that it has hardware encoding on, so the false seen later
  // is the parser's doing.
  StitchParam control;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(control.parseXml(dir / "job.xml"));
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(control.preference.encodeUseHardware) << "the job asks for hardware encoding";

  CommandlineParser parser;
  EXPECT_TRUE(Parse(parser, {dir / "job.xml", dir / "out.xml", "en", latin1Logo}));
  EXPECT_EQ(parser.param.logo.src, "/logos/\xC3\xA9t\xC3\xA9.png");
  EXPECT_EQ(parser.defaultLogoPath, QString::fromUtf8("/logos/\xC3\xA9t\xC3\xA9.png"));
  EXPECT_FALSE(parser.param.preference.encodeUseHardware);
  // The locale codec is process-wide, so the earlier one is put back for the tests that follow.
  QTextCodec::setCodecForLocale(before);
}

TEST(CommandlineParser, SaveNeedsAPathAndReportsWriteFailures) {
  vlm_test::TempDir dir;
  CommandlineParser parser;
  EXPECT_FALSE(parser.save()) << "no output path yet";
  parser.savePath = dir / "out.xml";
  EXPECT_TRUE(parser.save());
  EXPECT_FALSE(previewer_test::ReadFile(dir / "out.xml").empty());
  // The parent folders do not exist, so the file cannot be created and save must return false.
  parser.savePath = dir / "no/such/folder/out.xml";
  testing::internal::CaptureStderr();
  EXPECT_FALSE(parser.save());
  testing::internal::GetCapturedStderr();
}

TEST(Utilities, LayoutPredicatesPerBlendMode) {
  struct Case {
    int mode;
    bool pano, stereo, seperate, vr180;
  };
  // Modes 1, 2 and 5 all count as stereo, but only 5 is also separate; 6 and 7 are VR180 and not
  // stereo.
  const Case cases[] = {
      {0, true, false, false, false}, {1, false, true, false, false},
      {2, false, true, false, false}, {5, false, true, true, false},
      {6, false, false, false, true}, {7, false, false, false, true},
  };
  int& mode = CommandlineParser::singleton()->param.blend.mode;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    mode = c.mode;
    EXPECT_EQ(Utilities::isPano(), c.pano);
    EXPECT_EQ(Utilities::isStereo(), c.stereo);
    EXPECT_EQ(Utilities::isSeperateStereo(), c.seperate);
    EXPECT_EQ(Utilities::isVR180(), c.vr180);
  }
  // The mode was changed in the shared singleton, so it is set to 0 again for later tests.
  mode = 0;
}

TEST(Utilities, LogPathOfADate) {
  const QString home = QString::fromStdString(Home());
  // Month and day are padded to two digits, 3 becoming 03 and 7 becoming 07.
  EXPECT_EQ(Utilities::getLogPath(QDate(2026, 3, 7)),
            home + "/Documents/velmora/velmorastitcher/log/previewer_2026_03_07.log");
  EXPECT_EQ(Utilities::getLogPath(), Utilities::getLogPath(QDate::currentDate()));
}

}  // namespace
