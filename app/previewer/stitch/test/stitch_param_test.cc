/*
 * Checks how StitchParam reads a job document: where each text lands, what a missing or unusable
 * one gives, and which documents are refused with which log records. A test edits parts of a Job,
 * turns it into text and passes that to ParseInto, which returns the success flag and the captured
 * output. Table rows use a new StitchParam, because an unusable text leaves the old value and lens
 * selections append. The timelapse tests also depend on folder contents, and the raw-HDR test on
 * files beside the program.
 */
#include "stitch/stitch_param.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <filesystem>
#include <optional>

#include "lens/offset_convert.h"
#include "platform/system/executable_path.h"
#include "stitch_test_util.h"
#include "vlm_test/test_support.h"

namespace {

using stitch_test::InOrder;
using stitch_test::Job;
using stitch_test::Parsed;
using stitch_test::ParseInto;

// This is 2 to the power 63, exact in a double and equal to the record's default timeOffset. It
// marks a time that was not given.
constexpr double kNotGiven = 9223372036854775808.0;

// Reads into p as it stands, without resetting it, so tests can preset fields or read twice.
Parsed Parse(StitchParam& p, const Job& job) { return ParseInto(p, job.Text()); }

// A null value gives no attribute at all, while an empty text gives one with an empty value; the
// reader tests treat these as different cases. The leading space lets the result follow an element
// name directly. The value is not escaped, so it must not contain a double quote.
std::string Attr(const char* name, const char* value) {
  return value == nullptr ? std::string() : std::string(" ") + name + "=\"" + value + "\"";
}

TEST(StitchParamRecord, DefaultsAndCopiesShareGroupsGyroAndStrategy) {
  StitchParam p;
  EXPECT_EQ(p.gyro.timeOffset, std::ldexp(1.0, 63));
  EXPECT_FLOAT_EQ(p.blend.vr180Yaw, static_cast<float>(M_PI));
  EXPECT_EQ(p.input.lensCount, 6);
  EXPECT_EQ(p.gyro.filter, 6);
  EXPECT_EQ(p.output.bitrate, 30000.0f);
  EXPECT_EQ(p.preference.preset, "ultrafast");
  EXPECT_TRUE(p.color.isDefault && p.logo.isDefault && p.depthMap.isDefault);
  EXPECT_FALSE(p.gps.valid);

  auto owner = std::make_shared<StitchParam>();
  owner->input.fileGroups = {std::make_shared<SourceFileGroup>(),
                             std::make_shared<SourceFileGroup>()};
  owner->gyro.gyroData = std::make_shared<vlm::ostra::GyroData>();
  StitchParam copy(*owner);
  // Copying an object does not copy its link to an owning shared_ptr. The copy lives on the stack,
  // so shared_from_this must not be called on it.
  EXPECT_TRUE(copy.weak_from_this().expired()) << "the copy's self-reference stays empty";
  ASSERT_EQ(copy.input.fileGroups.size(), 2u);
  // The copy holds the same group objects, so a width set through one record shows in the other.
  // Code that needs independent groups must clone them.
  copy.input.fileGroups[1]->width = 3840;
  EXPECT_EQ(owner->input.fileGroups[1]->width, 3840);
  EXPECT_EQ(copy.gyro.gyroData, owner->gyro.gyroData);
}

TEST(StitchParamReader, NamedMapsGiveTheirValuesAndOtherTexts) {
  struct Case {
    std::function<int(const std::string&)> map;
    std::vector<std::pair<std::string, int>> values;  // the last is an unknown text
  };
  // Matching is exact and case matters: "Video" falls back to 0 although "video" is 1. The
  // accepted words differ between maps, so "raw" is known to str2EnableStitching but counts as
  // unknown for the burst output type.
  const Case cases[] = {
      {InputParam::str2Type,
       {{"image", 0}, {"video", 1}, {"timelapse", 2}, {"hdr", 3}, {"burst", 4}, {"raw", 5},
        {"Video", 0}}},
      {InputParam::str2Generation, {{"ostra", 0}, {"ostra2", 1}, {"shrike", 2}, {"x", 0}}},
      {InputParam::str2EnableStitching, {{"jpeg", 0}, {"raw", 1}, {"both", 2}, {"", 0}}},
      {InputParam::str2BurstOutType, {{"both", 0}, {"super_res", 1}, {"normal", 2}, {"raw", 0}}},
      {OutputParam::str2AVPixelFormat, {{"yuv420p", 0}, {"yuv420p10le", 64}, {"nv12", 0}}},
  };
  for (const Case& c : cases) {
    for (const auto& [text, value] : c.values) EXPECT_EQ(c.map(text), value) << text;
  }
  // Pairs of source crop type and stitcher crop type. The numbers are close but not equal, for
  // instance 3 becomes 4 and 11 becomes 10; types without an entry, such as 4 and -1, become 0.
  const std::pair<int, int> crops[] = {{1, 0},   {2, 2},   {3, 4},   {11, 10}, {13, 11}, {14, 12},
                                       {15, 13}, {16, 14}, {17, 15}, {18, 16}, {4, 0},   {-1, 0}};
  for (const auto& [in, out] : crops) EXPECT_EQ(BlendParam::prjCropType2StitcherCropType(in), out);
}

// Each map read from its attribute: a known text, another text and a missing attribute.
TEST(StitchParamReader, AttributeMapsWithOtherAndMissingTexts) {
  // The job function builds a whole document around one text, and field picks the value to
  // compare, so a row covers the path from attribute to record.
  struct Case {
    const char* name;
    std::function<Job(const char* text)> job;
    std::function<int(const StitchParam&)> field;
    std::vector<std::pair<const char*, int>> values;  // nullptr: the attribute is missing
  };
  // Assigning blendAttrs replaces what the job had there, which is why blendAlgorithm is written
  // out again.
  auto blendAttr = [](const char* attr) {
    return [attr](const char* t) {
      Job j;
      j.blendAttrs = Attr(attr, t) + R"( blendAlgorithm="2")";
      return j;
    };
  };
  // The timeOffset is needed: a gyro element with neither data nor an offset fails the whole read,
  // and the mapping would never be checked.
  auto gyroAttr = [](const char* attr) {
    return [attr](const char* t) {
      Job j;
      j.middle = "<gyro" + Attr(attr, t) + "><timeOffset>1</timeOffset></gyro>";
      return j;
    };
  };
  // The codec, pixel format and audio rows capture this helper by reference, so it has to stay
  // alive until the loop below has finished.
  auto videoOutput = [](const std::string& video, const std::string& audio) {
    Job j;
    j.outputAttrs = R"(dst="/o.mp4" type="video")";
    j.outputBody = "<video" + video + "/><audio" + audio + "/>";
    return j;
  };
  // The burst row packs two fields into one number: outType 1 with enableStitching 2 gives 12. For
  // the audio type an unknown text and a missing attribute differ, 0 against 1; in the other rows
  // they agree. A gyro element without a usable filter gives 8, although the untouched record
  // starts at 6.
  const Case cases[] = {
      {"generation",
       [](const char* t) {
         Job j;
         j.inputAttrs = R"(type="image" lensCount="2")" + Attr("generation", t);
         return j;
       },
       [](const StitchParam& p) { return p.input.generation; },
       {{"ostra2", 1}, {"shrike", 2}, {"Ostra2", 0}, {nullptr, 0}}},
      {"stitching enable",
       [](const char* t) {
         Job j;
         j.inputBody += "<stitching" + Attr("enable", t) + "/>";
         return j;
       },
       [](const StitchParam& p) { return p.input.enableStitching; },
       {{"both", 2}, {"raw", 1}, {"RAW", 0}, {nullptr, 0}}},
      {"burst outType",
       [](const char* t) {
         Job j;
         j.inputAttrs = R"(type="burst" lensCount="2")";
         j.inputBody += "<burst enable=\"both\"" + Attr("outType", t) + "/>";
         return j;
       },
       [](const StitchParam& p) { return p.input.outType * 10 + p.input.enableStitching; },
       {{"super_res", 12}, {"normal", 22}, {"both", 2}, {"x", 2}, {nullptr, 2}}},
      {"samplingLevel", blendAttr("samplingLevel"),
       [](const StitchParam& p) { return p.blend.samplingLevel; },
       {{"fast", 0}, {"slow", 2}, {"medium", 1}, {"Fast", 1}, {nullptr, 1}}},
      {"mode", blendAttr("mode"), [](const StitchParam& p) { return p.blend.mode; },
       {{"stereo_top_left", 1},
        {"stereo_top_right", 2},
        {"stereo_seperate", 5},
        {"vr180", 6},
        {"vr180_4lens", 7},
        {"pano", 0},
        {"vr360", 0},
        {nullptr, 0}}},
      {"seam type", blendAttr("type"), [](const StitchParam& p) { return p.blend.type; },
       {{"graph_cut", 1}, {"normal", 0}, {"cut", 0}, {nullptr, 0}}},
      {"blender",
       [](const char* t) {
         Job j;
         j.before = "<preference><blender" + Attr("type", t) + "/></preference>";
         return j;
       },
       [](const StitchParam& p) { return p.preference.blenderType; },
       {{"cuda", 0}, {"opencl2", 1}, {"opencl", 2}, {"cpu", 3}, {"metal", 4}, {"auto", 5},
        {"gpu", 5}, {nullptr, 5}}},
      {"gyro type", gyroAttr("type"), [](const StitchParam& p) { return p.gyro.type; },
       {{"ostra_stillvane", 24}, {"shrike", 25}, {"ostra", 3}, {"x", 3}, {nullptr, 3}}},
      {"gyro filter", gyroAttr("filter"), [](const StitchParam& p) { return p.gyro.filter; },
       {{"mahony", 0}, {"ekf", 4}, {"ukf", 7}, {"akf", 8}, {"kf", 8}, {nullptr, 8}}},
      {"codec", [&](const char* t) { return videoOutput(Attr("codec", t), ""); },
       [](const StitchParam& p) { return p.output.codec; },
       {{"h265", 173}, {"prores", 147}, {"h264", 27}, {"av1", 27}, {nullptr, 27}}},
      {"pixelFormat", [&](const char* t) { return videoOutput(Attr("pixelFormat", t), ""); },
       [](const StitchParam& p) { return p.output.pixelFormat; },
       {{"yuv420p10le", 64}, {"yuv420p", 0}, {"p010", 0}, {nullptr, 0}}},
      {"audio type", [&](const char* t) { return videoOutput("", Attr("type", t)); },
       [](const StitchParam& p) { return p.output.audioType; },
       {{"pano", 0}, {"none", 2}, {"normal", 1}, {"mono", 0}, {nullptr, 1}}},
      {"audio device", [&](const char* t) { return videoOutput("", Attr("device", t)); },
       [](const StitchParam& p) { return p.output.audioDevice; },
       {{"H2n", 1}, {"velmora", 0}, {"h2n", 0}, {nullptr, 0}}},
      {"sequence format",
       [](const char* t) {
         Job j;
         j.outputBody = "<sequence" + Attr("format", t) + "/>";
         return j;
       },
       [](const StitchParam& p) { return p.output.format; },
       {{"jpg", 1}, {"jp2", 2}, {"png", 0}, {"tif", 0}, {nullptr, 0}}},
  };
  for (const Case& c : cases) {
    for (const auto& [text, value] : c.values) {
      SCOPED_TRACE(std::string(c.name) + " = " + (text ? text : "(missing)"));
      StitchParam p;
      const Parsed r = Parse(p, c.job(text));
      // Asserted first, since a refused document would leave defaults that could match the
      // expected value by chance.
      ASSERT_TRUE(r.ok) << r.err;
      EXPECT_EQ(c.field(p), value);
    }
  }
}

// Fixes the values that a job without optional elements must give; a changed default in the reader
// shows up here first.
TEST(StitchParamReader, DefaultsOfAMinimalJob) {
  StitchParam p;
  ASSERT_TRUE(Parse(p, Job()).ok);
  EXPECT_EQ(p.input.type, 0);
  ASSERT_EQ(p.input.fileGroups.size(), 1u);
  EXPECT_EQ(p.input.fileGroups[0]->files, (std::vector<std::string>{"/d/a.jpg", "/d/b.jpg"}));
  EXPECT_EQ(p.blend.panoOffset, "OFFSET");
  EXPECT_EQ(p.blend.stereoLeftOffset, "OFFSET") << "a missing eye copies the pano offset";
  EXPECT_EQ(p.blend.stereoRightOffset, "OFFSET");
  EXPECT_FLOAT_EQ(p.blend.vr180Yaw, static_cast<float>(M_PI));
  EXPECT_EQ(p.blend.blendAlgorithm, 2);
  EXPECT_FALSE(p.blend.hasCalibration);
  EXPECT_FALSE(p.blend.enableVantrel) << "generation ostra never keeps the raw-HDR mode";
  EXPECT_EQ(p.output.width, 1920);
  EXPECT_EQ(p.output.height, 960);
  EXPECT_FALSE(p.output.isVideo);
  // An image output gets codec 61, while a video output without a codec attribute gets 27 in the
  // table above.
  EXPECT_EQ(p.output.codec, 61);
  EXPECT_EQ(p.gyro.timeOffset, kNotGiven) << "no gyro element: the record's defaults";
  EXPECT_TRUE(p.color.isDefault);
  EXPECT_FALSE(p.gps.valid);
}

TEST(StitchParamReader, EveryAttributeWithItsMissingValue) {
  Job j;
  j.inputAttrs = R"(type="burst" lensCount="2" fwVersion="v1.2")";
  // The file with an empty src is skipped, which leaves exactly the two files that lensCount asks
  // for. The second group ends up among the raw groups.
  j.inputBody = R"(<imageGroup type="jpeg2000"><file src="a"/><file src=""/><file src="b"/>
    </imageGroup><imageGroup type="JPEG"><file src="c"/><file src="d"/></imageGroup>
    <burst usedNums="3" amount="0.5" threshold="7" radius="2.5" useAnotherAlgrithm="yes"/>)";
  // The encode element has no profile and the decode element gives only a count, so "baseline",
  // software decoding and 2 threads are the values for missing attributes.
  j.before = R"(<preference auto="true"><encode useHardware="2" threads="8" preset="slow"/>
    <decode count="3"/><blender hdrPreferSaturation="1"/></preference>)";
  j.blendAttrs = R"(useOpticalFlow="false" useNewOpticalFlow="no" useTopFixer="yes"
    templateBlendAngle="0.25" opticalBlendAngle="15" enableColorAdjustment="1"
    blendAlgorithm="3" useOriginalOffset="true" vr180Yaw="90" enableDefectPixelCorrection="0")";
  j.blendBody += R"(<capture time="1.2345" index="4"/>)";
  // The units differ within this element: delayTime is in milliseconds and stored in seconds, so
  // 20 becomes 0.02, while sweepTime is kept as written. The offset of 12.5 is also kept, because
  // division by 1000 is expected only for versions 4 and 5 in the rules test below.
  j.middle = R"(<gyro version="2" sweepTime="0.5" delayTime="20" enable="false"
    enableStillvane="true" stillvane_mode="2"><gyroData gx="0.1" gy="0.2" gz="0.3" ax="1" ay="2"
    az="3"/><calibration gravity_x="0.5" gravity_y="0.25" gravity_z="0.75"/>
    <angle diff_quatx="0.1" diff_quaty="0.2" diff_quatz="0.3" diff_quatw="0.9"/>
    <timeOffset>12.5</timeOffset><imu_rotation x="0.5" y="0" z="0" w="0.5"/>
    <files><file src="g1.bin"/><file>g2.bin</file><file/></files></gyro>)";
  j.tail = R"(<color brightness="1" contrast="2" highlight="3" shadow="4" saturation="5"
    tempture="6" tint="7" sharpness="8"/><logo src="logo.png" angle="12"><rotation x="1" y="2"
    z="3" w="4"/></logo><depthMap enable="1" inverse="false"/><gps><data status="2"
    latitude="31.5" longitude="121.25" altitude="8" velocity_east="1" velocity_north="2"
    velocity_up="3" h_accuracy="4" v_accuracy="5" speed_accuracy="6"/></gps>)";
  StitchParam p;
  const Parsed r = Parse(p, j);
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(p.input.fwVersion, "v1.2");
  ASSERT_EQ(p.input.fileGroups.size(), 1u) << "\"jpeg2000\" is JPEG, \"JPEG\" is not";
  EXPECT_EQ(p.input.fileGroups[0]->files, (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(p.input.rawFileGroups.size(), 1u);
  EXPECT_EQ(p.input.usedNums, 3);
  EXPECT_FLOAT_EQ(p.input.amount, 0.5f);
  EXPECT_EQ(p.input.threshold, 7);
  EXPECT_FLOAT_EQ(p.input.radius, 2.5f);
  EXPECT_TRUE(p.input.useAnotherAlgrithm);

  EXPECT_TRUE(p.preference.auto_);
  EXPECT_TRUE(p.preference.encodeUseHardware);
  EXPECT_EQ(p.preference.encodeThreads, 8);
  EXPECT_EQ(p.preference.preset, "slow");
  EXPECT_EQ(p.preference.profile, "baseline");
  EXPECT_FALSE(p.preference.decodeUseHardware);
  EXPECT_EQ(p.preference.decodeThreads, 2);
  EXPECT_EQ(p.preference.decodeCount, 3);
  EXPECT_TRUE(p.preference.hdrPreferSaturation);

  EXPECT_FALSE(p.blend.useOpticalFlow);
  EXPECT_FALSE(p.blend.useNewOpticalFlow);
  EXPECT_TRUE(p.blend.useTopFixer);
  EXPECT_FLOAT_EQ(p.blend.templateBlendAngle, 0.25f);
  EXPECT_FLOAT_EQ(p.blend.opticalBlendAngle, 15.f);
  EXPECT_TRUE(p.blend.enableColorAdjustment);
  EXPECT_EQ(p.blend.blendAlgorithm, 3);
  EXPECT_TRUE(p.blend.useOriginalOffset);
  // Degrees become radians, so 90 gives about 1.5708. The expected value mixes float and double
  // and is then narrowed to float, and the comparison is exact, so a different order of arithmetic
  // could fail it.
  EXPECT_EQ(p.blend.vr180Yaw, static_cast<float>(90.0f / 180.0 * M_PI));
  EXPECT_FALSE(p.blend.enableDefectPixelCorrection);
  // 1.2345 seconds is 1234.5 milliseconds and is cut to 1234. The one attribute sets both the
  // capture and the preview time.
  EXPECT_EQ(p.blend.captureTime, 1234);
  EXPECT_EQ(p.blend.previewTime, 1234);
  EXPECT_EQ(p.blend.captureTimeIndex, 4);
  EXPECT_TRUE(InOrder(r.out, {"model path iBlendAlg 3", "model path iBlendAlg 23"}));

  EXPECT_EQ(p.gyro.version, 2);
  EXPECT_NE(r.out.find("version2\n"), std::string::npos);
  ASSERT_NE(p.gyro.gyroData, nullptr);
  EXPECT_DOUBLE_EQ(p.gyro.gyroData->gz, 0.3);
  EXPECT_DOUBLE_EQ(p.gyro.gyroData->az, 3);
  EXPECT_DOUBLE_EQ(p.gyro.gyroData->gravityY, 0.25) << "calibration copied into the record";
  // The gravity values go to two places, the gyro record and the gyroData object, and both have to
  // be filled.
  EXPECT_TRUE(p.gyro.hasCalibration);
  EXPECT_DOUBLE_EQ(p.gyro.gravityZ, 0.75);
  EXPECT_DOUBLE_EQ(p.gyro.diffQuatW, 0.9);
  EXPECT_DOUBLE_EQ(p.gyro.timeOffset, 12.5);
  EXPECT_FLOAT_EQ(p.gyro.imuRotationX, 0.5f);
  EXPECT_DOUBLE_EQ(p.gyro.sweepTime, 0.5);
  EXPECT_DOUBLE_EQ(p.gyro.delayTime, 0.02);
  EXPECT_FALSE(p.gyro.enable);
  EXPECT_TRUE(p.gyro.enableStillvane);
  EXPECT_EQ(p.gyro.stillvaneMode, 2);
  EXPECT_TRUE(p.gyro.stillvaneModeTwo);
  // A file may be named by its src attribute or by the element's text; an element with neither
  // adds no entry.
  EXPECT_EQ(p.gyro.files, (std::vector<std::string>{"g1.bin", "g2.bin"}));

  EXPECT_EQ(p.color.sharpness, 8);
  EXPECT_FALSE(p.color.isDefault);
  EXPECT_EQ(p.logo.src, "logo.png");
  EXPECT_FLOAT_EQ(p.logo.angle, 12.f);
  EXPECT_FLOAT_EQ(p.logo.rotationW, 4.f);
  EXPECT_FALSE(p.logo.isDefault);
  EXPECT_TRUE(p.depthMap.enable);
  EXPECT_FALSE(p.depthMap.inverse);
  EXPECT_EQ(p.depthMap.path, "");
  // The isDefault flags of colour, logo and depth map turn false once their element is present.
  EXPECT_FALSE(p.depthMap.isDefault);
  EXPECT_TRUE(p.gps.valid);
  EXPECT_EQ(p.gps.status, 2);
  EXPECT_DOUBLE_EQ(p.gps.longitude, 121.25);
  EXPECT_DOUBLE_EQ(p.gps.speed_accuracy, 6);
}

// Here the optional elements exist but lack attributes, so the reader's own values apply, which
// can differ from those of an untouched record.
TEST(StitchParamReader, MissingValuesOfInputGyroAndOutputParts) {
  Job j;
  j.inputAttrs = R"(type="hdr" lensCount="2")";
  j.middle = "<gyro><timeOffset>3</timeOffset></gyro>";
  j.outputAttrs = R"(dst="/o.mp4" type="video")";
  j.tail = "<gps/>";
  StitchParam p;
  p.input.interval = 9;
  ASSERT_TRUE(Parse(p, j).ok);
  EXPECT_FALSE(p.input.hdrAllReserved);
  EXPECT_EQ(p.gyro.version, 1);
  EXPECT_DOUBLE_EQ(p.gyro.delayTime, -0.001) << "a missing delay is -1 ms";
  EXPECT_EQ(p.gyro.stillvaneMode, 1);
  EXPECT_TRUE(p.output.isVideo);
  // Without a bitrate attribute a video gets 30000000, while the untouched record holds 30000.
  EXPECT_EQ(p.output.bitrate, 3e7f);
  // Without a frame rate the numerator is 0 over the usual 100, so code that computes a frame
  // duration must expect a zero rate.
  EXPECT_EQ(p.output.fpsNum, 0);
  EXPECT_EQ(p.output.fpsDen, 100);
  EXPECT_EQ(p.output.audioType, 1);
  EXPECT_FALSE(p.gps.valid) << "gps without data";
}

TEST(StitchParamReader, BooleansFollowOneRuleAndBadTextLeavesTheField) {
  // Six exact texts are accepted. Other capitals, a leading space, other numbers and an empty text
  // are no booleans, shown here by an empty optional.
  const std::pair<const char*, std::optional<bool>> cases[] = {
      {"true", true}, {"yes", true},  {"1", true},      {"false", false}, {"no", false},
      {"0", false},   {"TRUE", {}},   {"Yes", {}},      {"2", {}},        {"", {}},
      {" 1", {}},     {"on", {}},
  };
  for (const auto& [text, expected] : cases) {
    // Both starting values are needed: with one alone, a field left untouched could not be told
    // from a field set to that same value.
    for (bool start : {false, true}) {
      SCOPED_TRACE(std::string(text) + (start ? " over true" : " over false"));
      StitchParam p;
      p.blend.useTopFixer = start;
      Job j;
      j.blendAttrs = Attr("useTopFixer", text);
      ASSERT_TRUE(Parse(p, j).ok);
      EXPECT_EQ(p.blend.useTopFixer, expected.value_or(start));
    }
  }
}

TEST(StitchParamReader, NumbersThatAreNotFiniteOrDoNotFitCountAsMissing) {
  // One text is read both as an integer and as a float, since the two can disagree about what is
  // usable. An empty optional means that the value for a missing attribute is expected.
  struct Case {
    const char* text;
    std::optional<int> asInt;      // threshold (int32)
    std::optional<float> asFloat;  // opticalBlendAngle (float)
  };
  // Reading stops at the first character that does not fit: "12ab" gives 12, and as an integer
  // "3.75" gives 3 and "1e400" gives 1. As a float "1e400" is not finite and "1e39" exceeds the
  // range, so both count as missing. 2147483648 is one too large for an int but fine as a float.
  // The smallest int is written as -2147483647 - 1 because 2147483648 is no int literal.
  const Case cases[] = {
      {"42", 42, 42.f},          {"-7", -7, -7.f},        {" 12", 12, 12.f},
      {"12ab", 12, 12.f},        {"3.75", 3, 3.75f},      {"abc", {}, {}},
      {"", {}, {}},              {"1e400", 1, {}},        {"nan", {}, {}},
      {"inf", {}, {}},           {"-inf", {}, {}},        {"2147483648", {}, 2147483648.f},
      {"-2147483648", -2147483647 - 1, -2147483648.f},    {"1e39", 1, {}},
      {"99999999999999999999", {}, 1e20f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    StitchParam p;
    Job j;
    j.inputAttrs = R"(type="burst" lensCount="2")";
    j.inputBody += std::string("<burst threshold=\"") + c.text + "\"/>";
    j.blendAttrs = std::string("opticalBlendAngle=\"") + c.text + "\"";
    ASSERT_TRUE(Parse(p, j).ok);
    // 5 and 20 are the values of the two attributes when they are missing.
    EXPECT_EQ(p.input.threshold, c.asInt.value_or(5));
    EXPECT_EQ(p.blend.opticalBlendAngle, c.asFloat.value_or(20.f));
  }
}

TEST(StitchParamReader, TimesInSecondsBecomeMillisecondsTruncated) {
  struct Case {
    const char* element;  // "capture" or "calibration"
    const char* time;
    const char* index;
    int64_t ms;
    int index_out;
  };
  // 77 and 5 are the starting values, so they mean that a field was left alone. "-0.0019" is -1.9
  // ms and is cut towards zero to -1. 9223372036854776 seconds gives 9223372036854776000 ms, just
  // above the int64 maximum of 9223372036854775807, so it is dropped. Time and index are judged
  // separately: that same row still takes index 3, and "1e400" is no time but reads as index 1.
  const Case cases[] = {
      {"capture", "1.2345", "2", 1234, 2},       {"capture", "-0.0019", "0", -1, 0},
      {"capture", "abc", "abc", 77, 5},          {"capture", "1e400", "1e400", 77, 1},
      {"capture", "1e17", "2147483648", 77, 5},  {"capture", "9223372036854776", "3", 77, 3},
      {"calibration", "2.5", "3", 2500, 3},      {"calibration", "inf", "-1", 77, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.element) + " " + c.time);
    StitchParam p;
    p.blend.captureTime = 77;
    p.blend.previewTime = 77;
    p.blend.captureTimeIndex = 5;
    Job j;
    // A capture element is added beside the job's offset, because alone it would not satisfy the
    // need for an offset or a calibration. A calibration element satisfies it, so it replaces the
    // body.
    if (std::string(c.element) == "capture") {
      j.blendBody += std::string("<capture time=\"") + c.time + "\" index=\"" + c.index + "\"/>";
    } else {
      j.blendBody = std::string("<calibration captureTime=\"") + c.time +
                    "\" captureTimeIndex=\"" + c.index + "\"/>";
    }
    ASSERT_TRUE(Parse(p, j).ok);
    EXPECT_EQ(p.blend.captureTime, c.ms);
    EXPECT_EQ(p.blend.previewTime, c.ms);
    EXPECT_EQ(p.blend.captureTimeIndex, c.index_out);
  }
}

TEST(StitchParamReader, FrameRateFromTheFractionOrTheVideoRate) {
  struct Case {
    const char* outputAttrs;
    const char* fps;
    int num, den;
  };
  // The fraction is used only when both parts can be read; otherwise the rate is multiplied by 100
  // and put over 100, so 29.97 gives 2997/100. "1e400" reads as the integer 1 and so yields 1/1,
  // whereas 4294967296 does not fit and falls back. A rate of 1e300 or nan gives 0, but a negative
  // one is passed on: -5 becomes -500.
  const Case cases[] = {
      {R"(fps_num="30000" fps_den="1001")", "29.97", 30000, 1001},
      {"", "29.97", 2997, 100},
      {R"(fps_num="30000")", "29.97", 2997, 100},
      {R"(fps_num="abc" fps_den="1")", "25", 2500, 100},
      {R"(fps_num="1e400" fps_den="1")", "25", 1, 1},
      {R"(fps_num="4294967296" fps_den="1")", "25", 2500, 100},
      {"", "1e300", 0, 100},
      {"", "nan", 0, 100},
      {"", "-5", -500, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.outputAttrs) + " fps " + c.fps);
    StitchParam p;
    Job j;
    // The fraction sits on the output element and the rate on its video child, so the reader has
    // to look at both.
    j.outputAttrs = std::string(R"(dst="/o.mp4" type="video" )") + c.outputAttrs;
    j.outputBody = std::string("<video fps=\"") + c.fps + "\" bitrate=\"5e6\"/>";
    ASSERT_TRUE(Parse(p, j).ok);
    EXPECT_EQ(p.output.fpsNum, c.num);
    EXPECT_EQ(p.output.fpsDen, c.den);
    EXPECT_EQ(p.output.bitrate, 5e6f);
  }
}

