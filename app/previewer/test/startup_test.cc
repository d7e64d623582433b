// The start-up run as the program runs it (a child process per case, under the shared X
// server), with its own HOME and single-instance key.
#include <stdlib.h>
#include <unistd.h>

#include <clocale>
#include <filesystem>

#include <gtest/gtest.h>

#include "previewer_test_env.h"

namespace {

using previewer_test::Home;
using previewer_test::JobXml;
using previewer_test::ReadFile;
using previewer_test::WriteFile;

// The status starts at -1, so a run that was never filled in cannot pass for the exit code 0 that
// the tests expect.
struct ProbeRun {
  int status = -1;
  std::string out;
};

// Runs the probe as a child and returns its exit status and captured output. The name passed
// through the environment carries this process's id, so test processes running side by side get
// different single-instance keys, while the probes of one process share a key and run one after
// another.
ProbeRun RunProbe(const std::vector<std::string>& args, const std::string& probe = STARTUP_PROBE) {
  Home();
  setenv("SA_TEST_NAME", ("previewer-startup-" + std::to_string(getpid())).c_str(), 1);
  std::vector<std::string> argv = {probe};
  argv.insert(argv.end(), args.begin(), args.end());
  ProbeRun r;
  r.status = vlm_test::RunProgram(argv, &r.out);
  return r;
}

// A plain substring search, not tied to the start of a line. Callers end the text with a newline
// where the end matters: this keeps number|1.5 from matching number|1.55.
bool Has(const std::string& text, const std::string& line) {
  return text.find(line) != std::string::npos;
}

TEST(PreviewerStartup, RefusedCommandLinesShowOneErrorBoxAndEndWithZero) {
  vlm_test::TempDir dir;
  WriteFile(dir / "job.xml", JobXml());
  WriteFile(dir / "bad.xml", "<stitchParam><input");
  std::string wide = JobXml();
  // The 8 characters of the tag's opening are replaced by the same opening with a width put first.
  // JobXml must contain that tag: without it find gives npos and replace throws.
  wide.replace(wide.find("<output "), 8, "<output width=\"100000\" ");
  WriteFile(dir / "wide.xml", wide);
  const std::string out = dir / "out.xml";
  struct Case {
    std::vector<std::string> args;
    const char* text;
  };
  const Case cases[] = {
      {{}, "Program should be launched with at least one argument!"},
      {{dir / "job.xml"}, "Program should be launched with at least one argument!"},
      {{dir / "none.xml", out}, "Commandline arguments file doesn't exist at all!"},
      {{dir / "bad.xml", out, "en"}, "Commandline arguments are organized abnormally!"},
      {{dir / "wide.xml", out},
       "Commandline arguments are organized abnormally!\noutput size 100000 x 960 is outside 0 x "
       "0 to 16384 x 8192"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ProbeRun r = RunProbe(c.args);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Has(r.out, std::string("box|Error|") + c.text + "|OK\n")) << r.out;
    // The first and the last occurrence coincide only when there is a single box; the check before
    // this one rules out that there is none.
    EXPECT_EQ(r.out.find("box|"), r.out.rfind("box|")) << "one box only";
    EXPECT_TRUE(Has(r.out, "refused\n")) << r.out;
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

TEST(PreviewerStartup, SessionLoadsTheBuiltCatalogsAndTheStyleSheet) {
  vlm_test::TempDir dir;
  WriteFile(dir / "job.xml", JobXml());
  const ProbeRun zh = RunProbe({dir / "job.xml", dir / "out.xml", "zh_CN"});
  EXPECT_EQ(zh.status, 0);
  EXPECT_EQ(zh.out.find("box|"), std::string::npos) << "nothing shown: " << zh.out;
  EXPECT_TRUE(Has(zh.out, "tr|\xE9\x94\x99\xE8\xAF\xAF\n")) << zh.out;  // 错误
  EXPECT_FALSE(Has(zh.out, "style|0\n")) << zh.out;
  // The named frame and the plain widget must come out in different colours, which shows that the
  // rule for this object name applies and not just that some sheet was loaded.
  EXPECT_TRUE(Has(zh.out, "grab|rightPanelsContainer|#2d2d2d\n")) << zh.out;
  EXPECT_TRUE(Has(zh.out, "grab|plain|#232323\n")) << zh.out;
  EXPECT_TRUE(Has(zh.out, "saved|1\n"));

  // Without a third argument the source text must come back unchanged.
  const ProbeRun en = RunProbe({dir / "job.xml", dir / "out.xml"});
  EXPECT_TRUE(Has(en.out, "tr|Error\n")) << en.out;
}

// Translations come from <parent of the executable's folder>/translations.
TEST(PreviewerStartup, TranslationsAreReadFromTheRoot) {
  vlm_test::TempDir root;
  std::filesystem::create_directories(root / "bin");
  std::filesystem::create_directories(root / "translations");
  // The probe has to be copied, because the catalogs are looked up relative to the executable that
  // runs.
  const std::string probe = root / "bin/previewer_startup_probe";
  std::filesystem::copy_file(STARTUP_PROBE, probe);
  // The translation differs from the source text, so an untranslated string cannot pass. The
  // context is QObject because the probe asks through QObject::tr.
  WriteFile(root / "test.ts",
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><!DOCTYPE TS><TS version=\"2.1\" "
            "language=\"en_US\"><context><name>QObject</name><message><source>Error</source>"
            "<translation>Test error</translation></message></context></TS>");
  ASSERT_EQ(vlm_test::RunProgram({LRELEASE, "-silent", root / "test.ts", "-qm",
                                  root / "translations/previewer_en.qm"}),
            0);
  vlm_test::TempDir dir;
  WriteFile(dir / "job.xml", JobXml());
  const ProbeRun r = RunProbe({dir / "job.xml", dir / "out.xml"}, probe);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(Has(r.out, "tr|Test error\n")) << r.out;
}

// de_DE.UTF-8 from the system, or compiled into a folder of the test's own (LOCPATH).
TEST(PreviewerStartup, NumbersKeepADecimalPointUnderADecimalCommaLocale) {
  vlm_test::TempDir locales;
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
    std::string log;
    // localedef reads the gzipped charmap through a child that needs a standard input.
    const int rc = vlm_test::RunProgram(
        {"/bin/sh", "-c",
         "exec /usr/bin/localedef -i de_DE -f UTF-8 \"$0\" </dev/null", locales / "de_DE.utf8"},
        &log);
    ASSERT_TRUE(rc == 0 || rc == 1) << "localedef " << rc << ": " << log;  // 1: warnings
    setenv("LOCPATH", locales.path().c_str(), 1);
  }
  // The availability check above may have switched this process to de_DE. The C locale is put
  // back, and the child gets its locale through the environment alone.
  std::setlocale(LC_ALL, "C");
  vlm_test::TempDir dir;
  WriteFile(dir / "job.xml", JobXml());
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  const ProbeRun r = RunProbe({dir / "job.xml", dir / "out.xml"});
  // Both variables are cleared before the checks, so probes started by later tests do not inherit
  // them.
  unsetenv("LC_ALL");
  unsetenv("LOCPATH");
  EXPECT_TRUE(Has(r.out, "lc_numeric|C\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "number|1.5\n")) << r.out;
  EXPECT_TRUE(Has(ReadFile(dir / "out.xml"), "\"1.5\"")) << ReadFile(dir / "out.xml");
}

}  // namespace
