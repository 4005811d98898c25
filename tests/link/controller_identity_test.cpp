// A line's name is the same whoever opens it and however its device or
// host is spelt; the folder name made of it is one safe path component.
#include "link/controller_identity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace rt8100 {
namespace {

TEST(LinkNameTest, SerialDeviceIsNamedByItsStableUdevNameWhereOneExists) {
  test::TempDir dir("rt8100-identity");
  const std::string device = dir.Write("ttyUSB0", "");
  const std::string other = dir.Write("ttyUSB1", "");
  ASSERT_EQ(::mkdir(dir.File("by-id").c_str(), 0700), 0);
  ASSERT_EQ(::symlink(device.c_str(), dir.File("by-id/usb-FTDI_A-if00-port0").c_str()), 0);
  // A second name of the same device sorts after the first: one name wins
  // on every run.
  ASSERT_EQ(::symlink(device.c_str(), dir.File("by-id/usb-FTDI_Z-if00-port0").c_str()), 0);
  // Opened through another link to the device: still the same line.
  ASSERT_EQ(::symlink(device.c_str(), dir.File("alias").c_str()), 0);

  const std::string stable = "serial:" + dir.File("by-id/usb-FTDI_A-if00-port0");
  EXPECT_EQ(SerialLinkName(device, dir.File("by-id")), stable);
  EXPECT_EQ(SerialLinkName(dir.File("alias"), dir.File("by-id")), stable);

  // No udev name: this computer's name and the device's real path.
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  EXPECT_EQ(SerialLinkName(other, dir.File("by-id")), "serial:" + std::string(host) + ":" + other);
  EXPECT_EQ(SerialLinkName(other, dir.File("no-such-folder")),
            "serial:" + std::string(host) + ":" + other);
}

TEST(LinkNameTest, TcpLinkIsNamedByNumericAddress) {
  EXPECT_EQ(TcpLinkName("127.0.0.1", 2001), "tcp:127.0.0.1:2001");
  EXPECT_EQ(TcpLinkName("::1", 24300), "tcp:[::1]:24300");
  const std::string local = TcpLinkName("localhost", 2001);
  EXPECT_TRUE(local == "tcp:127.0.0.1:2001" || local == "tcp:[::1]:2001") << local;
  LinkSettings tcp;
  tcp.kind = LinkKind::kTcp;
  tcp.host = "127.0.0.1";
  tcp.tcp_port = 24300;
  EXPECT_EQ(LinkName(tcp), "tcp:127.0.0.1:24300");
}

TEST(LinkNameTest, FolderNameKeepsOnlySafeCharacters) {
  const struct {
    const char* link;
    const char* folder;
  } cases[] = {
      {"tcp:127.0.0.1:24300", "tcp_127.0.0.1_24300"},
      {"tcp:[2001:db8::1]:2001", "tcp_2001_db8_1_2001"},
      {"serial:lap-3:/dev/ttyUSB0", "serial_lap-3_dev_ttyUSB0"},
      {"serial:/dev/serial/by-id/../../etc", "serial_dev_serial_by-id_.._.._etc"},
      {"", "unknown-link"},
  };
  for (const auto& c : cases) EXPECT_EQ(LinkFolderName(c.link), c.folder) << c.link;
  EXPECT_EQ(IdentityText({"tcp:127.0.0.1:2001", {0, 1}}), "tcp:127.0.0.1:2001 0:1");
  EXPECT_EQ(IdentityText({"", {2, 7}}), "2:7");
}

}  // namespace
}  // namespace rt8100
