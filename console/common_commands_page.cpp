#include "console/common_commands_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QDateTime>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "cardissuer/card_issuer.h"
#include "commands/logon.h"
#include "commands/users.h"
#include "console/console_text.h"
#include "console/grant_windows.h"
#include "console/key_filter.h"
#include "console/spin_edit.h"
#include "console/window_job_host.h"
#include "jobs/auto_add_users.h"

namespace rt8100::console {

namespace {

template <int kWidth>
QString PadTo(const QString& text) {
  return LeftPadField(text, kWidth);
}

QLineEdit* FilteredEdit(QWidget* parent, const char* name, int max_length, CharFilter filter,
                        FieldNormaliser on_leave, const QString& text) {
  auto* edit = new QLineEdit(text, parent);
  edit->setObjectName(QLatin1String(name));
  edit->setMaxLength(max_length);
  new KeyFilter(edit, filter, on_leave);
  return edit;
}

QPushButton* Button(QWidget* parent, const char* name, const QString& caption) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(QLatin1String(name));
  return button;
}

QGroupBox* Group(QWidget* parent, const char* name, const QString& caption) {
  auto* group = new QGroupBox(caption, parent);
  group->setObjectName(QLatin1String(name));
  return group;
}

Date ToDate(const QDate& date) { return Date{date.year(), date.month(), date.day()}; }

std::string Text(const QLineEdit* edit) { return edit->text().toStdString(); }

QString Q(const std::string& text) { return QString::fromStdString(text); }

// The date format of the expiry picker: the operator's short format, with
// the year always in four digits so that 2099 cannot be read back as 1999.
QString PickerDateFormat() {
  QString format = QLocale().dateFormat(QLocale::ShortFormat);
  if (!format.contains(QLatin1String("yyyy"))) {
    format.replace(QLatin1String("yy"), QLatin1String("yyyy"));
  }
  return format;
}

}  // namespace

CommonCommandsPage::CommonCommandsPage(ConsoleHost& host, QWidget* parent)
    : QWidget(parent), host_(host) {
  setObjectName(QStringLiteral("TabSheet2"));
  const ConsoleSettings& settings = host.Settings();
  auto* left = new QVBoxLayout;
  left->addWidget(BuildPasswordGroup(settings));
  left->addWidget(BuildClockGroup());
  auto* grant_row = new QHBoxLayout;
  auto* export_button = Button(this, "Button12", QStringLiteral("导出权限"));
  auto* import_button = Button(this, "Button13", QStringLiteral("导入权限"));
  connect(export_button, &QPushButton::clicked, this, &CommonCommandsPage::Button12Click);
  connect(import_button, &QPushButton::clicked, this, &CommonCommandsPage::Button13Click);
  grant_row->addWidget(export_button);
  grant_row->addWidget(import_button);
  left->addLayout(grant_row);
  left->addStretch(1);

  // Built column by column, left to right: the order of creation is the
  // order of the Tab key.
  // The "读卡号" group sits under the user fields whose card number it fills.
  auto* middle = new QVBoxLayout;
  middle->addWidget(BuildUserGroup(settings), 1);
  middle->addWidget(BuildReadCardGroup());

  auto* right = new QVBoxLayout;
  right->addWidget(BuildReadUserGroup());
  right->addWidget(BuildAutoAddGroup());
  right->addStretch(1);

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addLayout(left, 0);
  layout->addLayout(middle, 1);
  layout->addLayout(right, 0);

  connect(&host.events(), &ConsoleEvents::CardNumberRead, this,
          &CommonCommandsPage::SetCardNumberText);
  connect(&host.events(), &ConsoleEvents::StopRequested, this, &CommonCommandsPage::StopAutoAdd);
  CreateGrantWindows();
}

CommonCommandsPage::~CommonCommandsPage() = default;

