// The station's lock, the control socket's folder and listener, and who
// may ask what.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "shell/control/singleinstance.h"
#include "shell/control/stationlock.h"
#include "support/tempdir.h"
#include "support/wait.h"

using namespace zarvo;

namespace {

int argc = 1;
char arg0[] = "shell_tests";
char* argv[] = {arg0, nullptr};

class StationLockTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    }
    TLockHolder Self(const QString& socket = {}) {
        return OwnHolder(dir.Path(), 1, QStringLiteral("zarvo"), socket);
    }
    QString LockPath() { return StationLockPath(dir.Path(), 1); }

    test::TempDir dir;
};

// Runs a blocking client on a thread of its own while this thread serves
// the listener.
template <class F>
auto Serve(F client) {
    decltype(client()) result{};
    std::atomic<bool> done{false};
    std::thread t([&] {
        result = client();
        done = true;
    });
    EXPECT_TRUE(test::WaitUntil([&] { return done.load(); }, "the client's call to end"));
    t.join();
    return result;
}

int Connect(const QString& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray p = QFile::encodeName(path);
    std::memcpy(addr.sun_path, p.constData(), static_cast<size_t>(p.size()));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// What the server sent before it closed.
QByteArray ReadUntilClosed(int fd, bool* closed = nullptr) {
    QByteArray got;
    bool end = false;
    EXPECT_TRUE(test::WaitUntil(
        [&] {
            char buf[4096];
            const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) got.append(buf, n);
            if (n == 0 || (n < 0 && errno != EAGAIN)) end = true;
            return end;
        },
        "the listener to close the connection"));
    if (closed) *closed = end;
    return got;
}

TEST_F(StationLockTest, HolderTextRoundTripsAndNamesNobodyWithoutPidOrStation) {
    TLockHolder h = Self(QStringLiteral("/run/zarvo/zarvo-S1-x.sock"));
    h.root = QStringLiteral("/srv/k örvalis\n=%/");
    const auto back = ParseLockHolder(FormatLockHolder(h));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->pid, ::getpid());
    EXPECT_EQ(back->root, h.root);
    EXPECT_EQ(back->socket, h.socket);
    EXPECT_EQ(back->program, "zarvo");
    EXPECT_EQ(back->station, 1);
    EXPECT_FALSE(ParseLockHolder("station=1\n"));
    EXPECT_FALSE(ParseLockHolder("pid=12\n"));
    EXPECT_FALSE(ParseLockHolder("pid=-3\nstation=1\n"));
    EXPECT_FALSE(ParseLockHolder(QByteArray(9000, 'x')));
    EXPECT_EQ(PrintableText(QStringLiteral("a\x1b[2Jb\n")), "a\\x1B[2Jb\\x0A");
}

TEST_F(StationLockTest, OneHolderAtATimeAndADeadHoldersFileIsTaken) {
    // A file left by a server that died: its lock died with it.
    TLockHolder dead = Self();
    dead.pid = 999999999;
    dir.Write("log/zarvo-S1.lock", FormatLockHolder(dead));

    TStationLock first;
    ASSERT_EQ(first.Acquire(LockPath(), Self("/a.sock")), TStationLock::Result::Taken)
        << first.Error().toStdString();
    const auto written = ReadLockHolder(LockPath());
    ASSERT_TRUE(written);
    EXPECT_EQ(written->socket, "/a.sock");
    EXPECT_EQ(written->fileUid, ::geteuid());
    const QFileInfo info(LockPath());
    EXPECT_EQ(info.permissions() & QFile::ReadOther, QFile::ReadOther);

    TStationLock second;  // another open file: flock keeps them apart
    EXPECT_EQ(second.Acquire(LockPath(), Self("/b.sock"), 200), TStationLock::Result::Held);
    EXPECT_EQ(second.Holder().socket, "/a.sock");
    EXPECT_EQ(second.Holder().pid, ::getpid());
    ASSERT_TRUE(StationLockHolder(LockPath()));
    EXPECT_EQ(StationLockHolder(LockPath())->socket, "/a.sock");
    EXPECT_FALSE(StationLockHolder(StationLockPath(dir.Path(), 2)));

    // Another station, or another installation, is another lock.
    TStationLock other;
    EXPECT_EQ(other.Acquire(StationLockPath(dir.Path(), 2), Self()), TStationLock::Result::Taken);
    test::TempDir otherRoot;
    TStationLock otherInstallation;
    EXPECT_EQ(otherInstallation.Acquire(StationLockPath(otherRoot.Path(), 1), Self()),
              TStationLock::Result::Taken);

    first.Release();
    EXPECT_FALSE(StationLockHolder(LockPath()));
    EXPECT_EQ(second.Acquire(LockPath(), Self("/b.sock")), TStationLock::Result::Taken);
    EXPECT_EQ(ReadLockHolder(LockPath())->socket, "/b.sock");
    EXPECT_EQ(QDir(dir.File("log")).entryList(QDir::Files).size(), 2);  // no leftovers
}

