/*
 * Builds the main window in code and wires its controls to the slots that act on the job. The
 * constructor works in a fixed order: it takes the reference time from the job, lays out the form,
 * fills the projection menu and the time codes, creates the side panels and the render view, and
 * connects signals last, so that nothing emitted during set-up reaches a slot. The job parameters
 * are not copied: they are read through the command line parser's singleton, so the window and
 * other users of that singleton see the same values. Input type 1 keeps the time controls, while
 * other types have them hidden. Dragging the time slider only changes its value, and a stitch
 * starts when the mouse button is released. The destructor cuts the signals before it waits for
 * the stitch thread.
 */
#include "previewer/previewer_window.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QVBoxLayout>

#include "Source/VideoAsset/VideoAsset.h"
#include "previewer/commandline_parser.h"
#include "previewer/stitch_thread.h"
#include "previewer/utilities.h"
#include "previewer/widgets/color_adjustment_panel.h"
#include "previewer/widgets/lens_selection_panel.h"
#include "previewer/widgets/logo_panel.h"
#include "previewer/widgets/preset_panel.h"
#include "previewer/widgets/renderer_container.h"
#include "previewer/widgets/stitch_effect_panel.h"
#include "previewer/widgets/waiting_spinner_widget.h"

namespace {

// Returns a reference, so a write through it changes the job held by the parser's singleton and
// not a copy.
StitchParam& Param() { return CommandlineParser::singleton()->param; }
// For other input types the constructor hides the time controls, and initTimeCodes leaves the
// placeholder texts in place.
bool IsVideoJob() { return Param().input.type == 1; }

// The object name is more than a label for debugging: the style sheet matches widgets by it, so
// renaming one can change its look. The parent owns the frame.
QFrame* Panel(QWidget* parent, const char* name) {
  auto* frame = new QFrame(parent);
  frame->setObjectName(name);
  frame->setFrameShape(QFrame::StyledPanel);
  frame->setFrameShadow(QFrame::Raised);
  return frame;
}

// The height cap keeps the separator from stretching over the full height of its row.
QFrame* Line(QWidget* parent, const char* name, int maxHeight) {
  auto* line = new QFrame(parent);
  line->setObjectName(name);
  line->setFrameShape(QFrame::VLine);
  line->setFrameShadow(QFrame::Plain);
  line->setLineWidth(0);
  line->setMaximumHeight(maxHeight);
  return line;
}

// The label is created without text; retranslateUi fills in the fixed texts afterwards.
QLabel* Label(QWidget* parent, const char* name) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  return label;
}

// The fixed size policy keeps the button at its size hint, so spare width in the control bar goes
// to the slider or the stretch.
QPushButton* ToolButton(QWidget* parent, const char* name, const char* icon) {
  auto* button = new QPushButton(parent);
  button->setObjectName(name);
  button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  button->setCursor(Qt::PointingHandCursor);
  button->setIcon(QIcon(icon));
  button->setIconSize(QSize(24, 24));
  button->setFlat(true);
  return button;
}

// Passing the parent to the constructor installs the layout as that widget's top-level layout. A
// widget can have just one, so call this once per parent and create nested layouts without a
// parent.
template <typename L>
L* NamedLayout(QWidget* parent, const char* name) {
  auto* layout = new L(parent);
  layout->setObjectName(name);
  return layout;
}

// The plain and active icons of a projection, by its value.
struct PanoIcons {
  const char* plain;
  const char* active;
};
// A value outside the known projections gets the flat icons, so callers never receive null paths.
PanoIcons IconsOf(int mode) {
  switch (mode) {
    case CrystalBall: return {":/images/crystalball", ":/images/crystallball_active"};
    case TinyPlanet: return {":/images/tinyplanet", ":/images/tinyplanet_active"};
    case NaturalView: return {":/images/naturalview", ":/images/naturalview_active"};
    case Default: return {":/images/default", ":/images/default_active"};
    case Flat:
    default: return {":/images/flat", ":/images/flat_active"};
  }
}

// The sum of the file groups' durations as the video assets report them; a file that does not
// parse adds nothing.
qint64 TotalVideoDurationMs() {
  // The result can be 0, for instance when no file parses; initTimeCodes then gives the slider the
  // single position 0.
  qint64 total = 0;
  for (const auto& group : Param().input.fileGroups) {
    if (!group || group->files.empty()) continue;
    // Only the first file of a group is measured, because the files of a group count once: six
    // files of 60 s in one group add 60 s, not 360 s.
    zelrender::VideoAsset asset(group->files.front(), 0);
    if (!asset.Parse(zelrender::MediaMetadata)) continue;
    // A container without a stream duration reports nonsense: it adds nothing either.
    const double seconds = asset.VideoDurationS();
    // The finite test rejects NaN, which would pass both comparisons after it. The upper limit of
    // 1e7 seconds, about 115 days, also keeps the conversion to qint64 well in range.
    if (!std::isfinite(seconds) || seconds <= 0 || seconds > 1e7) continue;
    total += static_cast<qint64>(seconds * 1000);
  }
  return total;
}

}  // namespace

