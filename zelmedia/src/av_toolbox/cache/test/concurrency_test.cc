// Concurrent use of both caches, for ThreadSanitizer: data races and lock-order inversions
// between the managers, the shared resources and the caches show up here.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "cache/FormatCacheManager.h"
#include "cache/file_cacher_manager.h"
#include "cache/test/cache_test_support.h"
#include "kerfabase/file_util.h"

namespace vlm {
namespace {

using test::PatternBytes;
using test::TempDir;

constexpr int kThreads = 6;

// Threads that share one cacher write disjoint ranges and read them back, while others ask the
// manager for, mark and remove other caches of the same folder.
TEST(CacheConcurrency, DiskCachersAndTheirManagerUnderConcurrentUse) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const DiskCacheSetting setting(dir.path(), DiskCacheSetting::kDefaultFileCache);
  auto manager = std::make_unique<FileCacherMananger>(setting);
  constexpr int64_t kChunk = 300000;  // several chunks per slice, several slices per thread
  constexpr int kChunksPerThread = 8;
  const std::vector<uint8_t> data = PatternBytes(kThreads * kChunksPerThread * kChunk);
  const std::string url = "https://media.test/shared.mp4";
  std::atomic<int> failures{0};

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kChunksPerThread; ++i) {
        auto cacher = manager->GetOrCreateCache(url + "?t=" + std::to_string(t),
                                                {static_cast<int64_t>(data.size()), 1});
        if (cacher == nullptr) {
          ++failures;
          continue;
        }
        const int64_t offset = (static_cast<int64_t>(i) * kThreads + t) * kChunk;
        if (cacher->WriteData(offset, data.data() + offset, kChunk) != 0) ++failures;
        std::vector<uint8_t> back(static_cast<size_t>(kChunk));
        int64_t n = kChunk;
        if (cacher->ReadData(offset, back.data(), &n) != 0 || n != kChunk ||
            !std::equal(back.begin(), back.end(), data.begin() + offset)) {
          ++failures;
        }
        cacher->metainfo()->filesize.load();  // read without the lock, as the caching source does
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 40; ++i) {
      const std::string other = "https://media.test/other" + std::to_string(i % 4);
      auto cacher = manager->GetOrCreateCache(other, {1000, 1});
      const uint8_t byte = static_cast<uint8_t>(i);
      if (cacher != nullptr) cacher->WriteData(i % 1000, &byte, 1);
      cacher.reset();
      manager->RemoveCache(other, i % 2 == 0);
      manager->GetCache(other);
      manager->RemoveCache(url, true);  // the shared cache is in use or marked; never deleted now
      manager->GetCache(url);
    }
  });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);

  // Every chunk is on disk in one cache for the next run.
  manager.reset();
  FileCacherMananger next(setting);
  auto cacher = next.GetCache(url);
  ASSERT_NE(cacher, nullptr);
  std::vector<uint8_t> all(data.size());
  int64_t done = 0;
  while (done < static_cast<int64_t>(all.size())) {
    int64_t n = static_cast<int64_t>(all.size()) - done;
    ASSERT_EQ(cacher->ReadData(done, all.data() + done, &n), 0);
    ASSERT_GT(n, 0) << "gap at " << done;
    done += n;
  }
  EXPECT_EQ(all, data);
}

// Sources read and write probe caches while demuxer threads get, commit and remove them and
// the write thread serialises them.
TEST(CacheConcurrency, ProbeCachesAndTheirManagerUnderConcurrentUse) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  auto manager = std::make_unique<FormatCacheManager>(dir.path());
  const std::vector<uint8_t> data = PatternBytes(64 * 1024);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 30; ++i) {
        const std::string url = "https://media.test/" + std::to_string((t + i) % 9) + "?q=" +
                                std::to_string(t);
        auto cache = manager->GetOrCreateCache(url);
        auto proxy = std::make_shared<MemcacheProxy>(cache);
        proxy->SetSourceInfo({static_cast<int64_t>(data.size()), 1});
        const int64_t offset = (i * 4096) % static_cast<int64_t>(data.size() - 4096);
        proxy->WriteData(offset, rtc::ArrayView<const uint8_t>(data.data() + offset, 4096));
        std::vector<uint8_t> back(4096);
        size_t read = 0;
        proxy->ReadData(offset, rtc::ArrayView<uint8_t>(back.data(), back.size()), &read);
        if (read > 0 && !std::equal(back.begin(), back.begin() + static_cast<long>(read),
                                    data.begin() + offset)) {
          ++failures;
        }
        proxy->enabled_.exchange(false);
        if (i % 5 == 4) {
          cache->SetSourceError(-5);
          manager->Remove(url, "");
        } else {
          manager->Commit(cache);
        }
        manager->GetCache(url);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  manager.reset();  // waits for every write and removal
  EXPECT_EQ(failures.load(), 0);

  // Whatever reached the disk is a whole, loadable file.
  for (const std::string& name : kerfa::GetFileListInDirectory(dir.path() + "/formatparse")) {
    ASSERT_EQ(name.find('.'), std::string::npos) << "temporary file left: " << name;
    auto bytes = ReadBinaryFile(dir.path() + "/formatparse/" + name);
    ASSERT_NE(bytes, nullptr);
    EXPECT_NE(FormatMemcache::CreateFromMemory(
                  rtc::ArrayView<const uint8_t>(bytes->data(), bytes->size())),
              nullptr)
        << name;
  }
}

}  // namespace
}  // namespace vlm
