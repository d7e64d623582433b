// libtiff over a dng_stream: one TIFF handle per read or write, with libtiff's messages kept
// per handle instead of going to standard error.
#pragma once

#include <tiffio.h>

#include <string>

#include "platform/dng/dng_stream.h"

class dng_tiff_handle {
 public:
  // mode is a libtiff open mode ("rm" to read, "w" to write); a failed open raises `error_code`.
  dng_tiff_handle(dng_stream& stream, const char* mode, int error_code);
  ~dng_tiff_handle();
  dng_tiff_handle(const dng_tiff_handle&) = delete;
  dng_tiff_handle& operator=(const dng_tiff_handle&) = delete;

  TIFF* get() const { return tif_; }
  // Closes (and, when writing, flushes) the file; false when libtiff reported a failure.
  bool Close();
  const std::string& LastError() const { return error_; }

  // Raises `code` with libtiff's last message.
  [[noreturn]] void Fail(int code, const char* what) const;

 private:
  static int OnError(TIFF*, void* user, const char* module, const char* fmt, va_list ap);
  static int OnWarning(TIFF*, void* user, const char* module, const char* fmt, va_list ap);

  dng_stream& stream_;
  TIFF* tif_ = nullptr;
  bool stream_failed_ = false;
  std::string error_;

  friend struct dng_tiff_procs;
};
