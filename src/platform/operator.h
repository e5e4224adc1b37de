// The operator: every question or message box the server puts to a person
// goes through IOperator, so that the window answers with dialogs, the
// headless server answers by rule (and logs), and tests answer as scripted.
#pragma once

#include <QString>
#include <functional>

namespace zarvo {

class IOperator {
  public:
    virtual ~IOperator() = default;
    virtual void ShowError(const QString& text) = 0;
    virtual void ShowInfo(const QString& text) = 0;
    // Yes/No question; true for Yes.
    virtual bool Confirm(const QString& text) = 0;
};

// Without a person at the screen: messages become lines through the given
// sink, and every question is answered No.
class HeadlessOperator final : public IOperator {
  public:
    explicit HeadlessOperator(std::function<void(const QString&)> sink) : sink_(std::move(sink)) {}
    void ShowError(const QString& text) override;
    void ShowInfo(const QString& text) override;
    bool Confirm(const QString& text) override;

  private:
    std::function<void(const QString&)> sink_;
};

// Process-wide operator; the program installs the window's or the headless
// one at start, tests install a scripted one.
IOperator& Operator();
void SetOperator(IOperator* op);

}  // namespace zarvo
