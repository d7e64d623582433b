// The image clip reader: sample times at the clip's rate, positioning, the decode of local files
// and raw frames (stb to RGBA, libyuv to I420, Exiv2 orientation), its error texts and hostile
// bytes, and decodes running side by side on the pool.
#include <gtest/gtest.h>
#include <httplib.h>

#include <exiv2/exiv2.hpp>
#include <libyuv/convert.h>
#include <stb/stb_image.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "av_toolbox/frame_util.h"
#include "kerfabase/file_util.h"
#include "reader/ImageClipReader.h"
#include "vlm_test/test_support.h"

namespace vlm {
namespace {

// Drives the image clip reader from clip to sample and checks each stage by itself. A reader gets
// one picture, from a raw frame, a local file or an HTTP address, and hands out references to it
// at the clip's rate until the clip's end. Expected pixels come from calling stb, libyuv and
// OpenCV directly. Failed loads and interrupts have to give the same error again and leave the
// frame index where it was. ClipParams holds the inputs; its defaults describe a 3000 ms raw-frame
// clip at media time 1000, so a test sets only what it is about.
struct ClipParams {
  double mediaStart = 1000;
  double duration = 3000;
  double front = 0;
  double back = 0;
  double fps = 30;
  std::string uri;
  bool raw = true;
  int64_t partSize = 0;
};

// Fills the three planes with 100, 101 and 102 over the full line size, padding included. The
// chroma planes of a 16 x 8 YUV420P frame have 4 rows, half of the luma's 8.
std::shared_ptr<AVFrame> RawFrame() {
  std::shared_ptr<AVFrame> f = NewAVFrame(16, 8, AV_PIX_FMT_YUV420P, 32);
  for (int p = 0; p < 3; ++p) {
    std::memset(f->data[p], 100 + p, static_cast<size_t>(f->linesize[p]) * (p == 0 ? 8 : 4));
  }
  return f;
}

// The back length goes to both the config and Build. A raw frame is attached only when raw is set;
// otherwise the reader has to load the picture from the uri.
std::shared_ptr<ImageClip> MakeClip(const ClipParams& s) {
  auto c = std::make_shared<ImageClipConfig>();
  c->durationMs = s.duration;
  c->fps = s.fps;
  c->endCutscenesDurationMs = s.back;
  c->uri = s.uri;
  c->isRawBuf = s.raw;
  c->mediaPartSize = s.partSize;
  if (s.raw) c->rawFrame = RawFrame();
  auto clip = std::make_shared<ImageClip>(c);
  clip->Build("video", 3, s.mediaStart, s.front, s.back);
  return clip;
}

// Without an interrupter from the caller the reader gets a fresh one that nothing triggers, so a
// test passes its own only when it wants to stop the reader.
std::shared_ptr<ImageClipReader> MakeReader(const ClipParams& s,
                                            std::shared_ptr<Interrupter> stop = nullptr) {
  if (!stop) stop = std::make_shared<Interrupter>();
  return std::make_shared<ImageClipReader>(MakeClip(s), stop, PreviewerOptions{});
}

// Reads until an empty sample marks the end or the limit is reached. An error is recorded as a
// failure and, if it leaves s null, ends the loop as well.
std::vector<std::shared_ptr<MediaSample>> ReadAll(ImageClipReader& reader, size_t limit = 100000) {
  std::vector<std::shared_ptr<MediaSample>> out;
  while (out.size() < limit) {
    std::shared_ptr<MediaSample> s;
    EXPECT_EQ(reader.NextSample(&s), nullptr);
    if (!s) break;
    out.push_back(s);
  }
  return out;
}

int RunQuiet(const std::vector<std::string>& argv, std::string* out = nullptr) {
  std::string text;
  const int rc = vlm_test::RunProgram(argv, &text);
  if (out != nullptr) *out = text;
  return rc;
}

// Pictures made on demand and shared by the tests. A file that already exists is reused, so ffmpeg
// runs once for each name.
class ImageFixtures {
 public:
  static ImageFixtures& Get() {
    // Never deleted, so the pictures stay available to the tests until the process ends, and the
    // directory's destructor doesn't run.
    static ImageFixtures* const fixtures = new ImageFixtures();
    return *fixtures;
  }
  std::string Jpeg() { return Make("a.jpg", {"-pix_fmt", "yuvj420p", "-q:v", "2"}); }
  std::string Png8() { return Make("a8.png", {"-pix_fmt", "rgba"}); }
  std::string Png16() { return Make("a16.png", {"-pix_fmt", "rgba64be"}); }
  // A copy of the JPEG with that EXIF orientation, written through Exiv2.
  std::string OrientedJpeg(int orientation) {
    const std::string path = dir_.File("o" + std::to_string(orientation) + ".jpg");
    // Jpeg leads to Make, which takes this lock a second time on the same thread. The mutex
    // therefore has to be recursive; a plain one would block on itself.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!std::ifstream(path).good()) {
      std::filesystem::copy_file(Jpeg(), path);
      auto image = Exiv2::ImageFactory::open(path);
      image->readMetadata();
      image->exifData()["Exif.Image.Orientation"] = static_cast<uint16_t>(orientation);
      image->writeMetadata();
    }
    return path;
  }
  const vlm_test::TempDir& dir() const { return dir_; }

