/*
 * Checks what the previewer keeps on disk, a flag in setup.ini and a list of colour presets in
 * XML, and the rule that disables colour adjustment for some sources. The settings classes write
 * into temporary folders, and the tests read the raw bytes back as well as parsing them, so format
 * and time of writing are both covered. Two tests pass a writer and a checker to KillDuringWrites,
 * which kills a forked writer and then requires the file to hold one complete, known content.
 * Tests that use a process-wide singleton depend on state set before the call, and the last one
 * resets the parameters it changed.
 */
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QSettings>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "previewer/commandline_parser.h"
#include "previewer/global_settings.h"
#include "previewer/preset_template_parser.h"
#include "previewer/utilities.h"
#include "previewer_test_env.h"

namespace {

using previewer_test::Home;
using previewer_test::MakeVideo;
using previewer_test::ReadFile;
using previewer_test::WriteFile;
using previewer_test::XPath;

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Returns 0 if the file can't be examined. The keyword in "struct stat" is needed because a
// function of the same name hides the type.
ino_t Inode(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Forks a child that runs `work` until it is killed at a seeded random moment (up to
// `maxDelayUs`), `rounds` times; `check` looks at the file after each kill.
template <typename Work, typename Check>
void KillDuringWrites(int rounds, Work work, Check check, int maxDelayUs = 5000) {
  // The fixed seed repeats the same delays in each run, though the point the child has reached by
  // then still depends on scheduling.
  std::mt19937 rng(82);
  std::uniform_int_distribution<int> delayUs(200, maxDelayUs);
  for (int i = 0; i < rounds; ++i) {
    const pid_t pid = fork();
    // A failed ASSERT returns from this helper only; the calling test carries on after it.
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child must never leave this loop: returning would run the rest of the test in a second
      // process, including destructors such as TempDir's on folders the parent still uses.
      for (;;) work();
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs(rng)));
    // SIGKILL can't be caught, so the child gets no chance to flush, finish a rename or tidy up.
    kill(pid, SIGKILL);
    int status = 0;
    // Waiting makes sure the child is gone before check reads, or rewrites, the file; it also
    // leaves no zombie behind.
    waitpid(pid, &status, 0);
    check();
  }
}

TEST(GlobalSettings, DefaultsAndTheChoiceStoredAtOnceByRename) {
  vlm_test::TempDir dir;
  GlobalSettings settings(Q(dir.path()));
  EXPECT_FALSE(settings.dragShpereNoMoreRemid());
  settings.setDragSphereNoMoreRemind(true);
  // Read while the object still lives: nothing waits for its destruction.
  EXPECT_NE(ReadFile(dir / "setup.ini").find("[dialog]\ndrag_sphere_no_more_remind=true"),
            std::string::npos);
  EXPECT_TRUE(settings.dragShpereNoMoreRemid());
  // The old file still exists while its replacement is written, so a rename must bring another
  // inode number; rewriting in place would keep this one.
  const ino_t first = Inode(dir / "setup.ini");
  settings.setDragSphereNoMoreRemind(false);
  EXPECT_NE(Inode(dir / "setup.ini"), first) << "a new file renamed over the old one";
  EXPECT_EQ(GlobalSettings(Q(dir.path())).dragShpereNoMoreRemid(), false);
}

TEST(GlobalSettings, RedirectFollowedOnceAndOnlyToAnExistingFile) {
  // The chain is a to b to c, and only c stores true. One step ends in b with the default false;
  // following both would end in c and read true.
  vlm_test::TempDir a, b, c, empty;
  WriteFile(c / "setup.ini", "[dialog]\ndrag_sphere_no_more_remind=true\n");
  WriteFile(b / "setup.ini", "app=" + c.path() + "\n");
  WriteFile(a / "setup.ini", "app=" + b.path() + "\n");
  std::unique_ptr<GlobalSettings> s(GlobalSettings::open(Q(a.path())));
  EXPECT_EQ(s->folder(), Q(b.path()));
  EXPECT_FALSE(s->dragShpereNoMoreRemid()) << "b's own redirect to c is not read";
  // Changes go to the folder that was reached, so b receives the dialog section and a keeps
  // nothing but its redirect.
  s->setDragSphereNoMoreRemind(true);
  EXPECT_NE(ReadFile(b / "setup.ini").find("drag_sphere_no_more_remind=true"), std::string::npos);
  EXPECT_EQ(ReadFile(a / "setup.ini").find("dialog"), std::string::npos);

  // The target folder exists but has no setup.ini, so open falls back to the folder it was given.
  WriteFile(a / "setup.ini", "app=" + empty.path() + "\n");
  s.reset(GlobalSettings::open(Q(a.path())));
  EXPECT_EQ(s->folder(), Q(a.path())) << "a folder without setup.ini is ignored";
}

TEST(GlobalSettings, SingletonUsesTheDocumentsFolderAndItsRedirect) {
  const std::string folder = Home() + "/Documents/velmora/velmorastitcher";
  ASSERT_TRUE(QDir().mkpath(Q(folder)));
  vlm_test::TempDir target;
  // Even an empty setup.ini makes the folder a valid target; without it the redirect would be
  // ignored.
  WriteFile(target / "setup.ini", "");
  WriteFile(folder + "/setup.ini", "app=" + target.path() + "\n");
  // Both ini files must be in place before the first singleton() call in the process, since later
  // calls return the same object with its folder already chosen.
  GlobalSettings* s = GlobalSettings::singleton();
  EXPECT_EQ(s->folder(), Q(target.path()));
  EXPECT_EQ(GlobalSettings::singleton(), s);
}

TEST(GlobalSettings, FailedWriteIsLogged) {
  vlm_test::TempDir dir;
  WriteFile(dir / "plain", "x");  // a file where the folder should be
  // A path below a regular file can't be created whatever rights the user has, while a read-only
  // folder would not stop root.
  GlobalSettings settings(Q(dir / "plain"));
  testing::internal::CaptureStderr();
  settings.setDragSphereNoMoreRemind(true);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(" E "), std::string::npos) << err;
  EXPECT_NE(err.find(dir / "plain/setup.ini"), std::string::npos) << err;
}

