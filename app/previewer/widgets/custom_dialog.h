// The notice shown after a sphere drag: icon, text, "OK" and a "Don't prompt again" check box
// whose every toggle is stored in the settings at once, whether or not OK is pressed.
#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QPushButton;

class CustomDialog : public QDialog {
  Q_OBJECT

 public:
  CustomDialog(const QString& iconPath, const QString& text, QWidget* parent = nullptr);

 private:
  QLabel* iconLabel_;
  QLabel* textLabel_;
  QCheckBox* checkBox_;
  QPushButton* okButton_;
};
