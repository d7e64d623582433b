// The window's pure rules: the two time forms, the time code read back, the failure texts and
// the quaternion saved for a sphere rotation.
#include <algorithm>
#include <cmath>
#include <string>

#include <gtest/gtest.h>
#include <glm/gtc/matrix_transform.hpp>

#include "previewer/previewer_window.h"
#include "stitch/stitch_error_code.h"

namespace {

TEST(PreviewerWindowTimes, ShortAndTimeCodeForms) {
  struct Case {
    qint64 ms;
    const char* shortForm;
    const char* timeCode;
  } cases[] = {
      {0, "00:00:00", "00:00:00.00"},
      {3723450, "01:02:03", "01:02:03.45"},
      {65370, "00:01:05", "00:01:05.37"},
      {59999, "00:00:59", "00:00:60.00"},  // seconds rounded by the two-decimal form only
      {1000, "00:00:01", "00:00:01.00"},
      {36000000, "10:00:00", "10:00:00.00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PreviewerWindow::shortTimeStr(c.ms).toStdString(), c.shortForm) << c.ms;
    EXPECT_EQ(PreviewerWindow::timeCodeStr(c.ms).toStdString(), c.timeCode) << c.ms;
  }
}

TEST(PreviewerWindowTimes, TimeCodeBackToMilliseconds) {
  struct Case {
    const char* text;
    qint64 ms;
  } cases[] = {
      {"00:01:05.37", 65370},
      {"01:02:03.45", 3723450},
      {"00:00:00.00", 0},
      {"ab", 0},          // shorter than three characters
      {"", 0},
      {"abc", 0},         // no numbers in it
      {"00:00:01.5", 1500},
      {"99999999999:00:00", 0},  // hours beyond int: read as 0
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PreviewerWindow::timeCodeStr2Ms(c.text), c.ms) << c.text;
  }
}

TEST(PreviewerWindowTimes, TimeCodeRoundTripKeepsTenMilliseconds) {
  for (qint64 ms : {10LL, 120LL, 65370LL, 3599990LL, 3723450LL}) {
    EXPECT_EQ(PreviewerWindow::timeCodeStr2Ms(PreviewerWindow::timeCodeStr(ms)), ms) << ms;
  }
}

TEST(PreviewerWindowErrors, FailureTexts) {
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {1000, "Invalid input params"},   {1001, "Invalid command line arguments"},
      {1002, "Insufficient memory"},    {1003, "Failed to open source file"},
      {1004, "Checkboard images not enough"}, {1005, "Invalid intrinsic params"},
      {1006, ""},                       {1007, "Failed to write to disk"},
      {1008, "Image is empty"},         {1009, "Matching point isn't enough"},
      {1010, "Invalid depth map params"}, {1011, "Invalid extrinsic params"},
      {1012, "Failed to init stitcher library"}, {1013, "Invalid preview source"},
      {1014, "Insufficient disk space"}, {1015, "Failed on frame blending"},
      {1016, "Unknown error"},          {999, ""}, {1017, ""}, {-1, ""},
  };
  for (const Case& c : cases) EXPECT_STREQ(StitchErrorText(c.code), c.text) << c.code;
}

TEST(PreviewerWindowRotation, QuaternionOfSphereRotation) {
  const float s = std::sqrt(0.5f);
  struct Case {
    const char* name;
    glm::mat4 rotation;
    glm::dvec4 xyzw;
  } cases[] = {
      {"identity", glm::mat4(1.0f), {0, 0, 0, 1}},
      {"90 about y", glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(0, 1, 0)),
       {0, s, 0, s}},
      {"-90 about y", glm::rotate(glm::mat4(1.0f), glm::radians(-90.0f), glm::vec3(0, 1, 0)),
       {0, -s, 0, s}},
      {"90 about x", glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(1, 0, 0)),
       {s, 0, 0, s}},
      {"90 about z", glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(0, 0, 1)),
       {0, 0, s, s}},
      // Trace -1: x, y and z compete; x is the largest component.
      {"180 about x", glm::rotate(glm::mat4(1.0f), glm::radians(180.0f), glm::vec3(1, 0, 0)),
       {1, 0, 0, 0}},
      {"180 about z", glm::rotate(glm::mat4(1.0f), glm::radians(180.0f), glm::vec3(0, 0, 1)),
       {0, 0, 1, 0}},
      // The translation column plays no part.
      {"translated", glm::translate(glm::mat4(1.0f), glm::vec3(3, 4, 5)), {0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    const glm::dvec4 q = PreviewerWindow::rotationQuaternion(c.rotation);
    // q and -q are the same rotation; which one comes out depends on the float rounding of
    // the matrix (a quarter turn has two equal largest candidates).
    const double distance = std::min(glm::length(q - c.xyzw), glm::length(q + c.xyzw));
    EXPECT_NEAR(distance, 0, 1e-6) << c.name;
    EXPECT_NEAR(glm::length(q), 1.0, 1e-6) << c.name;
  }
}

}  // namespace