 private:
  std::string Make(const std::string& name, std::vector<std::string> args) {
    const std::string path = dir_.File(name);
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (std::ifstream(path).good()) return path;
    std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "testsrc=size=96x64:rate=1", "-frames:v", "1"};
    // The path has to come after the caller's options, because ffmpeg applies output options to
    // the next output file named.
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(path);
    EXPECT_EQ(RunQuiet(argv), 0) << name;
    return path;
  }
  vlm_test::TempDir dir_{"image_reader"};
  std::recursive_mutex mutex_;
};

TEST(ImageClipReaderTest, SamplesAtTheClipRateUntilItsEnd) {
  // Half of each cutscene lengthens the clip: 500 + 3000 + 500 = 4000 ms give 120 frames at 30
  // fps. The last one lies 119 * 1000 / 30 = 3966.67 ms after the start at 1000, which is cut to
  // 4966.
  struct Case {
    const char* what;
    double front, back;
    size_t count;
    double last;
  } cases[] = {
      {"no cutscenes", 0, 0, 90, 3966},
      {"1000 ms cutscenes", 1000, 1000, 120, 4966},
  };
  for (const Case& c : cases) {
    ClipParams params;
    params.front = c.front;
    params.back = c.back;
    auto reader = MakeReader(params);
    const auto samples = ReadAll(*reader);
    ASSERT_EQ(samples.size(), c.count) << c.what;
    // Times are cut to whole milliseconds, not rounded: frame 2 lies at 1000 + 66.67 and is given
    // as 1066.
    const double expected[] = {1000, 1033, 1066, 1100};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(samples[i]->meta->media_time_ms, expected[i]) << c.what;
    }
    EXPECT_EQ(samples.back()->meta->media_time_ms, c.last) << c.what;
    for (const auto& s : samples) {
      ASSERT_EQ(s->GetFrame()->pts, 0);
      ASSERT_EQ(s->meta->rotation, 0);
    }
    const MediaSampleMeta& m = *samples[0]->meta;
    EXPECT_EQ(m.track_name, "video");
    EXPECT_EQ(m.clip_index, 3);
    EXPECT_EQ(m.part_index, 0);
    EXPECT_EQ(m.part_count, 1);
    EXPECT_EQ(m.frame_time_ms, 0);
    // The source clock starts below zero by half the front cutscene, so the second case begins at
    // -500.
    EXPECT_EQ(m.source_time_ms, -c.front / 2);
    EXPECT_EQ(m.src_position.segment_index, 0);
    EXPECT_EQ(m.src_position.time_ms, 0);
    EXPECT_EQ(m.clip_media_start_ms, 1000);
    EXPECT_EQ(m.clip_media_length_ms, c.front / 2 + 3000 + c.back / 2);
    EXPECT_EQ(m.start_cutscene_duration_ms, c.front);
    EXPECT_EQ(m.end_cutscene_duration_ms, c.back);
    // A frame reference to the same picture, not a copy.
    EXPECT_EQ(samples[0]->GetFrame()->data[0], samples[1]->GetFrame()->data[0]);
    std::shared_ptr<MediaSample> end;
    EXPECT_EQ(reader->NextSample(&end), nullptr);
    EXPECT_EQ(end, nullptr);
  }
}

TEST(ImageClipReaderTest, SeekSeekToEndAndReset) {
  auto reader = MakeReader(ClipParams());
  // The index counts frames from the clip's start: (2500 - 1000) * 30 / 1000 = 45.
  reader->Seek(2500);
  EXPECT_EQ(reader->FrameIndex(), 45);
  std::shared_ptr<MediaSample> s;
  ASSERT_EQ(reader->NextSample(&s), nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->meta->media_time_ms, 2500);
  // Goes to the last of the 90 frames and not past it, so one more sample comes out before the
  // empty one.
  reader->SeekToEnd();
  EXPECT_EQ(reader->FrameIndex(), 89);
  ASSERT_EQ(reader->NextSample(&s), nullptr);
  EXPECT_EQ(s->meta->media_time_ms, 3966);
  ASSERT_EQ(reader->NextSample(&s), nullptr);
  EXPECT_EQ(s, nullptr);
  reader->Reset();
  EXPECT_EQ(reader->FrameIndex(), 0);
  testing::internal::CaptureStderr();
  reader->Seek(99999);  // outside the clip: the mapping fails and the start is taken
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(reader->FrameIndex(), 0);
}

TEST(ImageClipReaderTest, UnusableRatesPlayAtThirtyAndLongClipsKeepTheirTimes) {
  for (double fps : {0.0, -5.0, std::numeric_limits<double>::quiet_NaN(),
                     std::numeric_limits<double>::infinity()}) {
    ClipParams params;
    params.fps = fps;
    // The capture spans only the construction, so the fallback rate has to be chosen and logged
    // there, before a sample is asked for.
    testing::internal::CaptureStderr();
    auto reader = MakeReader(params);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("using 30"), std::string::npos) << fps << log;
    EXPECT_EQ(reader->Fps(), 30) << fps;
    EXPECT_EQ(ReadAll(*reader).size(), 90u) << fps;
  }
  // 30 h at 30 fps: frame index 3 240 000, whose i * 1000 is past 32 bits.
  ClipParams longClip;
  longClip.mediaStart = 0;
  longClip.duration = 40.0 * 3600 * 1000;
  auto reader = MakeReader(longClip);
  reader->Seek(30.0 * 3600 * 1000);
  EXPECT_EQ(reader->FrameIndex(), 3240000);
  std::shared_ptr<MediaSample> s;
  ASSERT_EQ(reader->NextSample(&s), nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->meta->media_time_ms, 30.0 * 3600 * 1000);
  reader->SeekToEnd();
  // 40 h at 30 fps make 4 320 000 frames, so the last index is 4 319 999. Multiplied by 1000 it
  // passes even the unsigned 32-bit range.
  EXPECT_EQ(reader->FrameIndex(), 40 * 3600 * 30 - 1);
}

