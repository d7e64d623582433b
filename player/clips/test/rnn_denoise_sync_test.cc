/*
 * Feeds 48 kHz 16-bit audio to a denoiser that works in blocks of 480 samples and writes its
 * results back into the frames it was sent. SendFrame takes a frame, RecvFrame hands it out once
 * the following frame has come, and SendEof releases the last one with silence at its tail. Gain
 * models with a known result make the one-block shift and the clamping checkable sample by sample.
 * A last test measures the default model on noise.
 */
#include "clips/RnnDenoiseSync.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "av_toolbox/frame_util.h"
#include "platform/rnnoise/rnnoise_testing.h"

namespace vlm {
namespace {

// Frames whose sample k of the stream holds Value(k), so that shifts are visible.
int16_t Value(int k) { return static_cast<int16_t>((k * 37) % 20000 - 10000); }

// `first` is the position in the stream of the frame's first sample, so consecutive frames
// continue one sequence and a lost or repeated sample shows up as a wrong value.
std::shared_ptr<AVFrame> MakeFrame(int samples, int first) {
  std::shared_ptr<AVFrame> frame = NewAudioFrame(4, 48000, samples, AV_SAMPLE_FMT_S16);
  auto* data = reinterpret_cast<int16_t*>(frame->data[0]);
  for (int i = 0; i < samples; ++i) data[i] = Value(first + i);
  return frame;
}

// Returns a copy, so it keeps its values if the frame is later rewritten. It reads nb_samples
// values, which suits one channel.
std::vector<int16_t> Samples(const std::shared_ptr<AVFrame>& frame) {
  const auto* data = reinterpret_cast<const int16_t*>(frame->data[0]);
  return std::vector<int16_t>(data, data + frame->nb_samples);
}

class RnnDenoiseSyncIdentityTest : public ::testing::Test {
 protected:
  // A gain of 1 leaves the samples as they are, so what remains visible is the shift and the order
  // of the frames. It is in place before a test creates its denoiser.
  rnnoise_testing::ScopedDefaultModel model_{rnnoise_testing::FixedGainModel(1.0f)};
};

// Frame sizes of one stream (the identity model must shift every stream by one block).
class RnnDenoiseSyncShiftTest : public RnnDenoiseSyncIdentityTest,
                                public ::testing::WithParamInterface<std::vector<int>> {};

TEST_P(RnnDenoiseSyncShiftTest, IdentityModelShiftsByOneBlockAndFlushesSilence) {
  const std::vector<int>& sizes = GetParam();
  RnnDenoiseSync denoise;
  std::vector<std::shared_ptr<AVFrame>> sent;
  int total = 0;
  for (int n : sizes) {
    sent.push_back(MakeFrame(n, total));
    total += n;
    denoise.SendFrame(sent.back());
    // The first frame can't be finished yet: its last 480 output samples come from input that
    // follows it.
    if (sent.size() == 1) {
      EXPECT_EQ(denoise.RecvFrame(), nullptr);
    }
  }
  denoise.SendEof();
  std::vector<std::shared_ptr<AVFrame>> got;
  while (auto frame = denoise.RecvFrame()) got.push_back(frame);
  ASSERT_EQ(got.size(), sent.size());
  int pos = 0;
  for (size_t f = 0; f < got.size(); ++f) {
    EXPECT_EQ(got[f], sent[f]) << "the very same frame objects, in order";
    const std::vector<int16_t> s = Samples(got[f]);
    for (size_t i = 0; i < s.size(); ++i, ++pos) {
      // `pos` runs on across frames. With three frames of 1024 the total is 3072: position 0 holds
      // Value(480), position 2591 holds Value(3071), and from 2592 on there is silence.
      const int16_t want = pos + 480 < total ? Value(pos + 480) : 0;
      ASSERT_EQ(s[i], want) << "frame " << f << " sample " << i;
    }
  }
  EXPECT_EQ(denoise.RecvFrame(), nullptr);
}

// The sizes cover whole blocks, frames of a single block, a lone frame that relies on the flush,
// and blocks that straddle frame borders, as with 481 + 960 + 700 + 2000 = 4141 samples.
INSTANTIATE_TEST_SUITE_P(Streams, RnnDenoiseSyncShiftTest,
                         ::testing::Values(std::vector<int>{1024, 1024, 1024},
                                           std::vector<int>{480, 480, 480, 480},
                                           std::vector<int>{1024},
                                           // sizes the player never sends: still the stream view
                                           std::vector<int>{500, 500, 500},
                                           std::vector<int>{481, 960, 700, 2000}));

// From the second send on, each send releases exactly one frame, so a caller that receives once
// per send stays one frame behind and builds up no queue.
TEST_F(RnnDenoiseSyncIdentityTest, OneFrameAfterEachSend) {
  RnnDenoiseSync denoise;
  denoise.SendFrame(MakeFrame(1024, 0));
  EXPECT_EQ(denoise.RecvFrame(), nullptr);
  for (int k = 1; k < 5; ++k) {
    denoise.SendFrame(MakeFrame(1024, 1024 * k));
    EXPECT_NE(denoise.RecvFrame(), nullptr) << "send " << k;
    EXPECT_EQ(denoise.RecvFrame(), nullptr) << "send " << k;
  }
}

TEST_F(RnnDenoiseSyncIdentityTest, RefusalsChangeNothing) {
  struct Case {
    const char* what;
    int samples;  // 0: an empty pointer
    const char* line;
  };
  // 479 is one sample below the smallest accepted frame.
  for (const Case& c : {Case{"short", 479, "samples:479 < 480"},
                        Case{"empty", 0, "empty audio frame"}}) {
    RnnDenoiseSync denoise;
    denoise.SendFrame(MakeFrame(1024, 0));
    std::shared_ptr<AVFrame> bad = c.samples > 0 ? MakeFrame(c.samples, 1024) : nullptr;
    testing::internal::CaptureStderr();
    denoise.SendFrame(bad);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(c.line), std::string::npos) << c.what;
    // A refused frame must not be written to either.
    if (bad != nullptr) {
      EXPECT_EQ(Samples(bad), Samples(MakeFrame(c.samples, 1024))) << c.what;
    }
    // The stream goes on as if the refused frame had never come.
    auto next = MakeFrame(1024, 1024);
    denoise.SendFrame(next);
    auto first = denoise.RecvFrame();
    ASSERT_NE(first, nullptr) << c.what;
    EXPECT_EQ(Samples(first)[0], Value(480)) << c.what;
    // Position 1503 is the telling one. Had the 479 short samples been taken, the next frame would
    // start at 1024 + 479 = 1503 and this sample would be Value(1024).
    EXPECT_EQ(Samples(first)[1023], Value(1503)) << c.what;
  }
}

TEST_F(RnnDenoiseSyncIdentityTest, EndOfStream) {
  {
    // No frame ever accepted: only the flag; sends are refused afterwards.
    RnnDenoiseSync denoise;
    denoise.SendEof();
    EXPECT_EQ(denoise.RecvFrame(), nullptr);
    testing::internal::CaptureStderr();
    denoise.SendFrame(MakeFrame(1024, 0));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("send frame after send eof"),
              std::string::npos);
    denoise.SendEof();
    EXPECT_EQ(denoise.RecvFrame(), nullptr);
  }
  {
    RnnDenoiseSync denoise;
    denoise.SendFrame(MakeFrame(1024, 0));
    testing::internal::CaptureStdout();
    denoise.SendEof();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("rnndenoisesync recv eof"),
              std::string::npos);
    denoise.SendEof();  // a second one does nothing
    // The end of stream releases the frame that was waiting for its successor.
    EXPECT_NE(denoise.RecvFrame(), nullptr);
    EXPECT_EQ(denoise.RecvFrame(), nullptr) << "the silent flush frame is never handed out";
    // Draining doesn't reopen the stream: this frame is refused, so nothing comes out.
    denoise.SendFrame(MakeFrame(1024, 1024));
    EXPECT_EQ(denoise.RecvFrame(), nullptr);
  }
}

