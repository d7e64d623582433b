// "Compiling" a library: find the kernel functions a source declares and bind each to its
// registered C++ body.
#include "platform/metal/mtl_library.h"

#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace metal {

namespace {

// The mutex guards the map. Both register_kernel and find_kernel hold it for their whole access,
// so kernels may be added on one thread while another thread builds a library.
struct KernelRegistry {
  std::mutex mutex;
  std::map<std::string, kernel_function> kernels;
};

// The registry is built on first use, so a static initialiser in another source file can register
// a kernel whatever the initialisation order. It is never deleted, so it stays usable while other
// statics are destroyed at exit.
KernelRegistry& Kernels() {
  static KernelRegistry* registry = new KernelRegistry();
  return *registry;
}

}  // namespace

// The first registration of a name wins: emplace leaves an existing entry untouched and the call
// returns false, as it does for an empty name or an empty function.
bool register_kernel(const std::string& name, kernel_function function) {
  if (name.empty() || !function) return false;
  KernelRegistry& registry = Kernels();
  std::lock_guard<std::mutex> lock(registry.mutex);
  return registry.kernels.emplace(name, std::move(function)).second;
}

// Hands back a copy made under the lock, so the caller can run it without holding the mutex. An
// unknown name gives an empty function, which newLibraryWithSource tests for.
kernel_function find_kernel(const std::string& name) {
  KernelRegistry& registry = Kernels();
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto it = registry.kernels.find(name);
  return it == registry.kernels.end() ? kernel_function() : it->second;
}

}  // namespace metal

namespace {

struct Declaration {
  std::string name;
  int line;
};

struct Macro {
  std::vector<std::string> params;
  std::string body;
};

// Blanks comments and string literals, keeping every newline so that lines still count.
std::string StripComments(const std::string& source) {
  std::string out(source.size(), ' ');
  size_t i = 0;
  while (i < source.size()) {
    const char c = source[i];
    const char next = i + 1 < source.size() ? source[i + 1] : '\0';
    // The loop stops on the newline, not after it, so the next pass copies it through the last
    // branch.
    if (c == '/' && next == '/') {
      while (i < source.size() && source[i] != '\n') ++i;
    } else if (c == '/' && next == '*') {
      i += 2;
      while (i < source.size() && !(source[i] == '*' && i + 1 < source.size() && source[i + 1] == '/')) {
        if (source[i] == '\n') out[i] = '\n';
        ++i;
      }
      i += 2;
    } else if (c == '"') {
      ++i;
      while (i < source.size() && source[i] != '"' && source[i] != '\n') {
        // An escape steps over the character after it, so \" does not end the literal.
        if (source[i] == '\\') ++i;
        ++i;
      }
      ++i;
    } else {
      out[i] = c;
      ++i;
    }
  }
  return out;
}

struct LogicalLine {
  std::string text;
  int line;  // first physical line, from 1
};

// Joins backslash continuations.
std::vector<LogicalLine> SplitLines(const std::string& text) {
  std::vector<LogicalLine> lines;
  LogicalLine current{"", 1};
  int physical = 1;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\' && i + 1 < text.size() && text[i + 1] == '\n') {
      current.text.push_back(' ');
      ++i;
      ++physical;
    } else if (c == '\n') {
      lines.push_back(current);
      ++physical;
      current = LogicalLine{"", physical};
    } else {
      current.text.push_back(c);
    }
  }
  // The last line has no newline to push it. Empty text therefore still yields one empty line.
  lines.push_back(current);
  return lines;
}

