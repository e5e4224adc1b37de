/*
 * Runs one polling pass over the terminal list, either terminal after terminal on the calling
 * thread or with one thread per active terminal, and collects the outcome in a TPassResult. Each
 * terminal's turn goes poll, repeat check, store, person lookup, answer and event text. Storing
 * and lookup run under storeMutex_, and every write to the result runs under resultMutex_, so
 * parallel terminals can share the booking writer, the mini master and the result. Take is called
 * only after every Terminal call has returned.
 */
#include "shell/capture.h"

#include <thread>
#include "shell/errorreport.h"

#include "platform/clock.h"
#include "platform/datetime.h"
#include "records/minirec.h"
#include "records/ministamm.h"
#include "settings/stations.h"
#include "shell/bookings.h"
#include "terminal/terminallist.h"

namespace zarvo {

namespace {

class TPass {
  public:
    TPass(TTerminalList& terminals, TBookings& bookings, TMinistamm& ministamm,
          const TPassSettings& settings, int fileErrors)
        : terminals_(terminals), bookings_(bookings), ministamm_(ministamm), settings_(settings) {
        // The running file-error count starts from the caller's value; each failed store adds one
        // and each newly stored booking sets it back to zero.
        result_.fileErrors = fileErrors;
    }

    void Terminal(int index);
    TPassResult Take() { return std::move(result_); }

  private:
    // Events are appended in the order terminals reach this point, so with parallel threads their
    // order follows timing, not terminal index.
    void Event(const QString& text, bool toErrorLog = false) {
        std::lock_guard lock(resultMutex_);
        result_.events.push_back({text, toErrorLog});
    }

