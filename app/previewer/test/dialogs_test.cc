/*
 * Runs the message boxes and the notice dialog for real and checks what they show and return. A
 * modal call blocks until it is answered, so each such test first arms a timer or a ModalAnswerer
 * that will act from inside the dialog's own event loop, and only then opens the dialog. The
 * result comes back as the call's return value, and what the dialog looked like is read from the
 * answerer's record or from geometry saved by the timer. Tests that open a window call App()
 * first, because widgets need a QApplication.
 */
#include <QCheckBox>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "modal_answerer.h"
#include "previewer/global_settings.h"
#include "previewer/widgets/custom_dialog.h"
#include "previewer/widgets/custom_message_box.h"
#include "previewer_test_env.h"
#include "widget_test_app.h"

namespace {

using previewer_test::AnsweredDialog;
using previewer_test::ModalAnswerer;
using SB = QMessageBox::StandardButton;

QApplication& App() { return previewer_test::WidgetApp(); }

TEST(CustomMessageBox, ButtonOrderOfAllEighteenFlags) {
  const SB order[] = {SB::Ok,      SB::Open,    SB::Save,     SB::Cancel, SB::Close,
                      SB::Discard, SB::Apply,   SB::Reset,    SB::RestoreDefaults,
                      SB::Help,    SB::SaveAll, SB::Yes,      SB::YesToAll, SB::No,
                      SB::NoToAll, SB::Abort,   SB::Retry,    SB::Ignore};
  QMessageBox::StandardButtons all;
  // Or-ing the flags into one set loses their order, so the order of the resulting list can come
  // only from buttonsFromStandardButtons.
  for (SB b : order) all |= b;
  QList<SB> list;
  CustomMessageBox::buttonsFromStandardButtons(all, list);
  ASSERT_EQ(list.size(), 18);
  for (int i = 0; i < 18; ++i) EXPECT_EQ(list[i], order[i]) << i;

  QList<SB> some = {SB::Yes};  // appended to, never cleared
  // The new buttons are ordered among themselves, but the list as a whole is not sorted again: Yes
  // ranks after Ok in the full order, yet it stays in front because it was there already.
  CustomMessageBox::buttonsFromStandardButtons(SB::Ignore | SB::Retry | SB::Ok, some);
  EXPECT_EQ(some, (QList<SB>{SB::Yes, SB::Ok, SB::Retry, SB::Ignore}));
}

using Form = CustomMessageBox::Form;

// Save and Discard are the rows where the two forms differ: "Save and Quit" and "Quit" in the
// previewer, "Save" and "Discard" in the player. Default and Escape are flag values of the same
// enum rather than buttons, and come out as "Unknown".
TEST(CustomMessageBox, ButtonTextsOfBothForms) {
  struct Case {
    SB button;
    const char* previewer;
    const char* player;
  };
  const Case cases[] = {
      {SB::NoButton, "NoButton", "NoButton"},
      {SB::Ok, "OK", "OK"},
      {SB::Save, "Save and Quit", "Save"},
      {SB::SaveAll, "Save All", "Save All"},
      {SB::Discard, "Quit", "Discard"},
      {SB::YesToAll, "Yes to All", "Yes to All"},
      {SB::NoToAll, "No to All", "No to All"},
      {SB::RestoreDefaults, "RestoreDefaults", "RestoreDefaults"},
      {SB::Cancel, "Cancel", "Cancel"},
      {SB::Ignore, "Ignore", "Ignore"},
      {SB::Default, "Unknown", "Unknown"},
      {SB::Escape, "Unknown", "Unknown"},
  };
  for (const Case& c : cases) {
    // The call without a form has to give the previewer's text, which pins the default argument.
    EXPECT_EQ(CustomMessageBox::buttonTextFromStandardButton(c.button), QString(c.previewer))
        << c.previewer;
    EXPECT_EQ(CustomMessageBox::buttonTextFromStandardButton(c.button, Form::kPreviewer),
              QString(c.previewer))
        << c.previewer;
    EXPECT_EQ(CustomMessageBox::buttonTextFromStandardButton(c.button, Form::kPlayer),
              QString(c.player))
        << c.player;
  }
}

// The close question in both forms: the previewer's with an escape button, the player's without.
TEST(CustomMessageBox, CloseQuestionDiscardInBothForms) {
  App();
  struct Case {
    Form form;
    const char* discard;
    QStringList buttons;  // sorted
  };
  const Case cases[] = {
      {Form::kPreviewer, "Quit", {"Cancel", "Quit", "Save and Quit"}},
      {Form::kPlayer, "Discard", {"Cancel", "Discard", "Save"}},
  };
  const QMessageBox::StandardButtons flags = SB::Save | SB::Discard | SB::Cancel;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.discard);
    // Has to exist before the box opens, since the call below returns only once a button is
    // pressed. The answerer compares whole texts, so "Quit" does not press "Save and Quit"; a text
    // that matches no button would leave the box open.
    ModalAnswerer answer(c.discard);
    const SB result =
        c.form == Form::kPreviewer
            ? CustomMessageBox::warning(nullptr, "Close", "Save changes?", flags, SB::Save,
                                        SB::Cancel)
            : CustomMessageBox::messageBox(nullptr, "Close", "Save changes?", flags, SB::Save,
                                           QMessageBox::Warning);
    EXPECT_EQ(result, SB::Discard);
    ASSERT_EQ(answer.answered().size(), 1);
    QStringList buttons = answer.answered()[0].buttons;
    // The answerer lists buttons in the order findChildren returns them, so they are sorted to
    // keep the comparison independent of how the box lays them out.
    buttons.sort();
    EXPECT_EQ(buttons, c.buttons);
    EXPECT_EQ(answer.answered()[0].title, "Close");
    EXPECT_EQ(answer.answered()[0].escapeButtonSet, c.form == Form::kPreviewer);
  }
}