QWidget* CommonCommandsPage::BuildReadCardGroup() {
  auto* group = Group(this, "GroupBoxReadCard", QStringLiteral("读卡号"));
  cbReadDevType = new QComboBox(group);
  cbReadDevType->setObjectName(QStringLiteral("cbReadDevType"));
  cbReadDevType->addItems({QStringLiteral("0-发卡器"), QStringLiteral("1-门禁控制器")});
  cbReadDevType->setCurrentIndex(1);
  auto* read = Button(group, "btnReadCardNo", QStringLiteral("读卡号"));
  connect(read, &QPushButton::clicked, this, &CommonCommandsPage::btnReadCardNoClick);
  auto* row = new QHBoxLayout(group);
  row->addWidget(new QLabel(QStringLiteral("读卡设备类型"), group));
  row->addWidget(cbReadDevType, 1);
  row->addWidget(read);
  return group;
}

void CommonCommandsPage::btnReadCardNoClick() {
  std::string number;
  const CommandResult result =
      cbReadDevType->currentIndex() == 0
          ? host_.ReadIssuerCard(number)
          : ReadCardNumberFromController(host_.link(), host_.CurrentAddress(), number);
  host_.SetLastResult(result);
  if (result == 228) {
    host_.AddLog(2, QStringLiteral("读卡卡号：已空"));
  } else if (result == 0) {
    const QString text = QString::fromStdString(number);
    host_.AddLog(1, QStringLiteral("读卡卡号：") + text);
    SetCardNumberText(text);
  }
}

QWidget* CommonCommandsPage::BuildPasswordGroup(const ConsoleSettings& settings) {
  auto* group = Group(this, "GroupBox8", QStringLiteral("设备密码"));
  edSysPwd = FilteredEdit(group, "edSysPwd", 4, &DigitKeyFilter, &PadTo<4>,
                          settings.system_password);
  edKeyPwd = FilteredEdit(group, "edKeyPwd", 6, &DigitKeyFilter, &PadTo<6>,
                          settings.keyboard_password);
  auto* change = Button(group, "Button30", QStringLiteral("更改密码"));
  connect(change, &QPushButton::clicked, this, &CommonCommandsPage::Button30Click);
  auto* grid = new QGridLayout(group);
  grid->addWidget(new QLabel(QStringLiteral("系统密码"), group), 0, 0);
  grid->addWidget(edSysPwd, 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("键盘密码"), group), 1, 0);
  grid->addWidget(edKeyPwd, 1, 1);
  grid->addWidget(change, 2, 0, 1, 2);
  return group;
}

QWidget* CommonCommandsPage::BuildClockGroup() {
  auto* box = new QWidget(this);
  auto* group = Group(box, "GroupBox5", QStringLiteral("时间指令"));
  auto* read = Button(group, "Button6", QStringLiteral("读取时间"));
  auto* set = Button(group, "Button5", QStringLiteral("设置时间"));
  connect(read, &QPushButton::clicked, this, &CommonCommandsPage::Button6Click);
  connect(set, &QPushButton::clicked, this, &CommonCommandsPage::Button5Click);
  auto* row = new QHBoxLayout(group);
  row->addWidget(read);
  row->addWidget(set);
  auto* version = Button(box, "Button88", QStringLiteral("读版本号"));
  connect(version, &QPushButton::clicked, this, &CommonCommandsPage::Button88Click);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(group);
  column->addWidget(version);
  return box;
}

