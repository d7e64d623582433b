#include "iosource/CommonDef.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>

#include "iosource/test/media_test_support.h"

extern "C" {
#include <libavutil/md5.h>
}

namespace vlm {
namespace {

using test::LogCapture;

TEST(MD5HashKey, ReproducesTheRfc1321Vectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
       "0",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [input, key] : cases) EXPECT_EQ(GenerateMD5HashKey(input), key) << input;
  EXPECT_EQ(GetMD5HashKeyLength(), 32);
}

// Every length around the 64-byte block and the 56-byte padding boundary, against FFmpeg's MD5.
TEST(MD5HashKey, MatchesAnIndependentMd5AtEveryLength) {
  const std::vector<uint8_t> bytes = test::PatternBytes(300);
  for (size_t length = 0; length <= bytes.size(); ++length) {
    const std::string input(reinterpret_cast<const char*>(bytes.data()), length);
    uint8_t digest[16];
    av_md5_sum(digest, bytes.data(), static_cast<size_t>(length));
    char hex[33];
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    const std::string key = GenerateMD5HashKey(input);
    ASSERT_EQ(key, std::string(hex)) << "length " << length;
    ASSERT_EQ(key.size(), 32u);
  }
}

TEST(IOSourceParam, EnableBufferingNeedsRoomToReadAhead) {
  struct Case {
    int buffer;
    int back;
    bool enabled;
  };
  const Case cases[] = {
      {1048576, 0, true}, {1048576, 65536, true}, {100, 98, true},
      {0, 0, false},      {-1, 0, false},         {4096, -1, false},
      {4096, 4096, false},  // the ring would abort on it
      {4096, 4095, false},  // the ring would never have room to fill
      {1, 0, false},        {4096, 5000, false},
  };
  for (const Case& c : cases) {
    IOSourceParam param;
    LogCapture capture;
    param.EnableBuffering(c.buffer, c.back);
    const std::string out = capture.Stop();
    EXPECT_EQ(param.enable_buffering, c.enabled) << c.buffer << "/" << c.back;
    if (c.enabled) {
      EXPECT_EQ(param.buffer_size, c.buffer);
      EXPECT_EQ(param.back_read_size, c.back);
      EXPECT_EQ(out, "");
    } else {
      EXPECT_EQ(param.buffer_size, 0);
      EXPECT_EQ(param.back_read_size, 0);
      EXPECT_NE(out.find(" W CommonDef.cc:"), std::string::npos) << out;
      EXPECT_NE(out.find("invalid argument, bufferSize:" + std::to_string(c.buffer) +
                         " backSize:" + std::to_string(c.back) + "\n"),
                std::string::npos)
          << out;
    }
  }
}

TEST(IOSourceParam, DefaultsAndCustomSourceFlags) {
  IOSourceParam param;
  EXPECT_TRUE(param.uri.empty());
  EXPECT_TRUE(param.allow_partial_read);
  EXPECT_EQ(param.network_id, INT32_MIN);
  EXPECT_FALSE(param.IsCustomSource());
  param.enable_reconnect = true;
  EXPECT_FALSE(param.IsCustomSource());

  bool IOSourceParam::*const flags[] = {&IOSourceParam::enable_format_parse_cache,
                                        &IOSourceParam::enable_file_cache,
                                        &IOSourceParam::enable_buffering,
                                        &IOSourceParam::enable_dispose};
  for (auto flag : flags) {
    IOSourceParam p;
    p.*flag = true;
    EXPECT_TRUE(p.IsCustomSource());
  }
}

TEST(IOSourceParam, EnableFileCacheNeedsARootAndTurnsTheProbeCacheOff) {
  IOSourceParam param;
  param.enable_format_parse_cache = true;
  {
    LogCapture capture;
    param.EnableFileCache(DiskCacheSetting());
    EXPECT_NE(capture.Stop().find("empty cache dir:\n"), std::string::npos);
  }
  EXPECT_FALSE(param.enable_file_cache);
  EXPECT_TRUE(param.enable_format_parse_cache);

  param.EnableFileCache(DiskCacheSetting("/cache/root", DiskCacheSetting::kBgmCache));
  EXPECT_TRUE(param.enable_file_cache);
  EXPECT_FALSE(param.enable_format_parse_cache);
  EXPECT_EQ(param.cache_setting.root_dir, "/cache/root");
  EXPECT_EQ(param.cache_setting.cache_dir, "/cache/root/bgmcache");
  EXPECT_EQ(param.cache_setting.category, DiskCacheSetting::kBgmCache);
}

TEST(IOSourceParam, ToStringListsTheEnabledPieces) {
  IOSourceParam plain;
  plain.uri = "/media/a.mp4";
  EXPECT_EQ(plain.ToString(), "{ uri: /media/a.mp4 }");

  IOSourceParam all;
  all.uri = "http://user:pw@cdn.example/v/a.mp4?sig=abc";
  all.EnableBuffering(1048576, 65536);
  all.enable_dispose = true;
  all.EnableFileCache(DiskCacheSetting("/c", DiskCacheSetting::kBgmCache));
  EXPECT_EQ(all.ToString(),
            "{ uri: http://cdn.example/v/a.mp4 enable buffering, buffer size: 1048576, back read "
            "size: 65536 enable dispose enable filecache, dir: /c/bgmcache category: bgmcache }");

  IOSourceParam probe;
  probe.uri = "u";
  probe.enable_format_parse_cache = true;
  probe.cache_setting = DiskCacheSetting("/p/", DiskCacheSetting::kFormatParse);
  EXPECT_EQ(probe.ToString(),
            "{ uri: u enable format parse cache, dir: /p/formatparse category: formatparse }");
}

TEST(DiskCacheSetting, CategoriesGiveFolderAndLimits) {
  constexpr int64_t kMiB = 1024 * 1024;
  struct Case {
    int32_t category;
    const char* folder;
    int64_t directory_limit;
    int64_t file_limit;
  };
  const Case cases[] = {
      {0, "defaultfilecache", 512 * kMiB, 0}, {1, "bgmcache", 512 * kMiB, 30 * kMiB},
      {2, "extrainfocache", 400 * kMiB, 0},   {3, "formatparse", 512 * kMiB, 0},
      {4, "unknowncategory", 512 * kMiB, 0},  {-1, "unknowncategory", 512 * kMiB, 0},
  };
  for (const Case& c : cases) {
    const DiskCacheSetting setting("/root", static_cast<DiskCacheSetting::Category>(c.category));
    EXPECT_EQ(setting.cache_dir, std::string("/root/") + c.folder) << c.category;
    EXPECT_EQ(setting.GetDirectorySizeLimit(), c.directory_limit) << c.category;
    EXPECT_EQ(setting.GetSingleFileSizeLimit(), c.file_limit) << c.category;
    EXPECT_EQ(DiskCacheSetting::GetCategoryFolderName(c.category), c.folder);
  }
  const DiskCacheSetting by_default;
  EXPECT_EQ(by_default.root_dir, "");
  EXPECT_EQ(by_default.cache_dir, "defaultfilecache");
  EXPECT_EQ(by_default.category, DiskCacheSetting::kDefaultFileCache);
}

TEST(UrlForLog, DropsUserInfoQueryAndFragment) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://user:secret@host:8080/a/b.mp4?token=x#t", "http://host:8080/a/b.mp4"},
      {"https://host/a.mp4?sig=1", "https://host/a.mp4"},
      {"https://u@host", "https://host"},
      {"https://host?x=1", "https://host"},
      {"rtmp://a:b@live.example/app/key", "rtmp://live.example/app/key"},
      {"http://host/p@q/file", "http://host/p@q/file"},
      {"/local/dir/file?.mp4", "/local/dir/file?.mp4"},
      {"relative/a.mp4", "relative/a.mp4"},
      {"/weird/a://b?c", "/weird/a://b?c"},
      {"", ""},
  };
  for (const auto& [url, shown] : cases) EXPECT_EQ(UrlForLog(url), shown) << url;
}

