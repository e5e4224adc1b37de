#include "platform/eventlog.h"

#include <cstdio>
#include <mutex>

namespace zarvo {

namespace {
// Installed by the window's thread, called from any thread (the line
// writer's among them): each call takes its own copy.
std::mutex g_sinkMutex;
LogSink& Sink() {
    static LogSink sink;
    return sink;
}
}  // namespace

void LogEvent(const QString& text, bool toErrorLog) {
    LogSink sink;
    {
        std::lock_guard lock(g_sinkMutex);
        sink = Sink();
    }
    if (sink) {
        sink(text, toErrorLog);
        return;
    }
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

void SetLogSink(LogSink sink) {
    std::lock_guard lock(g_sinkMutex);
    Sink() = std::move(sink);
}

}  // namespace zarvo
