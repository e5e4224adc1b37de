// Station passwords. They are secrets, so the registry keeps them only as
// salted hashes of a slow password-hashing function (Argon2id through
// libsodium); comparing is constant-time. Passwords compare without regard
// to case, as the settings dialog has always stored them upper-case, so the
// upper-cased text is what gets hashed. An empty stored value means "no
// password": an empty entry matches it.
#pragma once

#include <QString>

namespace zarvo {

// "$argon2id$..." for a non-empty text; empty for an empty one.
QString HashPassword(const QString& clearText);

// True when the entry matches the stored form: a hash, an empty value, or
// a value in the older scrambled form (ScrambleText) that an installation
// may still carry until the password is next set.
bool VerifyPassword(const QString& stored, const QString& entry);

bool IsPasswordHash(const QString& stored);

// The hashes of the built-in default passwords, computed once per run; the
// clear defaults are the defaults of the settings WSPasswort and WXPasswort.
QString DefaultMaintenancePasswordHash();
QString DefaultExpertPasswordHash();

// The symmetric scrambling of the older stored form: its own inverse, never
// yields a zero character.
QString ScrambleText(const QString& text);

}  // namespace zarvo
