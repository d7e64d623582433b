/*
 * Lets libtiff read and write through a dng_stream and turns its failures into dng_exception. The
 * constructor hands libtiff a set of callbacks with the handle as their client data, and each
 * callback that does I/O finds its stream through that pointer. An exception from the stream is
 * caught there, remembered in stream_failed_ and passed to libtiff as an error return. Messages
 * from libtiff land in error_, which Fail adds to its exception and Close counts as a failure. The
 * stream is only borrowed and must outlive the handle.
 */
#include "platform/dng/dng_tiff_io.h"

#include <cstdarg>
#include <cstdio>

#include "platform/dng/dng_image.h"

namespace {
// Limits one libtiff allocation to the size allowed for a whole image, whatever counts a file
// claims.
constexpr uint64_t kMaxSingleAlloc = kMaxImageBytes;
}  // namespace

// The procs run inside libtiff's C frames: no exception may cross them.
struct dng_tiff_procs {
  static dng_tiff_handle* Self(thandle_t h) { return static_cast<dng_tiff_handle*>(h); }

  // GetSome returns a short count at the end of the stream instead of raising, so a truncated file
  // is not marked as a stream failure.
  static tmsize_t Read(thandle_t h, void* buf, tmsize_t size) {
    try {
      if (size < 0) return -1;
      return static_cast<tmsize_t>(Self(h)->stream_.GetSome(buf, static_cast<uint64_t>(size)));
    } catch (...) {
      Self(h)->stream_failed_ = true;
      return -1;
    }
  }

  static tmsize_t Write(thandle_t h, void* buf, tmsize_t size) {
    try {
      if (size < 0) return -1;
      Self(h)->stream_.Put(buf, static_cast<uint64_t>(size));
      return size;
    } catch (...) {
      Self(h)->stream_failed_ = true;
      return -1;
    }
  }

  static toff_t Seek(thandle_t h, toff_t off, int whence) {
    try {
      dng_stream& s = Self(h)->stream_;
      uint64_t base = 0;
      if (whence == SEEK_CUR) base = s.Position();
      if (whence == SEEK_END) base = s.Length();
      // SEEK_SET leaves base at 0. toff_t is unsigned, so a backward step arrives as a huge number
      // and the wrapping sum comes out right: position 100 plus 2^64 - 10 gives 90.
      const uint64_t pos = base + off;
      s.SetReadPosition(pos);
      return pos;
    } catch (...) {
      Self(h)->stream_failed_ = true;
      return static_cast<toff_t>(-1);
    }
  }

  static int Close(thandle_t) { return 0; }

  static toff_t Size(thandle_t h) {
    try {
      return Self(h)->stream_.Length();
    } catch (...) {
      Self(h)->stream_failed_ = true;
      return 0;
    }
  }

  // Returning 0 declines memory mapping, so libtiff fetches the data through Read.
  static int Map(thandle_t, void**, toff_t*) { return 0; }
  static void Unmap(thandle_t, void*, toff_t) {}
};

dng_tiff_handle::dng_tiff_handle(dng_stream& stream, const char* mode, int error_code)
    : stream_(stream) {
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  if (opts == nullptr) ThrowDngError(dng_error_memory, "libtiff options");
  TIFFOpenOptionsSetErrorHandlerExtR(opts, &dng_tiff_handle::OnError, this);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, &dng_tiff_handle::OnWarning, this);
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts, static_cast<tmsize_t>(kMaxSingleAlloc));
  stream.SetReadPosition(0);
  tif_ = TIFFClientOpenExt("dng", mode, this, &dng_tiff_procs::Read, &dng_tiff_procs::Write,
                           &dng_tiff_procs::Seek, &dng_tiff_procs::Close,
                           &dng_tiff_procs::Size, &dng_tiff_procs::Map,
                           &dng_tiff_procs::Unmap, opts);
  // Freed before the check below, because Fail throws and would leak the options.
  TIFFOpenOptionsFree(opts);
  if (tif_ == nullptr) Fail(error_code, "open");
}

dng_tiff_handle::~dng_tiff_handle() {
  if (tif_ != nullptr) TIFFCleanup(tif_);
}

bool dng_tiff_handle::Close() {
  if (tif_ == nullptr) return true;
  // Flushing first captures its result; stream_failed_ and error_ are read after the cleanup, so a
  // late failure counts too. A second Close returns true.
  const bool ok = TIFFFlush(tif_) == 1;
  TIFFCleanup(tif_);
  tif_ = nullptr;
  return ok && !stream_failed_ && error_.empty();
}

void dng_tiff_handle::Fail(int code, const char* what) const {
  std::string text = what;
  if (!error_.empty()) text += ": " + error_;
  throw dng_exception(code, text);
}

int dng_tiff_handle::OnError(TIFF*, void* user, const char* module, const char* fmt,
                             va_list ap) {
  auto* self = static_cast<dng_tiff_handle*>(user);
  char text[512];
  std::vsnprintf(text, sizeof(text), fmt, ap);
  // Each message replaces the one before, cut to 511 characters. Returning 1 tells libtiff the
  // message is handled, which keeps it from the global handler.
  self->error_ = std::string(module ? module : "") + ": " + text;
  return 1;
}

int dng_tiff_handle::OnWarning(TIFF*, void*, const char*, const char*, va_list) {
  return 1;  // DNG tags unknown to libtiff are expected; nothing to report
}
