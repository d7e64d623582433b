/*
 * Pins the XML that StitchParam writes, both as text and as a saved file. One test compares whole
 * documents byte for byte and has xmllint read the saved copy, so a second reader confirms the
 * expected text. Another feeds the text back through ParseInto to show which values survive and
 * which are lost. The last makes saves fail and looks at what is left on disk.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <fstream>
#include <sstream>

#include "kerfabase/file_util.h"
#include "stitch/stitch_param.h"
#include "stitch_test_util.h"
#include "vlm_test/test_support.h"

namespace {

using stitch_test::Job;
using stitch_test::ParseInto;

// A failed dump is recorded but not fatal, so the caller goes on with whatever text came back.
std::string Dump(const StitchParam& p) {
  std::string text;
  EXPECT_TRUE(p.DumpXmlText("out.xml", &text));
  return text;
}

// Drops one trailing newline from the output, so an XPath result compares directly with a plain
// string. The exit status is handed over only when the caller passes a place for it.
std::string Xmllint(const std::vector<std::string>& args, int* status = nullptr) {
  std::vector<std::string> argv = {"/usr/bin/xmllint"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string out;
  const int rc = vlm_test::RunProgram(argv, &out);
  if (status != nullptr) *status = rc;
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// An expected document is kHead, a blend element, kTail, the optional element and the closing tag,
// in that order. The input element is empty, which is why the round trip below has to put one
// back.
const char* kHead = R"(<stitchParam>
    <input />
    <preference>
        <blender hdrPreferSaturation="0" />
    </preference>
)";
const char* kTail = R"(    <gyro>
        <angle diff_quatx="0" diff_quaty="0" diff_quatz="0" diff_quatw="1" />
    </gyro>
    <output width="1920" height="960" dst="" />
)";
// The blend of a job with an empty pano offset: calibration stands where offset and capture would
// be.
const char* kDefaultBlend =
    R"(    <blend useTopFixer="0" templateBlendAngle="0.5" opticalBlendAngle="20" enableColorAdjustment="0" vr180Yaw="180">
        <calibration lensVersion="0" lensType="0" captureTimeIndex="0" captureTime="0" useDefaultCircle="0" useDefaultOffset="0" savedOffsetPath="" />
        <lensSelection />
    </blend>
)";

TEST(StitchParamWriter, GoldenDocuments) {
  struct Case {
    const char* name;
    // Applied to a fresh StitchParam, so a case states just what differs from the defaults.
    std::function<void(StitchParam&)> edit;
    std::string blend;     // the blend element, or empty for the default one
    std::string optional;  // elements after output
  };
  // For cases that keep the default attributes and change the children.
  const std::string blendOpen =
      R"(    <blend useTopFixer="0" templateBlendAngle="0.5" opticalBlendAngle="20" enableColorAdjustment="0" vr180Yaw="180">
)";
  const std::string calibration =
      R"(        <calibration lensVersion="0" lensType="0" captureTimeIndex="0" captureTime="0" useDefaultCircle="0" useDefaultOffset="0" savedOffsetPath="" />
)";
  const Case cases[] = {
      {"default", [](StitchParam&) {}, "", ""},
      {"offset with capture",
       [](StitchParam& p) {
         // A pano offset that is not empty replaces the calibration element with offset and
         // capture. The markup characters must come out as entities, and xmllint later reads the
         // original text back.
         p.blend.panoOffset = "3_a&b<c>";
         p.blend.captureTimeIndex = 2;
         // Milliseconds here, seconds in the document: 1500 becomes 1.5.
         p.blend.captureTime = 1500;
       },
       blendOpen + R"(        <offset sourceCropType="0">
            <pano>3_a&amp;b&lt;c&gt;</pano>
        </offset>
        <capture index="2" time="1.5" />
        <lensSelection />
    </blend>
)",
       ""},
      {"calibration values",
       [](StitchParam& p) {
         p.blend.lensVersion = 3;
         p.blend.lensType = 1;
         p.blend.captureTimeIndex = 4;
         // This is 1234567.8 s, written with six significant digits, hence 1.23457e+06.
         p.blend.captureTime = 1234567800;
         p.blend.useDefaultCircle = true;
         // A value holding double quotes is expected between single quotes, with the inner quotes
         // still written as entities.
         p.blend.savedOffsetPath = "/o/\"x\".txt";
         p.blend.useTopFixer = true;
         // Radians in the job, degrees in the document: half pi becomes 90.
         p.blend.vr180Yaw = static_cast<float>(M_PI / 2);
         p.blend.templateBlendAngle = 0.125f;
       },
       R"(    <blend useTopFixer="1" templateBlendAngle="0.125" opticalBlendAngle="20" enableColorAdjustment="0" vr180Yaw="90">
        <calibration lensVersion="3" lensType="1" captureTimeIndex="4" captureTime="1.23457e+06" useDefaultCircle="1" useDefaultOffset="0" savedOffsetPath='/o/&quot;x&quot;.txt' />
        <lensSelection />
    </blend>
)",
       ""},
      {"pano selection",
       [](StitchParam& p) { p.blend.leftEyeSelection = {true, false}; },
       blendOpen + calibration + R"(        <lensSelection>
            <pano>
                <selection value="1" />
                <selection value="0" />
            </pano>
        </lensSelection>
    </blend>
)",
       ""},
      {"stereo selections",
       [](StitchParam& p) {
         // Mode 1 puts each eye's selection under its own element, while mode 0 lists the left one
         // under pano.
         p.blend.mode = 1;
         p.blend.leftEyeSelection = {true};
         p.blend.rightEyeSelection = {false};
       },
       blendOpen + calibration + R"(        <lensSelection>
            <leftEye>
                <selection value="1" />
            </leftEye>
            <rightEye>
                <selection value="0" />
            </rightEye>
        </lensSelection>
    </blend>
)",
       ""},
      {"stereo without a right eye",
       [](StitchParam& p) {
         // With mode 1 and no right selection the left one is dropped too, so the default blend
         // with its empty lensSelection is expected.
         p.blend.mode = 1;
         p.blend.leftEyeSelection = {true};
       },
       "", ""},
      {"color", [](StitchParam& p) { p.color.isDefault = false; p.color.tint = -3; }, "",
       R"(    <color brightness="0" contrast="0" highlight="0" shadow="0" saturation="0" tempture="0" tint="-3" sharpness="0" />
)"},
      {"logo",
       [](StitchParam& p) {
         // Clearing isDefault brings the element in. The angle of 30 and the w of 1 in the
         // expected text are defaults.
         p.logo.isDefault = false;
         p.logo.src = "logo.png";
         p.logo.rotationX = 0.5f;
       },
       "",
       R"(    <logo src="logo.png" angle="30">
        <rotation x="0.5" y="0" z="0" w="1" />
    </logo>
)"},
      {"depthMap",
       [](StitchParam& p) {
         p.depthMap.isDefault = false;
         p.depthMap.path = "d.png";
       },
       "", R"(    <depthMap enable="0" inverse="1" path="d.png" />
)"},
      {"gps",
       [](StitchParam& p) {
         p.gps.valid = true;
         p.gps.status = 1;
         // Six significant digits again: 31.2304166 is written as 31.2304.
         p.gps.latitude = 31.2304166;
         p.gps.velocity_up = -0.5;
       },
       "",
       R"(    <gps status="1" latitude="31.2304" longitude="0" altitude="0" velocity_east="0" velocity_north="0" velocity_up="-0.5" h_accuracy="0" v_accuracy="0" speed_accuracy="0" />
)"},
  };
  vlm_test::TempDir dir("stitch_writer");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StitchParam p;
    c.edit(p);
    const std::string expected = std::string(kHead) + (c.blend.empty() ? kDefaultBlend : c.blend) +
                                 kTail + c.optional + "</stitchParam>\n";
    EXPECT_EQ(Dump(p), expected);

    // Saved whole, well formed, and the values where the host's tools look for them.
    const std::string path = dir / "out.xml";
    // The path is the same in each pass, so from the second case on the save replaces an existing
    // file.
    ASSERT_TRUE(p.DumpXml(path));
    std::string saved;
    ASSERT_TRUE(kerfa::ReadFileToString(path, &saved));
    EXPECT_EQ(saved, expected);
    int status = -1;
    Xmllint({"--noout", path}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Xmllint({"--xpath", "string(/stitchParam/blend/@vr180Yaw)", path}),
              p.blend.vr180Yaw == static_cast<float>(M_PI / 2) ? "90" : "180");
    // For a job without an offset, the XPath string of a missing node is empty and so equals the
    // empty panoOffset.
    EXPECT_EQ(Xmllint({"--xpath", "string(/stitchParam/blend/offset/pano)", path}),
              p.blend.panoOffset);
    // The five are input, preference, blend, gyro and output; a case adds at most one more.
    EXPECT_EQ(Xmllint({"--xpath", "count(/stitchParam/*)", path}),
              std::to_string(5 + (c.optional.empty() ? 0 : 1)));
    // The search text does not match lensSelection. The pano case gives 2 + 0 and the stereo case
    // 1 + 1. The case without a right eye has no blend text of its own and so gives 0, although
    // its left selection has an entry.
    EXPECT_EQ(Xmllint({"--xpath", "count(//selection)", path}),
              std::to_string(c.blend.find("<selection") == std::string::npos
                                 ? 0
                                 : p.blend.leftEyeSelection.size() +
                                       (p.blend.mode == 0 ? 0 : p.blend.rightEyeSelection.size())));
  }
}

// The document is partial: what a read of it gives back, and what it loses.
TEST(StitchParamWriter, RoundTripKeepsWhatTheHostNeeds) {
  StitchParam p;
  p.blend.panoOffset = "PANO";
  p.blend.stereoLeftOffset = "LEFT";
  p.blend.mode = 0;
  p.blend.samplingLevel = 2;
  p.blend.captureTime = 1234567800;  // 1234567.8 s, six digits written
  p.blend.captureTimeIndex = 3;
  // One radian is written as 57.2958 degrees, so it cannot come back exactly.
  p.blend.vr180Yaw = 1.0f;
  p.blend.enableColorAdjustment = true;
  p.preference.hdrPreferSaturation = true;
  // The written preference element has no thread count, so the read below gives 4 and not 16.
  p.preference.encodeThreads = 16;
  p.gyro.diffQuatX = 0.25;
  p.gyro.diffQuatW = 0.75;
  p.gyro.version = 5;
  p.output.width = 3840;
  p.output.height = 1920;
  p.output.dst = "/out/pano.mp4";
  p.output.codec = 173;
  p.color.isDefault = false;
  p.gps.valid = true;
  p.gps.latitude = 10;
  const std::string written = Dump(p);

  StitchParam alone;
  auto r = ParseInto(alone, written);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.err.find("failed to  parse input"), std::string::npos) << "the input is empty";

  // With the host's input put back, the rest reads.
  Job job;
  // replace throws when find returns npos, so the test ends here if the writer stops emitting
  // exactly this empty element.
  std::string text = written;
  const std::string emptyInput = "<input />";
  text.replace(text.find(emptyInput), emptyInput.size(),
               "<input " + job.inputAttrs + ">" + job.inputBody + "</input>");
  // Each parse gets a new object, so nothing stored by a failed parse can reach the later checks.
  StitchParam noTime;
  r = ParseInto(noTime, text);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(stitch_test::InOrder(r.err, {"failed to parse gyro timeoffset", "failed to parse gyro"}))
      << "the gyro element carries no time offset";
  // Six is the length of the opening gyro tag.
  text.replace(text.find("<gyro>"), 6, "<gyro><timeOffset>0</timeOffset>");
  StitchParam back;
  r = ParseInto(back, text);
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(back.blend.panoOffset, "PANO");
  EXPECT_EQ(back.blend.stereoLeftOffset, "PANO") << "the eyes are not written";
  EXPECT_FALSE(back.blend.hasCalibration);
  EXPECT_EQ(back.blend.samplingLevel, 1) << "not written";
  // The written 1.23457e+06 s reads as 1234570 s, which is 1234570000 ms.
  EXPECT_EQ(back.blend.captureTime, 1234570000) << "seconds with six digits";
  EXPECT_EQ(back.blend.captureTimeIndex, 3);
  // The comparison is exact, so the expression has to round in these steps: degrees as float, the
  // conversion in double, the result as float.
  EXPECT_EQ(back.blend.vr180Yaw, static_cast<float>(static_cast<float>(57.2958) / 180.0 * M_PI));
  EXPECT_TRUE(back.blend.enableColorAdjustment);
  EXPECT_TRUE(back.preference.hdrPreferSaturation);
  EXPECT_EQ(back.preference.encodeThreads, 4);
  EXPECT_DOUBLE_EQ(back.gyro.diffQuatX, 0.25);
  EXPECT_DOUBLE_EQ(back.gyro.diffQuatW, 0.75);
  EXPECT_EQ(back.output.width, 3840);
  EXPECT_EQ(back.output.dst, "/out/pano.mp4");
  EXPECT_EQ(back.output.codec, 61) << "the output type is not written";
  EXPECT_FALSE(back.color.isDefault);
  EXPECT_FALSE(back.gps.valid) << "gps is written on the element, read from its data child";
  EXPECT_EQ(back.gps.latitude, 0);

  // An empty pano offset writes calibration, which reads back as a calibration request.
  StitchParam calib;
  // 1500 ms is written as 1.5 s, short enough to return unchanged.
  calib.blend.captureTime = 1500;
  calib.output.dst = "/o.mp4";
  text = Dump(calib);
  text.replace(text.find(emptyInput), emptyInput.size(),
               "<input " + job.inputAttrs + ">" + job.inputBody + "</input>");
  text.replace(text.find("<gyro>"), 6, "<gyro><timeOffset>0</timeOffset>");
  StitchParam calibBack;
  r = ParseInto(calibBack, text);
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_TRUE(calibBack.blend.hasCalibration);
  EXPECT_EQ(calibBack.blend.captureTime, 1500);
  // The document holds no preview time; the capture time is expected in its place.
  EXPECT_EQ(calibBack.blend.previewTime, 1500);
}

TEST(StitchParamWriter, FailedWritesReturnFalseAndKeepTheOldFile) {
  vlm_test::TempDir dir("stitch_writer");
  const std::string path = dir / "job_out.xml";
  { std::ofstream(path) << "previous"; }
  StitchParam p;
  p.output.dst = "/o.mp4";

  // The capture spans both failed saves, so neither may print anything.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(p.DumpXml(dir / "missing/out.xml"));
  // A file-size limit makes the write itself fail, as a full disk would.
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit tiny = old;
  // Lowering just the soft limit lets the process raise it again. Sixteen bytes is far less than
  // the document, so the write cannot complete.
  tiny.rlim_cur = 16;
  // Passing the limit raises SIGXFSZ, which ends the process by default. With the signal ignored,
  // the write returns an error instead.
  void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
  // The result is kept and checked later because the limit holds for every file this process
  // writes, including the ones behind gtest's captured output.
  const bool written = p.DumpXml(path);
  // The limit goes back before the signal handler, so no write in between can raise a fatal
  // signal.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, previous);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(written);
  EXPECT_EQ(out + err, "") << "a failed save has no record of its own";
  std::string kept;
  ASSERT_TRUE(kerfa::ReadFileToString(path, &kept));
  EXPECT_EQ(kept, "previous");
  EXPECT_EQ(kerfa::GetFileListInDirectory(dir.path()).size(), 1u) << "no temporary left";

  // The same job now saves to the same path, which ties the failure above to the limit.
  ASSERT_TRUE(p.DumpXml(path));
  ASSERT_TRUE(kerfa::ReadFileToString(path, &kept));
  EXPECT_NE(kept.find("dst=\"/o.mp4\""), std::string::npos);
}

}  // namespace
