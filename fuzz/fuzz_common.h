// What every fuzz target needs before the first input: a fixed clock (a
// parser must not depend on the time it runs at, and sleeps must not
// wait), an operator that answers every question with No, a silent event
// log, and a private folder for inputs that are read from files.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/clock.h"
#include "platform/datetime.h"
#include "platform/eventlog.h"
#include "platform/operator.h"

namespace zarvo::fuzz {

struct Environment {
    FakeClock clock{EncodeDate(2026, 12, 13) + EncodeTime(10, 7, 30)};
    HeadlessOperator quiet{[](const QString&) {}};
    QTemporaryDir dir;
    Environment() {
        SetClock(&clock);
        SetOperator(&quiet);
        SetLogSink([](const QString&, bool) {});
    }
    QString Path() const { return dir.path() + '/'; }
    // Writes the input as a file below the folder, replacing the last one.
    QString Write(const QString& name, const QByteArray& bytes) {
        const QString path = Path() + name;
        QDir().mkpath(path.left(path.lastIndexOf('/')));
        QFile f(path);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(bytes);
        return path;
    }
};

inline Environment& Env() {
    static Environment env;
    return env;
}

inline QByteArray Bytes(const uint8_t* data, size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// Splits an input into parts at a separator line, so that one input can
// feed a target several files.
inline QList<QByteArray> Parts(const QByteArray& input, int count) {
    QList<QByteArray> parts = input.split('\x1e');  // record separator
    while (parts.size() < count) parts << QByteArray();
    return parts;
}

}  // namespace zarvo::fuzz
