/*
 * Builds a collapsible panel: a fixed-height header with a title and a toggle button, stacked over
 * a body frame. The constructor makes only these common parts; `init` then passes the header
 * layout and the body to the subclass hooks. It has to be a separate call, because virtual calls
 * made while the base is being constructed do not reach the subclass.
 */
#include "previewer/widgets/base_widget.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

CollapseContainerWidget::CollapseContainerWidget(const QString& title, QWidget* parent)
    : BaseWidget(parent) {
  mainLayout_ = new QVBoxLayout(this);
  mainLayout_->setSpacing(0);
  mainLayout_->setContentsMargins(0, 0, 0, 0);

  headerFrame_ = new QFrame(this);
  headerFrame_->setFixedHeight(32);
  headerFrame_->setStyleSheet(
      "background: #3B3B3B; border-top: 1px solid #1A1A1A; border-bottom: 1px solid #1A1A1A;");
  headerLayout_ = new QHBoxLayout(headerFrame_);
  headerLayout_->setContentsMargins(5, 0, 5, 0);

  titleLabel_ = new QLabel(title, headerFrame_);
  // The header's style has no selector and so applies to its children too; without this the label
  // would draw the same top and bottom lines.
  titleLabel_->setStyleSheet("border: none;");
  collapseButton_ = new QPushButton(headerFrame_);
  collapseButton_->setIcon(QIcon(":/images/arrow_down"));
  collapseButton_->setText(QString());
  collapseButton_->setToolTip(tr("Collapse or expand"));
  collapseButton_->setFixedSize(16, 16);
  collapseButton_->setCursor(Qt::PointingHandCursor);
  collapseButton_->setStyleSheet("border: none;");
  headerLayout_->addWidget(titleLabel_);
  headerLayout_->addStretch(1);
  headerLayout_->addWidget(collapseButton_);

  bodyFrame_ = new QFrame(this);
  bodyFrame_->setObjectName("bodyContentContainer");
  mainLayout_->addWidget(headerFrame_);
  mainLayout_->addWidget(bodyFrame_);

  connect(collapseButton_, &QPushButton::clicked, this,
          &CollapseContainerWidget::onCollapseButtonClicked);
}

// Runs before QWidget's destructor deletes the children: a number box that has the focus
// finishes its edit as it goes, and its signal must not reach the half-destroyed panel.
CollapseContainerWidget::~CollapseContainerWidget() {
  // The search covers all descendants, and only connections that end at this panel are cut,
  // including lambdas that use it as context.
  for (QObject* child : findChildren<QObject*>()) child->disconnect(this);
}

void CollapseContainerWidget::init() {
  // The header already holds title, stretch and collapse button, so a widget the hook appends
  // lands to the right of the collapse button; inserting at index 2 puts it before.
  initHeaderButton(headerLayout_);
  initContentBody(bodyFrame_);
}

void CollapseContainerWidget::onCollapseButtonClicked() {
  // isHidden, not isVisible: the panel itself may not be shown yet.
  if (!bodyFrame_->isHidden()) {
    bodyFrame_->hide();
    collapseButton_->setIcon(QIcon(":/images/arrow_up"));
  } else {
    bodyFrame_->show();
    collapseButton_->setIcon(QIcon(":/images/arrow_down"));
  }
}
