// Delimited-field routines: the settings file keeps stations, terminals,
// accounts and absences as lists of fields in one value ("T,C:\\X\\,00:01,...").
// Field numbers are 1-based; a missing or empty field yields the default.
#pragma once

#include <QString>

#include "platform/datetime.h"

namespace zarvo {

QString GetField(const QString& text, int n, QChar sep, const QString& def = QString());
int GetFieldInt(const QString& text, int n, QChar sep, int def);
double GetFieldFloat(const QString& text, int n, QChar sep, double def);
TDateTime GetFieldTime(const QString& text, int n, QChar sep, TDateTime def);
bool GetFieldBool(const QString& text, int n, QChar sep, bool def);

// Integer parsing as the installation's programs do it: optional sign,
// decimal or hexadecimal with "$" or "0x"; false when it is not a number.
bool ParseInt(const QString& text, int& value);
// Decimal number with comma or point as decimal separator.
bool ParseFloat(const QString& text, double& value);
// "hh:mm" (hours may exceed 23), decimal hours with a comma ("1,50" is
// 1:30) or whole hours, each optionally negative.
bool ParseTime(const QString& text, TDateTime& value);
bool TextToBool(const QString& text);  // first character among "jJyYtTwW1"

QString TimeToText(TDateTime value);  // "00:30", "36:00", "-01:15"
QString BoolToText(bool value);       // "T" / "F"
// Decimal number in the German notation ("20,5"), the way peers write it.
QString FloatToText(double value);

}  // namespace zarvo
