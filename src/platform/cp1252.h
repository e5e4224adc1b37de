// Windows-1252 at the file and wire boundaries. Inside the program every text
// is a QString; files and terminals shared with the installation's other
// programs carry Windows-1252 bytes. The conversion is lossless in both
// directions for every byte: the five bytes that Windows-1252 leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 control characters
// of the same value, so a byte read and written back is the same byte.
#pragma once

#include <QByteArray>
#include <QString>

namespace zarvo {

QString FromCp1252(const char* data, qsizetype size);
inline QString FromCp1252(const QByteArray& bytes) {
    return FromCp1252(bytes.constData(), bytes.size());
}

// Characters that have no Windows-1252 byte become '?'.
QByteArray ToCp1252(const QString& text);

// The Windows-1252 byte of one character, or '?' when there is none.
unsigned char Cp1252Byte(QChar c);

// Upper case as the installation's programs compare names (ANSI upper case).
QString AnsiUpper(const QString& text);

}  // namespace zarvo