QWidget* CommonCommandsPage::BuildUserGroup(const ConsoleSettings& settings) {
  auto* group = Group(this, "GroupBox3", QStringLiteral("用户指令"));
  edSetCardSn = FilteredEdit(group, "edSetCardSn", 10, &CardKeyFilter, &PadTo<10>,
                             QStringLiteral("0000000000"));
  edUserID = FilteredEdit(group, "edUserID", 8, &DigitKeyFilter, &PadTo<8>,
                          QStringLiteral("00000001"));
  // Typing stops at eight digits again once the field holds eight or fewer.
  connect(edUserID, &QLineEdit::textChanged, this, [this](const QString& text) {
    if (text.size() <= 8) edUserID->setMaxLength(8);
  });
  edLimitDate = new QDateEdit(QDate(2099, 12, 30), group);
  edLimitDate->setObjectName(QStringLiteral("edLimitDate"));
  edLimitDate->setCalendarPopup(true);
  edLimitDate->setDisplayFormat(PickerDateFormat());
  edLimitType = new QComboBox(group);
  edLimitType->setObjectName(QStringLiteral("edLimitType"));
  edLimitType->addItems({QStringLiteral("1.星期时限"), QStringLiteral("2.工作时限"),
                         QStringLiteral("3.特权")});
  edWeekGroup = new QComboBox(group);
  edWeekGroup->setObjectName(QStringLiteral("edWeekGroup"));
  edWeekGroup->addItems(WeekGroupTexts());
  edWorkGroup = new QComboBox(group);
  edWorkGroup->setObjectName(QStringLiteral("edWorkGroup"));
  edWorkGroup->addItems(WorkGroupTexts());
  GroupLabel = new QLabel(QStringLiteral("时限组别"), group);
  GroupLabel->setObjectName(QStringLiteral("GroupLabel"));
  edUserPwd = FilteredEdit(group, "edUserPwd", 4, &DigitKeyFilter, &PadTo<4>,
                           settings.user_password);
  for (QWidget* w : {static_cast<QWidget*>(edWeekGroup), static_cast<QWidget*>(edWorkGroup),
                     static_cast<QWidget*>(GroupLabel)}) {
    // The two lists share one place; keep it when all three are hidden.
    QSizePolicy policy = w->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    w->setSizePolicy(policy);
  }
  edLimitType->setCurrentIndex(0);
  edWeekGroup->setCurrentIndex(0);
  edWorkGroup->setCurrentIndex(0);
  edWorkGroup->setVisible(false);
  connect(edLimitType, &QComboBox::currentIndexChanged, this,
          &CommonCommandsPage::edLimitTypeChange);

  auto* fields = new QGridLayout;
  int row = 0;
  auto add_row = [&](QWidget* label, QWidget* field) {
    fields->addWidget(label, row, 0);
    fields->addWidget(field, row, 1);
    ++row;
  };
  add_row(new QLabel(QStringLiteral("卡号"), group), edSetCardSn);
  add_row(new QLabel(QStringLiteral("用户ID"), group), edUserID);
  add_row(new QLabel(QStringLiteral("有效期"), group), edLimitDate);
  add_row(new QLabel(QStringLiteral("时段限制"), group), edLimitType);
  fields->addWidget(GroupLabel, row, 0);
  fields->addWidget(edWeekGroup, row, 1);
  fields->addWidget(edWorkGroup, row, 1);
  ++row;
  add_row(new QLabel(QStringLiteral("开门密码"), group), edUserPwd);
  fields->setRowStretch(row, 1);

  auto* buttons = new QVBoxLayout;
  const std::pair<const char*, QString> captions[] = {
      {"Button3", QStringLiteral("新增用户")},
      {"Button9", QStringLiteral("按卡号删除")},
      {"Button19", QStringLiteral("按用户ID删除")},
      {"Button10", QStringLiteral("删除所有用户")},
  };
  void (CommonCommandsPage::*handlers[])() = {
      &CommonCommandsPage::Button3Click, &CommonCommandsPage::Button9Click,
      &CommonCommandsPage::Button19Click, &CommonCommandsPage::Button10Click};
  for (int i = 0; i < 4; ++i) {
    auto* button = Button(group, captions[i].first, captions[i].second);
    connect(button, &QPushButton::clicked, this, handlers[i]);
    buttons->addWidget(button);
  }
  buttons->addStretch(1);

  auto* layout = new QHBoxLayout(group);
  layout->addLayout(fields, 1);
  layout->addLayout(buttons);
  return group;
}

