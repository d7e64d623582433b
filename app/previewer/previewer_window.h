// The previewer's main window: the side panels, the render view and the control bar around it,
// the preview stitch cycle, the user's edits with undo, the time selection of video jobs,
// saving the adjusted job and closing. GUI thread; the stitch runs on a `StitchThread` of its
// own, on a copy of the job.
#pragma once

#include <QList>
#include <QMainWindow>
#include <QMutex>
#include <QString>
#include <QUndoStack>
#include <glm/glm.hpp>
#include <opencv2/core.hpp>

class ColorAdjustmentPanel;
class LensSelectionPanel;
class LogoPanel;
class PresetPanel;
class QAction;
class QFrame;
class QHBoxLayout;
class QLabel;
class QMenu;
class QPushButton;
class QSlider;
class QVBoxLayout;
class RendererContainer;
class SemiTransparentOverlay;
class StitchEffectPanel;
class StitchThread;

// The widgets of the window's form, by the object names the style sheet matches.
struct PreviewerWindowForm {
  QWidget* centralwidget = nullptr;
  QHBoxLayout* horizontalLayout = nullptr;
  QFrame* leftContainer = nullptr;
  QVBoxLayout* verticalLayout = nullptr;
  QFrame* renderContainer = nullptr;
  QFrame* operationContainer = nullptr;
  QHBoxLayout* controlBarLayout = nullptr;
  QSlider* timeSelectionSlider = nullptr;
  QFrame* timecodesContainer = nullptr;
  QLabel* currentFrameTime = nullptr;
  QLabel* slash = nullptr;
  QLabel* videoDurationTime = nullptr;
  QFrame* zenithContainer = nullptr;
  QLabel* zenithOptimizationLabel = nullptr;
  QPushButton* topfixerButton = nullptr;
  QPushButton* undoButton = nullptr;
  QPushButton* revertChangesButton = nullptr;
  QPushButton* dragButton = nullptr;
  QFrame* verticalline3 = nullptr;
  QPushButton* panoModeButton = nullptr;
  QPushButton* fullscreenButton = nullptr;
  QFrame* timeContainer = nullptr;
  QFrame* timeControlsContainer = nullptr;
  QFrame* currentTimeConatiner = nullptr;
  QVBoxLayout* currentFrameTimeContainerLayout = nullptr;
  QLabel* currentFrameTimeLabel = nullptr;
  QLabel* currentFrameTimeCode = nullptr;
  QFrame* currentReferenceContainer = nullptr;
  QVBoxLayout* currentReferenceTimeContainerLayout = nullptr;
  QLabel* currentReferenceTimeLabel = nullptr;
  QLabel* currentReferenceTimeCode = nullptr;
  QFrame* setReferenceContainer = nullptr;
  QPushButton* setReferenceFrameButton = nullptr;
  QLabel* tipContentLabel = nullptr;
  QFrame* rightContainer = nullptr;
  QFrame* rightPanelsContainer = nullptr;
  QFrame* saveAndReplyButtonContainer = nullptr;
  QPushButton* saveAndApplyButton = nullptr;

  void setupUi(QMainWindow* window);
  void retranslateUi(QMainWindow* window);
};

class PreviewerWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit PreviewerWindow(QWidget* parent = nullptr);
  ~PreviewerWindow() override;

  // "%02d:%02d:%02d" and "%02d:%02d:%05.2f" of a time in milliseconds.
  static QString shortTimeStr(qint64 ms);
  static QString timeCodeStr(qint64 ms);
  // The time code back to milliseconds (10 ms resolution); 0 for texts under 3 characters.
  static qint64 timeCodeStr2Ms(const QString& text);
  // The quaternion saved for a sphere rotation: x, y, z, w.
  static glm::dvec4 rotationQuaternion(const glm::mat4& rotation);

  // Only the first show of a window in the process starts a stitch. Tests that show one window
  // after another in one process forget that show before the next window.
  static void forgetFirstShowForTesting();

  // A preview stitch of the job's moment; dropped while one runs.
  void startStitchingThread();
  void showLoadingWidget();
  // The colour pass; `frame`'s pixels may be overwritten, so callers pass a copy.
  void postColorProcess(cv::Mat frame);
  // Draws the job's logo into `frame` in place.
  void addLogo(cv::Mat& frame);
  // Writes the adjusted job to the output XML; false (after a critical box naming the path)
  // when the file could not be written.
  bool saveChanges();

  bool isModified() const { return modified_; }
  void setModified(bool modified) { modified_ = modified; }

  const PreviewerWindowForm& form() const { return form_; }
  RendererContainer* renderView() const { return renderView_; }
  StitchEffectPanel* stitchEffectPanel() const { return stitchEffectPanel_; }
  LensSelectionPanel* lensSelectionPanel() const { return lensSelectionPanel_; }
  LogoPanel* logoPanel() const { return logoPanel_; }
  ColorAdjustmentPanel* colorPanel() const { return colorPanel_; }
  PresetPanel* presetPanel() const { return presetPanel_; }
  QLabel* unsupportedLabel() const { return unsupportedLabel_; }
  SemiTransparentOverlay* overlay() const { return overlay_; }
  QMenu* panoModeMenu() const { return panoMenu_; }
  const QList<QAction*>& panoActions() const { return panoActions_; }
  StitchThread* stitchThread() const { return stitchThread_; }
  QUndoStack& undoStack() { return undoStack_; }
  int panoMode() const { return panoMode_; }
  qint64 referenceTime() const { return referenceTime_; }
  const glm::mat4& storedRotation() const { return storedRotation_; }
  const cv::Mat& previewRotation() const { return previewRotation_; }
  bool gridlineFlag() const { return gridline_; }

  bool eventFilter(QObject* object, QEvent* event) override;

 public Q_SLOTS:
  void onFullscreenClicked();
  void onStitchStarted();
  void onStitchFinished();
  void onSphereModelRotated(const glm::mat4& rotation);
  void onUndoChangesClicked();
  void onRevertChangesClicked();
  void onPanoModeChanged();
  void onDragAnglesClicked();
  void onZenithOptimizationClicked();
  void onStitchEffectChanged();
  void onLensCombinationChanged(const QString& combination);
  void onLogoChanged();
  void onColorAdjustmentChanged();
  void onTimeSelectionChanged(int value);
  void onSetReferenceTimeClicked();
  void onSaveAndApplyClicked();

 protected:
  void keyReleaseEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void initPanoModes();
  void initTimeCodes();
  void updatePanoActionIcons();
  void connectSignals();
  void onUndoStateChanged(bool canUndo);
  // The colour pass again, on a copy of the unadjusted frame the render view keeps.
  void rerunColorPass();
  // The render view's signal, cut before the render thread is joined.
  void disconnectRenderView();

  PreviewerWindowForm form_;
  QUndoStack undoStack_;
  QLabel* unsupportedLabel_ = nullptr;
  StitchEffectPanel* stitchEffectPanel_ = nullptr;
  LensSelectionPanel* lensSelectionPanel_ = nullptr;
  LogoPanel* logoPanel_ = nullptr;
  ColorAdjustmentPanel* colorPanel_ = nullptr;
  PresetPanel* presetPanel_ = nullptr;
  RendererContainer* renderView_ = nullptr;
  SemiTransparentOverlay* overlay_ = nullptr;
  QMenu* panoMenu_ = nullptr;
  int panoMode_ = 3;  // Flat
  QList<QAction*> panoActions_;
  StitchThread* stitchThread_ = nullptr;
  qint64 referenceTime_ = 0;
  glm::mat4 storedRotation_{1.0f};
  cv::Mat previewRotation_;
  bool gridline_ = false;
  bool modified_ = false;
  QMutex stitchMutex_;
};
