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
  for (SB b : order) all |= b;
  QList<SB> list;
  CustomMessageBox::buttonsFromStandardButtons(all, list);
  ASSERT_EQ(list.size(), 18);
  for (int i = 0; i < 18; ++i) EXPECT_EQ(list[i], order[i]) << i;

  QList<SB> some = {SB::Yes};  // appended to, never cleared
  CustomMessageBox::buttonsFromStandardButtons(SB::Ignore | SB::Retry | SB::Ok, some);
  EXPECT_EQ(some, (QList<SB>{SB::Yes, SB::Ok, SB::Retry, SB::Ignore}));
}

TEST(CustomMessageBox, ButtonTexts) {
  const std::pair<SB, const char*> cases[] = {
      {SB::NoButton, "NoButton"}, {SB::Ok, "OK"},           {SB::Save, "Save and Quit"},
      {SB::SaveAll, "Save All"},  {SB::Discard, "Quit"},    {SB::YesToAll, "Yes to All"},
      {SB::NoToAll, "No to All"}, {SB::RestoreDefaults, "RestoreDefaults"},
      {SB::Cancel, "Cancel"},     {SB::Ignore, "Ignore"},   {SB::Default, "Unknown"}, {SB::Escape, "Unknown"},
  };
  for (const auto& [button, text] : cases) {
    EXPECT_EQ(CustomMessageBox::buttonTextFromStandardButton(button), QString(text)) << text;
  }
}

TEST(CustomMessageBox, CloseQuestionQuitReturnsDiscard) {
  App();
  ModalAnswerer answer("Quit");
  const SB result = CustomMessageBox::warning(nullptr, "Close", "Save changes?",
                                              SB::Save | SB::Discard | SB::Cancel, SB::Save,
                                              SB::Cancel);
  EXPECT_EQ(result, SB::Discard);
  ASSERT_EQ(answer.answered().size(), 1);
  QStringList buttons = answer.answered()[0].buttons;
  buttons.sort();
  EXPECT_EQ(buttons, (QStringList{"Cancel", "Quit", "Save and Quit"}));
  EXPECT_EQ(answer.answered()[0].title, "Close");
}

TEST(CustomMessageBox, EscapeGivesTheEscapeButton) {
  App();
  // Escape as soon as the box is up; the box never gets a button press.
  QTimer escape;
  QObject::connect(&escape, &QTimer::timeout, [] {
    QWidget* box = QApplication::activeModalWidget();
    if (box != nullptr && box->isVisible()) QTest::keyClick(box, Qt::Key_Escape);
  });
  escape.start(20);
  EXPECT_EQ(CustomMessageBox::warning(nullptr, "t", "x", SB::Ok | SB::Cancel, SB::Ok, SB::Cancel),
            SB::Cancel);
}

TEST(CustomMessageBox, CriticalWithoutParentIsTitledWithTheApplicationName) {
  App();
  ModalAnswerer answer;
  EXPECT_EQ(CustomMessageBox::critical(nullptr, "Stitch thread failed: 3", SB::Ok, SB::Ok,
                                       SB::NoButton),
            SB::Ok);
  ASSERT_EQ(answer.answered().size(), 1);
  EXPECT_EQ(answer.answered()[0].title, QCoreApplication::applicationName());
  EXPECT_EQ(answer.answered()[0].text, "Stitch thread failed: 3");
}

TEST(CustomMessageBox, CentredOnItsParent) {
  App();
  QWidget parent;
  parent.setGeometry(100, 120, 800, 600);
  parent.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
  QRect boxGeometry;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    QWidget* box = QApplication::activeModalWidget();
    if (box == nullptr || !box->isVisible()) return;
    timer.stop();
    box->resize(box->width() + 40, box->height() + 10);  // a resize re-centres
    QApplication::processEvents();
    boxGeometry = box->geometry();
    qobject_cast<QMessageBox*>(box)->button(QMessageBox::Ok)->click();
  });
  timer.start(20);
  CustomMessageBox::warning(&parent, "t", "text", SB::Ok, SB::Ok, SB::Ok);
  const QRect p = parent.geometry();
  EXPECT_EQ(boxGeometry.x(), p.x() + (p.width() - boxGeometry.width()) / 2);
  EXPECT_EQ(boxGeometry.y(), p.y() + (p.height() - boxGeometry.height()) / 2);
}

TEST(CustomDialog, LayoutFixedSizeAndTheChoiceStoredWithoutOk) {
  App();
  GlobalSettings* settings = GlobalSettings::singleton();
  settings->setDragSphereNoMoreRemind(false);
  CustomDialog dialog(":/no/icon", QString("long text ").repeated(40));
  EXPECT_EQ(dialog.windowTitle(), "Notice");
  EXPECT_EQ(dialog.layout()->sizeConstraint(), QLayout::SetFixedSize);
  auto* ok = dialog.findChild<QPushButton*>("okButton");
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(ok->text(), "OK");
  EXPECT_EQ(ok->cursor().shape(), Qt::PointingHandCursor);
  QLabel* icon = nullptr;
  QLabel* text = nullptr;
  for (QLabel* l : dialog.findChildren<QLabel*>()) (l->wordWrap() ? text : icon) = l;
  ASSERT_TRUE(icon && text);
  EXPECT_EQ(icon->size(), QSize(32, 32));
  auto* box = dialog.findChild<QCheckBox*>();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), "Don't prompt again");

  QTimer::singleShot(50, [&] {
    box->setChecked(true);
    dialog.reject();  // the window's close control, not OK
  });
  dialog.show();
  const QSize shown = dialog.size();
  EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize()) << "not resizable";
  EXPECT_EQ(dialog.exec(), QDialog::Rejected);
  EXPECT_EQ(dialog.size(), shown);
  EXPECT_LT(dialog.width(), 800) << "the long text wraps";
  EXPECT_TRUE(settings->dragShpereNoMoreRemid());
  EXPECT_NE(previewer_test::ReadFile(settings->fileName().toStdString())
                .find("drag_sphere_no_more_remind=true"),
            std::string::npos);
}

}  // namespace