QWidget* CommonCommandsPage::BuildReadUserGroup() {
  auto* group = Group(this, "GroupBox21", QStringLiteral("读取用户信息"));
  auto* count = Button(group, "Button17", QStringLiteral("读取用户数量"));
  edUserPos = new SpinEdit(1, 10000, 1, group);
  edUserPos->setObjectName(QStringLiteral("edUserPos"));
  auto* at = Button(group, "Button29", QStringLiteral("按位置读取"));
  // Readers by key and the named layout: part of the form, shown only when
  // the settings ask for them (finding one user without scanning positions).
  auto* by_card = Button(group, "Button70", QStringLiteral("按卡号读取"));
  auto* by_id = Button(group, "Button71", QStringLiteral("按用户ID读取"));
  edWithName = new QCheckBox(QStringLiteral("带姓名"), group);
  edWithName->setObjectName(QStringLiteral("edWithName"));
  for (QWidget* hidden : {static_cast<QWidget*>(by_card), static_cast<QWidget*>(by_id),
                          static_cast<QWidget*>(edWithName)}) {
    hidden->setVisible(host_.Settings().key_reads);
  }
  connect(count, &QPushButton::clicked, this, &CommonCommandsPage::Button17Click);
  connect(at, &QPushButton::clicked, this, &CommonCommandsPage::Button29Click);
  connect(by_card, &QPushButton::clicked, this, &CommonCommandsPage::Button70Click);
  connect(by_id, &QPushButton::clicked, this, &CommonCommandsPage::Button71Click);

  auto* grid = new QGridLayout(group);
  grid->addWidget(count, 0, 0, 1, 2);
  grid->addWidget(new QLabel(QStringLiteral("用户位置"), group), 1, 0);
  grid->addWidget(edUserPos, 1, 1);
  grid->addWidget(at, 2, 0, 1, 2);
  grid->addWidget(by_card, 3, 0, 1, 2);
  grid->addWidget(by_id, 4, 0, 1, 2);
  grid->addWidget(edWithName, 5, 0, 1, 2);
  return group;
}

QWidget* CommonCommandsPage::BuildAutoAddGroup() {
  auto* group = Group(this, "GroupBox2", QStringLiteral("自动连续增加"));
  // "No range limit" short of negative numbers, which make no card number.
  edBeginUserID = new SpinEdit(0, 2147483647, 1, group);
  edBeginUserID->setObjectName(QStringLiteral("edBeginUserID"));
  edEndUserID = new SpinEdit(0, 2147483647, 2000, group);
  edEndUserID->setObjectName(QStringLiteral("edEndUserID"));
  auto* start = Button(group, "Button86", QStringLiteral("开始增加用户"));
  auto* stop = Button(group, "Button87", QStringLiteral("停止增加用户"));
  stop_button_ = stop;
  connect(start, &QPushButton::clicked, this, &CommonCommandsPage::Button86Click);
  connect(stop, &QPushButton::clicked, this, &CommonCommandsPage::Button87Click);
  auto* grid = new QGridLayout(group);
  grid->addWidget(new QLabel(QStringLiteral("开始编号"), group), 0, 0);
  grid->addWidget(edBeginUserID, 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("结束编号"), group), 1, 0);
  grid->addWidget(edEndUserID, 1, 1);
  grid->addWidget(start, 2, 0);
  grid->addWidget(stop, 2, 1);
  return group;
}

void CommonCommandsPage::SetCardNumberText(const QString& number) {
  edSetCardSn->setText(number);
}

QString CommonCommandsPage::SystemPasswordText() const { return edSysPwd->text(); }
QString CommonCommandsPage::KeyboardPasswordText() const { return edKeyPwd->text(); }

