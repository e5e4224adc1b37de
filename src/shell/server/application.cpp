/*
 * Catches any exception that escapes event delivery, hands it to the error reporter and returns
 * false, so the loop keeps running.
 */
#include "shell/server/application.h"

#include "shell/errors/errorreport.h"

namespace zarvo {

bool TZarvoCoreApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QCoreApplication::notify(receiver, event);
    } catch (...) {
        TErrorReporter::Instance().Report(std::current_exception());
        return false;
    }
}

}  // namespace zarvo
