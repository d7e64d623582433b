/*
 * Shows the frames of an Oryol App in a Qt OpenGL widget and sends mouse and key events back to
 * it, both through the app's glQtBridge. A renderer may be set before or after OpenGL is ready;
 * the bridge is attached once both are there, and from then on its update calls trigger repaints
 * in which paintGL blits the locked front texture. Sizes are kept in logical pixels with a ratio
 * and converted for the bridge and OpenGL. With selection enabled, mouse presses and moves inside
 * named regions shape selection rectangles instead of reaching the app.
 */
#include "Core/private/qt/OryolWidget.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>
#include <QPushButton>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "Core/App/App.h"
#include "Core/Assertion.h"
#include "Core/Log.h"

namespace Oryol {

namespace {
// Rounds to the nearest pixel, halves away from zero: 101 at ratio 1.5 is 151.5 and becomes 152.
int toDevice(int logical, double ratio) { return int(std::lround(logical * ratio)); }
}  // namespace

OryolWidget::OryolWidget(QWidget* parent, Qt::WindowFlags flags) : QOpenGLWidget(parent, flags) {
  // paintGL redraws the whole surface, so the previous contents need not be preserved between
  // paints.
  setUpdateBehavior(QOpenGLWidget::NoPartialUpdate);
  setFocusPolicy(Qt::StrongFocus);
}

OryolWidget::~OryolWidget() {
  Log::Info("destruct oryol widget\n");
  if (renderer_ != nullptr) {
    Log::Info("remove renderer\n");
    // Leaves the bridge's listener list first, so the bridge does not call onUpdate on a destroyed
    // widget.
    detach();
  }
  if (gl_ != nullptr && (fbos_[0] != 0 || fbos_[1] != 0)) {
    // Framebuffer names belong to the widget's context, which has to be current for deleting them.
    makeCurrent();
    for (uint32_t& fbo : fbos_) {
      if (fbo != 0) gl_->glDeleteFramebuffers(1, &fbo);
      fbo = 0;
    }
    doneCurrent();
  }
  for (Region& r : regions_) dropButton(r);
}

// Looked up anew on each call, since any link of the chain may be missing; callers treat null as
// nothing attached.
_priv::glQtBridge* OryolWidget::bridge() const {
  if (renderer_ == nullptr || renderer_->AppContext() == nullptr) return nullptr;
  Oryol::PlatformData* pd = renderer_->AppContext()->PlatformData();
  return pd != nullptr ? pd->bridge : nullptr;
}

int OryolWidget::deviceWidth() const { return toDevice(width_, ratio_); }
int OryolWidget::deviceHeight() const { return toDevice(height_, ratio_); }

double OryolWidget::windowRatio() const {
  const QWidget* top = window();
  return double(top != nullptr ? top->devicePixelRatio() : devicePixelRatio());
}

void OryolWidget::detach() {
  // bridge() goes through renderer_, so the listener must be removed before the pointer is
  // cleared.
  if (_priv::glQtBridge* b = bridge()) b->removeUpdateListener(this);
  renderer_ = nullptr;
}

void OryolWidget::removeRenderer() {
  Log::Info("remove renderer\n");
  if (renderer_ != nullptr) detach();
}

// Hands the app the context this widget shares with, since paintGL uses the app's texture in the
// widget's own context. It runs ahead of onAttachBridge on both paths, so shareContext is set
// before notifyGLInited is called.
void OryolWidget::publishShareContext() {
  if (renderer_ == nullptr || renderer_->AppContext() == nullptr) return;
  Oryol::PlatformData* pd = renderer_->AppContext()->PlatformData();
  if (pd != nullptr && context() != nullptr) pd->shareContext = context()->shareContext();
}

void OryolWidget::setRenderer(Oryol::App* app) {
  Log::Info("set renderer: %p\n", static_cast<void*>(app));
  if (renderer_ != nullptr) {
    Log::Info("remove renderer\n");
    detach();
    return;
  }
  renderer_ = app;
  // Before the first resizeGL the app is just remembered; initializeGL and resizeGL then do these
  // two steps.
  if (glReady_) {
    publishShareContext();
    onAttachBridge();
  }
}

void OryolWidget::onAttachBridge() {
  _priv::glQtBridge* b = bridge();
  if (b == nullptr) return;
  b->notifyGLInited(context(), deviceWidth(), deviceHeight(), ratio_);
  b->addUpdateListener(this);
}

// Goes through a signal connected to update(): if the call comes from another thread, Qt queues it
// to the widget's thread, where repaints must be requested.
void OryolWidget::onUpdate() { emit contentUpdate(); }

void OryolWidget::onScreenChanged() {
  // Moving to another screen can change the ratio while the logical size stays the same, so the
  // stored size is applied again.
  if (windowRatio() != ratio_) resizeGL(width_, height_);
}

void OryolWidget::initializeGL() {
  Log::Info("initializeGL\n");
  setAttribute(Qt::WA_MouseTracking);
  // Yields null when the context cannot provide the 3.3 core functions.
  gl_ = context()->versionFunctions<QOpenGLFunctions_3_3_Core>();
  o_assert_text(gl_ != nullptr, "gl_ != nullptr");
  gl_->initializeOpenGLFunctions();
  connect(this, SIGNAL(contentUpdate()), this, SLOT(update()));
  if (QWindow* handle = window()->windowHandle()) {
    connect(handle, SIGNAL(screenChanged(QScreen*)), this, SLOT(onScreenChanged()));
  }
  if (renderer_ != nullptr) publishShareContext();
}

void OryolWidget::resizeGL(int w, int h) {
  ratio_ = windowRatio();
  width_ = w;
  height_ = h;
  Log::Info("resizeGL: %dx%d, device pixel ratio: %.2f\n", w, h, ratio_);
  // Qt calls resizeGL after initializeGL, so this first call is the earliest point with both a
  // context and a size. Attaching passes the size along, which makes a separate size notice
  // unnecessary.
  if (!glReady_) {
    glReady_ = true;
    onAttachBridge();
    return;
  }
  if (_priv::glQtBridge* b = bridge()) b->notifySizeChanged(deviceWidth(), deviceHeight(), ratio_);
}

void OryolWidget::paintGL() {
  _priv::glQtBridge* b = bridge();
  _priv::glQtBridge::FBOAttribute front;
  // The lock is tried last, so a failed test leaves nothing to unlock; the widget is then cleared
  // to black.
  if (b == nullptr || gl_ == nullptr || !b->lockFrontFrameBuffer(front)) {
    if (gl_ != nullptr) {
      gl_->glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
      gl_->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    return;
  }
  uint32_t& fbo = fbos_[paintIndex_];
  // Framebuffer objects are not shared between contexts, unlike textures, so the widget makes its
  // own on first use and attaches the current front texture at each paint.
  if (fbo == 0) gl_->glGenFramebuffers(1, &fbo);
  gl_->glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  gl_->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, front.texture,
                              0);
  gl_->glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  gl_->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, defaultFramebufferObject());
  // Stretches the frame when its size differs from the widget's, for instance just after a resize.
  gl_->glBlitFramebuffer(0, 0, GLint(front.width), GLint(front.height), 0, 0, deviceWidth(),
                         deviceHeight(), GL_COLOR_BUFFER_BIT, GL_NEAREST);
  // Submits the blit before the front buffer is unlocked.
  gl_->glFlush();
  b->unlockFrontFrameBuffer();
  paintIndex_ ^= 1;
}

