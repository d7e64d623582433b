// List-item delegates: the plain one paints as the styled delegate does; `FootageDelegate`
// never draws a focus frame and says when an inline edit ended (after the view committed it).
#pragma once

#include <QStyledItemDelegate>

class AbstractNoFocusDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  explicit AbstractNoFocusDelegate(QObject* parent = nullptr) : QStyledItemDelegate(parent) {}

  QStyleOptionViewItem modifyOptionState(const QStyleOptionViewItem& option,
                                         const QModelIndex& index) const;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
};

class FootageDelegate : public AbstractNoFocusDelegate {
  Q_OBJECT

 public:
  explicit FootageDelegate(QObject* parent = nullptr) : AbstractNoFocusDelegate(parent) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  void destroyEditor(QWidget* editor, const QModelIndex& index) const override;

 Q_SIGNALS:
  void editFinished(const QModelIndex& index) const;
};
