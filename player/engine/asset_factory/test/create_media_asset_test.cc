#include <gtest/gtest.h>

#include "asset_factory/CreateMediaAsset.h"
#include "asyn_asset/AsynMediaAsset.h"
#include "iosource/test/media_test_support.h"

namespace vlm {
namespace {

TEST(CreateMediaAssetTest, ChoosesTheAssetKind) {
  test::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string localList = dir.File("local.json");
  const std::string localText =
      R"({"EmuVersion":1,"playlist":[{"url":"/tmp/a.mp4","totalSrcDurationMs":1000}]})";
  const std::string remoteText =
      R"({"EmuVersion":1,"playlist":[{"url":"http://h/a.mp4","totalSrcDurationMs":1000}]})";
  ASSERT_TRUE(
      test::WriteBytes(localList, std::vector<uint8_t>(localText.begin(), localText.end())));

  IOSourceParam buffered;
  buffered.EnableBuffering(2000000, 200000);
  ASSERT_TRUE(buffered.enable_buffering);
  const IOSourceParam plain;
  auto session = std::make_shared<PreviewCacheSession>();
  struct Case {
    const char* name;
    std::string url;
    const IOSourceParam* param;
    bool withSession;
    bool wantAsyn;
  };
  const std::vector<Case> cases = {
      {"buffered remote", "http://h/v.mp4", &buffered, true, true},
      {"buffered local file", "/tmp/v.mp4", &buffered, true, true},
      {"no session", "http://h/v.mp4", &buffered, false, false},
      {"not buffered", "http://h/v.mp4", &plain, true, false},
      {"inline playlist of local segments", "EmuJson:" + localText, &buffered, true, false},
      {"playlist file of local segments", localList, &buffered, true, false},
      {"inline playlist of remote segments", "EmuJson:" + remoteText, &buffered, true, true},
      {"unreadable playlist", dir.File("missing.json"), &buffered, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<AbstractMediaAsset> asset =
        CreateMediaAsset(c.url, *c.param, c.withSession ? session : nullptr, 0);
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(dynamic_cast<AsynMediaAsset*>(asset.get()) != nullptr, c.wantAsyn);
    EXPECT_EQ(dynamic_cast<MediaAsset*>(asset.get()) != nullptr, !c.wantAsyn);
    EXPECT_EQ(asset->GetUrl(), c.url);
  }
}

}  // namespace
}  // namespace vlm