// Events

void OryolWidget::mousePressEvent(QMouseEvent* event) {
  // A press inside a region starts a selection and is not passed on; a press elsewhere ends the
  // current drag and goes to the app.
  if (selectionEnabled_ && selectionPress(event->pos())) return;
  currentRegion_.clear();
  if (_priv::glQtBridge* b = bridge()) b->notifyMouseEvent(_priv::glQtBridge::MouseEventType::Press, event);
  QOpenGLWidget::mousePressEvent(event);
}

void OryolWidget::mouseReleaseEvent(QMouseEvent* event) {
  // Ends the drag but keeps the selected rectangle and its button.
  currentRegion_.clear();
  if (_priv::glQtBridge* b = bridge()) {
    b->notifyMouseEvent(_priv::glQtBridge::MouseEventType::Release, event);
  }
  QOpenGLWidget::mouseReleaseEvent(event);
}

// The base class is not called, because its default would run mousePressEvent and report an
// additional press.
void OryolWidget::mouseDoubleClickEvent(QMouseEvent* event) {
  if (_priv::glQtBridge* b = bridge()) {
    b->notifyMouseEvent(_priv::glQtBridge::MouseEventType::DoubleClick, event);
  }
}

void OryolWidget::mouseMoveEvent(QMouseEvent* event) {
  if (selectionEnabled_ && selectionMove(event, event->pos())) return;
  if (_priv::glQtBridge* b = bridge()) b->notifyMouseEvent(_priv::glQtBridge::MouseEventType::Move, event);
}

