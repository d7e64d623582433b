// The pieces both offset readers and writers share: cutting an offset string into tokens,
// reading numbers from tokens with C atoi/atof semantics but with range checks, and appending
// printf-formatted fields. Offset strings come from XML and camera files, so nothing here
// trusts its input.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vlm {
namespace offset_text {

// Lens counts an offset string may carry.
constexpr int kMaxLenses = 8;
// The most tokens an accepted text has: eight lenses in the version 3 form.
constexpr size_t kMaxTokens = 19 * kMaxLenses + 2;

// Tokens of `text` cut at every "_": two separators in a row enclose an empty token, a
// trailing "_" makes an empty last token, and the empty text is one empty token.
size_t CountTokens(std::string_view text);
std::string_view FirstToken(std::string_view text);
std::string_view LastToken(std::string_view text);
// The tokens themselves; callers bound CountTokens first.
std::vector<std::string> Split(std::string_view text);

// atoi: leading blanks, an optional sign and the longest run of digits, 0 when there is none.
// A value outside the int range is refused (false) instead of being undefined.
bool ReadInt(std::string_view token, int* value);
// atof: the longest numeric prefix, 0 when there is none. An overflowing or non-finite value
// is refused.
bool ReadDouble(std::string_view token, double* value);
// ReadDouble narrowed to float; a value beyond the float range is refused.
bool ReadFloat(std::string_view token, float* value);

// Narrows a double to float without the undefined behaviour of an out-of-range conversion:
// such values become infinite, as the hardware would make them.
float NarrowToFloat(double value);

// printf-style append.
void Appendf(std::string* text, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Reads the tokens of one text in order. The first refused number, or a failed Check, makes
// ok() false for good; later reads then return 0.
class TokenReader {
 public:
  TokenReader(const std::vector<std::string>& tokens, size_t first)
      : tokens_(tokens), next_(first) {}

  int Int();
  float Float();
  double Double();
  // Sizes and radii later divide or are divided by; values of 0 or less are refused.
  int PositiveInt();
  float PositiveFloat();
  double PositiveDouble();
  void Check(bool condition) { ok_ = ok_ && condition; }
  bool ok() const { return ok_; }

 private:
  const std::string* Next();

  const std::vector<std::string>& tokens_;
  size_t next_;
  bool ok_ = true;
};

}  // namespace offset_text
}  // namespace vlm