TEST(RnnDenoiseSyncTest, LoudResultsClampInsteadOfWrapping) {
  rnnoise_testing::ScopedDefaultModel gain(rnnoise_testing::FixedGainModel(4.0f));
  RnnDenoiseSync denoise;
  std::vector<std::shared_ptr<AVFrame>> frames;
  for (int k = 0; k < 3; ++k) {
    auto frame = NewAudioFrame(4, 48000, 1024, AV_SAMPLE_FMT_S16);
    auto* data = reinterpret_cast<int16_t*>(frame->data[0]);
    // A square wave of full-scale values, seven samples low and seven high, starting afresh in
    // each frame. Four times 32767 is 131068, which would wrap if it were cut to 16 bits.
    for (int i = 0; i < 1024; ++i) data[i] = (i / 7) % 2 ? 32767 : -32768;
    frames.push_back(frame);
    denoise.SendFrame(frame);
  }
  denoise.SendEof();
  for (int k = 0; k < 3; ++k) {
    auto frame = denoise.RecvFrame();
    ASSERT_NE(frame, nullptr);
    const std::vector<int16_t> s = Samples(frame);
    const int stream = 1024 * k;
    for (int i = 0; i < 1024; ++i) {
      const int src = stream + i + 480;
      // `src` is the input position behind this output sample. The remainder by 1024 is needed
      // because the wave restarts in each frame: for k = 0 and i = 0, 480 / 7 = 68 is even, so
      // -32768. From 3072 on there is no input left.
      const int16_t want = src >= 3072 ? 0 : ((src % 1024) / 7) % 2 ? 32767 : -32768;
      ASSERT_EQ(s[i], want) << "frame " << k << " sample " << i;
    }
  }
}

TEST(RnnDenoiseSyncTest, SpeexBackedDenoiserQuietsNoise) {
  // The real stand-in behind the default model: white noise comes out quieter, in range.
  RnnDenoiseSync denoise;
  // A fixed seed makes the noise the same in each run.
  uint32_t state = 86;
  double in_energy = 0, out_energy = 0;
  for (int k = 0; k < 100; ++k) {
    auto frame = NewAudioFrame(4, 48000, 1024, AV_SAMPLE_FMT_S16);
    auto* data = reinterpret_cast<int16_t*>(frame->data[0]);
    for (int i = 0; i < 1024; ++i) {
      state = state * 1664525u + 1013904223u;
      // The top 12 bits give 0 to 4095, so the samples lie between -2048 and 2047. The energy is
      // summed before the send because the denoiser overwrites the frame.
      data[i] = static_cast<int16_t>(static_cast<int>(state >> 20) - 2048);
      if (k >= 50) in_energy += static_cast<double>(data[i]) * data[i];
    }
    denoise.SendFrame(frame);
    // Output lags by one frame, so what arrives at k = 51 is frame 50, the first one counted on
    // the input side. The first 50 frames are left out of both sums. The last frame is never
    // received, which leaves 49 frames against 50, little beside the factor of 4 below.
    if (auto out = denoise.RecvFrame(); out != nullptr && k >= 51) {
      for (int16_t v : Samples(out)) out_energy += static_cast<double>(v) * v;
    }
  }
  EXPECT_LT(out_energy, in_energy / 4.0);
}

}  // namespace
}  // namespace vlm
