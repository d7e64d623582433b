/*
 * Turns one still picture into a run of video samples at the clip's frame rate. The constructor
 * queues a job on a shared weaver that clones the clip's raw frame, or reads the bytes over HTTP
 * or from a file and decodes them to YUV420P. The first NextSample inside the clip's range waits
 * for that job and keeps its sample or error; later calls clone the kept frame and stamp it with
 * times computed from frameIndex_. The seeks only change that index, so they cost no decoding. The
 * job holds its own references to the clip and interrupter and does not touch the reader.
 */
#include "ImageClipReader.h"

#include <exiv2/exiv2.hpp>
#include <libyuv/convert.h>
#include <stb/stb_image.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <new>
#include <utility>

#include "av_toolbox/frame_util.h"
#include "av_toolbox/http_fetch.h"
#include "iosource/CommonDef.h"
#include "iosource/performance_tracking.h"
#include "kerfabase/file_util.h"
#include "kerfabase/string_util.h"
#include "kerfabase/url.h"
#include "logging/llog.h"

namespace vlm {

const char ImageClipReader::kErrorDomain[] = VLM_ERROR_DOMAIN("preview2");

namespace {

// Made once and never destroyed: a static weaver destroyed at exit with queued jobs would fail
// its check.
kerfa::JobWeaver& GlobalImageClipReaderWeaver() {
  static kerfa::JobWeaver* const weaver = new kerfa::JobWeaver(8, "GlobalImageClipReader");
  return *weaver;
}

// Exiv2's XMP toolkit set-up is not thread-safe and decodes run on eight workers.
void InitializeXmpOnce() {
  static std::once_flag once;
  std::call_once(once, [] { Exiv2::XmpParser::initialize(); });
}

// Load failures carry code -1, while interruption uses -11, so a caller can tell a bad picture
// from a stopped one.
std::shared_ptr<Error> LoadError(const std::string& text) {
  return NewErrorWithDescription(-1, ImageClipReader::kErrorDomain, text);
}

// A stalled server is ended by the interrupter or by this time-out.
constexpr int kHttpTimeoutMs = 30 * 1000;

// Fetches the body in one blocking call on the job's worker. The cancel hooks capture callbackId
// by reference, so they are valid only while this function runs.
std::shared_ptr<Error> FetchImageBytes(const ImageClip& clip, Interrupter* interrupter,
                                       std::string* bytes) {
  const std::string uri = clip.GetUri();
  const int64_t partSize = clip.GetMediaPartSize();
  // A known part size is the limit for the body; without one the general maximum applies. A larger
  // body is an error, not a truncated picture.
  const int64_t cap = partSize > 0 ? partSize : ImageClipReader::kMaxHttpBytes;
  HttpFetchCancel cancel;
  int callbackId = 0;
  if (interrupter) {
    // Adds the callback first and tests the state afterwards, so an interruption arriving between
    // the two is still noticed. Returning false tells the fetch that it is already interrupted.
    cancel.registerStop = [interrupter, &callbackId](std::function<void()> stop) {
      // Runs at once when already interrupted.
      callbackId = interrupter->AddCallback(std::move(stop));
      return !interrupter->IsInterrupted();
    };
    cancel.unregisterStop = [interrupter, &callbackId] { interrupter->RemoveCallback(callbackId); };
    cancel.isCancelled = [interrupter] { return interrupter->IsInterrupted(); };
  }
  int status = 0;
  const HttpFetchResult result =
      FetchHttpBody(uri, cap, kHttpTimeoutMs, interrupter ? &cancel : nullptr, bytes, &status);
  switch (result) {
    case HttpFetchResult::kOk:
      return nullptr;
    case HttpFetchResult::kInvalidUrl:
      return LoadError("Invalid image http url: " + UrlForLog(uri));
    case HttpFetchResult::kHttpStatus:
      return LoadError("http status : " + std::to_string(status));
    case HttpFetchResult::kTooLarge:
      LLOG(E) << "image body larger than " << cap << " bytes: " << UrlForLog(uri);
      return LoadError("Send http request failed");
    case HttpFetchResult::kCancelled:
      LLOG(I) << "image fetch interrupted: " << UrlForLog(uri);
      return NewErrorWithDescription(-11, ImageClipReader::kErrorDomain, "interrupt");
    case HttpFetchResult::kFailed:
      break;
  }
  LLOG(E) << "Send http request failed: " << UrlForLog(uri);
  return LoadError("Send http request failed");
}

// The image bytes of a clip that is not a raw buffer.
std::shared_ptr<Error> ReadImageBytes(const ImageClip& clip, Interrupter* interrupter,
                                      std::string* bytes) {
  const std::string uri = clip.GetUri();
  // The prefix test ignores case and covers https as well. A URL that does not parse or has no
  // host is refused before any request is made.
  if (kerfa::StringStartsWithIgnoreCase(uri, "http")) {
    const kerfa::Url url(uri);
    if (!url.valid || url.host.empty()) return LoadError("Invalid image http url: " + UrlForLog(uri));
    return FetchImageBytes(clip, interrupter, bytes);
  }
  const std::string path = kerfa::StringStartsWith(uri, "file://") ? uri.substr(7) : uri;
  const int64_t partSize = clip.GetMediaPartSize();
  const bool read = partSize > 0 ? kerfa::ReadFileToString(path, partSize, bytes)
                                 : kerfa::ReadFileToString(path, bytes);
  if (!read) return LoadError("Failed open image: " + UrlForLog(uri));
  return nullptr;
}

DecodeJobResult LoadImage(const ImageClip& clip, Interrupter* interrupter) {
  PerformanceTrackingObj timer("LoadImageToSample");
  DecodeJobResult result;
  std::string bytes;
  result.error = ReadImageBytes(clip, interrupter, &bytes);
  if (result.error) return result;
  return ImageClipReader::DecodeImageBytes(bytes, UrlForLog(clip.GetUri()));
}

// Raw buffer clips skip reading and decoding. There are no file bytes to take an orientation from,
// so the rotation is set to 0.
DecodeJobResult NewSampleFromFrame(const ImageClip& clip) {
  DecodeJobResult result;
  std::shared_ptr<AVFrame> clone = CloneAVFrame(clip.GetRawFrame());
  if (!clone) {
    result.error = NewAVError(AVERROR(ENOMEM), "NewSampleFromFrame failed");
    return result;
  }
  result.sample = std::make_shared<MediaSample>(clone);
  result.sample->meta->rotation = 0;
  return result;
}

// Whether every Huffman table of a JPEG declares at most 256 codes. This stb_image writes past
// its tables for a larger count, so such a file is refused before stb reads it. The walk follows
// the segments as stb does (lengths after markers, byte by byte through entropy-coded data);
// bytes that are not a JPEG pass through to stb's other decoders.
bool JpegHuffmanTablesFit(const std::string& bytes) {
  const auto at = [&](size_t i) -> unsigned {
    return i < bytes.size() ? static_cast<uint8_t>(bytes[i]) : 0u;  // stb reads 0 past the end
  };
  const size_t n = bytes.size();
  // stb takes any run of 0xFF before the start marker, and scans for 0xFF between segments.
  if (n < 2 || at(0) != 0xFF) return true;
  size_t p = 0;
  while (p < n) {
    // Steps over bytes that are not 0xFF one at a time. This also carries the walk through the
    // entropy-coded data after a scan header, up to the next marker.
    if (at(p) != 0xFF) {
      ++p;
      continue;
    }
    while (p < n && at(p) == 0xFF) ++p;
    if (p >= n) break;
    const unsigned marker = at(p++);
    // Stuffed zero, TEM, restarts, SOI and EOI carry no length.
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9)) continue;
    // The big-endian length counts its own two bytes but not the marker, and p stays on it, so
    // adding the length to p later lands just behind the segment.
    const size_t length = (at(p) << 8) | at(p + 1);
    if (length < 2) break;  // stb refuses the file here
    if (marker == 0xC4) {
      // One segment can hold several tables, each an id byte, 16 counts and then as many symbols
      // as the counts add up to. With a length of 31 and counts adding up to 12, remaining starts
      // at 29 and 17 + 12 brings it to 0 after one table.
      int64_t remaining = static_cast<int64_t>(length) - 2;
      size_t q = p + 2;
      while (remaining > 0) {
        size_t codes = 0;
        for (size_t i = 1; i <= 16; ++i) codes += at(q + i);
        if (codes > 256) return false;
        remaining -= 17 + static_cast<int64_t>(codes);
        q += 17 + codes;
        if (q > n) break;
      }
    }
    p += length;
  }
  return true;
}

