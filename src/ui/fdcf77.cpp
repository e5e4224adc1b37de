/*
 * Draws the radio-clock window: a small widget that paints a coloured circle beside its caption,
 * and a dialog that lays out five of them with the status, bit and time labels and one cancel
 * button. The reading pushes its whole state through ShowView, which copies lamps and texts and
 * drives the short flash of the "Empfang" lamp on each new edge. A 100 ms timer keeps the PC time
 * label current between views. Finish stores the result and closes the window, and closeEvent and
 * reject refuse every other close until Finish has run or "Abbrechen" was pressed.
 */
#include "ui/fdcf77.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPainter>
#include <QShowEvent>
#include <QVBoxLayout>

namespace zarvo {

namespace {

// Each lamp state maps to a fixed fill colour. Off leaves the switch and gets the dark grey after
// it, as does any value the switch does not list.
QColor ColourOf(TLamp lamp) {
    switch (lamp) {
        case TLamp::Red:
            return QColor(220, 30, 30);
        case TLamp::Yellow:
            return QColor(240, 200, 0);
        case TLamp::Green:
            return QColor(20, 190, 40);
        case TLamp::Blue:
            return QColor(30, 80, 230);
        case TLamp::Off:
            break;
    }
    return QColor(70, 70, 70);
}

// How long the "Empfang" lamp lights up for an edge.
constexpr int kBlinkMs = 150;

}  // namespace

// The minimum height matches the 18-pixel floor of sizeHint, so the 14-pixel circle always fits
// with its margin.
TLampView::TLampView(const QString& caption, QWidget* parent) : QWidget(parent), caption_(caption) {
    setMinimumHeight(18);
}

// Repaints only on a real change. ShowView sets every lamp on each view, and unchanged lamps then
// cost nothing.
void TLampView::SetLamp(TLamp lamp) {
    if (lamp == lamp_) return;
    lamp_ = lamp;
    update();
}

// The 24 pixels cover the circle, which spans x 2 to 16, and the gap before the caption, which
// starts at x 22. A caption 60 pixels wide gives a hint of 84 by at least 18.
QSize TLampView::sizeHint() const {
    return {24 + fontMetrics().horizontalAdvance(caption_), std::max(18, fontMetrics().height())};
}

void TLampView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The circle is centred vertically. At a height of 18 its top is at (18 - 14) / 2 = 2.
    const int d = 14;
    const QRect circle(2, (height() - d) / 2, d, d);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(ColourOf(lamp_));
    p.drawEllipse(circle);
    // The caption uses the palette's text colour and fills the width to the right of the circle,
    // starting at x 22.
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(QRect(d + 8, 0, width() - d - 8, height()), Qt::AlignVCenter | Qt::AlignLeft,
               caption_);
}

