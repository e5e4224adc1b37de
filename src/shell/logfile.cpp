/*
 * Writes line files in Windows-1252 with CR LF endings. TLogFile opens, appends and closes its
 * file for each line. SaveLinesToFile replaces a whole file at once.
 */
#include "shell/logfile.h"

#include "platform/clock.h"
#include "platform/cp1252.h"
#include "platform/fileops.h"

namespace zarvo {

void TLogFile::Open(bool append) {
    if (IsOpen || FileName.isEmpty()) return;
    file_.setFileName(FileName);
    bool ok = false;
    if (append && file_.exists()) ok = file_.open(QIODevice::WriteOnly | QIODevice::Append);
    // An existing file that fails to open for appending is not truncated; it stays untouched and
    // IsOpen stays false.
    if (!ok && !(append && file_.exists()))
        ok = file_.open(QIODevice::WriteOnly | QIODevice::Truncate);
    IsOpen = ok;
}

void TLogFile::Close() {
    if (file_.isOpen()) file_.close();
    IsOpen = false;
}

bool TLogFile::WriteRaw(const QString& line) {
    if (!IsOpen) return false;
    const QByteArray bytes = ToCp1252(line) + "\r\n";
    return file_.write(bytes) == bytes.size() && file_.flush();
}

void TLogFile::Add(const QString& text) {
    try {
        QString line = Prefix + text;
        // Prefix is at the start of line, so its "%d" position is the same in both; only the first
        // "%d" is replaced.
        if (const qsizetype p = Prefix.indexOf(QLatin1String("%d")); p >= 0)
            line.replace(p, 2,
                         FormatDateTime(QStringLiteral("dd.mm.yyyy hh:nn:ss"), Clock().Now()));
        // This runs after the time stamp is inserted, so it also covers breaks inside text,
        // keeping one entry on one line.
        for (QChar& c : line)
            if (c.unicode() < 32) c = ' ';
        Open(true);
        if (IsOpen) {
            WriteRaw(line);
            Close();
        }
    } catch (...) {
    }
}

bool SaveLinesToFile(const QStringList& lines, const QString& fileName) {
    QByteArray bytes;
    for (const QString& l : lines) bytes += ToCp1252(l) + "\r\n";
    return WriteFileAtomic(fileName, bytes);
}

}  // namespace zarvo