TEST(GlobalSettings, KilledWriterAlwaysLeavesAReadableFile) {
  vlm_test::TempDir dir;
  // The file must exist before the first round; a child killed before its first write would
  // otherwise leave nothing to read, and the check would fail.
  GlobalSettings(Q(dir.path())).setDragSphereNoMoreRemind(true);
  bool value = false;
  KillDuringWrites(
      20,
      [&] {
        GlobalSettings s(Q(dir.path()));
        // The child flips its own copy of value, since memory is separate after the fork. The
        // parent's stays false, so each child begins by writing true and then alternates.
        s.setDragSphereNoMoreRemind(value = !value);
      },
      [&] {
        const std::string text = ReadFile(dir / "setup.ini");
        // Comparing the whole text rejects an empty, shortened or mixed file, which a search for
        // the key could miss.
        EXPECT_TRUE(text == "[dialog]\ndrag_sphere_no_more_remind=true\n" ||
                    text == "[dialog]\ndrag_sphere_no_more_remind=false\n")
            << text;
      });
}

// The fields follow different formulas, so that swapped attributes show up: i = 30 gives
// temperature -20, tint 15, brightness 30, contrast -30, saturation 60, highlight 70, shadow 2 and
// sharpness 10.
ColorAdjustmentSettings Preset(int i) {
  ColorAdjustmentSettings s;
  s.name = QString("preset %1").arg(i);
  s.symbol = QString("sym%1").arg(i);
  s.temperature = i - 50;
  s.tint = 15;
  s.brightness = i;
  s.contrast = -i;
  s.saturation = 2 * i;
  s.highlight = 100 - i;
  s.shadow = i % 7;
  s.sharpness = i / 3;
  return s;
}

// Covers the ten fields that Preset fills. A new field has to be added in both places, or losing
// it in a round trip goes unnoticed.
bool Same(const ColorAdjustmentSettings& a, const ColorAdjustmentSettings& b) {
  return a.name == b.name && a.symbol == b.symbol && a.temperature == b.temperature &&
         a.tint == b.tint && a.brightness == b.brightness && a.contrast == b.contrast &&
         a.saturation == b.saturation && a.highlight == b.highlight && a.shadow == b.shadow &&
         a.sharpness == b.sharpness;
}

