#include "shell/capture/bookingpath.h"

#include "platform/datetime.h"
#include "settings/stations.h"

namespace zarvo {

namespace {

QString ReaderName(const TStation* station, int terminalNo, int reader) {
    if (!station || terminalNo < 1 || terminalNo > station->TerminalDefs.Count()) return {};
    const TTerminalDef& def = station->TerminalDefs[terminalNo - 1];
    return reader == 1 ? def.Reader1Name : def.Reader2Name;
}

QString TimeSuffix(double stamp) {
    const DateParts d = DecodeDate(stamp);
    const TimeParts t = DecodeTime(stamp);
    return QString::asprintf(" %2.2d:%2.2d %2.2d.%2.2d.%4.4d", t.hour, t.minute, d.day, d.month,
                             d.year);
}

bool LooksUpPersons(const TPassSettings& s) {
    return !s.NFilialFormat || s.NFilialPersons;
}

TBookingDecision Crossed(const TBookingFacts& f) {
    TBookingDecision d;
    d.events.push_back({QStringLiteral("Kopie der beantworteten Buchung ohne Antwort ignoriert "
                                       "am Terminal \"T%1 %2\"")
                            .arg(f.terminalNumber)
                            .arg(f.terminalName)});
    return d;
}

TBookingDecision StoreFailed(const TBookingFacts& f) {
    TBookingDecision d;
    // Another program holding the file is no fault of the file (the
    // writer has said so once); the booking waits all the same.
    if (*f.stored == TStoreOutcome::Failed) {
        d.fileErrors = TBookingDecision::FileErrors::Count;
        d.events.push_back({QStringLiteral("Fehler beim Speichern der Buchung!!!"), true});
    }
    // A terminal that moved on will not offer it again: it stays first in
    // line. Otherwise the terminal offers it again and is owed the answer.
    if (f.movedOn)
        d.requeue = true;
    else
        d.answerOwed = true;
    return d;
}

// The person a settled booking is answered and logged with.
struct TWho {
    bool found = false;
    TMiniRec person;        // as the lookup left it; zero without one
    QString first, second;  // "M." "Muster", "Ungültiger " "Ausweis!", "" "0042"
};

// A lookup that failed is logged, and the person counts as not found.
TWho Who(const TBookingFacts& f, const TBookingRec& rec, const TPassSettings& settings,
         std::vector<TPassEvent>& events) {
    TWho who;
    if (!LooksUpPersons(settings)) {
        who.second = QString::asprintf("%4.4d", rec.BadgeNo);
        return who;
    }
    if (f.person->failed) {
        events.push_back({f.person->error, true});
    } else {
        who.person = f.person->person;
        who.found = f.person->found && who.person.Used();
    }
    if (who.found) {
        who.first = QString(who.person.Initial()) + '.';
        who.second = who.person.Name();
    } else {
        who.first = QString::fromUtf8("Ungültiger ");
        who.second = QStringLiteral("Ausweis!");
    }
    return who;
}

// The answer by the booking's kind, and the event text before the terminal.
QString AnswerAndText(const TBookingRec& rec, const TWho& who, const TPassSettings& settings,
                      TBookingAnswer& answer) {
    using Kind = TBookingAnswer::Kind;
    const QString& first = who.first;
    const QString& second = who.second;
    QString text;
    switch (rec.Kind) {
        case kBookingUnknown:
            answer.kind = Kind::Acknowledge;
            return QStringLiteral("Unbekannte Buchung ignoriert");
        case kBookingTime:
            answer.kind = Kind::Acknowledge;
            text = QStringLiteral("Buchung Ausweis %1 (%2%3)").arg(rec.BadgeNo).arg(first, second);
            break;
        case kBookingOnline:
            answer.kind = Kind::ShowText;
            answer.text = who.found || settings.NFilialFormat
                              ? settings.Greeting + first + second
                              : QStringLiteral("Ungueltiger Ausweis!");
            text = QStringLiteral("Buchung Ausweis %1 (%2%3)").arg(rec.BadgeNo).arg(first, second);
            break;
        case kBookingInfo:
            answer.kind = Kind::InfoValues;
            answer.person = who.person;
            if (settings.NFilialFormat) answer.person.SetUsed(false);
            return QStringLiteral("Infobuchung Ausweis %1 (%2%3)")
                .arg(rec.BadgeNo)
                .arg(first, second);
        case kBookingOrder:
            answer.kind = Kind::Acknowledge;
            text = QStringLiteral("Auftrag Ausweis %1 (%2%3) Lohn: %4 HAuf: %5 Stz: %6)")
                       .arg(rec.BadgeNo)
                       .arg(first, second)
                       .arg(rec.Lohn)
                       .arg(rec.HAuf)
                       .arg(rec.Stz);
            break;
        case kBookingAccess:
            answer.kind = Kind::Acknowledge;
            text =
                QStringLiteral("%1 Zutritt Ausweis %2 (%3%4) Leser \"Z%5 %6\"")
                    .arg(rec.Allowed ? QStringLiteral("Erlaubter") : QStringLiteral("Unerlaubter"))
                    .arg(rec.BadgeNo)
                    .arg(first, second)
                    .arg(rec.ReaderNo)
                    .arg(ReaderName(settings.Station, rec.TerminalNo, rec.ReaderNo));
            break;
        default:  // the terminal's own acknowledgement
            return QStringLiteral("Terminal-Quittung (OK) ignoriert");
    }
    // The kinds that carry a time: when it was booked.
    return text + TimeSuffix(rec.Stamp);
}

}  // namespace

TOfferKind ClassifyOffer(const QByteArray& message, int64_t receivedAt, bool fromStart,
                         const TAnswerMemory& answered, int64_t repeatMs) {
    if (answered.booking.isEmpty() || message != answered.booking) return TOfferKind::New;
    if (answered.inFlight || receivedAt <= answered.answeredAt + kCrossMs)
        return TOfferKind::Crossed;
    if (fromStart || receivedAt - answered.answeredAt <= repeatMs) return TOfferKind::Repeat;
    return TOfferKind::New;
}

TBookingDecision DecideBooking(const TBookingFacts& f, const TPassSettings& settings) {
    const TOfferKind offer =
        ClassifyOffer(f.message, f.receivedAt, f.fromStart, f.answered, f.repeatMs);
    if (offer == TOfferKind::Crossed) return Crossed(f);
    const bool repeat = offer == TOfferKind::Repeat;
    // A repeat whose terminal has moved on is a stale copy: its answer was
    // taken already.
    if (repeat && f.movedOn) return Crossed(f);

    TBookingRec rec;
    if (repeat) {
        rec = TBookingRec::FromBytes(f.answered.record.constData());
    } else if (!f.stored) {
        TBookingDecision d;
        d.need = TBookingDecision::Need::Store;
        return d;
    } else if (*f.stored != TStoreOutcome::Stored) {
        return StoreFailed(f);
    } else {
        rec = f.record;
    }
    // The booking is settled: whatever the mini master does now, the
    // terminal gets its answer.
    if (LooksUpPersons(settings) && !f.person) {
        TBookingDecision d;
        d.need = TBookingDecision::Need::Person;
        d.badge = rec.BadgeNo;
        return d;
    }

    TBookingDecision d;
    d.record = rec;
    const TWho who = Who(f, rec, settings, d.events);
    TBookingAnswer answer;
    QString text = AnswerAndText(rec, who, settings, answer);
    text = QStringLiteral("%1 am Terminal \"S%2T%3 %4\"")
               .arg(text)
               .arg(rec.StationNo)
               .arg(rec.TerminalNo)
               .arg(f.terminalName);

    // None to a terminal that has moved on: it would take the "OK" for the
    // booking it offers now.
    if (!f.movedOn) d.answer = answer;
    d.remember = rec.Kind != kBookingTermAck && !f.movedOn;
    if (repeat) {
        d.events.push_back(
            {QStringLiteral("Wiederholung beantwortet, nicht erneut gespeichert: ") + text});
        return d;
    }
    d.events.push_back({text});
    d.fileErrors = TBookingDecision::FileErrors::Reset;
    if (rec.Kind >= kBookingTime && rec.Kind <= kBookingAccess) d.brokerKind = rec.Kind;
    return d;
}

}  // namespace zarvo