TEST(StitchParamReader, GyroTimeOffsetRules) {
  struct Case {
    const char* gyro;
    bool ok;
    double timeOffset;
    std::vector<double> startTs;
    const char* version_line;
  };
  // The offset is divided by 1000 for versions 4 and 5 and kept for versions 1 and 3. An empty
  // offset takes the first start time, 7.5, and unreadable start times take the offset, 4. In the
  // version 4 row both are unreadable: the start time takes the undivided mark, so the fallback
  // comes before the division, and its neighbour 9 is not scaled. An unreadable version counts as
  // 1.
  const Case cases[] = {
      {R"(<gyro version="5"><timeOffset>2000</timeOffset></gyro>)", true, 2.0, {}, "version5\n"},
      {R"(<gyro version="3"><timeOffset>2000</timeOffset></gyro>)", true, 2000, {}, "version3\n"},
      {R"(<gyro><sts_group><start_ts>7.5</start_ts><start_ts>8</start_ts></sts_group>
          <timeOffset/></gyro>)",
       true, 7.5, {7.5, 8}, "version1\n"},
      {R"(<gyro><timeOffset>4</timeOffset><sts_group><start_ts/><start_ts>abc</start_ts>
          </sts_group></gyro>)",
       true, 4, {4, 4}, "version1\n"},
      {R"(<gyro version="4"><timeOffset>abc</timeOffset><sts_group><start_ts>1e400</start_ts>
          <start_ts>9</start_ts></sts_group></gyro>)",
       true, kNotGiven / 1000, {kNotGiven, 9}, "version4\n"},
      {R"(<gyro><gyroData gx="1"/><timeOffset>1e400</timeOffset></gyro>)", false, kNotGiven, {},
       "version1\n"},
      {R"(<gyro version="abc"><gyroData/></gyro>)", false, kNotGiven, {}, "version1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gyro);
    StitchParam p;
    Job j;
    j.middle = c.gyro;
    const Parsed r = Parse(p, j);
    EXPECT_EQ(r.ok, c.ok) << r.err;
    // Checked on failing rows too, where the field must still hold the mark for a time that was
    // not given.
    EXPECT_EQ(p.gyro.timeOffset, c.timeOffset);
    EXPECT_EQ(p.gyro.startTs, c.startTs);
    EXPECT_NE(r.out.find(c.version_line), std::string::npos) << r.out;
  }
}

