#include "stitch/lens_image.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

#include <sys/stat.h>

#include <jpeglib.h>
#include <png.h>
#include <opencv2/imgcodecs.hpp>

#include "kerfabase/parallel_rows.h"
#include "logging/llog.h"
#include "stitch/input_limits.h"

namespace {

enum class Format { kOther, kJpeg, kPng };

// What a pass of the file's own decoder found: the header's size and the first complaint.
struct Probe {
  long long width = 0;
  long long height = 0;
  bool sized = false;
  char complaint[JMSG_LENGTH_MAX + 64] = {0};
};

void Complain(Probe* probe, const char* text) {
  if (probe->complaint[0] == '\0') std::snprintf(probe->complaint, sizeof probe->complaint, "%s", text);
}

bool OverLimit(const Probe& probe) {
  return !input_limits::imageSizeProblem(std::string(), probe.width, probe.height).empty();
}

struct JpegError {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  Probe* probe;
};

void JpegErrorExit(j_common_ptr info) {
  auto* error = reinterpret_cast<JpegError*>(info->err);
  char text[JMSG_LENGTH_MAX];
  info->err->format_message(info, text);
  Complain(error->probe, text);
  std::longjmp(error->jump, 1);
}

void JpegMessage(j_common_ptr info, int level) {
  if (level >= 0) return;  // trace messages
  auto* error = reinterpret_cast<JpegError*>(info->err);
  ++info->err->num_warnings;
  char text[JMSG_LENGTH_MAX];
  info->err->format_message(info, text);
  Complain(error->probe, text);
}

// The header, then (within the limit) all of the entropy-coded data, which is where a cut-short
// or damaged file shows, decoded at an eighth of the size into one row. Plain C data only
// between setjmp and longjmp; the row belongs to libjpeg's pool.
void ProbeJpeg(std::FILE* file, Probe* probe) {
  jpeg_decompress_struct info;
  JpegError error;
  info.err = jpeg_std_error(&error.base);
  error.base.error_exit = JpegErrorExit;
  error.base.emit_message = JpegMessage;
  error.probe = probe;
  if (setjmp(error.jump) != 0) {
    jpeg_destroy_decompress(&info);
    return;
  }
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, file);
  jpeg_read_header(&info, TRUE);
  probe->width = info.image_width;
  probe->height = info.image_height;
  probe->sized = true;
  if (!OverLimit(*probe)) {
    info.scale_num = 1;
    info.scale_denom = 8;
    info.dct_method = JDCT_IFAST;
    info.do_fancy_upsampling = FALSE;
    jpeg_start_decompress(&info);
    JSAMPARRAY row = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                               info.output_width * info.output_components, 1);
    while (info.output_scanline < info.output_height) jpeg_read_scanlines(&info, row, 1);
    jpeg_finish_decompress(&info);
  }
  jpeg_destroy_decompress(&info);
}

void PngError(png_structp png, png_const_charp text) {
  Complain(static_cast<Probe*>(png_get_error_ptr(png)), text);
  png_longjmp(png, 1);
}

void PngWarning(png_structp png, png_const_charp text) {
  Complain(static_cast<Probe*>(png_get_error_ptr(png)), text);
}

// Where a PNG probe may leave the picture: 8-bit BGR rows of the header's size.
struct PngPixels {
  unsigned char* data = nullptr;
  size_t step = 0;
  png_uint_32 width = 0, height = 0;
};

