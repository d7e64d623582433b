// The result value of nearly every lumo operation, and the one way the library reports a
// failed guard, a failed nested call or a caught exception.
//
//   lumo::aError Foo::Create(int size) {
//     LUMO_GUARD(size <= 0, lumo::kErrInvalidParam);  // logs "lumo: Create: size <= 0"
//     LUMO_RETURN_IF_ERROR(Bar());                      // logs "lumo: " + the error, returns it
//     return lumo::aError();                            // success: 0, "", "lumo"
//   }
//
// An operation whose work may throw is a function-try-block (it keeps __func__ for the guards)
// whose handler returns lumo::CurrentExceptionToError(), or wraps its work in lumo::CatchAll.
#pragma once

#include <ostream>
#include <string>
#include <utility>

namespace lumo {

// Codes of aError; every failure is negative.
enum aErrorCode : int {
  kErrOk = 0,
  kErrNotImplement = -2,  // not implemented for this back end or format
  kErrUnsupport = -3,     // unsupported combination (format, compute type, platform)
  kErrException = -4,     // an exception was caught inside the call
  kErrCanceled = -5,
  kErrInvalidParam = -10,
  kErrUninited = -11,  // used before it was opened or initialised
  kErrEagain = -20,
  kErrEof = -21,
  kErrMetal = -30,
  kErrOpenCL2 = -40,
  kErrOpenGL = -50,
  kErrVulkan = -60,
  kErrOpenCV = -80,
};

struct aError {
  int code = kErrOk;
  std::string message;
  std::string module = "lumo";

  aError() = default;
  aError(int code_in, std::string message_in, std::string module_in)
      : code(code_in), message(std::move(message_in)), module(std::move(module_in)) {}

  // "<code>:<word> <message>", e.g. "-10:invalid param abc"; the module is not printed.
  std::string toString() const;
};

std::ostream& operator<<(std::ostream& os, aError err);

// The guard convention. Logs "lumo: <operation>: <condition>" at level E with the caller's
// file and line, and returns {code, condition, "lumo"}.
aError GuardFailed(int code, const char* operation, const char* condition, const char* file,
                   int line);

// A failed nested call: logs "lumo: " + err.toString() at level E and returns err unchanged.
aError ForwardError(const aError& err, const char* file, int line);

// Call only inside a catch block. Maps the exception being handled to an error and logs it:
//   cv::Exception          -> -80, its text            ("lumo: opencv error:" + text)
//   std::system_error      -> -4, "system_error"       ("lumo: system_error:" + text)
//   other std::exception   -> -4, its text             ("lumo: exception:" + text)
//   anything else          -> -4, "unknown"            ("lumo: exception:unknown")
aError CurrentExceptionToError() noexcept;

// Runs body (returning aError) and turns anything it throws into an error, so that no
// exception leaves an operation that reports through aError.
template <typename Body>
aError CatchAll(Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    return CurrentExceptionToError();
  }
}

}  // namespace lumo

// Returns the guard's error from the enclosing function when `cond` holds; the condition text
// is the expression as written, the operation name that of the enclosing function.
#define LUMO_GUARD(cond, code) LUMO_GUARD_TEXT(cond, code, #cond)

// The same with a condition text of the caller's choosing.
#define LUMO_GUARD_TEXT(cond, code, text)                                               \
  do {                                                                                  \
    if (cond) return ::lumo::GuardFailed((code), __func__, (text), __FILE__, __LINE__); \
  } while (0)

// Evaluates an expression giving aError; a failure is logged and returned unchanged.
#define LUMO_RETURN_IF_ERROR(expr)                                                       \
  do {                                                                                   \
    ::lumo::aError lumo_err_ = (expr);                                                   \
    if (lumo_err_.code != 0) return ::lumo::ForwardError(lumo_err_, __FILE__, __LINE__); \
  } while (0)
