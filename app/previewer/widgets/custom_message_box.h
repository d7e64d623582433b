// The previewer's modal message box: standard buttons in a fixed order with the previewer's own
// texts ("Save and Quit", "Quit"), kept centred on its parent. GUI thread only.
#pragma once

#include <QList>
#include <QMessageBox>

class CustomMessageBox : public QMessageBox {
  Q_OBJECT

 public:
  static StandardButton messageBox(QWidget* parent, const QString& title, const QString& text,
                                   StandardButtons buttons, StandardButton defaultButton,
                                   StandardButton escapeButton, Icon icon);
  static StandardButton warning(QWidget* parent, const QString& title, const QString& text,
                                StandardButtons buttons, StandardButton defaultButton,
                                StandardButton escapeButton);
  // Titled with the application name.
  static StandardButton critical(QWidget* parent, const QString& text, StandardButtons buttons,
                                 StandardButton defaultButton, StandardButton escapeButton);

  static QString buttonTextFromStandardButton(StandardButton button);
  // Appends the set buttons: Ok, Open, Save, Cancel, Close, Discard, Apply, Reset,
  // RestoreDefaults, Help, SaveAll, Yes, YesToAll, No, NoToAll, Abort, Retry, Ignore.
  static void buttonsFromStandardButtons(StandardButtons buttons, QList<StandardButton>& list);

 Q_SIGNALS:
  void resized();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  explicit CustomMessageBox(QWidget* parent) : QMessageBox(parent) {}
};
