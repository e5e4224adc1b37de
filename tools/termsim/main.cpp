// zarvo-termsim: one time-recording terminal on a pty, for demos, tests and
// field support. The server (or zarvoctl) opens the pty's device, through
// the link given with --link, as if it were the terminal's COM port:
//
//   zarvo-termsim --link /tmp/ttyT1 --model KT420 --booking "F2 0000123411310007" &
//   zarvoctl --port COM1=/tmp/ttyT1 probe
//
// Bookings come from --booking or from standard input, one per line: the
// code byte in hex, then the text; the simulator adds "A", the check digit
// and CR. Every frame received is written to the transcript in the
// printable debug form.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <deque>
#include <utility>

#include "platform/datetime.h"
#include "simengine.h"

using namespace zarvo;
using namespace zarvo::sim;

namespace {

volatile sig_atomic_t g_stop = 0;

void OnSignal(int) {
    g_stop = 1;
}

int64_t TickMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void Fail(const QString& text) {
    std::fprintf(stderr, "zarvo-termsim: %s\n", text.toLocal8Bit().constData());
}

// Writes all bytes; on a slow line one byte per character time at 9600 baud
// (start bit, 8 data bits, stop bit). What the line cannot take for a while
// (nobody has read it during a long capture stop) is lost, as on a line
// without handshake.
void WriteLine(int fd, const QByteArray& bytes, bool slow) {
    int full = 0;
    for (qsizetype i = 0; i < bytes.size() && !g_stop;) {
        const qsizetype n = slow ? 1 : bytes.size() - i;
        const ssize_t w = ::write(fd, bytes.constData() + i, static_cast<size_t>(n));
        if (w < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN || ++full > 200) return;
            ::usleep(1000);
            continue;
        }
        i += w;
        if (slow) {
            const timespec t{0, 1041667};
            ::nanosleep(&t, nullptr);
        }
    }
}

// The command line, understood.
struct SimArgs {
    SimOptions opt;
    QString downloadsPath;
    QString linkPath;
    QString transcriptPath;  // empty: standard output
    QString statePath;
    bool slow = false;
    QList<QByteArray> bookings;
};

// The command line's options with their help texts.
struct SimOptionSet {
    // What a terminal initialisation downloads, and its fault.
    const QCommandLineOption downloads{
        "downloads", "Keep what was downloaded in this file, decoded (persons, plans, models).",
        "FILE"};
    const QCommandLineOption failPerson{
        "fail-person", "Never acknowledge the N-th distinct person record received.", "N", "0"};
    const QCommandLineOption link{"link", "Create a link to the pty device at PATH.", "PATH"};
    const QCommandLineOption model{"model", "KT410, KT420, KT440, KVL-1 or Vesko (default KT420).",
                                   "CODE", "KT420"};
    const QCommandLineOption firmware{"firmware", "Firmware text of the status reply.", "TEXT",
                                      "V2.10"};
    const QCommandLineOption version{"version", "Version number of the status reply.", "N", "12"};
    const QCommandLineOption features{"features", "Feature bits (default 223).", "N", "223"};
    const QCommandLineOption offset{"offset", "Terminal clock minus PC clock.", "SECONDS", "0"};
    const QCommandLineOption booking{"booking", "A booking to offer: code byte in hex, then text.",
                                     "BOOKING"};
    const QCommandLineOption transcript{"transcript", "Write the transcript here (default stdout).",
                                        "FILE"};
    const QCommandLineOption state{"state", "Keep what was downloaded in this file.", "FILE"};
    const QCommandLineOption badCheck{"bad-check", "Wrong check digit on the first N offers.", "N",
                                      "0"};
    const QCommandLineOption silent{"silent", "Never answer."};
    const QCommandLineOption noAck{"no-ack", "Leave the first N commands without \"OK\".", "N",
                                   "0"};
    const QCommandLineOption slow{"slow", "Send at the pace of a 9600 baud line."};
    const QCommandLineOption late{
        "late", "Send every answer (\"OK\", time and status replies) MS after its frame.", "MS",
        "0"};
    const QCommandLineOption reoffer{"reoffer", "Offer an unanswered booking again after MS.", "MS",
                                     "2000"};
    const QCommandLineOption cross{
        "cross",
        "Send a booking not yet answered together with each time or status reply, and "
        "with a command's \"OK\" when it was not offered within the re-offer time."};
    const QCommandLineOption early{"early",
                                   "Offer bookings before the server has written anything."};
    const QCommandLineOption pairing{
        "pairing",
        "Take an \"OK\" for a booking only when no time or status reply awaits one "
        "(default: any \"OK\" answers the booking, as the worst terminal does)."};

    void AddTo(QCommandLineParser& p) const {
        p.addOption(downloads);
        p.addOption(failPerson);
        p.addOptions({link, model, firmware, version, features, offset, booking, transcript, state,
                      badCheck, silent, noAck, slow, late, reoffer, cross, early, pairing});
    }
};

