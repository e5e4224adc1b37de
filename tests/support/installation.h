// The installation a test runs on, written into its temporary folder: the
// settings file with one station and its terminals, the mini master, and
// the user's registry values. The defaults are the plant most tests use
// (station 1 "Werk Nord", no terminals, no mini master, an empty registry);
// a test states only what it needs beyond them, so that what it depends on
// stands in the test.
#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <vector>

#include "platform/registry.h"
#include "records/minirec.h"
#include "support/tempdir.h"

namespace zarvo::test {

class Installation {
  public:
    // The installation's root is `root` inside `dir` ("" for the folder
    // itself, else with a trailing "/"); its data folder is DATA232 there.
    explicit Installation(
        const TempDir& dir, QString root = {},
        std::shared_ptr<MemoryRegistryKey> user = std::make_shared<MemoryRegistryKey>());

    // The station this installation is (and a server starts as).
    Installation& Station(int number, const QByteArray& name = "Werk Nord");
    // The last year bookings may carry (VerwJahreMax).
    Installation& YearsUpTo(int year);
    // A line of the [Installation] section after the defaults, "Key=Value".
    Installation& Setting(const QByteArray& line);
    // A line of the [Stations] section after the station's own.
    Installation& StationLine(const QByteArray& line);
    // The station's next terminal: its definition after "TerminalN=".
    Installation& Terminal(const QByteArray& definition);
    // A person of the mini master in the next slot (slot 0 stays unused).
    Installation& Person(int badge, const QString& name = {}, char initial = 0);
    Installation& Person(const TMiniRec& rec);
    // A mini master even without persons; in the text form of its records
    // when `text`.
    Installation& MiniMaster(bool text = false);
    // A value of the user's registry, section "Installation".
    Installation& User(const QString& key, const QString& value);

    QByteArray Ini() const;
    QByteArray MiniFile() const;
    // Writes the settings file and, when there is one, the mini master.
    const Installation& Write() const;
    // Writes the station's mini master alone (MINInn.DAT, nn its number).
    const Installation& WriteMiniMaster() const;

    const TempDir& Dir() const { return dir_; }
    // The installation's root, absolute, with a trailing "/".
    QString Root() const { return dir_.File(root_); }
    // A file below the data folder, as the TempDir names it.
    QString Data(const QString& name) const { return root_ + "DATA232/" + name; }
    int StationNumber() const { return station_; }
    const std::shared_ptr<MemoryRegistryKey>& UserHive() const { return user_; }

  private:
    const TempDir& dir_;
    QString root_;
    std::shared_ptr<MemoryRegistryKey> user_;
    int station_ = 1;
    QByteArray name_ = "Werk Nord";
    int years_ = 2099;
    QByteArray settings_, stationLines_, terminals_;
    int terminalCount_ = 0;
    std::vector<TMiniRec> persons_;
    bool mini_ = false;
    bool miniText_ = false;
};

}  // namespace zarvo::test
