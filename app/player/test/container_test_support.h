// A container whose internals the tests may reach, and its signals as the GUI thread sees them.
#pragma once

#include <QObject>

#include <string>
#include <vector>

#include "container_test_clips.h"
#include "renderer_container.h"
#include "vlm_test/test_support.h"

namespace container_test {

class TestContainer : public RendererContainer {
 public:
  using RendererContainer::RendererContainer;
  using RendererContainer::clipTimeTable;
  using RendererContainer::createMediaClips;
  using RendererContainer::engine;
  using RendererContainer::urls;
};

// The container's signals as the GUI thread receives them (queued from the pool and engine
// threads), counted there.
class Signals {
 public:
  explicit Signals(RendererContainer* container);

  int started = 0;
  int finished = 0;
  int failed = 0;
  int completed = 0;
  int errors = 0;
  int seeks = 0;
  std::vector<long long> times;
  // The last prepare started has finished or failed.
  bool latestPrepared = false;

 private:
  QObject context_;
};

}  // namespace container_test