// The terminal's identity and faults; false (with the reason said) when a
// number is not usable.
bool ReadTerminal(const QCommandLineParser& p, const SimOptionSet& o, SimOptions& opt) {
    bool failOk = false;
    opt.failPerson = p.value(o.failPerson).toInt(&failOk);
    if (!failOk || opt.failPerson < 0) {
        Fail("--fail-person wants a number");
        return false;
    }
    QString modelCode = p.value(o.model).trimmed().toUpper();
    if (modelCode == "VESKO") opt.vesko = true;
    if (modelCode.startsWith("KT-")) modelCode.remove(2, 1);
    opt.model = modelCode;
    opt.firmware = p.value(o.firmware);
    bool ok = true, all = true;
    opt.version = p.value(o.version).toInt(&ok);
    all &= ok;
    opt.features = static_cast<uint16_t>(p.value(o.features).toUInt(&ok) & 0x1FF);
    all &= ok;
    opt.offsetSeconds = p.value(o.offset).toDouble(&ok);
    all &= ok;
    opt.badCheck = p.value(o.badCheck).toInt(&ok);
    all &= ok;
    opt.noAck = p.value(o.noAck).toInt(&ok);
    all &= ok;
    opt.reofferMs = p.value(o.reoffer).toInt(&ok);
    all &= ok && opt.reofferMs > 0;
    opt.lateMs = p.value(o.late).toInt(&ok);
    all &= ok && opt.lateMs >= 0;
    opt.silent = p.isSet(o.silent);
    opt.cross = p.isSet(o.cross);
    opt.early = p.isSet(o.early);
    opt.pairing = p.isSet(o.pairing);
    if (!all) {
        Fail("a numeric option is not a number");
        return false;
    }
    return true;
}

// Reads the command line into `args`; false (with the reason said) when a
// value is not usable.
bool ParseArgs(const QCoreApplication& app, SimArgs& args) {
    QCommandLineParser p;
    p.setApplicationDescription("Plays one time-recording terminal on a pty.");
    p.addHelpOption();
    const SimOptionSet o;
    o.AddTo(p);
    p.process(app);

    if (!ReadTerminal(p, o, args.opt)) return false;
    for (const QString& b : p.values(o.booking)) {
        const QByteArray payload = ParseBookingLine(b);
        if (payload.isEmpty()) {
            Fail("not a booking (code byte in hex, then text): " + b);
            return false;
        }
        args.bookings << payload;
    }
    args.downloadsPath = p.value(o.downloads);
    args.linkPath = p.value(o.link);
    if (p.isSet(o.transcript)) args.transcriptPath = p.value(o.transcript);
    args.statePath = p.value(o.state);
    args.slow = p.isSet(o.slow);
    return true;
}

// The pty: the master is ours, the slave is what the server opens.
struct Pty {
    int master = -1;
    int slave = -1;
    QString slavePath;
};

// Opens the pty and sets its line up; the exit status on failure.
int OpenPty(Pty& pty) {
    pty.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (pty.master < 0 || ::grantpt(pty.master) != 0 || ::unlockpt(pty.master) != 0) {
        Fail("no pty");
        return 1;
    }
    pty.slavePath = QString::fromLatin1(::ptsname(pty.master));
    // Held open so that the master does not see a hang-up while no server
    // has the device open; raw so that nothing is echoed or translated
    // before the server sets the line up itself.
    pty.slave = ::open(pty.slavePath.toLatin1().constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio{};
    if (pty.slave < 0 || ::tcgetattr(pty.slave, &tio) != 0) {
        Fail("cannot set up " + pty.slavePath);
        return 1;
    }
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B9600);
    ::cfsetospeed(&tio, B9600);
    ::tcsetattr(pty.slave, TCSANOW, &tio);
    return 0;
}

// Points `linkPath` at the pty device; never replaces anything but a link.
// The exit status on failure.
int MakeLink(const QString& linkPath, const QString& slavePath) {
    const QFileInfo fi(linkPath);
    if (fi.exists() && !fi.isSymLink()) {
        Fail(linkPath + " exists and is no link");
        return 2;
    }
    ::unlink(QFile::encodeName(linkPath).constData());
    if (::symlink(slavePath.toLatin1().constData(), QFile::encodeName(linkPath).constData()) != 0) {
        Fail("cannot link " + linkPath);
        return 1;
    }
    return 0;
}

void InstallSignals() {
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
}

// The terminal at work: what the server writes goes to the engine, what the
// engine says goes back on the line, bookings typed on standard input are
// offered, and what is to be seen is written out.
class SimLoop {
  public:
    SimLoop(SimEngine& engine, const SimArgs& args, int master, QFile& transcript)
        : engine_(engine), args_(args), master_(master), transcript_(transcript) {}

