/*
 * Moves decoded sample groups from producer threads to the screen through a bounded queue whose
 * entries go from PENDING to LOADING to LOADED. AddFrame appends a step, PrepareAndCheckUpdate
 * loads the head and drops it if that fails, and Update pops the loaded head and presents it. The
 * outgoing step's texture frames move to a retired list, where Gc marks those the GPU is done with
 * so that LoadFrames can use them again. The queue and the retired list have a mutex each, and the
 * two are not held together. Init must run before loading, and Update needs a true result from
 * PrepareAndCheckUpdate.
 */
#include "GL/GLVideoTexture.h"

#include <iomanip>

#include "Core/App/AppContext.h"
#include "Gfx/Gfx.h"
#include "MediaTexture/MediaTexture.h"
#include "MediaTexture/MediaTextureGroup.h"
#include "av_toolbox/VideoSampleGroup.h"
#include "TextureLoader/CudaNV12TextureLoader.h"
#include "TextureLoader/Nv12TextureLoader.h"
#include "TextureLoader/RgbTextureLoader.h"
#include "TextureLoader/TextureFrame.h"
#include "TextureLoader/Yuv420pTextureLoader.h"
#include "Util/Image/FrameRepeat.h"
#include "av_toolbox/MediaSample.h"
#include "kerfabase/job.h"
#include "logging/llog.h"

namespace zelrender {

namespace {

// Limit for one object over its whole life, so a stream that fails on each step cannot flood the
// log.
constexpr int32_t kMaxWarnings = 50;

// The Android buffer formats, whose producers own only a few buffers, do not exist in this
// FFmpeg build (its 200-203 are p410be, p410le, p216be, p216le): no frame holds one here.
bool IsLimitedHwBufferFrame(const AVFrame*) { return false; }

// One matching sample in either list is enough. A group without samples to inspect counts as not
// holding one.
bool HoldsLimitedHwBuffer(const MediaTextureGroup& group) {
  const auto& sg = group.GetSampleGroup();
  if (!sg) return false;
  for (const auto* list : {&sg->samples, &sg->secondSamples})
    for (const auto& s : *list)
      if (s && s->frame_ && IsLimitedHwBufferFrame(s->frame_.get())) return true;
  return false;
}

// The main samples come first, then the second ones. Loaded frames and media textures keep this
// order, so index i means the same picture in all three lists.
std::vector<std::shared_ptr<vlm::MediaSample>> AllSamples(const vlm::VideoSampleGroup& g) {
  std::vector<std::shared_ptr<vlm::MediaSample>> out = g.samples;
  out.insert(out.end(), g.secondSamples.begin(), g.secondSamples.end());
  return out;
}

}  // namespace

// Cancels without waiting, so dropping a queued step does not block the thread that drops it.
SampleFuture::~SampleFuture() { CancelAll(); }

void SampleFuture::CancelAll() {
  for (const auto& job : jobs)
    if (job) job->CancelAsync();
}

// Goes on waiting after a failure, so no job is still running on return. With no jobs `ok` stays
// true and the check on sampleGroup is not reached, which is why AddFrame can leave that field
// unset.
void SampleFuture::Wait() {
  bool ok = true;
  for (const auto& job : jobs) {
    if (!job) continue;
    job->WaitEnd();
    if (!job->GetResult().AnyCast<bool>()) ok = false;
  }
  if (ok) return;
  LCHECK(sampleGroup != nullptr);
  // The samples keep no GPU-friendly frame apart from the decoded one here: nothing to release.
}

GLVideoTexture::GLVideoTexture(bool, uint64_t capacity)
    : capacity_(capacity), uploadWeaver_(std::make_unique<kerfa::JobWeaver>(1, "SamplerUploader")) {
  uploadWeaver_->idleTimeoutMs_ = 3600000;
}

// Order matters. Aborting first wakes producers blocked in AddFrame, and the weaver finishes
// before the frames go. The loaders go last because texture frames carry raw pointers to them.
GLVideoTexture::~GLVideoTexture() {
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    if (!aborted_) AbortLocked();
  }
  uploadWeaver_->Finish();
  uploadWeaver_.reset();
  {
    std::lock_guard<std::mutex> lock(retiredMutex_);
    retired_.clear();
  }
  presenting_.reset();
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    queue_.clear();
  }
  loaders_.clear();
}