TEST(CacheFileHelpers, CreateDirectoryLogsOnlyWhenItHasWork) {
  test::TempDir dir;
  ASSERT_TRUE(dir.ok());
  {
    LogCapture capture;
    EXPECT_TRUE(CreateDiretoryIfNotExist(dir.path()));
    EXPECT_EQ(capture.Stop(), "");
  }
  const std::string nested = dir.File("a/b/c");
  {
    LogCapture capture;
    EXPECT_TRUE(CreateDiretoryIfNotExist(nested));
    EXPECT_NE(capture.Stop().find("create directory: " + nested + "\n"), std::string::npos);
  }
  struct stat st {};
  EXPECT_EQ(stat(nested.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));

  ASSERT_TRUE(test::WriteBytes(dir.File("plain"), {1, 2, 3}));
  const std::string under_file = dir.File("plain/sub");
  LogCapture capture;
  EXPECT_FALSE(CreateDiretoryIfNotExist(under_file));
  const std::string out = capture.Stop();
  const std::string line = "failed create directory: " + under_file + ", err: ";
  const size_t at = out.find(line);
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_GT(out.find('\n', at), at + line.size()) << "no error text: " << out;
}

TEST(CacheFileHelpers, DeleteFileIsNotRecursive) {
  test::TempDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_TRUE(test::WriteBytes(dir.File("slice_0"), {1}));
  EXPECT_TRUE(SimpleCacheDeleteFile(dir.File("slice_0")));
  EXPECT_TRUE(SimpleCacheDeleteFile(dir.File("slice_0")));  // already gone
  ASSERT_TRUE(CreateDiretoryIfNotExist(dir.File("full")));
  ASSERT_TRUE(test::WriteBytes(dir.File("full/x"), {1}));
  EXPECT_FALSE(SimpleCacheDeleteFile(dir.File("full")));
  EXPECT_EQ(test::ReadBytes(dir.File("full/x")).size(), 1u);
}

}  // namespace
}  // namespace vlm
