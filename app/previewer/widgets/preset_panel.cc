/*
 * Loads the colour presets from the template file into the parser's records and shows one list row
 * per record. Rows and records are joined by preset name, held in each item's `kNameRole`, so a
 * rename has to change both. Pressing a row makes its preset the active one and emits its values;
 * adding, renaming, deleting, saving and resetting change only the records in memory.
 * `serializePresets` is the step that writes them to disk, after a last update of the default and
 * the active preset.
 */
#include "previewer/widgets/preset_panel.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include "previewer/commandline_parser.h"
#include "previewer/utilities.h"
#include "previewer/widgets/delegates.h"

namespace {

const QString kDefaultName = "default";

// The symbol comes from the local time to the second, 14 digits after the prefix, so calls within
// the same second give equal symbols.
QString NewSymbol() {
  return "template_" + QDateTime::currentDateTime().toString("yyyyMMddHHmmss");
}

// Leaves name and symbol of `to` untouched, so copying from a fresh `ColorAdjustmentSettings`
// resets a preset without losing its identity.
void CopyValues(const ColorAdjustmentSettings& from, ColorAdjustmentSettings& to) {
  to.temperature = from.temperature;
  to.tint = from.tint;
  to.brightness = from.brightness;
  to.contrast = from.contrast;
  to.saturation = from.saturation;
  to.highlight = from.highlight;
  to.shadow = from.shadow;
  to.sharpness = from.sharpness;
}

// The job's own colour values as a record without name or symbol.
ColorAdjustmentSettings JobValues() {
  const ColorParam& c = CommandlineParser::singleton()->param.color;
  ColorAdjustmentSettings s;
  s.temperature = c.tempture;
  s.tint = c.tint;
  s.brightness = c.brightness;
  s.contrast = c.contrast;
  s.saturation = c.saturation;
  s.highlight = c.highlight;
  s.shadow = c.shadow;
  s.sharpness = c.sharpness;
  return s;
}

// A job at the top of the sharpness range matches a preset of any sharpness.
bool MatchesJob(const ColorAdjustmentSettings& job, const ColorAdjustmentSettings& s) {
  return job.brightness == s.brightness && job.contrast == s.contrast &&
         job.highlight == s.highlight && job.saturation == s.saturation &&
         job.temperature == s.temperature && job.tint == s.tint && job.shadow == s.shadow &&
         (job.sharpness == 100 || job.sharpness == s.sharpness);
}

}  // namespace

// `parser_` is built from `templatePath_`, so the path must stay declared before the parser in the
// class.
PresetPanel::PresetPanel(QWidget* parent)
    : CollapseContainerWidget(tr("Preset"), parent),
      templatePath_(Utilities::dataFolder() + "/template.xml"),
      parser_(std::make_unique<PresetTemplateParser>(templatePath_)) {
  setObjectName("presetPanel");
  // The records must be loaded before `initPresetList` runs, because it takes an empty vector as a
  // first start and adds "default".
  parser_->parse();
  deleteAction_ = new QAction(tr("Delete"), this);
  renameAction_ = new QAction(tr("Rename"), this);
  contextMenu_ = new QMenu(this);
  contextMenu_->addAction(deleteAction_);
  contextMenu_->addAction(renameAction_);
  connect(deleteAction_, &QAction::triggered, this, &PresetPanel::onDeletePreset);
  connect(renameAction_, &QAction::triggered, this, &PresetPanel::onRenamePreset);
}

PresetPanel::~PresetPanel() = default;

void PresetPanel::initHeaderButton(QHBoxLayout* layout) {
  addButton_ = new QPushButton;
  addButton_->setIcon(QIcon(":/images/plus2"));
  addButton_->setText(QString());
  addButton_->setCursor(Qt::PointingHandCursor);
  addButton_->setStyleSheet("border: none;");
  addButton_->setToolTip(tr("Add new preset"));
  addButton_->setFixedSize(16, 16);
  layout->insertWidget(2, addButton_);
  // The click is only passed on as a signal. A preset appears once a receiver calls `onAddPreset`
  // with the values to store.
  connect(addButton_, &QPushButton::clicked, this, &PresetPanel::addPresetClicked);
}

