/*
 * Builds the library's error values and writes their log lines at level E. A failed guard or
 * nested call is logged with the file and line handed in by the caller, while a caught exception
 * is re-raised inside a handler so that its type picks the code and text.
 */
#include "Utils/aerror.h"

#include <exception>
#include <opencv2/core.hpp>
#include <system_error>

#include "logging/llog.h"

namespace lumo {

namespace {

// Each word ends in a space because toString appends the message straight after it; a default
// aError therefore prints as "0:ok " with the space kept.
const char* CodeWord(int code) {
  switch (code) {
    case kErrOk:
      return "ok ";
    case kErrNotImplement:
      return "not implement ";
    case kErrUnsupport:
      return "unspport ";
    case kErrException:
      return "exception ";
    case kErrCanceled:
      return "canceled ";
    case kErrInvalidParam:
      return "invalid param ";
    case kErrUninited:
      return "uninited ";
    case kErrEagain:
      return "eagain ";
    case kErrEof:
      return "eof ";
    case kErrMetal:
      return "metal error ";
    case kErrOpenCL2:
      return "opencl2 error ";
    case kErrOpenGL:
      return "opengl error ";
    case kErrVulkan:
      return "vulkan error ";
    case kErrOpenCV:
      return "opencv error ";
    default:
      return "unknown ";
  }
}

// OpenCV ends its exception text with a newline; the message is kept to its last visible byte.
std::string TrimTrailingSpace(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return text;
}

// The bare throw needs an exception in flight, otherwise it ends the program through
// std::terminate. cv::Exception and std::system_error both derive from std::exception, so their
// handlers must stay ahead of the general one.
aError ExceptionToError() {
  try {
    throw;
  } catch (const cv::Exception& e) {
    std::string text = TrimTrailingSpace(e.what());
    LLOG(E) << "lumo: opencv error:" << text;
    return aError(kErrOpenCV, text, "lumo");
  } catch (const std::system_error& e) {
    LLOG(E) << "lumo: system_error:" << e.what();
    // The system text goes to the log alone; callers get this fixed word.
    return aError(kErrException, "system_error", "lumo");
  } catch (const std::exception& e) {
    LLOG(E) << "lumo: exception:" << e.what();
    return aError(kErrException, e.what(), "lumo");
  } catch (...) {
    LLOG(E) << "lumo: exception:unknown";
    return aError(kErrException, "unknown", "lumo");
  }
}

}  // namespace

std::string aError::toString() const {
  return std::to_string(code) + ":" + CodeWord(code) + message;
}

std::ostream& operator<<(std::ostream& os, aError err) { return os << err.toString(); }

aError GuardFailed(int code, const char* operation, const char* condition, const char* file,
                   int line) {
  vlm::LLogMessage(file, operation, line, vlm::LOG_LEVEL_E).stream()
      << "lumo: " << operation << ": " << condition;
  return aError(code, condition, "lumo");
}

aError ForwardError(const aError& err, const char* file, int line) {
  vlm::LLogMessage(file, "", line, vlm::LOG_LEVEL_E).stream() << "lumo: " << err;
  return err;
}

aError CurrentExceptionToError() noexcept {
  try {
    return ExceptionToError();
  } catch (...) {
    // Only a failure to build the texts ends here; "lumo" needs no allocation.
    return aError(kErrException, std::string(), "lumo");
  }
}

}  // namespace lumo
