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

    TBookingDecision d;
    d.record = rec;
    QString first, second;
    TMiniRec person;
    bool found = false;
    if (LooksUpPersons(settings)) {
        // The booking is stored: whatever the mini master does now, the
        // terminal gets its answer. A lookup that failed is logged and the
        // person counts as not found.
        if (!f.person) {
            TBookingDecision ask;
            ask.need = TBookingDecision::Need::Person;
            ask.badge = rec.BadgeNo;
            return ask;
        }
        if (f.person->failed) {
            d.events.push_back({f.person->error, true});
        } else {
            person = f.person->person;
            found = f.person->found && person.Used();
        }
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

    using Kind = TBookingAnswer::Kind;
    TBookingAnswer answer;
    QString text;
    switch (rec.Kind) {
        case kBookingUnknown:
            answer.kind = Kind::Acknowledge;
            text = QStringLiteral("Unbekannte Buchung ignoriert");
            break;
        case kBookingTime:
            answer.kind = Kind::Acknowledge;
            text = QStringLiteral("Buchung Ausweis %1 (%2%3)").arg(rec.BadgeNo).arg(first, second);
            break;
        case kBookingOnline:
            answer.kind = Kind::ShowText;
            answer.text = found || settings.NFilialFormat ? settings.Greeting + first + second
                                                          : QStringLiteral("Ungueltiger Ausweis!");
            text = QStringLiteral("Buchung Ausweis %1 (%2%3)").arg(rec.BadgeNo).arg(first, second);
            break;
        case kBookingInfo:
            answer.kind = Kind::InfoValues;
            answer.person = person;
            if (settings.NFilialFormat) answer.person.SetUsed(false);
            text =
                QStringLiteral("Infobuchung Ausweis %1 (%2%3)").arg(rec.BadgeNo).arg(first, second);
            break;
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
            text = QStringLiteral("Terminal-Quittung (OK) ignoriert");
            break;
    }
    if (rec.Kind == kBookingTime || rec.Kind == kBookingOnline || rec.Kind == kBookingOrder ||
        rec.Kind == kBookingAccess)
        text += TimeSuffix(rec.Stamp);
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