void OryolWidget::wheelEvent(QWheelEvent* event) {
  // The bridge carries the wheel event through its mouse-event pointer; the input manager
  // casts it back for this type only.
  if (_priv::glQtBridge* b = bridge()) {
    b->notifyMouseEvent(_priv::glQtBridge::MouseEventType::Wheel,
                        reinterpret_cast<QMouseEvent*>(event));
  }
}

void OryolWidget::keyPressEvent(QKeyEvent* event) {
  if (_priv::glQtBridge* b = bridge()) b->notifyKeyEvent(_priv::glQtBridge::KeyEventType::Press, event);
  QOpenGLWidget::keyPressEvent(event);
}

void OryolWidget::keyReleaseEvent(QKeyEvent* event) {
  if (_priv::glQtBridge* b = bridge()) {
    b->notifyKeyEvent(_priv::glQtBridge::KeyEventType::Release, event);
  }
  QOpenGLWidget::keyReleaseEvent(event);
}

// Selection regions

void OryolWidget::dropButton(Region& r) {
  if (r.button == nullptr) return;
  r.button->hide();
  delete r.button;
  r.button = nullptr;
}

// The widget is the Qt parent of the button, which stays hidden until a selection gives it a
// geometry.
QPushButton* OryolWidget::newButton() {
  QPushButton* b = new QPushButton(this);
  b->hide();
  return b;
}

void OryolWidget::setSelectionRegion(const QString& name, const QRect& rect, int32_t mode) {
  auto it = regions_.find(name);
  // The new Region overwrites the old one together with its button pointer, so the button has to
  // be deleted first.
  if (it != regions_.end()) dropButton(*it);
  Region r;
  r.name = name;
  r.rect = rect;
  r.mode = mode;
  regions_[name] = r;
}

void OryolWidget::removeSelectionRegion(const QString& name) {
  auto it = regions_.find(name);
  if (it == regions_.end()) return;
  dropButton(*it);
  regions_.erase(it);
}

void OryolWidget::setAutoMap(bool enabled, const QString& first, const QString& second) {
  autoMapEnabled_ = enabled;
  mapFirst_ = first;
  mapSecond_ = second;
}

QRect OryolWidget::selectedRect(const QString& name) const {
  auto it = regions_.find(name);
  return it == regions_.end() ? QRect() : it->selected;
}

const QPushButton* OryolWidget::regionButton(const QString& name) const {
  auto it = regions_.find(name);
  return it == regions_.end() ? nullptr : it->button;
}

// With overlapping regions, the first in the container's iteration order wins. The pointer refers
// to the stored element, so it must not be kept across changes to regions_.
OryolWidget::Region* OryolWidget::regionAt(const QPoint& p) {
  for (Region& r : regions_) {
    if (r.rect.contains(p)) return &r;
  }
  return nullptr;
}

// Starts a drag with an empty selection and a fresh hidden button. A click without a move
// therefore clears the previous selection, and the paired region's as well.
bool OryolWidget::selectionPress(const QPoint& p) {
  Region* r = regionAt(p);
  if (r == nullptr) return false;
  dropButton(*r);
  r->button = newButton();
  r->anchor = p;
  r->selected = QRect();
  currentRegion_ = r->name;
  const QString name = r->name;
  autoMapUpdateSelectionRegion(name);
  emit selectedRectChanged();
  return true;
}