TEST(PresetTemplateParser, RoundTripsInTheFileFormat) {
  for (int n : {0, 1, 50}) {
    SCOPED_TRACE(n);
    vlm_test::TempDir dir;
    const std::string file = dir / "template.xml";
    PresetTemplateParser writer(Q(file));
    for (int i = 0; i < n; ++i) writer.presets.append(Preset(i));
    ASSERT_TRUE(writer.save());

    const std::string text = ReadFile(file);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(text.rfind("<templates", 0), 0u) << "no declaration: " << text.substr(0, 40);
    EXPECT_EQ(XPath(file, "count(/templates/template)"), std::to_string(n));
    if (n == 0) {
      EXPECT_EQ(text, "<templates/>\n");
    } else {
      // The two positions agree only if the very first line break is followed by exactly four
      // spaces and a template tag.
      EXPECT_EQ(text.find("\n    <template "), text.find('\n')) << "children indented by 4";
      EXPECT_EQ(XPath(file, "count(/templates/template[1]/@*)"), "10");
      // XPath counts from 1, so template[1] is Preset(0), with temperature 0 - 50 = -50. The
      // attribute's spelling is part of the file format.
      EXPECT_EQ(XPath(file, "string(/templates/template[1]/@tempture)"), "-50");
      EXPECT_EQ(XPath(file, "string(/templates/template[1]/@tint)"), "15");
    }

    // A separate reader starts with an empty list, so the records can come only from the file.
    PresetTemplateParser reader(Q(file));
    ASSERT_TRUE(reader.parse());
    ASSERT_EQ(reader.presets.size(), n);
    for (int i = 0; i < n; ++i) EXPECT_TRUE(Same(reader.presets[i], Preset(i))) << i;
  }
}

TEST(PresetTemplateParser, CraftedFiles) {
  vlm_test::TempDir dir;
  struct Case {
    std::string text;
    bool ok;
    int count;
  };
  // Element names are case-sensitive: the second text yields only b, as Template, the comment and
  // the loose text are skipped. Bad numbers don't fail a file, but a cut-off tag or empty input
  // does, and leaves no presets.
  const Case cases[] = {
      {R"(<presets><template name="a" tint="3"/></presets>)", true, 1},  // any root name
      {R"(<templates><Template name="x"/><!-- c --> text <template name="b"/></templates>)",
       true, 1},
      {R"(<templates><template name="c" tint="abc" shadow="1.5"/></templates>)", true, 1},
      {"<templates><template", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    WriteFile(dir / "t.xml", c.text);
    // Each case needs a new parser, because parse adds to the presets already held.
    PresetTemplateParser p(Q(dir / "t.xml"));
    EXPECT_EQ(p.parse(), c.ok);
    EXPECT_EQ(p.presets.size(), c.count);
    for (const ColorAdjustmentSettings& s : p.presets) {
      EXPECT_EQ(s.symbol, "") << "absent text";
      // The value 1.5 is not cut to 1 but read as 0, the same as a missing attribute.
      EXPECT_EQ(s.shadow, 0) << "not an integer";
      EXPECT_EQ(s.tint, s.name == "a" ? 3 : 0) << "abc reads 0";
    }
  }
  PresetTemplateParser missing(Q(dir / "none.xml"));
  EXPECT_FALSE(missing.parse());

  WriteFile(dir / "t.xml", R"(<templates><template name="a"/></templates>)");
  PresetTemplateParser twice(Q(dir / "t.xml"));
  EXPECT_TRUE(twice.parse() && twice.parse());
  EXPECT_EQ(twice.presets.size(), 2) << "parse appends";
}

TEST(PresetTemplateParser, FailedSaveIsLoggedWithThePath) {
  vlm_test::TempDir dir;
  // The folder is never created, so save has to return false and not make it.
  PresetTemplateParser p(Q(dir / "missing/template.xml"));
  p.presets.append(Preset(1));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(p.save());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(" E "), std::string::npos) << err;
  EXPECT_NE(err.find(dir / "missing/template.xml"), std::string::npos) << err;
}

QVector<ColorAdjustmentSettings> Presets(int first, int count) {
  QVector<ColorAdjustmentSettings> list;
  for (int i = first; i < first + count; ++i) list.append(Preset(i));
  return list;
}

// Gives the reference bytes of an undisturbed save. The text is read before the temporary folder
// goes out of scope.
std::string SavedText(const QVector<ColorAdjustmentSettings>& list) {
  vlm_test::TempDir dir;
  PresetTemplateParser p(Q(dir / "template.xml"));
  p.presets = list;
  EXPECT_TRUE(p.save());
  return ReadFile(dir / "template.xml");
}

