#include "settings/mastercode.h"

#include "settings/password.h"

namespace zarvo {

namespace {
// The code of a new installation; an installer replaces the stored hash.
constexpr const char* kDefaultMasterCode = "4829";
}  // namespace

std::optional<QString> CanonicalMasterCode(const QString& entry) {
    if (entry.isEmpty()) return std::nullopt;
    for (const QChar c : entry)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    qsizetype first = 0;
    while (first < entry.size() - 1 && entry[first] == QLatin1Char('0')) ++first;
    return entry.mid(first);
}

QString HashMasterCode(const QString& code) {
    const auto canonical = CanonicalMasterCode(code);
    return canonical ? HashPassword(*canonical) : QString();
}

bool VerifyMasterCode(const QString& stored, const QString& entry) {
    if (stored.isEmpty()) return false;
    const auto canonical = CanonicalMasterCode(entry);
    // Not a number: it cannot be the code, and a slow hash is not spent on it.
    return canonical && VerifyPassword(stored, *canonical);
}

QString DefaultMasterCodeHash() {
    static const QString hash = HashMasterCode(QString::fromLatin1(kDefaultMasterCode));
    return hash;
}

}  // namespace zarvo