std::uint8_t CommonCommandsPage::UserTypeFromSelections() const {
  return ConsoleUserType(edLimitType->currentIndex(), edWeekGroup->currentIndex(),
                         edWorkGroup->currentIndex());
}

QString CommonCommandsPage::AddUserLine(const QString& card, const QString& user_id) {
  return QString::fromStdString(jobs::AddUserLine(card.toStdString(), user_id.toStdString()));
}

void CommonCommandsPage::edLimitTypeChange() {
  const int index = edLimitType->currentIndex();
  edWeekGroup->setVisible(index == 0);
  edWorkGroup->setVisible(index == 1);
  GroupLabel->setVisible(index == 0 || index == 1);
}

void CommonCommandsPage::Button30Click() {
  const CommandResult result = ChangePasswords(host_.link(), host_.CurrentAddress(),
                                               Text(edSysPwd), Text(edKeyPwd));
  host_.ShowResult(result);
  host_.AddLog(1, result == 0 ? QStringLiteral(" 更改密码成功") : QStringLiteral(" 更改密码失败"));
  host_.AddLog(1);
}

void CommonCommandsPage::Button6Click() {
  Date date;
  TimeOfDay time;
  int weekday = 0;
  const CommandResult result = ReadClock(host_.link(), host_.CurrentAddress(), date, time, weekday);
  host_.SetLastResult(result);
  if (result == 0) {
    host_.AddLog(1, QStringLiteral(" 读取  日期：") +
                        LogDateText(QDate(date.year, date.month, date.day)) +
                        QStringLiteral(" 星期 ") + QString::number(weekday) +
                        QStringLiteral(" 时间：") +
                        LogTimeText(QTime(time.hour, time.minute, time.second)));
  } else {
    host_.AddLog(2, QStringLiteral(" 读取时间失败！"));
  }
  host_.AddLog(1);
}

void CommonCommandsPage::Button5Click() {
  const QDateTime sent = QDateTime::currentDateTime();
  const QTime sent_time = sent.time();
  const CommandResult result =
      SetClock(host_.link(), host_.CurrentAddress(), ToDate(sent.date()),
               TimeOfDay{sent_time.hour(), sent_time.minute(), sent_time.second()});
  host_.ShowResult(result);
  // The line shows the moment the answer came, read anew.
  const QDateTime now = QDateTime::currentDateTime();
  if (result == 0) {
    host_.AddLog(1, QStringLiteral(" 设置  日期：") + LogDateText(now.date()) +
                        QStringLiteral(" 时间：") + LogTimeText(now.time()));
  } else {
    host_.AddLog(1, QStringLiteral(" 设置时间失败"));
  }
  host_.AddLog(1);
}

void CommonCommandsPage::Button88Click() {
  std::string text;
  const CommandResult result = ReadModelVersion(host_.link(), host_.CurrentAddress(), text);
  host_.SetLastResult(result);
  if (result == 0) {
    host_.AddLog(1, QStringLiteral("读取设备型号版本:") + TrimBlanksAndControls(ControllerText(text)));
  } else if (result == 5) {
    host_.AddLog(2, QStringLiteral("设备无读取型号版本命令"));
  } else {
    host_.AddLog(2, QStringLiteral("读取型号版本失败"));
  }
}

void CommonCommandsPage::Button3Click() {
  const CommandResult result =
      AddUser(host_.link(), host_.CurrentAddress(), Text(edSetCardSn), Text(edUserID),
              Text(edUserPwd), ToDate(edLimitDate->date()), UserTypeFromSelections());
  host_.SetLastResult(result);
  const QString line = AddUserLine(edSetCardSn->text(), edUserID->text());
  if (result == 0) {
    host_.AddLog(1, line + QStringLiteral("成功"));
    // Ready for the next user at once.
    bool ok = false;
    const qlonglong id = edUserID->text().toLongLong(&ok);
    if (ok) {
      // Past 99999999 the ID takes nine digits and is shown whole, so that the
      // next add fails its length check; cut to the field's eight it would be
      // another ID that adds.
      const QString next = ZeroPad(id + 1, 8);
      edUserID->setMaxLength(std::max(8, static_cast<int>(next.size())));
      edUserID->setText(next);
    }
  } else if (result == 226) {
    host_.AddLog(2, line + QStringLiteral(" 已满"));
  } else {
    host_.AddLog(2, line + QStringLiteral("失败"));
  }
  host_.AddLog(1);
}

