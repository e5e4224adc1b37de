#include "platform/eventlog.h"

#include <cstdio>

namespace zarvo {

namespace {
LogSink& Sink() {
    static LogSink sink;
    return sink;
}
}  // namespace

void LogEvent(const QString& text, bool toErrorLog) {
    if (Sink()) {
        Sink()(text, toErrorLog);
        return;
    }
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

void SetLogSink(LogSink sink) {
    Sink() = std::move(sink);
}

}  // namespace zarvo