// Guarantees a finite rate above zero, which MediaTimeOfFrame needs because it divides by it.
double SanitizedFps(const ImageClip& clip) {
  const double fps = clip.GetFps();
  if (std::isfinite(fps) && fps > 0) return fps;
  LLOG(W) << "image clip " << clip.GetName() << " has fps " << fps << ", using "
          << ImageClipReader::kDefaultFps;
  return ImageClipReader::kDefaultFps;
}

// floor/ceil results of frame arithmetic as a frame index: NaN and negatives are 0, huge
// values stop at INT_MAX.
int ToFrameIndex(double v) {
  // Written as a negated comparison so that NaN, for which every ordering test is false, also
  // takes this branch.
  if (!(v > 0)) return 0;
  if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
  return static_cast<int>(v);
}

}  // namespace

// Checks first, then decodes: the Huffman tables and the header's dimensions are tested before stb
// allocates any pixels. On failure the result has an error and no sample.
DecodeJobResult ImageClipReader::DecodeImageBytes(const std::string& bytes,
                                                  const std::string& urlForLog,
                                                  int64_t maxPixels) {
  DecodeJobResult result;
  const auto failed = [&](const std::string& reason) {
    result.error = LoadError("Failed decoding image: " + urlForLog + ". " + reason);
    return result;
  };
  std::shared_ptr<uint8_t> rgba;
  int width = 0;
  int height = 0;
  {
    PerformanceTrackingObj timer("decode image to rgb");
    LLOG(I) << "use stbi decoder";
    // stb takes the length as an int, so a larger buffer could not be passed without changing its
    // value.
    if (bytes.size() > static_cast<size_t>(INT_MAX)) return failed("image too large");
    const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
    const int length = static_cast<int>(bytes.size());
    if (!JpegHuffmanTablesFit(bytes)) return failed("bad DHT header");
    int comp = 0;
    if (!stbi_info_from_memory(data, length, &width, &height, &comp)) {
      const char* reason = stbi_failure_reason();
      return failed(reason != nullptr ? reason : "unknown");
    }
    // The product is formed in 64 bits: 50000 x 50000 is 2,500,000,000, which does not fit a
    // 32-bit int.
    if (width <= 0 || height <= 0 || int64_t{width} * height > maxPixels) {
      return failed("image too large");
    }
    int channels = 0;
    // stb converts a 16-bit PNM to another channel count with its 8-bit routine and then reads
    // that buffer as 16-bit, past its end: decode 16-bit pictures in their own channels and
    // widen them to RGBA here.
    const bool sixteenBit = stbi_is_16_bit_from_memory(data, length) != 0;
    stbi_uc* pixels =
        stbi_load_from_memory(data, length, &width, &height, &channels, sixteenBit ? 0 : 4);
    if (pixels == nullptr) {
      const char* reason = stbi_failure_reason();
      return failed(reason != nullptr ? reason : "unknown");
    }
    // rgba owns stb's buffer from here on, so the early returns below free it. The widening loop
    // reads through pixels, hence rgba is replaced only after the loop.
    rgba.reset(pixels, [](uint8_t* p) { stbi_image_free(p); });
    if (sixteenBit && channels != 4) {
      if (channels < 1 || channels > 3) return failed("unsupported channel count");
      const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
      std::shared_ptr<uint8_t> wide(new (std::nothrow) uint8_t[count * 4],
                                    std::default_delete<uint8_t[]>());
      if (!wide) return failed("outofmem");
      for (size_t k = 0; k < count; ++k) {
        const uint8_t* in = pixels + k * static_cast<size_t>(channels);
        uint8_t* out = wide.get() + k * 4;
        // One or two channels mean grey, copied to red, green and blue; a second channel is alpha.
        // The pair 90, 200 becomes 90, 90, 90, 200, while a three-channel pixel gets alpha 255.
        const bool grey = channels < 3;
        for (int c = 0; c < 3; ++c) out[c] = in[grey ? 0 : c];
        out[3] = channels == 2 ? in[1] : 255;
      }
      rgba = std::move(wide);
    }
  }
  // The rotation is only recorded in the sample's meta; the pixels keep the orientation they have
  // in the file.
  const int rotation = GetRotateValue(bytes);
  LLOG(I) << "image rotate: " << rotation;
  std::shared_ptr<AVFrame> frame = NewAVFrame(width, height, AV_PIX_FMT_YUV420P, 32);
  if (!frame) return failed("outofmem");
  // libyuv names formats by their little-endian word, so its ABGR is R, G, B, A in memory, which
  // is stb's order. I420 has no alpha plane, so transparency is dropped.
  libyuv::ABGRToI420(rgba.get(), width * 4, frame->data[0], frame->linesize[0], frame->data[1],
                     frame->linesize[1], frame->data[2], frame->linesize[2], width, height);
  result.sample = std::make_shared<MediaSample>(frame);
  result.sample->meta->rotation = rotation;
  return result;
}

