/*
 * Reads and writes person fields at fixed byte offsets in two layouts: TPerson's in-memory record
 * and TSimplePerson's raw PERSONEN.DAT record. Every TPerson accessor works directly on the
 * person_ buffer. Assign copies the base fields from any TFileData, and copies the person buffers
 * only when the source is a TPerson. TSimplePerson sets up a slotted raw TFile for PERSONEN.DAT.
 * ReadPerson must come first, since the accessors read whatever record it last loaded into
 * buffer_.
 */
#include "records/person.h"

#include <cstring>

#include "platform/bytes.h"

namespace zarvo {

namespace {
// Offsets within TPerson's person_ buffer. Each text is length-prefixed, so the name at 8 with
// capacity 30 fills bytes 8..38 and the first name starts right after, at 39.
constexpr int kOffRecNr = 0;
constexpr int kOffName = 8;
constexpr int kOffFirstName = 39;
constexpr int kFirstNameCapacity = 30;
constexpr int kOffPassword = 922;
constexpr int kOffRights = 933;

// Offsets within the raw PERSONEN.DAT record, which is a different layout from person_.
constexpr int kRawOffName = 0;
constexpr int kRawOffInitial = 31;
constexpr int kRawOffPresent = 227;
}  // namespace

void TFileData::Assign(const TFileData& source) {
    edit_ = source.edit_;
    value1_ = source.value1_;
    value2_ = source.value2_;
    recordNumber_ = source.recordNumber_;
    save_ = source.save_;
}

// A source that is only a TFileData leaves this person's record, extra data and raw bytes as they
// were.
void TPerson::Assign(const TFileData& source) {
    TFileData::Assign(source);
    if (const auto* p = dynamic_cast<const TPerson*>(&source)) {
        person_ = p->person_;
        extra_ = p->extra_;
        raw_ = p->raw_;
    }
}

int32_t TPerson::RecNr() const {
    return GetLE<int32_t>(person_.data() + kOffRecNr);
}
void TPerson::SetRecNr(int32_t n) {
    PutLE(person_.data() + kOffRecNr, n);
}
QString TPerson::Name() const {
    return GetShortString(person_.data() + kOffName, 30);
}
void TPerson::SetName(const QString& name) {
    PutShortString(person_.data() + kOffName, 30, name);
}
QString TPerson::FirstName() const {
    return GetShortString(person_.data() + kOffFirstName, kFirstNameCapacity);
}
void TPerson::SetFirstName(const QString& firstName) {
    PutShortString(person_.data() + kOffFirstName, kFirstNameCapacity, firstName);
}
QString TPerson::Password() const {
    return GetShortString(person_.data() + kOffPassword, 10);
}
void TPerson::SetPassword(const QString& stored) {
    PutShortString(person_.data() + kOffPassword, 10, stored);
}
// An area outside 0..kRightsCount-1 reads as 0, and writing to it changes nothing.
uint8_t TPerson::Rights(int area) const {
    return area >= 0 && area < kRightsCount ? person_[static_cast<std::size_t>(kOffRights + area)]
                                            : 0;
}
void TPerson::SetRights(int area, uint8_t value) {
    if (area >= 0 && area < kRightsCount)
        person_[static_cast<std::size_t>(kOffRights + area)] = value;
}
void TPerson::SetAllRights(uint8_t value) {
    for (int i = 0; i < kRightsCount; ++i) SetRights(i, value);
}

TSimplePerson::TSimplePerson(const QString& directory) : TFile(foRaw | foSlotted) {
    SetDirectory(directory);
    SetBaseName(QStringLiteral("PERSONEN"));
    SetExtension(QStringLiteral("DAT"));
    SetLengths(TPerson::kRawSize, TPerson::kRawSize, TPerson::kRawSize);
    SetRecRange(0, 9999);
    SetPathParams(0);
    // Only the present byte is cleared, so a record initialised through this hook reads as absent
    // while the rest of its buffer is left as is.
    OnInitRecord = [](TFile&, unsigned char*, unsigned char* target, int) {
        target[kRawOffPresent] = 0;
    };
}

// No raw buffer is passed, so the decoded record lands in buffer_ and replaces the one read
// before.
void TSimplePerson::ReadPerson(uint16_t recNo) {
    ReadRecord(nullptr, buffer_.data(), recNo);
}

bool TSimplePerson::Present() const {
    return buffer_[kRawOffPresent] != 0;
}
QString TSimplePerson::Name() const {
    return GetShortString(buffer_.data() + kRawOffName, 30);
}
QString TSimplePerson::Initial() const {
    return GetShortString(buffer_.data() + kRawOffInitial, 1);
}

}  // namespace zarvo
