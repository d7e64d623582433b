// The log printer of a stabilisation type.
#pragma once

#include <ostream>

#include "stabilizer/footage/footage_filter.h"

namespace vlm {
namespace Stabilizer {

// The type's name, or "Not named(<value>)".
std::ostream& operator<<(std::ostream& os, STABTYPE type);

}  // namespace Stabilizer
}  // namespace vlm