// Creates the widget tree from left to right: a 240 pixel column, a middle column with the view,
// control bar and time area, and another 240 pixel column. The order of the addWidget calls is the
// order on screen. Widgets are owned by their parents, so the pointers kept in the form must not
// be deleted.
void PreviewerWindowForm::setupUi(QMainWindow* window) {
  if (window->objectName().isEmpty()) window->setObjectName("previewerWindow");
  window->resize(1293, 661);
  // The minimum equals the starting width, so the window can grow but not shrink sideways. With
  // both 240 pixel columns shown, the middle one keeps at least 1293 - 480 = 813 pixels.
  window->setMinimumWidth(1293);

  centralwidget = new QWidget(window);
  centralwidget->setObjectName("centralwidget");
  horizontalLayout = NamedLayout<QHBoxLayout>(centralwidget, "horizontalLayout");
  horizontalLayout->setSpacing(0);
  horizontalLayout->setContentsMargins(0, 0, 0, 0);

  leftContainer = Panel(centralwidget, "leftContainer");
  leftContainer->setFixedWidth(240);
  horizontalLayout->addWidget(leftContainer);

  // Created without a parent because centralwidget already has horizontalLayout as its top-level
  // layout. The later addLayout call takes ownership of this one.
  verticalLayout = new QVBoxLayout();
  verticalLayout->setObjectName("verticalLayout");
  verticalLayout->setSpacing(0);
  renderContainer = Panel(centralwidget, "renderContainer");
  verticalLayout->addWidget(renderContainer);

  operationContainer = Panel(centralwidget, "operationContainer");
  // With margins of 6 above and below, at most 36 pixels remain for the row, enough for the 24
  // pixel icons.
  operationContainer->setMaximumHeight(48);
  // An explicit direction stops the bar from being mirrored when the application runs in a
  // right-to-left language.
  operationContainer->setLayoutDirection(Qt::LeftToRight);
  controlBarLayout = NamedLayout<QHBoxLayout>(operationContainer, "controlBarLayout");
  controlBarLayout->setSpacing(4);
  controlBarLayout->setContentsMargins(6, 6, 6, 6);
  timeSelectionSlider = new QSlider(Qt::Horizontal, operationContainer);
  timeSelectionSlider->setObjectName("timeSelectionSlider");
  // A horizontal slider expands by default and so pushes the later items to the right. When the
  // constructor hides it, a stretch has to take over that role.
  controlBarLayout->addWidget(timeSelectionSlider);

  timecodesContainer = Panel(operationContainer, "timecodesContainer");
  auto* timecodesLayout = NamedLayout<QHBoxLayout>(timecodesContainer, "horizontalLayout_2");
  timecodesLayout->setSpacing(0);
  timecodesLayout->setContentsMargins(2, 0, 2, 0);
  currentFrameTime = Label(timecodesContainer, "currentFrameTime");
  slash = Label(timecodesContainer, "slash");
  slash->setMaximumWidth(10);
  slash->setScaledContents(true);
  videoDurationTime = Label(timecodesContainer, "videoDurationTime");
  timecodesLayout->addWidget(currentFrameTime);
  timecodesLayout->addWidget(slash);
  timecodesLayout->addWidget(videoDurationTime);
  controlBarLayout->addWidget(timecodesContainer);

  zenithContainer = Panel(operationContainer, "zenithContainer");
  zenithContainer->setMinimumWidth(120);
  auto* zenithLayout = NamedLayout<QHBoxLayout>(zenithContainer, "horizontalLayout_5");
  zenithLayout->setContentsMargins(0, 0, 0, 0);
  zenithOptimizationLabel = Label(zenithContainer, "zenithOptimizationLabel");
  zenithOptimizationLabel->setStyleSheet(QString());
  zenithOptimizationLabel->setScaledContents(true);
  zenithOptimizationLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // Starts with the off icon; the constructor replaces it when the job already has the top fixer
  // enabled.
  topfixerButton = ToolButton(zenithContainer, "topfixerButton", ":/images/switchoff");
  zenithLayout->addWidget(zenithOptimizationLabel);
  zenithLayout->addWidget(topfixerButton);
  controlBarLayout->addWidget(zenithContainer);

  undoButton = ToolButton(operationContainer, "undoButton", ":/images/undo_big");
  revertChangesButton = ToolButton(operationContainer, "revertChangesButton", ":/images/revert_big");
  dragButton = ToolButton(operationContainer, "dragButton", ":/images/gridlineoff");
  verticalline3 = Line(operationContainer, "verticalline3", 20);
  // The flat icon matches the initial value of panoMode_, so the two have to be changed together.
  panoModeButton = ToolButton(operationContainer, "panoModeButton", ":/images/flat");
  fullscreenButton = ToolButton(operationContainer, "fullscreenButton", ":/images/fullscreen");
  // The casts give the braced list a single element type; without them the loop would not compile,
  // since QPushButton* and QFrame* differ. The list order is the order in the bar.
  for (QWidget* w : {static_cast<QWidget*>(undoButton), static_cast<QWidget*>(revertChangesButton),
                     static_cast<QWidget*>(dragButton), static_cast<QWidget*>(verticalline3),
                     static_cast<QWidget*>(panoModeButton),
                     static_cast<QWidget*>(fullscreenButton)}) {
    controlBarLayout->addWidget(w);
  }
  verticalLayout->addWidget(operationContainer);

  timeContainer = Panel(centralwidget, "timeContainer");
  timeContainer->setMaximumHeight(150);
  timeContainer->setLineWidth(0);
  auto* timeLayout = NamedLayout<QVBoxLayout>(timeContainer, "verticalLayout_2");
  timeLayout->setSpacing(0);
  timeLayout->setContentsMargins(0, 0, 0, 0);
  timeControlsContainer = Panel(timeContainer, "timeControlsContainer");
  auto* controlsLayout = NamedLayout<QHBoxLayout>(timeControlsContainer, "horizontalLayout_4");

  currentTimeConatiner = Panel(timeControlsContainer, "currentTimeConatiner");
  currentTimeConatiner->setMinimumWidth(200);
  // This layout and its reference counterpart are kept as members because initTimeCodes aligns
  // them later.
  currentFrameTimeContainerLayout =
      NamedLayout<QVBoxLayout>(currentTimeConatiner, "currentFrameTimeContainerLayout");
  currentFrameTimeContainerLayout->setSpacing(4);
  currentFrameTimeContainerLayout->setContentsMargins(6, 6, 6, 6);
  currentFrameTimeLabel = Label(currentTimeConatiner, "currentFrameTimeLabel");
  currentFrameTimeLabel->setMaximumHeight(20);
  currentFrameTimeLabel->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
  currentFrameTimeCode = Label(currentTimeConatiner, "currentFrameTimeCode");
  currentFrameTimeCode->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  currentFrameTimeContainerLayout->addWidget(currentFrameTimeLabel);
  currentFrameTimeContainerLayout->addWidget(currentFrameTimeCode);
  controlsLayout->addWidget(currentTimeConatiner);
  // The separator is not stored because nothing refers to it again; its parent deletes it.
  controlsLayout->addWidget(Line(timeControlsContainer, "verticalline2", 48));

  currentReferenceContainer = Panel(timeControlsContainer, "currentReferenceContainer");
  currentReferenceContainer->setMinimumWidth(200);
  // font() returns a const reference, so a copy is changed and set back. Labels created under this
  // container inherit the 13 points unless they get a size of their own, as the time code does in
  // initTimeCodes.
  QFont referenceFont = currentReferenceContainer->font();
  referenceFont.setPointSize(13);
  currentReferenceContainer->setFont(referenceFont);
  currentReferenceTimeContainerLayout =
      NamedLayout<QVBoxLayout>(currentReferenceContainer, "currentReferenceTimeContainerLayout");
  currentReferenceTimeContainerLayout->setSpacing(4);
  currentReferenceTimeContainerLayout->setContentsMargins(6, 6, 6, 6);
  currentReferenceTimeLabel = Label(currentReferenceContainer, "currentReferenceTimeLabel");
  currentReferenceTimeLabel->setMaximumHeight(20);
  currentReferenceTimeLabel->setMouseTracking(false);
  currentReferenceTimeLabel->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
  currentReferenceTimeCode = Label(currentReferenceContainer, "currentReferenceTimeCode");
  currentReferenceTimeCode->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  currentReferenceTimeContainerLayout->addWidget(currentReferenceTimeLabel);
  currentReferenceTimeContainerLayout->addWidget(currentReferenceTimeCode);
  controlsLayout->addWidget(currentReferenceContainer);
  controlsLayout->addWidget(Line(timeControlsContainer, "verticalline1", 48));

  setReferenceContainer = Panel(timeControlsContainer, "setReferenceContainer");
  setReferenceFrameButton = new QPushButton(setReferenceContainer);
  setReferenceFrameButton->setObjectName("setReferenceFrameButton");
  // The container has no layout, so the button is placed by hand. It spans x 40 to 224 and does
  // not move when the container is resized.
  setReferenceFrameButton->setGeometry(40, 30, 184, 32);
  setReferenceFrameButton->setMinimumSize(140, 32);
  setReferenceFrameButton->setCursor(Qt::PointingHandCursor);
  setReferenceFrameButton->setAutoDefault(true);
  setReferenceFrameButton->setFlat(false);
  controlsLayout->addWidget(setReferenceContainer);
  timeLayout->addWidget(timeControlsContainer);

  tipContentLabel = Label(timeContainer, "tipContentLabel");
  tipContentLabel->setFixedHeight(48);
  tipContentLabel->setAlignment(Qt::AlignCenter);
  tipContentLabel->setWordWrap(true);
  timeLayout->addWidget(tipContentLabel);
  verticalLayout->addWidget(timeContainer);
  horizontalLayout->addLayout(verticalLayout);

  rightContainer = Panel(centralwidget, "rightContainer");
  rightContainer->setFixedWidth(240);
  auto* rightLayout = NamedLayout<QVBoxLayout>(rightContainer, "verticalLayout_5");
  rightLayout->setContentsMargins(0, 0, 0, 0);
  rightPanelsContainer = Panel(rightContainer, "rightPanelsContainer");
  saveAndReplyButtonContainer = Panel(rightContainer, "saveAndReplyButtonContainer");
  saveAndReplyButtonContainer->setMaximumHeight(50);
  auto* saveLayout = NamedLayout<QVBoxLayout>(saveAndReplyButtonContainer, "verticalLayout_6");
  saveAndApplyButton = new QPushButton(saveAndReplyButtonContainer);
  saveAndApplyButton->setObjectName("saveAndApplyButton");
  // Minimum and maximum height are both 24, which fixes the height while the width may grow from
  // 140.
  saveAndApplyButton->setMinimumSize(140, 24);
  saveAndApplyButton->setMaximumHeight(24);
  saveAndApplyButton->setCursor(Qt::PointingHandCursor);
  saveLayout->addWidget(saveAndApplyButton);
  rightLayout->addWidget(rightPanelsContainer);
  rightLayout->addWidget(saveAndReplyButtonContainer);
  horizontalLayout->addWidget(rightContainer);

  window->setCentralWidget(centralwidget);
  // Must stay after the creation of the widgets, since it dereferences the form's label and button
  // pointers without checks.
  retranslateUi(window);
}

