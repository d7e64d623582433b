#include "iosource/media_error.h"

extern "C" {
#include <libavutil/error.h>
}

namespace vlm {

const char kFFmpegErrorDomain[] = VLM_ERROR_DOMAIN("avmedia");
const char kAVDecoderErrorDomain[] = VLM_ERROR_DOMAIN("AVDecoder");
const char kAVEncoderErrorDomain[] = VLM_ERROR_DOMAIN("AVEncoder");

namespace {

std::shared_ptr<Error> NewFFmpegStyleError(int code, const char* domain, const std::string& text) {
  std::string desc = FFmpegErrorToString(code);
  if (!text.empty()) desc += "(" + text + ")";
  return NewErrorWithDescription(code, domain, desc);
}

}  // namespace

std::shared_ptr<Error> NewError(int code, const char* domain) {
  return NewErrorWithDescription(code, domain, std::string());
}

std::shared_ptr<Error> NewErrorWithDescription(int code, const char* domain,
                                               const std::string& desc) {
  auto error = std::make_shared<Error>();
  error->code = code;
  error->domain = domain;
  error->desc = desc;
  return error;
}

std::shared_ptr<Error> NewAVError(int code, const std::string& text) {
  return NewFFmpegStyleError(code, kFFmpegErrorDomain, text);
}

std::shared_ptr<Error> NewAVDecoderError(int code, const std::string& text) {
  return NewFFmpegStyleError(code, kAVDecoderErrorDomain, text);
}

std::shared_ptr<Error> NewAVEncoderError(int code, const std::string& text) {
  return NewFFmpegStyleError(code, kAVEncoderErrorDomain, text);
}

std::ostream& operator<<(std::ostream& os, const Error& error) {
  os << "domain:" << (error.domain != nullptr ? error.domain : "null") << ", code:" << error.code
     << ", desc:" << error.desc;
  return os;
}

std::string FFmpegErrorToString(int code) {
  char text[64] = {0};
  av_strerror(code, text, sizeof(text));
  return std::string(text);
}

}  // namespace vlm
