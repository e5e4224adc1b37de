/*
 * Catches any exception that escapes event delivery, hands it to the error reporter, and reports
 * the event as unhandled.
 */
#include "ui/application.h"

#include "shell/errors/errorreport.h"

namespace zarvo {

bool TZarvoApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        TErrorReporter::Instance().Report(std::current_exception());
        return false;
    }
}

}  // namespace zarvo
