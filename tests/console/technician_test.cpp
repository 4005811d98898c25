// What a service technician meets beyond the log texts: controller texts in
// Chinese, fields that keep out what their filter refuses whatever brings it,
// and the status bar that explains a failure line.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QLabel>

#include "console_fixture.h"
#include "support/peer.h"

namespace rt8100::console::testing {
namespace {

class TechnicianTest : public SimConsoleTest {
 protected:
  QString Status() const { return Find<QLabel>("StatusBar1")->text(); }
};

TEST_F(TechnicianTest, ChineseVersionTextIsDecodedOnce) {
  StartAndConnect({QStringLiteral("--version-text"), QStringLiteral("门禁控制器V1.6")});
  const qsizetype mark = Msg().size();
  Click("Button88");
  EXPECT_EQ(MsgFrom(mark), QStringList{QStringLiteral("读取设备型号版本:门禁控制器V1.6")});
}

TEST_F(TechnicianTest, ChineseUserNameIsDecodedOnce) {
  // A controller whose named read answers with 张三 (GB2312 D5C5 C8FD).
  test::TcpPeer peer;
  peer.Start([](const std::string&) {
    return std::vector<test::PeerAction>{
        {test::ReplyFrame(0, "1234560000010000D5C5C8FD00000000"), 0}};
  });
  ASSERT_TRUE(ConnectTcp(peer.port()));
  Find<QCheckBox>("edWithName")->setChecked(true);
  const qsizetype mark = Msg().size();
  Click("Button29");
  const QStringList lines = MsgFrom(mark);
  ASSERT_EQ(lines.size(), 3);
  EXPECT_TRUE(lines[1].endsWith(QStringLiteral("  姓名:张三"))) << lines[1].toStdString();
  peer.Stop();
}

TEST_F(TechnicianTest, FilteredFieldsKeepOutCommittedAndPastedText) {
  QLineEdit* week_start = window_->WeekTimeEdits()[0][0];
  // {field, text brought in, text the field holds}
  const struct {
    QLineEdit* field;
    const char* brought;
    const char* held;
  } cases[] = {
      {Edit("edSetCardSn"), "中G", ""},
      {Edit("edSetCardSn"), "12ab中", "12AB"},
      {Edit("edUserID"), "中G78", "78"},
      {Edit("edSysPwd"), "9a4", "94"},
      {week_start, "中8:3o0", "8:30"},
      {Edit("edSendData"), "f2 e0中00", "F2E000"},
      {Edit("edCID2"), "zz", ""},
  };
  for (const auto& c : cases) {
    const QString brought = QString::fromUtf8(c.brought);
    const QString held = QString::fromUtf8(c.held);
    const std::string name = c.field->objectName().toStdString();

    // An input method's committed text.
    c.field->clear();
    c.field->setFocus();
    QInputMethodEvent commit;
    commit.setCommitString(brought);
    QCoreApplication::sendEvent(c.field, &commit);
    EXPECT_EQ(c.field->text(), held) << name << " committed " << c.brought;

    // A paste by the shortcut.
    c.field->clear();
    QApplication::clipboard()->setText(brought);
    QTest::keyClick(c.field, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(c.field->text(), held) << name << " pasted " << c.brought;
  }
}

TEST_F(TechnicianTest, EditingShortcutsPassTheKeyFilters) {
  // Click, select all, type: the typed digits replace a full field.
  QLineEdit* card = Edit("edSetCardSn");
  card->setText(QStringLiteral("0000000001"));
  QTest::keyClick(card, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(card, QStringLiteral("7f"));
  EXPECT_EQ(card->text(), QStringLiteral("7F"));
  // Undo brings the full field back; Home and typing then inserts in front
  // of the text of a field that has room.
  QTest::keyClick(card, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(card->text(), QStringLiteral("0000000001"));
  QLineEdit* user_id = Edit("edUserID");
  user_id->setText(QStringLiteral("12"));
  QTest::keyClick(user_id, Qt::Key_Home);
  QTest::keyClick(user_id, Qt::Key_9);
  EXPECT_EQ(user_id->text(), QStringLiteral("912"));
}

TEST_F(TechnicianTest, StatusBarExplainsARefusal) {
  StartAndConnect();
  // Not logged on: the controller refuses the clock setting with 7. The log
  // line stays the Part's, the status bar gives the reason, and LastResult
  // keeps what it held (the clock setting does not store it).
  const CommandResult before = window_->LastResult();
  const qsizetype mark = Msg().size();
  Click("Button5");
  EXPECT_EQ(MsgFrom(mark), (QStringList{QStringLiteral(" 设置时间失败"), QString()}));
  EXPECT_EQ(Status(), QStringLiteral("设置时间：错误号:7,命令无权限"));
  EXPECT_EQ(window_->LastResult(), before);

  Click("Button6");
  EXPECT_EQ(Status(), QStringLiteral("读取时间：成功"));
  EXPECT_EQ(window_->LastResult(), 0);
}

}  // namespace
}  // namespace rt8100::console::testing