TEST_F(StationLockTest, AQuickLookAtTheLockDoesNotKeepAServerOut) {
    TLockHolder dead = Self();
    dead.pid = 999999999;
    dir.Write("log/zarvo-S1.lock", FormatLockHolder(dead));
    // A reader holds the file for a moment, as a tool's look at it does.
    const int fd = ::open(QFile::encodeName(LockPath()).constData(), O_RDONLY);
    ASSERT_EQ(::flock(fd, LOCK_SH), 0);
    std::thread reader([fd] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::close(fd);
    });
    TStationLock lock;
    EXPECT_EQ(lock.Acquire(LockPath(), Self()), TStationLock::Result::Taken);
    reader.join();
}

TEST_F(StationLockTest, APlantedLockFileIsNeverFollowedOrKept) {
    // A symbolic link in place of the file: nothing is written through it.
    dir.Write("target", "keep");
    dir.MakeDir("log");
    ASSERT_EQ(::symlink(QFile::encodeName(dir.File("target")).constData(),
                        QFile::encodeName(LockPath()).constData()),
              0);
    TStationLock lock;
    EXPECT_EQ(lock.Acquire(LockPath(), Self()), TStationLock::Result::Failed);
    EXPECT_FALSE(lock.Error().isEmpty());
    EXPECT_EQ(dir.Read("target"), "keep");
    ::unlink(QFile::encodeName(LockPath()).constData());

    // A file another user left: taken, and replaced by one of our own, so
    // that its owner cannot rewrite the name in it.
    dir.Write("log/zarvo-S1.lock", "pid=1\nstation=1\n");
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(QFile::encodeName(LockPath()).constData(), 64002, 64002), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(LockPath()).constData(), 0666), 0);
    }
    ASSERT_EQ(lock.Acquire(LockPath(), Self("/a.sock")), TStationLock::Result::Taken);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(LockPath()).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(ReadLockHolder(LockPath())->socket, "/a.sock");
}

TEST(PrivateDir, OnlyAFolderOfTheUserThatNoOneElseMayWriteTo) {
    const uid_t me = 1000;
    const struct {
        bool exists;
        mode_t mode;
        uid_t owner;
        bool exact;
        bool ok;
    } rows[] = {
        {true, S_IFDIR | 0700, me, true, true},    {true, S_IFDIR | 0700, me, false, true},
        {true, S_IFDIR | 0750, me, false, true},   {true, S_IFDIR | 0750, me, true, false},
        {true, S_IFDIR | 0770, me, false, false},  {true, S_IFDIR | 0777, me, false, false},
        {true, S_IFDIR | 01777, me, false, false}, {true, S_IFDIR | 0700, 1001, true, false},
        {true, S_IFDIR | 0700, 0, true, false},    {true, S_IFLNK | 0777, me, true, false},
        {true, S_IFREG | 0600, me, true, false},   {false, 0, me, true, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << std::oct << r.mode << " owner " << std::dec << r.owner);
        EXPECT_EQ(PrivateDirProblem(r.exists, r.mode, r.owner, me, r.exact).isEmpty(), r.ok);
    }
}

