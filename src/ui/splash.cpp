/*
 * A frameless, fixed-size window centred on the primary screen; it paints a blue gradient, the
 * program's title and a line "Starte <label>...".
 */
#include "ui/splash.h"

#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>

namespace zarvo {

TSplash::TSplash(const QString& label)
    : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint), label_(label) {
    setFixedSize(434, 199);
    // Without a primary screen the window keeps its default position.
    if (QScreen* s = QGuiApplication::primaryScreen())
        move(s->geometry().center() - rect().center());
}

void TSplash::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0, QColor(0x1f, 0x3a, 0x5f));
    g.setColorAt(1, QColor(0x0b, 0x16, 0x26));
    p.fillRect(rect(), g);
    p.setPen(QColor(0xe8, 0xee, 0xf6));
    QFont title(QStringLiteral("Arial"));
    title.setPixelSize(40);
    title.setBold(true);
    p.setFont(title);
    p.drawText(32, 70, QStringLiteral("Korvalis 32"));
    QFont text(QStringLiteral("Arial"));
    text.setPixelSize(24);
    text.setBold(true);
    text.setItalic(true);
    p.setFont(text);
    // drawText takes the text's baseline, so this 24-pixel line's glyphs rise from y 168 toward
    // about 144.
    p.drawText(32, 144 + 24, QStringLiteral("Starte ") + label_ + QStringLiteral("..."));
}

}  // namespace zarvo
