/*
 * Keeps the event log's lines in memory, capped at kMaxLines. They are loaded from the window log
 * file at start, and the whole file is rewritten after each new line.
 */
#include "shell/eventlog.h"

#include <QFile>

#include "platform/clock.h"
#include "platform/cp1252.h"
#include "shell/logfile.h"

namespace zarvo {

void TEventLog::LoadWindowLog() {
    QFile f(windowLogFile_);
    if (!f.open(QIODevice::ReadOnly)) return;
    const QString text = FromCp1252(f.readAll());
    QStringList lines = text.split(QStringLiteral("\r\n"));
    // A file ending in CR LF splits into a trailing empty string; dropping it keeps a blank line
    // out of the window.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    while (lines.size() > kMaxLines) lines.removeFirst();
    lines_ = lines;
}

void TEventLog::Add(const QString& text, bool toErrorLog) {
    try {
        while (lines_.size() >= kMaxLines) lines_.removeFirst();
        const QString line = QStringLiteral("[") +
                             FormatDateTime(QStringLiteral("dd.mm.yy  hh:nn"), Clock().Now()) +
                             QStringLiteral("]  ") + text;
        lines_.append(line);
        if (observer_) observer_(line);
        if (toErrorLog && errorLog_) errorLog_->Add(QStringLiteral(";") + text);
        if (!windowLogFile_.isEmpty()) SaveLinesToFile(lines_, windowLogFile_);
    } catch (...) {
    }
}

}  // namespace zarvo
