// One line, one program: the device lock and the lock file refuse a second
// opener (the superuser included, whom the terminal's exclusive mode lets
// pass), and every way of letting the port go clears them again.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>

#include "link/port_holders.h"
#include "link/serial_port.h"

namespace rt8100 {
namespace {

class PortLock : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[128];
    ASSERT_EQ(::openpty(&master_, &slave_, name, nullptr, nullptr), 0);
    path_ = name;
    lock_ = LockFilePath(path_);
  }
  void TearDown() override {
    ::close(master_);
    ::close(slave_);
  }
  // The exclusive mark of the line, seen through the descriptor the test holds.
  int Exclusive() const {
    int excl = -1;
    ::ioctl(slave_, TIOCGEXCL, &excl);
    return excl;
  }
  bool LockFileExists() const { return !lock_.empty() && ::access(lock_.c_str(), F_OK) == 0; }
  void WriteLockFile(long pid) const { std::ofstream(lock_) << "      " << pid << "\n"; }

  static PortHolder Self() {
    std::ifstream comm("/proc/self/comm");
    PortHolder self{::getpid(), {}};
    std::getline(comm, self.program);
    return self;
  }

  int master_ = -1;
  int slave_ = -1;
  std::string path_;
  std::string lock_;
};

TEST_F(PortLock, SecondOpenerIsRefusedByPid) {
  SerialPort first;
  ASSERT_TRUE(first.Open(path_, 9600)) << first.error();
  EXPECT_EQ(Exclusive(), 1);
  if (!lock_.empty()) {
    EXPECT_EQ(first.lock_file(), lock_);
    EXPECT_EQ(LockFilePid(lock_), ::getpid());
  }
  SerialPort second;
  EXPECT_FALSE(second.Open(path_, 9600));
  EXPECT_FALSE(second.IsOpen());
  // Named by the lock file, or else by the device lock.
  EXPECT_EQ(second.error(),
            "port in use by PID " + std::to_string(::getpid()) + " (" + Self().program + ")");
  ASSERT_EQ(second.holders().size(), 1u);
  EXPECT_EQ(second.holders()[0].pid, ::getpid());
  // The refused opener must not have cleared the holder's marks.
  EXPECT_EQ(Exclusive(), 1);
  EXPECT_TRUE(first.Close());
  EXPECT_EQ(Exclusive(), 0);
  EXPECT_FALSE(LockFileExists());
  EXPECT_TRUE(second.Open(path_, 9600)) << second.error();
}

TEST_F(PortLock, DestroyingThePortReleasesTheLine) {
  auto port = std::make_unique<SerialPort>();
  ASSERT_TRUE(port->Open(path_, 9600));
  port.reset();
  EXPECT_EQ(Exclusive(), 0);
  EXPECT_FALSE(LockFileExists());
}

TEST_F(PortLock, LockFilesOfOtherPrograms) {
  if (lock_.empty()) GTEST_SKIP() << "no writable lock directory";
  // A living program that keeps to the lock-file convention holds the line.
  WriteLockFile(1);
  SerialPort port;
  EXPECT_FALSE(port.Open(path_, 9600));
  EXPECT_EQ(port.error().rfind("port in use by PID 1 (", 0), 0u) << port.error();
  EXPECT_EQ(Exclusive(), 0);
  // One whose program is gone is taken over.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  int status = 0;
  ::waitpid(child, &status, 0);
  WriteLockFile(child);
  EXPECT_TRUE(port.Open(path_, 9600)) << port.error();
  EXPECT_EQ(LockFilePid(lock_), ::getpid());
  port.Close();
  EXPECT_FALSE(LockFileExists());
}

// The lock directory is writable by everyone: a link planted there to a
// FIFO (or anything but a regular file) must not hang the opener, and is
// left as it is; the device lock alone then keeps a second opener off.
TEST_F(PortLock, PlantedLockPathIsLeftAloneAndTheDeviceLockHolds) {
  if (lock_.empty()) GTEST_SKIP() << "no writable lock directory";
  const std::string fifo = lock_ + ".fifo";
  ::unlink(fifo.c_str());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const bool as_link : {true, false}) {
    SCOPED_TRACE(as_link ? "link to a FIFO" : "a FIFO");
    ::unlink(lock_.c_str());
    ASSERT_EQ(as_link ? ::symlink(fifo.c_str(), lock_.c_str()) : ::mkfifo(lock_.c_str(), 0600), 0);
    EXPECT_EQ(LockFilePid(lock_), -1);
    SerialPort port;
    ASSERT_TRUE(port.Open(path_, 9600)) << port.error();
    EXPECT_EQ(port.warning(), lock_ +
                                  " is not a regular file; it is left alone and the port is "
                                  "held by its device lock only");
    EXPECT_TRUE(port.lock_file().empty());
    SerialPort second;
    EXPECT_FALSE(second.Open(path_, 9600));
    EXPECT_EQ(second.error().rfind("port in use", 0), 0u) << second.error();
    port.Close();
    struct stat st {};
    ASSERT_EQ(::lstat(lock_.c_str(), &st), 0);
    EXPECT_EQ(as_link ? S_ISLNK(st.st_mode) : S_ISFIFO(st.st_mode), true);
  }
  ::unlink(lock_.c_str());
  ::unlink(fifo.c_str());
}

TEST(LockFileNames, PathBelowDevBecomesTheName) {
  EXPECT_EQ(LockFilePath("/dev/ttyS0", {"/tmp"}), "/tmp/LCK..ttyS0");
  EXPECT_EQ(LockFilePath("/dev/pts/7", {"/tmp"}), "/tmp/LCK..pts_7");
  EXPECT_EQ(LockFilePath("/dev/ttyS0", {"/nonexistent-dir"}), "");
}

}  // namespace
}  // namespace rt8100

namespace rt8100 {
namespace {

// A program that keeps no lock file and takes no device lock, only the
// terminal's exclusive mode (as many terminal programs do), is still named:
// it is found among the processes that have the device open.
TEST_F(PortLock, AHolderWithoutLocksIsFoundByItsDescriptors) {
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(release[1]);
    ::prctl(PR_SET_NAME, "line-holder");
    const int fd = ::open(path_.c_str(), O_RDWR | O_NOCTTY);
    ::ioctl(fd, TIOCEXCL);
    char c = 1;
    (void)!::write(ready[1], &c, 1);
    (void)!::read(release[0], &c, 1);
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  // The test's own descriptor on the line is not a holder to name.
  const std::vector<PortHolder> holders = FindPortHolders(path_);
  ASSERT_EQ(holders.size(), 1u);
  EXPECT_EQ(holders[0].pid, child);
  EXPECT_EQ(holders[0].program, "line-holder");
  EXPECT_EQ(PortInUseText(holders),
            "port in use by PID " + std::to_string(child) + " (line-holder)");
  EXPECT_EQ(PortInUseTextChinese(holders),
            "被进程 " + std::to_string(child) + "（line-holder）占用");
  EXPECT_EQ(PortInUseTextChinese({}), "被其他程序占用");
  ::close(release[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  for (int fd : {ready[0], ready[1], release[0]}) ::close(fd);
  EXPECT_TRUE(FindPortHolders(path_).empty());
}

}  // namespace
}  // namespace rt8100
