// The Vesko terminals: they book attendance and show a person's information,
// but keep no persons, know no access control, never report clock or status
// and acknowledge nothing. So their downloads are no-ops, their clock and
// status count as known at once, and every command is written once.
#pragma once

#include "terminal/terminal.h"

namespace zarvo {

class TTerminalVesko : public TTerminal {
  public:
    using TTerminal::TTerminal;

    // Bits 0 and 5 ("PZE" and "IOn"), whatever a status reply said.
    static constexpr uint16_t kVeskoFeatures = kFeatPZE | kFeatIOn;

    int SendOrderOffset(int value) override;
    int SendParamE6(int value) override;
    int ClearPersons() override;
    int BeginPersons() override;
    int EndPersons(int count) override;
    int SendPerson(const TMiniRec& person, int model) override;
    int SendPersonPlan(int32_t badge, int plan) override;
    int SendEnd() override;
    // Shows the person's first three info values on the display.
    int SendInfoValues(const TMiniRec& person, bool withCaptions) override;
    int SendInfoCaption(int position, QChar format, const QString& caption) override;
    int SendAccessModel(int kind, int model, const int16_t first[8],
                        const int16_t second[8]) override;
    int SendPlanHeader(int count, TDateTime date) override;
    int SendPlan(int plan, int length, const uint8_t data[360]) override;
    int Initialise() override;
    uint16_t Features() override;
    void RequestStatus() override;
    void RequestTime() override;
    int SendCommand(const QByteArray& payload) override;
    int SendPlanBlock(int plan, int block, const uint8_t bytes[30]) override;
};

// The display text of one info item: caption, blank, sign (or blank) and the
// value by its format (":" hours:minutes, "." with two decimals).
QString VeskoInfoLine(const QString& caption, QChar format, int32_t value);

}  // namespace zarvo
