// What the terminal initialisation sends besides the persons: the access
// models ZMODsstt.DAT and access plans ZPLNsstt.DAT of one terminal, and
// the change status CHANGES.DAT that says whether an initialisation is due
// and which terminals need a complete one. Another program of the
// installation writes all three; the server only reads them (a record past
// the end of an access file is created as zeros, the engine's rule).
#pragma once

#include <QString>
#include <array>
#include <cstdint>

#include "platform/datetime.h"
#include "records/file.h"

namespace zarvo {

class TZutModFile : public TFile {
  public:
    static constexpr int kRecordSize = 66;
    explicit TZutModFile(const QString& folder);
    // ZMOD + two-digit station + two-digit terminal, in folder.
    void SelectTerminal(int station, int terminal, const QString& folder);
};

class TZutPlanFile : public TFile {
  public:
    static constexpr int kRecordSize = 380;
    explicit TZutPlanFile(const QString& folder);
    // ZPLN + two-digit station + two-digit terminal (nothing for terminal 0).
    void SelectTerminal(int station, int terminal, const QString& folder);
};

// One access model: the changed flag and the tables A..D of eight values.
class TZutMod {
  public:
    TZutMod() { bytes_.fill(0); }
    void Load(TZutModFile& file, int recNo);
    int RecNo() const { return recNo_; }
    bool Changed() const { return bytes_[0] != 0; }
    // table 0..3 (A..D), i 0..7; 0 outside.
    int16_t Value(int table, int i) const;
    const unsigned char* Data() const { return bytes_.data(); }

  private:
    std::array<unsigned char, TZutModFile::kRecordSize> bytes_;
    int32_t recNo_ = 0;
};

// One access plan record: record 0 is the header (count, date); record j
// belongs to the mini master record j and carries the person's access
// model number and, when present, his individual plan.
class TZutPlan {
  public:
    static constexpr int kDataSize = 360;
    TZutPlan() { bytes_.fill(0); }
    void Load(TZutPlanFile& file, int recNo);
    int RecNo() const { return recNo_; }
    bool Changed() const { return bytes_[0] != 0; }
    bool PlanPresent() const { return bytes_[2] != 0; }
    int32_t ModelNr() const;
    TDateTime HeaderDate() const;  // record 0
    int16_t Count() const;         // the length field as stored (header count in record 0)
    // The number of valid plan bytes, clamped to 0..360, so a foreign
    // length never sends bytes from outside the plan.
    int DataLength() const;
    const unsigned char* PlanData() const { return bytes_.data() + 20; }
    const unsigned char* Data() const { return bytes_.data(); }

  private:
    std::array<unsigned char, TZutPlanFile::kRecordSize> bytes_;
    int32_t recNo_ = 0;
};

class TChangeStatus {
  public:
    static constexpr int kSize = 483;
    static constexpr int kStations = 15;
    static constexpr int kTerminals = 16;

    explicit TChangeStatus(const QString& folder);

    // Takes the file's current state as handled: stores its date and a copy
    // of its first 483 bytes (all zeros for a missing or shorter file).
    void Load();
    // Undoes the claim of the last Load that the change was handled: the
    // stored date goes back to the one before, so HasChanged reports the
    // change again (a transfer that was broken off is tried again).
    void PutBack() { fileDate_ = previousDate_; }
    // The file exists and its date differs from the one at the last Load.
    bool HasChanged() const;

    bool Complete() const { return data_[0] != 0; }
    // Either table marks (station, terminal) for a complete transfer; a pair
    // outside 1..15 x 1..16 has no mark.
    bool Marked(int station, int terminal) const;
    uint8_t Mark(int table, int station, int terminal) const;  // table 0 or 1
    const std::array<uint8_t, kSize>& Data() const { return data_; }
    const QString& FileName() const { return fileName_; }

  private:
    QString fileName_;
    TDateTime fileDate_ = 0;
    TDateTime previousDate_ = 0;
    std::array<uint8_t, kSize> data_{};
};

}  // namespace zarvo
