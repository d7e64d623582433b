/*
 * Fills a combo box from a list widget whose rows are labels, and keeps its text and the picture
 * in step with the row pressed. The job's blend mode decides between pairs and groups of four
 * lenses. `initContentBody` builds the widgets and then calls `initLensCombinations`, which needs
 * the list and the combo box to exist.
 */
#include "previewer/widgets/lens_selection_panel.h"

#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QVBoxLayout>

#include "previewer/commandline_parser.h"
#include "previewer/widgets/delegates.h"

namespace {
bool IsTwoLens() { return CommandlineParser::singleton()->param.blend.mode == 6; }
}  // namespace

LensSelectionPanel::LensSelectionPanel(QWidget* parent)
    : CollapseContainerWidget(tr("Lens Selection"), parent) {
  setObjectName("lensSelectionPanel");
}

QString LensSelectionPanel::languageCode() {
  return CommandlineParser::singleton()->language == 1 ? "zh" : "en";
}

void LensSelectionPanel::initHeaderButton(QHBoxLayout*) {}

void LensSelectionPanel::initContentBody(QFrame* frame) {
  auto* layout = new QVBoxLayout;
  pictureLabel_ = new QLabel(frame);
  pictureLabel_->setMaximumSize(230, 220);
  pictureLabel_->setScaledContents(true);
  pictureLabel_->setPixmap(
      QPixmap(QString(IsTwoLens() ? ":/lens/34_%1" : ":/lens/2345_%1").arg(languageCode())));

  comboBox_ = new QComboBox(frame);
  // `lineEdit()` is null until the combo box is editable, so this must come before the calls on it
  // below.
  comboBox_->setEditable(true);
  comboBox_->setFixedHeight(24);

  listWidget_ = new QListWidget(this);
  listWidget_->setObjectName("combinationListWidget");
  listWidget_->setCursor(Qt::PointingHandCursor);
  listWidget_->setItemDelegate(new FootageDelegate(this));

  // The combo box must take over the list's own model before `setView`: otherwise `setView` would
  // try to give the list another model, which a `QListWidget` does not allow.
  comboBox_->setModel(listWidget_->model());
  comboBox_->setView(listWidget_);
  comboBox_->lineEdit()->setReadOnly(true);
  comboBox_->lineEdit()->installEventFilter(this);

  initLensCombinations();

  layout->addWidget(pictureLabel_);
  layout->addWidget(comboBox_);
  frame->setLayout(layout);
}

// Call it once: a second call would append the six rows again and connect the signal twice.
void LensSelectionPanel::initLensCombinations() {
  if (IsTwoLens()) {
    combinations_ = {{12, "1,2"}, {23, "2,3"}, {34, "3,4"}, {45, "4,5"}, {56, "5,6"}, {61, "6,1"}};
  } else {
    combinations_ = {{1234, "1,2,3,4"}, {2345, "2,3,4,5"}, {3456, "3,4,5,6"},
                     {4561, "4,5,6,1"}, {5612, "5,6,1,2"}, {6123, "6,1,2,3"}};
  }
  // The map runs by ascending key, so the rows go from 12 to 61 or from 1234 to 6123. Each item
  // carries only its key; the text sits in a label, so the combo box has no item text to show and
  // gets it through `setEditText`.
  for (auto it = combinations_.cbegin(); it != combinations_.cend(); ++it) {
    auto* item = new QListWidgetItem(listWidget_);
    item->setData(Qt::UserRole, it.key());
    listWidget_->setItemWidget(item, new QLabel(it.value()));
  }
  // Must name the same combination as the first picture in `initContentBody`. No signal is sent
  // for this initial choice.
  comboBox_->setEditText(combinations_.value(IsTwoLens() ? 34 : 2345));
  connect(listWidget_, &QListWidget::itemPressed, this,
          &LensSelectionPanel::onLensCombinationChanged);
}

void LensSelectionPanel::onLensCombinationChanged(QListWidgetItem* item) {
  const int key = item->data(Qt::UserRole).toInt();
  comboBox_->setEditText(combinations_.value(key));
  comboBox_->hidePopup();
  // The key doubles as the picture name: 4561 in English loads ":/lens/4561_en" and sends
  // "4,5,6,1".
  pictureLabel_->setPixmap(QPixmap(QString(":/lens/%1_%2").arg(key).arg(languageCode())));
  Q_EMIT lensCombinationChanged(combinations_.value(key));
}

bool LensSelectionPanel::eventFilter(QObject* object, QEvent* event) {
  if (comboBox_ != nullptr && object == comboBox_->lineEdit() &&
      event->type() == QEvent::MouseButtonRelease) {
    // A click on the read-only text opens the list too, not just one on the arrow. The event is
    // still passed on.
    comboBox_->showPopup();
  }
  return false;
}