    void Run() {
        while (!g_stop) {
            pollfd fds[2] = {{master_, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
            int wait = 20;
            if (!held_.empty())
                wait = static_cast<int>(std::clamp<int64_t>(held_.front().first - TickMs(), 0, 20));
            const int r = ::poll(fds, stdinOpen_ ? 2 : 1, wait);
            if (r < 0 && errno != EINTR) break;
            const int64_t tick = TickMs();
            if (r > 0 && (fds[0].revents & POLLIN))
                FromServer(tick, FromQDateTime(QDateTime::currentDateTime()));
            SendHeld();
            if (stdinOpen_ && r > 0 && (fds[1].revents & (POLLIN | POLLHUP))) FromStdin();
            const QByteArray due = engine_.Due(tick);
            if (!due.isEmpty()) WriteLine(master_, due, args_.slow);
            Report();
        }
    }

  private:
    void FromServer(int64_t tick, TDateTime now) {
        char buf[512];
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) return;
        const QByteArray answer = engine_.Receive(QByteArray(buf, static_cast<int>(n)), tick, now);
        if (args_.opt.lateMs > 0 && !answer.isEmpty())
            held_.emplace_back(tick + args_.opt.lateMs, answer);
        else
            WriteLine(master_, answer, args_.slow);
    }

    // Answers held back by --late whose time has come.
    void SendHeld() {
        while (!held_.empty() && held_.front().first <= TickMs()) {
            WriteLine(master_, held_.front().second, args_.slow);
            held_.pop_front();
        }
    }

    void FromStdin() {
        char buf[512];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) stdinOpen_ = false;
        stdinLine_ += QByteArray(buf, n > 0 ? static_cast<int>(n) : 0);
        qsizetype nl;
        while ((nl = stdinLine_.indexOf('\n')) >= 0) {
            const QString line = QString::fromLocal8Bit(stdinLine_.left(nl));
            stdinLine_.remove(0, nl + 1);
            if (line.trimmed().isEmpty()) continue;
            const QByteArray payload = ParseBookingLine(line);
            if (payload.isEmpty())
                Fail("not a booking (code byte in hex, then text): " + line);
            else
                engine_.AddBooking(payload);
        }
    }

    void Report() {
        // Always on standard output, so that a watcher can count what the
        // server answered even when the transcript goes to a file.
        const QStringList answered = engine_.TakeAcknowledged();
        for (const QString& a : answered) std::printf("ACK %s\n", a.toLatin1().constData());
        const QStringList crossed = engine_.TakeCrossed();
        for (const QString& c : crossed) std::printf("CROSS %s\n", c.toLatin1().constData());
        if (!answered.isEmpty() || !crossed.isEmpty()) std::fflush(stdout);
        const QStringList lines = engine_.TakeTranscript();
        if (!lines.isEmpty()) {
            transcript_.write((lines.join('\n') + '\n').toLatin1());
            transcript_.flush();
        }
        if (engine_.StateChanged() && !args_.statePath.isEmpty()) SaveState();
        if (!args_.downloadsPath.isEmpty())
            WriteDownloads(args_.downloadsPath, engine_.Downloads());
    }

    void SaveState() {
        // Replaced whole, but without a sync to the disk: on a busy disk a
        // sync can take longer than the server waits for an answer, and a
        // terminal answers in time.
        const QString tmp = args_.statePath + ".tmp";
        QFile f(tmp);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
            f.write(engine_.StateText().toLatin1()) >= 0) {
            f.close();
            std::rename(QFile::encodeName(tmp).constData(),
                        QFile::encodeName(args_.statePath).constData());
        }
        engine_.ClearStateChanged();
    }

    SimEngine& engine_;
    const SimArgs& args_;
    int master_;
    QFile& transcript_;
    bool stdinOpen_ = true;
    QByteArray stdinLine_;
    // Answers held back by --late, in the order they are due.
    std::deque<std::pair<int64_t, QByteArray>> held_;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    SimArgs args;
    if (!ParseArgs(app, args)) return 2;
    SimEngine engine(args.opt);
    for (const QByteArray& payload : args.bookings) engine.AddBooking(payload);

    Pty pty;
    if (const int status = OpenPty(pty)) return status;
    if (!args.linkPath.isEmpty())
        if (const int status = MakeLink(args.linkPath, pty.slavePath)) return status;

    QFile transcriptFile;
    if (!args.transcriptPath.isEmpty()) {
        transcriptFile.setFileName(args.transcriptPath);
        if (!transcriptFile.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            Fail("cannot write " + args.transcriptPath);
            return 1;
        }
    } else if (!transcriptFile.open(stdout, QIODevice::WriteOnly)) {
        return 1;
    }
    InstallSignals();

    std::printf("PTY %s\n", pty.slavePath.toLatin1().constData());
    std::fflush(stdout);
    SimLoop(engine, args, pty.master, transcriptFile).Run();

    if (!args.linkPath.isEmpty() && QFileInfo(args.linkPath).symLinkTarget() == pty.slavePath)
        ::unlink(QFile::encodeName(args.linkPath).constData());
    ::close(pty.slave);
    ::close(pty.master);
    return 0;
}