// Every round starts from the old file; a child saves the new lists in turn until it is killed.
// The file is then byte for byte the old one or one of the new ones, never a torn mix.
TEST(PresetTemplateParser, KilledSaveLeavesTheOldOrTheNewList) {
  struct Case {
    const char* what;
    std::string old;
    std::vector<QVector<ColorAdjustmentSettings>> lists;
  };
  const QVector<ColorAdjustmentSettings> big = Presets(0, 3000);
  QVector<ColorAdjustmentSettings> bigger = big;
  bigger.append(Preset(0));
  // The last case's {{}} is one list without presets; a plain {} would mean no lists at all, and
  // the modulo in the writer below would divide by zero.
  const Case cases[] = {
      {"our own large list, one record more and back", SavedText(big), {bigger, big}},
      {"a file written by hand, replaced by a large list",
       "<presets>\n  <template name=\"old\" tint=\"7\"/>\n  <template name=\"older\"/>\n"
       "</presets>\n",
       {Presets(5, 3000)}},
      {"a large list, replaced by an empty one", SavedText(big), {{}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vlm_test::TempDir dir;
    const std::string file = dir / "template.xml";
    // The permitted contents are complete before any child starts: the old text plus one full save
    // of each new list.
    std::vector<std::string> allowed = {c.old};
    for (const auto& list : c.lists) allowed.push_back(SavedText(list));
    WriteFile(file, c.old);
    PresetTemplateParser writer(Q(file));
    size_t next = 0;
    KillDuringWrites(
        12,
        [&] {
          // next advances only in the child's memory, so each round starts again with lists[0];
          // with two lists the order is 0, 1, 0, 1.
          writer.presets = c.lists[next++ % c.lists.size()];
          writer.save();
        },
        [&] {
          const std::string text = ReadFile(file);
          EXPECT_NE(std::find(allowed.begin(), allowed.end(), text), allowed.end())
              << text.size() << " bytes: " << text.substr(0, 80);
          PresetTemplateParser reader(Q(file));
          EXPECT_TRUE(reader.parse());
          // Puts the old text back for the next round. This can't collide with a save, as the
          // child has already been reaped.
          WriteFile(file, c.old);
        },
        300000);  // a save of a large list takes 100+ ms here: let some of them land
  }
}

TEST(Utilities, ColorAdjustmentDisabledBySource) {
  vlm_test::TempDir dir;
  const std::string video8 = MakeVideo(dir, "yuv420p");
  const std::string video10 = MakeVideo(dir, "yuv420p10le");
  ASSERT_FALSE(video8.empty() || video10.empty());
  // The cast to the base pointer gives the lambda the element type of fileGroups; the object
  // itself remains a VideoFileGroup.
  auto videoGroup = [](const std::string& file) {
    auto g = std::make_shared<VideoFileGroup>();
    g->files = {file, file};
    return std::static_pointer_cast<SourceFileGroup>(g);
  };
  // A plain SourceFileGroup that holds a readable video: the mixed case below expects no capture,
  // so the group's class decides and not its content.
  auto imageGroup = std::make_shared<SourceFileGroup>();
  imageGroup->files = {video8};
  struct Case {
    const char* what;
    int type;
    std::vector<std::shared_ptr<SourceFileGroup>> groups;
    bool disabled;
    bool captures;
  };
  const Case cases[] = {
      {"raw", 5, {}, true, false},
      {"image", 0, {imageGroup}, false, false},
      {"8-bit video", 1, {videoGroup(video8)}, false, true},
      {"10-bit video", 1, {videoGroup(video10)}, true, true},
      {"video without groups", 1, {}, false, false},
      {"video, first group not video", 1, {imageGroup, videoGroup(video10)}, false, false},
      {"unreadable video", 1, {videoGroup(dir / "none.mkv")}, false, false},
  };
  StitchParam& param = CommandlineParser::singleton()->param;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    param.input.type = c.type;
    param.input.fileGroups = c.groups;
    param.blend.captureTime = 0;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(Utilities::colorAdjustmentDisabled(), c.disabled);
    // The printed message is the only sign of whether a frame was grabbed, which tells "8-bit, so
    // allowed" from "never looked at".
    const std::string out = testing::internal::GetCapturedStdout();
    // The text is dropped, but the capture must be ended: GoogleTest allows one capturer per
    // stream, and the next case starts another.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.find("get captured image:") != std::string::npos, c.captures) << out;
  }
  // Clears the shared parameters so that later tests don't inherit the last case's source.
  param = StitchParam();
}

}  // namespace
