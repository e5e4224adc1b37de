/*
 * Converts between Windows-1252 bytes and QString one character at a time. Bytes below 0x80 and
 * from 0xA0 up keep their value as a code point, and 0x80..0x9F go through one 32-entry table used
 * in both directions.
 */
#include "platform/cp1252.h"

#include <array>

namespace zarvo {

namespace {
// 0x80..0x9F; undefined positions keep their own value (C1 control).
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
}  // namespace

QString FromCp1252(const char* data, qsizetype size) {
    QString out(size, Qt::Uninitialized);
    QChar* dst = out.data();
    for (qsizetype i = 0; i < size; ++i) {
        const auto b = static_cast<unsigned char>(data[i]);
        // A byte b in 0x80..0x9F takes table entry b - 0x80, and any other byte becomes the code
        // point of the same value.
        dst[i] = (b >= 0x80 && b < 0xA0) ? QChar(kHigh[b - 0x80]) : QChar(b);
    }
    return out;
}

unsigned char Cp1252Byte(QChar c) {
    const char16_t u = c.unicode();
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) return static_cast<unsigned char>(u);
    // This is a linear search over 32 entries; a character found at position i maps back to byte
    // 0x80 + i, which keeps the round trip exact.
    for (std::size_t i = 0; i < kHigh.size(); ++i)
        if (kHigh[i] == u) return static_cast<unsigned char>(0x80 + i);
    return '?';
}

QByteArray ToCp1252(const QString& text) {
    QByteArray out(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) out[i] = static_cast<char>(Cp1252Byte(text[i]));
    return out;
}

QString AnsiUpper(const QString& text) {
    QString out = text;
    for (QChar& c : out) {
        // ß and ÿ have no single upper-case letter in the code page and stay.
        if (c == QChar(0xDF) || c == QChar(0xFF)) continue;
        const QChar u = c.toUpper();
        // The upper case is taken only if it has a byte in the code page. '?' is checked on its
        // own because it is also the no-byte marker. Otherwise the letter stays as it was.
        if (Cp1252Byte(u) != '?' || u == QLatin1Char('?')) c = u;
    }
    return out;
}

}  // namespace zarvo
