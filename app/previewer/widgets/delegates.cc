/*
 * Paints list items through the styled delegate, with a helper that strips the focus state from
 * the style option. The base class only offers that helper; `FootageDelegate` applies it when
 * painting and also signals the end of an edit.
 */
#include "previewer/widgets/delegates.h"

QStyleOptionViewItem AbstractNoFocusDelegate::modifyOptionState(const QStyleOptionViewItem& option,
                                                                const QModelIndex&) const {
  QStyleOptionViewItem copy(option);
  copy.state &= ~QStyle::State_HasFocus;
  return copy;
}

void AbstractNoFocusDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
  QStyledItemDelegate::paint(painter, option, index);
}

void FootageDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
  QStyledItemDelegate::paint(painter, modifyOptionState(option, index), index);
}

void FootageDelegate::destroyEditor(QWidget* editor, const QModelIndex& index) const {
  // Emitted before the editor is disposed of. A view also destroys the editor when an edit is
  // dropped with Escape, so the signal does not prove that the value changed.
  Q_EMIT editFinished(index);
  QStyledItemDelegate::destroyEditor(editor, index);
}