TEST(ImageClipReaderTest, RawBufferClipsUseTheirFrame) {
  ClipParams params;
  // A path that can't be opened shows that a clip with a raw frame doesn't load from its uri.
  params.uri = "/does/not/exist.jpg";
  auto clip = MakeClip(params);
  ImageClipReader reader(clip, std::make_shared<Interrupter>(), PreviewerOptions{});
  std::shared_ptr<MediaSample> s;
  ASSERT_EQ(reader.NextSample(&s), nullptr);
  ASSERT_NE(s, nullptr);
  // Equal data pointers mean that the sample refers to the clip's own picture and no pixels were
  // copied.
  EXPECT_EQ(s->GetFrame()->data[0], clip->GetRawFrame()->data[0]);
  EXPECT_EQ(s->GetFrame()->width, 16);
}

TEST(ImageClipReaderTest, LoadErrorsRepeatAndNameTheUrlWithoutSecrets) {
  ImageFixtures& fx = ImageFixtures::Get();
  const std::string bad = fx.dir().File("bad.jpg");
  // 12 is the length of the text without its terminator.
  ASSERT_TRUE(kerfa::WriteFileWhole(bad, "not an image", 12));
  // The expected texts leave out the user part and the query of an address. Upper-case HTTPS gives
  // the request error and not the one for opening a file, so the scheme is matched without regard
  // to case.
  struct Case {
    std::string uri;
    std::string error;
  } cases[] = {
      {"/no/such/picture.jpg", "Failed open image: /no/such/picture.jpg"},
      {"file:///no/such/picture.jpg", "Failed open image: file:///no/such/picture.jpg"},
      {"file://" + bad, "Failed decoding image: file://" + bad + ". unknown image type"},
      {"http://user:secret@/x.jpg?token=1", "Invalid image http url: http:///x.jpg"},
      {"HTTPS://user:pw@127.0.0.1:1/x.jpg?key=2", "Send http request failed"},
  };
  for (const Case& c : cases) {
    ClipParams params;
    params.raw = false;
    params.uri = c.uri;
    testing::internal::CaptureStderr();
    auto reader = MakeReader(params);
    // A failed load is final: each of the three calls gives the same error and no sample, and the
    // frame index doesn't move.
    for (int i = 0; i < 3; ++i) {
      std::shared_ptr<MediaSample> s;
      std::shared_ptr<Error> e = reader->NextSample(&s);
      ASSERT_NE(e, nullptr) << c.uri;
      EXPECT_EQ(e->code, -1);
      EXPECT_STREQ(e->domain, ImageClipReader::kErrorDomain);
      EXPECT_EQ(e->desc, c.error);
      EXPECT_EQ(s, nullptr);
      EXPECT_EQ(reader->FrameIndex(), 0);
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("secret"), std::string::npos) << log;
    EXPECT_EQ(log.find("token"), std::string::npos) << log;
  }
  EXPECT_NE(std::string(ImageClipReader::kErrorDomain).find(".kfx.preview2"), std::string::npos);
}

TEST(ImageClipReaderTest, LocalFilesReadWithOrWithoutThePrefixAndUpToThePartSize) {
  ImageFixtures& fx = ImageFixtures::Get();
  const std::string path = fx.Jpeg();
  const int64_t size = static_cast<int64_t>(std::filesystem::file_size(path));
  // A part size of 0 reads the whole file, and one equal to the file's size must not cut anything
  // off. A smaller one isn't an error by itself; the decode fails because the bytes end too soon.
  struct Case {
    std::string uri;
    int64_t partSize;
    bool decodes;
  } cases[] = {
      {path, 0, true},
      {"file://" + path, 0, true},
      {"file://" + path, size, true},
      {"file://" + path, 200, false},  // only the first 200 bytes, inside the headers, are read
  };
  for (const Case& c : cases) {
    ClipParams params;
    params.raw = false;
    params.uri = c.uri;
    params.partSize = c.partSize;
    auto reader = MakeReader(params);
    std::shared_ptr<MediaSample> s;
    std::shared_ptr<Error> e = reader->NextSample(&s);
    EXPECT_EQ(e == nullptr, c.decodes) << c.uri << " " << c.partSize;
    if (c.decodes) {
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(s->GetFrame()->width, 96);
    } else {
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->desc.rfind("Failed decoding image: " + c.uri + ". ", 0), 0u) << e->desc;
    }
  }
}

TEST(ImageClipReaderTest, InterruptReturnsWithoutTakingTheDecode) {
  auto stop = std::make_shared<Interrupter>();
  // The interrupt comes before the reader exists, so even a clip with a raw frame and nothing to
  // load gives the error. The second call has to repeat it with the index still at 0.
  stop->Interrupt();
  auto reader = MakeReader(ClipParams(), stop);
  for (int i = 0; i < 2; ++i) {
    std::shared_ptr<MediaSample> s;
    std::shared_ptr<Error> e = reader->NextSample(&s);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, -11);
    EXPECT_EQ(e->desc, "interrupt");
    EXPECT_EQ(reader->FrameIndex(), 0);
  }
}

