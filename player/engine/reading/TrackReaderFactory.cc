/*
 * Fits the concrete file and image readers to the interfaces the track readers work with. Each
 * wrapper owns its reader by value and passes calls and results on unchanged, so errors and the
 * null sample at the end reach the track reader as they are. The default factory wraps a new
 * reader on every call.
 */
#include "reading/TrackReaderFactory.h"

#include <utility>

#include "reader/FileClipFrameReader.h"
#include "reader/ImageClipReader.h"

namespace vlm {
namespace {

// The source and the pool come in as raw pointers and are not owned here, so both must outlive
// this reader.
class FileClipPartReader final : public ClipPartReader {
 public:
  explicit FileClipPartReader(const PartReaderParams& params)
      : reader_(params.part, params.source, params.pool, params.options) {
    // These three are plain fields of the reader, filled in after its constructor has run; they
    // are in place before any call can be forwarded.
    reader_.notifier = params.notifier;
    reader_.interrupter = params.interrupter;
    reader_.cacheDirectory = params.cacheDirectory;
  }
  std::shared_ptr<Error> PrepareCache() override { return reader_.PrepareCache(); }
  std::shared_ptr<Error> Connect() override { return reader_.Connect(); }
  std::shared_ptr<Error> NextSample(std::shared_ptr<MediaSample>* sample) override {
    return reader_.NextSample(sample);
  }
  void Disconnect() override { reader_.Disconnect(); }
  bool IsConnected() const override { return reader_.IsConnected(); }
  FileSource* GetSource() const override { return reader_.GetSource(); }
  std::shared_ptr<FileClip> GetFileClip() const override { return reader_.GetFileClip(); }

 private:
  FileClipFrameReader reader_;
};

class ImageReader final : public ClipImageReader {
 public:
  ImageReader(std::shared_ptr<ImageClip> clip, std::shared_ptr<Interrupter> interrupter,
              const PreviewerOptions& options)
      : reader_(std::move(clip), std::move(interrupter), options) {}
  std::shared_ptr<Error> NextSample(std::shared_ptr<MediaSample>* sample) override {
    return reader_.NextSample(sample);
  }
  void Seek(double mediaTimeMs) override { reader_.Seek(mediaTimeMs); }
  void SeekToEnd() override { reader_.SeekToEnd(); }
  void Reset() override { reader_.Reset(); }

 private:
  ImageClipReader reader_;
};

}  // namespace

// Neither function captures anything, so the factory can be copied and kept freely, and the
// readers it makes share no state through it.
TrackReaderFactory DefaultTrackReaderFactory() {
  TrackReaderFactory factory;
  factory.makePartReader = [](const PartReaderParams& params) -> std::shared_ptr<ClipPartReader> {
    return std::make_shared<FileClipPartReader>(params);
  };
  factory.makeImageReader = [](std::shared_ptr<ImageClip> clip,
                               std::shared_ptr<Interrupter> interrupter,
                               const PreviewerOptions& options) -> std::shared_ptr<ClipImageReader> {
    return std::make_shared<ImageReader>(std::move(clip), std::move(interrupter), options);
  };
  return factory;
}

}  // namespace vlm
