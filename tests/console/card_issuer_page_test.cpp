// The card issuer in the main window: its port group and the reader format
// lists on "通讯端口", the "读卡号" group on "通用指令", against the emulated
// issuer on a pseudo-terminal and the simulator over TCP.
#include <QRegularExpression>
#include <QTemporaryDir>
#include <string>

#include "cardissuer/card_number.h"
#include "console_fixture.h"
#include "sim/issuer_emulator.h"

namespace rt8100::console::testing {
namespace {

class IssuerTest : public SimConsoleTest {
 protected:
  void SetUp() override {
    SimConsoleTest::SetUp();
    ASSERT_TRUE(dir_.isValid());
    path_ = dir_.filePath(QStringLiteral("issuer"));
    std::string error;
    ASSERT_TRUE(emulator_.Open(path_.toStdString(), error)) << error;
  }

  QComboBox* Combo(const char* name) const { return Find<QComboBox>(name); }

  // "连接端口" of the issuer group on the emulated issuer's port.
  void ConnectIssuer() {
    Combo("cbCRPort")->setCurrentText(path_);
    Click("Button1");
    ASSERT_TRUE(issuer_.IsOpen());
  }

  // The issuer sends bytes; back once they wait in the port's input queue
  // (pseudo-terminal writes reach the reader a little after the write).
  void Present(const std::string& bytes) {
    ASSERT_TRUE(emulator_.PresentLine(bytes));
    const int count = static_cast<int>(bytes.size());
    ASSERT_TRUE(QTest::qWaitFor(
        [this, count] { return issuer_.serial_port().InputWaiting() >= count; }, 5000));
  }

  void SetFormat(CardType card_type, CodeType code_type) {
    Combo("edCardType")->setCurrentIndex(card_type);
    Combo("edCodeType")->setCurrentIndex(code_type);
  }