void PresetPanel::initContentBody(QFrame* frame) {
  auto* layout = new QVBoxLayout;
  layout->setContentsMargins(0, 0, 0, 0);
  listWidget_ = new QListWidget(frame);
  listWidget_->setAttribute(Qt::WA_MacShowFocusRect, false);
  listWidget_->setObjectName("presetListWidget");
  listWidget_->installEventFilter(this);
  // A double click opens the editor only on items flagged editable, which the "default" row never
  // is.
  listWidget_->setEditTriggers(QAbstractItemView::DoubleClicked);
  listWidget_->setTextElideMode(Qt::ElideRight);
  listWidget_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Owned by the panel: a view does not own its delegate.
  delegate_ = new FootageDelegate(this);
  listWidget_->setItemDelegate(delegate_);
  listWidget_->setFocus(Qt::MouseFocusReason);
  layout->addWidget(listWidget_);
  frame->setLayout(layout);

  initPresetList();

  connect(listWidget_, &QListWidget::itemPressed, this, &PresetPanel::onPresetChanged);
  connect(delegate_, &FootageDelegate::editFinished, this, &PresetPanel::onEditFinished);
}

// The name is stored twice: the text is what the user edits, while `kNameRole` keeps the last
// accepted name, by which `onEditFinished` finds the record. The item has no owner until the
// caller puts it into the list.
QListWidgetItem* PresetPanel::newItem(const QString& name) const {
  auto* item = new QListWidgetItem(name);
  item->setToolTip(name);
  item->setData(kNameRole, name);
  return item;
}

// Appends rows without clearing the list, so it is meant to run once, after `listWidget_` exists.
void PresetPanel::initPresetList() {
  QVector<ColorAdjustmentSettings>& presets = parser_->presets;
  if (presets.isEmpty()) {
    ColorAdjustmentSettings first;
    first.name = kDefaultName;
    first.symbol = NewSymbol();
    presets.append(first);
  }
  const ColorAdjustmentSettings job = JobValues();
  QListWidgetItem* selected = nullptr;
  QListWidgetItem* defaultItem = nullptr;
  int defaultIndex = -1;
  for (int i = 0; i < presets.size(); ++i) {
    const ColorAdjustmentSettings& record = presets[i];
    QListWidgetItem* item = newItem(record.name);
    listWidget_->addItem(item);
    if (record.name != kDefaultName) {
      item->setFlags(item->flags() | Qt::ItemIsEditable);
    } else {
      defaultItem = item;
      defaultIndex = i;
    }
    // The first match in record order wins. Several can match, for instance when the job's
    // sharpness is 100 and two presets differ in sharpness alone.
    if (selected == nullptr && MatchesJob(job, record)) {
      selected = item;
      listWidget_->setCurrentItem(item);
    }
  }
  // With no match "default" takes over the job's values. For example, a job with brightness 10 and
  // presets of 0 ("default") and 20 selects "default" and sets its brightness to 10.
  if (selected == nullptr && defaultItem != nullptr) {
    listWidget_->setCurrentItem(defaultItem);
    CopyValues(job, presets[defaultIndex]);
  }
}

