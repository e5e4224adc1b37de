#include "settings/inifile.h"

#include <QFile>
// Bytes are converted here, not by SimpleIni.
#define SI_NO_CONVERSION
// This translation unit instantiates the templates; no library needed.
#define SI_IMPLEMENTATION
#include <SimpleIni.h>
#include <list>

#include "platform/cp1252.h"
#include "platform/error.h"
#include "platform/fields.h"
#include "platform/fileops.h"

namespace zarvo {

struct TIniFile::Impl {
    // Not UTF-8, single keys, no multi-line values: bytes stay bytes.
    CSimpleIniA ini{false, false, false};
    Impl() { ini.SetSpaces(false); }
};

namespace {
std::string Enc(const QString& s) {
    return ToCp1252(s).toStdString();
}
QString Dec(const char* s) {
    return s ? FromCp1252(s, static_cast<qsizetype>(strlen(s))) : QString();
}
}  // namespace

TIniFile::TIniFile() : impl_(std::make_unique<Impl>()) {}
TIniFile::~TIniFile() = default;

std::unique_ptr<TIniFile> TIniFile::Open(const QString& path) {
    auto ini = std::make_unique<TIniFile>();
    ini->fileName_ = path;
    QFile f(path);
    if (f.exists()) {
        if (!f.open(QIODevice::ReadOnly))
            throw TError(QStringLiteral("%1: %2").arg(path, f.errorString()));
        ini->LoadFromBytes(f.readAll());
    }
    return ini;
}

void TIniFile::LoadFromBytes(const QByteArray& bytes) {
    impl_->ini.Reset();
    impl_->ini.LoadData(bytes.constData(), static_cast<size_t>(bytes.size()));
}

QString TIniFile::ReadString(const QString& section, const QString& key, const QString& def) const {
    const std::string s = Enc(section), k = Enc(key);
    const char* v = impl_->ini.GetValue(s.c_str(), k.c_str(), nullptr);
    return v ? Dec(v) : def;
}

int TIniFile::ReadInteger(const QString& section, const QString& key, int def) const {
    int v = def;
    return ParseInt(ReadString(section, key, QString()), v) ? v : def;
}

bool TIniFile::ReadBool(const QString& section, const QString& key, bool def) const {
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void TIniFile::WriteString(const QString& section, const QString& key, const QString& value) {
    const std::string s = Enc(section), k = Enc(key), v = Enc(value);
    impl_->ini.SetValue(s.c_str(), k.c_str(), v.c_str());
}

void TIniFile::WriteInteger(const QString& section, const QString& key, int value) {
    WriteString(section, key, QString::number(value));
}

void TIniFile::WriteBool(const QString& section, const QString& key, bool value) {
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool TIniFile::ValueExists(const QString& section, const QString& key) const {
    const std::string s = Enc(section), k = Enc(key);
    return impl_->ini.GetValue(s.c_str(), k.c_str(), nullptr) != nullptr;
}

void TIniFile::DeleteKey(const QString& section, const QString& key) {
    const std::string s = Enc(section), k = Enc(key);
    impl_->ini.Delete(s.c_str(), k.c_str());
}

void TIniFile::EraseSection(const QString& section) {
    const std::string s = Enc(section);
    impl_->ini.Delete(s.c_str(), nullptr);
}

bool TIniFile::SectionExists(const QString& section) const {
    const std::string s = Enc(section);
    return impl_->ini.GetSectionSize(s.c_str()) >= 0;
}

QStringList TIniFile::Sections() const {
    CSimpleIniA::TNamesDepend names;
    impl_->ini.GetAllSections(names);
    names.sort(CSimpleIniA::Entry::LoadOrder());
    QStringList out;
    for (const auto& e : names) out << Dec(e.pItem);
    return out;
}

QStringList TIniFile::Keys(const QString& section) const {
    const std::string s = Enc(section);
    CSimpleIniA::TNamesDepend names;
    impl_->ini.GetAllKeys(s.c_str(), names);
    names.sort(CSimpleIniA::Entry::LoadOrder());
    QStringList out;
    for (const auto& e : names) out << Dec(e.pItem);
    return out;
}

QByteArray TIniFile::ToBytes() const {
    std::string data;
    impl_->ini.Save(data, false);
    // The other programs write CR LF and one blank line between sections;
    // SimpleIni writes LF and two.
    QByteArray out;
    out.reserve(static_cast<qsizetype>(data.size() + data.size() / 16));
    int newlines = 0;
    for (char c : data) {
        if (c == '\n') {
            if (++newlines > 2) continue;
            out += '\r';
        } else {
            newlines = 0;
        }
        out += c;
    }
    return out;
}

void TIniFile::UpdateFile() const {
    // Written beside and renamed over, so that a peer reading the file at the
    // same moment never sees half of it.
    if (!WriteFileAtomic(fileName_, ToBytes()))
        throw TError(QStringLiteral("Datei kann nicht geschrieben werden: %1").arg(fileName_));
}

}  // namespace zarvo