TEST(ImageClipReaderTest, OrientationFromExif) {
  ImageFixtures& fx = ImageFixtures::Get();
  // In EXIF, 1, 3, 6 and 8 are pure rotations, while 5 adds mirroring and 9 lies outside the
  // defined 1 to 8. Those last two are logged as errors and the picture is shown unrotated.
  struct Case {
    int orientation;
    int rotation;
    const char* log;  // level E record, or nullptr
  } cases[] = {
      {1, 0, nullptr},
      {3, 180, nullptr},
      {6, 90, nullptr},
      {8, 270, nullptr},
      {5, 0, "Image has orientation type: 5 value, this orientation is not support yet"},
      {9, 0, "unknown image rotation type: 9"},
  };
  for (const Case& c : cases) {
    const std::string path = fx.OrientedJpeg(c.orientation);
    std::string text;
    // exiftool reads the tag back independently, so a wrong value written through Exiv2 can't go
    // unnoticed just because the reader interprets it the same way.
    ASSERT_EQ(RunQuiet({"/usr/bin/exiftool", "-n", "-s3", "-Orientation", path}, &text), 0);
    EXPECT_EQ(std::stoi(text), c.orientation);
    ClipParams params;
    params.raw = false;
    params.uri = path;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto reader = MakeReader(params);
    const auto samples = ReadAll(*reader, 3);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(samples.size(), 3u) << c.orientation;
    for (const auto& s : samples) EXPECT_EQ(s->meta->rotation, c.rotation) << c.orientation;
    const std::string rotateLine = "image rotate: " + std::to_string(c.rotation);
    const size_t at = out.find(rotateLine);
    EXPECT_NE(at, std::string::npos) << out;
    // Three samples were read, yet the line may appear once only; this search begins just past the
    // first hit.
    EXPECT_EQ(out.find(rotateLine, at + 1), std::string::npos) << "logged once";
    if (c.log != nullptr) {
      EXPECT_NE(err.find(c.log), std::string::npos) << err;
    }
  }
  std::string plain;
  ASSERT_TRUE(kerfa::ReadFileToString(fx.Jpeg(), &plain));
  EXPECT_EQ(ImageClipReader::GetRotateValue(plain), 0);
}

// Copies the luma rows without the padding after them, because linesize may exceed the width while
// the reference planes are packed tightly.
std::vector<uint8_t> YPlane(const AVFrame& f) {
  std::vector<uint8_t> out;
  for (int y = 0; y < f.height; ++y) {
    out.insert(out.end(), f.data[0] + y * f.linesize[0], f.data[0] + y * f.linesize[0] + f.width);
  }
  return out;
}

TEST(ImageClipReaderTest, DecodeIsLibyuvOverStbRgba) {
  ImageFixtures& fx = ImageFixtures::Get();
  for (const std::string& path : {fx.Jpeg(), fx.Png8()}) {
    std::string bytes;
    ASSERT_TRUE(kerfa::ReadFileToString(path, &bytes));
    DecodeJobResult r = ImageClipReader::DecodeImageBytes(bytes, path);
    ASSERT_EQ(r.error, nullptr) << path;
    const AVFrame& f = *r.sample->GetFrame();
    ASSERT_EQ(f.format, AV_PIX_FMT_YUV420P);
    int w = 0, h = 0, n = 0;
    // The final 4 makes stb return RGBA whatever the file holds; n still reports the file's own
    // channel count.
    stbi_uc* rgba = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                                          static_cast<int>(bytes.size()), &w, &h, &n, 4);
    ASSERT_NE(rgba, nullptr);
    ASSERT_EQ(f.width, w);
    ASSERT_EQ(f.height, h);
    // Chroma sizes round up so that an odd last column or row would keep its sample; 96 x 64 gives
    // 48 x 32.
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    std::vector<uint8_t> y(static_cast<size_t>(w) * h), u(static_cast<size_t>(cw) * ch),
        v(static_cast<size_t>(cw) * ch);
    // libyuv names its formats by the little-endian word, so its ABGR is R, G, B, A in memory, the
    // order in which stb returns the bytes.
    libyuv::ABGRToI420(rgba, w * 4, y.data(), w, u.data(), cw, v.data(), cw, w, h);
    stbi_image_free(rgba);
    EXPECT_EQ(YPlane(f), y) << path;
    for (int row = 0; row < ch; ++row) {
      ASSERT_EQ(0, std::memcmp(f.data[1] + row * f.linesize[1], u.data() + row * cw, cw));
      ASSERT_EQ(0, std::memcmp(f.data[2] + row * f.linesize[2], v.data() + row * cw, cw));
    }
  }
}

