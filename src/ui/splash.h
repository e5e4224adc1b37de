// The start-up picture: shown until the main window first becomes active.
#pragma once

#include <QWidget>

namespace zarvo {

class TSplash : public QWidget {
  public:
    explicit TSplash(const QString& label);

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    QString label_;
};

}  // namespace zarvo