  QTemporaryDir dir_;
  QString path_;
  sim::IssuerEmulator emulator_;
};

QStringList Texts(const QComboBox* combo) {
  QStringList texts;
  for (int i = 0; i < combo->count(); ++i) texts << combo->itemText(i);
  return texts;
}

TEST_F(IssuerTest, ControlsAtStart) {
  auto* port = Combo("cbCRPort");
  ASSERT_GE(port->count(), 50);
  EXPECT_EQ(port->itemText(port->count() - 50), QStringLiteral("COM1"));
  EXPECT_EQ(port->itemText(port->count() - 1), QStringLiteral("COM50"));
  EXPECT_TRUE(port->isEditable());
  EXPECT_EQ(port->currentText(), QStringLiteral("COM1"));
  EXPECT_EQ(Texts(Combo("cbCRBaudRate")),
            (QStringList{QStringLiteral("4800"), QStringLiteral("9600"), QStringLiteral("19200"),
                         QStringLiteral("38400")}));
  EXPECT_EQ(Combo("cbCRBaudRate")->currentText(), QStringLiteral("9600"));
  EXPECT_TRUE(Find("Button1")->isEnabled());
  EXPECT_TRUE(Find("Button2")->isEnabled());
  EXPECT_FALSE(Find("btnReadCard1")->isEnabled());
  EXPECT_TRUE(Text("edCardSn").isEmpty());

  EXPECT_EQ(Texts(Combo("edCardType")),
            (QStringList{QStringLiteral("0-支持26BIT"), QStringLiteral("1-支持36BIT"),
                         QStringLiteral("2-支持44BIT"), QStringLiteral("3-支持34BIT")}));
  EXPECT_EQ(Combo("edCardType")->currentIndex(), 2);
  ASSERT_EQ(Combo("edCodeType")->count(), kCodeTypeCount);
  for (int i = 0; i < kCodeTypeCount; ++i) {
    EXPECT_EQ(Combo("edCodeType")->itemText(i).toStdString(), kCodeTypeItems[i]) << i;
  }
  EXPECT_EQ(Combo("edCodeType")->currentText(),
            QStringLiteral("3-除去校验位,取低位3字节,高位补0        ,TYPE=3X"));
  // The controller's reader format buttons act on the link whenever pressed.
  EXPECT_TRUE(Find("Button41")->isEnabled());
  EXPECT_TRUE(Find("Button7")->isEnabled());

  EXPECT_EQ(Texts(Combo("cbReadDevType")),
            (QStringList{QStringLiteral("0-发卡器"), QStringLiteral("1-门禁控制器")}));
  EXPECT_EQ(Combo("cbReadDevType")->currentIndex(), 1);
  EXPECT_FALSE(Find("GroupBoxReadCard")->isHidden());
  EXPECT_TRUE(Find("TabSheet2")->isAncestorOf(Find("btnReadCardNo")));
}

// The command line's --issuer: the port is offered at start, so one press
// of "连接端口" opens it.
TEST_F(IssuerTest, APreselectedPortConnectsWithOnePress) {
  ConsoleSettings settings;
  settings.issuer_port = path_;
  window_ = std::make_unique<TfrmTestMain>(link_, client_, issuer_, settings);
  EXPECT_EQ(Combo("cbCRPort")->currentText(), path_);
  Click("Button1");
  EXPECT_TRUE(issuer_.IsOpen());
}

TEST_F(IssuerTest, ConnectReadCardsAndDisconnect) {
  ConnectIssuer();
  EXPECT_EQ(Msg(), (QStringList{QStringLiteral(" 初始化串口") + path_ + QStringLiteral("成功!"),
                                QString()}));
  EXPECT_TRUE(Find("btnReadCard1")->isEnabled());
  const QStringList log = Msg();

  // Nothing received: both fields stay and nothing is logged.
  Click("btnReadCard1");
  EXPECT_TRUE(Text("edCardSn").isEmpty());
  EXPECT_EQ(Text("edSetCardSn"), QStringLiteral("0000000000"));

  // The lists' indices are the format and the method of the decoding.
  const struct {
    CardType card_type;
    CodeType code_type;
    const char* line;
    const char* number;
  } cases[] = {
      {kInitialCardType, kInitialCodeType, "~30000012345640\r\n", "0000123456"},
      {kCardType36Bit, 0, "~30000012345640\r\n", "080091A2B1"},
      {kCardType26Bit, 4, "~300089ABCDEF30\r\n", "0000ABCDEF"},
      {kCardType34Bit, 0, "~300089ABCDEF30\r\n", "0113579BDF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    SetFormat(c.card_type, c.code_type);
    Present(c.line);
    Click("btnReadCard1");
    EXPECT_EQ(Text("edCardSn"), QLatin1String(c.number));
    EXPECT_EQ(Text("edSetCardSn"), QLatin1String(c.number));
  }

  // A wrong check byte is used up without a word; the next press takes the
  // card after it.
  SetFormat(kCardType44Bit, 1);
  Present("~30000012345641\r\n~300089ABCDEF30\r\n");
  Click("btnReadCard1");
  EXPECT_EQ(Text("edCardSn"), QStringLiteral("0113579BDF"));
  EXPECT_EQ(Text("edSetCardSn"), QStringLiteral("0113579BDF"));
  Click("btnReadCard1");
  EXPECT_EQ(Text("edCardSn"), QStringLiteral("0089ABCDEF"));
  EXPECT_EQ(Msg(), log);
  EXPECT_TRUE(Err().isEmpty());

  // "清除屏幕" empties the issuer's field, not the user's card number.
  Click("Button44");
  EXPECT_TRUE(Text("edCardSn").isEmpty());
  EXPECT_EQ(Text("edSetCardSn"), QStringLiteral("0089ABCDEF"));

  // The line names the port that was closed, not what the field shows now.
  Combo("cbCRPort")->setCurrentText(QStringLiteral("COM9"));
  Click("Button2");
  EXPECT_EQ(Msg(), (QStringList{QStringLiteral(" 关闭串口") + path_ + QStringLiteral("成功!"),
                                QString()}));
  EXPECT_FALSE(Find("btnReadCard1")->isEnabled());
  EXPECT_FALSE(issuer_.IsOpen());
  EXPECT_TRUE(Err().isEmpty());

  // With nothing held, a second "断开端口" reports a failure, not a close.
  Click("Button2");
  EXPECT_EQ(Err(), QStringList{QStringLiteral(" 关闭串口COM9失败!")});
}

TEST_F(IssuerTest, OpenFailureLogsInBothPanes) {
  const QString missing = dir_.filePath(QStringLiteral("no-such-tty"));
  Combo("cbCRPort")->setCurrentText(missing);
  Click("Button1");
  const QString line = QStringLiteral(" 初始化串口") + missing + QStringLiteral("失败!");
  EXPECT_EQ(Msg(), (QStringList{line, QString()}));
  EXPECT_EQ(Err(), QStringList{line});
  EXPECT_FALSE(Find("btnReadCard1")->isEnabled());
}

TEST_F(IssuerTest, ClosingTheWindowLetsThePortGo) {
  ConnectIssuer();
  window_.reset();
  EXPECT_FALSE(issuer_.IsOpen());
  // Given back, not just closed: the port opens again at once.
  EXPECT_GE(OpenCardIssuer(issuer_, path_.toStdString(), 9600), 1);
  CloseCardIssuer(issuer_);
}

TEST_F(IssuerTest, ReadCardNoFromTheIssuer) {
  StartAndConnect();
  ConnectIssuer();
  Combo("cbReadDevType")->setCurrentIndex(0);
  const QStringList log = Msg();

  Click("btnReadCardNo");
  EXPECT_EQ(window_->LastResult(), -1);
  EXPECT_EQ(Msg(), log);
  EXPECT_EQ(Text("edSetCardSn"), QStringLiteral("0000000000"));

  Present("~30000012345640\r\n");
  Click("btnReadCardNo");
  EXPECT_EQ(window_->LastResult(), 0);
  // One line, no closing empty line; the issuer's own field is not touched.
  EXPECT_EQ(Msg(), log + QStringList{QStringLiteral("读卡卡号：0000123456")});
  EXPECT_EQ(Text("edSetCardSn"), QStringLiteral("0000123456"));
  EXPECT_TRUE(Text("edCardSn").isEmpty());
  EXPECT_TRUE(Err().isEmpty());
}

TEST_F(IssuerTest, ReadCardNoFromTheController) {
  // The demo's records, each read once: card events give their number, every
  // other record is read and passed over without a word, and the end is said
  // in both panes. No press adds an empty line.
  StartAndConnect({QStringLiteral("--demo")});
  const QRegularExpression card_line(QStringLiteral("^读卡卡号：([0-9A-F]{10})$"));
  int cards = 0;
  int others = 0;
  for (int press = 0; press < 500; ++press) {
    SCOPED_TRACE(press);
    const qsizetype mark = Msg().size();
    const QString before = Text("edSetCardSn");
    Click("btnReadCardNo");
    const CommandResult result = window_->LastResult();
    const QStringList added = MsgFrom(mark);
    if (result == 228) {
      EXPECT_EQ(added, QStringList{QStringLiteral("读卡卡号：已空")});
      break;
    }
    if (result == 0) {
      ++cards;
      ASSERT_EQ(added.size(), 1);
      const auto match = card_line.match(added[0]);
      ASSERT_TRUE(match.hasMatch()) << added[0].toStdString();
      EXPECT_EQ(Text("edSetCardSn"), match.captured(1));
    } else {
      ++others;
      EXPECT_EQ(result, -3);
      EXPECT_TRUE(added.isEmpty());
      EXPECT_EQ(Text("edSetCardSn"), before);
    }
  }
  ASSERT_EQ(window_->LastResult(), 228);
  EXPECT_GT(cards, 0);
  EXPECT_GT(others, 0);
  EXPECT_EQ(Err(), QStringList{QStringLiteral("读卡卡号：已空")});
  EXPECT_TRUE(Text("edCardSn").isEmpty());
}

}  // namespace
}  // namespace rt8100::console::testing