TEST(ImageClipReaderTest, DecodedPicturesMatchImread) {
#if defined(__SANITIZE_THREAD__)
  // cv::imread takes GDAL's driver locks in an order TSan reports; the peer is not under test.
  GTEST_SKIP() << "peer decoder outside TSan";
#endif
  ImageFixtures& fx = ImageFixtures::Get();
  for (const std::string& path : {fx.Jpeg(), fx.Png8()}) {
    std::string bytes;
    ASSERT_TRUE(kerfa::ReadFileToString(path, &bytes));
    DecodeJobResult r = ImageClipReader::DecodeImageBytes(bytes, path);
    ASSERT_EQ(r.error, nullptr);
    const AVFrame& f = *r.sample->GetFrame();
    cv::Mat bgr = cv::imread(path, cv::IMREAD_COLOR);
    ASSERT_FALSE(bgr.empty());
    cv::Mat rgba;
    // OpenCV holds the picture as BGR, while the libyuv call below takes red first. The colour
    // read has dropped the alpha, and this conversion sets it to 255.
    cv::cvtColor(bgr, rgba, cv::COLOR_BGR2RGBA);
    const int w = rgba.cols, h = rgba.rows, cw = (w + 1) / 2, ch = (h + 1) / 2;
    ASSERT_EQ(f.width, w);
    ASSERT_EQ(f.height, h);
    std::vector<uint8_t> planes[3] = {std::vector<uint8_t>(static_cast<size_t>(w) * h),
                                      std::vector<uint8_t>(static_cast<size_t>(cw) * ch),
                                      std::vector<uint8_t>(static_cast<size_t>(cw) * ch)};
    libyuv::ABGRToI420(rgba.data, static_cast<int>(rgba.step), planes[0].data(), w,
                       planes[1].data(), cw, planes[2].data(), cw, w, h);
    int worst = 0;
    for (int p = 0; p < 3; ++p) {
      const int pw = p == 0 ? w : cw, ph = p == 0 ? h : ch;
      for (int yy = 0; yy < ph; ++yy) {
        for (int xx = 0; xx < pw; ++xx) {
          worst = std::max(worst, std::abs(int{f.data[p][yy * f.linesize[p] + xx]} -
                                           int{planes[p][static_cast<size_t>(yy) * pw + xx]}));
        }
      }
    }
    // JPEG decoders may differ a little in their inverse transform and chroma upsampling, so 3
    // levels of difference are allowed; more would point to a wrong channel order, matrix or plane
    // layout.
    EXPECT_LE(worst, 3) << path;
  }
}

// 16-bit grey and RGB PNM pictures, which stb's own widening to RGBA read past their buffer.
// Both bytes of a sample are equal: this stb reads them in host order.
TEST(ImageClipReaderTest, SixteenBitPnmDecodesGreyAndRgb) {
  constexpr int kW = 4, kH = 2;
  for (const int n : {1, 3}) {
    SCOPED_TRACE(n);
    // P5 is grey and P6 is RGB. A maximum of 65535 makes each sample two bytes long.
    std::string bytes = std::string(n == 1 ? "P5" : "P6") + "\n4 2\n65535\n";
    std::vector<uint8_t> rgba;
    for (int p = 0; p < kW * kH; ++p) {
      uint8_t px[3];
      for (int c = 0; c < n; ++c) {
        // The largest value is (7 * 3 + 2) * 10 = 230, which fits in a byte. Written twice it is
        // the sample 230 * 257, whose high byte is 230 again.
        px[c] = static_cast<uint8_t>((p * n + c) * 10);
        bytes.push_back(static_cast<char>(px[c]));
        bytes.push_back(static_cast<char>(px[c]));
      }
      // A grey sample stands for all three colours in the reference picture; RGB samples are taken
      // as they are.
      for (int c = 0; c < 3; ++c) rgba.push_back(px[n == 1 ? 0 : c]);
      rgba.push_back(255);
    }
    DecodeJobResult r = ImageClipReader::DecodeImageBytes(bytes, "pnm");
    // gtest evaluates the streamed message only when the check fails, and then error isn't null.
    ASSERT_EQ(r.error, nullptr) << r.error->desc;
    ASSERT_NE(r.sample, nullptr);
    std::vector<uint8_t> y(kW * kH), u(kW * kH / 4), v(kW * kH / 4);
    // libyuv writes all three planes, so u and v need room although only the luma is compared
    // below.
    libyuv::ABGRToI420(rgba.data(), kW * 4, y.data(), kW, u.data(), kW / 2, v.data(), kW / 2, kW,
                       kH);
    EXPECT_EQ(YPlane(*r.sample->GetFrame()), y);
  }
}

TEST(ImageClipReaderTest, SixteenBitPngKeepsTheHighBytes) {
  ImageFixtures& fx = ImageFixtures::Get();
  std::string bytes;
  ASSERT_TRUE(kerfa::ReadFileToString(fx.Png16(), &bytes));
  DecodeJobResult r = ImageClipReader::DecodeImageBytes(bytes, "16");
  ASSERT_EQ(r.error, nullptr);
  int w = 0, h = 0, n = 0;
  stbi_us* wide = stbi_load_16_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                                           static_cast<int>(bytes.size()), &w, &h, &n, 4);
  ASSERT_NE(wide, nullptr);
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
  // Guards the fixture: unless some low byte is at least 0x80, cutting and rounding would give the
  // same picture and the test would prove nothing. For example, 0x12c0 is cut to 0x12 but rounds
  // to 0x13.
  bool lowBytesMatter = false;
  for (size_t i = 0; i < rgba.size(); ++i) {
    rgba[i] = static_cast<uint8_t>(wide[i] >> 8);
    lowBytesMatter |= (wide[i] & 0xff) >= 0x80;  // rounding would differ from the high byte
  }
  stbi_image_free(wide);
  EXPECT_TRUE(lowBytesMatter);
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  std::vector<uint8_t> y(static_cast<size_t>(w) * h), u(static_cast<size_t>(cw) * ch),
      v(static_cast<size_t>(cw) * ch);
  libyuv::ABGRToI420(rgba.data(), w * 4, y.data(), w, u.data(), cw, v.data(), cw, w, h);
  EXPECT_EQ(YPlane(*r.sample->GetFrame()), y);
}