TFormDCF77::TFormDCF77(IClock& clock, QTimeZone zone, QWidget* parent)
    : QDialog(parent), clock_(clock), zone_(std::move(zone)) {
    setObjectName(QStringLiteral("FormDCF77"));
    setWindowTitle(QString::fromUtf8("DCF77-Empfänger"));
    // Move and close only; the close is refused until there is a result.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(377, 325);

    led_ = new TLampView(QStringLiteral("Empfang"), this);
    led_->setObjectName(QStringLiteral("LED"));
    ledCont_ = new TLampView(QString::fromUtf8("Kontinuität"), this);
    ledCont_->setObjectName(QStringLiteral("LEDCont"));
    ledSummertime_ = new TLampView(QStringLiteral("Sommerzeit"), this);
    ledSummertime_->setObjectName(QStringLiteral("LEDSummertime"));
    ledError_ = new TLampView(QStringLiteral("Datenfehler"), this);
    ledError_->setObjectName(QStringLiteral("LEDError"));
    ledUnderrun_ = new TLampView(QString::fromUtf8("Telegramm unvollständig"), this);
    ledUnderrun_->setObjectName(QStringLiteral("LEDUnderrun"));

    const auto label = [this](const char* name) {
        auto* l = new QLabel(this);
        l->setObjectName(QString::fromLatin1(name));
        return l;
    };
    lblStatMsg_ = label("LblStatMsg");
    QFont bold = lblStatMsg_->font();
    bold.setBold(true);
    lblStatMsg_->setFont(bold);
    // The bit rows use the system's fixed-pitch font, so every bit character takes the same width
    // and the two rows line up column by column. The minimum height keeps an empty row from
    // collapsing.
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    lblBits1_ = label("LblBits1");
    lblBits2_ = label("LblBits2");
    for (QLabel* l : {lblBits1_, lblBits2_}) {
        l->setFont(fixed);
        l->setMinimumHeight(QFontMetrics(fixed).height());
    }
    lblTime_ = label("LblTime");
    lblSet_ = label("LblSet");
    lblSystime_ = label("LblSystime");
    lblSummer_ = label("LblSummer");
    bitBtn1_ = new QPushButton(QStringLiteral("Abbrechen"), this);
    bitBtn1_->setObjectName(QStringLiteral("BitBtn1"));

    auto* lamps = new QGridLayout;
    lamps->addWidget(led_, 0, 0);
    lamps->addWidget(ledCont_, 0, 1);
    lamps->addWidget(ledSummertime_, 1, 0);
    lamps->addWidget(ledError_, 1, 1);
    // The underrun lamp takes the whole third row and spans both columns.
    lamps->addWidget(ledUnderrun_, 2, 0, 1, 2);

    auto* bits = new QGroupBox(QStringLiteral("Empfangene Bits"), this);
    auto* bitsLayout = new QVBoxLayout(bits);
    bitsLayout->addWidget(lblBits1_);
    bitsLayout->addWidget(lblBits2_);

    auto* times = new QGridLayout;
    times->addWidget(new QLabel(QStringLiteral("Telegramm:"), this), 0, 0);
    times->addWidget(lblTime_, 0, 1);
    times->addWidget(new QLabel(QStringLiteral("Gestellt:"), this), 1, 0);
    times->addWidget(lblSet_, 1, 1);
    times->addWidget(new QLabel(QStringLiteral("PC-Zeit:"), this), 2, 0);
    times->addWidget(lblSystime_, 2, 1);
    // The time-zone state has no caption of its own. It sits in the value column under the PC
    // time.
    times->addWidget(lblSummer_, 3, 1);
    times->setColumnStretch(1, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(bitBtn1_);

    auto* main = new QVBoxLayout(this);
    main->addLayout(lamps);
    main->addWidget(lblStatMsg_);
    main->addWidget(bits);
    main->addLayout(times);
    main->addStretch();
    main->addLayout(buttons);

    // The flag is set before done(), so closeEvent and reject let the window go. The signal tells
    // the reading to stop, and the window then closes as rejected.
    connect(bitBtn1_, &QPushButton::clicked, this, [this] {
        cancelPressed_ = true;
        emit cancelRequested();
        done(QDialog::Rejected);
    });
    // The PC time follows its second; looked at often enough that the
    // change of the second is shown at once.
    pcTimer_.setInterval(100);
    connect(&pcTimer_, &QTimer::timeout, this, &TFormDCF77::ShowPcTime);
    pcTimer_.start();
    // One shot per edge. ShowView restarts the timer on each new edge, so edges that come less
    // than 150 ms apart keep the lamp lit without a break.
    blink_.setSingleShot(true);
    blink_.setInterval(kBlinkMs);
    connect(&blink_, &QTimer::timeout, this, [this] {
        // Dark between edges while synchronising or in step; red stays red
        // while the reception is disturbed.
        led_->SetLamp(state_ >= 3 && state_ <= 5 ? TLamp::Off : ledColour_);
    });
    // Fills the PC time at once, so the label is not empty until the first timer tick.
    ShowPcTime();
}

// The new text is compared with the label, so the 100 ms timer writes only when the shown second
// changes. The zone state, taken from the UTC time, is refreshed only on those changes too.
void TFormDCF77::ShowPcTime() {
    const QString text = PcTimeText(clock_.Now());
    if (text == lblSystime_->text()) return;
    lblSystime_->setText(text);
    lblSummer_->setText(ZoneStateText(zone_, clock_.NowUtc()));
}

// State and colour are kept for the blink timer's handler. When the edge counter moved, for
// example from 7 to 8, the lamp lights in the reading's colour and the 150 ms flash restarts. A
// later view that still says 8 leaves the lamp alone while the flash runs. Once the flash is over,
// the lamp shows its resting state: dark in states 3 to 5, the reading's colour otherwise.
void TFormDCF77::ShowView(const TDcfView& v) {
    state_ = v.state;
    ledColour_ = v.led;
    if (v.edges != edges_) {
        edges_ = v.edges;
        led_->SetLamp(v.led);
        blink_.start();
    } else if (!blink_.isActive()) {
        led_->SetLamp(state_ >= 3 && state_ <= 5 ? TLamp::Off : v.led);
    }
    ledCont_->SetLamp(v.cont);
    ledSummertime_->SetLamp(v.summer);
    ledError_->SetLamp(v.error);
    ledUnderrun_->SetLamp(v.underrun);
    lblStatMsg_->setText(v.status);
    lblBits1_->setText(v.bits1);
    lblBits2_->setText(v.bits2);
    lblTime_->setText(v.telegram);
    lblSet_->setText(v.timeSet);
    // The PC time is brought up to date with each view, so it matches the telegram shown beside it
    // without waiting for the timer.
    ShowPcTime();
}

// finished_ is set before done(), so closeEvent and reject allow the close. Only kDcfSet ends the
// dialog as accepted; every other code rejects. Result() returns the stored code afterwards.
void TFormDCF77::Finish(int result) {
    result_ = result;
    finished_ = true;
    done(result == kDcfSet ? QDialog::Accepted : QDialog::Rejected);
}

// The base handler runs first. A window without a parent, or one already minimised, is left as it
// is.
void TFormDCF77::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // With the main window in the tray, a reading started by the tick must
    // not pop up over whatever the person at the screen is doing.
    QWidget* owner = parentWidget();
    if (owner && !owner->isVisible() && !isMinimized()) showMinimized();
}

// While the reading runs without a result and without a cancel, the title bar's close is ignored
// and the window stays.
void TFormDCF77::closeEvent(QCloseEvent* event) {
    if (finished_ || cancelPressed_ || result_ != kDcfCancelled)
        event->accept();
    else
        event->ignore();
}

// Without this override, Escape would end the dialog as rejected without emitting cancelRequested,
// and the reading would go on without its window.
void TFormDCF77::reject() {
    // Escape and the title bar's close: only the button or a result end it.
    if (finished_ || cancelPressed_) QDialog::reject();
}

}  // namespace zarvo