// Texts are looked up when this runs, so the translators have to be installed before the window is
// built. It also writes the zero placeholders into the time codes, so a call after initTimeCodes
// would wipe the real times until they are set again.
void PreviewerWindowForm::retranslateUi(QMainWindow* window) {
  // The context is "previewerWindow" with a small p, unlike the class context that tr() uses in
  // PreviewerWindow members. Translation files must hold these texts under this exact name.
  auto tr = [](const char* text) { return QCoreApplication::translate("previewerWindow", text); };
  window->setWindowTitle(tr("Preview"));
  currentFrameTime->setText(tr("00:00:00"));
  slash->setText(tr("/"));
  videoDurationTime->setText(tr("00:00:00"));
  zenithOptimizationLabel->setText(tr("Zenith Optimization:"));
  topfixerButton->setToolTip(tr("switch on/off zenith optimization"));
  undoButton->setToolTip(tr("undo changes"));
  revertChangesButton->setToolTip(tr("revert changes"));
  dragButton->setToolTip(tr("Drag frames to adjust rotation angles"));
  panoModeButton->setToolTip(tr("Panoramic projection modes"));
  fullscreenButton->setToolTip(tr("Enter/quit Fullscreen"));
  currentFrameTimeLabel->setText(tr("Current Frame:"));
  currentFrameTimeCode->setText(tr("00:00:00.00"));
  currentReferenceTimeLabel->setText(tr("Current Reference Frame:"));
  currentReferenceTimeCode->setText(tr("00:00:00.00"));
  setReferenceFrameButton->setText(tr("Set As Reference Frame"));
  tipContentLabel->setText(
      tr("The content exported will be based on the stitching effect of the reference frame, "
         "please drag the slider to select the frame of the best effect."));
  saveAndApplyButton->setText(tr("Save And Apply"));
}