TEST_F(StationLockTest, SocketFolderIsPrivateOrRefused) {
    const QByteArray oldTmp = qgetenv("TMPDIR"), oldXdg = qgetenv("XDG_RUNTIME_DIR"),
                     oldRun = qgetenv("RUNTIME_DIRECTORY");
    qputenv("TMPDIR", QFile::encodeName(dir.File("tmp")));
    dir.MakeDir("tmp");
    ::chmod(QFile::encodeName(dir.File("tmp")).constData(), 01777);
    dir.MakeDir("open");
    ::chmod(QFile::encodeName(dir.File("open")).constData(), 0777);
    // A service folder that others may write to is passed over.
    qputenv("RUNTIME_DIRECTORY", QFile::encodeName(dir.File("open")));
    qunsetenv("XDG_RUNTIME_DIR");
    QString why;
    const QString path = ControlSocketPath(dir.Path(), 1, &why);
    const QString own = dir.File("tmp/zarvo-%1").arg(::geteuid());
    EXPECT_TRUE(path.startsWith(own + "/zarvo-S1-")) << path.toStdString();
    EXPECT_EQ(QFileInfo(own).permissions() & 0x0077, 0);             // nobody but the owner
    EXPECT_NE(ControlSocketPath(dir.Path() + "x/", 1, &why), path);  // per installation
    EXPECT_NE(ControlSocketPath(dir.Path(), 2, &why), path);         // per station

    // Someone made the folder in its place, or widened it: refused.
    ::chmod(QFile::encodeName(own).constData(), 0755);
    EXPECT_TRUE(ControlSocketPath(dir.Path(), 1, &why).isEmpty());
    EXPECT_TRUE(why.contains(own)) << why.toStdString();
    ::rmdir(QFile::encodeName(own).constData());
    ASSERT_EQ(::symlink(QFile::encodeName(dir.File("open")).constData(),
                        QFile::encodeName(own).constData()),
              0);
    EXPECT_TRUE(ControlSocketPath(dir.Path(), 1, &why).isEmpty());
    EXPECT_TRUE(why.contains("symbolischer Verweis")) << why.toStdString();

    // The service's own folder is taken when it is private.
    ::chmod(QFile::encodeName(dir.File("open")).constData(), 0750);
    EXPECT_TRUE(ControlSocketPath(dir.Path(), 1, &why).startsWith(dir.File("open/zarvo-S1-")));

    for (auto [name, old] : {std::pair{"TMPDIR", oldTmp}, std::pair{"XDG_RUNTIME_DIR", oldXdg},
                             std::pair{"RUNTIME_DIRECTORY", oldRun}}) {
        if (old.isNull())
            qunsetenv(name);
        else
            qputenv(name, old);
    }
}

TEST(ControlRights, CallersAndServersAsTheKernelReportsThem) {
    const uid_t server = 998;
    const gid_t group = 990;
    const struct {
        uid_t uid;
        gid_t gid;
        std::vector<gid_t> groups;
        TControlRight right;
    } callers[] = {
        {server, 990, {}, TControlRight::Full},  {0, 0, {}, TControlRight::Full},
        {1000, 990, {}, TControlRight::Status},  {1000, 1000, {27, 990}, TControlRight::Status},
        {1000, 1000, {27}, TControlRight::None}, {65534, 65534, {}, TControlRight::None},
    };
    for (const auto& c : callers) {
        SCOPED_TRACE(c.uid);
        TPeer p;
        p.uid = c.uid;
        p.gid = c.gid;
        p.groups = c.groups;
        EXPECT_EQ(CallerRight(p, server, group), c.right);
    }
    EXPECT_TRUE(VerbAllowed(TControlRight::Status, "status"));
    EXPECT_FALSE(VerbAllowed(TControlRight::Status, "stop"));
    EXPECT_FALSE(VerbAllowed(TControlRight::Status, "start"));
    EXPECT_FALSE(VerbAllowed(TControlRight::None, "status"));
    EXPECT_TRUE(VerbAllowed(TControlRight::Full, "stop"));

    // The tool's side: the process the lock file names, as its owner.
    TLockHolder h;
    h.pid = 400;
    h.fileUid = server;
    TPeer s;
    s.pid = 400;
    s.uid = server;
    s.gid = group;
    EXPECT_TRUE(ControlServerTrusted(s, h, server, {}));
    EXPECT_TRUE(ControlServerTrusted(s, h, 0, {0}));             // root reaches the service
    EXPECT_TRUE(ControlServerTrusted(s, h, 1000, {1000, 990}));  // a member of its group
    EXPECT_FALSE(ControlServerTrusted(s, h, 1000, {1000}));
    EXPECT_TRUE(HandOverTrusted(s, h, server));
    EXPECT_FALSE(HandOverTrusted(s, h, 0));  // root's second start is no hand-over
    TPeer other = s;
    other.pid = 401;  // not the process the file names
    EXPECT_FALSE(ControlServerTrusted(other, h, 0, {0}));
    EXPECT_FALSE(HandOverTrusted(other, h, server));
    other = s;
    other.uid = 1001;  // not the file's owner
    EXPECT_FALSE(ControlServerTrusted(other, h, 0, {0}));
    TLockHolder rootHeld = h;
    rootHeld.fileUid = 0;
    TPeer rootServer = s;
    rootServer.uid = 0;
    EXPECT_TRUE(HandOverTrusted(rootServer, rootHeld, 1000));
}

