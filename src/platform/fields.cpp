/*
 * Splits separator-delimited values into 1-based fields and converts them to and from int, double,
 * day-fraction time and boolean. Each GetField* reader first extracts the raw field with GetField,
 * then hands it to the matching Parse* routine and falls back to the caller's default when parsing
 * fails. The *ToText writers produce the same notations the parsers accept, with a comma as
 * decimal separator and "hh:mm" for times.
 */
#include "platform/fields.h"

#include <cmath>

namespace zarvo {

// Skips n-1 separators before taking the field. For "a,b" with n = 3 the second search finds
// nothing, so the default comes back; in "a,,c" field 2 is empty and also yields the default.
QString GetField(const QString& text, int n, QChar sep, const QString& def) {
    if (n < 1) return def;
    qsizetype start = 0;
    for (int i = 1; i < n; ++i) {
        const qsizetype p = text.indexOf(sep, start);
        if (p < 0) return def;
        start = p + 1;
    }
    qsizetype end = text.indexOf(sep, start);
    if (end < 0) end = text.size();
    QString field = text.mid(start, end - start);
    return field.isEmpty() ? def : field;
}

// A sign may come before the "$" or "0x" prefix, so "-$10" gives -16. value is written only on
// success.
bool ParseInt(const QString& text, int& value) {
    QString t = text.trimmed();
    bool neg = false;
    if (t.startsWith('-') || t.startsWith('+')) {
        neg = t.startsWith('-');
        t.remove(0, 1);
    }
    int base = 10;
    if (t.startsWith('$')) {
        base = 16;
        t.remove(0, 1);
    } else if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        base = 16;
        t.remove(0, 2);
    }
    if (t.isEmpty()) return false;
    bool ok = false;
    const qlonglong v = t.toLongLong(&ok, base);
    if (!ok) return false;
    const qlonglong s = neg ? -v : v;
    // Decimal input must fit the signed 32-bit range. Hexadecimal input may use the full unsigned
    // range up to 0xFFFFFFFF instead.
    if (base == 10 && (s < INT32_MIN || s > INT32_MAX)) return false;
    if (base == 16 && v > 0xFFFFFFFFLL) return false;
    // Keeps the low 32 bits as a signed number, so "$FFFFFFFF" gives -1 and "0x80000000" gives
    // INT32_MIN.
    value = static_cast<int>(static_cast<qint32>(static_cast<quint32>(s)));
    return true;
}

bool ParseFloat(const QString& text, double& value) {
    QString t = text.trimmed();
    // Only a comma is translated, so "20,5" parses as 20.5, while "1.000,5" turns into "1.000.5"
    // and fails. Infinity and NaN are rejected below.
    t.replace(',', '.');
    bool ok = false;
    const double v = t.toDouble(&ok);
    if (!ok || !std::isfinite(v)) return false;
    value = v;
    return true;
}

bool ParseTime(const QString& text, TDateTime& value) {
    QString t = text.trimmed();
    bool neg = false;
    if (t.startsWith('-')) {
        neg = true;
        t.remove(0, 1);
    }
    if (t.isEmpty()) return false;
    double minutes = 0;
    bool ok = false;
    // The minutes are not limited to 0..59, so "1:75" counts as 135 minutes.
    if (const qsizetype colon = t.indexOf(':'); colon >= 0) {
        const int h = t.left(colon).toInt(&ok);
        if (!ok || h < 0) return false;
        const int m = t.mid(colon + 1).toInt(&ok);
        if (!ok || m < 0) return false;
        minutes = h * 60.0 + m;
    } else if (const qsizetype comma = t.indexOf(','); comma >= 0) {
        const int h = t.left(comma).toInt(&ok);
        if (!ok || h < 0) return false;
        QString frac = t.mid(comma + 1);
        // A single digit after the comma means tenths, so "1,5" is read as 50 hundredths.
        if (frac.size() == 1) frac += '0';
        const int hundredths = frac.left(2).toInt(&ok);
        if (!ok || hundredths < 0) return false;
        // Converts hundredths of an hour to minutes, rounding half up in integer arithmetic. For
        // "1,25", (25*60+50)/100 = 15, giving 75 minutes. Only the first two digits count, so
        // "1,999" gives (99*60+50)/100 = 59.
        minutes = h * 60.0 + (hundredths * 60 + 50) / 100;
    } else {
        const int h = t.toInt(&ok);
        if (!ok || h < 0) return false;
        minutes = h * 60.0;
    }
    // Minutes are divided by 1440 to give the day fraction used by TDateTime, so 90 minutes
    // becomes 0.0625.
    value = (neg ? -minutes : minutes) / 1440.0;
    return true;
}

bool TextToBool(const QString& text) {
    // Only the first character is looked at, so "1" and "T" are true and "N" or "0" are false.
    return !text.isEmpty() && QStringLiteral("jJyYtTwW1").contains(text[0]);
}

int GetFieldInt(const QString& text, int n, QChar sep, int def) {
    int v = def;
    return ParseInt(GetField(text, n, sep), v) ? v : def;
}

double GetFieldFloat(const QString& text, int n, QChar sep, double def) {
    double v = def;
    return ParseFloat(GetField(text, n, sep), v) ? v : def;
}

TDateTime GetFieldTime(const QString& text, int n, QChar sep, TDateTime def) {
    TDateTime v = def;
    return ParseTime(GetField(text, n, sep), v) ? v : def;
}

// Unlike the numeric readers, any non-empty text that is not in the true set gives false rather
// than the default.
bool GetFieldBool(const QString& text, int n, QChar sep, bool def) {
    const QString f = GetField(text, n, sep);
    return f.isEmpty() ? def : TextToBool(f);
}

QString TimeToText(TDateTime value) {
    // Rounds the magnitude to whole minutes. For example, 0.0625 days is 90 minutes, giving
    // "1:30", which is then padded to "01:30". Hours of three or more digits stay unpadded, as in
    // "100:00". A negative value that rounds to 0 minutes prints no sign.
    const long total = std::lround(std::fabs(value) * 1440.0);
    QString s = QStringLiteral("%1:%2").arg(total / 60).arg(total % 60, 2, 10, QLatin1Char('0'));
    if (s.size() < 5) s.prepend('0');
    if (value < 0 && total != 0) s.prepend('-');
    return s;
}

QString BoolToText(bool value) {
    return value ? QStringLiteral("T") : QStringLiteral("F");
}

QString FloatToText(double value) {
    // Fifteen significant digits; 'g' may switch to exponent form, so 1e-20 prints as "1e-20",
    // while 0.5 prints as "0,5".
    QString s = QString::number(value, 'g', 15);
    s.replace('.', ',');
    return s;
}

}  // namespace zarvo
