/*
 * TIniFile wraps a TIniDoc that holds the parsed file. Every read, write and query is passed to
 * that document, and ToBytes returns it as it would be written. Open reads the file whole through
 * ReadRegularFile and parses it; the disk is touched again only by UpdateFile, which writes those
 * bytes to FileName().
 */
#include "settings/inifile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <cerrno>
#include <cstring>

#include "platform/error.h"
#include "platform/fields.h"
#include "platform/fileops.h"
#include "platform/inidoc.h"

namespace zarvo {

QByteArray ReadRegularFile(const QString& path, bool* exists) {
    return ReadWholeFile(path, FileKind::Settings, exists);
}

TIniFile::TIniFile() : doc_(std::make_unique<TIniDoc>()) {}
TIniFile::~TIniFile() = default;

std::unique_ptr<TIniFile> TIniFile::Open(const QString& path) {
    auto ini = std::make_unique<TIniFile>();
    ini->fileName_ = path;
    ini->LoadFromBytes(ReadRegularFile(path));
    return ini;
}

void TIniFile::LoadFromBytes(const QByteArray& bytes) {
    doc_->Load(bytes);
}

QString TIniFile::ReadString(const QString& section, const QString& key, const QString& def) const {
    QString v;
    return doc_->Read(section, key, v) ? v : def;
}

int TIniFile::ReadInteger(const QString& section, const QString& key, int def) const {
    int v = def;
    // Reads with an empty default, so a missing key and a value ParseInt rejects both give def;
    // for example "abc" with def 7 gives 7.
    return ParseInt(ReadString(section, key, QString()), v) ? v : def;
}

bool TIniFile::ReadBool(const QString& section, const QString& key, bool def) const {
    // Any nonzero integer is true, so "2" reads as true, while "yes" is no integer and gives def.
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void TIniFile::WriteString(const QString& section, const QString& key, const QString& value) {
    doc_->Write(section, key, value);
}

void TIniFile::WriteInteger(const QString& section, const QString& key, int value) {
    WriteString(section, key, QString::number(value));
}

void TIniFile::WriteBool(const QString& section, const QString& key, bool value) {
    // Stored as 1 or 0, the form ReadBool reads back.
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool TIniFile::ValueExists(const QString& section, const QString& key) const {
    QString v;
    // Existence is what Read reports, whatever the value holds.
    return doc_->Read(section, key, v);
}

void TIniFile::DeleteKey(const QString& section, const QString& key) {
    doc_->DeleteKey(section, key);
}

void TIniFile::EraseSection(const QString& section) {
    doc_->EraseSection(section);
}

bool TIniFile::SectionExists(const QString& section) const {
    return doc_->SectionExists(section);
}

QStringList TIniFile::Sections() const {
    return doc_->Sections();
}

QStringList TIniFile::Keys(const QString& section) const {
    return doc_->Keys(section);
}

QByteArray TIniFile::ToBytes() const {
    return doc_->Bytes();
}

void TIniFile::UpdateFile() const {
    // Written beside and renamed over, so that a peer reading the file at the
    // same moment never sees half of it.
    if (!WriteFileAtomic(fileName_, ToBytes()))
        throw TError(QStringLiteral("Datei kann nicht geschrieben werden: %1").arg(fileName_));
}

}  // namespace zarvo
