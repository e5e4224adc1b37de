// Text from outside (a module, a terminal, a shared file) printed on a
// technician's terminal or into a line-based reply: control characters
// become visible escapes, so that they can neither drive the terminal nor
// break a row into two or a field into several.
#pragma once

#include <QString>
#include <QStringView>

namespace zarvo {

// Control characters (C0, DEL, C1) become "\xNN"; line and paragraph
// separators and the invisible direction and format marks become "\uNNNN";
// so does every character of `separators` (the row's own field separators).
// With `keepLayout`, tab and line feed stay: for whole texts whose layout is
// the program's own.
QString EscapeText(const QString& text, QStringView separators = {}, bool keepLayout = false);

}  // namespace zarvo