// The pointer goes into the parser's vector and is invalid after any insertion or removal there,
// so use it at once and do not keep it. It is null for an unknown name.
ColorAdjustmentSettings* PresetPanel::findPreset(const QString& name) const {
  for (ColorAdjustmentSettings& s : parser_->presets) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

void PresetPanel::onPresetChanged(QListWidgetItem* item) {
  activeName_ = item->data(kNameRole).toString();
  if (const ColorAdjustmentSettings* record = findPreset(activeName_)) {
    Q_EMIT presetChanged(*record);
  }
}

// Takes the lowest free number, so gaps are filled: with "new1" and "new3" present the result is
// "new2".
QString PresetPanel::createUniqueName() const {
  for (int n = 1;; ++n) {
    const QString name = "new" + QString::number(n);
    if (findPreset(name) == nullptr) return name;
  }
}

bool PresetPanel::isPresetNameAvailable(const QString& name) const {
  return !name.isEmpty() && findPreset(name) == nullptr;
}

// The result is an index into the records, or -1 for an empty or unknown name.
int PresetPanel::findActivePresetSettings(const QString& name) const {
  if (name.isEmpty()) return -1;
  const QVector<ColorAdjustmentSettings>& presets = parser_->presets;
  for (int i = 0; i < presets.size(); ++i) {
    if (presets[i].name == name) return i;
  }
  return -1;
}

void PresetPanel::onAddPreset(const ColorAdjustmentSettings& settings) {
  const QString name = createUniqueName();
  QListWidgetItem* item = newItem(name);
  item->setFlags(item->flags() | Qt::ItemIsEditable);
  listWidget_->insertItem(1, item);
  listWidget_->setCurrentItem(item);
  // This only opens the editor. The finished edit arrives later through `onEditFinished`, by which
  // time the record stored below can be found under its generated name.
  listWidget_->editItem(item);
  ColorAdjustmentSettings record;
  record.name = name;
  record.symbol = NewSymbol();
  CopyValues(settings, record);
  QVector<ColorAdjustmentSettings>& presets = parser_->presets;
  // `insert(1, ...)` needs at least one record in the vector, whereas the list widget clamps the
  // row by itself.
  if (presets.isEmpty()) {
    presets.append(record);
  } else {
    presets.insert(1, record);
  }
}

// An empty or taken name is replaced by a generated one, not by the old name. The record still
// holds its old name at that point, so clearing the text of "new1" as the sole numbered preset
// gives "new2".
void PresetPanel::onEditFinished(const QModelIndex& index) {
  QListWidgetItem* item = listWidget_->item(index.row());
  if (item == nullptr) return;
  const QString oldName = item->data(kNameRole).toString();
  QString newName = item->text();
  if (newName == oldName) return;
  if (!isPresetNameAvailable(newName)) {
    newName = createUniqueName();
    item->setText(newName);
  }
  item->setData(kNameRole, newName);
  item->setToolTip(newName);
  if (ColorAdjustmentSettings* record = findPreset(oldName)) record->name = newName;
}

bool PresetPanel::eventFilter(QObject* object, QEvent* event) {
  if (listWidget_ == nullptr || object != listWidget_ || event->type() != QEvent::ContextMenu) {
    return false;
  }
  // The event reaches the list from its viewport, in the list's coordinates.
  auto* menuEvent = static_cast<QContextMenuEvent*>(event);
  const QPoint inViewport = listWidget_->viewport()->mapFrom(listWidget_, menuEvent->pos());
  const QModelIndex index = listWidget_->indexAt(inViewport);
  if (!index.isValid() || index.data(kNameRole).toString() == kDefaultName) return false;
  // Blocks until the menu closes. The chosen action works on the selected row and may delete it,
  // so `index` must not be used afterwards.
  contextMenu_->exec(QCursor::pos());
  event->accept();
  return true;
}

void PresetPanel::onRenamePreset() {
  const QList<QListWidgetItem*> selected = listWidget_->selectedItems();
  if (!selected.isEmpty()) listWidget_->editItem(selected.first());
}

void PresetPanel::onDeletePreset() {
  const QList<QListWidgetItem*> selected = listWidget_->selectedItems();
  if (selected.isEmpty()) return;
  QListWidgetItem* item = selected.first();
  const QString name = item->data(kNameRole).toString();
  // Checked here as well as in the context menu, because this slot can be called directly.
  if (name == kDefaultName) return;
  const int at = findActivePresetSettings(name);
  if (at >= 0) parser_->presets.remove(at);
  // `takeItem` hands ownership to the caller, so the item has to be deleted here.
  delete listWidget_->takeItem(listWidget_->row(item));
  for (int row = 0; row < listWidget_->count(); ++row) {
    QListWidgetItem* candidate = listWidget_->item(row);
    if (candidate->data(kNameRole).toString() != kDefaultName) continue;
    listWidget_->setCurrentItem(candidate);
    // Sends fresh settings, not the values stored in the "default" record.
    Q_EMIT presetChanged(ColorAdjustmentSettings());
    return;
  }
}

// "default" is never overwritten by a save: its values go into a new preset instead. Any other
// active preset is updated in place.
void PresetPanel::onSavePresetSettings(const ColorAdjustmentSettings& settings) {
  if (activeName_ == kDefaultName) {
    onAddPreset(settings);
    return;
  }
  if (ColorAdjustmentSettings* record = findPreset(activeName_)) CopyValues(settings, *record);
}

// Works on the selected row, keeps the preset's name and symbol, and emits no `presetChanged`.
void PresetPanel::onResetPreset() {
  const QList<QListWidgetItem*> selected = listWidget_->selectedItems();
  if (selected.isEmpty()) return;
  if (ColorAdjustmentSettings* record = findPreset(selected.first()->data(kNameRole).toString())) {
    CopyValues(ColorAdjustmentSettings(), *record);
  }
}

bool PresetPanel::serializePresets() const {
  const ColorAdjustmentSettings job = JobValues();
  for (ColorAdjustmentSettings& record : parser_->presets) {
    // Tested before the active name, so "default" is reset even while it is active and the job's
    // values do not reach the file through it.
    if (record.name == kDefaultName) {
      CopyValues(ColorAdjustmentSettings(), record);
    } else if (record.name == activeName_) {
      CopyValues(job, record);
    }
  }
  // On a first run nothing has made the data folder yet, and the presets would be lost.
  QDir().mkpath(QFileInfo(templatePath_).absolutePath());
  return parser_->save();
}