// The caller holds queueMutex_. Several producers may be blocked, hence notify_all. The flag is
// not reset anywhere, so even a later Init leaves the queue closed.
void GLVideoTexture::AbortLocked() {
  aborted_ = true;
  queueCond_.notify_all();
}

void GLVideoTexture::AbortQueue() {
  std::lock_guard<std::mutex> lock(queueMutex_);
  AbortLocked();
}

void GLVideoTexture::SetQueueMode(QueueMode mode) {
  LLOG(I) << "set queue mode: " << (mode == QueueMode::FIFO ? "FIFO" : "MAILBOX");
  std::lock_guard<std::mutex> lock(queueMutex_);
  queueMode_ = mode;
}

void GLVideoTexture::SetQueuedListener(
    std::function<void(const std::shared_ptr<MediaTextureGroup>&)> listener) {
  // AddFrame copies the listener under the same lock. A call already under way on another thread
  // may therefore still reach the old listener after this returns.
  std::lock_guard<std::mutex> lock(queueMutex_);
  queuedListener_ = std::move(listener);
}

void GLVideoTexture::Init(Oryol::AppContext* context) {
  appContext_ = context;
  // Starting from an empty list keeps a second Init from registering the loaders twice.
  loaders_.clear();
  InitTextureLoaders(context);
}

void GLVideoTexture::InitTextureLoaders(Oryol::AppContext* context) {
  // No IOSurface loader: this platform's pixel buffers are not backed by surfaces GL can bind.
  loaders_.push_back(std::make_shared<CudaNV12TextureLoader>(context, false));
  loaders_.push_back(std::make_shared<Nv12TextureLoader>(context, false));
  for (auto layout : {Yuv420pTextureLoader::YuvFormat::YUV420, Yuv420pTextureLoader::YuvFormat::YUV422,
                      Yuv420pTextureLoader::YuvFormat::YUV444}) {
    auto loader = std::make_shared<Yuv420pTextureLoader>(context, false, layout);
    // The flag is copied into the loader here, so a later SetDeferUploads does nothing until the
    // next Init.
    loader->SetDeferUpload(deferUploads_);
    loaders_.push_back(std::move(loader));
  }
  loaders_.push_back(std::make_shared<RgbTextureLoader>(context, false));
}

void GLVideoTexture::QueueFrame(const std::shared_ptr<vlm::VideoSampleGroup>& group) {
  if (!group) return;
  AddFrame(std::make_shared<MediaTextureGroup>(group));
}

// The caller must hold queueMutex_; locking here would deadlock AddFrame. An empty queue gives
// true, and entries without a sample group are skipped.
bool GLVideoTexture::AllSampleAreLimitedHwBufferInQueue() const {
  for (const Entry& e : queue_) {
    const auto& g = std::get<0>(e);
    if (!g || !g->GetSampleGroup()) continue;
    if (!HoldsLimitedHwBuffer(*g)) return false;
  }
  return true;
}