// Returns the degrees to turn the picture for display. Missing, unreadable or unknown metadata
// gives 0, so bad EXIF data does not fail a picture whose pixels decode.
int ImageClipReader::GetRotateValue(const std::string& bytes) {
  if (bytes.empty()) return 0;
  try {
    InitializeXmpOnce();
    // Going through release() works whether the library's open returns an auto_ptr or a
    // unique_ptr.
    std::unique_ptr<Exiv2::Image> image(
        Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(bytes.data()),
                                  static_cast<long>(bytes.size()))
            .release());
    if (!image) return 0;
    image->readMetadata();
    Exiv2::ExifData& exif = image->exifData();
    if (exif.empty()) return 0;
    auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    if (it == exif.end() || it->count() == 0) return 0;
#if EXIV2_TEST_VERSION(0, 28, 0)
    const int64_t value = it->toInt64(0);
#else
    const int64_t value = it->toLong(0);
#endif
    switch (value) {
      case 1: return 0;
      case 3: return 180;
      case 6: return 90;
      case 8: return 270;
      // These four values involve mirroring, which a rotation angle cannot express, so the picture
      // is shown as stored.
      case 2: case 4: case 5: case 7:
        LLOG(E) << "Image has orientation type: " << value
                << " value, this orientation is not support yet";
        return 0;
      default:
        LLOG(E) << "unknown image rotation type: " << value;
        return 0;
    }
  } catch (const std::exception& e) {
    LLOG(I) << "failed read exif: " << e.what();
  } catch (...) {
    LLOG(I) << "failed read exif: unknown error";
  }
  return 0;
}

