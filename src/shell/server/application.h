// The headless program's application object. Its event dispatch is the
// outermost frame of every handler, timer and queued call, so an error that
// escapes one of them ends here: it goes to the error report, and the event
// loop goes on.
#pragma once

#include <QCoreApplication>

namespace zarvo {

class TZarvoCoreApplication : public QCoreApplication {
  public:
    using QCoreApplication::QCoreApplication;
    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace zarvo