// A null group or one without main samples is ignored, even if it has second samples, but a
// missing sample group is fatal. The listener hears just of groups that were really queued.
void GLVideoTexture::AddFrame(const std::shared_ptr<MediaTextureGroup>& group) {
  if (!group) return;
  const auto& sample = group->GetSampleGroup();
  LCHECK(sample != nullptr);
  if (sample->samples.empty()) return;
  std::unique_lock<std::mutex> lock(queueMutex_);
  if (aborted_) return;
  // The step on screen takes a place too: with capacity 3 and one presenting, a FIFO producer
  // blocks once two are queued. FIFO thus needs a capacity of at least 2, or the presenting step
  // alone fills it.
  const auto inFlight = [this] { return (hasPresenting_.load() ? 1u : 0u) + queue_.size(); };
  if (queueMode_ == QueueMode::FIFO) {
    while (inFlight() >= capacity_) {
      // Checked again after each wake-up, since an abort does not free a place and the loop would
      // otherwise go back to waiting.
      if (aborted_) return;
      queueCond_.wait(lock);
    }
    if (aborted_) return;
  } else if (queueMode_ == QueueMode::MAILBOX) {
    uint64_t capacity = capacity_;
    // Two places would be used up by the presenting step and a head being loaded, leaving none for
    // a newer step. As no frame counts as limited here, a capacity of 2 becomes 3.
    if (capacity == 2 && !(HoldsLimitedHwBuffer(*group) && AllSampleAreLimitedHwBufferInQueue()))
      capacity = 3;
    if (inFlight() >= capacity) {
      // A head that is LOADING or LOADED belongs to the render thread and must stay, so the second
      // entry is tried instead. With capacity 3, one step presenting and A (LOADING), B (PENDING)
      // queued, a new C removes B and leaves A, C. Were both pending, A would go and B, C remain.
      auto victim = queue_.end();
      if (!queue_.empty() && std::get<2>(queue_.front()) == FrameLoadingState::PENDING) {
        victim = queue_.begin();
      } else if (queue_.size() > 1 &&
                 std::get<2>(*std::next(queue_.begin())) == FrameLoadingState::PENDING) {
        victim = std::next(queue_.begin());
      }
      // Nothing can be replaced, for example when the one queued step is already loaded: the new
      // group is dropped.
      if (victim == queue_.end()) return;
      if (std::get<1>(*victim)) std::get<1>(*victim)->CancelAll();
      queue_.erase(victim);
    }
  } else {
    return;
  }
  queue_.emplace_back(group, std::make_shared<SampleFuture>(), FrameLoadingState::PENDING);
  queueCond_.notify_all();
  // Copied under the lock but called after it is released, so the listener may call back into this
  // object without deadlock.
  const auto listener = queuedListener_;
  lock.unlock();
  if (listener) listener(group);
}

// Equal stamps are not enough: the textures on screen are reused as they are, so format and size
// must match too. A mismatch is logged and the frame is uploaded as a new one. Both samples need
// their meta set.
bool GLVideoTexture::IsSameSample(const vlm::MediaSample& a, const vlm::MediaSample& b) const {
  if (!a.frame_ || !b.frame_ || IsLimitedHwBufferFrame(a.frame_.get())) return false;
  const FrameStamp sa = MakeFrameStamp(*a.meta);
  const FrameStamp sb = MakeFrameStamp(*b.meta);
  if (!IsRepeatFrame(sa, sb) || sa.stream != sb.stream) return false;
  const AVFrame& fa = *a.frame_;
  const AVFrame& fb = *b.frame_;
  if (fa.format == fb.format && fa.width == fb.width && fa.height == fb.height) return true;
  LLOG(W) << "a repeat frame has differnet format or size, frame " << sa.serialId << ", "
          << a.meta->clip_index << ", " << std::fixed << a.meta->pts_ms << "(size: " << fa.width
          << "x" << fa.height << ", format: " << fa.format << "vs size: " << fb.width << "x"
          << fb.height << ", format: " << fb.format << ")";
  return false;
}

