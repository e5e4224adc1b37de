#include "ui/guioperator.h"

#include <QApplication>
#include <QMessageBox>

#include "shell/startup.h"

namespace zarvo {

namespace {
QString Title() {
    return QString::fromLatin1(kApplicationTitle);
}
QString Lines(QString text) {
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace('\r', '\n');
    return text;
}
}  // namespace

void GuiOperator::ShowError(const QString& text) {
    QMessageBox::critical(parent_, Title(), Lines(text));
}

void GuiOperator::ShowInfo(const QString& text) {
    QMessageBox::information(parent_, Title(), Lines(text));
}

bool GuiOperator::Confirm(const QString& text) {
    return QMessageBox::question(parent_, Title(), Lines(text),
                                 QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

}  // namespace zarvo
