// The mini master record: one person as the station's terminals know him
// (badge number, name, initial, info values, the terminals that refuse him).
// The 632-byte in-memory form is also the binary form on disk; the text form
// is one fixed-column line ending in CR LF. Both are written by other
// programs of the installation, so the layouts here are fixed to the byte.
#pragma once

#include <QByteArray>
#include <QChar>
#include <QString>
#include <array>
#include <cstdint>

#include "platform/datetime.h"

namespace zarvo {

struct TMiniExclusion {
    uint8_t station = 0;  // 0, 0 = no exclusion
    uint8_t terminal = 0;
};

class TMiniRec {
  public:
    static constexpr int kSize = 632;
    static constexpr int kInfoCount = 12;       // info captions, formats and values 1..12
    static constexpr int kExclusionCount = 32;  // exclusions 1..32
    static constexpr int kTextCapacity = 30;    // name and captions

    TMiniRec() { bytes_.fill(0); }

    int32_t RecNr() const;
    void SetRecNr(int32_t value);
    int32_t AuswNr() const;  // badge number
    void SetAuswNr(int32_t value);
    QChar Initial() const;
    void SetInitial(QChar c);
    QString Name() const;
    void SetName(const QString& name);  // cut at 30 characters
    TDateTime InfoDate() const;
    void SetInfoDate(TDateTime value);
    // i = 1..12; out of range reads empty and writes nothing.
    QString InfoCaption(int i) const;
    void SetInfoCaption(int i, const QString& caption);
    QChar InfoFormat(int i) const;
    void SetInfoFormat(int i, QChar c);
    int32_t InfoVal(int i) const;
    void SetInfoVal(int i, int32_t value);
    bool Changed() const;
    void SetChanged(bool value);
    bool Used() const;
    void SetUsed(bool value);
    // i = 1..32.
    TMiniExclusion Exclusion(int i) const;
    void SetExclusion(int i, int station, int terminal);

    // The binary form, byte for byte.
    const unsigned char* Data() const { return bytes_.data(); }
    unsigned char* Data() { return bytes_.data(); }

    friend bool operator==(const TMiniRec& a, const TMiniRec& b) { return a.bytes_ == b.bytes_; }

  private:
    std::array<unsigned char, kSize> bytes_;
};

// False when the record holds no person or the terminal is 0; otherwise true
// unless one of the exclusions names this station and terminal.
bool AllowedOnTerminal(const TMiniRec& rec, int station, int terminal);

// A 632-byte raw record is in the text form when it ends in CR LF.
bool IsMiniTextForm(const unsigned char* raw);

// The 632-byte text form, CR LF included.
QByteArray MiniRecToText(const TMiniRec& rec);

// Decodes a 632-byte raw record in either form. Throws TError with
// "Ungültiges Ministammdatenformat" (text form: followed by ": " and the
// reason) when the record is in neither valid form.
TMiniRec MiniRecFromRaw(const unsigned char* raw);

// The same decoding without an allocation and without the reason: false
// for every record MiniRecFromRaw refuses. `out` receives 632 bytes.
bool TryMiniRecFromRaw(const unsigned char* raw, unsigned char* out);

// Throws the same errors as MiniRecFromRaw when the record's text form
// would not read back (a value outside the ranges of the text form), so
// such a record is refused before it reaches a file.
void CheckMiniRecWritable(const TMiniRec& rec);

}  // namespace zarvo
