/*
 * Pins the repeat rule from two sides: a table compares hand-made stamps, and a sample record then
 * goes through MakeFrameStamp and the metadata overload.
 */
#include "Util/Image/FrameRepeat.h"

#include <gtest/gtest.h>

using zelrender::FrameStamp;
using zelrender::IsRepeatFrame;

TEST(IsRepeatFrameTest, IdentityAndTimeRules) {
  // The values fill first source, second source, serial id and time in declaration order; stream
  // keeps its default.
  const FrameStamp base{3, 1, 7, 100.0};
  struct Case {
    const char* name;
    FrameStamp a, b;
    bool repeat;
  };
  // Most rows change one field against base. The exact 0.001 row uses 0.001 and 0.0 because their
  // difference is exact, whereas near 100 rounding could move it off the limit.
  const Case cases[] = {
      {"same", base, base, true},
      {"time within 0.001", {3, 1, 7, 100.0009}, base, true},
      {"time exactly 0.001 apart", {3, 1, 7, 0.001}, {3, 1, 7, 0.0}, false},
      {"time later", {3, 1, 7, 100.5}, base, false},
      {"other first source", {4, 1, 7, 100.0}, base, false},
      {"other second source", {3, 2, 7, 100.0}, base, false},
      {"other serial id", {3, 1, 8, 100.0}, base, false},
      {"unset serial id, even against itself", {3, 1, -1, 100.0}, {3, 1, -1, 100.0}, false},
      {"unset first source, even against itself", {-1, 1, 7, 100.0}, {-1, 1, 7, 100.0}, false},
      {"unset second source still compares", {3, -1, 7, 100.0}, {3, -1, 7, 100.0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsRepeatFrame(c.a, c.b), c.repeat);
  }
}

TEST(IsRepeatFrameTest, StampsFromSampleRecords) {
  vlm::MediaSampleMeta meta;
  meta.clip_index = 1;
  meta.part_index = 0;
  meta.serial = 5;
  meta.stream = 1;
  meta.pts_ms = 40.0;
  const FrameStamp s = zelrender::MakeFrameStamp(meta);
  EXPECT_EQ(s.serialId, 5);
  EXPECT_EQ(s.stream, 1);
  EXPECT_EQ(s.firstSourceId, 1);
  EXPECT_EQ(s.secondSourceId, 0);
  EXPECT_TRUE(IsRepeatFrame(meta, meta));
  // Another request's serial, or a sample no clip reader stamped, is never a repeat.
  vlm::MediaSampleMeta later = meta;
  later.serial = 6;
  EXPECT_FALSE(IsRepeatFrame(later, meta));
  vlm::MediaSampleMeta unstamped;
  // Both times are equal, so the refusal has to come from the identity fields.
  unstamped.pts_ms = 40.0;
  EXPECT_FALSE(IsRepeatFrame(unstamped, unstamped));
}
