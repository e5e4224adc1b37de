// What a terminal initialisation downloaded into the simulated terminal,
// decoded: the persons with initial, access model and plan number and their
// info values, the access plans, the plan header and the access models, so
// that a test, a demo or a technician can see what a terminal received.
//
// The fault for tests: the n-th distinct person frame since the start is
// never acknowledged, however often the server repeats it.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace zarvo::sim {

struct SimPerson {
    QChar initial;  // "!" for a person not admitted at this terminal
    QString name;
    int model = 0;
    int plan = -1;            // individual plan number; -1 when none was assigned
    QString info[2];          // the 0xC9 and 0xCA values, decoded; empty when none
    bool nineDigits = false;  // the badge went out with nine digits
};

struct SimModel {
    // Kind 0..3 (codes 0xFD, 0xFC, 0xFB, 0xFA): the eight pairs as sent.
    QMap<int, QString> parts;
};

class SimDownloads {
  public:
    // failPerson: the n-th distinct person frame (1-based) stays without
    // "OK"; 0 for none.
    explicit SimDownloads(int failPerson = 0) : failPerson_(failPerson) {}

    // A checked frame's payload (code byte and text) the terminal took.
    // False when the terminal must withhold its "OK".
    bool Take(const QByteArray& payload);

    const QMap<int32_t, SimPerson>& Persons() const { return persons_; }
    const QMap<int, QByteArray>& Plans() const { return plans_; }  // plan bytes, blocks joined
    const QMap<int, SimModel>& Models() const { return models_; }
    QString PlanHeader() const { return planHeader_; }  // "dd.mm.yyyy count n"
    QMap<int, QString> Captions() const { return captions_; }
    int Clears() const { return clears_; }
    int Ends() const { return ends_; }
    int WithheldAttempts() const { return withheld_; }

    // One line per item, sorted: "person 42 M.Muster M:3 P:1", "info 42
    // 1=480 ...", "plan 1 <hex>", "planheader ...", "model 3 A/B ... C/D ...".
    QString Text() const;
    bool Changed() const { return changed_; }
    void ClearChanged() { changed_ = false; }

  private:
    void TakePerson(const QByteArray& text);
    void TakeInfo(int message, const QByteArray& text);

    int failPerson_;
    QHash<QByteArray, int> personFrames_;  // distinct person frames, numbered from 1
    int withheld_ = 0;
    QMap<int32_t, SimPerson> persons_;
    QMap<int, QByteArray> plans_;
    QMap<int, SimModel> models_;
    QMap<int, QString> captions_;
    QString planHeader_;
    int clears_ = 0;
    int ends_ = 0;
    bool changed_ = false;
};

// The decoded view of one info field "%-6d" + marker: "item=value", the
// value scaled back ("x10", "x100" or "x60" when it was shrunk to fit).
QString DecodeInfoField(const QByteArray& field);

// Replaces the file with Text() when something changed since the last
// write (written beside and renamed, so a reader never sees half of it).
void WriteDownloads(const QString& path, SimDownloads& downloads);

}  // namespace zarvo::sim