TEST(StitchParamReader, FailuresEndReadingWithTheirRecords) {
  struct Case {
    const char* name;
    // Spoils one part of an otherwise valid job, so the failure can be put down to that part.
    std::function<void(Job&)> edit;
    std::vector<std::string> records;  // on standard error, in this order
  };
  // Where two records are listed, the detailed one comes before that of the enclosing part. The
  // texts are matched as written, including the double space in "failed to  parse input". The
  // capital F in one gyro record is what separates data without a time from an element with
  // neither data nor offset. Groups without any file are refused even when lensCount is 0.
  const Case cases[] = {
      {"no input", [](Job& j) { j.inputAttrs = "x=\"1\""; j.inputBody.clear(); },
       {"failed to find any valid file group", "failed to  parse input"}},
      {"video group short of lensCount",
       [](Job& j) {
         j.inputAttrs = R"(type="video" lensCount="2")";
         j.inputBody = R"(<videoGroup><file src="a.mp4"/></videoGroup>)";
       },
       {"failed to find any valid file group", "failed to  parse input"}},
      {"timelapse without a group",
       [](Job& j) {
         j.inputAttrs = R"(type="timelapse" lensCount="2")";
         j.inputBody = "<imageGroup/>";
       },
       {"TimelapseImage: image group element is empty", "failed to  parse input"}},
      {"negative lensCount",
       [](Job& j) {
         j.inputAttrs = R"(type="image" lensCount="-1")";
         j.inputBody = "<imageGroup type=\"jpeg\"/>";
       },
       {"failed to  parse input"}},
      {"lensCount 0 with groups without files",
       [](Job& j) {
         j.inputAttrs = R"(type="image" lensCount="0")";
         j.inputBody = R"(<imageGroup type="jpeg"/><imageGroup><file/></imageGroup>)";
       },
       {"failed to find any valid file group", "failed to  parse input"}},
      {"timelapse lensCount 0 without files",
       [](Job& j) {
         j.inputAttrs = R"(type="timelapse" lensCount="0")";
         j.inputBody = R"(<imageGroup><file name="x"/></imageGroup>)";
       },
       {"failed to find any valid file group", "failed to  parse input"}},
      {"neither calibration nor offset", [](Job& j) { j.blendBody.clear(); },
       {"calibration or offset is required", "failed to parse blend"}},
      {"empty pano offset", [](Job& j) { j.blendBody = "<offset><pano/></offset>"; },
       {"failed to parse blend"}},
      {"stereo without a right eye",
       [](Job& j) {
         j.blendAttrs = R"(mode="stereo_seperate")";
         j.blendBody = "<offset><stereoLeft>L</stereoLeft><stereoRight/></offset>";
       },
       {"failed to parse blend"}},
      {"gyro without data or offset", [](Job& j) { j.middle = "<gyro/>"; },
       {"failed to parse gyro timeoffset", "failed to parse gyro"}},
      {"gyro data without any time",
       [](Job& j) { j.middle = R"(<gyro><gyroData gx="1"/></gyro>)"; },
       {"Failed to parse gyro timeoffset", "failed to parse gyro"}},
      {"output without dst", [](Job& j) { j.outputAttrs = "type=\"video\""; },
       {"failed to parse output"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Job j;
    c.edit(j);
    StitchParam p;
    const Parsed r = Parse(p, j);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(InOrder(r.err, c.records)) << r.err;
  }

  // From here the documents are broken at the top level or lack whole elements, which a Job cannot
  // express. The path passed to ParseInto has to appear in the root element record.
  StitchParam p;
  Parsed r = ParseInto(p, "<job/>", "/jobs/a.xml");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.err.find("root element is not stitchParam,file:/jobs/a.xml"), std::string::npos);
  r = ParseInto(p, "<stitchParam><input", "/jobs/a.xml");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.err.find("cannot load xml file"), std::string::npos);
  r = ParseInto(p, "<stitchParam/>");
  EXPECT_TRUE(InOrder(r.err, {"failed to  parse input"}));
  Job noBlend;
  r = ParseInto(p, "<stitchParam><input " + noBlend.inputAttrs + ">" + noBlend.inputBody +
                       "</input><output dst=\"x\"/></stitchParam>");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.err.find("failed to parse blend"), std::string::npos);
  // A missing blend element gives only the general record. The detail about calibration or offset
  // belongs to an element that is present but has neither, as in the table above.
  EXPECT_EQ(r.err.find("calibration or offset"), std::string::npos);

  testing::internal::CaptureStderr();
  // Calls parseXml directly because this case needs a path with no file behind it, whereas
  // ParseInto starts from text.
  EXPECT_FALSE(p.parseXml("/nonexistent/job.xml"));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot load xml file"),
            std::string::npos);
}