// Splits only at commas outside brackets, so "a, f(b, c)" gives "a" and "f(b, c)". Empty text
// gives one empty string rather than an empty list; as a parameter name it is harmless, since
// Substitute looks up only non-empty words.
std::vector<std::string> SplitArguments(const std::string& text) {
  std::vector<std::string> args;
  std::string current;
  int depth = 0;
  for (char c : text) {
    if (c == '(' || c == '[' || c == '{') ++depth;
    if (c == ')' || c == ']' || c == '}') --depth;
    if (c == ',' && depth == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  args.push_back(current);
  for (auto& arg : args) {
    const size_t first = arg.find_first_not_of(" \t");
    const size_t last = arg.find_last_not_of(" \t");
    arg = first == std::string::npos ? std::string() : arg.substr(first, last - first + 1);
  }
  return args;
}

// Replaces whole-word parameters by their arguments and pastes "##" joins.
std::string Substitute(const std::string& text, const std::map<std::string, std::string>& args) {
  // Words are replaced before "##" is removed, because the marks are what keep parameter names
  // apart. With name=add and type=float, "name##_##type" first becomes "add##_##float" and then
  // "add_float". The single pass does not look again inside inserted arguments.
  static const std::regex kWord("[A-Za-z_][A-Za-z_0-9]*");
  std::string out;
  auto begin = std::sregex_iterator(text.begin(), text.end(), kWord);
  size_t last = 0;
  for (auto it = begin; it != std::sregex_iterator(); ++it) {
    // Copies the text between the previous word and this one unchanged.
    out.append(text, last, static_cast<size_t>(it->position()) - last);
    auto found = args.find(it->str());
    out.append(found == args.end() ? it->str() : found->second);
    last = static_cast<size_t>(it->position() + it->length());
  }
  out.append(text, last, std::string::npos);
  static const std::regex kPaste("\\s*##\\s*");
  return std::regex_replace(out, kPaste, "");
}

// Collects declarations from a line and, by recursion, from the macro calls in it. It keeps only a
// reference to the macro map, so the map must outlive the scanner.
class Scanner {
 public:
  explicit Scanner(const std::map<std::string, Macro>& macros) : macros_(macros) {}

  void Scan(const std::string& text, int line, int depth) {
    // A macro whose body calls itself would otherwise recurse forever. Source text is depth 0, so
    // up to 16 nested expansions are scanned.
    if (depth > 16) return;
    static const std::regex kKernel(
        "(?:\\bkernel|\\[\\[\\s*kernel\\s*\\]\\])\\s+void\\s+([A-Za-z_][A-Za-z_0-9]*)\\s*\\(");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), kKernel);
         it != std::sregex_iterator(); ++it) {
      // A declaration that comes out of a macro carries the line of the call in the source, since
      // the same line number is passed down through each expansion.
      declarations.push_back(Declaration{(*it)[1].str(), line});
    }
    // This matches any word before a parenthesis, including ordinary calls and keywords; the
    // lookup in macros_ picks out the real macro calls.
    static const std::regex kCall("\\b([A-Za-z_][A-Za-z_0-9]*)\\s*\\(");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), kCall);
         it != std::sregex_iterator(); ++it) {
      auto macro = macros_.find((*it)[1].str());
      if (macro == macros_.end()) continue;
      // open is just past the opening parenthesis and close ends just past the matching one, hence
      // the "- 1" in the length below. For "M(a, b)" they are 2 and 7, which cuts out the four
      // characters "a, b".
      const size_t open = static_cast<size_t>(it->position() + it->length());
      int nesting = 1;
      size_t close = open;
      while (close < text.size() && nesting > 0) {
        if (text[close] == '(') ++nesting;
        if (text[close] == ')') --nesting;
        ++close;
      }
      // The closing parenthesis is not in this text, so there is no complete argument list to
      // expand.
      if (nesting != 0) continue;
      const std::vector<std::string> values = SplitArguments(text.substr(open, close - 1 - open));
      std::map<std::string, std::string> args;
      // Pairs up as many as both lists have. Surplus arguments are dropped, and a parameter
      // without an argument stays in the body as its own name.
      for (size_t i = 0; i < macro->second.params.size() && i < values.size(); ++i) {
        args[macro->second.params[i]] = values[i];
      }
      Scan(Substitute(macro->second.body, args), line, depth + 1);
    }
  }

  std::vector<Declaration> declarations;

 private:
  const std::map<std::string, Macro>& macros_;
};

