// "诊断" on the port tab: the doctor on the settings as they stand, its
// verdict in the log and in a message box, the port controls left as they were.
#include <QDir>

#include "console_fixture.h"

namespace rt8100::console::testing {
namespace {

class DiagnoseTest : public ConsoleTest {};

TEST_F(DiagnoseTest, TellsTheBaudRateAtWhichTheControllerAnswers) {
  const QString tty = QDir::tempPath() + QStringLiteral("/rt8100-diagnose-%1").arg(getpid());
  test::SimProcess sim(SimArgs({QStringLiteral("--line-baud"), QStringLiteral("19200")}, tty));
  ASSERT_TRUE(sim.ready()) << sim.error();
  Find<QComboBox>("cbPortType")->setCurrentIndex(0);
  Find<QComboBox>("cbPort")->setCurrentText(tty);
  Find<QComboBox>("cbBaudRate")->setCurrentText(QStringLiteral("9600"));
  const qsizetype mark = Msg().size();
  QString box;
  CloseNextMessageBox(&box);
  Click("btnDiagnose");
  // The box names the console's own fields, not the command line's options.
  EXPECT_TRUE(box.contains(QStringLiteral("波特率 19200"))) << box.toStdString();
  EXPECT_TRUE(box.contains(QStringLiteral("把波特率设为 19200"))) << box.toStdString();
  EXPECT_FALSE(box.contains(QStringLiteral("--baud"))) << box.toStdString();
  const QStringList lines = MsgFrom(mark);
  EXPECT_TRUE(lines.filter(QStringLiteral("verdict: ")).size() == 1)
      << lines.join('\n').toStdString();
  // The doctor chose no setting for the operator and opened no link.
  EXPECT_EQ(Find<QComboBox>("cbBaudRate")->currentText(), QStringLiteral("9600"));
  EXPECT_FALSE(TabsShown());
  EXPECT_TRUE(Find<QAbstractButton>("btnOpenPort")->isEnabled());
  EXPECT_EQ(Find<QAbstractButton>("btnDiagnose")->text(), QStringLiteral("诊断"));
}

TEST_F(DiagnoseTest, IsNotOfferedWhileTheLinkIsOpen) {
  test::SimProcess sim(SimArgs());
  ASSERT_TRUE(sim.ready());
  ASSERT_TRUE(ConnectTcp(sim.port()));
  EXPECT_FALSE(Find<QAbstractButton>("btnDiagnose")->isEnabled());
}

}  // namespace
}  // namespace rt8100::console::testing
