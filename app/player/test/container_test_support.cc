/*
 * Turns the container's signals into plain counters that a test can read while its event loop
 * runs.
 */
#include "container_test_support.h"

namespace container_test {

Signals::Signals(RendererContainer* c) {
  // With a receiver object Qt runs the slots in the thread of context_ and drops the connections
  // when it is destroyed, so none of them outlives the counters.
  QObject* ctx = &context_;
  QObject::connect(c, &RendererContainer::prepareStarted, ctx, [this] {
    ++started;
    latestPrepared = false;
  });
  QObject::connect(c, &RendererContainer::prepareFinished, ctx, [this] {
    ++finished;
    latestPrepared = true;
  });
  QObject::connect(c, &RendererContainer::prepareFailed, ctx, [this](int) {
    ++failed;
    latestPrepared = true;
  });
  QObject::connect(c, &RendererContainer::playingCompleted, ctx, [this] { ++completed; });
  QObject::connect(c, &RendererContainer::playingError, ctx, [this](int, QString) { ++errors; });
  QObject::connect(c, &RendererContainer::seekFinished, ctx, [this] { ++seeks; });
  QObject::connect(c, &RendererContainer::timeChanged, ctx,
                   [this](long long t) { times.push_back(t); });
}

}  // namespace container_test