// Later steps lean on earlier ones: the time codes need the form and referenceTime_, the layouts
// need the panels, and connectSignals dereferences the panels and the render view.
PreviewerWindow::PreviewerWindow(QWidget* parent) : QMainWindow(parent) {
  // Makes the matrix type known to Qt's meta-object system before connectSignals uses it as the
  // argument of a connection between threads.
  qRegisterMetaType<glm::mat4>("glm::mat4");
  StitchParam& param = Param();
  // Set before the form, whose time codes start from it.
  referenceTime_ = param.blend.previewTime;
  form_.setupUi(this);
  initPanoModes();
  initTimeCodes();

  // The undo stack starts empty, so there is nothing to undo or revert yet. Later changes are
  // reported through canUndoChanged.
  form_.revertChangesButton->hide();
  form_.undoButton->hide();

  if (!IsVideoJob()) {
    form_.timeContainer->hide();
    form_.timeSelectionSlider->hide();
    form_.timecodesContainer->hide();
    // Takes the place of the hidden slider at the front of the bar, so the buttons stay at the
    // right edge.
    form_.controlBarLayout->insertStretch(0, 1);
  }
  if (Utilities::isStereo() || Utilities::isVR180()) form_.dragButton->hide();
  if (Utilities::isVR180()) form_.zenithContainer->hide();
  if (param.blend.useTopFixer) form_.topfixerButton->setIcon(QIcon(":/images/switchon"));

  // All panels are created and initialised whatever the job, so connectSignals and the accessors
  // need no null checks. Which of them become visible is decided by the layouts below.
  stitchEffectPanel_ = new StitchEffectPanel();
  stitchEffectPanel_->init();
  lensSelectionPanel_ = new LensSelectionPanel();
  lensSelectionPanel_->init();
  logoPanel_ = new LogoPanel();
  logoPanel_->init();
  colorPanel_ = new ColorAdjustmentPanel();
  colorPanel_->init();
  presetPanel_ = new PresetPanel();
  presetPanel_->init();

  auto* renderLayout = new QVBoxLayout(form_.renderContainer);
  renderLayout->setContentsMargins(0, 0, 0, 0);
  renderView_ = new RendererContainer();
  renderLayout->addWidget(renderView_);
  // The filter lets the window see the slider's mouse release, which is what starts a new stitch.
  form_.timeSelectionSlider->installEventFilter(this);
  // Takes the view's own starting rotation in place of the identity the member is initialised
  // with.
  storedRotation_ = renderView_->getSphereRotation();

  auto* leftLayout = new QVBoxLayout(form_.leftContainer);
  leftLayout->setSpacing(0);
  leftLayout->setContentsMargins(0, 0, 0, 0);
  leftLayout->addWidget(stitchEffectPanel_);
  // The VR180 test comes first, so such a job gets the lens panel and no logo panel whatever its
  // type. Type 5, the DNG input named in the message below, gets neither unless it is VR180.
  if (Utilities::isVR180()) {
    leftLayout->addWidget(lensSelectionPanel_);
  } else if (param.input.type != 5) {
    leftLayout->addWidget(logoPanel_);
  }
  leftLayout->addStretch(1);

  auto* rightLayout = new QVBoxLayout(form_.rightPanelsContainer);
  // With colour adjustment disabled, the label fills the right column, and the colour and preset
  // panels are left without a parent for the loop below to pick up.
  if (Utilities::colorAdjustmentDisabled()) {
    unsupportedLabel_ = new QLabel(this);
    unsupportedLabel_->setText(param.input.type == 5
                                   ? tr("Color adjustment is not supported for DNG file")
                                   : tr("Color adjustment is not supported for 10bit videos"));
    unsupportedLabel_->setScaledContents(true);
    unsupportedLabel_->setWordWrap(true);
    rightLayout->addWidget(unsupportedLabel_, 1);
    rightLayout->setAlignment(Qt::AlignVCenter);
  } else {
    rightLayout->setSpacing(0);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->setAlignment(Qt::AlignTop);
    rightLayout->addWidget(colorPanel_);
    rightLayout->addWidget(presetPanel_);
  }
  // Panels left out of the layout still belong to the window.
  for (QWidget* panel : {static_cast<QWidget*>(stitchEffectPanel_),
                         static_cast<QWidget*>(lensSelectionPanel_),
                         static_cast<QWidget*>(logoPanel_), static_cast<QWidget*>(colorPanel_),
                         static_cast<QWidget*>(presetPanel_)}) {
    // Adding a panel to an installed layout has already given it a parent, so null marks the ones
    // left out: for a VR180 job, the logo panel. They are hidden explicitly because a child
    // without a layout would otherwise appear over the window's top left corner once the window is
    // shown.
    if (panel->parent() == nullptr) {
      panel->setParent(this);
      panel->hide();
    }
  }

  connectSignals();
}

