// The termios port on a pty: raw 9600 8N1, exclusive against a second
// opener (root ignores TIOCEXCL), the UUCP lock file, the read behaviour and
// a vanished device. Waits here are real, so their limits are generous.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <cstdlib>

#include "platform/clock.h"
#include "platform/eventlog.h"
#include "platform/registry.h"
#include "platform/serial.h"
#include "support/fakes.h"
#include "support/tempdir.h"
#include "support/wait.h"

using namespace zarvo;

namespace {

int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

struct Pty {
    Pty() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0)
            slave = QString::fromLatin1(::ptsname(master));
    }
    ~Pty() { CloseMaster(); }
    void CloseMaster() {
        if (master >= 0) ::close(master);
        master = -1;
    }
    void Send(const QByteArray& b) const {
        ASSERT_EQ(::write(master, b.constData(), b.size()), b.size());
    }
    int master = -1;
    QString slave;
};

class SerialTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(pty.slave.isEmpty());
        TSerialPort::SetLockDir(locks.Path());
    }
    void TearDown() override { TSerialPort::SetLockDir("/var/lock"); }
    // Waits until the port's side of the pty holds `n` bytes to be read.
    ::testing::AssertionResult Arrived(int n) const {
        const int fd = ::open(pty.slave.toLatin1().constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
        const ::testing::AssertionResult r = test::WaitUntil(
            [&] {
                int queued = 0;
                return ::ioctl(fd, FIONREAD, &queued) == 0 && queued >= n;
            },
            std::to_string(n) + " bytes at the port");
        ::close(fd);
        return r;
    }
    QString LockName() const {
        return "LCK.." + QFileInfo(pty.slave).canonicalFilePath().mid(5).replace('/', '_');
    }

    test::TempDir locks;
    Pty pty;
};