// Escape with Ok | Cancel: the previewer's caller picks Ok; the player's box leaves the choice to
// Qt, which takes Cancel.
TEST(CustomMessageBox, EscapeInBothForms) {
  App();
  // The timer repeats, so one timer serves the three boxes below one after the other. Ticks that
  // find no visible modal widget do nothing.
  QTimer escape;
  QObject::connect(&escape, &QTimer::timeout, [] {
    QWidget* box = QApplication::activeModalWidget();
    if (box != nullptr && box->isVisible()) QTest::keyClick(box, Qt::Key_Escape);
  });
  escape.start(20);
  const QMessageBox::StandardButtons flags = SB::Ok | SB::Cancel;
  // Default and escape buttons are given the opposite roles in these two calls. Escape returns Ok
  // in the first and Cancel in the second, so the result follows the last argument and not the
  // default button.
  EXPECT_EQ(CustomMessageBox::warning(nullptr, "t", "x", flags, SB::Cancel, SB::Ok), SB::Ok);
  EXPECT_EQ(CustomMessageBox::warning(nullptr, "t", "x", flags, SB::Ok, SB::Cancel), SB::Cancel);
  EXPECT_EQ(CustomMessageBox::messageBox(nullptr, "t", "x", flags, SB::Ok, QMessageBox::Warning),
            SB::Cancel);
}

TEST(CustomMessageBox, CriticalWithoutParentIsTitledWithTheApplicationNameInBothForms) {
  App();
  for (Form form : {Form::kPreviewer, Form::kPlayer}) {
    SCOPED_TRACE(form == Form::kPlayer ? "player" : "previewer");
    // With no text given, the answerer presses the first visible button that has a text, here the
    // single OK.
    ModalAnswerer answer;
    // The trailing NoButton is what separates the previewer's call from the player's. Neither
    // passes a title, so the application's name has to be filled in by the box.
    const SB result = form == Form::kPreviewer
                          ? CustomMessageBox::critical(nullptr, "Stitch thread failed: 3", SB::Ok,
                                                       SB::Ok, SB::NoButton)
                          : CustomMessageBox::critical(nullptr, "Stitch thread failed: 3", SB::Ok,
                                                       SB::Ok);
    EXPECT_EQ(result, SB::Ok);
    ASSERT_EQ(answer.answered().size(), 1);
    EXPECT_EQ(answer.answered()[0].title, QCoreApplication::applicationName());
    EXPECT_EQ(answer.answered()[0].text, "Stitch thread failed: 3");
    EXPECT_EQ(answer.answered()[0].buttons, QStringList{"OK"});
  }
}

