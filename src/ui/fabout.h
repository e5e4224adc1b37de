// TFormAbout: the information window of the help menu. It is not modal and
// goes away by itself when the operator turns to another window, so it
// never stands in the way of the server's own dialogs.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPushButton>

#include "platform/datetime.h"

namespace zarvo {

struct TAboutInfo {
    QString dataPath;      // the settings directory
    QString programFile;   // the program file
    uint32_t version = 0;  // major * 65536 + minor
    int buildMajor = 0;
    int buildMinor = 0;
    TDateTime fileDate = 0;  // the program file's modification time
    QString stationName;
};

// The error the test button raises, to check the error report.
[[noreturn]] void RaiseTestError();

// "1.0    (Build 0.0)  13.12.2026 01:00:00"
QString AboutVersionText(const TAboutInfo& info);

// What the window shows for a running program: its file, its version, its
// build date, and the paths and station of the settings.
TAboutInfo AboutInfoFor(const QString& programPath, const QString& settingsDir,
                        const QString& stationName);

class TFormAbout : public QDialog {
    Q_OBJECT
  public:
    TFormAbout(const TAboutInfo& info, QWidget* parent = nullptr);

    QLabel* LblDataPath;
    QLabel* LblProgram;
    QLabel* LblVersion;
    QLabel* LblStation;
    // Raises the test error of the error report; shown only when the
    // report can name code places (a MAP file or debug information).
    QPushButton* BtnTest;

  protected:
    void changeEvent(QEvent* event) override;

  private:
    bool wasActive_ = false;
};

}  // namespace zarvo
