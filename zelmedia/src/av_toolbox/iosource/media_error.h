// Error values of the media library.
//
// A failure travels as a shared Error; an empty pointer means success. Each component names its
// errors with a domain, a process-wide constant text made of the organisation's reverse-domain
// prefix (the build setting VLM_ERROR_DOMAIN_PREFIX), ".kfx." and the component:
//
//   extern const char kMyErrorDomain[];                      // header
//   const char kMyErrorDomain[] = VLM_ERROR_DOMAIN("Mine");  // source
#pragma once

#include <memory>
#include <ostream>
#include <string>

#ifndef VLM_ERROR_DOMAIN_PREFIX
#error "VLM_ERROR_DOMAIN_PREFIX comes from the av_iosource target; link it"
#endif
#define VLM_ERROR_DOMAIN(component) VLM_ERROR_DOMAIN_PREFIX ".kfx." component

namespace vlm {

struct Error {
  int code = 0;                  // an FFmpeg error (negative) or a code of the maker
  const char* domain = nullptr;  // not owned: one of the domain constants
  std::string desc;              // free text, empty when the maker gave none
};

extern const char kFFmpegErrorDomain[];     // prefix + ".kfx.avmedia"
extern const char kAVDecoderErrorDomain[];  // prefix + ".kfx.AVDecoder"
extern const char kAVEncoderErrorDomain[];  // prefix + ".kfx.AVEncoder"

std::shared_ptr<Error> NewError(int code, const char* domain);
std::shared_ptr<Error> NewErrorWithDescription(int code, const char* domain,
                                               const std::string& desc);
// desc is FFmpeg's text of the code, then "(" + text + ")" when text is not empty.
std::shared_ptr<Error> NewAVError(int code, const std::string& text);
std::shared_ptr<Error> NewAVDecoderError(int code, const std::string& text);
std::shared_ptr<Error> NewAVEncoderError(int code, const std::string& text);

// "domain:" + domain + ", code:" + code + ", desc:" + desc
std::ostream& operator<<(std::ostream& os, const Error& error);

// FFmpeg's text for an error code (at most 63 characters).
std::string FFmpegErrorToString(int code);

}  // namespace vlm
