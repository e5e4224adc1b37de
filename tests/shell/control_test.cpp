// zarvoctl's reading of the server's status reply and the monitoring
// check's decision, as tables.
#include <gtest/gtest.h>

#include "shell/control/control.h"

using namespace zarvo;

namespace {

// The reply is key=value lines followed by one pipe-separated line per terminal. T1 has a heard
// time and 300 silent seconds. T2 is inactive, with "-" where the heard time goes and 9000 silent
// seconds. Every row of the check table below starts from this reply and changes only what it
// tests.
const QStringList kReply = {
    "InstallRoot=/srv/k/",
    QString::fromUtf8("Erfassung=läuft"),
    "Autostart=-",
    "Dateifehler=0",
    "LetzteBuchung=13.12.2026 14:00:00",
    QString::fromUtf8("NächstePrüfung=13.12.2026 15:00:00"),
    QString::fromUtf8("Zustand=Erfassung läuft"),
    "BuchungenLetzteStunde=7",
    "T1|Tor \\x7C Nord|aktiv|antwortet|Zeit im Takt|KT-420|V2.10|S1T1 ...|13.12.2026 "
    "14:05:00|300",
    "T2|Lager|inaktiv|keine Antwort|Zeit unbekannt|KT-420||S1T2 ...|-|9000",
};

TEST(ControlStatus, ReplyReadBack) {
    const TControlStatus s = ParseStatusReply(kReply);
    EXPECT_EQ(s.installRoot, "/srv/k/");
    EXPECT_TRUE(s.running);
    // "Autostart=-" is read as no time: an invalid QDateTime, not a parse failure.
    EXPECT_FALSE(s.autostartAt.isValid());
    // Dates in the reply are day first, so "13.12.2026 14:00:00" is 13 December.
    EXPECT_EQ(s.lastBookingAt, QDateTime(QDate(2026, 12, 13), QTime(14, 0)));
    EXPECT_EQ(s.bookingsLastHour, 7);
    ASSERT_EQ(s.terminals.size(), 2u);
    // The expected name keeps the backslash sequence exactly as sent, so the parser does not
    // unescape it.
    EXPECT_EQ(s.terminals[0].name, "Tor \\x7C Nord");  // the escaped separator stays one field
    EXPECT_EQ(s.terminals[0].heardAt, QDateTime(QDate(2026, 12, 13), QTime(14, 5)));
    EXPECT_EQ(s.terminals[0].silentSecs, 300);
    EXPECT_FALSE(s.terminals[1].active);
    // As with Autostart, "-" in the heard field leaves the time invalid.
    EXPECT_FALSE(s.terminals[1].heardAt.isValid());
}

TEST(ControlStatus, CheckDecidesByTheWorstFinding) {
    const QDateTime now(QDate(2026, 12, 13), QTime(14, 10));
    // Builds a healthy input: server running, clock at 14:10, the parsed reply. Each row's lambda
    // then edits its own copy, so the rows share nothing.
    const auto with = [&](auto change) {
        TCheckInput in;
        in.serverRuns = true;
        in.now = now;
        in.status = ParseStatusReply(kReply);
        change(in);
        return in;
    };
    const struct {
        const char* what;
        TCheckInput in;
        TCheckState state;
        const char* text;
    } rows[] = {
        {"all well", with([](TCheckInput&) {}), kCheckOk, "Erfassung läuft"},
        {"no server", with([](TCheckInput& i) { i.serverRuns = false; }), kCheckCritical,
         "Terminalserver läuft nicht"},
        {"no usable answer", with([](TCheckInput& i) { i.failure = "antwortet nicht"; }),
         kCheckUnknown, "antwortet nicht"},
        {"stopped, nothing due", with([](TCheckInput& i) {
             // The state is set by hand because the reply is not parsed again. With running false
             // and no autostart time, the expected text is "Erfassung aus", not this state text.
             i.status.running = false;
             i.status.state = "Erfassung gestoppt";
         }),
         kCheckCritical, "Erfassung aus"},
        {"stopped, restart ahead", with([&](TCheckInput& i) {
             // An autostart 300 s after now counts as a pause: Ok, with the state text in
             // parentheses.
             i.status.running = false;
             i.status.autostartAt = now.addSecs(300);
             i.status.state = "Autostart in 300s";
         }),
         kCheckOk, "Erfassung pausiert (Autostart in 300s)"},
        {"stopped, restart overdue", with([&](TCheckInput& i) {
             // The state text left from the reply is still "Erfassung läuft", yet the row expects
             // critical. Here running being false and an autostart 60 s in the past decide the
             // outcome.
             i.status.running = false;
             i.status.autostartAt = now.addSecs(-60);
         }),
         kCheckCritical, "Erfassung aus"},
        {"radio clock read", with([](TCheckInput& i) {
             // A radio clock reading, like a terminal initialisation below, counts as a pause even
             // with running false and no autostart time.
             i.status.running = false;
             i.status.state = "Funkuhr wird gelesen";
         }),
         kCheckOk, "Erfassung pausiert (Funkuhr wird gelesen)"},
        {"terminal initialisation", with([](TCheckInput& i) {
             i.status.running = false;
             i.status.state = "Terminalinit läuft";
         }),
         kCheckOk, "Erfassung pausiert (Terminalinit läuft)"},
        {"file errors", with([](TCheckInput& i) { i.status.fileErrors = 3; }), kCheckCritical,
         "3 Dateifehler beim Speichern von Buchungen"},
        {"active terminal silent", with([](TCheckInput& i) { i.silentLimitSecs = 299; }),
         kCheckWarning, "T1 seit 5 min still"},
        // T2 is silent far longer, but not active.
        {"inactive terminal silent", with([](TCheckInput& i) { i.silentLimitSecs = 300; }),
         kCheckOk, "Erfassung läuft"},
        {"clock out of step",
         with([](TCheckInput& i) { i.status.terminals[0].clock = "Zeit abweichend"; }),
         kCheckWarning, "T1 Uhr abweichend"},
        {"critical and warning", with([](TCheckInput& i) {
             // Both findings are reported. The state is the worse one, and the texts are joined
             // with ", ", the critical one first.
             i.status.fileErrors = 1;
             i.status.terminals[0].clock = "Zeit abweichend";
         }),
         kCheckCritical, "1 Dateifehler beim Speichern von Buchungen, T1 Uhr abweichend"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const TCheckOutcome o = DecideCheck(row.in);
        EXPECT_EQ(o.state, row.state);
        EXPECT_EQ(o.text, QString::fromUtf8(row.text));
    }
    // Perf data is in the monitoring plugin form value;warn;crit;min;max. T1 counts as a terminal
    // and T2 does not, being inactive. The booking age is 600 s: now 14:10 minus the last booking
    // at 14:00. file_errors has 1 as its critical threshold.
    EXPECT_EQ(CheckPerfData(with([](TCheckInput&) {})),
              "terminals=1;;;0;1 bookings_1h=7;;;0 last_booking_age=600s;;;0 file_errors=0;;1;0");
    // A 10 s limit drops T1, silent for 300 s, so terminals=0. An empty last booking time gives
    // the age "U".
    EXPECT_EQ(CheckPerfData(with([](TCheckInput& i) {
                  i.silentLimitSecs = 10;
                  i.status.lastBookingAt = {};
              })),
              "terminals=0;;;0;1 bookings_1h=7;;;0 last_booking_age=U;;;0 file_errors=0;;1;0");
}

}  // namespace
