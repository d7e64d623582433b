// The pieces of the player's start-up that need no window: the command line, the log path, the
// compiled-in pictures and style sheet, and the built translations.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTranslator>

#include "commandline_parser.h"
#include "utilities.h"
#include "vlm_test/test_support.h"

static void initPlayerResources() { Q_INIT_RESOURCE(player); }

namespace {

TEST(CommandlineParser, Table) {
  const struct {
    const char* name;
    std::vector<std::string> args;  // after the program path
    bool ok;
    std::vector<std::string> files;
    int language;
  } cases[] = {
      {"one file and zh", {"a.mp4", "zh"}, true, {"a.mp4"}, 1},
      {"two files and en", {"a.mp4", "http://h/b.mp4?x=1", "en"}, true,
       {"a.mp4", "http://h/b.mp4?x=1"}, 0},
      {"no language: the last file is taken for it", {"a.mp4", "b.mp4"}, true, {"a.mp4"}, 0},
      {"ZH is English", {"a.mp4", "ZH"}, true, {"a.mp4"}, 0},
      {"zh and more is English", {"a.mp4", "zh_CN"}, true, {"a.mp4"}, 0},
      {"zh and a space is English", {"a.mp4", "zh "}, true, {"a.mp4"}, 0},
      {"empty language", {"a.mp4", ""}, true, {"a.mp4"}, 0},
      {"bytes kept as they are", {"/tmp/caf\xe9 \xff.mp4", "", "zh"}, true,
       {"/tmp/caf\xe9 \xff.mp4", ""}, 1},
      {"one argument", {"a.mp4"}, false, {}, 0},
      {"no argument", {}, false, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> storage{"/usr/bin/player"};
    storage.insert(storage.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (std::string& arg : storage) argv.push_back(arg.data());
    argv.push_back(nullptr);
    CommandlineParser parser;
    EXPECT_EQ(parser.parse(static_cast<int>(storage.size()), argv.data()), c.ok);
    EXPECT_EQ(parser.files, c.files);
    EXPECT_EQ(parser.language, c.language);
  }
}

TEST(GetLogPath, DayFileUnderTheDocumentsFolder) {
  vlm_test::TempDir home("player_home");
  ASSERT_TRUE(home.ok());
  setenv("HOME", home.path().c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  const QString folder = QString::fromStdString(home.path()) + "/Documents";
  const QString logFolder = folder + "/velmora/velmorastitcher/log/";
  const struct {
    QDate day;
    const char* file;
  } cases[] = {
      {QDate(2024, 3, 5), "player_2024_03_05.log"},
      {QDate(2023, 12, 31), "player_2023_12_31.log"},
      {QDate(2024, 1, 1), "player_2024_01_01.log"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utilities::getLogPath(c.day), logFolder + c.file);
  }
  EXPECT_EQ(Utilities::getLogPath(),
            logFolder + "player_" + QDate::currentDate().toString("yyyy_MM_dd") + ".log");
  // Only a path: no folder is made for it.
  EXPECT_FALSE(QFileInfo::exists(folder + "/velmora"));
}

TEST(Resources, FourIconsAtTheirSizes) {
  initPlayerResources();
  const struct {
    const char* path;
    int width;
    int height;
  } cases[] = {
      {":/images/play", 12, 16},
      {":/images/pause", 13, 16},
      {":/images/fullscreen", 17, 17},
      {":/images/exit_fullscreen", 18, 17},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const QImage image(c.path);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(c.width, c.height));
    EXPECT_TRUE(image.hasAlphaChannel());
    // White glyphs on a transparent ground.
    int opaque = 0;
    int clear = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QRgb pixel = image.pixel(x, y);
        if (qAlpha(pixel) == 255) {
          ++opaque;
          EXPECT_EQ(pixel & 0xffffffu, 0xffffffu);
        }
        if (qAlpha(pixel) == 0) ++clear;
      }
    }
    EXPECT_GT(opaque, 10);
    EXPECT_GT(clear, 10);
  }
  // The pause bars: 5 px, a 3 px gap, 5 px.
  const QImage pause(":/images/pause");
  for (int x = 0; x < 13; ++x) {
    EXPECT_EQ(qAlpha(pause.pixel(x, 8)), (x >= 5 && x < 8) ? 0 : 255) << x;
  }
  // The play triangle points right: full at the left edge, empty at the right corners.
  const QImage play(":/images/play");
  EXPECT_EQ(qAlpha(play.pixel(1, 8)), 255);
  EXPECT_EQ(qAlpha(play.pixel(11, 1)), 0);
  EXPECT_EQ(qAlpha(play.pixel(11, 14)), 0);
}

TEST(Resources, StyleSheetCarriesThePlayersRules) {
  initPlayerResources();
  QFile style(":/style/global");
  ASSERT_TRUE(style.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(style.readAll());
  for (const char* rule :
       {"background: rgb(35, 35, 35)", "color: rgba(255, 255, 255, 75%)", "\"Microsoft Yahei\"",
        "QMessageBox QPushButton", "min-width: 70px", "QSlider::handle:pressed",
        "background: #FFD210", "margin: -3px 0px -3px 0px", "QProgressBar::chunk"}) {
    EXPECT_TRUE(text.contains(rule)) << rule;
  }
}

TEST(Translations, CatalogsBuiltForBothLanguages) {
  const QString folder = PLAYER_TRANSLATIONS;
  const struct {
    const char* file;
    const char* context;
    const char* source;
    const char* shown;
  } cases[] = {
      {"/player_en.qm", "QObject", "Error", "Error"},
      {"/player_zh.qm", "QObject", "Error", "\xe9\x94\x99\xe8\xaf\xaf"},
      {"/player_zh.qm", "PlayerWindow", "Failed to play video: %1.",
       "\xe8\xa7\x86\xe9\xa2\x91\xe6\x92\xad\xe6\x94\xbe\xe5\xa4\xb1\xe8\xb4\xa5\xef\xbc\x9a%1\xe3\x80\x82"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    QTranslator translator;
    ASSERT_TRUE(translator.load(folder + c.file));
    EXPECT_EQ(translator.translate(c.context, c.source), QString::fromUtf8(c.shown));
  }
  QTranslator qt;
  EXPECT_TRUE(qt.load(folder + "/qt_zh.qm"));
}

}  // namespace