bool GLVideoTexture::IsRepeatGroup(const MediaTextureGroup& group) const {
  if (!presenting_ || !presenting_->GetSampleGroup()) return false;
  const vlm::VideoSampleGroup& a = *group.GetSampleGroup();
  const vlm::VideoSampleGroup& b = *presenting_->GetSampleGroup();
  // Equal counts make it valid to index both lists with one i below. Two empty second lists count
  // as equal.
  if (a.samples.size() != b.samples.size() || a.secondSamples.size() != b.secondSamples.size())
    return false;
  const auto same = [this](const auto& x, const auto& y) {
    for (size_t i = 0; i < x.size(); i++)
      if (!x[i] || !y[i] || !IsSameSample(*x[i], *y[i])) return false;
    return true;
  };
  return same(a.samples, b.samples) && same(a.secondSamples, b.secondSamples);
}

// Works on the head until it is LOADED or the queue is empty, so one call may drop several steps.
// `errorCode` keeps the last positive code: if the first step fails with 4 and the next one loads,
// the call returns true with 4 set.
bool GLVideoTexture::PrepareAndCheckUpdate(int32_t* errorCode) {
  std::unique_lock<std::mutex> lock(queueMutex_);
  if (errorCode != nullptr) *errorCode = 0;
  // Needs the lock held. The notify lets a blocked FIFO producer use the freed place.
  const auto dropFront = [this] {
    queue_.pop_front();
    queueCond_.notify_all();
  };
  while (!queue_.empty() && std::get<2>(queue_.front()) == FrameLoadingState::PENDING) {
    std::shared_ptr<MediaTextureGroup> mediaGroup = std::get<0>(queue_.front());
    std::shared_ptr<SampleFuture> future = std::move(std::get<1>(queue_.front()));
    // Set before unlocking, so that a MAILBOX producer cannot remove this entry while it loads.
    // The checks after relocking, that the front is still the same group, rest on this.
    std::get<2>(queue_.front()) = FrameLoadingState::LOADING;
    lock.unlock();
    if (future) future->Wait();
    const std::shared_ptr<vlm::VideoSampleGroup> input = mediaGroup->GetSampleGroup();
    LCHECK(nullptr != input);

    if (IsRepeatGroup(*mediaGroup)) {
      const std::vector<std::shared_ptr<MediaTexture>> textures = presenting_->GetMediaTextures();
      lock.lock();
      LCHECK(!queue_.empty());
      LCHECK(std::get<0>(queue_.front()) == mediaGroup);
      if (textures.empty()) {
        LLOG(I) << "drop one sample group because loading failed";
        dropFront();
      } else {
        mediaGroup->SetTextures(textures);
        // Tells Update that the old and new groups share these textures, so they must not be
        // retired. One flag is enough because just the head is ever loaded.
        reused_ = true;
        std::get<2>(queue_.front()) = FrameLoadingState::LOADED;
      }
      continue;
    }

    const std::vector<std::shared_ptr<TextureFrame>> frames = LoadSampleGroup(*input);
    // Done after a failed load as well, since LoadFrames can stop after some samples were already
    // uploaded.
    if (appContext_ != nullptr && appContext_->gfx() != nullptr) appContext_->gfx()->ResetStateCache();
    int32_t code = CheckCurrTextureFramesNativeValid(frames);
    std::vector<std::shared_ptr<MediaTexture>> textures;
    if (code == 0) {
      LCHECK(appContext_ != nullptr) << "this->appContext";
      for (const auto& f : frames)
        textures.push_back(std::make_shared<MediaTexture>(appContext_->gfx(), f->GetWidth(),
                                                          f->GetHeight(), f));
      mediaGroup->SetTextures(textures);
    }
    lock.lock();
    LCHECK(!queue_.empty());
    LCHECK(std::get<0>(queue_.front()) == mediaGroup);
    if (code == 0 && mediaGroup->HasEmptyRecord()) {
      // A stream the records cannot hold (logged by the group): reading it would end the process.
      code = -1;
    }
    // A negative code is dropped without a second log line and leaves `errorCode` as it was.
    if (code != 0) {
      if (code > 0) {
        LLOG(I) << "Drop one sample group because texture frames is invalid. ErrorCode is" << code;
        if (errorCode != nullptr) *errorCode = code;
      }
      dropFront();
      continue;
    }
    reused_ = false;
    std::get<2>(queue_.front()) = FrameLoadingState::LOADED;
  }
  // Gc may wait for the GPU, and producers should not be held up meanwhile. A loaded head cannot
  // be replaced in the gap.
  lock.unlock();
  Gc();
  lock.lock();
  return !queue_.empty() && std::get<2>(queue_.front()) == FrameLoadingState::LOADED;
}

