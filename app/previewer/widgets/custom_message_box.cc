/*
 * Builds a message box on the stack, runs it modally and returns the standard button that ended
 * it. The public calls are thin wrappers that fill in title, icon, escape button and form, and all
 * end in `run`. There the flags become an ordered list, each button gets its own text, and the box
 * is centred again whenever `resizeEvent` emits `resized`.
 */
#include "widgets/custom_message_box.h"

#include <QCoreApplication>
#include <QPushButton>

void CustomMessageBox::buttonsFromStandardButtons(StandardButtons buttons,
                                                  QList<StandardButton>& list) {
  // The order comes from this table, not from the numeric values of the flags: Discard | Cancel |
  // Save gives Save, Cancel, Discard. `NoButton` has no entry, so an empty set adds nothing, and
  // whatever `list` already held stays in front.
  static const StandardButton kOrder[] = {Ok,    Open,    Save,     Cancel, Close, Discard,
                                          Apply, Reset,   RestoreDefaults, Help,  SaveAll,
                                          Yes,   YesToAll, No,      NoToAll, Abort, Retry,
                                          Ignore};
  for (StandardButton b : kOrder) {
    if (buttons.testFlag(b)) list.append(b);
  }
}

QString CustomMessageBox::buttonTextFromStandardButton(StandardButton button, Form form) {
  // Only the two texts that differ for the player are handled here; its other buttons fall through
  // to the shared switch. So Discard reads "Discard" for the player and "Quit" for the previewer.
  if (form == Form::kPlayer) {
    if (button == Save) return tr("Save");
    if (button == Discard) return tr("Discard");
  }
  switch (button) {
    case NoButton: return tr("NoButton");
    case Ok: return tr("OK");
    case Save: return tr("Save and Quit");
    case SaveAll: return tr("Save All");
    case Open: return tr("Open");
    case Yes: return tr("Yes");
    case YesToAll: return tr("Yes to All");
    case No: return tr("No");
    case NoToAll: return tr("No to All");
    case Abort: return tr("Abort");
    case Retry: return tr("Retry");
    case Ignore: return tr("Ignore");
    case Close: return tr("Close");
    case Cancel: return tr("Cancel");
    case Discard: return tr("Quit");
    case Help: return tr("Help");
    case Apply: return tr("Apply");
    case Reset: return tr("Reset");
    case RestoreDefaults: return tr("RestoreDefaults");
    // Enumerators that are not buttons, such as the `Default` and `Escape` flags, end here.
    default: return tr("Unknown");
  }
}

QMessageBox::StandardButton CustomMessageBox::run(QWidget* parent, const QString& title,
                                                  const QString& text, StandardButtons buttons,
                                                  StandardButton defaultButton,
                                                  const StandardButton* escapeButton, Icon icon,
                                                  Form form) {
  CustomMessageBox box(parent);
  box.setIcon(icon);
  box.setWindowTitle(title);
  box.setText(text);
  box.setWindowFlags(box.windowFlags() & ~Qt::WindowContextHelpButtonHint);
  QList<StandardButton> list;
  buttonsFromStandardButtons(buttons, list);
  // `setText` changes the caption only. The button keeps its role and its standard value, which
  // `standardButton` needs at the end to translate the click.
  for (StandardButton b : list) box.addButton(b)->setText(buttonTextFromStandardButton(b, form));
  // This and the escape button are looked up among the buttons already added, so both calls must
  // come after the loop.
  box.setDefaultButton(defaultButton);
  // With a null pointer Qt chooses the escape button itself, for example Cancel or the only button
  // present. If it finds none, the Escape key does not close the box.
  if (escapeButton != nullptr) box.setEscapeButton(*escapeButton);
  // The final size is known only once the box is laid out, so the position is worked out at each
  // resize and not before `exec`. With a parent at x = 100 and 800 wide, a box 300 wide goes to
  // 100 + (800 - 300) / 2 = 350. Without a parent the placement is left as it is.
  connect(&box, &CustomMessageBox::resized, &box, [&box, parent] {
    if (parent == nullptr) return;
    const QRect p = parent->geometry();
    box.move(p.x() + (p.width() - box.width()) / 2, p.y() + (p.height() - box.height()) / 2);
  });
  box.exec();
  QAbstractButton* clicked = box.clickedButton();
  // No clicked button, as when the box is closed without an escape button, is reported as
  // `NoButton`, so callers must expect a value they did not ask for.
  return clicked == nullptr ? NoButton : box.standardButton(clicked);
}

QMessageBox::StandardButton CustomMessageBox::messageBox(QWidget* parent, const QString& title,
                                                         const QString& text,
                                                         StandardButtons buttons,
                                                         StandardButton defaultButton,
                                                         StandardButton escapeButton, Icon icon) {
  // The address of the by-value parameter stays valid because `run` returns only after the box has
  // closed.
  return run(parent, title, text, buttons, defaultButton, &escapeButton, icon, Form::kPreviewer);
}

QMessageBox::StandardButton CustomMessageBox::messageBox(QWidget* parent, const QString& title,
                                                         const QString& text,
                                                         StandardButtons buttons,
                                                         StandardButton defaultButton, Icon icon) {
  return run(parent, title, text, buttons, defaultButton, nullptr, icon, Form::kPlayer);
}

QMessageBox::StandardButton CustomMessageBox::warning(QWidget* parent, const QString& title,
                                                      const QString& text,
                                                      StandardButtons buttons,
                                                      StandardButton defaultButton,
                                                      StandardButton escapeButton) {
  return messageBox(parent, title, text, buttons, defaultButton, escapeButton, Warning);
}

QMessageBox::StandardButton CustomMessageBox::critical(QWidget* parent, const QString& text,
                                                       StandardButtons buttons,
                                                       StandardButton defaultButton,
                                                       StandardButton escapeButton) {
  return messageBox(parent, QCoreApplication::applicationName(), text, buttons, defaultButton,
                    escapeButton, Critical);
}

QMessageBox::StandardButton CustomMessageBox::critical(QWidget* parent, const QString& text,
                                                       StandardButtons buttons,
                                                       StandardButton defaultButton) {
  return messageBox(parent, QCoreApplication::applicationName(), text, buttons, defaultButton,
                    Critical);
}

void CustomMessageBox::resizeEvent(QResizeEvent* event) {
  // The base class goes first, so slots of `resized` see a box that has already handled its new
  // size.
  QMessageBox::resizeEvent(event);
  Q_EMIT resized();
}
