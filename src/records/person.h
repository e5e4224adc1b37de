// Persons: the person master PERSONEN.DAT (owned by the main application;
// the server only reads it, to build a mini master from it, and never
// creates it) and the in-memory person TPerson, of which the logged-in user
// CurrentUser is one.
#pragma once

#include <QString>
#include <array>
#include <cstdint>

#include "records/file.h"

namespace zarvo {

class TFileData {
  public:
    explicit TFileData(bool edit = false) : edit_(edit) {}
    virtual ~TFileData() = default;
    virtual void Assign(const TFileData& source);
    virtual void Save() = 0;

    int RecordNumber() const { return recordNumber_; }
    void SetRecordNumber(int n) { recordNumber_ = n; }
    bool Edit() const { return edit_; }

  protected:
    bool edit_;
    int32_t value1_ = 0;
    int32_t value2_ = 0;
    int32_t recordNumber_ = -1;
    bool save_ = false;
};

class TPerson : public TFileData {
  public:
    static constexpr int kRawSize = 2048;
    static constexpr int kDecodedSize = 1544;
    static constexpr int kRightsCount = 6;

    TPerson() : TFileData(false) {
        raw_.fill(0);
        person_.fill(0);
    }
    void Assign(const TFileData& source) override;
    void Save() override {}

    // The decoded person. RecNr -1 marks a built-in user, 0 nobody.
    int32_t RecNr() const;
    void SetRecNr(int32_t n);
    QString Name() const;
    void SetName(const QString& name);            // cut at 30 characters
    QString FirstName() const;                    // the group of a built-in user
    void SetFirstName(const QString& firstName);  // cut at 30 characters
    QString Password() const;                     // stored (scrambled) form
    void SetPassword(const QString& stored);      // cut at 10 characters
    uint8_t Rights(int area) const;               // area 0..5
    void SetRights(int area, uint8_t value);
    void SetAllRights(uint8_t value);

    const unsigned char* Decoded() const { return person_.data(); }
    const unsigned char* Raw() const { return raw_.data(); }
    unsigned char* Raw() { return raw_.data(); }

  private:
    std::array<unsigned char, kRawSize> raw_;
    std::array<unsigned char, kDecodedSize> person_;
    uint8_t extra_ = 0;
};

class TSimplePerson : public TFile {
  public:
    explicit TSimplePerson(const QString& directory);

    // Reads person recNo into the buffer; a slot past the end is created as
    // holding no person (the engine's rule for every record file).
    void ReadPerson(uint16_t recNo);

    bool Present() const;
    QString Name() const;
    QString Initial() const;  // empty when none
    const unsigned char* Buffer() const { return buffer_.data(); }

  private:
    std::array<unsigned char, TPerson::kRawSize> buffer_{};
};

}  // namespace zarvo
