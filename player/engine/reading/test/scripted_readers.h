// Scripted clip readers for the track reader's tests: each part emits frames on a fixed media
// grid from its clip's read start to the clip's full range end (or a given end), with source
// time = media time - clip start + offset, or an explicit list of samples. Every call is
// recorded in the shared World.
#pragma once

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "reading/TrackReaderFactory.h"

namespace vlm {
namespace test {

// The defaults give a frame every 10 ms on a grid through 0. A reader copies its script when it is
// built, so a later change to the world's maps reaches only readers made after it.
struct PartScript {
  double stepMs = 10;
  double mediaOffsetMs = 0;          // shifts the grid
  double srcOffsetMs = 0;            // added to the source time
  double endMs = -1;                 // < 0: the clip's full range end
  // When this is not empty, the grid, srcOffsetMs, endMs and fromFrontCacher no longer count.
  // failOnRead still does, since it is tested first.
  std::vector<std::pair<double, double>> explicitSamples;  // (media, src), ignores seeks
  // -1 never equals the read count, which starts at 0, so by default no read fails.
  int failOnRead = -1;               // the read (0-based, since connect) that fails
  bool fromFrontCacher = false;
  std::shared_ptr<Error> prepareError;
};

// The factory and its readers hold this by raw pointer, so it has to outlive them: a part still
// writes here when it is disconnected.
struct World {
  // In order of the calls, such as "connect 1.0" with clip index and then part index. Image
  // entries carry the clip index alone.
  std::vector<std::string> calls;
  // Scripts by (clip index, part index); absent: defaults.
  std::map<std::pair<int, int>, PartScript> scripts;
  std::map<int, PartScript> imageScripts;
  // Parts connected at this moment; image readers are not counted.
  int connected = 0;
};

// The wrapped frame is null, so such a sample serves to check times and indices, not pictures. The
// metadata key is left out, not set to false, when the flag is off.
inline std::shared_ptr<MediaSample> ScriptedSample(double media, double src, int clip, int part,
                                                   bool fromFrontCacher) {
  auto sample = std::make_shared<MediaSample>(std::shared_ptr<AVFrame>());
  sample->meta->media_time_ms = media;
  sample->meta->source_time_ms = src;
  sample->meta->clip_index = clip;
  sample->meta->part_index = part;
  if (fromFrontCacher) sample->meta->metadata["fromFrontCacher"] = true;
  return sample;
}

class ScriptedPart : public ClipPartReader {
 public:
  ScriptedPart(const PartReaderParams& params, World* world)
      : params_(params), world_(world) {
    auto it = world->scripts.find({params.part->index, params.part->partIndex});
    if (it != world->scripts.end()) script_ = it->second;
  }
  std::shared_ptr<Error> PrepareCache() override {
    world_->calls.push_back("prepare " + Name());
    return script_.prepareError;
  }
  std::shared_ptr<Error> Connect() override {
    world_->calls.push_back("connect " + Name());
    connected_ = true;
    ++world_->connected;
    // A new connect replays the script from its start, and failOnRead counts afresh.
    reads_ = 0;
    nextExplicit_ = 0;
    double m = params_.part->mediaStart;
    params_.part->MapSrcTimeToMediaTime(params_.part->GetReadStartSrcTime().first, &m);
    const double step = script_.stepMs;
    // Takes the first grid point at or after m. With a step of 10 and an offset of -2, m = 900
    // gives ceil(90.2) = 91, so 910 - 2 = 908. The 1e-9 keeps rounding noise from pushing a point
    // already on the grid one step on.
    next_ = std::ceil((m - script_.mediaOffsetMs) / step - 1e-9) * step + script_.mediaOffsetMs;
    return nullptr;
  }
  std::shared_ptr<Error> NextSample(std::shared_ptr<MediaSample>* sample) override {
    sample->reset();
    // Reads past the end count too. A failing read uses up no sample.
    if (reads_++ == script_.failOnRead) {
      return NewErrorWithDescription(-5, "test.domain", " broken part");
    }
    const FileClip& clip = *params_.part;
    if (!script_.explicitSamples.empty()) {
      if (nextExplicit_ >= script_.explicitSamples.size()) return nullptr;
      const auto& s = script_.explicitSamples[nextExplicit_++];
      *sample = ScriptedSample(s.first, s.second, clip.index, clip.partIndex, false);
      return nullptr;
    }
    const double end = script_.endMs >= 0 ? script_.endMs : clip.FullRangeEnd();
    // The end is exclusive. A null error with an empty sample tells the caller that the part has
    // run out.
    if (next_ >= end - 1e-9) return nullptr;
    *sample = ScriptedSample(next_, next_ - clip.mediaStart + script_.srcOffsetMs, clip.index,
                             clip.partIndex, script_.fromFrontCacher);
    next_ += script_.stepMs;
    return nullptr;
  }
  void Disconnect() override {
    world_->calls.push_back("disconnect " + Name());
    connected_ = false;
    // Lowered without a look at connected_, so the count returns to 0 only if each disconnect
    // matches one connect.
    --world_->connected;
  }
  bool IsConnected() const override { return connected_; }
  FileSource* GetSource() const override { return params_.source; }
  std::shared_ptr<FileClip> GetFileClip() const override { return params_.part; }