// A PNG signature and an IHDR chunk with no image data after it, so a case can claim a huge size
// in a few bytes. The chunk's 13 bytes are 4 for the width, 4 for the height and 5 single-byte
// fields, the first of them a depth of 8 bits.
std::string PngHeader(uint32_t w, uint32_t h, uint8_t colorType = 6) {
  std::string s("\x89PNG\r\n\x1a\n", 8);
  const auto be32 = [&](uint32_t v) {
    // Highest byte first, as PNG wants it: 16385 becomes 00 00 40 01.
    for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  be32(13);
  s += "IHDR";
  be32(w);
  be32(h);
  s += std::string("\x08", 1);
  s.push_back(static_cast<char>(colorType));
  // The explicit length is needed because a literal that begins with a zero byte would otherwise
  // make an empty string.
  s += std::string("\x00\x00\x00", 3);
  be32(0);  // CRC, not checked by the decoder
  return s;
}

// A baseline JPEG start of frame of that size, with no scan after it.
std::string JpegHeader(uint16_t w, uint16_t h) {
  std::string s("\xff\xd8\xff\xc0\x00\x11\x08", 7);
  // JPEG stores the height before the width, the reverse of the parameter order, each with its
  // high byte first.
  s.push_back(char(h >> 8)); s.push_back(char(h & 0xff));
  s.push_back(char(w >> 8)); s.push_back(char(w & 0xff));
  s += std::string("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 10);
  return s;
}

// A JPEG whose EXIF block claims a first directory of 65535 entries followed by chained ones:
// 10^5 entries in all, most of them beyond the segment.
std::string JpegWithHugeExif() {
  std::string tiff("II*\0\x08\0\0\0", 8);
  const auto le16 = [&](uint16_t v) { tiff.push_back(char(v & 0xff)); tiff.push_back(char(v >> 8)); };
  const auto le32 = [&](uint32_t v) { le16(uint16_t(v & 0xffff)); le16(uint16_t(v >> 16)); };
  le16(65535);
  // An entry takes 2 + 2 + 4 + 2 + 2 = 12 bytes, so 5000 of them take 60000 and the segment still
  // fits its 16-bit length, while the count above promises 65535.
  for (int i = 0; i < 5000; ++i) {
    le16(0x0112); le16(3); le32(1); le16(6); le16(0);
  }
  le32(8);  // the next directory is the first one again
  std::string app1 = std::string("Exif\0\0", 6) + tiff;
  std::string jpeg("\xff\xd8\xff\xe1", 4);
  // The length counts its own two bytes but not the marker. Here the TIFF part is 8 + 2 + 60000 +
  // 4 = 60014 bytes, so the length is 60014 + 6 + 2 = 60022.
  const size_t len = app1.size() + 2;
  jpeg.push_back(char(len >> 8));
  jpeg.push_back(char(len & 0xff));
  jpeg += app1;
  jpeg += std::string("\xff\xd9", 2);
  return jpeg;
}

// Gives each of the 16 code lengths 255 codes, 4080 in all, although symbols are single bytes and
// a table can't need more than 256 of them.
std::string JpegWithHugeHuffmanTable() {
  std::string s("\xff\xd8\xff\xc4", 4);
  // 2 for the length field, 17 for the table's id byte and its 16 counts, then the values: 4099 in
  // all.
  const size_t length = 2 + 17 + 16 * 255;
  s.push_back(char(length >> 8));
  s.push_back(char(length & 0xff));
  s.push_back('\x00');
  s += std::string(16, '\xff');
  s += std::string(16 * 255, '\x01');
  s += std::string("\xff\xd9", 2);
  return s;
}

TEST(ImageClipReaderTest, HostileBytesGiveErrorsOnly) {
  ImageFixtures& fx = ImageFixtures::Get();
  std::string jpeg;
  ASSERT_TRUE(kerfa::ReadFileToString(fx.Jpeg(), &jpeg));
  // A null reason accepts whatever follows the common start of the text. 16385 x 16384 is 268 451
  // 840 pixels, just over 2^28 = 268 435 456. As RGB that is about 805 million bytes, under 2^30;
  // as RGBA it would pass 2^30, and stb's own limit could answer first.
  struct Case {
    const char* what;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"empty", "", nullptr},
      {"truncated jpeg", jpeg.substr(0, jpeg.size() / 3), nullptr},
      {"65535 x 65535 header", PngHeader(65535, 65535), nullptr},
      {"65535 x 65535 jpeg header", JpegHeader(65535, 65535), "image too large"},
      // RGB: under stb's own 2^30-byte limit, above our 2^28 pixels.
      {"just above 2^28 pixels", PngHeader(16385, 16384, 2), "image too large"},
      {"exif with 10^5 entries", JpegWithHugeExif(), nullptr},
      // 16 x 255 codes in one Huffman table: this stb would write past its tables.
      {"huffman table of 4080 codes", JpegWithHugeHuffmanTable(), "bad DHT header"},
      {"the same after a run of 0xff", "\xff" + JpegWithHugeHuffmanTable(), "bad DHT header"},
      {"pnm width of 40 digits", "P5" + std::string(40, '5'), nullptr},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    DecodeJobResult r = ImageClipReader::DecodeImageBytes(c.bytes, c.what);
    // The orientation is read from the same bytes by a separate call, so it too has to cope with
    // them and settle on one of the four angles.
    const int rotation = ImageClipReader::GetRotateValue(c.bytes);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    ASSERT_NE(r.error, nullptr) << c.what;
    EXPECT_EQ(r.sample, nullptr);
    EXPECT_EQ(r.error->desc.rfind(std::string("Failed decoding image: ") + c.what + ". ", 0), 0u)
        << r.error->desc;
    if (c.reason != nullptr) {
      EXPECT_NE(r.error->desc.find(c.reason), std::string::npos) << c.what;
    }
    EXPECT_TRUE(rotation == 0 || rotation == 90 || rotation == 180 || rotation == 270);
  }
}

TEST(ImageClipReaderTest, ConcurrentFailingDecodesKeepTheirOwnReasons) {
  ImageFixtures& fx = ImageFixtures::Get();
  std::string jpeg;
  ASSERT_TRUE(kerfa::ReadFileToString(fx.Jpeg(), &jpeg));
  const std::string inputs[2] = {"definitely not an image", jpeg.substr(0, jpeg.size() / 2)};
  std::string expected[2];
  for (int i = 0; i < 2; ++i) {
    // The reference texts are taken one after the other, before a second thread exists.
    expected[i] = ImageClipReader::DecodeImageBytes(inputs[i], "x").error->desc;
  }
  // If the two texts were equal, a mix-up between the threads couldn't be noticed below.
  ASSERT_NE(expected[0], expected[1]);
  std::mutex m;
  std::condition_variable cv;
  int ready = 0;
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    // t is captured by value because the loop changes it, and then ends its life, while the
    // threads run.
    threads.emplace_back([&, t] {
      {
        // Neither thread starts its 200 decodes until both have arrived, so that the two loops
        // overlap and don't just run one after the other.
        std::unique_lock<std::mutex> lock(m);
        ++ready;
        cv.notify_all();
        cv.wait(lock, [&] { return ready == 2; });
      }
      for (int k = 0; k < 200; ++k) {
        if (ImageClipReader::DecodeImageBytes(inputs[t], "x").error->desc != expected[t]) {
          ++mismatches;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(ImageClipReaderTest, ManyReadersDecodeOnThePool) {
  ImageFixtures& fx = ImageFixtures::Get();
  const std::string path = fx.OrientedJpeg(6);
  std::vector<std::shared_ptr<ImageClipReader>> readers;
  for (int i = 0; i < 12; ++i) {
    ClipParams params;
    params.raw = false;
    params.uri = path;
    readers.push_back(MakeReader(params));
  }
  // All twelve readers exist before the first sample is asked for, so their loads can be under way
  // together.
  for (auto& r : readers) {
    std::shared_ptr<MediaSample> s;
    ASSERT_EQ(r->NextSample(&s), nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->meta->rotation, 90);
  }
  // Readers dropped before their decode ends cancel it without waiting.
  for (int i = 0; i < 12; ++i) {
    ClipParams params;
    params.raw = false;
    params.uri = path;
    // The temporary reader is destroyed at the end of this statement, without a sample having been
    // asked for.
    MakeReader(params);
  }
}

// A local server on a free port, stopped and joined when the test ends.
template <typename ServerT>
class LocalServer {
 public:
  template <typename... A>
  explicit LocalServer(A&&... args) : server_(std::forward<A>(args)...) {}
  ~LocalServer() {
    // A server that was not started has no thread, and waiting for it to run would not end.
    if (!thread_.joinable()) return;
    while (!server_.is_running()) std::this_thread::yield();  // stop() before listen is lost
    server_.stop();
    thread_.join();
  }
  ServerT& server() { return server_; }
  // Binds on the calling thread so that the port is known on return, then listens on a thread of
  // its own. Register the handlers before this call. The thread holds this, so the object must
  // stay in place until its destructor has joined it.
  int Start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    return port_;  // the socket is bound: connections wait for listen
  }

 private:
  ServerT server_;
  std::thread thread_;
  int port_ = 0;
};

// Makes a new reader for a single sample and drops it on return, so no stored picture or error
// carries over between calls. The sample lives on through the caller's shared pointer.
std::shared_ptr<Error> FirstSample(const std::string& uri, int64_t partSize,
                                   std::shared_ptr<MediaSample>* s,
                                   std::shared_ptr<Interrupter> stop = nullptr) {
  ClipParams params;
  params.raw = false;
  params.uri = uri;
  params.partSize = partSize;
  auto reader = MakeReader(params, std::move(stop));
  return reader->NextSample(s);
}

TEST(ImageClipReaderHttpTest, FetchesStatusesAndCaps) {
  std::string jpeg;
  ASSERT_TRUE(kerfa::ReadFileToString(ImageFixtures::Get().Jpeg(), &jpeg));
  // Declared after jpeg, which the handlers hold by reference: the server is destroyed first and
  // joins its thread while the bytes still exist.
  LocalServer<httplib::Server> local;
  local.server().Get("/a.jpg", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(jpeg, "image/jpeg");
  });
  // A signed address: the picture only for the query's token.
  local.server().Get("/signed.jpg", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.get_param_value("token") != "secret") {
      res.status = 403;
      return;
    }
    res.set_content(jpeg, "image/jpeg");
  });
  // Claims a body past the 256 MiB default and sends nothing of it.
  local.server().Get("/huge.jpg", [](const httplib::Request&, httplib::Response& res) {
    // 256 MiB are 268 435 456 bytes, so one more is the smallest size over the cap.
    res.set_content_provider(
        (int64_t{256} << 20) + 1, "image/jpeg",
        [](size_t, size_t, httplib::DataSink& sink) { return sink.write("x", 1); });
  });
  const std::string base = "http://127.0.0.1:" + std::to_string(local.Start());
  // A part size equal to the body's length passes, while 100 makes the request fail. That differs
  // from a local file, where the bytes are read up to the part size and the decode is what fails.
  struct Case {
    std::string path;
    int64_t partSize;
    std::string error;  // empty: decodes
  } cases[] = {
      {"/a.jpg", 0, ""},
      {"/a.jpg", static_cast<int64_t>(jpeg.size()), ""},
      {"/signed.jpg", 0, ""},                         // the query reaches the server
      {"/a.jpg", 100, "Send http request failed"},  // the part size caps the body
      {"/missing.jpg", 0, "http status : 404"},
      {"/huge.jpg", 0, "Send http request failed"},
  };
  for (const Case& c : cases) {
    std::shared_ptr<MediaSample> s;
    std::shared_ptr<Error> e = FirstSample(base + c.path + "?token=secret", c.partSize, &s);
    if (c.error.empty()) {
      ASSERT_EQ(e, nullptr) << c.path << " " << e->desc;
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(s->GetFrame()->width, 96);
      EXPECT_EQ(s->GetFrame()->format, AV_PIX_FMT_YUV420P);
    } else {
      ASSERT_NE(e, nullptr) << c.path;
      EXPECT_EQ(e->desc, c.error) << c.path;
    }
  }
}

TEST(ImageClipReaderHttpTest, InterruptEndsAStalledFetch) {
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  std::atomic<bool> reached{false};
  // Declared after the mutex, the condition variable and the flags that its handler uses, so its
  // thread is joined while they still exist.
  LocalServer<httplib::Server> local;
  local.server().Get("/stall.jpg", [&](const httplib::Request&, httplib::Response& res) {
    reached = true;
    std::unique_lock<std::mutex> lock(mutex);
    released.wait(lock, [&] { return release; });
    res.status = 404;
  });
  const std::string uri = "http://127.0.0.1:" + std::to_string(local.Start()) + "/stall.jpg";
  auto stop = std::make_shared<Interrupter>();
  ClipParams params;
  params.raw = false;
  params.uri = uri;
  auto reader = MakeReader(params, stop);
  std::shared_ptr<Error> first;
  std::thread caller([&] {
    std::shared_ptr<MediaSample> s;
    first = reader->NextSample(&s);
  });
  while (!reached) std::this_thread::yield();
  // The request has reached the handler by now, so this interrupts a running fetch and not a
  // reader that has yet to begin.
  stop->Interrupt();
  caller.join();
  // first is written on the caller thread, so it is read only after the join.
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->code, -11);
  EXPECT_EQ(first->desc, "interrupt");
  std::shared_ptr<MediaSample> s;
  std::shared_ptr<Error> again = reader->NextSample(&s);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->code, -11);
  EXPECT_EQ(reader->FrameIndex(), 0);
  // The handler is still blocked here, so the test would hang if dropping the reader waited for
  // the server's answer.
  reader.reset();
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Lets the handler return. The server's destructor below joins its thread and couldn't finish
    // while a handler still waited.
    release = true;
  }
  released.notify_all();
}

