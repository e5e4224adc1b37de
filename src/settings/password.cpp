#include "settings/password.h"

#include <sodium.h>
#include <mutex>

#include "platform/cp1252.h"

namespace zarvo {

namespace {
// Default passwords of a new installation; an installer changes them in the
// settings dialog. Kept here only to seed the settings' default values.
constexpr const char* kDefaultMaintenance = "TBW";
constexpr const char* kDefaultExpert = "MAVREN";

// Any four non-zero bytes; the older stored form depends on them.
constexpr unsigned char kScrambleKey[4] = {0x5A, 0x3C, 0x71, 0x2E};

void InitSodium() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (sodium_init() < 0) std::abort();  // no entropy source: nothing is safe
    });
}
}  // namespace

bool IsPasswordHash(const QString& stored) {
    return stored.startsWith(QLatin1String("$argon2"));
}

QString HashPassword(const QString& clearText) {
    if (clearText.isEmpty()) return QString();
    InitSodium();
    const QByteArray pw = AnsiUpper(clearText).toUtf8();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, pw.constData(), static_cast<unsigned long long>(pw.size()),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return QString();  // out of memory; callers treat it like a failed save
    return QString::fromLatin1(out);
}

bool VerifyPassword(const QString& stored, const QString& entry) {
    InitSodium();
    if (stored.isEmpty()) return entry.isEmpty();
    if (IsPasswordHash(stored)) {
        const QByteArray hash = stored.toLatin1();
        const QByteArray pw = AnsiUpper(entry).toUtf8();
        return crypto_pwhash_str_verify(hash.constData(), pw.constData(),
                                        static_cast<unsigned long long>(pw.size())) == 0;
    }
    const QByteArray a = ToCp1252(ScrambleText(AnsiUpper(entry)));
    const QByteArray b = ToCp1252(stored);
    if (a.size() != b.size()) return false;
    return sodium_memcmp(a.constData(), b.constData(), static_cast<size_t>(a.size())) == 0;
}

QString DefaultMaintenancePasswordHash() {
    static const QString hash = HashPassword(QString::fromLatin1(kDefaultMaintenance));
    return hash;
}

QString DefaultExpertPasswordHash() {
    static const QString hash = HashPassword(QString::fromLatin1(kDefaultExpert));
    return hash;
}

QString ScrambleText(const QString& text) {
    QByteArray bytes = ToCp1252(text);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == 128) c = 0;
        const unsigned char k = kScrambleKey[(i + 1) % 4];
        bytes[i] = static_cast<char>(c == k ? 128 : c ^ k);
    }
    return FromCp1252(bytes);
}

}  // namespace zarvo
