/*
 * HeadlessOperator turns each message into one line for its sink: line breaks become " / ", errors
 * get a "Fehler: " prefix, and a question is logged with " -> Nein" and answered false. The
 * process-wide pointer starts at a headless operator that writes to stderr, and
 * SetOperator(nullptr) returns to it.
 */
#include "platform/operator.h"

#include <cstdio>

namespace zarvo {

namespace {
QString OneLine(const QString& text) {
    QString t = text;
    // CR LF goes first, so a Windows line end gives one separator, not two.
    t.replace(QLatin1String("\r\n"), QLatin1String(" / "));
    t.replace('\r', QLatin1String(" / "));
    t.replace('\n', QLatin1String(" / "));
    return t;
}
}  // namespace

void HeadlessOperator::ShowError(const QString& text) {
    if (sink_) sink_(QStringLiteral("Fehler: ") + OneLine(text));
}

void HeadlessOperator::ShowInfo(const QString& text) {
    if (sink_) sink_(OneLine(text));
}

bool HeadlessOperator::Confirm(const QString& text) {
    if (sink_) sink_(OneLine(text) + QStringLiteral(" -> Nein"));
    return false;
}

namespace {
HeadlessOperator g_stderrOperator([](const QString& line) {
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
});
IOperator* g_operator = &g_stderrOperator;
}  // namespace

IOperator& Operator() {
    return *g_operator;
}
void SetOperator(IOperator* op) {
    g_operator = op ? op : &g_stderrOperator;
}

}  // namespace zarvo
