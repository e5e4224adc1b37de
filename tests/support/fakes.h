// Fakes shared by the tests: an operator that answers as scripted and
// records what it was shown, and a scope that installs a fake clock.
#pragma once

#include <QStringList>

#include "platform/clock.h"
#include "platform/operator.h"

namespace zarvo::test {

class ScriptedOperator final : public IOperator {
  public:
    ScriptedOperator() { SetOperator(this); }
    ~ScriptedOperator() override { SetOperator(nullptr); }
    void ShowError(const QString& text) override { shown << text; }
    void ShowInfo(const QString& text) override { shown << text; }
    bool Confirm(const QString& text) override {
        shown << text;
        return answer;
    }
    QStringList shown;
    bool answer = false;
};

class ClockScope {
  public:
    explicit ClockScope(TDateTime now) : clock(now) { SetClock(&clock); }
    ~ClockScope() { SetClock(nullptr); }
    FakeClock clock;
};

}  // namespace zarvo::test
