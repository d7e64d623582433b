// The "Preset" panel: the user's colour presets of "template.xml", picked, added, renamed,
// deleted and reset in place, and written back by `serializePresets` when the window closes.
// "default" stands for the job's own values: it keeps its name, cannot be deleted and is
// written with all values 0. GUI thread.
#pragma once

#include <QString>
#include <memory>

#include "previewer/color_adjustment_settings.h"
#include "previewer/preset_template_parser.h"
#include "previewer/widgets/base_widget.h"

class FootageDelegate;
class QAction;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QModelIndex;
class QPushButton;

class PresetPanel : public CollapseContainerWidget {
  Q_OBJECT

 public:
  // The data role that holds an item's preset name.
  static constexpr int kNameRole = Qt::UserRole + 1;

  explicit PresetPanel(QWidget* parent = nullptr);
  ~PresetPanel() override;

  void initPresetList();
  QString createUniqueName() const;
  bool isPresetNameAvailable(const QString& name) const;
  int findActivePresetSettings(const QString& name) const;
  // The context menu of the list, for rows other than "default".
  bool eventFilter(QObject* object, QEvent* event) override;
  // Zeroes "default", gives the active preset the job's values, then writes the file; false
  // when the write failed.
  bool serializePresets() const;

  const QVector<ColorAdjustmentSettings>& presets() const { return parser_->presets; }
  const QString& activePresetName() const { return activeName_; }

 public Q_SLOTS:
  void onPresetChanged(QListWidgetItem* item);
  void onDeletePreset();
  void onRenamePreset();
  void onSavePresetSettings(const ColorAdjustmentSettings& settings);
  void onAddPreset(const ColorAdjustmentSettings& settings);
  void onResetPreset();

 Q_SIGNALS:
  void presetChanged(ColorAdjustmentSettings settings);
  void addPresetClicked();

 protected:
  void initHeaderButton(QHBoxLayout* layout) override;
  void initContentBody(QFrame* frame) override;

 private:
  void onEditFinished(const QModelIndex& index);
  ColorAdjustmentSettings* findPreset(const QString& name) const;
  QListWidgetItem* newItem(const QString& name) const;

  QString templatePath_;
  std::unique_ptr<PresetTemplateParser> parser_;
  QString activeName_ = "default";
  QListWidget* listWidget_ = nullptr;
  FootageDelegate* delegate_ = nullptr;
  QPushButton* addButton_ = nullptr;
  QMenu* contextMenu_ = nullptr;
  QAction* deleteAction_ = nullptr;
  QAction* renameAction_ = nullptr;
};
