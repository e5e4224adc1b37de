// The one way every layer reports to the operator. The capture shell
// installs the sink (event-log window, window log file, error log); layers
// below it only call LogEvent, so they run unchanged in tests and tools.
#pragma once

#include <QString>
#include <functional>

namespace zarvo {

// text: the event; toErrorLog: also append it to the station's error log.
using LogSink = std::function<void(const QString& text, bool toErrorLog)>;

void LogEvent(const QString& text, bool toErrorLog = false);
// Installs the sink; an empty sink writes to standard error.
void SetLogSink(LogSink sink);

}  // namespace zarvo