// The same for PNG: the header, then every row of every pass through a one-row buffer, then the
// chunks after the image. With `pixels`, an 8-bit RGB or RGBA image without interlacing is
// decoded into them as OpenCV's colour reading gives it (BGR, alpha dropped), which the answer
// says: true when they hold the whole picture and nothing was complained about.
bool ProbePng(std::FILE* file, Probe* probe, const PngPixels* pixels = nullptr) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, probe, PngError, PngWarning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  // Set after setjmp and read after a longjmp: it must live in memory.
  png_bytep volatile row = nullptr;
  volatile bool filled = false;
  if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
    std::free(row);
    png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    return false;
  }
  png_init_io(png, file);
  png_read_info(png, info);
  probe->width = png_get_image_width(png, info);
  probe->height = png_get_image_height(png, info);
  probe->sized = true;
  const int colour = png_get_color_type(png, info);
  bool fill = pixels != nullptr && pixels->data != nullptr && png_get_bit_depth(png, info) == 8 &&
              (colour == PNG_COLOR_TYPE_RGB || colour == PNG_COLOR_TYPE_RGB_ALPHA) &&
              png_get_interlace_type(png, info) == PNG_INTERLACE_NONE &&
              png_get_image_width(png, info) == pixels->width &&
              png_get_image_height(png, info) == pixels->height;
  if (fill) {
    png_set_bgr(png);
    if (colour == PNG_COLOR_TYPE_RGB_ALPHA) png_set_strip_alpha(png);
  }
  if (fill || !OverLimit(*probe)) {
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    fill = fill && passes == 1 &&
           png_get_rowbytes(png, info) == static_cast<size_t>(pixels->width) * 3;
    if (!fill) row = static_cast<png_bytep>(std::malloc(png_get_rowbytes(png, info)));
    if (fill || row != nullptr) {
      for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < png_get_image_height(png, info); ++y) {
          png_read_row(png, fill ? pixels->data + y * pixels->step : row, nullptr);
        }
      }
      png_read_end(png, nullptr);
      filled = fill;
    }
  }
  std::free(row);
  png_destroy_read_struct(&png, &info, nullptr);
  return filled && probe->complaint[0] == '\0';
}

Format FormatOf(std::FILE* file) {
  unsigned char head[8] = {0};
  const size_t got = std::fread(head, 1, sizeof head, file);
  std::rewind(file);
  if (got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return Format::kJpeg;
  static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (got == 8 && std::memcmp(head, kPng, 8) == 0) return Format::kPng;
  return Format::kOther;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// The size in a PNG's IHDR chunk, which the file's signature is followed by; `plain` tells
// whether the image is 8-bit RGB or RGBA without interlacing.
bool PngHeaderSize(std::FILE* file, long long* width, long long* height, bool* plain) {
  unsigned char head[29] = {0};
  const size_t got = std::fread(head, 1, sizeof head, file);
  std::rewind(file);
  if (got != sizeof head || std::memcmp(head + 12, "IHDR", 4) != 0) return false;
  const auto be32 = [](const unsigned char* p) {
    return (static_cast<long long>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
  };
  *width = be32(head + 16);
  *height = be32(head + 20);
  *plain = head[24] == 8 && (head[25] == 2 || head[25] == 6) && head[28] == 0;
  return true;
}

}  // namespace

namespace {

// readLensImage without its warning log: the warning, when there is one, goes to `warning`.
// `beside` lets an unusual PNG decode on the worker pool while its probe runs; a thread that
// others may wait for decodes after the probe instead, so that it never picks up their work.
cv::Mat DecodeLensImage(const std::string& path, std::string* refusal, std::string* warning,
                        bool beside = true) {
  cv::Mat image;
  std::string failure;
  const auto decode = [&] {
    try {
      image = cv::imread(path, cv::IMREAD_COLOR);
    } catch (const cv::Exception& e) {
      // OpenCV refuses sizes beyond its own limit by throwing.
      failure = e.what();
    }
  };
  Probe probe;
  bool decoded = false;
  {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (file) {
      switch (FormatOf(file.get())) {
        case Format::kJpeg: ProbeJpeg(file.get(), &probe); break;
        case Format::kPng: {
          // The probe's pass reads every row: within the limit of the header's size the image
          // decodes beside it, as it would after it.
          Probe header;
          bool plain = false;
          const bool within =
              PngHeaderSize(file.get(), &header.width, &header.height, &plain) &&
              !OverLimit(header);
          if (within && plain && header.width > 0 && header.height > 0) {
            // One pass both probes and decodes; anything unusual is decoded by OpenCV again.
            cv::Mat bgr(static_cast<int>(header.height), static_cast<int>(header.width), CV_8UC3);
            PngPixels into;
            into.data = bgr.data;
            into.step = bgr.step;
            into.width = static_cast<png_uint_32>(header.width);
            into.height = static_cast<png_uint_32>(header.height);
            if (ProbePng(file.get(), &probe, &into)) {
              image = bgr;
            } else {
              decode();
            }
            decoded = true;
            break;
          }
          if (beside) {
            kerfa::TaskGroup group;
            if (within) group.run(decode);
            ProbePng(file.get(), &probe);
            group.wait();
          } else {
            ProbePng(file.get(), &probe);
            if (within) decode();
          }
          decoded = within;
          break;
        }
        case Format::kOther: break;
      }
    }
  }
  if (!decoded && probe.sized && OverLimit(probe)) {
    if (refusal != nullptr) {
      *refusal = input_limits::imageSizeProblem("lens image " + path, probe.width, probe.height);
    }
    return cv::Mat();
  }
  if (!decoded) decode();
  if (!failure.empty()) {
    if (refusal != nullptr) *refusal = "lens image " + path + " cannot be read: " + failure;
    return cv::Mat();
  }
  if (probe.complaint[0] != '\0') {
    *warning = "lens image " + path + " decoded only in part: " + probe.complaint;
  }
  return image;
}

}  // namespace

cv::Mat readLensImage(const std::string& path, std::string* refusal) {
  std::string warning;
  cv::Mat image = DecodeLensImage(path, refusal, &warning);
  if (!warning.empty()) LLOG(W) << warning;
  return image;
}

bool LensImageCache::stampOf(const std::string& path, FileStamp& stamp) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  stamp.device = static_cast<uint64_t>(st.st_dev);
  stamp.inode = static_cast<uint64_t>(st.st_ino);
  stamp.bytes = static_cast<int64_t>(st.st_size);
  stamp.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  stamp.changedNs = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return true;
}

LensImageCache::~LensImageCache() { settle(); }

void LensImageCache::settle() {
  std::vector<std::thread> workers;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    settled_.wait(lock, [this] { return pending_.empty(); });
    workers.swap(workers_);
  }
  for (std::thread& t : workers) t.join();
}