TEST(StitchParamReader, OffsetsNeededPerMode) {
  struct Case {
    const char* mode;
    const char* offset;
    bool ok;
  };
  // The two vr180 modes need no offset text. Mode pano needs the pano offset even if an eye is
  // given. In the stereo modes a missing eye copies the pano offset, but an eye that is present
  // and empty is refused, which is the difference between the fourth and fifth rows.
  const Case cases[] = {
      {"vr180", "<offset><pano/></offset>", true},
      {"vr180_4lens", "<offset/>", true},
      {"pano", "<offset><pano/><stereoLeft>L</stereoLeft></offset>", false},
      {"stereo_top_left", "<offset><pano>P</pano><stereoRight/></offset>", false},
      {"stereo_top_right", "<offset><pano>P</pano></offset>", true},
      {"stereo_top_left", "<offset><stereoLeft>L</stereoLeft><stereoRight>R</stereoRight></offset>",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.offset);
    StitchParam p;
    Job j;
    j.blendAttrs = Attr("mode", c.mode);
    j.blendBody = c.offset;
    EXPECT_EQ(Parse(p, j).ok, c.ok);
  }
}

TEST(StitchParamReader, LensSelectionsFollowTheModeAndAppend) {
  // The third pano entry has no value and must count as false rather than be skipped, since the
  // position in the list matters.
  const char* selection = R"(<lensSelection><pano><selection value="1"/><selection value="0"/>
      <selection/></pano><leftEye><selection value="yes"/></leftEye><rightEye>
      <selection value="false"/><selection value="true"/></rightEye></lensSelection>)";
  StitchParam p;
  Job j;
  j.blendBody += selection;
  ASSERT_TRUE(Parse(p, j).ok);
  // Mode pano stores its list in leftEyeSelection and leaves the right one empty; the leftEye and
  // rightEye lists are ignored.
  EXPECT_EQ(p.blend.leftEyeSelection, (std::vector<bool>{true, false, false}));
  EXPECT_TRUE(p.blend.rightEyeSelection.empty());
  // The first read left 3 entries and the second adds 3 more. A caller that reuses a record must
  // therefore clear the selections itself.
  ASSERT_TRUE(Parse(p, j).ok) << "a second read appends";
  EXPECT_EQ(p.blend.leftEyeSelection.size(), 6u);

  StitchParam s;
  // Only the mode changes and the document keeps all three lists, so the new result shows that
  // vr180 takes the eye lists and ignores pano.
  j.blendAttrs = R"(mode="vr180")";
  ASSERT_TRUE(Parse(s, j).ok);
  EXPECT_EQ(s.blend.leftEyeSelection, (std::vector<bool>{true}));
  EXPECT_EQ(s.blend.rightEyeSelection, (std::vector<bool>{false, true}));
}