std::shared_ptr<MediaTextureGroup> GLVideoTexture::Update() {
  std::shared_ptr<MediaTextureGroup> group;
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    LCHECK(!queue_.empty() && std::get<2>(queue_.front()) == FrameLoadingState::LOADED);
    group = std::get<0>(queue_.front());
    queue_.pop_front();
    queueCond_.notify_all();
  }
  // After a repeat the new group still uses these textures; retiring them would let LoadFrames
  // overwrite the picture on screen.
  if (presenting_ && !reused_) {
    const std::vector<std::shared_ptr<vlm::MediaSample>> samples =
        presenting_->GetSampleGroup() ? AllSamples(*presenting_->GetSampleGroup())
                                      : std::vector<std::shared_ptr<vlm::MediaSample>>();
    const std::vector<std::shared_ptr<MediaTexture>> textures = presenting_->GetMediaTextures();
    LCHECK_OP_TEXT("CHECK_EQ(samples.size() , textures.size())", samples.size(), textures.size(), ==);
    std::lock_guard<std::mutex> lock(retiredMutex_);
    for (size_t i = 0; i < textures.size(); i++) {
      if (!textures[i] || !textures[i]->BackendFrame()) continue;
      // Shown no more, it needs no upload: let its decoded picture go.
      textures[i]->BackendFrame()->SetPendingUpload(nullptr);
      // Android buffers would wait for their fence on a pool; none exist on this platform.
      retired_.push_back(RetiredFrame{textures[i]->BackendFrame(), false, false});
    }
  }
  presenting_ = group;
  hasPresenting_.store(true);
  return group;
}

std::vector<std::shared_ptr<TextureFrame>> GLVideoTexture::LoadSampleGroup(
    const vlm::VideoSampleGroup& group) {
  const std::vector<std::shared_ptr<vlm::MediaSample>> samples = AllSamples(group);
  for (const auto& sample : samples) {
    LCHECK(sample && sample->frame_);
    // -1 is FFmpeg's AV_PIX_FMT_NONE, a frame without a pixel format.
    LCHECK_OP_TEXT("CHECK_NE(sample->GetFrame()->format , -1)", sample->frame_->format, -1, !=);
  }
  return LoadFrames(samples);
}

// Claims recycled frames first, creates the missing ones, then uploads. It is all or nothing: one
// failure returns an empty list, which validation reports as code 1, and frames already claimed
// are released rather than put back.
std::vector<std::shared_ptr<TextureFrame>> GLVideoTexture::LoadFrames(
    const std::vector<std::shared_ptr<vlm::MediaSample>>& samples) {
  std::vector<std::shared_ptr<TextureFrame>> frames(samples.size());
  std::vector<TextureLoader*> used(samples.size(), nullptr);
  {
    std::lock_guard<std::mutex> lock(retiredMutex_);
    for (size_t i = 0; i < samples.size(); i++) {
      for (auto it = retired_.begin(); it != retired_.end() && !frames[i]; ++it) {
        if (!it->consumed) continue;
        for (const auto& loader : loaders_) {
          // A frame goes back just to the loader that made it, and that loader must also accept it
          // for the new sample.
          if (loader->CanLoadFrame(samples[i]) && loader.get() == it->frame->GetTextureLoader() &&
              loader->CanResuseTextureFrame(it->frame, samples[i])) {
            frames[i] = it->frame;
            used[i] = loader.get();
            // Erasing invalidates `it`, so both loops are left before it would be advanced.
            retired_.erase(it);
            break;
          }
        }
        if (frames[i]) break;
      }
    }
  }
  for (size_t i = 0; i < samples.size(); i++) {
    if (frames[i]) continue;
    for (const auto& loader : loaders_) {
      if (!loader->CanLoadFrame(samples[i])) continue;
      // A loader that accepts the sample but returns no frame is passed over for the next one.
      if (auto frame = loader->CreateTextureFrame(samples[i])) {
        frame->SetTextureLoader(loader.get());
        frames[i] = frame;
        used[i] = loader.get();
        break;
      }
    }
    if (!frames[i]) return {};
  }
  for (size_t i = 0; i < samples.size(); i++)
    if (!used[i]->LoadFrame(samples[i], frames[i], int32_t(i))) return {};
  return frames;
}

