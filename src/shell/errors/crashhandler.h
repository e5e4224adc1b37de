// The last words of a crashing program. On SIGSEGV, SIGBUS, SIGFPE and
// SIGABRT the handler writes the signal and the stack (code offsets, no
// names: naming them is not safe in a signal handler) to the station's
// error log and to standard error, then lets the signal end the program as
// it would have. It uses only async-signal-safe calls, on a stack of its
// own, so a smashed stack still leaves a trace at an unattended station.
//
// A line looks like the error log's others, with the time as raw UTC
// seconds (the local time cannot be had safely):
//   1797156000;Werk Nord;;Programmabbruch durch Signal 11 (SIGSEGV)
//   1797156000;Werk Nord;;;Stack:
//   1797156000;Werk Nord;;;Adresse: 0001A2C4
#pragma once

#include <QString>

namespace zarvo {

// Installs the handlers (once; later calls do nothing).
void InstallCrashHandler();
// The error log the handler writes to and its line prefix (its "%d" is the
// time). An empty name: standard error only. Call from one thread.
void SetCrashLog(const QString& fileName, const QString& prefix);

}  // namespace zarvo