TEST(StitchParamReader, CroppedSourcesConvertTheirOffsets) {
  const std::string lens = "1400.000_2640.000_1978.000_60.000_0.250_-0.750_5280_3956_45_";
  const std::string offset = "3_" + lens + lens + lens + "8";
  // Expected texts come from the converter itself, given the stitcher's crop type. The test
  // therefore covers the choice of type and the place of the result, not the conversion
  // arithmetic.
  auto converted = [&](int stitcherType) {
    std::string out;
    VelmoraLens::OffsetConvert::convertOffset(
        offset, out, VelmoraLens::OffsetConvert::GetCropParameters(stitcherType));
    return out;
  };
  struct Case {
    int sourceCropType;
    std::string expected;
  };
  // Type 0 leaves the offset as written. Type 5 has no entry in the map and becomes 0, yet it is
  // still run through the converter, so it is not the same case as source type 0.
  const Case cases[] = {{0, offset}, {3, converted(4)}, {11, converted(10)}, {18, converted(16)},
                        {5, converted(0)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sourceCropType);
    // Guards the comparisons below: if the converter gave an empty text, an empty field would
    // match it.
    ASSERT_FALSE(c.expected.empty());
    StitchParam p;
    Job j;
    j.blendBody = "<offset sourceCropType=\"" + std::to_string(c.sourceCropType) + "\"><pano>" +
                  offset + "</pano></offset>";
    ASSERT_TRUE(Parse(p, j).ok);
    EXPECT_EQ(p.blend.panoOffset, c.expected);
    EXPECT_EQ(p.blend.stereoLeftOffset, c.expected);

    // The same conversion must also apply to originalOffset, which the reader takes from a
    // calibration element.
    StitchParam q;
    j.blendBody = "<calibration optimize=\"1\" sourceCropType=\"" +
                  std::to_string(c.sourceCropType) + "\" originalOffset=\"" + offset + "\"/>";
    ASSERT_TRUE(Parse(q, j).ok);
    EXPECT_TRUE(q.blend.hasCalibration);
    EXPECT_EQ(q.blend.originalOffset, c.expected);
  }
  StitchParam q;
  Job j;
  // This calibration has no optimize attribute, so the original offset is left out while the other
  // attributes are still read.
  j.blendBody = "<calibration sourceCropType=\"3\" originalOffset=\"" + offset +
                "\" savedOffsetPath=\"/s.txt\" lensVersion=\"2\" useDefaultCircle=\"1\"/>";
  ASSERT_TRUE(Parse(q, j).ok);
  EXPECT_EQ(q.blend.originalOffset, "") << "read only when optimizing";
  EXPECT_EQ(q.blend.savedOffsetPath, "/s.txt");
  EXPECT_EQ(q.blend.lensVersion, 2);
  EXPECT_TRUE(q.blend.useDefaultCircle);
}

