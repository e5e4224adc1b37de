// Questions and messages to the operator as message boxes over the main
// window. Messages may come from any thread: boxes are only ever shown by
// the window thread. Questions are asked on the window thread only (asserted):
// an answer must mean the same wherever it was asked.
#pragma once

#include <QMessageBox>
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
    static bool OnWindowThread();
    void Show(QMessageBox::Icon icon, const QString& text);

    QPointer<QWidget> parent_;
};

}  // namespace zarvo