ImageClipReader::ImageClipReader(std::shared_ptr<ImageClip> clip,
                                 std::shared_ptr<Interrupter> interrupter,
                                 const PreviewerOptions& options)
    : clip_(std::move(clip)), interrupter_(std::move(interrupter)) {
  // Read for the HTTP client's network binding; this build has no use for it.
  networkId_ = GetOption<int64_t>(options, PreviewerOptionKey::kNetworkId, INT32_MIN);
  fps_ = SanitizedFps(*clip_);
  std::shared_ptr<ImageClip> jobClip = clip_;
  std::shared_ptr<Interrupter> jobInterrupter = interrupter_;
  // The lambda captures shared pointers rather than the reader, so a decode still running when the
  // reader is destroyed keeps what it uses alive.
  decodeJob_ = kerfa::MakeJob(
      [jobClip, jobInterrupter](kerfa::Job* job) -> kerfa::Any {
        // Cancellation is tested only here, before the work begins. Once reading has started, the
        // interrupter is what can stop an HTTP fetch.
        if (job->IsCanceled()) {
          job->SetEndByCancel();
          return kerfa::Any();
        }
        // A throwing job would end CANCELED, which the reader takes for a broken invariant.
        DecodeJobResult result;
        try {
          // bad_alloc is caught ahead of std::exception, its base class, so that running out of
          // memory gives the same "outofmem" text as the decoder's own allocation failures.
          result = jobClip->IsRawBufClip() ? NewSampleFromFrame(*jobClip) : LoadImage(*jobClip, jobInterrupter.get());
        } catch (const std::bad_alloc&) {
          result = DecodeJobResult{
              LoadError("Failed decoding image: " + UrlForLog(jobClip->GetUri()) + ". outofmem"),
              nullptr};
        } catch (const std::exception& e) {
          result = DecodeJobResult{LoadError("Failed decoding image: " +
                                             UrlForLog(jobClip->GetUri()) + ". " + e.what()),
                                   nullptr};
        }
        return kerfa::Any(std::move(result));
      },
      nullptr);
  GlobalImageClipReaderWeaver().AddJob(decodeJob_);
}

ImageClipReader::~ImageClipReader() {
  if (decodeJob_->GetStatus() != kerfa::Job::COMPLETE) {
    LLOG(I) << "cancel decoding image clip";
    decodeJob_->CancelAsync();
  }
}

// Computes each time from the index instead of adding up steps, so rounding does not build up.
// Offsets are cut to whole milliseconds: at 30 fps frames 1, 2 and 3 lie 33, 66 and 100 ms after
// mediaStart.
double ImageClipReader::MediaTimeOfFrame(int64_t i) const {
  // 64-bit product: i * 1000 in 32 bits overflows after about 20 h at 30 fps.
  double offset = std::trunc(static_cast<double>(i * 1000) / fps_);
  // Far past any clip end; keeps the conversion defined for tiny rates.
  offset = std::min(offset, 9.0e18);
  return clip_->mediaStart + static_cast<double>(static_cast<int64_t>(offset));
}

