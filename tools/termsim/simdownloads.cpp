/*
 * Decodes the download frames a server sends to the simulated terminal into per-badge persons,
 * plans, model parts, captions and two info messages, and renders them as text lines. Take is fed
 * one payload at a time: its first byte picks the kind of frame, and the rest is the text. Each
 * kind that Take recognises sets the changed flag. WriteDownloads writes the text only while that
 * flag is set, then clears it. Take returns false only for the person record chosen by
 * failPerson_, so that record can go unacknowledged.
 */
#include "simdownloads.h"

#include <QFile>
#include <QRegularExpression>
#include <cstdio>

namespace zarvo::sim {

namespace {

bool AllDigits(const QByteArray& text) {
    if (text.isEmpty()) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Badge digits of a frame whose text is `rest` bytes longer than the badge
// field: 9 or 4, by the length; 0 when it fits neither.
int BadgeDigits(const QByteArray& text, int rest) {
    if (text.size() == 9 + rest) return 9;
    if (text.size() == 4 + rest) return 4;
    return 0;
}

}  // namespace

QString DecodeInfoField(const QByteArray& field) {
    // Six value characters, then a marker byte that holds the item number and the scale. For
    // example, a value of "    12" with marker 'a' (97) gives "1=12x10", 'A' (65) gives
    // "1=12x100", and '3' (51) gives "3=12".
    if (field.size() != 7) return QStringLiteral("?");
    const int value = field.left(6).trimmed().toInt();
    const int c = static_cast<unsigned char>(field[6]);
    QString scale;
    int item = c - 48;
    if (c >= 96) {
        item = c - 96;
        scale = QStringLiteral("x10");
    } else if (c >= 64) {
        item = c - 64;
        scale = QStringLiteral("x100");
    }
    return QStringLiteral("%1=%2%3").arg(item).arg(value).arg(scale);
}

bool SimDownloads::Take(const QByteArray& payload) {
    // An empty payload is accepted, and nothing changes.
    if (payload.isEmpty()) return true;
    const auto code = static_cast<unsigned char>(payload[0]);
    const QByteArray text = payload.mid(1);
    switch (code) {
        case 0xA8:
            if (text == "CLEAR") {
                persons_.clear();
                ++clears_;
            } else if (text == "END") {
                ++ends_;
            } else {
                // Keyed by the whole payload, so the first time a record is seen it gets the next
                // number (1, 2, 3…), and a resend keeps its number. Every resend of the N-th
                // distinct record is withheld, and 0 never matches. CLEAR does not reset this
                // numbering.
                int& number = personFrames_[payload];
                if (number == 0) number = static_cast<int>(personFrames_.size());
                if (number == failPerson_) {
                    ++withheld_;
                    return false;
                }
                TakePerson(text);
            }
            break;
        case 0xF8: {
            // A badge followed by a four-digit plan number: a 13-byte text has 9 badge digits, an
            // 8-byte text has 4.
            const int digits = BadgeDigits(text, 4);
            if (digits == 0) break;
            const int32_t badge = text.left(digits).toInt();
            persons_[badge].plan = text.mid(digits, 4).toInt();
            break;
        }
        case 0xC9:
        case 0xCA:
            // 0xC9 fills info slot 0 and 0xCA fills slot 1; Text prints them as messages 1 and 2.
            TakeInfo(code == 0xC9 ? 0 : 1, text);
            break;
        case 0x82:
            // The caption's key is its first character read as a digit.
            if (!text.isEmpty()) captions_[text[0] - '0'] = QString::fromLatin1(text.mid(1));
            break;
        case 0xF9:
            // 'H', then three fields of two, two and four characters joined with dots, and a
            // four-digit count, which makes 13 bytes.
            if (text.startsWith('H') && text.size() == 13) {
                planHeader_ = QStringLiteral("%1.%2.%3 count %4")
                                  .arg(QString::fromLatin1(text.mid(1, 2)),
                                       QString::fromLatin1(text.mid(3, 2)),
                                       QString::fromLatin1(text.mid(5, 4)))
                                  .arg(text.mid(9, 4).toInt());
            } else if (text.startsWith('P') && text.size() == 68) {
                // 'P', a four-digit plan, a three-digit block, and 60 hex characters (30 bytes),
                // 68 in all. Block n fills bytes 30n to 30n+29; for block 2 the plan grows to at
                // least 90 bytes, and any gap is filled with zeros.
                const int plan = text.mid(1, 4).toInt();
                const int block = text.mid(5, 3).toInt();
                QByteArray& bytes = plans_[plan];
                if (block == 0) bytes.clear();  // a plan is sent anew from its first block
                const QByteArray data = QByteArray::fromHex(text.mid(8));
                if (bytes.size() < 30 * (block + 1)) bytes.resize(30 * (block + 1), '\0');
                bytes.replace(30 * block, 30, data);
            }
            break;
        case 0xFA:
        case 0xFB:
        case 0xFC:
        case 0xFD: {
            // The first four characters are the model number; the signed four-digit values after
            // them are paired as "a/b", and an odd last value is dropped. The part index is 0xFD
            // minus the code, so 0xFD gives 0 and 0xFA gives 3.
            if (text.size() < 4) break;
            static const QRegularExpression field(QStringLiteral("-?\\d{4}"));
            QStringList values;
            for (auto it = field.globalMatch(QString::fromLatin1(text.mid(4))); it.hasNext();)
                values << it.next().captured();
            QStringList pairs;
            for (int i = 0; i + 1 < values.size(); i += 2) pairs << values[i] + '/' + values[i + 1];
            models_[text.left(4).toInt()].parts[0xFD - code] = pairs.join(' ');
            break;
        }
        default:
            // Unknown codes are accepted without marking a change.
            return true;
    }
    changed_ = true;
    return true;
}

void SimDownloads::TakePerson(const QByteArray& text) {
    // badge, "%4.4d" model, one initial, "%-14.14s" name
    const int digits = BadgeDigits(text, 4 + 1 + 14);
    if (digits == 0 || !AllDigits(text.left(digits))) return;
    SimPerson& p = persons_[text.left(digits).toInt()];
    p.nineDigits = digits == 9;
    p.model = text.mid(digits, 4).toInt();
    p.initial = QChar::fromLatin1(text[digits + 4]);
    p.name = QString::fromLatin1(text.mid(digits + 5)).trimmed();
}

void SimDownloads::TakeInfo(int message, const QByteArray& text) {
    // badge, "%5.5d" stamp, three fields "%-6d" + marker
    const int digits = BadgeDigits(text, 5 + 21);
    if (digits == 0 || !AllDigits(text.left(digits))) return;
    QStringList fields;
    for (int p = 0; p < 3; ++p) fields << DecodeInfoField(text.mid(digits + 5 + 7 * p, 7));
    persons_[text.left(digits).toInt()].info[message] =
        QStringLiteral("stamp %1 ").arg(text.mid(digits, 5).toInt()) + fields.join(' ');
}

// Counts of CLEAR and END frames come first, then each person with their info lines, then
// captions, the plan header, plans as upper-case hex, and models. A plan below zero prints as "-".
QString SimDownloads::Text() const {
    QStringList lines;
    lines << QStringLiteral("cleared %1").arg(clears_) << QStringLiteral("end %1").arg(ends_);
    for (auto it = persons_.begin(); it != persons_.end(); ++it) {
        const SimPerson& p = it.value();
        lines << QStringLiteral("person %1 %2.%3 M:%4 P:%5")
                     .arg(it.key())
                     .arg(p.initial)
                     .arg(p.name)
                     .arg(p.model)
                     .arg(p.plan < 0 ? QStringLiteral("-") : QString::number(p.plan));
        for (int m = 0; m < 2; ++m)
            if (!p.info[m].isEmpty())
                lines << QStringLiteral("info %1 %2 %3").arg(it.key()).arg(m + 1).arg(p.info[m]);
    }
    for (auto it = captions_.begin(); it != captions_.end(); ++it)
        lines << QStringLiteral("caption %1 %2").arg(it.key()).arg(it.value());
    if (!planHeader_.isEmpty()) lines << QStringLiteral("planheader ") + planHeader_;
    for (auto it = plans_.begin(); it != plans_.end(); ++it)
        lines << QStringLiteral("plan %1 %2")
                     .arg(it.key())
                     .arg(QString::fromLatin1(it.value().toHex().toUpper()));
    for (auto it = models_.begin(); it != models_.end(); ++it) {
        QString line = QStringLiteral("model %1").arg(it.key());
        for (auto part = it.value().parts.begin(); part != it.value().parts.end(); ++part)
            line += QStringLiteral(" kind%1 ").arg(part.key()) + part.value();
        lines << line;
    }
    return lines.join('\n') + '\n';
}

void WriteDownloads(const QString& path, SimDownloads& downloads) {
    // The text goes to a .tmp file that is renamed over the path, so a reader never sees half a
    // file. The flag is cleared even when the write fails.
    if (!downloads.Changed()) return;
    const QString tmp = path + QStringLiteral(".tmp");
    QFile f(tmp);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
        f.write(downloads.Text().toLatin1()) >= 0) {
        f.close();
        std::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(path).constData());
    }
    downloads.ClearChanged();
}

}  // namespace zarvo::sim