TEST(ImageClipReaderHttpTest, HttpsVerifiesThePeerAndNeverFallsBackToPlain) {
  vlm_test::TempDir dir("image_https");
  const std::string key = dir.File("key.pem");
  const std::string cert = dir.File("cert.pem");
  // The certificate names the address itself, so the failure of the first fetch comes from missing
  // trust and not from a host name that doesn't match.
  ASSERT_EQ(RunQuiet({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                      key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                      "subjectAltName=IP:127.0.0.1"}),
            0);
  std::string jpeg;
  ASSERT_TRUE(kerfa::ReadFileToString(ImageFixtures::Get().Jpeg(), &jpeg));
  LocalServer<httplib::SSLServer> tls(cert.c_str(), key.c_str());
  ASSERT_TRUE(tls.server().is_valid());
  tls.server().Get("/a.jpg", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(jpeg, "image/jpeg");
  });
  const int port = tls.Start();
  std::atomic<int> plainHits{0};
  LocalServer<httplib::Server> plain;
  plain.server().Get("/a.jpg", [&](const httplib::Request&, httplib::Response& res) {
    ++plainHits;
    res.set_content(jpeg, "image/jpeg");
  });
  const int plainPort = plain.Start();

  std::shared_ptr<MediaSample> s;
  std::shared_ptr<Error> e =
      FirstSample("https://127.0.0.1:" + std::to_string(port) + "/a.jpg", 0, &s);
  ASSERT_NE(e, nullptr);  // a certificate no trusted CA signed
  EXPECT_EQ(e->desc, "Send http request failed");
  // TLS spoken to a plain port fails in the handshake. The count of 0 shows that no plain request
  // followed it.
  e = FirstSample("https://127.0.0.1:" + std::to_string(plainPort) + "/a.jpg", 0, &s);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(plainHits.load(), 0);

  // OpenSSL's default verify paths follow SSL_CERT_FILE: trust the test's own certificate.
  const char* old = std::getenv("SSL_CERT_FILE");
  // Copied because setenv may invalidate what getenv returned; after that, old is only compared
  // with null.
  const std::string saved = old ? old : "";
  setenv("SSL_CERT_FILE", cert.c_str(), 1);
  // The same address failed above, so its success now comes from the trusted certificate alone.
  e = FirstSample("https://127.0.0.1:" + std::to_string(port) + "/a.jpg", 0, &s);
  // The variable is put back before the assertions, which leave the test early when they fail and
  // would let the changed value reach later tests.
  if (old) {
    setenv("SSL_CERT_FILE", saved.c_str(), 1);
  } else {
    unsetenv("SSL_CERT_FILE");
  }
  ASSERT_EQ(e, nullptr) << e->desc;
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->GetFrame()->width, 96);
}

}  // namespace
}  // namespace vlm