TEST(StitchParamReader, VideoGroupsAndTheirScope) {
  StitchParam p;
  Job j;
  j.inputAttrs = R"(type="video" lensCount="2")";
  j.inputBody = R"(<validScope start="1.5" end="9"/>
      <videoGroup ptsOffset="0.25" enable="false"><file src="a.mp4"/><file src="b.mp4"/>
      <trim start="2" end="8"/></videoGroup>
      <videoGroup><file src="c.mp4"/></videoGroup>
      <videoGroup><file src="d.mp4"/><file src="e.mp4"/></videoGroup><audio src="s.wav"/>
      <stitching enable="raw"/>)";
  ASSERT_TRUE(Parse(p, j).ok);
  EXPECT_FLOAT_EQ(p.input.validScopeStart, 1.5f);
  EXPECT_FLOAT_EQ(p.input.validScopeEnd, 9.f);
  // The group with only c.mp4 is shorter than lensCount 2 and is dropped, not treated as an error,
  // because other groups are complete. Index 1 below is therefore the group with d.mp4 and e.mp4.
  ASSERT_EQ(p.input.fileGroups.size(), 2u);
  // Groups are held by base pointer; the offset, trim and enable fields exist only on video
  // groups, so they are reached through a cast.
  auto* v = dynamic_cast<VideoFileGroup*>(p.input.fileGroups[0].get());
  ASSERT_NE(v, nullptr);
  EXPECT_DOUBLE_EQ(v->ptsOffset, 0.25);
  EXPECT_FALSE(v->enable);
  EXPECT_FLOAT_EQ(v->trimStart, 2.f);
  EXPECT_FLOAT_EQ(v->trimEnd, 8.f);
  auto* w = dynamic_cast<VideoFileGroup*>(p.input.fileGroups[1].get());
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->enable);
  EXPECT_EQ(p.input.audioSrc, "s.wav");
  EXPECT_EQ(p.input.enableStitching, 0) << "video reads no stitching element";
  EXPECT_FALSE(p.blend.enableVantrel);
}