PreviewerWindow::~PreviewerWindow() {
  // The stack clears itself when destroyed; its signals must not reach a window going away.
  disconnect(&undoStack_, nullptr, this, nullptr);
  disconnectRenderView();
  if (stitchThread_ != nullptr) {
    // Cuts the thread's signals to this window first, so none of them is handled while the window
    // is being taken apart.
    stitchThread_->disconnect(this);
    // A thread still running here is left to the process end (see closeEvent).
    if (stitchThread_->isRunning() && !stitchThread_->wait(10000)) {
      // Still running after the wait: without a parent it is not deleted along with the window's
      // children. Destroying a running QThread would abort the process.
      stitchThread_->setParent(nullptr);
      stitchThread_ = nullptr;
    } else {
      // The thread has stopped, so it can be deleted here, while the window's members still exist.
      delete stitchThread_;
      stitchThread_ = nullptr;
    }
  }
}

void PreviewerWindow::connectSignals() {
  // The emitting thread waits until the slot has finished on the GUI thread. The signal must
  // therefore come from another thread; emitted from the GUI thread it would wait for itself
  // forever.
  connect(renderView_, &RendererContainer::sphereModelRotated, this,
          &PreviewerWindow::onSphereModelRotated, Qt::BlockingQueuedConnection);
  connect(stitchEffectPanel_, &StitchEffectPanel::stitchEffectChanged, this,
          &PreviewerWindow::onStitchEffectChanged);
  connect(lensSelectionPanel_, &LensSelectionPanel::lensCombinationChanged, this,
          &PreviewerWindow::onLensCombinationChanged);
  connect(logoPanel_, &LogoPanel::logoChanged, this, &PreviewerWindow::onLogoChanged);
  // Settings are passed on to the preset panel only once something has been modified, so values
  // reported by an untouched panel do not overwrite a preset.
  connect(colorPanel_, &ColorAdjustmentPanel::savePresetSettings, this,
          [this](const ColorAdjustmentSettings& settings) {
            if (modified_) presetPanel_->onSavePresetSettings(settings);
          });
  connect(colorPanel_, &ColorAdjustmentPanel::resetPreset, presetPanel_,
          &PresetPanel::onResetPreset);
  // The flag is set before the colour panel gets the settings, so a savePresetSettings emitted
  // from within that call already passes the modified_ check above.
  connect(presetPanel_, &PresetPanel::presetChanged, this,
          [this](const ColorAdjustmentSettings& settings) {
            modified_ = true;
            colorPanel_->onPresetChanged(settings);
          });
  // The settings are read at the moment of the click, so a new preset holds what the colour panel
  // shows then.
  connect(presetPanel_, &PresetPanel::addPresetClicked, this,
          [this] { presetPanel_->onAddPreset(colorPanel_->getCurrentSettings()); });
  connect(colorPanel_, &ColorAdjustmentPanel::colorAdjustmentChanged, this,
          &PreviewerWindow::onColorAdjustmentChanged);
  connect(form_.topfixerButton, &QPushButton::clicked, this,
          &PreviewerWindow::onZenithOptimizationClicked);
  connect(form_.dragButton, &QPushButton::clicked, this, &PreviewerWindow::onDragAnglesClicked);
  connect(form_.undoButton, &QPushButton::clicked, this, &PreviewerWindow::onUndoChangesClicked);
  connect(form_.revertChangesButton, &QPushButton::clicked, this,
          &PreviewerWindow::onRevertChangesClicked);
  connect(form_.panoModeButton, &QPushButton::clicked, this, &PreviewerWindow::onPanoModeChanged);
  connect(form_.fullscreenButton, &QPushButton::clicked, this,
          &PreviewerWindow::onFullscreenClicked);
  connect(form_.saveAndApplyButton, &QPushButton::clicked, this,
          &PreviewerWindow::onSaveAndApplyClicked);
  connect(form_.setReferenceFrameButton, &QPushButton::clicked, this,
          &PreviewerWindow::onSetReferenceTimeClicked);
  // By default valueChanged fires for each step of a drag. The stitch is not started from this
  // connection but by eventFilter on release.
  connect(form_.timeSelectionSlider, &QSlider::valueChanged, this,
          &PreviewerWindow::onTimeSelectionChanged);
  connect(&undoStack_, &QUndoStack::canUndoChanged, this, &PreviewerWindow::onUndoStateChanged);
}

