/*
 * Defines the single process-wide error callback, empty until a program assigns one.
 */
#include "Utils/global_config.h"

namespace lumo {

std::function<void(std::string)> GlobalConfig::error_msg_retrive_func_;

}  // namespace lumo
