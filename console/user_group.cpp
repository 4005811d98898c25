/*
 * Builds the entry form for one user and turns its buttons into controller commands. The
 * constructor creates the fields, sets their starting state, connects the signals and only then
 * lays everything out. Each button's slot reads what it needs from the fields at the moment of the
 * click, sends one command to the host's current address, waits for its result and logs the
 * outcome in the same call. A successful add also moves the user ID on, so the fields are state
 * that one click leaves for the next. Deleting all users goes through the confirmation hook first.
 */
#include "console/user_group.h"

#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>
#include <algorithm>

#include "commands/users.h"
#include "console/console_text.h"
#include "console/controls.h"
#include "jobs/grants/auto_add_users.h"

namespace rt8100::console {

namespace {

// The date format of the expiry picker: the operator's short format, with
// the year always in four digits so that 2099 cannot be read back as 1999.
QString PickerDateFormat() {
  // A short format such as "M/d/yy" becomes "M/d/yyyy". The test for four letters must come first:
  // in "yyyy" the replacement would match twice and leave eight.
  QString format = QLocale().dateFormat(QLocale::ShortFormat);
  if (!format.contains(QLatin1String("yyyy"))) {
    format.replace(QLatin1String("yy"), QLatin1String("yyyy"));
  }
  return format;
}

// "Card number and user ID" beginning of the add lines.
QString AddUserLine(const QString& card, const QString& user_id) {
  return QString::fromStdString(jobs::AddUserLine(card.toStdString(), user_id.toStdString()));
}

// The outcome of a delete: success in the all-messages pane, the reason in
// both.
void LogDelete(ConsoleHost& host, CommandResult result, const QString& beginning) {
  // The beginning is repeated in each text, so that whichever one is logged still names the card
  // or ID the delete was for.
  LogOutcome(host, result,
             {.success = beginning + QStringLiteral("成功"),
              .failure = beginning + QStringLiteral("失败"),
              .answers = {{kRtnNoSuchItem, beginning + QStringLiteral(" 无该用户")},
                          {kRtnStorageEmpty, beginning + QStringLiteral(" 全空")}},
              .failure_pane = Pane::kMessagesAndErrors});
}

}  // namespace

// The starting selections are made before OnLimitTypeChanged is connected, so that slot does not
// run during construction. The visibility that goes with index 0 is therefore set by hand and must
// agree with what the slot would do.
UserGroup::UserGroup(ConsoleHost& host, const ConsoleSettings& settings, QWidget* parent)
    : QGroupBox(QStringLiteral("用户指令"), parent), host_(host) {
  setObjectName(QStringLiteral("GroupBox3"));
  edSetCardSn = FilteredEdit(this, "edSetCardSn", 10, &CardKeyFilter, &PadTo<10>,
                             QStringLiteral("0000000000"));
  edUserID =
      FilteredEdit(this, "edUserID", 8, &DigitKeyFilter, &PadTo<8>, QStringLiteral("00000001"));
  // Typing stops at eight digits again once the field holds eight or fewer.
  connect(edUserID, &QLineEdit::textChanged, this, [this](const QString& text) {
    // QLineEdit cuts its text when the limit drops below the text's length, so the limit comes
    // down only once the text fits. A nine-digit ID set by OnAddUser stays whole until the
    // operator shortens it.
    if (text.size() <= 8) edUserID->setMaxLength(8);
  });
  edLimitDate = new QDateEdit(QDate(2099, 12, 30), this);
  edLimitDate->setObjectName(QStringLiteral("edLimitDate"));
  edLimitDate->setCalendarPopup(true);
  edLimitDate->setDisplayFormat(PickerDateFormat());
  // The order of the entries matters: OnLimitTypeChanged tests the indexes 0 and 1, and
  // UserTypeFromSelections passes the index on.
  edLimitType = NamedDropDown(
      this, "edLimitType",
      {QStringLiteral("1.星期时限"), QStringLiteral("2.工作时限"), QStringLiteral("3.特权")});
  edWeekGroup = NamedDropDown(this, "edWeekGroup", WeekGroupTexts());
  edWorkGroup = NamedDropDown(this, "edWorkGroup", WorkGroupTexts());
  GroupLabel = new QLabel(QStringLiteral("时限组别"), this);
  GroupLabel->setObjectName(QStringLiteral("GroupLabel"));
  edUserPwd =
      FilteredEdit(this, "edUserPwd", 4, &DigitKeyFilter, &PadTo<4>, settings.user_password);
  for (QWidget* w : {static_cast<QWidget*>(edWeekGroup), static_cast<QWidget*>(edWorkGroup),
                     static_cast<QWidget*>(GroupLabel)}) {
    // The two lists share one place; keep it when all three are hidden.
    QSizePolicy policy = w->sizePolicy();
    // Without this, choosing the third limit type would collapse the row and move the password
    // field below it.
    policy.setRetainSizeWhenHidden(true);
    w->setSizePolicy(policy);
  }
  edLimitType->setCurrentIndex(0);
  edWeekGroup->setCurrentIndex(0);
  edWorkGroup->setCurrentIndex(0);
  edWorkGroup->setVisible(false);
  connect(edLimitType, &QComboBox::currentIndexChanged, this, &UserGroup::OnLimitTypeChanged);

  auto* fields = new QGridLayout;
  // Shared by add_row and the group row placed by hand. The fields take rows 0 to 5, with the
  // group lists in row 4.
  int row = 0;
  auto add_row = [&](QWidget* label, QWidget* field) {
    fields->addWidget(label, row, 0);
    fields->addWidget(field, row, 1);
    ++row;
  };
  add_row(new QLabel(QStringLiteral("卡号"), this), edSetCardSn);
  add_row(new QLabel(QStringLiteral("用户ID"), this), edUserID);
  add_row(new QLabel(QStringLiteral("有效期"), this), edLimitDate);
  add_row(new QLabel(QStringLiteral("时段限制"), this), edLimitType);
  fields->addWidget(GroupLabel, row, 0);
  fields->addWidget(edWeekGroup, row, 1);
  // Both lists sit in the same cell, which works because at most one of them is visible at a time.
  fields->addWidget(edWorkGroup, row, 1);
  ++row;
  add_row(new QLabel(QStringLiteral("开门密码"), this), edUserPwd);
  // By now row is 6, one past the last field; this empty row takes the spare height and keeps the
  // fields together at the top.
  fields->setRowStretch(row, 1);

  auto* buttons = new QVBoxLayout;
  // Paired by index with the handlers below: a new button needs an entry at the same place in both
  // arrays and a higher loop count.
  const std::pair<const char*, QString> captions[] = {
      {"Button3", QStringLiteral("新增用户")},
      {"Button9", QStringLiteral("按卡号删除")},
      {"Button19", QStringLiteral("按用户ID删除")},
      {"Button10", QStringLiteral("删除所有用户")},
  };
  void (UserGroup::*handlers[])() = {&UserGroup::OnAddUser, &UserGroup::OnDeleteUserByCard,
                                     &UserGroup::OnDeleteUserById, &UserGroup::OnDeleteAllUsers};
  for (int i = 0; i < 4; ++i) {
    auto* button = NamedButton(this, captions[i].first, captions[i].second);
    connect(button, &QPushButton::clicked, this, handlers[i]);
    buttons->addWidget(button);
  }
  buttons->addStretch(1);

  auto* layout = new QHBoxLayout(this);
  layout->addLayout(fields, 1);
  layout->addLayout(buttons);
}

QString UserGroup::CardNumberText() const {
  return edSetCardSn->text();
}
QString UserGroup::UserIdText() const {
  return edUserID->text();
}
QString UserGroup::UserPasswordText() const {
  return edUserPwd->text();
}

Date UserGroup::Expiry() const {
  const QDate date = edLimitDate->date();
  return Date{date.year(), date.month(), date.day()};
}

// The index of a hidden list is passed as well; hiding a list does not change its selection.
std::uint8_t UserGroup::UserTypeFromSelections() const {
  return ConsoleUserType(edLimitType->currentIndex(), edWeekGroup->currentIndex(),
                         edWorkGroup->currentIndex());
}

void UserGroup::SetCardNumberText(const QString& number) {
  edSetCardSn->setText(number);
}

// Index 0 shows the week list and index 1 the work list, each with the label. Any other index,
// such as 2 for the third entry, hides all three.
void UserGroup::OnLimitTypeChanged() {
  const int index = edLimitType->currentIndex();
  edWeekGroup->setVisible(index == 0);
  edWorkGroup->setVisible(index == 1);
  GroupLabel->setVisible(index == 0 || index == 1);
}

void UserGroup::OnAddUser() {
  const CommandResult result =
      AddUser(host_.link(), host_.CurrentAddress(), CardNumberText().toStdString(),
              UserIdText().toStdString(), UserPasswordText().toStdString(), Expiry(),
              UserTypeFromSelections());
  // Taken before the ID moves on below, so that the log names the user just sent and not the next
  // one.
  const QString line = AddUserLine(edSetCardSn->text(), edUserID->text());
  LogOutcome(host_, result,
             {.success = line + QStringLiteral("成功"),
              .failure = line + QStringLiteral("失败"),
              .answers = {{kRtnStorageFull, line + QStringLiteral(" 已满")}},
              .failure_pane = Pane::kMessagesAndErrors,
              .closing_blank = false});
  if (result == 0) {
    // Ready for the next user at once.
    bool ok = false;
    // An empty field does not convert, and the ID is then left as it is.
    const qlonglong id = edUserID->text().toLongLong(&ok);
    if (ok) {
      // Past 99999999 the ID takes nine digits and is shown whole, so that the
      // next add fails its length check; cut to the field's eight it would be
      // another ID that adds.
      const QString next = ZeroPad(id + 1, 8);
      // The limit is raised before the text is set, since setText cuts to the limit in force.
      // After 00000001 the next text is 00000002 and the limit stays 8; after 99999999 it is
      // 100000000 and the limit becomes 9.
      edUserID->setMaxLength(std::max(8, static_cast<int>(next.size())));
      edUserID->setText(next);
    }
  }
  // Closes the entry after a success and after a failure alike; closing_blank is off above because
  // this call does it.
  host_.AddLog(Pane::kMessages);
}

void UserGroup::OnDeleteUserByCard() {
  const CommandResult result =
      DeleteUserByCard(host_.link(), host_.CurrentAddress(), CardNumberText().toStdString());
  host_.SetLastResult(result);
  LogDelete(host_, result, QStringLiteral(" 按卡号删除用户,卡号:") + edSetCardSn->text());
}

void UserGroup::OnDeleteUserById() {
  const CommandResult result =
      DeleteUserById(host_.link(), host_.CurrentAddress(), UserIdText().toStdString());
  host_.SetLastResult(result);
  LogDelete(host_, result, QStringLiteral(" 按用户ID删除用户,用户ID:") + edUserID->text());
}

void UserGroup::OnDeleteAllUsers() {
  // A false answer needs no line here: ConfirmDeleteAllUsers has already logged why nothing is
  // deleted.
  if (!ConfirmDeleteAllUsers(host_, this, confirm_)) return;
  const CommandResult result = DeleteAllUsers(host_.link(), host_.CurrentAddress());
  LogOutcome(host_, result,
             {.success = QStringLiteral(" 删除所有用户,成功"),
              .failure = QStringLiteral(" 删除所有用户,失败"),
              .answers = {{kRtnStorageEmpty, QStringLiteral(" 删除所有用户,用户已空")}},
              .failure_pane = Pane::kMessagesAndErrors});
}

}  // namespace rt8100::console
