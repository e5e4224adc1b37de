// The window program's application object: like the headless one, every
// error that escapes an event handler ends in the error report (the report
// window), and the program goes on.
#pragma once

#include <QApplication>

namespace zarvo {

class TZarvoApplication : public QApplication {
  public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace zarvo
