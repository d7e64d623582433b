/*
 * Edits the job's logo in place through the reference from `JobLogo`, so there is nothing to apply
 * later. `picturePath_` remembers the picture even while the logo is off and the job's own path is
 * empty. Slider and number box show the same zoom: the box reports its value at once, while a
 * slider drag only updates the box until the mouse button is released.
 */
#include "previewer/widgets/logo_panel.h"

#include <QCheckBox>
#include <QEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QStandardPaths>
#include <QVBoxLayout>

#include "previewer/commandline_parser.h"
#include "previewer/widgets/number_boxes.h"

namespace {
LogoParam& JobLogo() { return CommandlineParser::singleton()->param.logo; }
float AngleOfZoom(int zoom) { return static_cast<float>(zoom) * 0.3f; }
}  // namespace

LogoPanel::LogoPanel(QWidget* parent) : CollapseContainerWidget(tr("Logo Settings"), parent) {
  setObjectName("logoPanel");
  const LogoParam& logo = JobLogo();
  // `isDefault` stands for "logo off" in this panel. The default picture is then shown, and it is
  // the one used if the logo is switched on.
  picturePath_ = logo.isDefault ? CommandlineParser::singleton()->defaultLogoPath
                                : QString::fromUtf8(logo.src.c_str());
}

// Rounding absorbs the float error of `AngleOfZoom`: zoom 100 gives 30 degrees, and 30 / 0.3 gives
// 100 again.
int LogoPanel::zoomOfAngle(float angle) { return qRound(angle / 0.3); }

void LogoPanel::initHeaderButton(QHBoxLayout*) {}

void LogoPanel::initContentBody(QFrame* frame) {
  const LogoParam& logo = JobLogo();
  const int zoom = zoomOfAngle(logo.angle);
  auto* layout = new QVBoxLayout;
  layout->setSpacing(10);

  auto* first = new QHBoxLayout;
  toggler_ = new QCheckBox(tr("Use nadir logo"), frame);
  toggler_->setObjectName("logoToggler");
  toggler_->setChecked(!logo.isDefault);
  auto* question = new QPushButton(frame);
  question->setIcon(QIcon(":/images/question"));
  question->setText(QString());
  question->setFixedSize(16, 16);
  question->setToolTip(tr("DNG photos are currently not supported."));
  first->addWidget(toggler_);
  first->addStretch(1);
  first->addWidget(question);

  auto* second = new QHBoxLayout;
  previewLabel_ = new QLabel(frame);
  previewLabel_->setFixedSize(48, 48);
  previewLabel_->setScaledContents(true);
  showPicture();
  auto* zoomColumn = new QVBoxLayout;
  auto* zoomRow = new QHBoxLayout;
  zoomBox_ = new IntegerSpinBox(frame);
  // The range has to be set before the value: with the box's initial limit of 100, a zoom of 150
  // would be cut to 100. An angle of 0 gives zoom 0, which is shown as 1 while the job keeps its
  // angle.
  zoomBox_->setRange(1, 200);
  zoomBox_->setValue(zoom);
  zoomRow->addWidget(new QLabel(tr("Zoom"), frame));
  zoomRow->addStretch(1);
  zoomRow->addWidget(zoomBox_);
  zoomSlider_ = new QSlider(Qt::Horizontal, frame);
  zoomSlider_->setRange(1, 200);
  zoomSlider_->setValue(zoom);
  zoomSlider_->installEventFilter(this);
  zoomColumn->addLayout(zoomRow);
  zoomColumn->addWidget(zoomSlider_);
  zoomColumn->addStretch(1);
  second->addWidget(previewLabel_);
  second->addLayout(zoomColumn);

  replaceButton_ = new QPushButton(tr("Change..."), frame);
  replaceButton_->setObjectName("logoReplace");
  replaceButton_->setCursor(Qt::PointingHandCursor);
  restoreButton_ = new QPushButton(tr("Restore Default"), frame);
  restoreButton_->setObjectName("logoRestore");
  restoreButton_->setCursor(Qt::PointingHandCursor);

  layout->addLayout(first);
  layout->addLayout(second);
  layout->addWidget(replaceButton_);
  layout->addWidget(restoreButton_);
  frame->setLayout(layout);

  if (logo.isDefault) setControlsEnabled(false);

  // Connected only after the starting values are in, so building the panel neither writes to the
  // job nor emits `logoChanged`. `setValueBlocked` keeps the box from reporting what the slider
  // just sent it.
  connect(zoomSlider_, &QSlider::valueChanged, zoomBox_, &IntegerSpinBox::setValueBlocked);
  connect(zoomBox_, &IntegerSpinBox::valueChanged, this, &LogoPanel::onZoomChanged);
  connect(replaceButton_, &QPushButton::clicked, this, &LogoPanel::onChooseLogo);
  connect(restoreButton_, &QPushButton::clicked, this, &LogoPanel::onRestoreDefault);
  connect(toggler_, &QCheckBox::toggled, this, &LogoPanel::onLogoToggled);
}

