// The station's mini master MINInn.DAT: the persons its terminals know,
// written by another program of the installation in the text or the binary
// record form. The server looks persons up by badge number for bookings and
// walks them in badge order for the terminal initialisation. A record in
// neither form means the file cannot be trusted: it is deleted and started
// afresh, and the reader gets the reason with "Alter Ministamm gelöscht".
#pragma once

#include <QString>
#include <functional>

#include "records/index.h"
#include "records/minirec.h"

namespace zarvo {

class TMinistamm : public TIndexedFile {
  public:
    static constexpr int kMaxRecNo = 9999;

    // folder: the station's "STAMM/" folder. asciiFormat: write the text
    // form (the ASCIIFormat setting); reading accepts both forms. progress:
    // what its index rebuilds show (the windows' box); none by default.
    explicit TMinistamm(const QString& folder, bool asciiFormat = true,
                        IProgress* progress = nullptr);

    void SelectStation(int station);
    int Station() const { return station_; }
    // Highest record number: the slots after the first one. 0 = empty.
    int PersonCount() const { return highRecNo_; }
    // Takes the record count from the file's size first: another program's
    // change or a delivery may have added persons or shortened the file.
    void Reload(const QString& fileName, bool rebuild) override;

    // True (and rec holds the person) when a used record has this badge;
    // otherwise rec.Used() is false.
    bool FindByBadge(TMiniRec& rec, int32_t badge);
    // The pos-th record in index order (used ones first, by badge number);
    // rec stays unchanged for a position outside the index.
    void ReadByPosition(TMiniRec& rec, int pos);
    void WriteRec(const TMiniRec& rec);
    // Clears the Changed mark of the record `sent` was read from, on the
    // record as it is in the file now and in its own form (text or binary),
    // and only when it still holds what was sent: a record another program
    // changed meanwhile keeps its mark, so its news are sent next time.
    // True when the mark was written.
    bool ClearChangedMark(const TMiniRec& sent);
    bool AllowedOnTerminal(const TMiniRec& rec, int terminal) const;

    // Fills records 1..200 from PERSONEN.DAT in stationDir (installations
    // whose terminals know persons by record number).
    void BuildFromPersons(const QString& stationDir,
                          const std::function<void(const QString&)>& log);

    void SetAsciiFormat(bool on) { asciiFormat_ = on; }
    bool AsciiFormat() const { return asciiFormat_; }

    void DecodeRecord(const unsigned char* raw, unsigned char* target, int recNo) override;
    void EncodeRecord(unsigned char* raw, const unsigned char* source, int recNo) override;
    int CompareRecords(const unsigned char* a, const unsigned char* b, int indexNo) override;
    // Used records before unused ones, then by badge; a record is the same
    // only as itself (its slot), never by its record-number field, which a
    // search key shares with every record that holds 0 there.
    int CompareSlots(const unsigned char* a, int slotA, const unsigned char* b, int slotB,
                     int indexNo) override;
    bool DecodeInPlace(const unsigned char* raw, unsigned char* target, int recNo) override;
    bool HasSortKey(int indexNo) const override;
    uint64_t SortKey(const unsigned char* target, int indexNo) const override;

  private:
    void InitMiniRecord(unsigned char* raw, unsigned char* target, int recNo);

    unsigned char raw_[TMiniRec::kSize] = {};
    int station_ = 0;
    bool asciiFormat_;
};

}  // namespace zarvo
