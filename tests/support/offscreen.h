// The application of a widget test. It must be the fixture's first member:
// the offscreen platform has to be chosen before the application starts, so
// that the tests need no display.
#pragma once

#include <QApplication>

namespace zarvo::test {

class OffscreenApp {
  public:
    OffscreenApp() : platform_(), app_(argc_, argv_) {}

  private:
    struct Platform {
        Platform() { qputenv("QT_QPA_PLATFORM", "offscreen"); }
    };
    static inline int argc_ = 1;
    static inline char arg0_[] = "ui_tests";
    static inline char* argv_[] = {arg0_, nullptr};
    Platform platform_;
    QApplication app_;
};

}  // namespace zarvo::test