std::shared_ptr<Error> ImageClipReader::NextSample(std::shared_ptr<MediaSample>* out) {
  const double mediaTime = MediaTimeOfFrame(frameIndex_);
  const double mediaEnd = clip_->FullRangeEnd();
  // The end is exclusive: a frame exactly at mediaEnd is not delivered. The index stays put, so
  // further calls report the end again until a seek moves back.
  if (!(mediaEnd - mediaTime > 0)) {
    out->reset();
    return nullptr;
  }
  if (!decoded_) {
    for (;;) {
      // Waits in short turns so that an interruption is noticed while the job is still busy.
      // decoded_ stays false then, and a later call can resume waiting for the same job.
      if (interrupter_ && interrupter_->IsInterrupted()) {
        LLOG(I) << "ImageClipReader interrupted";
        return NewErrorWithDescription(-11, kErrorDomain, "interrupt");
      }
      if (decodeJob_->TimedWaitEnd(10)) break;
    }
    // The job ends otherwise only when cancelled, which this class does in its destructor alone,
    // so any other status here breaks an invariant.
    LCHECK(decodeJob_->GetStatus() == kerfa::Job::COMPLETE)
        << "decodeJob_->GetStatus() == Job::Status::COMPLETE";
    const DecodeJobResult result = decodeJob_->GetResult().AnyCast<DecodeJobResult>();
    error_ = result.error;
    decodedSample_ = result.sample;
    decoded_ = true;
  }
  // The kept error is returned again for each later frame inside the range; the picture is not
  // loaded a second time.
  if (error_) return error_;
  std::shared_ptr<AVFrame> clone = CloneAVFrame(decodedSample_->GetFrame());
  if (!clone) return NewAVError(AVERROR(ENOMEM), "ImageClipReader CloneAVFrame failed");
  clone->pts = 0;
  auto sample = std::make_shared<MediaSample>(clone);
  MediaSampleMeta& meta = *sample->meta;
  // Copies the decoded meta first, which brings the rotation along, and then overwrites the
  // per-frame fields. The other way round, the copy would wipe them.
  meta = *decodedSample_->GetMeta();
  meta.key_frame = clone->key_frame;
  meta.track_name = clip_->trackName;
  meta.clip_index = clip_->index;
  meta.part_index = 0;
  meta.part_count = 1;
  meta.media_time_ms = mediaTime;
  meta.frame_time_ms = 0;
  double src = 0;
  double raw = 0;
  meta.source_time_ms = clip_->MapMediaTimeToSrcTime(mediaTime, &src, &raw) ? raw : 0;
  meta.src_position = IdxTimed(0, 0);
  meta.src_position.clip_time_ms = 0;
  meta.clip_media_start_ms = clip_->mediaStart;
  // Half of each cutscene extension counts towards the length: with 400 in front, a duration of
  // 3000 and 200 behind, it is 200 + 3000 + 100 = 3300 ms.
  meta.clip_media_length_ms = clip_->frontExtension / 2 + clip_->duration + clip_->backExtension / 2;
  meta.start_cutscene_duration_ms = clip_->frontExtension;
  meta.end_cutscene_duration_ms = clip_->backExtension;
  // Advances only once the sample is complete, so a call that failed to clone the frame can be
  // repeated for the same index.
  ++frameIndex_;
  *out = std::move(sample);
  return nullptr;
}

// Measures the position in source time from the clip's source start and rounds down to a frame:
// 500 ms in at 30 fps gives frame 15. Times before the start end up at frame 0.
void ImageClipReader::Seek(double mediaTimeMs) {
  double src = 0;
  double raw = 0;
  const double s = clip_->MapMediaTimeToSrcTime(mediaTimeMs, &src, &raw) ? raw : 0;
  const double s0 = clip_->GetStartSrcTimePair().second;
  frameIndex_ = ToFrameIndex(std::floor(fps_ * (s - s0) / 1000));
}

void ImageClipReader::SeekToEnd() {
  const double span = clip_->frontExtension / 2 + clip_->duration - clip_->backExtension / 2;
  // Picks the last frame that begins before the span ends: 1000 ms at 30 fps gives 30 - 1 = 29,
  // which starts at 966 ms. An empty span gives -1, which becomes frame 0.
  frameIndex_ = ToFrameIndex(std::ceil(fps_ * span / 1000) - 1);
}

}  // namespace vlm
