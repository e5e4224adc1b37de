// TFormDCF77, "DCF77-Empfänger": the radio-clock window as a view over a
// reading that runs elsewhere (the capture engine's job, or a replay). It
// shows the lamps, the status line, the bits of the current minute, the
// last telegram, the time set and the PC's time with its time-zone state;
// "Abbrechen" asks the reading to stop. It closes only by that button or
// when the reading has a result.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimeZone>
#include <QTimer>

#include "platform/clock.h"
#include "radioclock/decoder.h"

namespace zarvo {

// A round lamp with its caption beside it.
class TLampView : public QWidget {
    Q_OBJECT
  public:
    TLampView(const QString& caption, QWidget* parent = nullptr);
    void SetLamp(TLamp lamp);
    TLamp Lamp() const { return lamp_; }
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString caption_;
    TLamp lamp_ = TLamp::Off;
};

class TFormDCF77 : public QDialog {
    Q_OBJECT
  public:
    // The PC time shown comes from `clock` in `zone` (the system's in the
    // program; a replay's own in its tests).
    explicit TFormDCF77(IClock& clock = Clock(), QTimeZone zone = QTimeZone::systemTimeZone(),
                        QWidget* parent = nullptr);

    // Shows the reading's state; on the window's thread.
    void ShowView(const TDcfView& view);
    // The reading ended: the window closes with the result code.
    void Finish(int result);
    int Result() const { return result_; }

    TLampView* LED() const { return led_; }
    TLampView* LEDCont() const { return ledCont_; }
    TLampView* LEDSummertime() const { return ledSummertime_; }
    TLampView* LEDError() const { return ledError_; }
    TLampView* LEDUnderrun() const { return ledUnderrun_; }
    QLabel* LblStatMsg() const { return lblStatMsg_; }
    QLabel* LblBits1() const { return lblBits1_; }
    QLabel* LblBits2() const { return lblBits2_; }
    QLabel* LblTime() const { return lblTime_; }
    QLabel* LblSet() const { return lblSet_; }
    QLabel* LblSystime() const { return lblSystime_; }
    QLabel* LblSummer() const { return lblSummer_; }
    QPushButton* BitBtn1() const { return bitBtn1_; }

  signals:
    // "Abbrechen" was pressed: the reading should end with result 5.
    void cancelRequested();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    void showEvent(QShowEvent* event) override;

  private:
    void ShowPcTime();

    IClock& clock_;
    QTimeZone zone_;
    TLampView* led_;
    TLampView* ledCont_;
    TLampView* ledSummertime_;
    TLampView* ledError_;
    TLampView* ledUnderrun_;
    QLabel* lblStatMsg_;
    QLabel* lblBits1_;
    QLabel* lblBits2_;
    QLabel* lblTime_;
    QLabel* lblSet_;
    QLabel* lblSystime_;
    QLabel* lblSummer_;
    QPushButton* bitBtn1_;
    QTimer pcTimer_;
    QTimer blink_;
    int result_ = kDcfCancelled;
    bool finished_ = false;
    bool cancelPressed_ = false;
    int edges_ = 0;
    int state_ = 0;
    TLamp ledColour_ = TLamp::Off;
};

}  // namespace zarvo
