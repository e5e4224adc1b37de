/*
 * Walks the text one UTF-16 unit at a time, turning each control, separator or format unit into a
 * hexadecimal escape built by Escape and copying every other unit unchanged.
 */
#include "platform/escape.h"

namespace zarvo {

namespace {
QString Escape(char16_t u) {
    const QString digits = QString::number(u, 16).toUpper();
    return u <= 0xFF ? QStringLiteral("\\x") + digits.rightJustified(2, QLatin1Char('0'))
                     : QStringLiteral("\\u") + digits.rightJustified(4, QLatin1Char('0'));
}
}  // namespace

QString EscapeText(const QString& text, QStringView separators, bool keepLayout) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (keepLayout && (u == '\n' || u == '\t'))
            out += c;
        else if (u < 0x20 || (u >= 0x7F && u <= 0x9F) || separators.contains(c) ||
                 c.category() == QChar::Other_Format || u == 0x2028 || u == 0x2029)
            out += Escape(u);
        else
            out += c;
    }
    return out;
}

}  // namespace zarvo
