// The sound that comes out: openal-soft's wave-file back end, read back with sox.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/al_audio_render.h"
#include "vlm_test/test_support.h"

namespace vlm {
namespace {

// openal-soft reads its configuration at its first call, so the wave back end and its file are
// set up before any test runs.
vlm_test::TempDir g_dir("al_wave");
const std::string g_wav = g_dir.File("out.wav");
const bool kWaveBackEnd = [] {
  if (!g_dir.ok()) return false;
  const std::string conf = g_dir.File("alsoft.conf");
  std::ofstream out(conf);
  out << "[general]\ndrivers = wave\nfrequency = 48000\nchannels = stereo\nhrtf = false\n"
      << "dither = false\noutput-limiter = false\n[wave]\nfile = " << g_wav << "\n";
  out.close();
  return out.good() && setenv("ALSOFT_CONF", conf.c_str(), 1) == 0 &&
         setenv("ALSOFT_DRIVERS", "wave", 1) == 0;
}();

constexpr int kRate = 48000;
constexpr int kFrames = 960;  // 20 ms

// Plays one second of a 1 kHz stereo tone at `volume`, lets the queue drain and closes the
// device, which finishes the wave file.
void PlayTone(double volume) {
  ALAudioRender render(2, kRate);
  render.SetVolume(volume);
  std::vector<int16_t> chunk(kFrames * 2);
  int64_t n = 0;
  for (int c = 0; c < 50; ++c) {
    for (int i = 0; i < kFrames; ++i, ++n) {
      const double v = 0.3 * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(n) / kRate);
      chunk[2 * i] = chunk[2 * i + 1] = static_cast<int16_t>(std::lround(v * 32767.0));
    }
    ASSERT_TRUE(render.Play(reinterpret_cast<const uint8_t*>(chunk.data()),
                            static_cast<int>(chunk.size() * 2)));
    EXPECT_LE(render.GetLantencyUs(), 80000);
  }
  // The device plays in real time; wait for the last buffers (bounded).
  for (int i = 0; i < 400 && render.GetLantencyUs() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  render.Release();
}

// A value of `sox <file> -n remix 1 stat` (one channel: stat on interleaved samples would take
// the left-right steps for the signal's), e.g. "RMS     amplitude"., e.g. "RMS     amplitude".
double SoxStat(const std::string& text, const std::string& key) {
  const size_t at = text.find(key);
  if (at == std::string::npos) return NAN;
  const size_t colon = text.find(':', at);
  return std::strtod(text.c_str() + colon + 1, nullptr);
}

std::string Stat() {
  std::string out;
  EXPECT_EQ(vlm_test::RunProgram({"/usr/bin/sox", g_wav, "-n", "remix", "1", "stat"}, &out), 0)
      << out;
  return out;
}

TEST(ALAudioRenderWaveTest, ToneComesOutAtItsFrequencyAndVolumeScalesIt) {
  ASSERT_TRUE(kWaveBackEnd);
  PlayTone(1.0);
  const std::string full = Stat();
  const double freq = SoxStat(full, "Rough   frequency");
  // Peaks, not RMS: a loaded machine may start the wave writer a little late, and the silence
  // would lower the RMS but not the peak.
  const double peak_full = SoxStat(full, "Maximum amplitude");
  EXPECT_NEAR(freq, 1000.0, 10.0) << full;
  EXPECT_GT(SoxStat(full, "Length (seconds)"), 0.9) << full;

  PlayTone(0.5);
  const std::string half = Stat();
  const double peak_half = SoxStat(half, "Maximum amplitude");
  EXPECT_NEAR(SoxStat(half, "Rough   frequency"), 1000.0, 10.0) << half;
  ASSERT_GT(peak_half, 0.0) << half;
  const double step_db = 20.0 * std::log10(peak_full / peak_half);
  EXPECT_NEAR(step_db, 6.0, 0.3) << full << half;
  RecordProperty("frequency_hz", std::to_string(freq));
  RecordProperty("half_volume_step_db", std::to_string(step_db));
}

}  // namespace
}  // namespace vlm
