// zelrender::RenderModelUtil: the dynamic stitcher of a render model made from, and compared
// between, model descriptions, so that the configuration lives in one place. Stateless; the
// stitcher it makes is the caller's, used on the render thread.
#pragma once

#include <memory>

#include "RenderModel/RenderModelType.h"

namespace Oryol {
class AppContext;
}

namespace zelrender {

class DynamicStitcher;

class RenderModelUtil {
 public:
  // Stitch type 0 becomes 3 (template); the stabiliser is not set here.
  static std::shared_ptr<DynamicStitcher> CreateStitcher(const RenderModelType& type,
                                                         Oryol::AppContext* context);
  // True when a field the stitcher was built from differs (debug fields are not compared).
  static bool IsNewStitcherRequired(const RenderModelType& a, const RenderModelType& b);
};

}  // namespace zelrender
