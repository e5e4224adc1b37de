// The master access code: a numeric code that opens every login in place
// of a station password. It is a secret like the station passwords, so the
// registry holds only its hash (value "MasterCode" of the installation key).
// The code counts as a number: the entry "04829" is the code 4829, so the
// canonical decimal form is what gets hashed and compared.
#pragma once

#include <QString>
#include <optional>

namespace zarvo {

// The canonical decimal form of an entry that consists of digits only
// ("004829" -> "4829", "000" -> "0"); nullopt for anything else.
std::optional<QString> CanonicalMasterCode(const QString& entry);

// The stored form of a code; empty when the code is not a number.
QString HashMasterCode(const QString& code);

// True when the entry is the code the stored form was made of. An empty
// stored value switches the master code off: nothing matches it.
bool VerifyMasterCode(const QString& stored, const QString& entry);

// The hash of the code a new installation starts with, computed once.
QString DefaultMasterCodeHash();

}  // namespace zarvo
