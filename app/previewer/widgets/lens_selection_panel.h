// The "Lens Selection" panel of VR180 jobs: the six neighbour combinations of the six-lens
// camera in a drop-down list, a picture of the camera with the chosen lenses marked, and
// `lensCombinationChanged` with the chosen text. GUI thread.
#pragma once

#include <QMap>
#include <QString>

#include "previewer/widgets/base_widget.h"

class QComboBox;
class QLabel;
class QListWidget;
class QListWidgetItem;

class LensSelectionPanel : public CollapseContainerWidget {
  Q_OBJECT

 public:
  explicit LensSelectionPanel(QWidget* parent = nullptr);

  void initLensCombinations();
  bool eventFilter(QObject* object, QEvent* event) override;

 public Q_SLOTS:
  void onLensCombinationChanged(QListWidgetItem* item);

 Q_SIGNALS:
  void lensCombinationChanged(const QString& combinationStr);

 protected:
  void initHeaderButton(QHBoxLayout* layout) override;
  void initContentBody(QFrame* frame) override;

 private:
  // "zh" for Chinese, else "en": the suffix of the pictures ":/lens/<key>_<code>".
  static QString languageCode();

  QMap<int, QString> combinations_;
  QLabel* pictureLabel_ = nullptr;
  QComboBox* comboBox_ = nullptr;
  QListWidget* listWidget_ = nullptr;
};
