#include "engine/PreviewAudioPlayer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/al_audio_render.h"
#include "engine/PromptWakeups.h"
#include "logging/llog.h"

extern "C" {
#include <libavutil/samplefmt.h>
}

namespace vlm {

namespace {

constexpr double kLateToleranceMs = 100.0;
constexpr double kPlayAheadMs = 100.0;
constexpr int64_t kStepMs = 10;
constexpr int64_t kParkedStepMs = 5;
constexpr int64_t kNsPerMs = 1000 * 1000;
constexpr int64_t kChunkUs = 20000;
// More than an output holds (OpenAL's has 4 chunks).
constexpr size_t kMaxHandedChunks = 16;
const char kMuteKey[] = "isMuteAudioData";

bool MuteOf(const MediaSampleMeta& meta) {
  auto it = meta.metadata.find(kMuteKey);
  if (it == meta.metadata.end()) return false;
  const bool* mute = std::any_cast<bool>(&it->second);
  return mute != nullptr && *mute;
}

}  // namespace

PreviewAudioPlayer::PreviewAudioPlayer(PlayClock* clock)
    : PreviewAudioPlayer(clock, std::make_shared<ALAudioRender>(kChannels, kSampleRate)) {}

PreviewAudioPlayer::PreviewAudioPlayer(PlayClock* clock, std::shared_ptr<AudioRender> output,
                                       std::shared_ptr<SteadyClock> steady)
    : steady_(steady ? std::move(steady) : SteadyClock::System()),
      output_(std::move(output)),
      clock_(clock) {
  LCHECK(output_ != nullptr);
  LLOG(I) << "audio player create: " << static_cast<const void*>(this);
  thread_ = std::thread([this] { Entry(); });
}

PreviewAudioPlayer::~PreviewAudioPlayer() { Release(); }

std::shared_ptr<Error> PreviewAudioPlayer::EnqueueSample(
    const std::shared_ptr<MixedAudioSample>& sample) {
  if (!sample || !sample->sample || !sample->sample->GetFrame()) {
    LLOG(E) << "audio player enqueue: no audio frame";
    return nullptr;
  }
  const std::shared_ptr<MediaSample>& media = sample->sample;
  AVFrame* frame = media->GetFrame().get();
  LCHECK(frame->sample_rate == sampleRate_);
  LCHECK(frame->ch_layout.nb_channels == channels_);
  LCHECK(frame->format == AV_SAMPLE_FMT_S16);

  if (silence_) {
    av_samples_set_silence(frame->data, 0, frame->nb_samples, frame->ch_layout.nb_channels,
                           static_cast<AVSampleFormat>(frame->format));
  }

  const int64_t total = static_cast<int64_t>(frame->nb_samples) * channels_ * 2;
  const double baseMs = media->meta->media_time_ms;
  const bool mute = MuteOf(*media->meta);
  int64_t dataOffset = 0;
  while (dataOffset < total) {
    if (!filling_) {
      filling_ = std::make_shared<AudioData>();
      filling_->trackMetas = sample->metas;
      filling_->sourceOffsetMs =
          static_cast<double>(dataOffset) * 1000.0 / kBytesPerFrame / sampleRate_;
      filling_->timeMs = baseMs + filling_->sourceOffsetMs;
      filling_->mute = mute;
    }
    int64_t n = std::min<int64_t>(kChunkBytes - filling_->filled, total - dataOffset);
    std::memcpy(filling_->pcm.data() + filling_->filled, frame->data[0] + dataOffset,
                static_cast<size_t>(n));
    filling_->filled += static_cast<int32_t>(n);
    dataOffset += n;
    if (filling_->filled == kChunkBytes) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(filling_));
      }
      filling_.reset();
      cond_.notify_all();
    }
  }
  LCHECK_OP_TEXT("dataOffset == frame->nb_samples * frame->channels * 2", dataOffset, total, ==);
  return nullptr;
}

void PreviewAudioPlayer::StartPlay() {
  LLOG(I) << "start play";
  LCHECK_OP_TEXT("CHECK_NE(started_ , true)", started_.load(), true, !=);
  started_ = true;
  output_->Start();
}

void PreviewAudioPlayer::SetVolume(double volume) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (output_) output_->SetVolume(volume);
}

void PreviewAudioPlayer::ParkFeeder(std::unique_lock<std::mutex>& lock) {
  flushRequest_ = true;
  cond_.notify_all();
  // The feeder signals on the same condition when it parks (or ends).
  cond_.wait(lock, [this] { return feederParked_.load(); });
}

void PreviewAudioPlayer::Flush() {
  std::shared_ptr<AudioRender> output;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    ParkFeeder(lock);
    queue_.clear();
    filling_.reset();
    if (output_) output_->Flush();
    flushRequest_ = false;
  }
  cond_.notify_all();
}

void PreviewAudioPlayer::SetClock(PlayClock* clock) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    ParkFeeder(lock);
    clock_ = clock;
    flushRequest_ = false;
  }
  cond_.notify_all();
}

AudioPosition PreviewAudioPlayer::GetAudioPosition() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Between two chunks the sound moves on with the clock (lock order: this, then the clock).
  if (clock_ != nullptr && clock_->GetRunState().started) UpdatePositionLocked(clock_->GetTime());
  return position_;
}

size_t PreviewAudioPlayer::QueuedChunks() {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_.size();
}