// Needed before anything on the GUI thread waits for the render thread: that thread could itself
// be blocked in the signal until the slot runs, and neither would go on.
void PreviewerWindow::disconnectRenderView() {
  if (renderView_ != nullptr) {
    disconnect(renderView_, &RendererContainer::sphereModelRotated, this,
               &PreviewerWindow::onSphereModelRotated);
  }
}

// Splits off hours and minutes and truncates the rest to whole seconds. 3725500 ms gives h = 1, m
// = 62 - 60 = 2 and s = 3725.5 - 3600 - 120 = 5.5, shown as "01:02:05".
QString PreviewerWindow::shortTimeStr(qint64 ms) {
  const qint64 h = ms / 3600000;
  const qint64 m = ms / 60000 - 60 * h;
  const float s = static_cast<float>(static_cast<double>(ms) / 1000 - 3600.0 * h - 60.0 * m);
  return QString::asprintf("%02d:%02d:%02d", static_cast<int>(h), static_cast<int>(m),
                           static_cast<int>(s));
}

// Splits the time as shortTimeStr does but keeps hundredths. The width of 5 covers the dot and
// both decimals, so 3725500 ms becomes "01:02:05.50".
QString PreviewerWindow::timeCodeStr(qint64 ms) {
  const qint64 h = ms / 3600000;
  const qint64 m = ms / 60000 - 60 * h;
  // The subtraction is done in double and narrowed afterwards, because a float holding the whole
  // time of a long video would lose part of the fraction.
  const float s = static_cast<float>(static_cast<double>(ms) / 1000 - 3600.0 * h - 60.0 * m);
  return QString::asprintf("%02d:%02d:%05.2f", static_cast<int>(h), static_cast<int>(m),
                           static_cast<double>(s));
}