// Fills a folder with good and misleading names for the index scan. The largest usable index is 7;
// the others have an index that is far too large, negative or not a number, or do not follow the
// pattern.
class TimelapseScan : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    for (const char* name : {"origin_3_0.jpg", "origin_7_1.jpg", "origin_999999999_0.jpg",
                             "originX_-5_0.jpg", "origin_2_x_y.jpg", "other.txt", "origin_abc_0"}) {
      std::ofstream(dir_ / name) << "x";
    }
  }
  // The timelapse element is added after the given groups, so a test passes only the image groups.
  Job TimelapseJob(const std::string& groups) const {
    Job j;
    j.inputAttrs = R"(type="timelapse" lensCount="2")";
    j.inputBody = groups + R"(<timelapse interval="5" enable="both"/>)";
    return j;
  }
  std::string Group(const std::string& a, const std::string& b) const {
    return "<imageGroup><file src=\"" + dir_ / a + "\"/><file src=\"" + dir_ / b +
           "\"/></imageGroup>";
  }
  vlm_test::TempDir dir_{"stitch_timelapse"};
};

TEST_F(TimelapseScan, GroupsForEveryIndexFromOneToTheLargestName) {
  StitchParam p;
  // The placeholder %d is replaced by each index from 1 to 7. The folder holds only a few of these
  // files and no DNG, so the groups describe expected names and do not prove that a file exists.
  const Parsed r = Parse(p, TimelapseJob(Group("origin_%d_0.jpg", "origin_%d_1.jpg") +
                                         Group("origin_%d_0.dng", "origin_%d_1.dng")));
  ASSERT_TRUE(r.ok) << r.err;
  ASSERT_EQ(p.input.fileGroups.size(), 7u) << "indices 1 to 7; the stray index is skipped";
  EXPECT_EQ(p.input.fileGroups[0]->files[0], dir_ / "origin_1_0.jpg");
  EXPECT_EQ(p.input.fileGroups[6]->files[1], dir_ / "origin_7_1.jpg");
  EXPECT_EQ(p.input.rawFileGroups.size(), 7u);
  EXPECT_NE(r.err.find("origin_999999999_0.jpg"), std::string::npos) << "a W record names it";
  EXPECT_FLOAT_EQ(p.input.interval, 5.f);
  EXPECT_EQ(p.input.enableStitching, 2);
}

