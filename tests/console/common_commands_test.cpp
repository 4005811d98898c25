// The tab "通用指令" and the log-on buttons against the simulator: the log
// lines of each kind of operation, adding users, and the automatic adding
// loop with its stop, its re-entry and its end when the link or the window
// goes.
#include <QCheckBox>
#include <QDateEdit>
#include <QSpinBox>

#include "console/common_commands_page.h"
#include "console/console_text.h"
#include "console/user_group.h"
#include "console_fixture.h"

namespace rt8100::console::testing {
namespace {

class CommonTest : public SimConsoleTest {
 protected:
  // Logs on with the default passwords; the set commands need it.
  void LogOn() {
    Click("btnLinkOn");
    ASSERT_EQ(Msg().mid(Msg().size() - 2),
              (QStringList{QStringLiteral(" 权限确认成功"), QString()}));
  }
  // Runs the button and returns the edMsg lines it added.
  QStringList Run(const char* button) {
    const qsizetype mark = Msg().size();
    Click(button);
    return MsgFrom(mark);
  }
  void SetRange(int begin, int end) {
    Find<QSpinBox>("edBeginUserID")->setValue(begin);
    Find<QSpinBox>("edEndUserID")->setValue(end);
  }
  CommonCommandsPage* Page() { return Find<CommonCommandsPage>("TabSheet2"); }
  static QString AddLine(int n, const char* outcome) {
    return QStringLiteral(" 增加用户卡号:") + ZeroPad(n, 10) + QStringLiteral("用户ID:") +
           ZeroPad(n, 8) + QString::fromUtf8(outcome);
  }
};

TEST_F(CommonTest, DefaultsOfTheTab) {
  EXPECT_EQ(Text("edSysPwd"), QStringLiteral("9462"));
  EXPECT_EQ(Text("edKeyPwd"), QStringLiteral("539706"));
  EXPECT_EQ(Text("edUserPwd"), QStringLiteral("9462"));
  EXPECT_EQ(Text("edSetCardSn"), QStringLiteral("0000000000"));
  EXPECT_EQ(Text("edUserID"), QStringLiteral("00000001"));
  EXPECT_EQ(Find<QDateEdit>("edLimitDate")->date(), QDate(2099, 12, 30));
  EXPECT_EQ(Find<QComboBox>("edWeekGroup")->count(), 16);
  EXPECT_EQ(Find<QComboBox>("edWorkGroup")->count(), 4);
  EXPECT_EQ(Find<QSpinBox>("edUserPos")->maximum(), 10000);
  EXPECT_EQ(Find<QSpinBox>("edBeginUserID")->value(), 1);
  EXPECT_EQ(Find<QSpinBox>("edEndUserID")->value(), 2000);
  for (const char* hidden : {"Button70", "Button71", "edWithName"}) {
    EXPECT_TRUE(Find(hidden)->isHidden()) << hidden;
  }
  EXPECT_FALSE(Find<QCheckBox>("edWithName")->isChecked());

  // Which group list "时段限制" shows: {week list, workday list, label}.
  auto* kind = Find<QComboBox>("edLimitType");
  const bool shown[3][3] = {{true, false, true}, {false, true, true}, {false, false, false}};
  for (int i : {1, 2, 0}) {
    kind->setCurrentIndex(i);
    EXPECT_EQ(!Find("edWeekGroup")->isHidden(), shown[i][0]) << i;
    EXPECT_EQ(!Find("edWorkGroup")->isHidden(), shown[i][1]) << i;
    EXPECT_EQ(!Find("GroupLabel")->isHidden(), shown[i][2]) << i;
  }
}

TEST_F(CommonTest, SuccessLinesAndWhereTheyGo) {
  StartAndConnect();
  LogOn();
  const QStringList clock = Run("Button6");
  ASSERT_EQ(clock.size(), 2);
  EXPECT_TRUE(clock[0].startsWith(QStringLiteral(" 读取  日期："))) << clock[0].toStdString();
  EXPECT_TRUE(clock[0].contains(QStringLiteral(" 星期 ")));
  EXPECT_TRUE(clock[0].contains(QStringLiteral(" 时间：")));
  EXPECT_EQ(clock[1], QString());

  const QStringList set = Run("Button5");
  ASSERT_EQ(set.size(), 2);
  EXPECT_TRUE(
      set[0].startsWith(QStringLiteral(" 设置  日期：") + LogDateText(QDate::currentDate())))
      << set[0].toStdString();

  // The version line is the only one without a closing empty line.
  EXPECT_EQ(Run("Button88"), QStringList{QStringLiteral("读取设备型号版本:RT8100 SIM V1.0")});
  EXPECT_EQ(Run("Button17"), (QStringList{QStringLiteral(" 读取  用户数量：0"), QString()}));
  EXPECT_EQ(Run("Button30"), (QStringList{QStringLiteral(" 更改密码成功"), QString()}));
  EXPECT_EQ(Run("btnLinkOff"), (QStringList{QStringLiteral(" 取消权限成功"), QString()}));
  EXPECT_TRUE(Err().isEmpty());
}

TEST_F(CommonTest, RefusalsByTheControllerAreWordedPerCode) {
  StartAndConnect({QStringLiteral("--user-capacity"), QStringLiteral("1"),
                   QStringLiteral("--no-version-command")});
  // A wrong password goes to edMsg only.
  SetText("edSysPwd", QStringLiteral("1111"));
  EXPECT_EQ(Run("btnLinkOn"), (QStringList{QStringLiteral(" 权限确认失败"), QString()}));
  EXPECT_TRUE(Err().isEmpty());
  SetText("edSysPwd", QStringLiteral("9462"));
  LogOn();

  // {button, card number, user ID, the line, also in the error pane}
  const struct {
    const char* button;
    const char* card;
    const char* user_id;
    const char* line;
    bool error_pane;
  } cases[] = {
      {"Button88", "", "", "设备无读取型号版本命令", true},
      {"Button10", "", "", " 删除所有用户,用户已空", true},
      {"Button9", "0000000000", "", " 按卡号删除用户,卡号:0000000000 全空", true},
      {"Button3", "0000000000", "00000001", " 增加用户卡号:0000000000用户ID:00000001成功", false},
      {"Button19", "", "00000003", " 按用户ID删除用户,用户ID:00000003 无该用户", true},
      {"Button9", "0000000005", "", " 按卡号删除用户,卡号:0000000005 无该用户", true},
      {"Button3", "0000000000", "00000002", " 增加用户卡号:0000000000用户ID:00000002失败", true},
      {"Button3", "0000000001", "00000002", " 增加用户卡号:0000000001用户ID:00000002 已满", true},
      {"Button29", "", "",
       " 读取第1位用户信息:卡号:0000000000 用户ID:00000001 密码:9462 用户类型:40"
       " 用户有效期:2099-12-30",
       false},
  };
  // "删除所有用户" asks first; the question is the grant window tests' subject.
  auto* users = window_->findChild<UserGroup*>();
  ASSERT_NE(users, nullptr);
  users->SetWriteConfirm([](QWidget*, const WriteQuestion&) {
    return jobs::WriteGoAhead{true, false};
  });
  for (const auto& c : cases) {
    if (*c.card) SetText("edSetCardSn", QString::fromLatin1(c.card));
    if (*c.user_id) SetText("edUserID", QString::fromLatin1(c.user_id));
    const QString line = QString::fromUtf8(c.line);
    const QString button = QString::fromLatin1(c.button);
    // The version read closes with no empty line; reading by position opens with a blank.
    QStringList expected{line, QString()};
    if (button == QStringLiteral("Button88")) expected = QStringList{line};
    if (button == QStringLiteral("Button29")) expected.prepend(QStringLiteral(" "));
    const qsizetype errors = Err().size();
    EXPECT_EQ(Run(c.button), expected) << c.button;
    EXPECT_EQ(Err().mid(errors), c.error_pane ? QStringList{line} : QStringList{}) << c.button;
  }
  EXPECT_EQ(window_->LastResult(), 0);
}

TEST_F(CommonTest, LinkFailuresAreWordedAndGoWhereTheTableSays) {
  StartAndConnect({QStringLiteral("--drop-every"), QStringLiteral("1")});
  // {button, lines in edMsg, also in the error pane}
  const struct {
    const char* button;
    QStringList lines;
    bool error_pane;
  } cases[] = {
      {"btnLinkOn", {QStringLiteral(" 权限确认失败"), QString()}, false},
      {"Button6", {QStringLiteral(" 读取时间失败！"), QString()}, true},
      {"Button5", {QStringLiteral(" 设置时间失败"), QString()}, false},
      {"Button88", {QStringLiteral("读取型号版本失败")}, true},
      {"Button17", {QStringLiteral(" 读取用户数量失败！"), QString()}, false},
      {"Button29", {QStringLiteral(" "), QStringLiteral(" 读取用户信息失败"), QString()}, false},
  };
  for (const auto& c : cases) {
    const qsizetype errors = Err().size();
    EXPECT_EQ(Run(c.button), c.lines) << c.button;
    EXPECT_EQ(Err().mid(errors), c.error_pane ? QStringList{c.lines[0]} : QStringList{})
        << c.button;
  }
  EXPECT_EQ(window_->LastResult(), -1);
}

TEST_F(CommonTest, AddUserAdvancesTheUserIdAndSendsTheSelectedType) {
  StartAndConnect();
  LogOn();
  SetText("edSetCardSn", QStringLiteral("0000123456"));
  SetText("edUserID", QStringLiteral("00000009"));
  Find<QComboBox>("edLimitType")->setCurrentIndex(1);  // 2.工作时限
  Find<QComboBox>("edWorkGroup")->setCurrentIndex(2);  // 工作日三
  Find<QDateEdit>("edLimitDate")->setDate(QDate(2031, 5, 6));
  EXPECT_EQ(
      Run("Button3"),
      (QStringList{QStringLiteral(" 增加用户卡号:0000123456用户ID:00000009成功"), QString()}));
  EXPECT_EQ(Text("edUserID"), QStringLiteral("00000010"));

  // The same card again fails and leaves the fields as they are.
  SetText("edUserID", QStringLiteral("00000009"));
  Run("Button3");
  EXPECT_EQ(Text("edUserID"), QStringLiteral("00000009"));

  SetText("edSetCardSn", QStringLiteral("00000000AB"));
  SetText("edUserID", QStringLiteral("00000020"));
  Find<QComboBox>("edLimitType")->setCurrentIndex(2);  // 3.特权, whatever list was shown
  Run("Button3");

  Find<QSpinBox>("edUserPos")->setValue(1);
  EXPECT_EQ(
      Run("Button29"),
      (QStringList{QStringLiteral(" "),
                   QStringLiteral(" 读取第1位用户信息:卡号:0000123456 用户ID:00000009 密码:9462"
                                  " 用户类型:82 用户有效期:2031-05-06"),
                   QString()}));
  Find<QSpinBox>("edUserPos")->setValue(2);
  EXPECT_TRUE(Run("Button29")[1].contains(QStringLiteral(" 用户类型:C0 ")));
  Find<QSpinBox>("edUserPos")->setValue(5);
  EXPECT_EQ(Run("Button29"),
            (QStringList{QStringLiteral(" "), QStringLiteral(" 第5位无用户信息"), QString()}));
  EXPECT_EQ(window_->LastResult(), 229);
}

TEST_F(CommonTest, UserIdAdvancedPastEightDigitsFailsTheNextAdd) {
  StartAndConnect();
  LogOn();
  SetText("edSetCardSn", QStringLiteral("0000000001"));
  SetText("edUserID", QStringLiteral("99999999"));
  Run("Button3");
  // Nine digits, shown whole: a cut text would be another, valid user ID.
  EXPECT_EQ(Text("edUserID"), QStringLiteral("100000000"));
  SetText("edSetCardSn", QStringLiteral("0000000002"));
  EXPECT_EQ(
      Run("Button3"),
      (QStringList{QStringLiteral(" 增加用户卡号:0000000002用户ID:100000000失败"), QString()}));
  EXPECT_EQ(Text("edUserID"), QStringLiteral("100000000"));

  // Typing still stops at eight digits once the field holds eight again.
  auto* user_id = Edit("edUserID");
  user_id->clear();
  TypeAndLeave(user_id, QStringLiteral("123456789"));
  EXPECT_EQ(Text("edUserID"), QStringLiteral("12345678"));
}

TEST_F(CommonTest, ShortLayoutShowsPasswordTypeAndExpiryEmpty) {
  StartAndConnect({QStringLiteral("--user-layout"), QStringLiteral("short")});
  LogOn();
  SetText("edSetCardSn", QStringLiteral("0000123456"));
  SetText("edUserID", QStringLiteral("00000001"));
  Run("Button3");
  EXPECT_EQ(Run("Button29"),
            (QStringList{QStringLiteral(" "),
                         QStringLiteral(" 读取第1位用户信息:卡号:0000123456 用户ID:00000001 密码:"
                                        " 用户类型: 用户有效期:"),
                         QString()}));
}

TEST_F(CommonTest, AutomaticAddingRanges) {
  StartAndConnect();
  LogOn();
  SetRange(5, 3);
  EXPECT_TRUE(Run("Button86").isEmpty());
  EXPECT_FALSE(Page()->AutoAddRunning());

  SetRange(7, 7);
  EXPECT_EQ(Run("Button86"), QStringList{AddLine(7, "成功")});  // no closing empty line
  SetRange(7, 8);
  EXPECT_EQ(Run("Button86"), (QStringList{AddLine(7, "失败"), AddLine(8, "成功")}));
  EXPECT_EQ(Err(), QStringList{AddLine(7, "失败")});
}

TEST_F(CommonTest, StopEndsTheLoopAndASecondStartIsIgnored) {
  StartAndConnect();
  LogOn();
  SetRange(1, 2000);
  const qsizetype mark = Msg().size();
  // Between users: press start again after the first user, stop after the third.
  EveryPass([this, mark] {
    const qsizetype added = Msg().size() - mark;
    if (added == 1) Click("Button86");
    if (added >= 3) {
      Click("Button87");
      return true;
    }
    return false;
  });
  Click("Button86");
  EXPECT_FALSE(Page()->AutoAddRunning());
  const QStringList lines = MsgFrom(mark);
  ASSERT_GE(lines.size(), 3);
  ASSERT_LE(lines.size(), 5);  // the stop acts at the next pass, not after 2000 users
  for (qsizetype i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i], AddLine(static_cast<int>(i) + 1, "成功"));
  }
  EXPECT_TRUE(Err().isEmpty());
}

TEST_F(CommonTest, LoopEndsBeforeTheLinkCloses) {
  StartAndConnect();
  LogOn();
  SetRange(1, 2000);
  const qsizetype mark = Msg().size();
  EveryPass([this, mark] {
    if (Msg().size() - mark < 2) return false;
    Click("btnClosePort");
    return true;
  });
  Click("Button86");
  EXPECT_FALSE(Page()->AutoAddRunning());
  EXPECT_FALSE(TabsShown());
  EXPECT_EQ(Msg().back(), QStringLiteral("与“127.0.0.1”连接断开"));
  EXPECT_TRUE(Err().isEmpty());  // no add was tried on the closed link
}

TEST_F(CommonTest, LoopEndsWhenTheWindowCloses) {
  StartAndConnect();
  LogOn();
  SetRange(1, 2000);
  const qsizetype mark = Msg().size();
  EveryPass([this, mark] {
    if (Msg().size() - mark < 2) return false;
    window_->close();
    return true;
  });
  Click("Button86");
  EXPECT_FALSE(Page()->AutoAddRunning());
  EXPECT_LE(Msg().size() - mark, 4);
}

}  // namespace
}  // namespace rt8100::console::testing
