/*
 * Stacks two rows, the icon beside a column of text and check box, then the button at the right
 * below them. All widgets are made in the constructor; afterwards only its two connections act,
 * one closing the dialog and the other writing the setting.
 */
#include "previewer/widgets/custom_dialog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "previewer/global_settings.h"

CustomDialog::CustomDialog(const QString& iconPath, const QString& text, QWidget* parent)
    : QDialog(parent) {
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  setWindowTitle(tr("Notice"));
  // The rows built below have no parent until `addLayout` puts them under this layout, which then
  // owns them.
  auto* mainLayout = new QVBoxLayout(this);

  iconLabel_ = new QLabel(this);
  iconLabel_->setPixmap(QPixmap(iconPath));
  iconLabel_->setScaledContents(true);
  iconLabel_->setFixedSize(32, 32);

  textLabel_ = new QLabel(text, this);
  textLabel_->setScaledContents(true);
  textLabel_->setWordWrap(true);

  checkBox_ = new QCheckBox(tr("Don't prompt again"), this);

  auto* textColumn = new QVBoxLayout();
  textColumn->setSpacing(6);
  textColumn->setContentsMargins(10, 5, 5, 5);
  textColumn->addWidget(textLabel_);
  textColumn->addWidget(checkBox_);

  auto* topRow = new QHBoxLayout();
  topRow->setAlignment(Qt::AlignTop);
  topRow->addWidget(iconLabel_);
  topRow->addLayout(textColumn);

  okButton_ = new QPushButton(tr("OK"), this);
  okButton_->setCursor(Qt::PointingHandCursor);
  okButton_->setObjectName("okButton");

  auto* buttonRow = new QHBoxLayout();
  buttonRow->addStretch(1);
  buttonRow->addWidget(okButton_);

  mainLayout->addLayout(topRow);
  mainLayout->addLayout(buttonRow);
  // Holds the dialog at the layout's size hint, so the user cannot resize it.
  mainLayout->setSizeConstraint(QLayout::SetFixedSize);

  connect(okButton_, &QPushButton::clicked, this, &QDialog::accept);
  // The setting is not read here: the box starts unchecked, and unticking it stores false.
  connect(checkBox_, &QCheckBox::toggled, this,
          [](bool checked) { GlobalSettings::singleton()->setDragSphereNoMoreRemind(checked); });
}
