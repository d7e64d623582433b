// Plays video files back to back with the player's playback engine and prints every
// notification and the media time of every presented group.
//
//   playback_demo a.mp4 b.mp4 --seek 1500
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/PreviewerSourceBuilder.h"
#include "logging/llog.h"
#include "playback/Previewer2.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

struct FileFacts {
  double durationMs = 0;
  double fps = 0;
  int width = 0;
  int height = 0;
  bool hasAudio = false;
};

// Needs a known duration and a video stream with a width; audio is optional. On false, facts may
// be partly filled and should not be used.
bool Probe(const std::string& path, FileFacts* facts) {
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return false;
  bool ok = avformat_find_stream_info(format, nullptr) >= 0 && format->duration > 0;
  if (ok) {
    // The container's duration counts in units of 1 / AV_TIME_BASE second, so 2500000 becomes 2500
    // ms.
    facts->durationMs = static_cast<double>(format->duration) * 1000.0 / AV_TIME_BASE;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
      const AVStream* stream = format->streams[i];
      // The width doubles as a marker: once a video stream has set it, later video streams are
      // ignored.
      if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && facts->width == 0) {
        facts->width = stream->codecpar->width;
        facts->height = stream->codecpar->height;
        facts->fps = av_q2d(stream->avg_frame_rate);
      } else if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
        facts->hasAudio = true;
      }
    }
    ok = facts->width > 0;
  }
  avformat_close_input(&format);
  return ok;
}

int Usage() {
  std::fprintf(stderr, "usage: playback_demo FILE... [--seek MS]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> files;
  double seekMs = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--seek") {
      if (++i >= argc) return Usage();
      char* end = nullptr;
      seekMs = std::strtod(argv[i], &end);
      // Rejects an empty number and trailing text such as 1500ms. The negated comparison also
      // catches NaN, which strtod accepts and a plain seekMs < 0 would let through.
      if (end == argv[i] || *end != '\0' || !(seekMs >= 0)) return Usage();
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty()) return Usage();
  // Only warnings and errors beside the demo's own lines.
  vlm::Configuration::GetInstance().minLevel = vlm::LOG_LEVEL_W;

  vlm::PreviewerSourceBuilder builder;
  double totalMs = 0;
  for (const std::string& file : files) {
    FileFacts facts;
    if (!Probe(file, &facts)) {
      std::fprintf(stderr, "cannot read %s\n", file.c_str());
      return 1;
    }
    vlm::FileClipBuildConfig clip({file});
    // The clip spans the whole file, from its start to the probed duration, and the fades are set
    // to zero so the sound is not ramped where files meet.
    clip.endTimeMsInSrc = facts.durationMs;
    clip.totalSrcDurationMs = facts.durationMs;
    clip.hasAudio = facts.hasAudio;
    clip.fps = facts.fps;
    clip.width = facts.width;
    clip.height = facts.height;
    clip.audioFadeInMs = 0;
    clip.audioFadeOutMs = 0;
    builder.AddFileClip(clip);
    totalMs += facts.durationMs;
  }

  // Guards the three flags below and keeps lines printed by the callbacks whole. The callbacks
  // hold these locals by reference, so they are declared before engine and outlive this function's
  // pointer to it.
  std::mutex mutex;
  std::condition_variable cond;
  bool prepared = false;
  bool finished = false;
  int seekSerial = -2;
  auto engine = std::make_shared<vlm::Previewer2>();
  engine->SetNotifier([&](vlm::Previewer2*, vlm::PreviewerNotifyType type, int value, int extra,
                          const std::string& domain, const std::string& desc, const vlm::any&) {
    std::lock_guard<std::mutex> lock(mutex);
    std::printf("notify %s value %d extra %d domain '%s' desc '%s'\n",
                vlm::PreviewerNotifyTypeName(type), value, extra, domain.c_str(), desc.c_str());
    std::fflush(stdout);
    if (type == vlm::PreviewerNotifyType::PREPARE) {
      prepared = true;
      // A non-zero value counts as a failed preparation: finished is set too, so the final wait
      // returns at once instead of running to its timeout.
      finished = value != 0;
    }
    if (type == vlm::PreviewerNotifyType::COMPLETE || type == vlm::PreviewerNotifyType::FAIL) {
      finished = true;
    }
    // Only a notification carrying the serial of this run's own seek, with a non-zero value, ends
    // the demo.
    if (type == vlm::PreviewerNotifyType::SEEK && extra == seekSerial && value != 0) {
      finished = true;
    }
    cond.notify_all();
  });
  engine->SetVideoRender([&](const std::shared_ptr<vlm::VideoSampleGroup>& group) {
    if (group->samples.empty() || !group->samples.front()) return;
    const auto& meta = *group->samples.front()->meta;
    std::lock_guard<std::mutex> lock(mutex);
    std::printf("presented %.1f ms (clip %d, source %.1f ms)\n", meta.media_time_ms,
                meta.clip_index, meta.frame_time_ms);
    std::fflush(stdout);
  });
  // Both callbacks are set before the source and the preparation, so the first notification
  // already has a receiver.
  engine->SetSource(builder.Build());
  engine->PrepareAsync(0);
  {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate also covers a PREPARE that arrived before this wait began.
    cond.wait(lock, [&] { return prepared; });
  }
  if (seekMs >= 0) {
    // Seek is called without holding the mutex, since a notifier running during the call would
    // need it; only storing the serial takes the lock.
    const int serial = engine->Seek(seekMs);
    std::lock_guard<std::mutex> lock(mutex);
    seekSerial = serial;
  }
  engine->Play();
  {
    std::unique_lock<std::mutex> lock(mutex);
    // The wait is bounded in case no end is reported: two files of 3 seconds each allow 16
    // seconds. A timeout goes on to the same release and exit code as a normal end.
    cond.wait_for(lock, std::chrono::milliseconds(static_cast<int64_t>(totalMs) + 10000),
                  [&] { return finished; });
  }
  // The position is read before Release, while the engine still holds its playback state.
  const vlm::PlayPosition position = engine->GetPlayPosition();
  engine->Release();
  std::printf("released at %.1f ms\n", position.positionMs);
  return 0;
}
