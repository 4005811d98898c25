// The records tab against the simulator (its demo ring: bottom 0, top 1000,
// save pointer 52, load pointer 6), and the collection window opened from
// it, collecting over a line that loses replies.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QToolButton>

#include "commands/records.h"
#include "console/batch_window.h"
#include "console_fixture.h"

namespace rt8100::console::testing {
namespace {

class RecordsPageTest : public SimConsoleTest {
 protected:
  QStringList Run(const char* button) {
    const qsizetype mark = Msg().size();
    Click(button);
    return MsgFrom(mark);
  }
  QStringList Line(const QString& text) { return {text, QString()}; }
  void LogOn() { ASSERT_EQ(Run("btnLinkOn"), Line(QStringLiteral(" 权限确认成功"))); }
  SpinEdit* Spin(const char* name) { return Find<SpinEdit>(name); }
  QStringList ReadPointers(int save, int load, int mf) {
    return Line(
        QStringLiteral(" 读取记录信息：iSaveP=%1 ,iLoadP=%2 , iMF=%3 ,iBottom=0 ,iMaxLen=1000 ")
            .arg(save)
            .arg(load)
            .arg(mf));
  }
};

TEST_F(RecordsPageTest, CountReadRestoreClear) {
  StartAndConnect({QStringLiteral("--demo")});
  LogOn();
  EXPECT_EQ(Run("Button25"), Line(QStringLiteral(" 读取记录数：46")));
  const QStringList read = Run("Button4");
  ASSERT_EQ(read.size(), 2);
  EXPECT_TRUE(read[0].startsWith(QStringLiteral(" 读取记录 事件来源："))) << read[0].toStdString();
  EXPECT_TRUE(read[0].contains(QStringLiteral(" 备注字:"))) << read[0].toStdString();
  EXPECT_EQ(Run("Button25"), Line(QStringLiteral(" 读取记录数：45")));

  // 0 sends nothing; more than the ring allows logs what was restored.
  EXPECT_EQ(Run("Button27"), Line(QStringLiteral(" 恢复记录数：0")));
  Spin("edRestoreNum")->setValue(1000);
  EXPECT_EQ(Run("Button27"), Line(QStringLiteral(" 恢复记录数：945")));
  EXPECT_EQ(window_->LastResult(), 0);
  EXPECT_EQ(Run("Button76"), Line(QStringLiteral(" 清楚所有记录：成功!")));
  EXPECT_EQ(Run("Button25"), Line(QStringLiteral(" 读取记录数：0")));
  // With nothing unread, a read logs nothing and leaves the code.
  EXPECT_TRUE(Run("Button4").isEmpty());
  EXPECT_NE(window_->LastResult(), 0);
}

TEST_F(RecordsPageTest, PointersReadAndWritten) {
  StartAndConnect({QStringLiteral("--demo")});
  auto* mf = Find<QComboBox>("edMF");
  EXPECT_EQ(mf->currentIndex(), -1);
  // Without a log-on the write is refused: both panes.
  EXPECT_EQ(Run("Button89"), Line(QStringLiteral(" 设置记录指针失败")));
  EXPECT_EQ(Err().mid(Err().size() - 1), QStringList{QStringLiteral(" 设置记录指针失败")});
  LogOn();

  EXPECT_EQ(Run("Button26"), ReadPointers(52, 6, 0));
  EXPECT_EQ(Text("edBottom"), QStringLiteral("0"));
  EXPECT_EQ(Text("edMaxLen"), QStringLiteral("1000"));
  EXPECT_EQ(Spin("edSaveP")->value(), 52);
  EXPECT_EQ(Spin("edLoadP")->value(), 6);
  EXPECT_EQ(mf->currentIndex(), 0);

  // "改写指针" off: the save pointer field is ignored.
  Spin("edSaveP")->setValue(999);
  Spin("edLoadP")->setValue(10);
  mf->setCurrentIndex(1);
  EXPECT_EQ(Run("Button89"), Line(QStringLiteral(" 设置记录指针成功")));
  EXPECT_EQ(Run("Button26"), ReadPointers(52, 10, 128));

  Find<QCheckBox>("cbSetSaveP")->setChecked(true);
  Spin("edSaveP")->setValue(60);
  Spin("edLoadP")->setValue(20);
  mf->setCurrentIndex(2);
  EXPECT_EQ(Run("Button89"), Line(QStringLiteral(" 设置记录指针成功")));
  EXPECT_EQ(Run("Button26"), ReadPointers(60, 20, 129));

  // A flag outside the list leaves no selection, and writing then sends 0.
  ASSERT_EQ(SetRecordPointers(link_, {0, 1}, 60, 20, 1), 0);
  EXPECT_EQ(Run("Button26"), ReadPointers(60, 20, 1));
  EXPECT_EQ(mf->currentIndex(), -1);
  Find<QCheckBox>("cbSetSaveP")->setChecked(false);
  EXPECT_EQ(Run("Button89"), Line(QStringLiteral(" 设置记录指针成功")));
  EXPECT_EQ(Run("Button26"), ReadPointers(60, 20, 0));
}

TEST_F(RecordsPageTest, CollectionWindowLosesNothingOnALossyLine) {
  QTemporaryDir data_home;
  ASSERT_TRUE(data_home.isValid());
  qputenv("XDG_DATA_HOME", data_home.path().toUtf8());
  StartAndConnect({QStringLiteral("--demo"), QStringLiteral("--drop-every"), QStringLiteral("7"),
                   QStringLiteral("--bad-checksum-every"), QStringLiteral("5")},
                  200);
  Click("btnLinkOn");  // its reply may be lost; the log-on is made all the same
  // In the folder of the simulator's link, as rt8100ctl keeps it.
  const QString journal =
      data_home.path() +
      QStringLiteral("/rt8100/records/tcp_127.0.0.1_%1/controller-0-1.csv").arg(sim_->port());

  BatchWindow* window = window_->Batch(BatchKind::kCollect);
  QStringList main_lines;
  QString note;
  bool was_modal = false;
  bool collected = false;
  QTimer::singleShot(0, [&] {
    was_modal = QApplication::activeModalWidget() == window;
    window->findChild<QToolButton*>(QStringLiteral("btnStart"))->click();
    collected = QTest::qWaitFor(
        [&] {
          main_lines.clear();
          for (const QString& line : window->Log()->Lines()) {
            if (line.startsWith(QStringLiteral("日期："))) main_lines.append(line);
          }
          return main_lines.size() >= 46;
        },
        60000);
    note = window->findChild<QLabel*>(QStringLiteral("lbNote"))->text();
    window->findChild<QToolButton*>(QStringLiteral("btnExit"))->click();
  });
  Click("Button37");
  EXPECT_TRUE(was_modal);
  EXPECT_TRUE(collected);
  EXPECT_FALSE(window->isVisible());
  EXPECT_FALSE(window->JobRunning());
  EXPECT_TRUE(note.startsWith(QStringLiteral("记录文件：") + journal)) << note.toStdString();

  // Every record once, in the ring's order (the demo's records are oldest
  // first), and each in the journal before it was shown.
  ASSERT_EQ(main_lines.size(), 46);
  QFile file(journal);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QStringList rows = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(rows.size(), 47);
  EXPECT_EQ(rows[0],
            QStringLiteral("collected,group,id,source,date,time,status,remark,kind,title"));
  QStringList keys;
  for (int i = 0; i < 46; ++i) {
    const QStringList f = rows[i + 1].split(',');
    ASSERT_EQ(f.size(), 10);
    // Card records show the whole source field.
    if (QStringList{"0", "8", "9", "10", "11"}.contains(f[8])) {
      EXPECT_TRUE(main_lines[i].contains(QStringLiteral("卡号：") + f[3])) << i;
    }
    keys.append(f[4] + ' ' + f[5] + ' ' + f[3] + f[6] + f[7]);
  }
  QStringList sorted = keys;
  sorted.sort();
  EXPECT_EQ(sorted, keys);
  EXPECT_EQ(sorted.removeDuplicates(), 0);
  qunsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace rt8100::console::testing
