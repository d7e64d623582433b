// The modal message box of both programs: standard buttons in a fixed order with our own texts,
// kept centred on its parent. The previewer's calls take an escape button and name Save and
// Discard "Save and Quit" and "Quit"; the player's calls (no escape argument, no `warning`) set
// no escape button and keep "Save" and "Discard". GUI thread only.
#pragma once

#include <QList>
#include <QMessageBox>

class CustomMessageBox : public QMessageBox {
  Q_OBJECT

 public:
  enum class Form { kPreviewer, kPlayer };

  // Previewer form.
  static StandardButton messageBox(QWidget* parent, const QString& title, const QString& text,
                                   StandardButtons buttons, StandardButton defaultButton,
                                   StandardButton escapeButton, Icon icon);
  static StandardButton warning(QWidget* parent, const QString& title, const QString& text,
                                StandardButtons buttons, StandardButton defaultButton,
                                StandardButton escapeButton);
  // Titled with the application name.
  static StandardButton critical(QWidget* parent, const QString& text, StandardButtons buttons,
                                 StandardButton defaultButton, StandardButton escapeButton);

  // Player form.
  static StandardButton messageBox(QWidget* parent, const QString& title, const QString& text,
                                   StandardButtons buttons, StandardButton defaultButton,
                                   Icon icon);
  static StandardButton critical(QWidget* parent, const QString& text, StandardButtons buttons,
                                 StandardButton defaultButton);

  static QString buttonTextFromStandardButton(StandardButton button,
                                              Form form = Form::kPreviewer);
  // Appends the set buttons: Ok, Open, Save, Cancel, Close, Discard, Apply, Reset,
  // RestoreDefaults, Help, SaveAll, Yes, YesToAll, No, NoToAll, Abort, Retry, Ignore.
  static void buttonsFromStandardButtons(StandardButtons buttons, QList<StandardButton>& list);

 Q_SIGNALS:
  void resized();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  static StandardButton run(QWidget* parent, const QString& title, const QString& text,
                            StandardButtons buttons, StandardButton defaultButton,
                            const StandardButton* escapeButton, Icon icon, Form form);

  explicit CustomMessageBox(QWidget* parent) : QMessageBox(parent) {}
};