void GLVideoTexture::Warn(const char* text) {
  if (warningCount_ >= kMaxWarnings) return;
  warningCount_++;
  LLOG(W) << text;
}

// The first problem found decides the code. Null textures are ruled out before the second loop
// reads their native ids.
int32_t GLVideoTexture::CheckCurrTextureFramesNativeValid(
    const std::vector<std::shared_ptr<TextureFrame>>& frames) {
  if (frames.empty()) {
    Warn("Warning: current textureFrames are empty.");
    return 1;
  }
  for (const auto& f : frames) {
    if (!f) {
      Warn("Warning: current texture frame is null.");
      return 2;
    }
    for (const auto& tex : f->GetNativeTextures()) {
      if (!tex) {
        Warn("Warning: current texture frame has null native tex.");
        return 3;
      }
    }
    if (f->GetWidth() <= 0 || f->GetHeight() <= 0) {
      Warn("Warning: current texture frame's size is zero or negative.");
      return 4;
    }
    for (const auto& tex : f->GetNativeTextures()) {
      if (tex->NativeId() == 0) {
        Warn("Warning: current texture frame's native ID is zero, which is invalid.");
        return 5;
      }
    }
  }
  return 0;
}

// The first pass polls without waiting and marks finished frames, which makes them reusable even
// below the limit. The second waits on the oldest ones while the list is still too long, and drops
// them even if the wait fails. With capacity 3 the limit is 6: of 8 frames with one finished, the
// first pass leaves 7 and the second 6.
void GLVideoTexture::Gc() {
  std::lock_guard<std::mutex> lock(retiredMutex_);
  const size_t limit = size_t(2 * capacity_);
  for (auto it = retired_.begin(); it != retired_.end();) {
    if (!it->releasePending && !it->consumed && it->frame->WaitConsumed(0)) it->consumed = true;
    if (it->consumed && retired_.size() > limit) {
      it = retired_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = retired_.begin(); it != retired_.end() && retired_.size() > limit;) {
    if (it->releasePending) {
      ++it;
      continue;
    }
    if (!it->frame->WaitConsumed(200)) LLOG(E) << "wait texture draw command complete failed";
    it = retired_.erase(it);
  }
}

// Releases the textures and loaders ahead of the destructor, which can still run afterwards. The
// upload weaver is left for it to finish.
void GLVideoTexture::Deinit() {
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    if (!aborted_) AbortLocked();
    queue_.clear();
  }
  {
    std::lock_guard<std::mutex> lock(retiredMutex_);
    retired_.clear();
  }
  presenting_.reset();
  loaders_.clear();
}

// Counts loading and loaded steps but not the one presenting, so it can be lower than the number
// AddFrame compares with the capacity.
size_t GLVideoTexture::QueueSize() const {
  std::lock_guard<std::mutex> lock(queueMutex_);
  return queue_.size();
}

size_t GLVideoTexture::RetiredCount() const {
  std::lock_guard<std::mutex> lock(retiredMutex_);
  return retired_.size();
}

}  // namespace zelrender
