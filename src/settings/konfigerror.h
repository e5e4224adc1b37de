// What went wrong while loading the settings, as values: the file, the key
// and the reason, and the text meant for the operator. The settings layer
// never shows, asks or ends anything itself (a load also runs on the
// capture engine during a take-over); it throws TSettingsError or, where
// loading goes on, keeps a notice, and the shell or the window that loaded
// decides what to show, log or end.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

#include "platform/error.h"

namespace zarvo {

enum class TSettingsFault {
    Unreachable,     // the network path of the settings cannot be reached
    Unreadable,      // the file's time could not be read (another system error)
    InvalidPath,     // no settings file where the settings are kept
    NotAFile,        // a directory or special file in the settings file's place
    NoInstallation,  // the file holds no installation (no usable AuswOffset)
    NewerVersion,    // written by a newer program version: this one must end
    NotWritten,      // a correction could not be written back
};

struct TSettingsProblem {
    TSettingsFault fault = TSettingsFault::Unreadable;
    QString file;    // the file concerned
    QString key;     // the key concerned; empty when it is the whole file
    QString reason;  // in words, for a log line
    // What the operator is to see, as the boxes have always said it; empty
    // when the problem is not shown (an empty file fails silently).
    QString notice;
};

class TSettingsError : public TError {
  public:
    TSettingsError(TSettingsProblem problem, const QString& message)
        : TError(message), problem_(std::move(problem)) {}
    const TSettingsProblem& Problem() const { return problem_; }
    TSettingsFault Fault() const { return problem_.fault; }
    // Settings of a newer program version: the program must end.
    bool EndsProgram() const { return problem_.fault == TSettingsFault::NewerVersion; }

  private:
    TSettingsProblem problem_;
};

// The texts a load leaves for the operator, in the order they arose: the
// notices of a load that went on, then the failure's own (when it failed).
QStringList NoticesOf(const std::vector<TSettingsProblem>& notices,
                      const TSettingsError* failure = nullptr);

}  // namespace zarvo