TEST_F(TimelapseScan, PatternsWithoutAPlaceholderAreUsedAsTheyAre) {
  StitchParam p;
  const Parsed r = Parse(p, TimelapseJob(Group("fixed_0.jpg", "%") + "<timelapse/>"));
  ASSERT_TRUE(r.ok) << r.err;
  // The number of groups comes from the names found in the folder, not from the patterns, so a
  // pattern without a placeholder repeats the same path in all 7 groups.
  ASSERT_EQ(p.input.fileGroups.size(), 7u);
  EXPECT_EQ(p.input.fileGroups[2]->files[0], dir_ / "fixed_0.jpg");
  EXPECT_EQ(p.input.fileGroups[2]->files[1], dir_ / "3") << "a trailing '%' becomes the index";
}

TEST(StitchParamReader, TimelapseInAFolderThatCannotBeListed) {
  StitchParam p;
  Job j;
  j.inputAttrs = R"(type="timelapse" lensCount="1")";
  j.inputBody = R"(<imageGroup><file src="/nonexistent/dir/origin_%d_0.dng"/></imageGroup>)";
  ASSERT_TRUE(Parse(p, j).ok);
  // With no names to scan, the largest index falls back to 1 instead of failing the read, and the
  // DNG pattern goes to the raw groups.
  ASSERT_EQ(p.input.rawFileGroups.size(), 1u) << "only index 1";
  EXPECT_EQ(p.input.rawFileGroups[0]->files[0], "/nonexistent/dir/origin_1_0.dng");
  EXPECT_FLOAT_EQ(p.input.interval, 3.f) << "a missing timelapse element";
}

TEST(StitchParamReader, RawHdrModelFilesBesideTheProgram) {
  char buf[1024];
  uint32_t size = sizeof(buf);
  // The call returns non-zero when the buffer is too small, so the path is complete once this
  // holds. The reader looks for the models folder in the same directory.
  ASSERT_EQ(_NSGetExecutablePath(buf, &size), 0);
  std::string dir(buf);
  dir = dir.substr(0, dir.rfind('/'));
  Job j;
  j.inputAttrs = R"(type="raw" lensCount="2" generation="ostra2")";
  {
    // This read must come before the files are created: it shows that missing models switch the
    // mode off with a message but do not fail the job.
    StitchParam p;
    const Parsed r = Parse(p, j);
    ASSERT_TRUE(r.ok);
    EXPECT_FALSE(p.blend.enableVantrel);
    EXPECT_NE(r.out.find("please check model file or lut file"), std::string::npos);
  }
  // Only this test creates the files, and removes them again.
  std::filesystem::create_directories(dir + "/models");
  // One letter is enough as content, since these reads test only that the files are there.
  std::ofstream(dir + "/models/ostra2_lut.ilp") << "l";
  std::ofstream(dir + "/models/ostra2_ai_raw.vlm") << "m";
  StitchParam p;
  const Parsed r = Parse(p, j);
  StitchParam q;
  Job first = j;
  // Same files, other generation: this separates the two conditions, as the paths are filled in
  // but the mode stays off.
  first.inputAttrs = R"(type="image" lensCount="2" generation="ostra")";
  const Parsed rq = Parse(q, first);
  // Removed before any assertion on the results, because a failed assertion returns at once and
  // would leave files that break the first read of the next run.
  std::filesystem::remove_all(dir + "/models");
  ASSERT_TRUE(r.ok && rq.ok);
  EXPECT_TRUE(p.blend.enableVantrel);
  EXPECT_EQ(p.blend.lutPath, dir + "/models/ostra2_lut.ilp");
  EXPECT_EQ(p.blend.modelPath, dir + "/models/ostra2_ai_raw.vlm");
  EXPECT_FALSE(q.blend.enableVantrel) << "generation ostra, files present";
  EXPECT_EQ(q.blend.lutPath, dir + "/models/ostra2_lut.ilp") << "paths stay";
}

TEST(StitchParamReader, HostileDocumentsNeverThrow) {
  Job tenMb;
  // 10 << 20 is 10485760 characters in one attribute, which must be read successfully and not just
  // survive.
  tenMb.inputAttrs += " fwVersion=\"" + std::string(10 << 20, 'v') + "\"";
  Job badNumbers;
  // These numbers are out of range, not finite or no numbers at all. The job is still expected to
  // succeed, because such texts count as missing; "1e400" as lensCount reads as the integer 1.
  badNumbers.inputAttrs = R"(type="burst" lensCount="1e400" generation="")";
  badNumbers.inputBody += R"(<burst usedNums="nan" amount="-inf" threshold="0x7fffffffff"/>)";
  badNumbers.blendAttrs = R"(vr180Yaw="1e39" templateBlendAngle="1e400" blendAlgorithm="-")";
  badNumbers.blendBody += R"(<capture time="-1e400" index="99999999999"/>)";
  badNumbers.middle = R"(<gyro version="1e400" delayTime="nan"><timeOffset>--1</timeOffset>
      <sts_group><start_ts>inf</start_ts></sts_group><imu_rotation x="1e300"/></gyro>)";
  badNumbers.outputAttrs = R"(dst="x" type="video" fps_num="1e9999" width="-1e400")";
  badNumbers.outputBody = R"(<video fps="1e308" bitrate="1e39"/>)";
  badNumbers.tail = R"(<color brightness="9999999999"/><gps><data status="abc"/></gps>)";
  Job negative;
  negative.inputAttrs = R"(type="timelapse" lensCount="-5")";
  std::string deep;
  // A hundred thousand open elements would exhaust the stack of a reader that recurses without a
  // depth limit, so the read has to end with an error.
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  };
  // The binary text gives its length of 5 explicitly because it contains a zero byte, which would
  // otherwise end the string after the first character. The last row is accepted: what follows the
  // closing root tag is not read as part of the job.
  const Case cases[] = {
      {"empty", "", false},
      {"not xml", "\x01\x02 hello { json: 1 }", false},
      {"binary", std::string("<\0\xff\xfe>", 5), false},
      {"truncated", Job().Text().substr(0, 80), false},
      {"deep nesting", "<stitchParam>" + deep, false},
      {"deep nesting closed", "<stitchParam>" + deep + std::string(100000 * 4, ' '), false},
      {"ten megabyte attribute", tenMb.Text(), true},
      {"bad numbers", badNumbers.Text(), true},
      {"negative lens count timelapse", negative.Text(), false},
      {"text after the root", Job().Text() + "&amp;&#0;&#xFFFFFFFF;<x", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StitchParam p;
    Parsed r;
    // Exceptions are checked apart from the result, since a refusal has to arrive as a false flag.
    EXPECT_NO_THROW(r = ParseInto(p, c.text));
    // The log is cut to 400 characters so that a failure on one of the very large documents stays
    // readable.
    EXPECT_EQ(r.ok, c.ok) << r.err.substr(0, 400);
  }
}

}  // namespace