// True means the event is used up: moves over a region do not reach the app, even when no drag is
// going on. The selection changes only while just the left button is held and the drag began in
// this same region.
bool OryolWidget::selectionMove(QMouseEvent* event, const QPoint& p) {
  Region* r = regionAt(p);
  if (r == nullptr) return false;
  if (event->buttons() != Qt::LeftButton || r->button == nullptr || r->name != currentRegion_) {
    return true;  // dropped
  }
  const int x = p.x(), y = p.y();
  const int L = r->rect.left(), T = r->rect.top(), R = r->rect.right(), B = r->rect.bottom();
  // Modes 0 and 1 use a band mirrored about the region's middle row. For rows 0 to 99 and y = 20,
  // cy is 49, d is 29 and the band covers rows 20 to 77.
  const int cy = (T + B) / 2;
  const int d = std::abs(cy - y);
  int top = cy - d;
  if (top <= 0) top = 0;
  QRect sel;
  switch (r->mode) {
    // Spans anchor and pointer, whichever way the drag goes.
    case 2:
      sel = QRect(QPoint(std::min(x, r->anchor.x()), std::min(y, r->anchor.y())),
                  QPoint(std::max(x, r->anchor.x()), std::max(y, r->anchor.y())));
      break;
    // Reaches from the pointer to the right edge: with R = 99 and x = 30 the width is 70, columns
    // 30 to 99.
    case 1: {
      int width = R - x + 1;
      if (width <= 0) width = 0;
      sel = QRect(QPoint(x, top), QPoint(x + width - 1, top + 2 * d - 1));
      break;
    }
    case 0:
      sel = QRect(QPoint(L, top), QPoint(L + x, top + 2 * d - 1));
      break;
    default:
      sel = QRect();
      break;
  }
  // Clips the rectangle to the region, as the band may stick out above or below it.
  sel = sel.intersected(r->rect);
  r->button->setGeometry(sel);
  r->button->show();
  r->selected = sel;
  const QString name = r->name;
  autoMapUpdateSelectionRegion(name);
  emit selectedRectChanged();
  return true;
}

// Copies the selection of one region of the pair to the other, mirrored left to right. It does
// nothing while the mapping is off, and warns when the partner is not a known region.
void OryolWidget::autoMapUpdateSelectionRegion(const QString& name) {
  if (!autoMapEnabled_) return;
  QString other;
  if (name == mapFirst_) {
    other = mapSecond_;
  } else if (name == mapSecond_) {
    other = mapFirst_;
  }
  if (!regions_.contains(other)) {
    Log::Warn("no map selection for %s\n", name.toUtf8().constData());
    return;
  }
  // Both names are present here, so operator[] inserts nothing and the first reference stays valid
  // while the second is fetched.
  Region& cur = regions_[name];
  Region& oth = regions_[other];
  o_assert_text(oth.rect.width() == cur.rect.width(),
                "otherRegion.rect.width() == curRegion.rect.width()");
  o_assert_text(oth.rect.height() == cur.rect.height(),
                "otherRegion.rect.height() == curRegion.rect.height()");
  if (oth.button == nullptr) oth.button = newButton();
  const QRect& s = cur.selected;
  // An empty QRect has its right edge left of its left edge, or its bottom above its top, so it
  // fails this test and the partner is hidden.
  if (cur.button != nullptr && s.left() <= s.right() && s.top() <= s.bottom()) {
    const int L = cur.rect.left(), T = cur.rect.top();
    const int R2 = oth.rect.right(), T2 = oth.rect.top();
    // Distance from the left edge here becomes distance from the right edge there. With columns 0
    // to 99 mapped to 100 to 199, a selection of 30 to 99 becomes 100 to 169; rows keep their
    // offset from the top.
    const int left = R2 - (s.right() - L);
    const int right = R2 - (s.left() - L);
    const int top = T2 + (s.top() - T);
    const int bottom = top + (s.bottom() - s.top());
    oth.selected = QRect(QPoint(left, top), QPoint(right, bottom)).intersected(oth.rect);
    oth.button->setGeometry(oth.selected);
    oth.button->show();
  } else {
    oth.selected = QRect();
    oth.button->hide();
  }
}

}  // namespace Oryol
