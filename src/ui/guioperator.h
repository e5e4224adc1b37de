// Questions and messages to the operator as message boxes over the main
// window.
#pragma once

#include <QPointer>
#include <QWidget>

#include "platform/operator.h"

namespace zarvo {

class GuiOperator final : public IOperator {
  public:
    void SetParent(QWidget* parent) { parent_ = parent; }
    void ShowError(const QString& text) override;
    void ShowInfo(const QString& text) override;
    bool Confirm(const QString& text) override;

  private:
    QPointer<QWidget> parent_;
};

}  // namespace zarvo
