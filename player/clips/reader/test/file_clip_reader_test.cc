// The file clip frame reader on media made with the ffmpeg tool: its errors, the end rules, the
// settings table, reading whole clips with and without a front cache made on the spot, decoder
// sharing between two clips, seeks, time-scaled audio, hostile files, and connect / seek /
// disconnect cycles with the producer running.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "clips/MediaTime.h"
#include "reader/test/reader_test_support.h"
#include "vlm_test/test_support.h"

namespace vlm {
namespace test {
namespace {

// Runs the file clip reader on small media files and checks what comes out: samples with rising
// times, a stored error, or an empty sample at the end. Connect starts a producer that reads
// ahead, NextSample takes its results, and Disconnect stops it, clears a stored error and lets a
// healthy decoder go to the pool. To seek, a test disconnects, moves the clip, then resets and
// positions the source before it connects again. Subclasses of the reader bring about cases that
// files alone don't. This first helper turns hardware decoding off for the readers that use it.
PreviewerOptions Software() {
  PreviewerOptions options;
  options[PreviewerOptionKey::kEnableVideoHWAccel] = false;
  return options;
}

// Bundles a reader with the things it borrows. Members are destroyed in reverse order, so the
// reader goes first, while the source and the cache directory still exist; keep it declared last.
// The pool is a raw pointer that has to outlive the rig, so tests declare the pool first.
struct Rig {
  // SourceFor gets the member clip because c has been moved from by then. This needs clip declared
  // ahead of source.
  explicit Rig(std::shared_ptr<FileClip> c, DecoderPool* pool = nullptr,
               PreviewerOptions options = Software())
      : clip(std::move(c)), source(SourceFor(*clip)) {
    reader = std::make_unique<FileClipFrameReader>(clip, source.get(), pool, options);
    reader->interrupter = interrupter;
    reader->cacheDirectory = cacheDir.path();
  }
  ~Rig() { reader->Disconnect(); }
  std::shared_ptr<FileClip> clip;
  std::shared_ptr<FileSource> source;
  std::shared_ptr<Interrupter> interrupter = std::make_shared<Interrupter>();
  vlm_test::TempDir cacheDir;
  std::unique_ptr<FileClipFrameReader> reader;
};

// Media time has to rise strictly from sample to sample, repeats included, while a fresh frame's
// pts has to be its media time rounded to whole milliseconds. A sample counts as a repeat when it
// shares the frame pointer of the one before it.
void ExpectIncreasingAndStamped(const std::vector<std::shared_ptr<MediaSample>>& samples) {
  for (size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& m = *samples[i]->meta;
    // A repeat shows the frame it repeats, pts and all.
    const bool repeat = i > 0 && samples[i]->frame_ == samples[i - 1]->frame_;
    if (!repeat) {
      EXPECT_EQ(samples[i]->frame_->pts, std::llround(m.media_time_ms));
    }
    if (i > 0) {
      EXPECT_GT(m.media_time_ms, samples[i - 1]->meta->media_time_ms);
    }
  }
}

TEST(FileClipFrameReaderErrors, AudioClipOnAFileWithoutAudio) {
  Rig rig(BuiltClip(VideoMp4(), AVType::AUDIO, 0, 1000, 2000));
  ASSERT_EQ(rig.reader->Connect(), nullptr);
  // Connect succeeds even though the file has no audio; the error shows in NextSample and comes
  // back on each call. The second round shows that disconnecting and connecting again leads to the
  // same error text.
  for (int round = 0; round < 2; ++round) {
    for (int call = 0; call < 3; ++call) {
      std::shared_ptr<MediaSample> s;
      auto error = rig.reader->NextSample(&s);
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(error->code, -1);
      EXPECT_STREQ(error->domain, FileSource::kPreviewDomain);
      EXPECT_EQ(error->desc, "no audio track in file");
    }
    rig.reader->Disconnect();
    EXPECT_FALSE(rig.reader->IsConnected());
    ASSERT_EQ(rig.reader->Connect(), nullptr);
  }
}

TEST(FileClipFrameReaderErrors, FailedFrontCacheIsNamedAndStored) {
  auto clip = BuiltClip("/nonexistent/clip.mp4", AVType::VIDEO, 0, 1000, 2000, 3);
  Rig rig(clip);
  auto error = rig.reader->PrepareCache();
  ASSERT_NE(error, nullptr);
  // Searching backwards from position 0 makes this a prefix test, so the text has to begin with
  // the tag that carries clip index 3.
  EXPECT_EQ(error->desc.rfind("cache_clip[3:0]", 0), 0u) << error->desc;
  ASSERT_EQ(rig.reader->Connect(), nullptr);
  std::shared_ptr<MediaSample> s;
  // Shared pointers compare by address, so this check and the next demand the same error object,
  // not just an equal text.
  EXPECT_EQ(rig.reader->NextSample(&s), error);  // the stored error, at once
  EXPECT_EQ(rig.reader->Connect(), error);       // connected: the stored error, nothing else
  rig.reader->Disconnect();  // clears it
  ASSERT_EQ(rig.reader->Connect(), nullptr);
}

TEST(FileClipFrameReaderErrors, LoggedUrlsLoseTheirSignedQuery) {
  // Nothing listens on port 1 of the loopback: the source fails at once.
  auto clip = BuiltClip("http://127.0.0.1:1/clip.mp4?sig=SECRET", AVType::VIDEO, 0, 1000, 2000);
  Rig rig(clip);
  LogCapture log;  // before Connect: the producer fails at once
  ASSERT_EQ(rig.reader->Connect(), nullptr);
  std::shared_ptr<MediaSample> s;
  EXPECT_NE(rig.reader->NextSample(&s), nullptr);
  const std::string text = log.Stop();
  EXPECT_NE(text.find("failed prepare source, url: http://127.0.0.1:1/clip.mp4"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
}

TEST(FileClipFrameReaderSettings, TableFromEngineOptions) {
  auto clip = BuiltClip(VideoMp4(), AVType::VIDEO, 0, 1000, 2000, 7);
  {
    SCOPED_TRACE("absent");
    // The settings are worked out without connecting, so a null source and a null pool are enough
    // here.
    FileClipFrameReader reader(clip, nullptr, nullptr, {});
    const OutputSettings s = reader.GetOutputOptions();
    EXPECT_EQ(s.size(), 3u);
    EXPECT_EQ(vlm::any_cast<bool>(s.at(OutputSettingKey(16))), true);
    EXPECT_EQ(vlm::any_cast<std::string>(s.at(OutputSettingKey::kDecoderTag)), "video,clip-7");
    EXPECT_EQ(vlm::any_cast<int>(s.at(OutputSettingKey::kThreads)), 0);
  }
  {
    SCOPED_TRACE("present");
    PreviewerOptions options;
    // Each pair is an option number and the setting key its value lands on. Option 20, for
    // example, goes in as 200 and has to come out under key 6.
    const std::pair<int, int> table[] = {{1, 1},   {2, 2},   {20, 6},      {21, 7},  {22, 8},
                                         {23, 15}, {24, 17}, {1070, 1070}, {32, 32}, {3, 3}};
    for (const auto& [option, key] : table) {
      options[PreviewerOptionKey(option)] = option * 10;
    }
    options[PreviewerOptionKey(10)] = int64_t{5};  // not a decoder setting
    FileClipFrameReader reader(clip, nullptr, nullptr, options);
    const OutputSettings s = reader.GetOutputOptions();
    // The ten rows fill ten distinct keys, which leaves two entries from elsewhere.
    EXPECT_EQ(s.size(), 12u);
    for (const auto& [option, key] : table) {
      SCOPED_TRACE(key);
      EXPECT_EQ(vlm::any_cast<int>(s.at(OutputSettingKey(key))), option * 10);
    }
  }
}

// Reaches the end rules directly: no source, the next pts placed by the test.
class EndProbe : public FileClipFrameReader {
 public:
  // Puts the reader into the state it has in the middle of a clip: connected, first sample read,
  // media type and time base known. Connect isn't called, so no producer runs and the test makes
  // the read step itself.
  EndProbe(std::shared_ptr<FileClip> clip, AVRational tb)
      : FileClipFrameReader(std::move(clip), nullptr, nullptr, {}) {
    connected_ = true;
    firstSampleRead_ = true;
    const bool video = clip_->GetAVType() == AVType::VIDEO;
    mediaType_ = video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
    mediaTypeName_ = video ? "video" : "audio";
    timeBase_ = tb;
  }
  // Runs before the base destructor, which then finds the reader not connected; this probe has
  // neither a producer nor a source to shut down.
  ~EndProbe() override { connected_ = false; }
  // Places the next pts at the clip's end plus pastEnd ticks and returns what a single read logs.
  // Video takes its end from the value that includes ECS, audio from the one that excludes it. The
  // read gives neither an error nor a sample in either outcome, so only the log tells them apart.
  std::string ReadAt(int64_t pastEnd) {
    const double endMs = IsVideo() ? clip_->GetEndSrcTimeMsIncludeECS()
                                   : clip_->GetEndSrcTimeMsExcludeECS();
    nextPts_ = MsToPts(endMs, timeBase_) + pastEnd;
    LogCapture log;
    std::shared_ptr<MediaSample> s;
    EXPECT_EQ(ReadNextSampleFromSource(&s), nullptr);
    EXPECT_EQ(s, nullptr);
    return log.Stop();
  }
};

TEST(FileClipFrameReaderEnd, HalfTheToleranceDecides) {
  struct Case {
    const char* name;
    AVType type;
    AVRational tb;
    int64_t pastEnd;
    bool guessedEnd;  // else it reads on (here: no output, "output close too early")
  };
  // At 1/90000 s a tick, 225 ticks are 2.5 ms and 224 are about 2.49 ms, so video ends from 2.5 ms
  // past the end pts onward. Audio has no such margin: it ends at the end pts itself, and one tick
  // of 1/48000 s earlier it still reads on.
  const std::vector<Case> cases = {
      {"video 224 ticks past reads on", AVType::VIDEO, {1, 90000}, 224, false},
      {"video 225 ticks past ends", AVType::VIDEO, {1, 90000}, 225, true},
      {"audio at the end pts ends", AVType::AUDIO, {1, 48000}, 0, true},
      {"audio one tick before reads on", AVType::AUDIO, {1, 48000}, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EndProbe probe(BuiltClip("/m/x.mp4", c.type, 0, 1000, 2000), c.tb);
    const std::string text = probe.ReadAt(c.pastEnd);
    const std::string guess = std::string("guess reached ") +
                              (c.type == AVType::VIDEO ? "video" : "audio") + " end end time";
    // Exactly one of the two messages has to appear: the guessed end, or the early close that
    // comes from reading on without a source.
    EXPECT_EQ(text.find(guess) != std::string::npos, c.guessedEnd) << text;
    EXPECT_EQ(text.find("output close too early") != std::string::npos, !c.guessedEnd);
  }
}

TEST(FileClipFrameReaderRead, WholeVideoClipThroughTheDecoder) {
  auto pool = std::make_shared<DecoderPool>();
  Rig rig(BuiltClip(VideoMp4(), AVType::VIDEO, 0, 2000, 2000), pool.get());
  int notifications = 0;
  rig.reader->notifier = [&](PreviewerNotifyType, int, int, const std::string&,
                             const std::string&, const any&) { ++notifications; };
  ASSERT_EQ(rig.reader->Connect(), nullptr);
  ASSERT_EQ(rig.reader->Connect(), nullptr);  // a second connect starts nothing
  ReadResult r = ReadAll(*rig.reader);
  ASSERT_EQ(r.error, nullptr);
  // 2000 ms at 30 fps give 60 frames, the last one at about 1967 ms.
  EXPECT_EQ(r.samples.size(), 60u);
  ExpectIncreasingAndStamped(r.samples);
  EXPECT_EQ(r.samples.front()->meta->source_time_ms, 0);
  EXPECT_EQ(r.samples.front()->meta->track_name, "video");
  EXPECT_EQ(r.samples.front()->meta->clip_media_length_ms, 2000);
  std::shared_ptr<MediaSample> s;
  EXPECT_EQ(rig.reader->NextSample(&s), nullptr);  // after the end: empty again
  EXPECT_EQ(s, nullptr);
  // The decoder goes back to the pool on disconnecting, so the pool's size is read after this
  // call.
  rig.reader->Disconnect();
  EXPECT_EQ(pool->Size(), 1u);  // the unfailed decoder is back
  EXPECT_GE(notifications, 1);
}

// Fails like the decoder after a few real samples.
class FailingDecoderReader : public FileClipFrameReader {
 public:
  // domain is kept as a plain pointer and has to outlive the reader; the test below passes
  // constants of the library's classes.
  FailingDecoderReader(std::shared_ptr<FileClip> clip, FileSource* source, DecoderPool* pool,
                       const char* domain)
      : FileClipFrameReader(std::move(clip), source, pool, Software()), domain_(domain) {}

 protected:
  std::shared_ptr<Error> ReadNextSampleFromSource(std::shared_ptr<MediaSample>* out) override {
    // Three calls pass through and give a sample each; the fourth returns the error in the domain
    // under test.
    if (++reads_ > 3) return NewErrorWithDescription(-5, domain_, "decode failed");
    return FileClipFrameReader::ReadNextSampleFromSource(out);
  }

 private:
  const char* domain_;
  int reads_ = 0;
};

TEST(FileClipFrameReaderRead, AFailedDecoderIsNotPooled) {
  struct Case {
    const char* domain;
    size_t pooled;
  };
  // The error's domain decides what happens to the decoder. After an error in either decoder
  // domain it is dropped, and the pool stays empty; after one in the source's domain it still goes
  // back, and the size is 1.
  const std::vector<Case> cases = {{FFmpegDecoder::kFFmpegDecoderDomain, 0},
                                   {kAVDecoderErrorDomain, 0},
                                   {FileSource::kPreviewDomain, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.domain);
    auto pool = std::make_shared<DecoderPool>();
    auto clip = BuiltClip(VideoMp4(), AVType::VIDEO, 0, 2000, 2000);
    auto source = SourceFor(*clip);
    FailingDecoderReader reader(clip, source.get(), pool.get(), c.domain);
    ASSERT_EQ(reader.Connect(), nullptr);
    ReadResult r = ReadAll(reader);
    ASSERT_NE(r.error, nullptr);
    EXPECT_EQ(r.samples.size(), 3u);
    reader.Disconnect();
    EXPECT_EQ(pool->Size(), c.pooled);
  }
}

// Throws like a settings value of the wrong type after a few real samples.
class ThrowingReader : public FileClipFrameReader {
 public:
  using FileClipFrameReader::FileClipFrameReader;

 protected:
  std::shared_ptr<Error> ReadNextSampleFromSource(std::shared_ptr<MediaSample>* out) override {
    // Leaves the read step as a C++ exception instead of a returned error. It has to be caught on
    // the producer's side, because an exception that escapes a thread's function ends the process.
    if (++reads_ > 2) throw std::bad_cast();
    return FileClipFrameReader::ReadNextSampleFromSource(out);
  }

 private:
  int reads_ = 0;
};

TEST(FileClipFrameReaderRead, AnExceptionInTheProducerBecomesTheStoredError) {
  auto clip = BuiltClip(VideoMp4(), AVType::VIDEO, 0, 2000, 2000);
  auto source = SourceFor(*clip);
  ThrowingReader reader(clip, source.get(), nullptr, Software());
  ASSERT_EQ(reader.Connect(), nullptr);
  ReadResult r = ReadAll(reader);
  ASSERT_NE(r.error, nullptr);  // not taken for the clip's end
  EXPECT_EQ(r.samples.size(), 2u);
  std::shared_ptr<MediaSample> s;
  // The same error object has to come back on a later call; an empty sample here would look like
  // the regular end of the clip.
  EXPECT_EQ(reader.NextSample(&s), r.error);
  reader.Disconnect();
}

TEST(FileClipFrameReaderRead, AudioClipEndsAtItsEnd) {
  Rig rig(BuiltClip(AudioWav(), AVType::AUDIO, 0, 1000, 2000));
  LogCapture log;  // before Connect: the producer starts at once
  ASSERT_EQ(rig.reader->Connect(), nullptr);
  ReadResult r = ReadAll(*rig.reader);
  const std::string text = log.Stop();
  ASSERT_EQ(r.error, nullptr);
  ASSERT_FALSE(r.samples.empty());
  // The last frame starts at or before 1000 ms and, being 1024 samples or 21.33 ms long at 48 kHz,
  // reaches past it. The 1e-6 absorbs rounding.
  EXPECT_LE(r.samples.back()->meta->frame_time_ms, 1000);
  EXPECT_GT(r.samples.back()->meta->frame_time_ms + 1024 * 1000.0 / 48000, 1000 - 1e-6);
  // The end can be noticed from a sample that was read or guessed from the next pts, so either
  // message will do.
  EXPECT_TRUE(text.find("reached audio end time") != std::string::npos ||
              text.find("guess reached audio end end time") != std::string::npos);
  ExpectIncreasingAndStamped(r.samples);
}

TEST(FileClipFrameReaderRead, TimeScaledAudioBecomesLongerSilence) {
  // The scale covers 500 to 1000 ms with factor 2.0: a frame inside it comes out muted, with 2048
  // samples in place of 1024.
  auto clip = BuiltClip(AudioWav(), AVType::AUDIO, 0, 1500, 2000, 0, 0, 0, 0,
                        {TimeScale{500, 1000, 2.0, 0, false}});
  ASSERT_TRUE(clip->valid) << clip->errorText;
  Rig rig(clip);
  ASSERT_EQ(rig.reader->Connect(), nullptr);
  ReadResult r = ReadAll(*rig.reader);
  ASSERT_EQ(r.error, nullptr);
  int muted = 0, plain = 0;
  for (const auto& s : r.samples) {
    const double t = s->meta->frame_time_ms;
    const bool mute = s->meta->metadata.count("isMuteAudioData") > 0;
    // 21.4 is just over the 21.33 ms of 1024 samples at 48 kHz, so a frame that straddles 500 or
    // 1000 ms falls in neither branch and isn't judged.
    if (t >= 500 && t + 21.4 <= 1000) {
      EXPECT_TRUE(mute) << t;
      EXPECT_EQ(s->frame_->nb_samples, 2048) << t;
      ++muted;
    } else if (t + 21.4 <= 500 || t >= 1000) {
      EXPECT_FALSE(mute) << t;
      EXPECT_EQ(s->frame_->nb_samples, 1024) << t;
      ++plain;
    }
  }
  // 500 ms hold about 23 such frames and the rest of the clip about 46. The lower bounds make sure
  // that both branches above were really taken.
  EXPECT_GT(muted, 15);
  EXPECT_GT(plain, 30);
}

TEST(FileClipFrameReaderRead, SeekStartsAtTheUnclampedReadStart) {
  // Extended 500 ms before the file's first frame.
  auto clip = BuiltClip(VideoMp4(), AVType::VIDEO, 0, 2000, 2000, 0, 0, 1000, 0);
  Rig rig(clip);
  ASSERT_EQ(rig.reader->Connect(), nullptr);
  ReadResult before = ReadAll(*rig.reader, 40);
  ASSERT_EQ(before.error, nullptr);
  ASSERT_EQ(before.samples.size(), 40u);
  // The order of steps matters: the reader is disconnected before clip and source move, and the
  // source is positioned from a read start that the clip has only after its own seek. The source
  // gets the first of the pair, while the first sample has to carry the second. The last 0 checks
  // a seek backwards.
  for (double mediaMs : {0.0, 1200.0, 0.0}) {
    SCOPED_TRACE(mediaMs);
    rig.reader->Disconnect();
    clip->SeekToMediaTime(mediaMs);
    rig.source->Reset(AVType::VIDEO);
    rig.source->SetSeekTime(clip->GetReadStartSrcTime().first, AVType::VIDEO);
    ASSERT_EQ(rig.reader->Connect(), nullptr);
    ReadResult r = ReadAll(*rig.reader, 20);
    ASSERT_EQ(r.error, nullptr);
    ASSERT_FALSE(r.samples.empty());
    EXPECT_DOUBLE_EQ(r.samples.front()->meta->source_time_ms, clip->GetReadStartSrcTime().second);
    EXPECT_NEAR(r.samples.front()->meta->media_time_ms, mediaMs, 1e-6);
    ExpectIncreasingAndStamped(r.samples);
  }
}

TEST(FileClipFrameReaderCache, TwoClipsWithAFrontCacheAndASharedDecoder) {
  auto pool = std::make_shared<DecoderPool>();
  auto first = BuiltClip(VideoMp4(), AVType::VIDEO, 0, 1000, 2000, 0, 0);
  auto second = BuiltClip(VideoMp4(), AVType::VIDEO, 1000, 2000, 2000, 1, 1000);
  Rig a(first, pool.get());
  Rig b(second, pool.get());
  b.reader->cacheDirectory = a.cacheDir.path();
  // Without a front cache the second clip depends on a decoder, so its log can show whether the
  // one left by the first clip was taken up.
  second->frontCacheEnabled = false;
  ASSERT_EQ(a.reader->PrepareCache(), nullptr);
  EXPECT_FALSE(a.reader->IsAllSampleInCacher());
  LogCapture log;  // before Connect: the producer starts at once
  ASSERT_EQ(a.reader->Connect(), nullptr);
  ReadResult ra = ReadAll(*a.reader);
  std::string text = log.Stop();
  ASSERT_EQ(ra.error, nullptr);
  EXPECT_EQ(ra.samples.size(), 31u);  // 0 .. 1000 ms
  ExpectIncreasingAndStamped(ra.samples);
  size_t cached = 0;
  for (size_t i = 0; i < ra.samples.size(); ++i) {
    SCOPED_TRACE(i);
    // cached ends up one past the last sample marked as coming from the cache. The bounds below
    // then require samples from both the cache and the decoder, so the seam between them is
    // covered by the spacing check.
    if (ra.samples[i]->meta->metadata.count("fromFrontCacher")) cached = i + 1;
    EXPECT_NEAR(ra.samples[i]->meta->frame_time_ms, i * 1000.0 / 30, 0.5);  // no gap, no twin
    // The presentation time tells the renderer a new frame from a repeat of the last one.
    EXPECT_EQ(ra.samples[i]->meta->pts_ms, ra.samples[i]->meta->frame_time_ms);
  }
  EXPECT_GT(cached, 5u);
  EXPECT_LT(cached, ra.samples.size());
  EXPECT_NE(text.find("start video output ahead of time, clip index: 0"), std::string::npos);
  a.reader->Disconnect();
  EXPECT_EQ(pool->Size(), 1u);

  LogCapture logB;
  ASSERT_EQ(b.reader->Connect(), nullptr);
  ReadResult rb = ReadAll(*b.reader);
  text = logB.Stop();
  ASSERT_EQ(rb.error, nullptr);
  // These are frames 30 to 59 of the file. No frame comes at this clip's end of 2000 ms, whereas
  // the first clip has one exactly at its end of 1000 ms and so gives 31.
  EXPECT_EQ(rb.samples.size(), 30u);  // 1000 .. 1967 ms
  ExpectIncreasingAndStamped(rb.samples);
  EXPECT_NE(text.find("init output reuse decoder. clip: "), std::string::npos);
  EXPECT_NEAR(rb.samples.front()->meta->media_time_ms, 1000, 1e-6);
}

TEST(FileClipFrameReaderCache, ClipWhollyInItsFrontCacheOpensNoDecoder) {
  auto pool = std::make_shared<DecoderPool>();
  Rig rig(BuiltClip(VideoMp4(), AVType::VIDEO, 0, 300, 2000), pool.get());
  ASSERT_EQ(rig.reader->PrepareCache(), nullptr);
  EXPECT_TRUE(rig.reader->IsAllSampleInCacher());
  LogCapture log;  // before Connect: the producer starts at once
  ASSERT_EQ(rig.reader->Connect(), nullptr);
  ReadResult r = ReadAll(*rig.reader);
  const std::string text = log.Stop();
  ASSERT_EQ(r.error, nullptr);
  EXPECT_EQ(r.samples.size(), 10u);  // 0 .. 300 ms
  // The missing start and wait messages, with the empty pool below, show that the cache alone
  // served the clip. Its frames 0 to 9 lie 33.33 ms apart, the last one at 300 ms.
  EXPECT_EQ(text.find("start video output"), std::string::npos);
  EXPECT_EQ(text.find("wait first sample"), std::string::npos);
  EXPECT_NE(text.find("guess reached video end end time"), std::string::npos);
  rig.reader->Disconnect();
  EXPECT_EQ(pool->Size(), 0u);
}

// Each ends cleanly or with an error, within the test's time-out.
TEST(FileClipFrameReaderHostile, FilesEndCleanlyOrWithAnError) {
  MediaFixtures& fx = MediaFixtures::Get();
  const std::string dir = fx.dir();
  const std::string mp4 = VideoMp4();
  std::string bytes;
  {
    std::ifstream in(mp4, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::ofstream(dir + "/truncated.mp4", std::ios::binary).write(bytes.data(), bytes.size() / 2);
  // Opening the temporary stream for writing is enough to create the file with no bytes in it.
  std::ofstream(dir + "/empty.mp4", std::ios::binary);
  const std::string ts = fx.Make("video.ts", {"-i", mp4, "-c", "copy", "-f", "mpegts"});
  {
    std::ifstream in(ts, std::ios::binary);
    std::string t((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Rounding down to a multiple of 188, the size of a transport stream packet, keeps the packets
    // aligned. For 100000 bytes a third is 33333, which becomes 177 * 188 = 33276.
    const size_t cut = (t.size() / 3) / 188 * 188;  // mid-GOP, on a packet boundary
    std::ofstream(dir + "/midgop.ts", std::ios::binary).write(t.data() + cut, t.size() - cut);
  }
  // From frame 20 on the filter adds 36000 s, counted in samples, so the timestamps leap ahead by
  // ten hours. The comma is escaped because a bare one would separate two filters.
  const std::string jump = fx.Make(
      "jump.mkv", {"-f", "lavfi", "-i", "sine=sample_rate=48000:duration=1", "-af",
                   "asetpts=PTS+gte(N\\,20)*36000*SR", "-c:a", "pcm_s16le"});
  struct Case {
    const char* name;
    std::string url;
    AVType type;
  };
  const std::vector<Case> cases = {
      {"truncated mp4", dir + "/truncated.mp4", AVType::VIDEO},
      {"empty file", dir + "/empty.mp4", AVType::VIDEO},
      {"first packet not a key frame", dir + "/midgop.ts", AVType::VIDEO},
      {"audio pts jumping by 10 h", jump, AVType::AUDIO},
      {"video clip on an audio file", AudioWav(), AVType::VIDEO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(BuiltClip(c.url, c.type, 0, 2000, 2000));
    ASSERT_EQ(rig.reader->Connect(), nullptr);
    ReadResult r = ReadAll(*rig.reader, 5000);
    // Staying under the limit is the check that reading ends at all: a reader that went on without
    // end would fill all 5000.
    EXPECT_LT(r.samples.size(), 5000u);
    if (!r.error) ExpectIncreasingAndStamped(r.samples);
    if (c.type == AVType::AUDIO && !r.error) {
      EXPECT_LE(r.samples.size(), 100u);  // the jump lies past the clip's end
    }
  }
}

// Runs again under TSan: the producer runs while the owner seeks, disconnects and interrupts.
TEST(FileClipFrameReaderThreads, ConnectSeekDisconnectCyclesAndInterrupt) {
  auto pool = std::make_shared<DecoderPool>();
  auto clip = BuiltClip(VideoMp4(), AVType::VIDEO, 0, 2000, 2000);
  Rig rig(clip, pool.get());
  // The six rounds take one sample each and then seek to 0, 300 and so on up to 1500 ms. Clip and
  // source are touched only after Disconnect, when the producer has stopped using them.
  for (int cycle = 0; cycle < 6; ++cycle) {
    SCOPED_TRACE(cycle);
    ASSERT_EQ(rig.reader->Connect(), nullptr);
    std::shared_ptr<MediaSample> s;
    ASSERT_EQ(rig.reader->NextSample(&s), nullptr);
    ASSERT_TRUE(s);
    rig.reader->Disconnect();  // the producer is reading ahead meanwhile
    clip->SeekToMediaTime(cycle * 300.0);
    rig.source->Reset(AVType::VIDEO);
    rig.source->SetSeekTime(clip->GetReadStartSrcTime().first, AVType::VIDEO);
  }
  ASSERT_EQ(rig.reader->Connect(), nullptr);
  std::shared_ptr<MediaSample> s;
  ASSERT_EQ(rig.reader->NextSample(&s), nullptr);
  // The rig hands its interrupter to the reader alone, so the source is interrupted by a call of
  // its own.
  rig.interrupter->Interrupt();
  rig.source->Interrupt();
  ReadResult r = ReadAll(*rig.reader, 200);  // ends, with or without an error
  EXPECT_LT(r.samples.size(), 200u);
  rig.reader->Disconnect();
}

}  // namespace
}  // namespace test
}  // namespace vlm