void PreviewAudioPlayer::Release() {
  LLOG(I) << "audio player release: " << static_cast<const void*>(this);
  std::unique_lock<std::mutex> lock(mutex_);
  if (released_) return;
  released_ = true;
  cond_.notify_all();
  lock.unlock();
  if (thread_.joinable()) thread_.join();
  lock.lock();
  if (output_) {
    output_->Release();
    output_.reset();
  }
}

bool PreviewAudioPlayer::WaitBuffer(std::shared_ptr<AudioData>* chunk) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (released_ || flushRequest_) return false;
    if (!queue_.empty()) {
      *chunk = std::move(queue_.front());
      queue_.pop_front();
      return true;
    }
    cond_.wait(lock);
  }
}

bool PreviewAudioPlayer::Wait(int64_t ms) {
  const int64_t deadline = steady_->NowNs() + ms * kNsPerMs;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (released_ || flushRequest_) return false;
    if (steady_->WaitUntil(cond_, lock, deadline) == std::cv_status::timeout) {
      return !(released_ || flushRequest_);
    }
  }
}

void PreviewAudioPlayer::PlayChunk(const std::shared_ptr<AudioData>& chunk, PlayClock* clock) {
  output_->Play(chunk->pcm.data(), chunk->filled);
  const int64_t latencyUs = std::max(0, output_->GetLantencyUs());
  const double now = clock->GetTime();
  std::lock_guard<std::mutex> lock(mutex_);
  handed_.push_back(chunk);
  if (handed_.size() > kMaxHandedChunks) handed_.pop_front();
  held_ = static_cast<size_t>(std::clamp<int64_t>((latencyUs + kChunkUs - 1) / kChunkUs, 1,
                                                  static_cast<int64_t>(handed_.size())));
  UpdatePositionLocked(now);
}

void PreviewAudioPlayer::UpdatePositionLocked(double nowMs) {
  if (handed_.empty()) return;
  // The output plays what it holds in order, the chunk handed last at the end, and audio
  // follows the clock: the sound stands where the clock is in the newest of those chunks that
  // it has reached (the oldest when it has reached none), not in the one handed last, which
  // may be up to 100 ms early.
  const size_t held = std::min(held_, handed_.size());
  size_t at = handed_.size() - held;
  for (size_t i = handed_.size(); i-- > handed_.size() - held;) {
    if (handed_[i]->timeMs <= nowMs) {
      at = i;
      break;
    }
  }
  const AudioData& heard = *handed_[at];
  const double into =
      std::clamp(nowMs - heard.timeMs, 0.0, static_cast<double>(kChunkUs) / 1000.0);
  position_.timeMs = heard.timeMs + into;
  for (const auto& meta : heard.trackMetas) {
    if (!meta) continue;
    position_.tracks[meta->track_name] =
        AudioTrackPosition{meta->track_name, meta->clip_index,
                           meta->source_time_ms + heard.sourceOffsetMs + into};
  }
}

void PreviewAudioPlayer::Entry() {
  LLOG(I) << "audio player feeding thread start";
  PromptWakeups();
  // Opening the device takes long on a loaded machine; done in the first Play it would hand
  // that chunk late, and audio would stay that far behind the clock: the output keeps what it
  // is given and plays it at its own pace.
  output_->Open();
  std::shared_ptr<AudioData> chunk;
  double tolerance = kLateToleranceMs;
  try {
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (released_) {
          chunk.reset();
          feederParked_ = true;
          cond_.notify_all();
          break;
        }
        if (flushRequest_) {
          chunk.reset();
          handed_.clear();  // the flush empties the output
          feederParked_ = true;
          cond_.notify_all();
          // Parked until the request is cleared, checking again at least every 5 ms.
          steady_->WaitUntil(cond_, lock, steady_->NowNs() + kParkedStepMs * kNsPerMs);
          continue;
        }
        feederParked_ = false;
      }
      if (!chunk && !WaitBuffer(&chunk)) continue;

      for (;;) {
        PlayClock* clock;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          clock = clock_;
        }
        const PlayClock::RunState run =
            clock != nullptr ? clock->GetRunState() : PlayClock::RunState{};
        if (!run.started || run.paused) {
          if (Wait(kStepMs)) continue;  // the same chunk, once more
          break;
        }
        const double now = clock->GetTime();
        double rate = clock->GetRate();
        // The clock only keeps finite rates above 0; never divide by anything else.
        if (!(std::isfinite(rate) && rate > 0.0)) rate = 1.0;

        if (now > chunk->timeMs + tolerance) {
          if (rate <= 1.0 && !chunk->mute) {
            LLOG(I) << "audio buffer delayed " << (now - chunk->timeMs) << "ms, dropped"
                    << ", buffer time: " << chunk->timeMs;
          }
          chunk.reset();
          tolerance = 0.0;
          break;
        }
        if (chunk->timeMs > now) {
          tolerance = kLateToleranceMs;
          if (chunk->timeMs - kPlayAheadMs > now) {
            const double w = std::trunc((chunk->timeMs - now) / rate);
            const int64_t step = static_cast<int64_t>(std::min<double>(w, kStepMs));
            if (Wait(step) && w <= kStepMs) {
              PlayChunk(chunk, clock);
              chunk.reset();
            }
            break;
          }
        }
        PlayChunk(chunk, clock);
        chunk.reset();
        break;
      }
    }
  } catch (...) {
    // Nothing here is expected to throw; the engine must not wait for a dead feeder.
    LLOG(E) << "audio player feeding thread failed";
    std::lock_guard<std::mutex> lock(mutex_);
    feederParked_ = true;
    cond_.notify_all();
  }
  LLOG(I) << "audio player feeding thread end";
}

}  // namespace vlm
