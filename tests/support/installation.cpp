/*
 * Builds a test installation through chained setter calls, then writes it into the temporary
 * folder. The setters only collect state: CRLF-terminated setting, station and terminal lines, and
 * person records. Ini and MiniFile assemble the file contents only when they are called, so the
 * setters may come in any order before Write. Person and MiniMaster mark the mini master as
 * wanted, and Write then writes MINInn.DAT after the settings file.
 */
#include "support/installation.h"

namespace zarvo::test {

Installation::Installation(const TempDir& dir, QString root,
                           std::shared_ptr<MemoryRegistryKey> user)
    : dir_(dir), root_(std::move(root)), user_(std::move(user)) {}

Installation& Installation::Station(int number, const QByteArray& name) {
    station_ = number;
    name_ = name;
    return *this;
}

Installation& Installation::YearsUpTo(int year) {
    years_ = year;
    return *this;
}

Installation& Installation::Setting(const QByteArray& line) {
    settings_ += line + "\r\n";
    return *this;
}

Installation& Installation::StationLine(const QByteArray& line) {
    stationLines_ += line + "\r\n";
    return *this;
}

Installation& Installation::Terminal(const QByteArray& definition) {
    // Numbering starts at 0 and counts up per call, so the first call gives "Terminal0=…" and the
    // second "Terminal1=…"; the count also tells Ini whether a terminal section is needed.
    terminals_ += "Terminal" + QByteArray::number(terminalCount_++) + "=" + definition + "\r\n";
    return *this;
}

Installation& Installation::Person(int badge, const QString& name, char initial) {
    TMiniRec rec;
    // The record number is the position plus one, so the first person gets 1; slot 0 is the zeroed
    // record that MiniFile puts first.
    rec.SetRecNr(static_cast<int>(persons_.size()) + 1);
    rec.SetAuswNr(badge);
    // A zero initial or an empty name leaves that field of the record as TMiniRec sets it.
    if (initial) rec.SetInitial(initial);
    if (!name.isEmpty()) rec.SetName(name);
    rec.SetUsed(true);
    return Person(rec);
}

Installation& Installation::Person(const TMiniRec& rec) {
    persons_.push_back(rec);
    mini_ = true;
    return *this;
}

Installation& Installation::MiniMaster(bool text) {
    mini_ = true;
    miniText_ = text;
    return *this;
}

Installation& Installation::User(const QString& key, const QString& value) {
    user_->WriteString("Installation", key, value);
    return *this;
}

QByteArray Installation::Ini() const {
    const QByteArray station = QByteArray::number(station_);
    QByteArray ini =
        "[Installation]\r\nAuswOffset=0\r\nVerwJahreMax=" + QByteArray::number(years_) + "\r\n" +
        settings_ + "[Stations]\r\nStation_" + station + "=T,,00:01," + name_ + ",,0,T\r\n" +
        stationLines_;
    // Without terminals there is no terminal section at all; with station 2 the heading reads
    // "[Terminals_2]".
    if (terminalCount_ > 0) ini += "[Terminals_" + station + "]\r\n" + terminals_;
    return ini;
}

QByteArray Installation::MiniFile() const {
    // One zero-filled record of kSize bytes fills slot 0; then each person follows in the order
    // added, as text or as raw bytes.
    QByteArray file(TMiniRec::kSize, '\0');
    for (const TMiniRec& rec : persons_)
        file += miniText_ ? MiniRecToText(rec)
                          : QByteArray(reinterpret_cast<const char*>(rec.Data()), TMiniRec::kSize);
    return file;
}

const Installation& Installation::Write() const {
    dir_.Write(Data("KORVALIS.INI"), Ini());
    // Writes the mini master only after a Person or MiniMaster call.
    if (mini_) WriteMiniMaster();
    return *this;
}

const Installation& Installation::WriteMiniMaster() const {
    // Pads the station number to two digits: station 1 gives MINI01.DAT and station 12 gives
    // MINI12.DAT.
    dir_.Write(Data(QStringLiteral("STAMM/MINI%1.DAT").arg(station_, 2, 10, QChar('0'))),
               MiniFile());
    return *this;
}

}  // namespace zarvo::test