    TTerminalList& terminals_;
    TBookings& bookings_;
    TMinistamm& ministamm_;
    const TPassSettings& settings_;
    std::mutex storeMutex_;  // the writer's current record and the mini master
    std::mutex resultMutex_;
    TPassResult result_;
};

// Terminal numbers are 1-based positions in the station's list: terminal 3 with reader 2 yields
// TerminalDefs[2].Reader2Name. A missing station or an out-of-range number yields an empty name.
QString ReaderName(const TStation* station, int terminalNo, int reader) {
    if (!station || terminalNo < 1 || terminalNo > station->TerminalDefs.Count()) return {};
    const TTerminalDef& def = station->TerminalDefs[terminalNo - 1];
    return reader == 1 ? def.Reader1Name : def.Reader2Name;
}

// Fields are zero-padded, two digits each and four for the year, as " HH:MM DD.MM.YYYY"; the
// leading space lets it be appended directly.
QString TimeSuffix(double stamp) {
    const DateParts d = DecodeDate(stamp);
    const TimeParts t = DecodeTime(stamp);
    return QString::asprintf(" %2.2d:%2.2d %2.2d.%2.2d.%4.4d", t.hour, t.minute, d.day, d.month,
                             d.year);
}

void TPass::Terminal(int index) {
    TTerminal* term = terminals_.TerminalAt(index);
    // A missing or inactive terminal, a failed poll or an empty message ends the turn without
    // touching the result.
    if (!term || !term->Active()) return;
    QByteArray message;
    if (term->Poll(message) != 0 || message.isEmpty()) return;
    {
        std::lock_guard lock(resultMutex_);
        result_.anyMessage = true;
    }
    const auto code = static_cast<unsigned char>(message[0]);
    // These first bytes make the terminal re-initialise; nothing is stored, answered or logged.
    if (code == 0xC4 || code == 0xCB || code == 0xCC || code == 0xD4) {
        term->Initialise();
        return;
    }
    // These two are status messages: acknowledged and logged as a status line, never stored.
    if (code == 0xFD || code == 0xFE) {
        term->Acknowledge();
        Event(FormatStatusLine(*term, code));
        return;
    }

    // The terminal's repeat of the booking answered last (the answer crossed
    // it on the line) gets the same answer again and is not stored twice.
    // An offer waiting from before capture started may be that repeat
    // however long ago the answer went out.
    const bool repeat =
        !term->LastBooking.isEmpty() && message == term->LastBooking &&
        (term->FromStart || Clock().TickMs() - term->LastAnsweredAt <= TermSettings().RepeatMs);
    TBookingRec rec;
    TMiniRec person;
    bool found = false;
    QString first, second;
    {
        std::lock_guard lock(storeMutex_);
        // A repeat takes its record from the bytes of the last answer instead of being stored
        // again.
        if (repeat) {
            rec = TBookingRec::FromBytes(term->LastAnswer.constData());
        } else if (!bookings_.Store(message, index)) {
            {
                std::lock_guard r(resultMutex_);
                ++result_.fileErrors;
            }
            Event(QStringLiteral("Fehler beim Speichern der Buchung!!!"), true);
            return;
        } else {
            rec = bookings_.Rec();
        }
        // Persons are looked up unless the N-Filial format is on without its persons; then the
        // badge number alone names the booking, padded to four digits (42 gives "0042").
        if (!settings_.NFilialFormat || settings_.NFilialPersons) {
            found = ministamm_.FindByBadge(person, rec.BadgeNo) && person.Used();
            if (found) {
                first = QString(person.Initial()) + '.';
                second = person.Name();
            } else {
                first = QString::fromUtf8("Ungültiger ");
                second = QStringLiteral("Ausweis!");
            }
        } else {
            second = QString::asprintf("%4.4d", rec.BadgeNo);
        }
    }

    QString text;
    switch (rec.Kind) {
        case kBookingUnknown:
            term->Acknowledge();
            text = QStringLiteral("Unbekannte Buchung ignoriert");
            break;
        case kBookingTime:
            term->Acknowledge();
            text = QStringLiteral("Buchung Ausweis %1 (%2%3)").arg(rec.BadgeNo).arg(first, second);
            break;
        case kBookingOnline:
            // The greeting goes out when the badge was found or in the N-Filial format; otherwise
            // the terminal shows the invalid-badge text.
            if (found || settings_.NFilialFormat)
                term->ShowText(settings_.Greeting + first + second);
            else
                term->ShowText(QStringLiteral("Ungueltiger Ausweis!"));
            text = QStringLiteral("Buchung Ausweis %1 (%2%3)").arg(rec.BadgeNo).arg(first, second);
            break;
        case kBookingInfo:
            if (settings_.NFilialFormat) person.SetUsed(false);
            term->SendInfoValues(person, true);
            text =
                QStringLiteral("Infobuchung Ausweis %1 (%2%3)").arg(rec.BadgeNo).arg(first, second);
            break;
        case kBookingOrder:
            term->Acknowledge();
            text = QStringLiteral("Auftrag Ausweis %1 (%2%3) Lohn: %4 HAuf: %5 Stz: %6)")
                       .arg(rec.BadgeNo)
                       .arg(first, second)
                       .arg(rec.Lohn)
                       .arg(rec.HAuf)
                       .arg(rec.Stz);
            break;
        case kBookingAccess:
            term->Acknowledge();
            text =
                QStringLiteral("%1 Zutritt Ausweis %2 (%3%4) Leser \"Z%5 %6\"")
                    .arg(rec.Allowed ? QStringLiteral("Erlaubter") : QStringLiteral("Unerlaubter"))
                    .arg(rec.BadgeNo)
                    .arg(first, second)
                    .arg(rec.ReaderNo)
                    .arg(ReaderName(settings_.Station, rec.TerminalNo, rec.ReaderNo));
            break;
        default:  // the terminal's own acknowledgement
            text = QStringLiteral("Terminal-Quittung (OK) ignoriert");
            break;
    }
    // Only the kinds that carry a booking time get the time suffix.
    if (rec.Kind == kBookingTime || rec.Kind == kBookingOnline || rec.Kind == kBookingOrder ||
        rec.Kind == kBookingAccess)
        text += TimeSuffix(rec.Stamp);
    text = QStringLiteral("%1 am Terminal \"S%2T%3 %4\"")
               .arg(text)
               .arg(rec.StationNo)
               .arg(rec.TerminalNo)
               .arg(term->Name);
    // Every kind except the terminal's own acknowledgement becomes the remembered booking, so the
    // next identical message within RepeatMs, or at any time for a terminal with FromStart, counts
    // as a repeat.
    if (rec.Kind != kBookingTermAck) {
        term->LastBooking = message;
        term->LastAnsweredAt = Clock().TickMs();
        term->LastAnswer = rec.Bytes();
    }
    // A repeat is logged with its own prefix and neither resets the file-error count nor is
    // announced to the broker.
    if (repeat) {
        Event(QStringLiteral("Wiederholung beantwortet, nicht erneut gespeichert: ") + text);
        return;
    }
    Event(text);
    std::lock_guard r(resultMutex_);
    result_.fileErrors = 0;
    // Only kinds whose codes lie from kBookingTime to kBookingAccess are announced to the broker.
    if (rec.Kind >= kBookingTime && rec.Kind <= kBookingAccess)
        result_.brokerKinds.push_back(rec.Kind);
}

}  // namespace

// Without parallel, terminals are handled in index order on the calling thread. With it, one
// thread per active terminal runs its turn inside RunReported, and all threads are joined before
// the result is taken.
TPassResult RunPollPass(TTerminalList& terminals, TBookings& bookings, TMinistamm& ministamm,
                        const TPassSettings& settings, int fileErrors, bool parallel) {
    TPass pass(terminals, bookings, ministamm, settings, fileErrors);
    if (!parallel) {
        for (int i = 0; i < terminals.Count(); ++i) pass.Terminal(i);
        return pass.Take();
    }
    std::vector<std::thread> workers;
    workers.reserve(static_cast<std::size_t>(terminals.Count()));
    for (int i = 0; i < terminals.Count(); ++i) {
        const TTerminal* t = terminals.TerminalAt(i);
        if (t && t->Active())
            workers.emplace_back([&pass, i] { RunReported([&] { pass.Terminal(i); }); });
    }
    for (auto& w : workers) w.join();
    return pass.Take();
}

}  // namespace zarvo
