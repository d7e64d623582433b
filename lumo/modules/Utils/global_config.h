// Process-wide settings of the vision library that an embedding program may set once at start.
#pragma once

#include <functional>
#include <string>

namespace lumo {

struct GlobalConfig {
  // Receives the text of an error the library caught; empty unless the program sets one.
  // Readers take a copy without a lock, so set it before any work starts.
  static std::function<void(std::string)> error_msg_retrive_func_;
};

}  // namespace lumo