void LensImageCache::awaitDecodes() {
  std::unique_lock<std::mutex> lock(mutex_);
  settled_.wait(lock, [this] { return pending_.empty(); });
}

void LensImageCache::decodeAhead(const std::string& path, const FileStamp& before,
                                 const Decoded& then) {
  std::string warning, refused;
  cv::Mat image;
  try {
    image = DecodeLensImage(path, &refused, &warning, false);
  } catch (...) {
    // Left to read(), which decodes it again where the failure belongs.
    image.release();
  }
  FileStamp after;
  bool kept = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (refused.empty() && !image.empty() && stampOf(path, after) && after == before) {
      entries_[path] = Entry{before, image, warning};
      kept = true;
    }
    pending_.erase(path);
    settled_.notify_all();
  }
  if (kept && then) {
    try {
      then(path, image);
    } catch (...) {
      // What `then` makes is a head start only.
    }
  }
}

void LensImageCache::prefetch(const std::vector<std::string>& paths, Decoded then) {
  settle();
  std::lock_guard<std::mutex> lock(mutex_);
  for (const std::string& path : paths) {
    FileStamp before;
    if (pending_.count(path) != 0 || !stampOf(path, before)) continue;
    auto it = entries_.find(path);
    if (it != entries_.end() && it->second.stamp == before) continue;
    pending_.insert(path);
    try {
      workers_.emplace_back([this, path, before, then] { decodeAhead(path, before, then); });
    } catch (...) {
      // Without a thread the read decodes it.
      pending_.erase(path);
    }
  }
}

cv::Mat LensImageCache::read(const std::string& path, std::string* refusal) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    settled_.wait(lock, [&] { return pending_.count(path) == 0; });
  }
  FileStamp before;
  const bool stamped = stampOf(path, before);
  if (stamped) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(path);
    if (it != entries_.end() && it->second.stamp == before) {
      if (!it->second.warning.empty()) LLOG(W) << it->second.warning;
      return it->second.image;
    }
  }
  std::string warning, refused;
  cv::Mat image = DecodeLensImage(path, &refused, &warning);
  if (!warning.empty()) LLOG(W) << warning;
  if (refusal != nullptr && !refused.empty()) *refusal = refused;
  // Kept only when the file did not change while it was read.
  FileStamp after;
  std::lock_guard<std::mutex> lock(mutex_);
  if (stamped && refused.empty() && !image.empty() && stampOf(path, after) && after == before) {
    entries_[path] = Entry{before, image, warning};
  } else {
    entries_.erase(path);
  }
  return image;
}

void LensImageCache::keepOnly(const std::vector<std::string>& paths) {
  settle();
  const std::set<std::string> kept(paths.begin(), paths.end());
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end();) {
    it = kept.count(it->first) != 0 ? std::next(it) : entries_.erase(it);
  }
}

size_t LensImageCache::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}