namespace {

// The outcome of a delete: success at level 1, the reason at level 2.
void LogDelete(ConsoleHost& host, CommandResult result, const QString& beginning) {
  if (result == 0) {
    host.AddLog(1, beginning + QStringLiteral("成功"));
  } else if (result == 229) {
    host.AddLog(2, beginning + QStringLiteral(" 无该用户"));
  } else if (result == 228) {
    host.AddLog(2, beginning + QStringLiteral(" 全空"));
  } else {
    host.AddLog(2, beginning + QStringLiteral("失败"));
  }
  host.AddLog(1);
}

}  // namespace

void CommonCommandsPage::Button9Click() {
  const CommandResult result =
      DeleteUserByCard(host_.link(), host_.CurrentAddress(), Text(edSetCardSn));
  host_.SetLastResult(result);
  LogDelete(host_, result, QStringLiteral(" 按卡号删除用户,卡号:") + edSetCardSn->text());
}

void CommonCommandsPage::Button19Click() {
  const CommandResult result =
      DeleteUserById(host_.link(), host_.CurrentAddress(), Text(edUserID));
  host_.SetLastResult(result);
  LogDelete(host_, result, QStringLiteral(" 按用户ID删除用户,用户ID:") + edUserID->text());
}

void CommonCommandsPage::Button10Click() {
  const CommandResult result = DeleteAllUsers(host_.link(), host_.CurrentAddress());
  host_.SetLastResult(result);
  if (result == 0) {
    host_.AddLog(1, QStringLiteral(" 删除所有用户,成功"));
  } else if (result == 228) {
    host_.AddLog(2, QStringLiteral(" 删除所有用户,用户已空"));
  } else {
    host_.AddLog(2, QStringLiteral(" 删除所有用户,失败"));
  }
  host_.AddLog(1);
}

void CommonCommandsPage::Button17Click() {
  int count = 0;
  const CommandResult result = ReadUserCount(host_.link(), host_.CurrentAddress(), count);
  host_.SetLastResult(result);
  host_.AddLog(1, result == 0 ? QStringLiteral(" 读取  用户数量：") + QString::number(count)
                              : QStringLiteral(" 读取用户数量失败！"));
  host_.AddLog(1);
}

namespace {

// Password, user type and expiry of a user as read; a short-layout reply
// delivers none of them, and they stay empty.
QString UserFields(const UserGrant& user, bool with_name) {
  QString line = QStringLiteral("卡号:") + Q(user.card_number) + QStringLiteral(" 用户ID:") +
                 Q(user.user_id) + QStringLiteral(" 密码:") + Q(user.password) +
                 QStringLiteral(" 用户类型:") + Q(user.user_type) +
                 QStringLiteral(" 用户有效期:") + Q(user.expiry);
  if (with_name) line += QStringLiteral("  姓名:") + ControllerText(user.name);
  return line;
}

}  // namespace

void CommonCommandsPage::Button29Click() {
  const int position = edUserPos->value();
  const bool with_name = edWithName->isChecked();
  host_.AddLog(1, QStringLiteral(" "));
  UserGrant user;
  const CommandResult result =
      with_name ? ReadNamedUserAt(host_.link(), host_.CurrentAddress(), position, user)
                : ReadUserAt(host_.link(), host_.CurrentAddress(), position, user);
  host_.SetLastResult(result);
  const QString pos = QString::number(position);
  if (result == 0) {
    host_.AddLog(1, QStringLiteral(" 读取第") + pos + QStringLiteral("位用户信息:") +
                        UserFields(user, with_name));
  } else if (result == 229) {
    host_.AddLog(1, QStringLiteral(" 第") + pos + QStringLiteral("位无用户信息"));
  } else {
    host_.AddLog(1, QStringLiteral(" 读取用户信息失败"));
  }
  host_.AddLog(1);
}

