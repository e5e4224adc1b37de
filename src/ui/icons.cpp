/*
 * Builds every icon of the program at run time with QPainter. Each public function passes a
 * painting routine to Draw, which renders it into transparent pixmaps of five sizes and collects
 * them in one QIcon. The routines draw on a 32-unit grid. The shared pieces (terminal housing,
 * state dot, arrow, square, lettered disc) are combined by the public functions, and two colours
 * are shared by the running/stopped and start/stop pictures. Nothing is cached: each call paints
 * again.
 */
#include "ui/icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <functional>

namespace zarvo {

namespace {

using Painter = std::function<void(QPainter&)>;

// Drawn on a 32 x 32 grid and scaled, so every size comes from one drawing.
QIcon Draw(const Painter& paint) {
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48}) {
        // Each pixmap is filled transparent first, so the area outside the shapes stays
        // see-through; a new QPixmap's content is otherwise undefined.
        QPixmap pm(size, size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        // Scaling by size/32 maps the grid onto the pixmap: at 16 px the factor is 0.5, so the
        // arrow tip at x 27 lands at 13.5; at 48 px it is 1.5 and lands at 40.5.
        p.scale(size / 32.0, size / 32.0);
        paint(p);
        // The painter is ended before the pixmap is handed to the icon, because a pixmap should
        // not be used while a painter is still active on it.
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}

// A time-recording terminal: housing, display, badge slot.
void Terminal(QPainter& p) {
    // Layers are painted in order, each over the last: the outlined housing, then the display
    // inside it, then the slot without an outline.
    p.setPen(QPen(QColor(0x33, 0x3d, 0x4a), 1.5));
    p.setBrush(QColor(0xd9, 0xdf, 0xe6));
    p.drawRoundedRect(QRectF(3, 2, 22, 28), 3, 3);
    p.setBrush(QColor(0x2b, 0x4f, 0x7a));
    p.drawRect(QRectF(6.5, 5.5, 15, 8));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x55, 0x60, 0x6e));
    p.drawRect(QRectF(7, 18, 14, 2.5));
}

void StateDot(QPainter& p, const QColor& color) {
    // The dot covers the lower-right corner, from 17.5 to 30.5, over whatever was painted before
    // it; its white outline sets it off from the housing.
    p.setPen(QPen(Qt::white, 1.5));
    p.setBrush(color);
    p.drawEllipse(QRectF(17.5, 17.5, 13, 13));
}

void Arrow(QPainter& p, const QColor& color) {
    QPainterPath path;
    path.moveTo(8, 5);
    path.lineTo(27, 16);
    path.lineTo(8, 27);
    path.closeSubpath();
    // The outline is the fill colour darkened: with darker(140) the brightness is divided by 1.4.
    p.setPen(QPen(color.darker(140), 1.5));
    p.setBrush(color);
    p.drawPath(path);
}

void Square(QPainter& p, const QColor& color) {
    p.setPen(QPen(color.darker(140), 1.5));
    p.setBrush(color);
    p.drawRoundedRect(QRectF(7, 7, 18, 18), 2, 2);
}

void Letter(QPainter& p, const QString& text, const QColor& color) {
    p.setPen(QPen(color.darker(140), 1.5));
    p.setBrush(color);
    p.drawEllipse(QRectF(3, 3, 26, 26));
    // The pixel size belongs to the 32-unit grid, so the letter scales with the painter just like
    // the shapes.
    QFont f(QStringLiteral("Sans"));
    f.setBold(true);
    f.setPixelSize(18);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRectF(3, 3, 26, 26), Qt::AlignCenter, text);
}

// Shared by the state dots and the start/stop images, so running and start look alike, as do
// stopped and stop.
const QColor kGreen(0x2e, 0x9d, 0x3a);
const QColor kRed(0xc8, 0x32, 0x2b);

}  // namespace

QIcon IconRunning() {
    return Draw([](QPainter& p) {
        Terminal(p);
        StateDot(p, kGreen);
    });
}

QIcon IconStopped() {
    return Draw([](QPainter& p) {
        Terminal(p);
        StateDot(p, kRed);
    });
}

QIcon ImageStart() {
    return Draw([](QPainter& p) { Arrow(p, kGreen); });
}

QIcon ImageStop() {
    return Draw([](QPainter& p) { Square(p, kRed); });
}

QIcon ImageSettings() {
    return Draw([](QPainter& p) {
        p.setPen(QPen(QColor(0x44, 0x4c, 0x56), 4, Qt::SolidLine, Qt::RoundCap));
        // Eight teeth: each pass moves to the centre (16,16), turns by i × 45 degrees and draws a
        // short stroke from radius 9 to 13; save and restore keep the turns from adding up.
        for (int i = 0; i < 8; ++i) {
            p.save();
            p.translate(16, 16);
            p.rotate(i * 45);
            p.drawLine(QPointF(0, 9), QPointF(0, 13));
            p.restore();
        }
        p.setPen(QPen(QColor(0x44, 0x4c, 0x56), 1.5));
        p.setBrush(QColor(0x9a, 0xa5, 0xb1));
        // The body (radius 9.5) covers the inner ends of the teeth.
        p.drawEllipse(QPointF(16, 16), 9.5, 9.5);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(16, 16), 3.5, 3.5);
    });
}

QIcon ImageQuit() {
    return Draw([](QPainter& p) {
        p.setPen(QPen(QColor(0x5a, 0x3a, 0x1c), 1.5));
        p.setBrush(QColor(0xb9, 0x84, 0x4f));
        p.drawRect(QRectF(6, 3, 16, 26));
        p.setBrush(QColor(0xf0, 0xc0, 0x30));
        p.drawEllipse(QPointF(18, 17), 1.8, 1.8);
        QPainterPath arrow;
        arrow.moveTo(22, 12);
        arrow.lineTo(29, 16);
        arrow.lineTo(22, 20);
        arrow.closeSubpath();
        p.setBrush(kRed);
        // NoPen, so the red arrow is drawn without an outline.
        p.setPen(Qt::NoPen);
        p.drawPath(arrow);
    });
}

QIcon ImageTermInit() {
    return Draw([](QPainter& p) {
        Terminal(p);
        p.setPen(QPen(QColor(0x1d, 0x5f, 0xb5), 3, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(24, 16), QPointF(24, 29));
        p.drawLine(QPointF(19.5, 24.5), QPointF(24, 29));
        p.drawLine(QPointF(28.5, 24.5), QPointF(24, 29));
    });
}

QIcon ImageDcf() {
    return Draw([](QPainter& p) {
        p.setPen(QPen(QColor(0x33, 0x3d, 0x4a), 2));
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(14, 18), 11, 11);
        p.drawLine(QPointF(14, 18), QPointF(14, 11));
        p.drawLine(QPointF(14, 18), QPointF(19, 18));
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(0x1d, 0x5f, 0xb5), 1.8));
        // drawArc counts angles in sixteenths of a degree: -30*16 starts at -30 degrees and 120*16
        // sweeps 120 degrees counter-clockwise, giving two arcs of different radius at the upper
        // right.
        p.drawArc(QRectF(20, 1, 10, 10), -30 * 16, 120 * 16);
        p.drawArc(QRectF(17, -2, 16, 16), -30 * 16, 120 * 16);
    });
}

QIcon ImageHelp() {
    return Draw([](QPainter& p) { Letter(p, QStringLiteral("?"), QColor(0x1d, 0x5f, 0xb5)); });
}

QIcon ImageInfo() {
    return Draw([](QPainter& p) { Letter(p, QStringLiteral("i"), QColor(0x2b, 0x7a, 0x8c)); });
}

}  // namespace zarvo