// The entries fix the positions in panoActions_, while the index list further down fixes the order
// in the menu. Inserting an entry in the middle shifts those indexes.
void PreviewerWindow::initPanoModes() {
  panoMenu_ = new QMenu(this);
  struct Entry {
    const char* text;
    const char* icon;
    int mode;
  };
  // QT_TR_NOOP only marks the texts for extraction; the translation happens in the tr() call of
  // the loop. Flat carries its active icon because panoMode_ starts there.
  static const Entry kEntries[] = {{QT_TR_NOOP("Default"), ":/images/default", Default},
                                   {QT_TR_NOOP("Flat"), ":/images/flat_active", Flat},
                                   {QT_TR_NOOP("Natural View"), ":/images/naturalview", NaturalView},
                                   {QT_TR_NOOP("Crystall Ball"), ":/images/crystalball", CrystalBall},
                                   {QT_TR_NOOP("Tiny Planet"), ":/images/tinyplanet", TinyPlanet}};
  for (const Entry& entry : kEntries) {
    auto* action = new QAction(QIcon(entry.icon), tr(entry.text), this);
    // The projection travels with the action, so updatePanoActionIcons can read it back without
    // relying on the position in the list.
    action->setData(entry.mode);
    panoActions_ << action;
    connect(action, &QAction::triggered, this, &PreviewerWindow::onPanoModeChanged);
  }
  // Shown as Natural View, Flat, Crystall Ball, Tiny Planet, Default.
  for (int index : {2, 1, 3, 4, 0}) panoMenu_->addAction(panoActions_[index]);
  // Lets eventFilter move the menu when it is shown.
  panoMenu_->installEventFilter(this);
  form_.panoModeButton->setMenu(panoMenu_);
}

// Run after panoMode_ has changed: it marks the action whose data equals the mode and resets the
// others, so no earlier mark stays behind. The button gets the plain icon of the current mode, as
// the active one is used only inside the menu.
void PreviewerWindow::updatePanoActionIcons() {
  for (QAction* action : panoActions_) {
    const int mode = action->data().toInt();
    const PanoIcons icons = IconsOf(mode);
    if (mode == panoMode_) {
      action->setIcon(QIcon(icons.active));
      form_.panoModeButton->setIcon(QIcon(icons.plain));
    } else {
      action->setIcon(QIcon(icons.plain));
    }
  }
}

