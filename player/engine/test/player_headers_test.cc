// The build of this program includes every header of the player's folders in one translation
// unit (generated beside it): a type defined twice under one name does not compile.
#include <gtest/gtest.h>

#include "engine/event_dispatcher.h"

TEST(PlayerHeadersTest, EveryHeaderBuildsInOneUnit) {
  vlm::MediaSampleMeta meta;
  EXPECT_EQ(meta.clip_index, -1);
}