TEST(CustomMessageBox, CentredOnItsParent) {
  App();
  QWidget parent;
  parent.setGeometry(100, 120, 800, 600);
  parent.show();
  // The parent has to be on screen before the box opens, so that the geometry the box centres on
  // is the one read again at the end.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
  QRect boxGeometry;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    QWidget* box = QApplication::activeModalWidget();
    if (box == nullptr || !box->isVisible()) return;
    // Stopped before processEvents below, which could otherwise deliver another tick and run this
    // handler a second time inside itself.
    timer.stop();
    box->resize(box->width() + 40, box->height() + 10);  // a resize re-centres
    // Lets the resize and the move that follows from it be handled before the geometry is read.
    QApplication::processEvents();
    boxGeometry = box->geometry();
    qobject_cast<QMessageBox*>(box)->button(QMessageBox::Ok)->click();
  });
  timer.start(20);
  CustomMessageBox::warning(&parent, "t", "text", SB::Ok, SB::Ok, SB::Ok);
  const QRect p = parent.geometry();
  // With the parent at x 100 and 800 wide, a box 300 wide belongs at 100 + (800 - 300) / 2 = 350.
  EXPECT_EQ(boxGeometry.x(), p.x() + (p.width() - boxGeometry.width()) / 2);
  EXPECT_EQ(boxGeometry.y(), p.y() + (p.height() - boxGeometry.height()) / 2);
}

TEST(CustomDialog, LayoutFixedSizeAndTheChoiceStoredWithoutOk) {
  App();
  GlobalSettings* settings = GlobalSettings::singleton();
  // The settings object is shared by the whole process, so the flag is cleared first; finding it
  // true at the end then proves that this dialog set it.
  settings->setDragSphereNoMoreRemind(false);
  // Ten characters repeated 40 times make 400, far too long for one line in a dialog under 800
  // pixels wide.
  CustomDialog dialog(":/no/icon", QString("long text ").repeated(40));
  EXPECT_EQ(dialog.windowTitle(), "Notice");
  EXPECT_EQ(dialog.layout()->sizeConstraint(), QLayout::SetFixedSize);
  auto* ok = dialog.findChild<QPushButton*>("okButton");
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(ok->text(), "OK");
  EXPECT_EQ(ok->cursor().shape(), Qt::PointingHandCursor);
  QLabel* icon = nullptr;
  QLabel* text = nullptr;
  // The labels are told apart by word wrap, which the text has and the icon lacks. If both or
  // neither wrapped, one pointer would stay null and the assertion below would stop the test.
  for (QLabel* l : dialog.findChildren<QLabel*>()) (l->wordWrap() ? text : icon) = l;
  ASSERT_TRUE(icon && text);
  EXPECT_EQ(icon->size(), QSize(32, 32));
  auto* box = dialog.findChild<QCheckBox*>();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), "Don't prompt again");

  // Queued now but fired from the event loop that exec() runs. The box is ticked and the dialog
  // then rejected, so the choice has to be stored without the OK button's help.
  QTimer::singleShot(50, [&] {
    box->setChecked(true);
    dialog.reject();  // the window's close control, not OK
  });
  // Shown before exec() so that its size can be noted and compared with the size after the dialog
  // has run.
  dialog.show();
  const QSize shown = dialog.size();
  EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize()) << "not resizable";
  EXPECT_EQ(dialog.exec(), QDialog::Rejected);
  EXPECT_EQ(dialog.size(), shown);
  EXPECT_LT(dialog.width(), 800) << "the long text wraps";
  EXPECT_TRUE(settings->dragShpereNoMoreRemid());
  // Reads the settings file itself, to show that the choice reached the disk and not just the
  // object in memory.
  EXPECT_NE(previewer_test::ReadFile(settings->fileName().toStdString())
                .find("drag_sphere_no_more_remind=true"),
            std::string::npos);
}

}  // namespace
