#include "shell/errors/crashhandler.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <QFile>
#include <atomic>
#include <cstring>

#include "platform/cp1252.h"
#include "platform/fileops.h"
#include "shell/errors/errorreport.h"

namespace zarvo {
namespace {

// What the handler needs, prepared outside it. Two slots: the settings
// thread fills the idle one and then switches, so the handler never reads a
// half-written path.
struct TCrashTarget {
    char path[4096] = {};
    char before[512] = {};  // the prefix up to its "%d"
    char after[512] = {};   // the prefix after it
    int fd = -1;            // the log opened beforehand
};
TCrashTarget g_targets[2];
std::atomic<int> g_current{-1};
std::atomic<bool> g_crashing{false};
uintptr_t g_codeStart = 0, g_codeEnd = 0;
alignas(16) char g_altStack[64 * 1024];

void Copy(char* to, size_t size, const QByteArray& from) {
    const size_t n = std::min(size - 1, size_t(from.size()));
    std::memcpy(to, from.constData(), n);
    to[n] = '\0';
}

// A line being put together without the allocator.
struct TLine {
    char text[1024];
    size_t len = 0;
    void Add(const char* s) {
        while (*s && len < sizeof text) text[len++] = *s++;
    }
    void Dec(unsigned long v) {
        char d[24];
        int n = 0;
        do d[n++] = char('0' + v % 10);
        while ((v /= 10) && n < 24);
        while (n && len < sizeof text) text[len++] = d[--n];
    }
    void Hex(unsigned long v, int digits) {
        char d[16];
        int n = 0;
        while ((v || n < digits) && n < 16) {
            d[n++] = "0123456789ABCDEF"[v & 15];
            v >>= 4;
        }
        while (n && len < sizeof text) text[len++] = d[--n];
    }
};

void WriteAll(int fd, const char* p, size_t n) {
    while (n > 0 && fd >= 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w <= 0) return;
        p += w;
        n -= size_t(w);
    }
}

const char* SignalName(int sig) {
    switch (sig) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGFPE:
            return "SIGFPE";
        case SIGABRT:
            return "SIGABRT";
        default:
            return "?";
    }
}

void OnCrash(int sig, siginfo_t*, void*) {
    // A crash inside the handler ends the program by the default action.
    if (g_crashing.exchange(true)) {
        ::signal(sig, SIG_DFL);
        ::raise(sig);
        return;
    }
    const int slot = g_current.load();
    const TCrashTarget* t = slot >= 0 ? &g_targets[slot] : nullptr;
    int fd = -1;
    if (t && t->path[0]) {
        // Plain system calls only (no layer, no allocation) in a signal
        // handler; non-blocking and checked, so that a FIFO in the log's
        // place cannot hold a dying program.
        fd = ::open(t->path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
        struct stat st {};
        if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
            ::close(fd);
            fd = -1;
        }
        if (fd < 0) fd = t->fd;
    }
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    auto put = [&](auto&& body) {
        TLine line;
        if (t) {
            line.Add(t->before);
            line.Dec(static_cast<unsigned long>(now.tv_sec));
            line.Add(t->after);
        }
        body(line);
        line.Add("\r\n");
        WriteAll(fd, line.text, line.len);
        WriteAll(STDERR_FILENO, line.text, line.len);
    };
    put([&](TLine& l) {
        l.Add("Programmabbruch durch Signal ");
        l.Dec(static_cast<unsigned long>(sig));
        l.Add(" (");
        l.Add(SignalName(sig));
        l.Add(")");
    });
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    put([](TLine& l) { l.Add(";Stack:"); });
    // Frame 0 is this handler, frame 1 the signal trampoline.
    for (int i = 1; i < count; ++i) {
        const auto a = reinterpret_cast<uintptr_t>(frames[i]);
        put([&](TLine& l) {
            l.Add(";Adresse: ");
            if (a >= g_codeStart && a < g_codeEnd) {
                l.Hex(a - g_codeStart, 8);
            } else {
                l.Add("0x");
                l.Hex(a, 1);
            }
        });
    }
    if (t && fd >= 0 && fd != t->fd) ::close(fd);
    // The signal ends the program as it would have without us: on return a
    // fault repeats, a raised signal is delivered once unblocked.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

}  // namespace

void InstallCrashHandler() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    g_codeStart = ProgramCode().start;
    g_codeEnd = ProgramCode().end;
    // The first walk loads the unwinder; it must not happen in the handler.
    void* prime[2];
    ::backtrace(prime, 2);
    stack_t ss{};
    ss.ss_sp = g_altStack;
    ss.ss_size = sizeof g_altStack;
    ::sigaltstack(&ss, nullptr);
    struct sigaction sa {};
    sa.sa_sigaction = OnCrash;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (const int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGABRT}) ::sigaction(sig, &sa, nullptr);
}

void SetCrashLog(const QString& fileName, const QString& prefix) {
    const int current = g_current.load();
    const int next = current == 0 ? 1 : 0;
    TCrashTarget& t = g_targets[next];
    CloseFile(t.fd);
    t = TCrashTarget{};
    if (!fileName.isEmpty()) {
        const QByteArray path = QFile::encodeName(fileName);
        Copy(t.path, sizeof t.path, path);
        // Not created here: a station without trouble keeps no error log.
        // Opened by kind: a FIFO in its place would hold this thread.
        QString why;
        bool missing = false;
        t.fd = OpenRegular(fileName, O_WRONLY | O_APPEND, why, &missing);
    }
    QByteArray p = ToCp1252(prefix);
    for (char& c : p)
        if (static_cast<unsigned char>(c) < 32) c = ' ';
    const qsizetype at = p.indexOf("%d");
    Copy(t.before, sizeof t.before, at >= 0 ? p.left(at) : p);
    Copy(t.after, sizeof t.after, at >= 0 ? p.mid(at + 2) : QByteArray());
    g_current.store(next);
}

}  // namespace zarvo
