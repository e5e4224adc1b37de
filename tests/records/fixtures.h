// Shared test doubles of the record-file tests: an operator that records
// what it was shown and answers as scripted, and a fake clock installed for
// the duration of a test.
#pragma once

#include <QString>
#include <QStringList>

#include "platform/clock.h"
#include "platform/operator.h"

namespace zarvo::rectest {

class ScriptedOperator final : public IOperator {
  public:
    ScriptedOperator() { SetOperator(this); }
    ~ScriptedOperator() override { SetOperator(nullptr); }
    void ShowError(const QString& text) override { errors << text; }
    void ShowInfo(const QString& text) override { infos << text; }
    bool Confirm(const QString& text) override {
        questions << text;
        return answers.isEmpty() ? false : answers.takeFirst();
    }
    QStringList errors, infos, questions;
    QList<bool> answers;
};

class FakeClockScope {
  public:
    FakeClockScope() { SetClock(&clock); }
    ~FakeClockScope() { SetClock(nullptr); }
    FakeClock clock{46000.5};
};

}  // namespace zarvo::rectest