// Kernel functions a source declares, in order, directly or through function-like macros.
std::vector<Declaration> FindKernels(const std::string& source) {
  // The parenthesis must follow the name directly, which tells a function-like macro from one such
  // as "#define N (4)"; the latter is skipped with the other directives.
  static const std::regex kDefine(
      "^\\s*#\\s*define\\s+([A-Za-z_][A-Za-z_0-9]*)\\(([^)]*)\\)(.*)$");
  std::map<std::string, Macro> macros;
  std::vector<LogicalLine> code;
  for (const LogicalLine& line : SplitLines(StripComments(source))) {
    std::smatch match;
    if (std::regex_match(line.text, match, kDefine)) {
      Macro macro;
      macro.params = SplitArguments(match[2].str());
      macro.body = match[3].str();
      // A later definition replaces an earlier one. Scanning starts only after every line has been
      // sorted, so a macro also applies to calls above its definition.
      macros[match[1].str()] = macro;
    } else if (line.text.find_first_not_of(" \t") != std::string::npos &&
               line.text[line.text.find_first_not_of(" \t")] == '#') {
      continue;  // other directives
    } else {
      code.push_back(line);
    }
  }
  Scanner scanner(macros);
  for (const LogicalLine& line : code) scanner.Scan(line.text, line.line, 0);
  return scanner.declarations;
}

}  // namespace

MTLLibrary* MTLDevice::newLibraryWithSource(const char* source, const MTLCompileOptions*,
                                            NSError** error) {
  const char* kDomain = "MTLLibraryErrorDomain";
  constexpr long kCompileFailure = 3;
  if (!source) {
    NSError::Report(error, kDomain, kCompileFailure, "Compilation failed: source is nil");
    return nullptr;
  }
  std::vector<Declaration> kernels;
  // std::regex can throw while matching, for instance when a match grows too complex; that is
  // reported as a compile failure instead of leaving this call as an exception.
  try {
    kernels = FindKernels(source);
  } catch (const std::exception& e) {
    NSError::Report(error, kDomain, kCompileFailure,
                    std::string("Compilation failed: ") + e.what());
    return nullptr;
  }
  // Functions made before a problem is found are held by NSRef, so the error return below lets go
  // of them.
  std::vector<NSRef<MTLFunction>> functions;
  std::set<std::string> seen;
  std::string problems;
  for (const Declaration& kernel : kernels) {
    const std::string place = "program_source:" + std::to_string(kernel.line) + ": error: ";
    // The name is recorded before the lookup, so a repeat is reported as a redefinition only, even
    // when the kernel has no registered body either.
    if (!seen.insert(kernel.name).second) {
      problems += "\n" + place + "redefinition of '" + kernel.name + "'";
      continue;
    }
    metal::kernel_function body = metal::find_kernel(kernel.name);
    if (!body) {
      problems += "\n" + place + "kernel function '" + kernel.name +
                  "' has no implementation on this device";
      continue;
    }
    functions.push_back(NSRef<MTLFunction>::Adopt(new MTLFunction(this, kernel.name, std::move(body))));
  }
  // Problems are gathered over all declarations, so one failed build reports them together. A
  // source without kernels has none and yields an empty library, not an error.
  if (!problems.empty()) {
    NSError::Report(error, kDomain, kCompileFailure, "Compilation failed: \n" + problems);
    return nullptr;
  }
  return new MTLLibrary(this, std::move(functions));
}

std::vector<std::string> MTLLibrary::functionNames() const {
  std::vector<std::string> names;
  for (const auto& function : functions_) names.push_back(function->name());
  return names;
}

// newLibraryWithSource rejects redefinitions, so the first match is the only one. Copying the
// NSRef takes a further reference and Detach passes it to the caller, leaving the library's own in
// place.
MTLFunction* MTLLibrary::newFunctionWithName(const std::string& name) const {
  for (const auto& function : functions_) {
    if (function->name() == name) return NSRef<MTLFunction>(function).Detach();
  }
  return nullptr;
}
