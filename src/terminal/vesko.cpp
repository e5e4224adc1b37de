/*
 * Implements the Vesko side of TTerminal. The download calls return 0 and send nothing. Status and
 * clock are marked known without a request. A person's info goes to the display as text lines
 * built by VeskoInfoLine.
 */
#include "terminal/vesko.h"

#include <cstdlib>

#include "platform/clock.h"
#include "records/minirec.h"
#include "terminal/protocol.h"

namespace zarvo {

int TTerminalVesko::SendOrderOffset(int) {
    return 0;
}
int TTerminalVesko::SendParamE6(int) {
    return 0;
}
int TTerminalVesko::ClearPersons() {
    return 0;
}
int TTerminalVesko::BeginPersons() {
    return 0;
}
int TTerminalVesko::EndPersons(int) {
    return 0;
}
int TTerminalVesko::SendPerson(const TMiniRec&, int) {
    return 0;
}
int TTerminalVesko::SendPersonPlan(int32_t, int) {
    return 0;
}
int TTerminalVesko::SendEnd() {
    return 0;
}
int TTerminalVesko::SendInfoCaption(int, QChar, const QString&) {
    return 0;
}
int TTerminalVesko::SendAccessModel(int, int, const int16_t[8], const int16_t[8]) {
    return 0;
}
int TTerminalVesko::SendPlanHeader(int, TDateTime) {
    return 0;
}
int TTerminalVesko::SendPlan(int, int, const uint8_t[360]) {
    return 0;
}
int TTerminalVesko::SendPlanBlock(int, int, const uint8_t[30]) {
    return 0;
}

QString VeskoInfoLine(const QString& caption, QChar format, int32_t value) {
    const QString sign = value < 0 ? QStringLiteral("-") : QStringLiteral(" ");
    // The sign is written apart from the magnitude: -75 with ":" gives "caption -1:15", 1234 with
    // "." gives "caption  12.34"; %2.2lld pads to two digits, so 5 becomes "05".
    const long long a = std::llabs(static_cast<long long>(value));
    if (format == ':')
        return QString::asprintf("%s %s%lld:%2.2lld", qUtf8Printable(caption), qUtf8Printable(sign),
                                 a / 60, a % 60);
    if (format == '.')
        return QString::asprintf("%s %s%lld.%2.2lld", qUtf8Printable(caption), qUtf8Printable(sign),
                                 a / 100, a % 100);
    return QString::asprintf("%s %s%lld", qUtf8Printable(caption), qUtf8Printable(sign), a);
}

int TTerminalVesko::SendInfoValues(const TMiniRec& person, bool) {
    // With no record or no info date a fixed text is shown, and the result is still 0.
    if (!person.Used() || !(person.InfoDate() > 0)) {
        ShowText(QStringLiteral("Keine Info verfuegbar!"));
        return 0;
    }
    // An initial below 0x20 is shown as a blank.
    const QString initial =
        person.Initial().unicode() < 0x20 ? QStringLiteral(" ") : QString(person.Initial());
    ShowText(QStringLiteral("* INFORMATION * %1.%2").arg(initial, person.Name()));
    ShowLine(1, QStringLiteral("Info %1.%2").arg(initial, person.Name()));
    for (int p = 1; p <= 3; ++p)
        ShowLine(p + 1,
                 VeskoInfoLine(person.InfoCaption(p), person.InfoFormat(p), person.InfoVal(p)));
    // Marks when the info went up, in the clock's millisecond ticks.
    InfoShownAt = Clock().TickMs();
    InfoShown = true;
    return 0;
}

int TTerminalVesko::Initialise() {
    ShowIdleInfo();
    SetClock();
    // Each of these is written once, after the idle text and the clock.
    SendCommand(
        QByteArray("\xE4"
                   "0"));
    SendCommand(
        QByteArray("\xEC"
                   "3"));
    return 0;
}

uint16_t TTerminalVesko::Features() {
    return kVeskoFeatures;
}

void TTerminalVesko::RequestStatus() {
    // Answered here without asking the terminal: nothing pending, fixed firmware text, version 0.
    StatusKnown = true;
    PendingUntil = 0;
    Firmware = QStringLiteral("STD");
    Version = 0;
}

void TTerminalVesko::RequestTime() {
    // The clock counts as in step with no offset.
    TimeOffset = 0;
    TimeOk = true;
    TimeKnown = true;
}

int TTerminalVesko::SendCommand(const QByteArray& payload) {
    // An empty payload writes nothing; every path returns 0, so callers never see a failure.
    if (payload.isEmpty()) return 0;
    WriteFrame(payload);
    return 0;
}

}  // namespace zarvo