TEST_F(StationLockTest, SecondStartIsHandedOverThroughTheSocketTheLockNames) {
    dir.MakeDir("run");
    TInstanceListener listener(dir.File("run/s.sock"));
    ASSERT_TRUE(listener.Listening()) << listener.Error().toStdString();
    EXPECT_EQ(QFileInfo(dir.File("run/s.sock")).permissions() & QFile::ReadOther, 0);
    QSignalSpy restored(&listener, &TInstanceListener::restoreRequested);
    const TLockHolder holder = Self(dir.File("run/s.sock"));
    EXPECT_EQ(Serve([&] { return RestoreRunningInstance(holder); }), THolderContact::Ok);
    EXPECT_EQ(restored.size(), 1);

    TLockHolder wrong = holder;
    wrong.pid = holder.pid + 1;  // the file names another process
    EXPECT_EQ(Serve([&] { return RestoreRunningInstance(wrong); }), THolderContact::Untrusted);
    TLockHolder gone = holder;
    gone.socket = dir.File("run/none.sock");
    EXPECT_EQ(RestoreRunningInstance(gone), THolderContact::NoServer);
    gone.socket.clear();
    EXPECT_EQ(RestoreRunningInstance(gone), THolderContact::NoSocket);
    EXPECT_EQ(restored.size(), 1);
}

TEST_F(StationLockTest, ListenerCannotBeStarvedByIdleOrEndlessCallers) {
    dir.MakeDir("run");
    TListenerLimits limits;
    limits.maxConnections = 2;
    limits.lineTimeoutMs = 300;
    TInstanceListener listener(dir.File("run/s.sock"), nullptr, limits);
    ASSERT_TRUE(listener.Listening());
    const QString path = dir.File("run/s.sock");

    // Two callers that never send take the room; the third is told so.
    const int idle1 = Connect(path), idle2 = Connect(path);
    ASSERT_TRUE(
        test::WaitUntil([&] { return listener.Connections() == 2; }, "two idle connections"));
    const int third = Connect(path);
    bool closed = false;
    EXPECT_EQ(ReadUntilClosed(third, &closed), kBusyReply);
    EXPECT_TRUE(closed);
    ::close(third);
    // Those who send no line in time are closed, and the room is free.
    ReadUntilClosed(idle1, &closed);
    EXPECT_TRUE(closed);
    ReadUntilClosed(idle2, &closed);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(test::WaitUntil([&] { return listener.Connections() == 0; }, "no connection"));
    ::close(idle1);
    ::close(idle2);

    // A line longer than any request is refused after its first 4 KB.
    const int endless = Connect(path);
    const QByteArray chunk(64 * 1024, 'x');
    ASSERT_GT(::send(endless, chunk.constData(), static_cast<size_t>(chunk.size()), MSG_DONTWAIT),
              4096);
    const QByteArray reply = ReadUntilClosed(endless, &closed);
    EXPECT_TRUE(reply.startsWith("ZARVO/1 ERR Anfrage länger als 4096 Bytes\n")) << reply.data();
    EXPECT_TRUE(closed);
    ::close(endless);

    // The socket is still there and answers.
    const TLockHolder holder = Self(path);
    EXPECT_EQ(Serve([&] { return RestoreRunningInstance(holder); }), THolderContact::Ok);
}

TEST_F(StationLockTest, ListenerOutOfDescriptorsSaysSoOnceAndKeepsItsSocket) {
    dir.MakeDir("run");
    TListenerLimits limits;
    limits.acceptRetryMs = 20;
    TInstanceListener listener(dir.File("run/s.sock"), nullptr, limits);
    ASSERT_TRUE(listener.Listening());
    // Not a QSignalSpy: the signal comes while every descriptor is in use,
    // and the sanitizer's check of a virtual call then cannot read memory
    // (it needs a pipe) and reports the spy as no object.
    QStringList problems;
    QObject::connect(&listener, &TInstanceListener::problem,
                     [&problems](const QString& text) { problems << text; });
    const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);

    // Every descriptor of the process in use.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    low.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> filler;
    for (int fd; (fd = ::dup(client)) >= 0;) filler.push_back(fd);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray p = QFile::encodeName(dir.File("run/s.sock"));
    std::memcpy(addr.sun_path, p.constData(), static_cast<size_t>(p.size()));
    ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    // Several retries pass, with one message.
    // A plain loop of the static event call, not the common wait: with no
    // descriptor free, the sanitizer's check of a call on an object cannot
    // read memory (it needs a pipe) and reports a sound object as none.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < until)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    for (int fd : filler) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &old);
    ASSERT_EQ(problems.size(), 1);
    EXPECT_TRUE(problems.at(0).contains("neuer Versuch"));
    EXPECT_TRUE(QFileInfo::exists(dir.File("run/s.sock")));

    // The waiting caller is taken as soon as there is room again.
    ASSERT_EQ(::send(client, kRestoreMessage, std::strlen(kRestoreMessage), 0),
              static_cast<ssize_t>(std::strlen(kRestoreMessage)));
    QByteArray got;
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            char buf[64];
            const ssize_t n = ::recv(client, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) got.append(buf, n);
            return got.contains('\n');
        },
        "the waiting caller's answer"));
    EXPECT_EQ(got, "OK\n");
    EXPECT_EQ(problems.size(), 2);
    ::close(client);
}

}  // namespace