namespace {

void LogUserByKey(ConsoleHost& host, CommandResult result, const UserGrant& user,
                  bool with_name) {
  host.SetLastResult(result);
  if (result == 0) {
    host.AddLog(1, QStringLiteral(" 读取用户信息:") + UserFields(user, with_name));
  } else if (result == 229) {
    host.AddLog(1, QStringLiteral(" 无此用户信息"));
  } else {
    host.AddLog(1, QStringLiteral(" 读取用户信息失败"));
  }
  host.AddLog(1);
}

}  // namespace

void CommonCommandsPage::Button70Click() {
  const bool with_name = edWithName->isChecked();
  host_.AddLog(1, QStringLiteral(" "));
  UserGrant user;
  const CommandResult result =
      with_name ? ReadNamedUserByCard(host_.link(), host_.CurrentAddress(), Text(edSetCardSn), user)
                : ReadUserByCard(host_.link(), host_.CurrentAddress(), Text(edSetCardSn), user);
  LogUserByKey(host_, result, user, with_name);
}

void CommonCommandsPage::Button71Click() {
  const bool with_name = edWithName->isChecked();
  host_.AddLog(1, QStringLiteral(" "));
  UserGrant user;
  const CommandResult result =
      with_name ? ReadNamedUserById(host_.link(), host_.CurrentAddress(), Text(edUserID), user)
                : ReadUserById(host_.link(), host_.CurrentAddress(), Text(edUserID), user);
  LogUserByKey(host_, result, user, with_name);
}

void CommonCommandsPage::Button86Click() {
  // One loop at a time: a second press while it runs (even right after a stop
  // it has not yet seen) would nest another loop inside this one's events.
  if (loop_running_) return;
  jobs::AutoAddRange range;
  range.first = edBeginUserID->value();
  range.last = edEndUserID->value();
  range.password = Text(edUserPwd);
  range.expiry = ToDate(edLimitDate->date());
  range.user_type = UserTypeFromSelections();
  auto_adding_ = true;
  loop_running_ = true;
  WindowJobHost job_host(host_, this, auto_adding_);
  jobs::AutoAddOutcome outcome;
  {
    LongOperationLock lock(host_, this, stop_button_);
    outcome = jobs::AutoAddUsers(host_.link(), job_host, range);
  }
  // The window went away while the loop let its events run.
  if (!job_host.PageAlive()) return;
  if (outcome.sent > 0) host_.SetLastResult(outcome.last_result);
  auto_adding_ = false;
  loop_running_ = false;
}

void CommonCommandsPage::Button87Click() { auto_adding_ = false; }

void CommonCommandsPage::Button12Click() { grant_export_->ShowModal(); }
void CommonCommandsPage::Button13Click() { grant_import_->ShowModal(); }

void CommonCommandsPage::CreateGrantWindows() {
  // The windows read the password fields at each start, as the log-on
  // button does.
  auto passwords = [this] {
    return jobs::GrantPasswords{SystemPasswordText().toStdString(),
                                KeyboardPasswordText().toStdString()};
  };
  // Windows of their own, centred on the screen: nothing done to the tab
  // (hiding it, disabling it during another tab's loop) reaches them, and a
  // search of the main window for its own controls does not find theirs.
  grant_export_ = std::make_unique<TfrmGrantExport>(host_, passwords);
  grant_import_ = std::make_unique<TfrmGrantImport>(host_, passwords);
}

}  // namespace rt8100::console
