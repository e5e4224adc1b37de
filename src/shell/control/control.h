// Commands of the installers' tool to the running server of a station, over
// the control socket its station lock names (see stationlock.h,
// singleinstance.h). The server checks every caller's credentials: its own
// user and root may ask everything (being that user stands for the login a
// stop asks of an operator at the window), members of its group the
// status; the tool in turn believes only the process the lock names.
//
// Request: one line "ZARVOCTL/<version> <verb>" (verbs: status, start, stop).
// Reply:   "ZARVO/<version> OK" or "ZARVO/<version> ERR <text>", then the
//          lines of the answer, then a line ".". A server of an earlier
//          build answers every line with "OK": that reads as "too old".
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace zarvo {

class TServer;

inline constexpr int kControlVersion = 1;

QByteArray ControlRequest(const QString& verb);
// False when the line is no control request (the listener then answers it
// as it always did).
bool ParseControlRequest(const QByteArray& line, int& version, QString& verb);

enum class ControlStatus { Ok, Refused, NoServer, TooOld, NoAnswer, Denied, Untrusted, Busy };
struct ControlAnswer {
    ControlStatus status = ControlStatus::NoAnswer;
    QString error;      // ERR text, or why there is no answer
    QStringList lines;  // the answer without its first and last line
};
struct TLockHolder;
ControlAnswer SendControl(const TLockHolder& holder, const QString& verb, int timeoutMs = 15000);

// The server's side: runs one request and hands the whole reply to
// `reply` (on the window thread, perhaps after the engine answered).
// status: the installation root, capture running or not, the automatic
// start, the file-error count, the last stored booking, the next terminal
// check, the state the status line shows, the bookings of the last hour,
// then one line per terminal (answering, in step, model, firmware, its last
// status line, when it was last heard and for how many seconds it has been
// silent), its fields separated by "|" (escaped within a field). start / stop: the operator's
// start/stop command (a stop schedules the automatic restart in 600 s).
void RunControlRequest(TServer& server, const QByteArray& line,
                       std::function<void(const QByteArray&)> reply);

// --- the status reply read back, for zarvoctl's status --json and check

struct TControlTerminal {
    int number = 0;
    QString name, model, firmware, statusLine;
    QString clock;  // "Zeit im Takt", "Zeit abweichend", "Zeit unbekannt"
    bool active = false, answering = false;
    QDateTime heardAt;      // invalid: not heard in this run
    qint64 silentSecs = 0;  // since heard, or since the terminal joined the list
};

struct TControlStatus {
    QString installRoot;
    QString state;  // what the status line shows
    bool running = false;
    QDateTime autostartAt, lastBookingAt, nextCheck;  // invalid: none
    int fileErrors = 0, bookingsLastHour = 0;
    std::vector<TControlTerminal> terminals;
};

TControlStatus ParseStatusReply(const QStringList& lines);

// The monitoring check: the plugin convention's states.
enum TCheckState { kCheckOk = 0, kCheckWarning = 1, kCheckCritical = 2, kCheckUnknown = 3 };

struct TCheckInput {
    bool serverRuns = false;
    QString failure;  // why a running server gave no usable status
    TControlStatus status;
    QDateTime now;
    qint64 silentLimitSecs = 3600;  // a terminal silent longer is missed
};

struct TCheckOutcome {
    TCheckState state = kCheckOk;
    QString text;
};

// CRITICAL: no server; capture off with no restart due (a stop whose
// automatic start lies ahead, a radio-clock reading and a terminal
// initialisation are planned pauses); bookings that cannot be stored.
// WARNING: an active terminal silent beyond the limit, or its clock out of
// step. UNKNOWN: a server that gives no usable status.
TCheckOutcome DecideCheck(const TCheckInput& in);
// The performance data: terminals heard within the limit (of the active
// ones), bookings of the last hour, the last booking's age, file errors.
QString CheckPerfData(const TCheckInput& in);

}  // namespace zarvo