void LogoPanel::setControlsEnabled(bool enabled) {
  for (QWidget* w :
       {static_cast<QWidget*>(zoomSlider_), static_cast<QWidget*>(zoomBox_),
        static_cast<QWidget*>(replaceButton_), static_cast<QWidget*>(restoreButton_)}) {
    w->setEnabled(enabled);
  }
}

void LogoPanel::showPicture() { previewLabel_->setPixmap(QPixmap(picturePath_)); }

void LogoPanel::onZoomChanged(int zoom) {
  {
    // The slider still moves, but does not send the value back to the box.
    const QSignalBlocker blocker(zoomSlider_);
    zoomSlider_->setValue(zoom);
  }
  JobLogo().angle = AngleOfZoom(zoom);
  Q_EMIT logoChanged();
}

bool LogoPanel::eventFilter(QObject* object, QEvent* event) {
  if (object == zoomSlider_ && zoomSlider_->isEnabled() &&
      event->type() == QEvent::MouseButtonRelease) {
    // Moving the slider changed only the number in the box; here the zoom reaches the job, for
    // example 50 as 15 degrees.
    JobLogo().angle = AngleOfZoom(zoomSlider_->value());
    Q_EMIT logoChanged();
  }
  return false;
}

void LogoPanel::onChooseLogo() {
  // `value(0)` gives an empty string if there is no desktop location, where indexing would fail.
  const QString start = QStandardPaths::standardLocations(QStandardPaths::DesktopLocation).value(0);
  const QString path = QFileDialog::getOpenFileName(
      this, tr("Select Logo Image"), start, tr("Images (*.png *.jpg)"), nullptr,
      QFileDialog::DontResolveSymlinks | QFileDialog::DontUseCustomDirectoryIcons);
  // An empty path means the dialog was cancelled. Choosing the current picture again changes
  // nothing, so no signal is sent.
  if (path.isEmpty() || path == picturePath_) return;
  picturePath_ = path;
  showPicture();
  // Stored as UTF-8, matching the `fromUtf8` in the constructor. The angle stays as it was.
  JobLogo().src = picturePath_.toUtf8().toStdString();
  Q_EMIT logoChanged();
}

void LogoPanel::onRestoreDefault() {
  // Both zoom controls are set silently and the changes collected, so a restore sends one
  // `logoChanged`, or none if everything was already at its default.
  bool changed = false;
  if (zoomSlider_->value() != 100) {
    const QSignalBlocker blocker(zoomSlider_);
    zoomSlider_->setValue(100);
    changed = true;
  }
  if (zoomBox_->currentValue() != 100) {
    zoomBox_->setValueBlocked(100);
    changed = true;
  }
  const QString& defaultPath = CommandlineParser::singleton()->defaultLogoPath;
  if (picturePath_ != defaultPath) {
    picturePath_ = defaultPath;
    showPicture();
    changed = true;
  }
  if (!changed) return;
  LogoParam& logo = JobLogo();
  logo.src = picturePath_.toUtf8().toStdString();
  // The angle of zoom 100, the value put into both controls above; the two must change together.
  // The logo itself stays switched on.
  logo.angle = 30.0f;
  Q_EMIT logoChanged();
}

void LogoPanel::onLogoToggled(bool on) {
  LogoParam& logo = JobLogo();
  logo.isDefault = !on;
  // Switching off empties only the job's path. `picturePath_` and the angle are kept, so switching
  // on again brings back the same picture at the same size.
  logo.src = on ? picturePath_.toUtf8().toStdString() : std::string();
  setControlsEnabled(on);
  Q_EMIT logoChanged();
}
