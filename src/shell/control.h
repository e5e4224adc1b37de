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
#include <QString>
#include <QStringList>
#include <functional>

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
// check, then one line per terminal (answering, in step, model, firmware,
// its last status line). start / stop: the operator's start/stop command (a
// stop schedules the automatic restart in 600 s).
void RunControlRequest(TServer& server, const QByteArray& line,
                       std::function<void(const QByteArray&)> reply);

}  // namespace zarvo
