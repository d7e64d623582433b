// Answers modal dialogs in tests: a timer finds QApplication::activeModalWidget and presses the
// button with the given text (the first button when none is named), recording what it saw.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace previewer_test {

struct AnsweredDialog {
  QString title;
  QString text;         // a message box's text
  QStringList buttons;  // the texts of its buttons
  bool escapeButtonSet = false;  // a message box's escape button chosen by its caller
};

class ModalAnswerer : public QObject {
 public:
  explicit ModalAnswerer(QString button = QString(), int intervalMs = 10)
      : button_(std::move(button)) {
    connect(&timer_, &QTimer::timeout, this, &ModalAnswerer::answer);
    timer_.start(intervalMs);
  }

  const QList<AnsweredDialog>& answered() const { return answered_; }
  void setButton(const QString& button) { button_ = button; }
  // Runs on each dialog before its button is pressed (to fill in a field, say).
  void setPrepare(std::function<void(QWidget*)> prepare) { prepare_ = std::move(prepare); }

 private:
  void answer() {
    QWidget* dialog = QApplication::activeModalWidget();
    if (dialog == nullptr || !dialog->isVisible() || dialog == last_) return;
    AnsweredDialog seen;
    seen.title = dialog->windowTitle();
    if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
      seen.text = box->text();
      seen.escapeButtonSet = box->escapeButton() != nullptr;
    }
    QAbstractButton* press = nullptr;
    for (QAbstractButton* b : dialog->findChildren<QAbstractButton*>()) {
      if (!b->isVisible() || b->text().isEmpty()) continue;
      seen.buttons << b->text();
      if (press == nullptr && (button_.isEmpty() || b->text() == button_)) press = b;
    }
    answered_ << seen;
    last_ = dialog;
    if (prepare_) prepare_(dialog);
    if (press != nullptr) press->click();
  }

  QString button_;
  std::function<void(QWidget*)> prepare_;
  QTimer timer_;
  QPointer<QWidget> last_;
  QList<AnsweredDialog> answered_;
};

}  // namespace previewer_test
