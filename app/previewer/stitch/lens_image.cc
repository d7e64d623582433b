#include "stitch/lens_image.h"

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include <jpeglib.h>
#include <png.h>
#if defined(VLM_HAVE_LIBDEFLATE)
#include <libdeflate.h>
#endif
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

#if defined(VLM_HAVE_LIBDEFLATE)
uint32_t Be32(const unsigned char* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Undoes a row's filter in place; `prior` is the row above, already undone (null for the first).
bool Unfilter(int type, unsigned char* row, const unsigned char* prior, size_t bytes, int bpp) {
  const size_t b = static_cast<size_t>(bpp);
  switch (type) {
    case 0: return true;
    case 1:
      for (size_t i = b; i < bytes; ++i) row[i] = static_cast<unsigned char>(row[i] + row[i - b]);
      return true;
    case 2:
      if (prior != nullptr) {
        for (size_t i = 0; i < bytes; ++i) row[i] = static_cast<unsigned char>(row[i] + prior[i]);
      }
      return true;
    case 3:
      for (size_t i = 0; i < bytes; ++i) {
        const int left = i >= b ? row[i - b] : 0, up = prior != nullptr ? prior[i] : 0;
        row[i] = static_cast<unsigned char>(row[i] + ((left + up) >> 1));
      }
      return true;
    case 4:
      for (size_t i = 0; i < bytes; ++i) {
        const int a = i >= b ? row[i - b] : 0, u = prior != nullptr ? prior[i] : 0;
        const int c = i >= b && prior != nullptr ? prior[i - b] : 0;
        const int pa = std::abs(u - c), pb = std::abs(a - c), pc = std::abs(a + u - 2 * c);
        const int predictor = pa <= pb && pa <= pc ? a : (pb <= pc ? u : c);
        row[i] = static_cast<unsigned char>(row[i] + predictor);
      }
      return true;
    default: return false;
  }
}

// The PNG the usual writers give: 8-bit RGB or RGBA without interlacing, nothing but IHDR, the
// IDAT chunks one after the other and IEND, every check value right and one zlib stream that
// fills the rows exactly. Such a file is inflated in one go (libdeflate inflates about twice as
// fast as zlib's stream) into BGR rows, as libpng gives it with nothing to complain about. Any
// other file answers false and is left to libpng.
bool DecodePlainPng(std::FILE* file, int width, int height, cv::Mat& bgr) {
  std::vector<unsigned char> bytes;
  if (std::fseek(file, 0, SEEK_END) != 0) return false;
  const long size = std::ftell(file);
  std::rewind(file);
  if (size < 8 + 25 + 12 || size > (1L << 31)) return false;
  bytes.resize(static_cast<size_t>(size));
  const size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
  std::rewind(file);
  if (got != bytes.size()) return false;
  const unsigned char* data = bytes.data();
  size_t pos = 8;
  bool header = false, ended = false, idatDone = false;
  int channels = 0;
  std::vector<std::pair<size_t, size_t>> idat;
  size_t idatBytes = 0;
  while (pos + 12 <= bytes.size() && !ended) {
    const uint32_t length = Be32(data + pos);
    if (length > bytes.size() - pos - 12) return false;
    const unsigned char* type = data + pos + 4;
    const uint32_t crc = Be32(data + pos + 8 + length);
    if (libdeflate_crc32(0, type, length + 4u) != crc) return false;
    const unsigned char* body = data + pos + 8;
    if (std::memcmp(type, "IHDR", 4) == 0) {
      if (header || length != 13 || pos != 8) return false;
      if (Be32(body) != static_cast<uint32_t>(width) ||
          Be32(body + 4) != static_cast<uint32_t>(height) || body[8] != 8 ||
          (body[9] != 2 && body[9] != 6) || body[10] != 0 || body[11] != 0 || body[12] != 0) {
        return false;
      }
      channels = body[9] == 2 ? 3 : 4;
      header = true;
    } else if (std::memcmp(type, "IDAT", 4) == 0) {
      if (!header || idatDone) return false;
      idat.emplace_back(pos + 8, length);
      idatBytes += length;
    } else if (std::memcmp(type, "IEND", 4) == 0) {
      if (length != 0 || idat.empty()) return false;
      ended = true;
    } else {
      return false;
    }
    if (!idat.empty() && std::memcmp(type, "IDAT", 4) != 0) idatDone = true;
    pos += 12 + length;
  }
  if (!ended || pos != bytes.size() || idatBytes == 0) return false;
  std::vector<unsigned char> stream;
  const unsigned char* in = data + idat.front().first;
  if (idat.size() > 1) {
    stream.reserve(idatBytes);
    for (const auto& [at, length] : idat) {
      stream.insert(stream.end(), data + at, data + at + length);
    }
    in = stream.data();
  }
  const size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(channels);
  // Every byte is written by the inflate.
  const size_t rowsSize = (rowBytes + 1) * static_cast<size_t>(height);
  std::unique_ptr<unsigned char[]> rows(new unsigned char[rowsSize]);
  libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
  if (inflater == nullptr) return false;
  size_t used = 0;
  const libdeflate_result result = libdeflate_zlib_decompress_ex(
      inflater, in, idatBytes, rows.get(), rowsSize, &used, nullptr);
  libdeflate_free_decompressor(inflater);
  if (result != LIBDEFLATE_SUCCESS || used != idatBytes) return false;
  bytes.clear();
  bytes.shrink_to_fit();
  bgr.create(height, width, CV_8UC3);
  const unsigned char* prior = nullptr;
  for (int y = 0; y < height; ++y) {
    unsigned char* row = rows.get() + static_cast<size_t>(y) * (rowBytes + 1);
    unsigned char* out = bgr.ptr<unsigned char>(y);
    const unsigned char* px = row + 1;
    if (row[0] == 1 && channels == 3) {
      // The writers' usual filter, undone on the way out: three running sums.
      unsigned char r = 0, g = 0, b = 0;
      for (int x = 0; x < width; ++x, px += 3, out += 3) {
        r = static_cast<unsigned char>(r + px[0]);
        g = static_cast<unsigned char>(g + px[1]);
        b = static_cast<unsigned char>(b + px[2]);
        out[0] = b;
        out[1] = g;
        out[2] = r;
      }
      // The next row's filter may read this one.
      if (y + 1 < height && row[rowBytes + 1] != 0 && row[rowBytes + 1] != 1) {
        std::memcpy(row + 1, bgr.ptr<unsigned char>(y), rowBytes);
        for (size_t i = 0; i < rowBytes; i += 3) std::swap(row[1 + i], row[3 + i]);
      }
      prior = row + 1;
      continue;
    }
    if (!Unfilter(row[0], row + 1, prior, rowBytes, channels)) return false;
    prior = row + 1;
    for (int x = 0; x < width; ++x, px += channels, out += 3) {
      out[0] = px[2];
      out[1] = px[1];
      out[2] = px[0];
    }
  }
  return true;
}
#endif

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
#if defined(VLM_HAVE_LIBDEFLATE)
            cv::Mat whole;
            if (DecodePlainPng(file.get(), static_cast<int>(header.width),
                               static_cast<int>(header.height), whole)) {
              image = whole;
              decoded = true;
              break;
            }
#endif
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

LensImageCache::~LensImageCache() { joinWorkers(); }

void LensImageCache::joinWorkers() {
  std::vector<std::thread> workers;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    settled_.wait(lock, [this] { return pending_.empty(); });
    workers.swap(workers_);
  }
  for (std::thread& t : workers) t.join();
}

void LensImageCache::settle() { joinWorkers(); }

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
  joinWorkers();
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
  joinWorkers();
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