 private:
  std::string Name() const {
    return std::to_string(params_.part->index) + "." + std::to_string(params_.part->partIndex);
  }
  PartReaderParams params_;
  World* world_;
  PartScript script_;
  bool connected_ = false;
  int reads_ = 0;
  size_t nextExplicit_ = 0;
  double next_ = 0;
};

// Uses only stepMs and failOnRead of its script; offsets, end and explicit samples have no effect
// here. The read count runs over the reader's whole life, as neither a seek nor a reset clears it.
class ScriptedImage : public ClipImageReader {
 public:
  ScriptedImage(std::shared_ptr<ImageClip> clip, World* world) : clip_(std::move(clip)), world_(world) {
    auto it = world->imageScripts.find(clip_->index);
    if (it != world->imageScripts.end()) script_ = it->second;
    next_ = clip_->mediaStart;
  }
  std::shared_ptr<Error> NextSample(std::shared_ptr<MediaSample>* sample) override {
    sample->reset();
    if (reads_++ == script_.failOnRead) return NewErrorWithDescription(-6, "test.domain", " bad");
    if (next_ >= clip_->FullRangeEnd() - 1e-9) return nullptr;
    *sample = ScriptedSample(next_, next_ - clip_->mediaStart, clip_->index, 0, false);
    next_ += script_.stepMs;
    return nullptr;
  }
  void Seek(double t) override {
    world_->calls.push_back("image seek " + std::to_string(clip_->index));
    // Rounds up on a grid counted from media time 0, not from the clip's start, and never goes
    // before the clip.
    next_ = std::max(clip_->mediaStart,
                     std::ceil(t / script_.stepMs - 1e-9) * script_.stepMs);
  }
  void SeekToEnd() override {
    world_->calls.push_back("image seek to end " + std::to_string(clip_->index));
    // The last grid point before the exclusive end: for an end of 2000 or 1995 and a step of 10,
    // the rounded end is 2000 and the result 1990.
    next_ = std::ceil(clip_->FullRangeEnd() / script_.stepMs - 1e-9) * script_.stepMs -
            script_.stepMs;
  }
  void Reset() override { next_ = clip_->mediaStart; }

 private:
  std::shared_ptr<ImageClip> clip_;
  World* world_;
  PartScript script_;
  int reads_ = 0;
  double next_ = 0;
};

// Both lambdas capture only the pointer. The interrupter and options given for an image are
// ignored.
inline TrackReaderFactory ScriptedFactory(World* world) {
  TrackReaderFactory factory;
  factory.makePartReader = [world](const PartReaderParams& params) {
    return std::make_shared<ScriptedPart>(params, world);
  };
  factory.makeImageReader = [world](std::shared_ptr<ImageClip> clip, std::shared_ptr<Interrupter>,
                                    const PreviewerOptions&) {
    return std::make_shared<ScriptedImage>(std::move(clip), world);
  };
  return factory;
}

}  // namespace test
}  // namespace vlm