// Expects the form to exist and referenceTime_ to be set. Current and reference time start out
// equal, since the preview opens at the reference moment.
void PreviewerWindow::initTimeCodes() {
  if (!IsVideoJob()) return;
  QFont font = form_.currentFrameTimeCode->font();
  font.setPointSize(26);
  const QString code = timeCodeStr(referenceTime_);
  form_.currentReferenceTimeCode->setText(code);
  form_.currentFrameTimeCode->setText(code);
  form_.currentReferenceTimeCode->setFont(font);
  form_.currentFrameTimeCode->setFont(font);
  form_.currentReferenceTimeContainerLayout->setAlignment(Qt::AlignVCenter);
  form_.currentFrameTimeContainerLayout->setAlignment(Qt::AlignVCenter);
  form_.currentFrameTime->setText(shortTimeStr(referenceTime_));

  // Opens and parses a file of each usable group, so it costs file access on the GUI thread during
  // construction.
  const qint64 total = TotalVideoDurationMs();
  // The slider's range is an int of milliseconds: about 24 days.
  const int maximum = static_cast<int>(std::min<qint64>(total, std::numeric_limits<int>::max()));
  // Setting the range and value here is not the user's choice, so the slider's signals stay silent
  // until the function returns.
  const QSignalBlocker block(form_.timeSelectionSlider);
  form_.timeSelectionSlider->setRange(0, maximum);
  // A reference time past the end lands on the last position: 90000 ms in a 60000 ms video gives
  // 60000. With a total of 0 the slider stays at 0.
  form_.timeSelectionSlider->setValue(
      static_cast<int>(std::clamp<qint64>(referenceTime_, 0, maximum)));
  // Shows the total without the int cap, so the label stays right even where the slider's range
  // was cut.
  form_.videoDurationTime->setText(shortTimeStr(total));
}

// Switches on the window's actual state, with no flag of its own. The control bar stays visible in
// both states, so the button remains reachable in full screen.
void PreviewerWindow::onFullscreenClicked() {
  if (isFullScreen()) {
    form_.fullscreenButton->setIcon(QIcon(":/images/fullscreen"));
    form_.leftContainer->show();
    form_.rightContainer->show();
    // The constructor hid this container for jobs without video, and leaving full screen must not
    // bring it back.
    if (IsVideoJob()) form_.timeContainer->show();
    showNormal();
  } else {
    form_.fullscreenButton->setIcon(QIcon(":/images/restore"));
    form_.leftContainer->hide();
    form_.rightContainer->hide();
    form_.timeContainer->hide();
    showFullScreen();
  }
  // The overlay is sized by hand to cover the window. It is null until one has been created.
  if (overlay_ != nullptr) overlay_->resize(size());
}

// Goes through the button's slot because a bare showNormal() would leave the side columns hidden
// and the restore icon on the button. Escape in a normal window does nothing here.
void PreviewerWindow::keyReleaseEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && isFullScreen()) onFullscreenClicked();
}

// Covers size changes that do not come from the full screen button, such as dragging the window's
// edge.
void PreviewerWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  if (overlay_ != nullptr) overlay_->resize(size());
}

// Receives the events of the projection menu and the time slider, both registered in the
// constructor's course. The menu is moved when shown, and the slider's release starts a stitch.
bool PreviewerWindow::eventFilter(QObject* object, QEvent* event) {
  if (object == panoMenu_ && event->type() == QEvent::Show) {
    const QPoint p = panoMenu_->pos();
    const QSize menu = panoMenu_->size();
    const QSize button = form_.panoModeButton->size();
    const QScreen* screen = QGuiApplication::primaryScreen();
    // An empty QSize is -1 by -1, so without a primary screen the width test fails for a cursor at
    // x 0 or more and the menu stays where Qt put it.
    const QSize screenSize = screen != nullptr ? screen->size() : QSize();
    const QPoint cursor = QCursor::pos();
    if (cursor.x() + menu.width() <= screenSize.width()) {
      // Centres the menu on the button: for a button 40 wide and a menu 120 wide, x moves by (40 -
      // 120) / 2 = -40.
      const int x = p.x() + (button.width() - menu.width()) / 2;
      // If the menu would fit below the cursor, Qt is assumed to have opened it under the button,
      // so it is lifted by both heights. A button from y 500 to 536 with a menu 150 high at 536
      // gives 536 - 150 - 36 = 350, and the menu ends at the button's top edge. Otherwise y stays
      // as Qt chose it.
      const int y = cursor.y() + menu.height() <= screenSize.height()
                        ? p.y() - menu.height() - button.height()
                        : p.y();
      panoMenu_->move(x, y);
    }
    event->accept();
    // Returning true ends the handling of the show event here, so the menu's own handler does not
    // get it.
    return true;
  }
  if (object == form_.timeSelectionSlider && event->type() == QEvent::MouseButtonRelease) {
    // There is no return after this call: the slider still needs the release event to end its
    // drag. One stitch per release also spares a stitch for each value passed on the way.
    startStitchingThread();
  }
  return QMainWindow::eventFilter(object, event);
}
