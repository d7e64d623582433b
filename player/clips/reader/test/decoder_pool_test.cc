// The decoder pool and the frame output adapter over real decoding outputs of a fixture track:
// keys and order, background release (off the caller's thread, waited for on destruction),
// deferral while decoders are shared, the first sample from the start task, the sticky error
// and the decoder reports.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "cache/DecoderPool.h"
#include "reader/FrameOutputAdapter.h"
#include "av_toolbox/MediaAsset.h"
#include "reader/test/reader_test_support.h"

namespace vlm {
namespace {

using test::LogCapture;

// The asset is loaded once, on first use, and all tests of this file share the one track. A failed
// load is reported by EXPECT_EQ, since a lambda that returns a value cannot use ASSERT_EQ.
std::shared_ptr<MediaAssetTrack> FixtureTrack() {
  static std::shared_ptr<MediaAssetTrack> track = [] {
    auto asset = std::make_shared<MediaAsset>(test::VideoMp4(), 0);
    EXPECT_EQ(asset->Load(), nullptr);
    return asset->FirstTrackOfType(AVMEDIA_TYPE_VIDEO);
  }();
  return track;
}

// Blocks the thread that destroys it until released; records that thread.
struct ReleaseProbe {
  std::promise<std::thread::id> entered;
  std::shared_future<void> release;
  // The thread id is published before the wait, so a test can learn that the release has begun
  // while it is still held. A probe that was given no release future does not block.
  ~ReleaseProbe() {
    entered.set_value(std::this_thread::get_id());
    if (release.valid()) release.wait();
  }
};

// The probe lives in the callback's capture, so it is destroyed when the output lets go of that
// callback. This makes the end of a decoder visible and lets a test hold it up. By default the
// probe is null and nothing is observed.
std::shared_ptr<MediaAssetReaderFrameOutput> NewOutput(std::shared_ptr<ReleaseProbe> probe = {}) {
  OutputSettings settings;
  settings[OutputSettingKey::kEnableVideoHwaccel] = false;
  return std::make_shared<MediaAssetReaderFrameOutput>(
      FixtureTrack(), settings, [probe](const VideoDecoderInfo&) {});
}

TEST(DecoderPool, TakeByExactKeyInOrderAdded) {
  auto pool = std::make_shared<DecoderPool>();
  EXPECT_EQ(pool->TakeDecoder("a.mp4", "v:0"), nullptr);
  auto first = NewOutput(), second = NewOutput();
  pool->AddDecoder("a.mp4", "v:0", first);
  pool->AddDecoder("a.mp4", "v:0", second);
  // Both the uri and the track key have to match. Misses return null and leave the two pooled
  // items where they are.
  EXPECT_EQ(pool->TakeDecoder("a.mp4", "a:0"), nullptr);
  EXPECT_EQ(pool->TakeDecoder("b.mp4", "v:0"), nullptr);
  // Equal keys are served first in, first out, and taking an item removes it: the third take finds
  // nothing.
  EXPECT_EQ(pool->TakeDecoder("a.mp4", "v:0"), first);
  EXPECT_EQ(pool->TakeDecoder("a.mp4", "v:0"), second);
  EXPECT_EQ(pool->TakeDecoder("a.mp4", "v:0"), nullptr);
}

TEST(DecoderPool, ClearKeepsTheWantedAndReleasesTheRest) {
  // The jobs field is an upper bound for pending releases, not an exact count.
  struct Case {
    const char* name;
    std::vector<DecoderPool::DecoderItemInfo> wanted;
    size_t kept;
    size_t jobs;
  };
  const std::vector<Case> cases = {
      {"one of three", {{"b", "v:0"}}, 1, 2},
      {"none wanted", {}, 0, 3},
      {"a key not pooled", {{"z", "v:0"}}, 0, 3},
      {"two equal infos claim two items", {{"a", "v:0"}, {"a", "v:0"}}, 1, 2},
      {"all three", {{"c", "a:0"}, {"b", "v:0"}, {"a", "v:0"}}, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with three items under different keys. Only b is also held by the test, so
    // that it can be recognised later.
    auto pool = std::make_shared<DecoderPool>();
    auto b = NewOutput();
    pool->AddDecoder("a", "v:0", NewOutput());
    pool->AddDecoder("b", "v:0", b);
    pool->AddDecoder("c", "a:0", NewOutput());
    pool->ClearAllCannotReuseWith(c.wanted);
    EXPECT_EQ(pool->Size(), c.kept);
    // The releases run in the background and some may be done by now, so only the upper limit can
    // be checked. After the wait the count must be exactly 0.
    EXPECT_LE(pool->PendingReleaseJobs(), c.jobs);
    pool->WaitUselessDecodersReleased();
    EXPECT_EQ(pool->PendingReleaseJobs(), 0u);
    // One kept item implies a wanted list that is not empty, so front() is valid. The test of the
    // uri leaves out the case that kept a instead of b.
    if (c.kept == 1 && c.wanted.front().uri == "b") {
      EXPECT_EQ(pool->TakeDecoder("b", "v:0"), b);
    }
  }
}

TEST(DecoderPool, ReleaseRunsOffTheCallersThreadAndDestructionWaitsForIt) {
  std::promise<void> release;
  auto probe = std::make_shared<ReleaseProbe>();
  probe->release = release.get_future().share();
  // The future is taken before the probe is moved away below, as the test has no access to it
  // afterwards.
  std::future<std::thread::id> entered = probe->entered.get_future();
  auto pool = std::make_shared<DecoderPool>();
  // Moving the probe leaves the output as its only owner. With a copy held here, its destructor
  // would not run on the releasing thread and the wait for the id would hang.
  pool->AddDecoder("a", "v:0", NewOutput(std::move(probe)));
  pool->ClearAllCannotReuseWith({});
  const std::thread::id releaser = entered.get();  // the release is now held by the latch
  EXPECT_NE(releaser, std::this_thread::get_id());

  std::atomic<bool> destroyed{false};
  // Destroying the pool blocks until the release ends, and that needs release.set_value() from
  // this thread, so resetting the pool right here would deadlock.
  std::thread destroyer([&pool, &destroyed] {
    pool.reset();
    destroyed = true;
  });
  // The destructor cannot have returned while the release is held.
  EXPECT_FALSE(destroyed.load());
  // Lets the probe's destructor finish. The pool's destructor can then return, and the join ends.
  release.set_value();
  destroyer.join();
  EXPECT_TRUE(destroyed.load());
}

TEST(DecoderPool, AsyncWaitNeedsASharedOwnerAndEndsWithThePool) {
  DecoderPool onStack;
  // The call needs the pool to be owned by a shared_ptr. A pool on the stack has no such owner, so
  // it throws instead of starting a wait.
  EXPECT_THROW(onStack.WaitUselessDecodersReleasedAsync(), std::bad_weak_ptr);
  auto pool = std::make_shared<DecoderPool>();
  pool->WaitUselessDecodersReleased();  // no jobs: returns at once
  std::future<void> f = pool->WaitUselessDecodersReleasedAsync();
  ASSERT_TRUE(f.valid());
  // With no jobs pending the future has to become ready by itself. Otherwise the test would hang
  // here.
  f.wait();
}

// A file source prepared over the fixture and a clip of it.
struct AdapterRig {
  // The order of steps matters: the part index is set before the source is made from the clip, and
  // the source is prepared before its asset is asked for a track. The last argument of BuiltClip,
  // 4, is the value the decoder report test expects.
  explicit AdapterRig(AVType type = AVType::VIDEO, int partIndex = 0) {
    const bool audio = type == AVType::AUDIO;
    clip = test::BuiltClip(audio ? test::AudioWav() : test::VideoMp4(), type, 0, 2000, 2000, 4);
    clip->partIndex = partIndex;
    source = test::SourceFor(*clip);
    source->Prepare();
    track = source->GetAsset()->FirstTrackOfType(audio ? AVMEDIA_TYPE_AUDIO : AVMEDIA_TYPE_VIDEO);
  }
  std::unique_ptr<FrameOutputAdapter> Make(DecoderPool* pool, PreviewerNotifier notifier = {},
                                           OutputSettings settings = {}) {
    // Only this one key is overwritten, so other settings from the test, such as a wrong thread
    // count type, go through.
    settings[OutputSettingKey::kEnableVideoHwaccel] = false;
    // The adapter gets plain pointers to the clip, the source and the pool, so the rig and the
    // pool have to outlive it. The tests declare them first for that reason.
    return std::make_unique<FrameOutputAdapter>(track, clip.get(), source.get(), pool, notifier,
                                                settings, std::make_shared<Interrupter>());
  }
  std::shared_ptr<FileClip> clip;
  std::shared_ptr<FileSource> source;
  std::shared_ptr<MediaAssetTrack> track;
};

TEST(FrameOutputAdapter, ReusesAPooledDecoderAndReturnsItOnClose) {
  AdapterRig rig;
  auto pool = std::make_shared<DecoderPool>();
  auto pooled = NewOutput();
  // The key has to be the one the adapter looks up: the clip's uri and the first video track.
  pool->AddDecoder(rig.clip->GetUri(), "v:0", pooled);
  LogCapture log;
  auto adapter = rig.Make(pool.get());
  EXPECT_NE(log.Stop().find("init output reuse decoder. clip: "), std::string::npos);
  // The pooled decoder was taken out while the adapter was being built, before any sample was
  // asked for.
  EXPECT_EQ(pool->Size(), 0u);
  std::shared_ptr<MediaSample> first, second;
  ASSERT_EQ(adapter->NextSample(first), nullptr);
  ASSERT_EQ(adapter->NextSample(second), nullptr);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->frame_->pts, 0);  // from the start task, decoded to startPts 0
  EXPECT_GT(second->frame_->pts, first->frame_->pts);
  adapter->CloseOutput(false);
  // Closing without dropping puts back the same object under the same key, ready for the next
  // clip.
  EXPECT_EQ(pool->TakeDecoder(rig.clip->GetUri(), "v:0"), pooled);
}

TEST(FrameOutputAdapter, CloseWithOrWithoutPool) {
  struct Case {
    const char* name;
    AVType type;
    bool withPool;
    bool drop;
    size_t pooledAfter;
  };
  const std::vector<Case> cases = {
      {"dropped decoder leaves the pool unchanged", AVType::VIDEO, true, true, 0},
      {"kept decoder goes back", AVType::VIDEO, true, false, 1},
      {"no pool: only detached", AVType::VIDEO, false, false, 0},
      {"audio returns its output too", AVType::AUDIO, true, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AdapterRig rig(c.type);
    auto pool = std::make_shared<DecoderPool>();
    // A decoy under the audio key: if audio clips took from the pool, the size checked after
    // building the adapter would be 0.
    if (c.type == AVType::AUDIO) pool->AddDecoder(rig.clip->GetUri(), "a:0", NewOutput());
    auto adapter = rig.Make(c.withPool ? pool.get() : nullptr);
    // An audio clip never takes from the pool.
    EXPECT_EQ(pool->Size(), c.type == AVType::AUDIO ? 1u : 0u);
    // Removes the decoy, so that the final size counts only what CloseOutput returned. In the
    // video cases there is nothing under this key and the call changes nothing.
    pool->TakeDecoder(rig.clip->GetUri(), "a:0");
    EXPECT_TRUE(adapter->HasOutput());
    adapter->CloseOutput(c.drop);
    // The output is detached in all cases. The pool and the drop flag decide only whether it is
    // pooled again.
    EXPECT_FALSE(adapter->HasOutput());
    EXPECT_EQ(pool->Size(), c.pooledAfter);
  }
}

TEST(FrameOutputAdapter, SharingDefersUntilTheFirstSample) {
  AdapterRig rig;
  auto pool = std::make_shared<DecoderPool>();
  // Set before the adapter is built, because the choice between opening a decoder and waiting for
  // one is made there.
  pool->sharingActive_ = true;
  std::unique_ptr<FrameOutputAdapter> adapter;
  {
    LogCapture log;
    adapter = rig.Make(pool.get());
    EXPECT_NE(log.Stop().find("no available shared decoder in pool, wait.."), std::string::npos);
  }
  // The adapter exists without a decoder. The choice is put off, and nothing has failed.
  EXPECT_FALSE(adapter->HasOutput());
  // Another clip returns one meanwhile: the first sample takes it.
  auto returned = NewOutput();
  pool->AddDecoder(rig.clip->GetUri(), "v:0", returned);
  std::shared_ptr<MediaSample> s;
  ASSERT_EQ(adapter->NextSample(s), nullptr);
  // The first NextSample took the returned decoder from the pool, and the take after closing shows
  // it is the same one.
  EXPECT_EQ(pool->Size(), 0u);
  adapter->CloseOutput(false);
  EXPECT_EQ(pool->TakeDecoder(rig.clip->GetUri(), "v:0"), returned);

  // The pool is empty again after the take above, so this adapter finds nothing even at its first
  // sample and has to open a decoder of its own.
  auto late = rig.Make(pool.get());
  LogCapture log;
  ASSERT_EQ(late->NextSample(s), nullptr);
  EXPECT_NE(log.Stop().find("no available shared decoder until NextSample. create new one"),
            std::string::npos);
  EXPECT_TRUE(s);
  late->CloseOutput(true);
}

TEST(FrameOutputAdapter, AWrongSettingTypeBecomesTheStickyError) {
  AdapterRig rig;
  OutputSettings wrongType;
  // The wrong type does not throw out of the constructor. It comes back as an error from the first
  // NextSample.
  wrongType[OutputSettingKey::kThreads] = std::string("four");  // Open casts it to int
  auto adapter = rig.Make(nullptr, {}, wrongType);
  std::shared_ptr<MediaSample> s;
  std::shared_ptr<Error> first = adapter->NextSample(s);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(adapter->NextSample(s), first);  // the same error, no decoding
  adapter->CloseOutput(true);
}

TEST(FrameOutputAdapter, DecoderReportsOnlyForTheFirstPartAndOnlyWithANotifier) {
  struct Case {
    const char* name;
    int part;
    bool notifier;
    bool expectCalls;
  };
  const std::vector<Case> cases = {
      {"part 0 reports", 0, true, true},
      {"part 1 is silent", 1, true, false},
      {"no notifier: no call, no throw", 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AdapterRig rig(AVType::VIDEO, c.part);
    // The counters are atomic so that the notifier may be called from another thread than the
    // test's. It only records what it saw, and the checks follow at the end.
    std::atomic<int> calls{0};
    std::atomic<bool> fieldsOk{true};
    PreviewerNotifier notifier;
    if (c.notifier) {
      notifier = [&](PreviewerNotifyType type, int value, int extra, const std::string& domain,
                     const std::string& desc, const any& payload) {
        ++calls;
        const bool ok = type == PreviewerNotifyType::VIDEO_DECODER_HWACCEL_REPORT && value == 4 &&
                        extra == 0 && domain == FFmpegDecoder::kFFmpegDecoderDomain &&
                        desc == "report on video decoder setting change" &&
                        payload.type() == typeid(VideoDecoderInfo);
        // One bad report is enough to clear the flag, and no later good one sets it again.
        if (!ok) fieldsOk = false;
      };
    }
    auto adapter = rig.Make(nullptr, notifier);
    std::shared_ptr<MediaSample> s;
    EXPECT_EQ(adapter->NextSample(s), nullptr);
    adapter->CloseOutput(true);
    // The notifier refers to locals of this loop, so the adapter is destroyed before they are read
    // and before they go out of scope.
    adapter.reset();
    // Only whether reports came is checked, since their number is not fixed here. With no calls
    // the field check passes trivially.
    EXPECT_EQ(calls.load() > 0, c.expectCalls);
    EXPECT_TRUE(fieldsOk.load());
  }
}

TEST(Interrupter, CallbacksRegisteredAfterFiringRunAtOnce) {
  Interrupter interrupter;
  int earlier = 0, later = 0;
  // AddCallback returns the running number of the callback, starting at 1.
  EXPECT_EQ(interrupter.AddCallback([&] { ++earlier; }), 1);
  interrupter.Interrupt();
  EXPECT_EQ(interrupter.AddCallback([&] { ++later; }), 2);
  // The first callback ran once at Interrupt and again when the second was added: a registration
  // after firing runs all the callbacks, not just the new one. Callbacks must therefore stand
  // being run more than once.
  EXPECT_EQ(earlier, 2);
  EXPECT_EQ(later, 1);
}

}  // namespace
}  // namespace vlm