TEST_F(SerialTest, OpensRaw9600AndExclusively) {
    QString error;
    auto port = TSerialPort::Open(pty.slave, &error);
    ASSERT_TRUE(port) << error.toStdString();

    termios tio{};
    const int probe = ::open(pty.slave.toLatin1().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(probe, 0);
    ASSERT_EQ(::tcgetattr(probe, &tio), 0);
    int exclusive = 0;
    EXPECT_EQ(::ioctl(probe, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);
    ::close(probe);
    EXPECT_EQ(::cfgetospeed(&tio), static_cast<speed_t>(B9600));
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(tio.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR), 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);

    // A second opener is refused by the lock file, and without lock files
    // by flock.
    EXPECT_FALSE(TSerialPort::Open(pty.slave, &error));
    EXPECT_TRUE(error.contains(QString::number(::getpid()))) << error.toStdString();
    TSerialPort::SetLockDir(QString());
    EXPECT_FALSE(TSerialPort::Open(pty.slave, &error));
    EXPECT_TRUE(error.contains("bereits benutzt")) << error.toStdString();

    // Closed: the exclusive flag goes with it, for openers that are not root.
    port.reset();
    const int after = ::open(pty.slave.toLatin1().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(after, 0);
    EXPECT_EQ(::ioctl(after, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    ::close(after);
    EXPECT_TRUE(TSerialPort::Open(pty.slave, &error)) << error.toStdString();
}

TEST_F(SerialTest, UucpLockFile) {
    QString error;
    {
        auto port = TSerialPort::Open(pty.slave, &error);
        ASSERT_TRUE(port);
        EXPECT_EQ(locks.Read(LockName()), QByteArray::number(::getpid()).rightJustified(10) + "\n");
    }
    EXPECT_FALSE(locks.Exists(LockName()));

    // Another program's live lock refuses; a stale one is replaced.
    locks.Write(LockName(), "         1\n");
    EXPECT_FALSE(TSerialPort::Open(pty.slave, &error));
    EXPECT_TRUE(error.contains("Prozess 1")) << error.toStdString();
    locks.Write(LockName(), "2147483000\n");
    EXPECT_TRUE(TSerialPort::Open(pty.slave, &error)) << error.toStdString();
}

TEST_F(SerialTest, ReadReturnsWhatIsWaitingElseWaitsForTheFirstByte) {
    auto port = TSerialPort::Open(pty.slave, nullptr);
    ASSERT_TRUE(port);
    char buf[64];

    // What is waiting comes at once, not after the read's timeout (long
    // here, so that no loaded machine comes near it).
    constexpr int kLongMs = 20000;
    port->SetReadTimeoutMs(kLongMs);
    pty.Send(
        "\xC4"
        "1234A5\r");
    ASSERT_TRUE(Arrived(8));
    int64_t t0 = NowMs();
    EXPECT_EQ(port->Read(buf, sizeof buf), 8);
    EXPECT_LT(NowMs() - t0, kLongMs);
    EXPECT_EQ(QByteArray(buf, 8),
              "\xC4"
              "1234A5\r");

    port->SetReadTimeoutMs(300);
    t0 = NowMs();
    EXPECT_EQ(port->Read(buf, sizeof buf), 0);
    EXPECT_GE(NowMs() - t0, 290);

    // Nothing is translated on the way in: CR stays CR.
    pty.Send("\r\n\x11");
    ASSERT_TRUE(Arrived(3));
    EXPECT_EQ(port->Read(buf, sizeof buf), 3);
    EXPECT_EQ(QByteArray(buf, 3), "\r\n\x11");

    // What is written arrives unchanged too (no LF to CR LF).
    ASSERT_TRUE(port->Write("OK\n"));
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            int queued = 0;
            return ::ioctl(pty.master, FIONREAD, &queued) == 0 && queued >= 3;
        },
        "the written bytes at the other end"));
    EXPECT_EQ(::read(pty.master, buf, sizeof buf), 3);
    EXPECT_EQ(QByteArray(buf, 3), "OK\n");

    pty.Send("junk");
    ASSERT_TRUE(Arrived(4));
    port->PurgeInput();
    EXPECT_EQ(port->Read(buf, sizeof buf), 0);
}

TEST_F(SerialTest, VanishedDeviceReadsAsSilenceWithoutSpinning) {
    auto port = TSerialPort::Open(pty.slave, nullptr);
    ASSERT_TRUE(port);
    port->SetReadTimeoutMs(200);
    pty.CloseMaster();
    char buf[8];
    EXPECT_EQ(port->Read(buf, sizeof buf), 0);
    EXPECT_TRUE(port->Vanished());
    const int64_t t0 = NowMs();
    EXPECT_EQ(port->Read(buf, sizeof buf), 0);
    EXPECT_GE(NowMs() - t0, 190);
    EXPECT_FALSE(port->Write("x"));
}

// An adapter pulled out and plugged in again, here a pty closed and a new
// one behind the same link: the port reads silence meanwhile, opens the
// link again once the retry interval has passed, and says so.
TEST_F(SerialTest, VanishedDeviceIsOpenedAgainWhenItReturns) {
    test::ClockScope clock(0);
    QStringList log;
    SetLogSink([&](const QString& text, bool) { log << text; });
    test::TempDir dir;
    const QString link = dir.File("ttyT1");
    ASSERT_TRUE(QFile::link(pty.slave, link));
    auto port = TSerialPort::Open(link, nullptr);
    ASSERT_TRUE(port);
    port->SetReadTimeoutMs(50);
    pty.CloseMaster();
    char buf[16];
    EXPECT_EQ(port->Read(buf, sizeof buf), 0);
    ASSERT_TRUE(port->Vanished());

    Pty again;
    ASSERT_TRUE(QFile::remove(link) && QFile::link(again.slave, link));
    clock.clock.Advance(TSerialPort::kReopenIntervalMs / 2);
    EXPECT_EQ(port->Read(buf, sizeof buf), 0);
    EXPECT_TRUE(port->Vanished());  // not yet tried again
    clock.clock.Advance(TSerialPort::kReopenIntervalMs);
    EXPECT_EQ(port->Read(buf, sizeof buf), 0);
    ASSERT_FALSE(port->Vanished());
    again.Send("OK\r");
    EXPECT_EQ(port->Read(buf, sizeof buf), 3);
    EXPECT_TRUE(port->Write("x"));
    char echo = 0;
    EXPECT_EQ(::read(again.master, &echo, 1), 1);
    EXPECT_EQ(echo, 'x');
    SetLogSink({});
    ASSERT_EQ(log.size(), 2) << log.join('\n').toStdString();
    EXPECT_TRUE(log[0].contains("getrennt"));
    EXPECT_EQ(log[1], "Schnittstelle " + link + " wieder verbunden");
}

TEST(SerialOpen, RefusesWhatIsNoSerialDevice) {
    test::TempDir dir;
    QString error;
    EXPECT_FALSE(TSerialPort::Open(dir.File("ttyNone"), &error));
    EXPECT_TRUE(error.contains("nicht vorhanden")) << error.toStdString();
    dir.Write("plain", "x");
    TSerialPort::SetLockDir(QString());
    EXPECT_FALSE(TSerialPort::Open(dir.File("plain"), &error));
    EXPECT_TRUE(error.contains("keine serielle Schnittstelle")) << error.toStdString();
    TSerialPort::SetLockDir("/var/lock");
}

TEST(PortPaths, OverrideRegistryDefault) {
    MemoryRegistryKey reg;
    reg.WriteString("Ports", "COM3", "/dev/ttyUSB0");
    TPortPaths paths;
    paths.ReadRegistry(reg);
    EXPECT_EQ(paths.PathFor(1), "/dev/ttyS0");
    EXPECT_EQ(paths.PathFor(20), "/dev/ttyS19");
    EXPECT_EQ(paths.PathFor(3), "/dev/ttyUSB0");
    QString error;
    EXPECT_TRUE(paths.AddOverride("COM3=/tmp/sim/ttyT1", &error));
    EXPECT_TRUE(paths.AddOverride("com12=/dev/ttyACM0", &error));
    EXPECT_EQ(paths.PathFor(3), "/tmp/sim/ttyT1");
    EXPECT_EQ(paths.PathFor(12), "/dev/ttyACM0");
    for (const char* bad :
         {"COM0=/dev/x", "COM21=/dev/x", "LPT1=/dev/x", "COM2", "COM2=", "COMx=/d"}) {
        EXPECT_FALSE(paths.AddOverride(bad, &error)) << bad;
        EXPECT_FALSE(error.isEmpty());
    }
}

}  // namespace
