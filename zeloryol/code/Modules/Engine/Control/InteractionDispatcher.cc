/*
 * Delivers input events and frame ticks to registered areas. Activate hooks the object into the
 * context's input and pre-run loop when it handles window input; from there events reach
 * OnInputEvent, which picks a point by event type and searches the rectangles from the back of
 * areas_. DeActivate undoes the hooks. The callbacks capture this, so a move has to register them
 * afresh for the new object.
 */
#include "Engine/Control/InteractionDispatcher.h"

#include <algorithm>

#include "Core/App/AppContext.h"
#include "Core/Assertion.h"
#include "Core/Core.h"
#include "Core/Log.h"
#include "Input/Input.h"

namespace Oryol {

namespace {
// Null when the context has no input or it is not valid. Callers look it up at each use instead of
// keeping the pointer.
Input* validInput(AppContext* ctx) {
  Input* in = Input::ForContext(ctx);
  return (in != nullptr && in->IsValid()) ? in : nullptr;
}
}  // namespace

InteractionDispatcher::InteractionDispatcher(bool windowInput, AppContext* ctx)
    : valid_(ctx != nullptr), windowInput_(windowInput), appContext(ctx) {
  o_assert_text(this->appContext, "this->appContext");
  if (validInput(appContext) != nullptr) {
    Activate();
  } else {
    Log::Info(
        "InteractionDispatcher: input not setup yet, needs activate it after input setup\n");
  }
}

InteractionDispatcher InteractionDispatcher::WindowInputDispatcher(AppContext* ctx) {
  return InteractionDispatcher(true, ctx);
}

// The member initialisers leave this object invalid and inactive, so the assignment finds nothing
// to shut down.
InteractionDispatcher::InteractionDispatcher(InteractionDispatcher&& other) noexcept {
  *this = std::move(other);
}

InteractionDispatcher& InteractionDispatcher::operator=(InteractionDispatcher&& d) noexcept {
  if (&d == this) return *this;
  // Our own subscription would otherwise keep delivering to this object next to the new one.
  if (valid_ && activated_) DeActivate();
  valid_ = d.valid_;
  activated_ = d.activated_;
  windowInput_ = d.windowInput_;
  defaultAreas_ = std::move(d.defaultAreas_);
  areas_ = std::move(d.areas_);
  appContext = d.appContext;
  inputSubscription_ = -1;
  frameCallback_ = 0;
  // The registered callback holds the address of d, so it is replaced by one that holds ours. An
  // invalid d has neither hook, and its null appContext is then not followed.
  if (d.inputSubscription_ >= 0) {
    if (Input* in = validInput(appContext)) {
      in->UnsubscribeEvents(d.inputSubscription_);
      inputSubscription_ = in->SubscribeEvents([this](const InputEvent& e) { OnInputEvent(e); });
    }
  }
  if (d.frameCallback_ != 0 && appContext->core()->IsValid()) {
    RunLoop* loop = appContext->core()->PreRunLoop();
    loop->Remove(d.frameCallback_);
    frameCallback_ = loop->Add([this] { OnFrame(); });
  }
  d.valid_ = false;
  d.activated_ = false;
  d.windowInput_ = false;
  d.inputSubscription_ = -1;
  d.frameCallback_ = 0;
  // A moved-from vector has no specified contents, so both are emptied explicitly.
  d.defaultAreas_.clear();
  d.areas_.clear();
  return *this;
}

InteractionDispatcher::~InteractionDispatcher() {
  // DeActivate asserts valid_, which is false for a default-constructed or moved-from object.
  if (valid_ && activated_) DeActivate();
}

bool InteractionDispatcher::IsRepeatedArea(InteractionArea* area) const {
  return std::find(defaultAreas_.begin(), defaultAreas_.end(), area) != defaultAreas_.end();
}

void InteractionDispatcher::AddDefaultInteractionArea(InteractionArea* area) {
  o_assert_text(valid_, "valid_");
  o_assert_text(!IsRepeatedArea(area), "!IsRepeatedArea(area)");
  defaultAreas_.push_back(area);
}

void InteractionDispatcher::AddInteractionArea(InteractionArea* area, const glm::vec4& rect,
                                               int zOrder) {
  o_assert_text(valid_, "valid_");
  o_assert_text(!IsRepeatedArea(area), "!IsRepeatedArea(area)");
  // Inserting before the first larger zOrder places an area after its equals. With orders 0, 1, 2,
  // a second 1 lands before the 2 and, as searches run from the back, is tried ahead of the first
  // 1.
  auto it = std::find_if(areas_.begin(), areas_.end(),
                         [zOrder](const AreaInfo& a) { return a.zOrder > zOrder; });
  AreaInfo info;
  info.area = area;
  info.rect = rect;
  info.zOrder = zOrder;
  areas_.insert(it, info);
}

void InteractionDispatcher::RemoveInteractionArea(InteractionArea* area) {
  o_assert_text(valid_, "valid_");
  auto d = std::find(defaultAreas_.begin(), defaultAreas_.end(), area);
  if (d != defaultAreas_.end()) {
    defaultAreas_.erase(d);
    return;
  }
  auto a = std::find_if(areas_.begin(), areas_.end(),
                        [area](const AreaInfo& i) { return i.area == area; });
  if (a != areas_.end()) areas_.erase(a);
}

void InteractionDispatcher::AdjustInteractionArea(InteractionArea* area, const glm::vec4& rect,
                                                  int zOrder) {
  o_assert_text(valid_, "valid_");
  auto d = std::find(defaultAreas_.begin(), defaultAreas_.end(), area);
  if (d != defaultAreas_.end()) {
    // The area leaves the default list first, because AddInteractionArea asserts that it is not in
    // there.
    defaultAreas_.erase(d);
    AddInteractionArea(area, rect, zOrder);
    return;
  }
  auto a = std::find_if(areas_.begin(), areas_.end(),
                        [area](const AreaInfo& i) { return i.area == area; });
  if (a == areas_.end()) {
    Log::Warn(
        "InteractionDispatcher no area: %p in dispatcher, adjust does nothing(vec4(%f, %f, %f, "
        "%f), %d)\n",
        static_cast<void*>(area), rect.x, rect.y, rect.z, rect.w, zOrder);
    return;
  }
  a->rect = rect;
  a->zOrder = zOrder;
}

void InteractionDispatcher::Activate() {
  o_assert_text(valid_, "valid_");
  if (activated_) return;
  activated_ = true;
  // Without window input the flag is all that changes; the owner passes events and ticks in by
  // calling OnInputEvent and OnFrame.
  if (!windowInput_) return;
  // Input should be set up by now: without it no subscription is made, and a repeated Activate
  // returns early until DeActivate has run.
  if (Input* in = validInput(appContext)) {
    inputSubscription_ = in->SubscribeEvents([this](const InputEvent& e) { OnInputEvent(e); });
  }
  if (appContext->core()->IsValid()) {
    frameCallback_ = appContext->core()->PreRunLoop()->Add([this] { OnFrame(); });
  }
}

// Belongs before the input and the core are discarded; afterwards their hooks cannot be removed
// and a warning is logged instead.
void InteractionDispatcher::DeActivate() {
  o_assert_text(valid_, "valid_");
  if (!activated_) return;
  activated_ = false;
  if (windowInput_) {
    if (Input* in = validInput(appContext)) {
      if (inputSubscription_ >= 0) in->UnsubscribeEvents(inputSubscription_);
    } else {
      Log::Warn("InteractionDispatcher: DeActivate after input discarded\n");
    }
    if (appContext->core()->IsValid()) {
      if (frameCallback_ != 0) appContext->core()->PreRunLoop()->Remove(frameCallback_);
    } else {
      Log::Warn("InteractionDispatcher: DeActivate after core discarded\n");
    }
  }
  // -1 and 0 stand for no hook. They are reset on every path, so an old id is not used again.
  inputSubscription_ = -1;
  frameCallback_ = 0;
}

void InteractionDispatcher::broadcast(const InputEvent& event) {
  for (auto it = areas_.rbegin(); it != areas_.rend(); ++it) it->area->OnInputEvent(event);
  for (auto it = defaultAreas_.rbegin(); it != defaultAreas_.rend(); ++it) {
    (*it)->OnInputEvent(event);
  }
}

void InteractionDispatcher::OnInputEvent(const InputEvent& event) {
  if (!activated_) return;
  const int t = event.Type;
  // Types 0 to 20 are routed below and 22 is dropped silently; the others are logged and ignored.
  if (t > 22 || t == 21 || t < 0) {
    Log::Info("InteractionDispatcher: unknown event type: %d\n", t);
    return;
  }
  if (t == 22) return;
  Vec2f p;
  switch (t) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 15:
    case 19:
      broadcast(event);
      return;
    case 4:
      // Goes back to where the movement began: position (110, 50) with movement (10, 0) gives
      // (100, 50), so a move across an edge still goes to the area it left.
      p.x = event.Position.x - event.Movement.x;
      p.y = event.Position.y - event.Movement.y;
      break;
    case 5:
    case 6:
    case 7:
    case 8: {
      // The point for these types comes from the input's current mouse position, not from the
      // event; without valid input the event is dropped.
      Input* in = validInput(appContext);
      if (in == nullptr) return;
      p = in->MousePosition();
      break;
    }
    case 11:
      p = event.TouchPosition[0];
      break;
    case 20:
      p = event.FlingStartPosition[0];
      break;
    default:
      // Using the start of the touch keeps a gesture with the area it began in, even when the
      // finger has left it.
      p = event.TouchStartPosition[0];
      break;
  }
  for (auto it = areas_.rbegin(); it != areas_.rend(); ++it) {
    const glm::vec4& r = it->rect;
    // Right and bottom edges are exclusive: a rect at x = 0 of width 100 takes x = 99 but not 100,
    // so two adjoining areas do not both claim the border.
    if (r.x <= p.x && p.x < r.x + r.z && r.y <= p.y && p.y < r.y + r.w) {
      it->area->OnInputEvent(event);
      return;
    }
  }
  // Reached only when no rectangle was hit. Here every default area gets the event, the last one
  // added first.
  for (auto it = defaultAreas_.rbegin(); it != defaultAreas_.rend(); ++it) {
    (*it)->OnInputEvent(event);
  }
}

void InteractionDispatcher::OnFrame() {
  for (auto it = areas_.rbegin(); it != areas_.rend(); ++it) it->area->OnFrame();
  for (auto it = defaultAreas_.rbegin(); it != defaultAreas_.rend(); ++it) (*it)->OnFrame();
}

}  // namespace Oryol
