// Draws the player's artwork with QPainter and writes it as PNG files.
//
//   vistrel_artwork <output folder> [--sheet <file.png>]
//
// Every picture is drawn at the size the main window expects: button strips of four
// frames side by side (normal, hover, pressed/checked, disabled), the 800 x 600
// background whose corners stay unscaled while thin middle slices are stretched, the
// minute scale, the two list images and the program icon. One palette ties them
// together: dark brown wood, bronze rims and warm cream symbols.

#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QString>
#include <QStringList>

#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Palette. The bronze and the dark brown are the colours the controls use themselves
// (list header fill, calendar header), so the artwork sits well beside them.
const QColor kDeep(0x1f, 0x15, 0x0a);
const QColor kBrown(79, 49, 11);
const QColor kBronze(101, 81, 39);
const QColor kTan(148, 125, 79);
const QColor kCream(0xf4, 0xe9, 0xcc);
const QColor kAmber(0xff, 0xb8, 0x45);
const QColor kPanel(0x2e, 0x20, 0x0e);  // right panel and button bed
const QColor kRecordRed(0xe2, 0x4a, 0x3b);
const QColor kLedGreen(0x74, 0xe8, 0x6a);

enum Frame { Normal = 0, Hover = 1, Pressed = 2, Disabled = 3 };

struct SymbolStyle {
    QColor ink;      // main colour of the symbol
    QColor accent;   // second colour (LEDs, record dot)
    bool on = true;  // on/off pictures: lit or dark indicator
};

using SymbolFn = std::function<void(QPainter&, const QRectF&, const SymbolStyle&)>;

QColor inkFor(Frame f) {
    switch (f) {
    case Hover: return QColor(0xff, 0xf6, 0xde);
    case Pressed: return kAmber;
    case Disabled: return QColor(0x86, 0x7c, 0x66);
    default: return kCream;
    }
}

QPainterPath bodyOutline(const QRectF& r, bool round, double radius) {
    QPainterPath path;
    if (round)
        path.addEllipse(r);
    else
        path.addRoundedRect(r, radius, radius);
    return path;
}

// The body of a small or round button in one state, drawn on the panel colour so
// that the frame's corners blend into the background behind the button.
void drawBody(QPainter& p, const QRectF& r, Frame f, bool round) {
    p.fillRect(r, kPanel);
    QRectF body = r.adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath path = bodyOutline(body, round, 5);

    QLinearGradient g(body.topLeft(), body.bottomLeft());
    switch (f) {
    case Normal:
        g.setColorAt(0, QColor(0x86, 0x6d, 0x3a));
        g.setColorAt(0.5, QColor(0x6a, 0x55, 0x2a));
        g.setColorAt(1, QColor(0x4a, 0x3a, 0x19));
        break;
    case Hover:
        g.setColorAt(0, QColor(0xa8, 0x8c, 0x4e));
        g.setColorAt(0.5, QColor(0x86, 0x6b, 0x35));
        g.setColorAt(1, QColor(0x5e, 0x4a, 0x20));
        break;
    case Pressed:
        g.setColorAt(0, QColor(0x2c, 0x20, 0x0c));
        g.setColorAt(1, QColor(0x4e, 0x3d, 0x1b));
        break;
    case Disabled:
        g.setColorAt(0, QColor(0x4c, 0x44, 0x35));
        g.setColorAt(1, QColor(0x3c, 0x35, 0x29));
        break;
    }
    p.setPen(QPen(f == Hover ? kAmber : QColor(0x17, 0x0f, 0x05), 1));
    p.setBrush(g);
    p.drawPath(path);

    // A thin light rim on the upper edge gives the raised look; a pressed button
    // shows the shadow on top instead.
    QRectF inner = body.adjusted(1, 1, -1, -1);
    const QPainterPath innerPath = bodyOutline(inner, round, 4);
    QLinearGradient rim(inner.topLeft(), inner.bottomLeft());
    if (f == Pressed) {
        rim.setColorAt(0, QColor(0, 0, 0, 110));
        rim.setColorAt(0.4, QColor(0, 0, 0, 0));
    } else if (f == Disabled) {
        rim.setColorAt(0, QColor(255, 255, 255, 25));
        rim.setColorAt(0.5, QColor(255, 255, 255, 0));
    } else {
        rim.setColorAt(0, QColor(255, 240, 200, 120));
        rim.setColorAt(0.45, QColor(255, 240, 200, 0));
        rim.setColorAt(1, QColor(0, 0, 0, 60));
    }
    p.setPen(QPen(QBrush(rim), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(innerPath);
}

// Draws one strip of four frames; the symbol is drawn inside `symbolBox` of each frame,
// moved one pixel right and down when pressed.
QImage drawStrip(int width, int height, bool round, const QRectF& symbolBox, const SymbolFn& symbol, bool on = true) {
    QImage img(width, height, QImage::Format_RGB32);
    img.fill(kPanel);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const int fw = width / 4;
    for (int k = 0; k < 4; ++k) {
        const Frame f = static_cast<Frame>(k);
        QRectF frame(k * fw, 0, fw, height);
        p.save();
        p.setClipRect(frame);
        drawBody(p, frame, f, round);
        SymbolStyle st;
        st.ink = inkFor(f);
        st.on = on;
        st.accent = on ? kLedGreen : QColor(0x55, 0x3a, 0x2a);
        if (f == Disabled) st.accent = QColor(0x66, 0x5e, 0x4e);
        QRectF box = symbolBox.translated(frame.topLeft());
        if (f == Pressed) box.translate(1, 1);
        // A soft dark halo under the symbol keeps it readable on every body colour.
        if (f != Disabled) {
            p.save();
            p.translate(0, 1);
            SymbolStyle shadow = st;
            shadow.ink = QColor(0, 0, 0, 90);
            shadow.accent = QColor(0, 0, 0, 90);
            symbol(p, box, shadow);
            p.restore();
        }
        symbol(p, box, st);
        p.restore();
    }
    return img;
}

// ---- symbols ---------------------------------------------------------------------

void fillPoly(QPainter& p, const QColor& c, std::initializer_list<QPointF> pts) {
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawPolygon(std::vector<QPointF>(pts).data(), static_cast<int>(pts.size()));
}

void symPlay(QPainter& p, const QRectF& b, const SymbolStyle& s) {
    const QPointF c = b.center();
    fillPoly(p, s.ink, {{c.x() - 5, c.y() - 7}, {c.x() + 7, c.y()}, {c.x() - 5, c.y() + 7}});
}

void symPause(QPainter& p, const QRectF& b, const SymbolStyle& s) {
    const QPointF c = b.center();
    p.setPen(Qt::NoPen);
    p.setBrush(s.ink);
    p.drawRoundedRect(QRectF(c.x() - 6, c.y() - 7, 4.5, 14), 1, 1);
    p.drawRoundedRect(QRectF(c.x() + 1.5, c.y() - 7, 4.5, 14), 1, 1);
}

void symStop(QPainter& p, const QRectF& b, const SymbolStyle& s) {
    const QPointF c = b.center();
    p.setPen(Qt::NoPen);
    p.setBrush(s.ink);
    p.drawRoundedRect(QRectF(c.x() - 6, c.y() - 6, 12, 12), 1.5, 1.5);
}

void symFaster(QPainter& p, const QRectF& b, const SymbolStyle& s) {
    const QPointF c = b.center();
    fillPoly(p, s.ink, {{c.x() - 9, c.y() - 6}, {c.x(), c.y()}, {c.x() - 9, c.y() + 6}});
    fillPoly(p, s.ink, {{c.x(), c.y() - 6}, {c.x() + 9, c.y()}, {c.x(), c.y() + 6}});
}

void symSlower(QPainter& p, const QRectF& b, const SymbolStyle& s) {
    const QPointF c = b.center();
    fillPoly(p, s.ink, {{c.x() + 9, c.y() - 6}, {c.x(), c.y()}, {c.x() + 9, c.y() + 6}});
    fillPoly(p, s.ink, {{c.x(), c.y() - 6}, {c.x() - 9, c.y()}, {c.x(), c.y() + 6}});
}

// A CompactFlash card with a clipped corner and a small wrench across it.
void symCardTools(QPainter& p, const QRectF& b, const SymbolStyle& s) {
    const QPointF c = b.center();
    QPainterPath card;
    const double l = c.x() - 9, t = c.y() - 7, r = c.x() + 4, bt = c.y() + 7;
    card.moveTo(l + 3, t);
    card.lineTo(r, t);
    card.lineTo(r, bt);
    card.lineTo(l, bt);
    card.lineTo(l, t + 3);
    card.closeSubpath();
    p.setPen(QPen(s.ink, 1.6));
    p.setBrush(Qt::NoBrush);
    p.drawPath(card);
    p.setPen(QPen(s.ink, 1));
    for (int i = 0; i < 4; ++i) p.drawLine(QPointF(l + 3 + i * 2.4, bt - 3), QPointF(l + 3 + i * 2.4, bt - 1));
    // wrench
    p.save();
    p.translate(c.x() + 5, c.y() - 1);
    p.rotate(-45);
    p.setPen(Qt::NoPen);
    p.setBrush(s.ink);
    p.drawRoundedRect(QRectF(-1.4, -1, 2.8, 10), 1.2, 1.2);
    QPainterPath head;
    head.addEllipse(QPointF(0, -2), 3.6, 3.6);
    QPainterPath jaw;
    jaw.addRect(QRectF(-1.3, -6.5, 2.6, 4.5));
    p.drawPath(head.subtracted(jaw));
    p.restore();
}

// Small indicator lamp used by the on/off pictures.
void drawLed(QPainter& p, const QPointF& c, const SymbolStyle& s) {
    QRadialGradient g(c - QPointF(0.6, 0.6), 3.2);
    g.setColorAt(0, s.on ? s.accent.lighter(150) : s.accent.lighter(120));
    g.setColorAt(1, s.accent);
    p.setPen(QPen(QColor(0x14, 0x0c, 0x04, s.ink.alpha()), 0.8));
    p.setBrush(s.ink.alpha() < 255 ? QBrush(s.ink) : QBrush(g));
    p.drawEllipse(c, 2.8, 2.8);
}

void drawLabel(QPainter& p, const QRectF& r, const QString& text, const SymbolStyle& s, int px) {
    QFont f("Liberation Sans");
    f.setPixelSize(px);
    f.setBold(true);
    p.setFont(f);
    QColor ink = s.ink;
    if (!s.on && ink.alpha() == 255)
        ink = QColor::fromRgbF(ink.redF() * 0.75f, ink.greenF() * 0.72f, ink.blueF() * 0.66f);
    p.setPen(ink);
    p.drawText(r, Qt::AlignCenter, text);
}

// Frame rate: "FPS" beside an indicator lamp that is lit while the text is shown.
void symFrameRate(QPainter& p, const QRectF& b, const SymbolStyle& s) {
    drawLabel(p, QRectF(b.left() + 3, b.top(), 32, b.height()), "FPS", s, 10);
    drawLed(p, QPointF(b.right() - 8, b.center().y()), s);
}

void symBitRate(QPainter& p, const QRectF& b, const SymbolStyle& s) {
    drawLabel(p, QRectF(b.left() + 3, b.top(), 32, b.height()), "KB/S", s, 9);
    drawLed(p, QPointF(b.right() - 8, b.center().y()), s);
}

void drawSpeaker(QPainter& p, const QPointF& c, const SymbolStyle& s) {
    p.setPen(Qt::NoPen);
    p.setBrush(s.ink);
    fillPoly(p, s.ink,
             {{c.x() - 9, c.y() - 3},
              {c.x() - 5, c.y() - 3},
              {c.x() - 0.5, c.y() - 7.5},
              {c.x() - 0.5, c.y() + 7.5},
              {c.x() - 5, c.y() + 3},
              {c.x() - 9, c.y() + 3}});
}

void symSoundOn(QPainter& p, const QRectF& b, const SymbolStyle& s) {
    const QPointF c = b.center() + QPointF(-1, 0);
    drawSpeaker(p, c, s);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(s.ink, 1.6, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(QRectF(c.x() - 4, c.y() - 4, 8, 8), -50 * 16, 100 * 16);
    p.drawArc(QRectF(c.x() - 7.5, c.y() - 7.5, 15, 15), -50 * 16, 100 * 16);
    p.drawArc(QRectF(c.x() - 11, c.y() - 11, 22, 22), -45 * 16, 90 * 16);
}

void symSoundOff(QPainter& p, const QRectF& b, const SymbolStyle& s) {
    const QPointF c = b.center() + QPointF(-1, 0);
    SymbolStyle dim = s;
    drawSpeaker(p, c, dim);
    QColor cross = s.ink.alpha() < 255 ? s.ink : (s.ink == inkFor(Disabled) ? s.ink : kRecordRed);
    p.setPen(QPen(cross, 1.8, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(c.x() + 3, c.y() - 4), QPointF(c.x() + 10, c.y() + 4));
    p.drawLine(QPointF(c.x() + 3, c.y() + 4), QPointF(c.x() + 10, c.y() - 4));
}

// Backup: an arrow going down into a tray.
void symBackup(QPainter& p, const QRectF& b, const SymbolStyle& s) {
    const QPointF c = b.center();
    p.setPen(QPen(s.ink, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    QPainterPath tray;
    tray.moveTo(c.x() - 8, c.y() + 1);
    tray.lineTo(c.x() - 8, c.y() + 7);
    tray.lineTo(c.x() + 8, c.y() + 7);
    tray.lineTo(c.x() + 8, c.y() + 1);
    p.drawPath(tray);
    p.setPen(QPen(s.ink, 2.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(c.x(), c.y() - 8), QPointF(c.x(), c.y() + 1));
    fillPoly(p, s.ink, {{c.x() - 4.5, c.y() - 1}, {c.x() + 4.5, c.y() - 1}, {c.x(), c.y() + 4}});
}

// Snapshot: a small camera.
void symSnapshot(QPainter& p, const QRectF& b, const SymbolStyle& s) {
    const QPointF c = b.center();
    QPainterPath body;
    body.addRoundedRect(QRectF(c.x() - 9, c.y() - 4.5, 18, 12), 2, 2);
    body.addRect(QRectF(c.x() - 4, c.y() - 7.5, 7, 3.5));
    QPainterPath lens;
    lens.addEllipse(QPointF(c.x(), c.y() + 1.5), 4.2, 4.2);
    p.setPen(Qt::NoPen);
    p.setBrush(s.ink);
    p.drawPath(body.simplified().subtracted(lens));
    p.drawEllipse(QPointF(c.x(), c.y() + 1.5), 2.2, 2.2);
}

// Turn the picture by 180 degrees: two half-circle arrows chasing each other.
void symTurn(QPainter& p, const QRectF& b, const SymbolStyle& s) {
    const QPointF c = b.center();
    const double r = 6.5;
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(s.ink, 1.9, Qt::SolidLine, Qt::FlatCap));
    QRectF arc(c.x() - r, c.y() - r, 2 * r, 2 * r);
    p.drawArc(arc, 110 * 16, 130 * 16);
    p.drawArc(arc, -70 * 16, 130 * 16);
    auto head = [&](double deg, double dir) {
        const double a = deg * M_PI / 180.0;
        const QPointF tip(c.x() + r * std::cos(a), c.y() - r * std::sin(a));
        // tangent direction of travel (counter-clockwise when dir > 0)
        const QPointF t(-std::sin(a) * dir, -std::cos(a) * dir);
        const QPointF n(std::cos(a), -std::sin(a));
        fillPoly(p, s.ink, {tip + t * 4.5, tip + n * 3.5, tip - n * 3.5});
    };
    head(240, 1);
    head(60, 1);
}

// Map: a folded map with a location pin.
void symMap(QPainter& p, const QRectF& b, const SymbolStyle& s) {
    const QPointF c = b.center();
    p.setPen(QPen(s.ink, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    QPolygonF fold;
    fold << QPointF(c.x() - 10, c.y() - 5) << QPointF(c.x() - 4, c.y() - 7) << QPointF(c.x() + 3, c.y() - 5)
         << QPointF(c.x() + 9, c.y() - 7) << QPointF(c.x() + 9, c.y() + 6) << QPointF(c.x() + 3, c.y() + 8)
         << QPointF(c.x() - 4, c.y() + 6) << QPointF(c.x() - 10, c.y() + 8);
    p.drawPolygon(fold);
    p.drawLine(QPointF(c.x() - 4, c.y() - 7), QPointF(c.x() - 4, c.y() + 6));
    p.drawLine(QPointF(c.x() + 3, c.y() - 5), QPointF(c.x() + 3, c.y() + 8));
    // pin
    QPainterPath pin;
    const QPointF pc(c.x() + 0.5, c.y() - 2.5);
    pin.moveTo(pc.x(), pc.y() + 8);
    pin.cubicTo(pc.x() - 2, pc.y() + 4, pc.x() - 4.2, pc.y() + 2, pc.x() - 4.2, pc.y() - 0.5);
    pin.arcTo(QRectF(pc.x() - 4.2, pc.y() - 4.7, 8.4, 8.4), 180, -180);
    pin.cubicTo(pc.x() + 4.2, pc.y() + 2, pc.x() + 2, pc.y() + 4, pc.x(), pc.y() + 8);
    QColor pinColour = s.ink.alpha() < 255 ? s.ink : (s.ink == inkFor(Disabled) ? s.ink : kRecordRed);
    p.setPen(QPen(s.ink.alpha() < 255 ? s.ink : kDeep, 0.8));
    p.setBrush(pinColour);
    p.drawPath(pin);
    p.setBrush(s.ink.alpha() < 255 ? s.ink : kCream);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(pc.x(), pc.y() - 0.5), 1.5, 1.5);
}

void symHide(QPainter& p, const QRectF& b, const SymbolStyle& s) {
    const QPointF c = b.center();
    p.setPen(QPen(s.ink, 2.4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(c.x() - 5.5, c.y() + 3.5), QPointF(c.x() + 5.5, c.y() + 3.5));
}

void symExit(QPainter& p, const QRectF& b, const SymbolStyle& s) {
    const QPointF c = b.center();
    const double r = 8;
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(s.ink, 2.6, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), 120 * 16, 300 * 16);
    p.drawLine(QPointF(c.x(), c.y() - r - 1.5), QPointF(c.x(), c.y() - 1));
}

// ---- larger pictures -------------------------------------------------------------

void bevelRect(QPainter& p, const QRectF& r, double radius, const QColor& fill, const QColor& rimTop,
               const QColor& rimBottom) {
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(r, radius, radius);
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, rimTop);
    g.setColorAt(1, rimBottom);
    p.setPen(QPen(QBrush(g), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

// The 800 x 600 background. It is laid out like the main window at its smallest size:
// the picture well top left, the browsing panel on the right, the timeline below the
// picture and the button bed bottom right. The window stretches one slice in the
// middle of each edge (x 400..480 and y 300..360), so nothing there varies along the
// stretched direction.
QImage drawBackground() {
    const int W = 800, H = 600;
    QImage img(W, H, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);

    QLinearGradient base(0, 0, 0, H);
    base.setColorAt(0, QColor(0x3d, 0x2a, 0x12));
    base.setColorAt(0.5, QColor(0x33, 0x23, 0x0e));
    base.setColorAt(1, QColor(0x26, 0x1a, 0x0a));
    p.fillRect(0, 0, W, H, base);

    // outer bevel of the window
    p.setPen(QPen(kTan, 1));
    p.drawLine(QPointF(0.5, 0.5), QPointF(W - 0.5, 0.5));
    p.drawLine(QPointF(0.5, 0.5), QPointF(0.5, H - 0.5));
    p.setPen(QPen(kDeep, 1));
    p.drawLine(QPointF(0.5, H - 0.5), QPointF(W - 0.5, H - 0.5));
    p.drawLine(QPointF(W - 0.5, 0.5), QPointF(W - 0.5, H - 0.5));
    p.setPen(QPen(QColor(0x5a, 0x45, 0x22), 1));
    p.drawRect(QRectF(2.5, 2.5, W - 5, H - 5));

    // picture well: pane at (15, 15), 565 x 422; the recordings list starts at x 582
    p.setPen(QPen(kTan, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(10.5, 10.5, 573, 430), 4, 4);
    p.setPen(QPen(kDeep, 3));
    p.setBrush(Qt::black);
    p.drawRect(QRectF(13, 13, 568, 426));

    // browsing panel on the right: list from y 47, calendar down to 473
    bevelRect(p, QRectF(584, 9, 207, 470), 7, kPanel, kTan, kDeep);
    // title strip with the emblem and the name
    {
        QLinearGradient g(0, 14, 0, 42);
        g.setColorAt(0, QColor(0x74, 0x5d, 0x2e));
        g.setColorAt(1, QColor(0x4f, 0x3e, 0x1c));
        p.setPen(QPen(QColor(0x17, 0x0f, 0x05), 1));
        p.setBrush(g);
        p.drawRoundedRect(QRectF(588.5, 14.5, 198, 28), 4, 4);
        // emblem: lens ring with a red record dot
        const QPointF ec(603, 28.5);
        QRadialGradient lg(ec - QPointF(2, 2), 10);
        lg.setColorAt(0, QColor(0x4a, 0x5a, 0x6a));
        lg.setColorAt(1, QColor(0x0c, 0x10, 0x16));
        p.setPen(QPen(kAmber, 1.6));
        p.setBrush(lg);
        p.drawEllipse(ec, 9, 9);
        p.setPen(Qt::NoPen);
        p.setBrush(kRecordRed);
        p.drawEllipse(ec, 3, 3);
        QFont f("Liberation Sans");
        f.setPixelSize(17);
        f.setBold(true);
        f.setLetterSpacing(QFont::AbsoluteSpacing, 3);
        p.setFont(f);
        p.setPen(QColor(0, 0, 0, 120));
        p.drawText(QRectF(618, 16, 165, 26), Qt::AlignVCenter | Qt::AlignLeft, "VISTREL");
        p.setPen(kCream);
        p.drawText(QRectF(617, 15, 165, 26), Qt::AlignVCenter | Qt::AlignLeft, "VISTREL");
    }

    // button bed, bottom right
    bevelRect(p, QRectF(584, 477, 207, 114), 7, kPanel, kDeep, kTan);

    // timeline panel below the picture: scale (y 450), minute grid (470), hour grid
    // (491), slider (540)
    bevelRect(p, QRectF(9, 445, 570, 146), 6, QColor(0x2a, 0x1d, 0x0c), kDeep, kTan);
    {
        QFont f("Liberation Sans");
        f.setPixelSize(10);
        f.setBold(true);
        p.setFont(f);
        p.setPen(kCream);
        p.drawText(QRectF(16, 470, 42, 19), Qt::AlignCenter, "MIN");
    }
    // slider groove bed
    p.setPen(QPen(kDeep, 1));
    p.setBrush(kTan);
    p.drawRoundedRect(QRectF(12.5, 538.5, 561, 28), 4, 4);
    return img;
}

// Minute scale shown above the minute grid: one tick per minute, taller every five
// minutes and tallest every quarter hour, on the timeline panel's colour.
QImage drawMinuteScale() {
    const int W = 602, H = 16;
    QImage img(W, H, QImage::Format_RGB32);
    img.fill(QColor(0x2a, 0x1d, 0x0c));
    QPainter p(&img);
    p.setPen(QPen(QColor(0x5a, 0x45, 0x22), 1));
    p.drawLine(0, H - 1, W, H - 1);
    for (int m = 0; m <= 60; ++m) {
        const int x = std::min(W - 1, m * (W - 1) / 60);
        int len = 4;
        QColor c = kTan;
        if (m % 15 == 0) {
            len = 14;
            c = kAmber;
        } else if (m % 5 == 0) {
            len = 9;
            c = kCream;
        }
        p.setPen(QPen(c, 1));
        p.drawLine(x, H - 1, x, H - 1 - len);
    }
    return img;
}

// The recordings list's two images, 16 x 16 each, on the mask colour 0x275165 (red 101,
// green 81, blue 39): image 0 the whole recorded range (green reel), image 1 one
// segment (red record dot), matching the grid colours of both.
QImage drawListImages() {
    QImage img(32, 16, QImage::Format_RGB32);
    img.fill(QColor(101, 81, 39));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // image 0: film reel in green
    {
        const QPointF c(8, 8);
        p.setPen(QPen(QColor(0x0e, 0x50, 0x12), 1));
        p.setBrush(QColor(0x3c, 0xd0, 0x3c));
        p.drawEllipse(c, 6.8, 6.8);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x14, 0x3a, 0x14));
        for (int i = 0; i < 5; ++i) {
            const double a = i * 2 * M_PI / 5 - M_PI / 2;
            p.drawEllipse(c + QPointF(3.7 * std::cos(a), 3.7 * std::sin(a)), 1.6, 1.6);
        }
        p.drawEllipse(c, 1.1, 1.1);
    }
    // image 1: record dot in red with a light ring
    {
        const QPointF c(24, 8);
        p.setPen(QPen(kCream, 1.4));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(c, 6.3, 6.3);
        QRadialGradient g(c - QPointF(1.5, 1.5), 5);
        g.setColorAt(0, QColor(0xff, 0x8a, 0x7a));
        g.setColorAt(1, QColor(0xd0, 0x22, 0x18));
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawEllipse(c, 4.2, 4.2);
    }
    return img;
}

// The card-tools window's page images, 16 x 16 each on the mask colour (red 101, green 81,
// blue 39): 0 a memory card (format), 1 a clock (card settings), 2 a gear (system settings),
// 3 an "i" in a circle (version).
QImage drawPageImages() {
    QImage img(64, 16, QImage::Format_RGB32);
    img.fill(QColor(101, 81, 39));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // 0: memory card with contacts
    {
        QPainterPath card;
        card.moveTo(3, 1.5);
        card.lineTo(10, 1.5);
        card.lineTo(13, 4.5);
        card.lineTo(13, 14.5);
        card.lineTo(3, 14.5);
        card.closeSubpath();
        p.setPen(QPen(kDeep, 1));
        p.setBrush(kCream);
        p.drawPath(card);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xc8, 0x9a, 0x2c));
        for (int i = 0; i < 4; ++i) p.drawRect(QRectF(4.5 + i * 2, 3, 1.2, 3));
        p.setBrush(kRecordRed);
        p.drawEllipse(QPointF(8, 10.5), 2.2, 2.2);
    }
    // 1: clock
    {
        const QPointF c(24, 8);
        p.setPen(QPen(kDeep, 1));
        p.setBrush(kCream);
        p.drawEllipse(c, 6.5, 6.5);
        p.setPen(QPen(QColor(0x14, 0x3a, 0x14), 1.4, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(c, c + QPointF(0, -4.5));
        p.drawLine(c, c + QPointF(3.2, 1.5));
    }
    // 2: gear
    {
        const QPointF c(40, 8);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x3c, 0x9a, 0xd0));
        for (int i = 0; i < 8; ++i) {
            const double a = i * M_PI / 4;
            p.save();
            p.translate(c);
            p.rotate(a * 180 / M_PI);
            p.drawRect(QRectF(-1.3, -7, 2.6, 3));
            p.restore();
        }
        p.drawEllipse(c, 5, 5);
        p.setBrush(QColor(101, 81, 39));
        p.drawEllipse(c, 2, 2);
    }
    // 3: information sign
    {
        const QPointF c(56, 8);
        p.setPen(QPen(kDeep, 1));
        p.setBrush(QColor(0x3c, 0xd0, 0x3c));
        p.drawEllipse(c, 6.5, 6.5);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(56, 4.6), 1.2, 1.2);
        p.drawRect(QRectF(55, 6.8, 2, 5.5));
    }
    return img;
}

// An icon of `size` pixels: the rounded square tile on a 64-unit square, then the
// picture on it.
QImage drawOnIconTile(int size, const std::function<void(QPainter&)>& picture) {
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 64.0, size / 64.0);
    QLinearGradient tile(0, 0, 0, 64);
    tile.setColorAt(0, QColor(0x8a, 0x70, 0x3c));
    tile.setColorAt(1, kBrown);
    p.setPen(QPen(kDeep, 1.5));
    p.setBrush(tile);
    p.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);
    picture(p);
    return img;
}

// Program icon: a camera lens in a bronze ring with a red record dot.
QImage drawIcon(int size) {
    return drawOnIconTile(size, [](QPainter& p) {
        // lens
        QRadialGradient ring(QPointF(28, 26), 26);
        ring.setColorAt(0, kCream);
        ring.setColorAt(1, kTan);
        p.setPen(QPen(kDeep, 1.5));
        p.setBrush(ring);
        p.drawEllipse(QPointF(32, 32), 22, 22);
        QRadialGradient glass(QPointF(27, 26), 18);
        glass.setColorAt(0, QColor(0x56, 0x6c, 0x82));
        glass.setColorAt(0.6, QColor(0x18, 0x22, 0x2e));
        glass.setColorAt(1, QColor(0x05, 0x07, 0x0a));
        p.setBrush(glass);
        p.drawEllipse(QPointF(32, 32), 15, 15);
        p.setPen(Qt::NoPen);
        p.setBrush(kRecordRed);
        p.drawEllipse(QPointF(32, 32), 6, 6);
        p.setBrush(QColor(255, 255, 255, 150));
        p.drawEllipse(QPointF(26, 25), 3.5, 2.5);
    });
}

// Map viewer icon: a folded street map on the bronze tile with a red position pin.
QImage drawMapViewerIcon(int size) {
    return drawOnIconTile(size, [](QPainter& p) {
        // the map sheet, folded in three
        const QPolygonF sheet({{10, 16}, {24, 11}, {40, 16}, {54, 11}, {54, 48}, {40, 53}, {24, 48}, {10, 53}});
        p.setPen(QPen(kDeep, 1.2));
        p.setBrush(kCream);
        p.drawPolygon(sheet);
        p.setPen(QPen(kTan, 1));
        p.drawLine(QPointF(24, 11), QPointF(24, 48));
        p.drawLine(QPointF(40, 16), QPointF(40, 53));
        // a lake and two roads
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x8e, 0xb8, 0xd8));
        p.drawEllipse(QPointF(18, 42), 5, 3.5);
        p.setPen(QPen(kAmber, 3, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(12, 31), QPointF(52, 25));
        p.setPen(QPen(kBronze, 2.2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(33, 14), QPointF(35, 51));
        // the pin
        QPainterPath pin;
        pin.moveTo(38, 40);
        pin.cubicTo(33, 32, 29, 28, 29, 22);
        pin.arcTo(QRectF(29, 13, 18, 18), 180, -180);
        pin.cubicTo(47, 28, 43, 32, 38, 40);
        p.setPen(QPen(kDeep, 1.2));
        p.setBrush(kRecordRed);
        p.drawPath(pin);
        p.setPen(Qt::NoPen);
        p.setBrush(kCream);
        p.drawEllipse(QPointF(38, 22), 3.2, 3.2);
    });
}

struct Picture {
    int id;
    QString name;
    QImage image;
};

std::vector<Picture> drawAll() {
    const QRectF smallBox(0, 0, 49, 24);
    const QRectF hideBox(0, 0, 30, 30);
    const QRectF exitBox(0, 0, 39, 38);
    std::vector<Picture> out;
    auto small = [&](int id, const char* name, const SymbolFn& fn, bool on = true) {
        out.push_back({id, name, drawStrip(196, 24, false, smallBox, fn, on)});
    };
    small(152, "play", symPlay);
    small(153, "stop", symStop);
    small(154, "faster", symFaster);
    small(155, "slower", symSlower);
    small(158, "pause", symPause);
    small(160, "cardtools", symCardTools);
    small(162, "sound-on", symSoundOn);
    small(163, "sound-off", symSoundOff);
    small(175, "framerate-off", symFrameRate, false);
    small(176, "bitrate-off", symBitRate, false);
    small(181, "framerate-on", symFrameRate, true);
    small(182, "bitrate-on", symBitRate, true);
    small(187, "backup", symBackup);
    small(194, "turn", symTurn);
    small(198, "snapshot", symSnapshot);
    small(211, "map", symMap);
    out.push_back({157, "hide", drawStrip(120, 30, true, hideBox, symHide)});
    out.push_back({156, "exit", drawStrip(156, 38, true, exitBox, symExit)});
    out.push_back({151, "background", drawBackground()});
    out.push_back({207, "minutescale", drawMinuteScale()});
    out.push_back({165, "listimages", drawListImages()});
    out.push_back({193, "pageimages", drawPageImages()});
    out.push_back({128, "icon", drawIcon(64)});
    return out;
}

// A sheet for a person to look at: every strip at three times its size on the panel
// colour, labelled, with the background and the small pictures below.
QImage drawSheet(const std::vector<Picture>& pics) {
    const int zoom = 3;
    const int W = 1700;
    int y = 20;
    QImage sheet(W, 2000, QImage::Format_RGB32);
    sheet.fill(QColor(0x20, 0x20, 0x20));
    QPainter p(&sheet);
    QFont f("Liberation Sans");
    f.setPixelSize(14);
    p.setFont(f);
    int x = 20;
    int rowH = 0;
    for (const Picture& pic : pics) {
        if (pic.id == 151 || pic.id == 207 || pic.id == 165 || pic.id == 193 || pic.id == 128) continue;
        const QSize s = pic.image.size() * zoom;
        if (x + s.width() + 20 > W) {
            x = 20;
            y += rowH + 34;
            rowH = 0;
        }
        p.setPen(Qt::white);
        p.drawText(
            x, y + 12,
            QString("%1  %2  (%3 x %4)").arg(pic.id).arg(pic.name).arg(pic.image.width()).arg(pic.image.height()));
        p.drawImage(QRect(QPoint(x, y + 18), s), pic.image);
        x += s.width() + 30;
        rowH = std::max(rowH, s.height());
    }
    y += rowH + 40;
    // small pictures at zoom, then the background at 1:1
    x = 20;
    for (const Picture& pic : pics) {
        if (pic.id != 207 && pic.id != 165 && pic.id != 193 && pic.id != 128) continue;
        const int z = pic.id == 207 ? 1 : 4;
        p.setPen(Qt::white);
        p.drawText(x, y + 12, QString("%1  %2").arg(pic.id).arg(pic.name));
        p.drawImage(QRect(QPoint(x, y + 18), pic.image.size() * z), pic.image);
        x += pic.image.width() * z + 40;
    }
    y += 18 + 64 * 4 + 30;
    for (const Picture& pic : pics) {
        if (pic.id != 151) continue;
        p.setPen(Qt::white);
        p.drawText(20, y + 12, "151  background (800 x 600)");
        p.drawImage(20, y + 18, pic.image);
        y += 18 + pic.image.height() + 20;
    }
    p.end();
    return sheet.copy(0, 0, W, y);
}

// Each picture as "<id>-<name>.png" in `dir`.
bool savePictures(const QDir& dir, const std::vector<Picture>& pics) {
    for (const Picture& pic : pics) {
        const QString file = dir.filePath(QString("%1-%2.png").arg(pic.id).arg(pic.name));
        if (!pic.image.save(file, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Text in the pictures needs fonts, which need a GUI application; no window is shown.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: vistrel_artwork <output folder> [--sheet <file.png>] [--mapvane <folder>]\n");
        return 2;
    }
    QDir dir(args[1]);
    if (!dir.exists() && !QDir().mkpath(args[1])) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(args[1]));
        return 1;
    }
    const std::vector<Picture> pics = drawAll();
    if (!savePictures(dir, pics)) return 1;
    // The map viewer library's own pictures go to a folder of their own.
    const int mapvaneAt = static_cast<int>(args.indexOf("--mapvane"));
    if (mapvaneAt > 0 && mapvaneAt + 1 < args.size()) {
        const QDir mapvane(args[mapvaneAt + 1]);
        if (!QDir().mkpath(mapvane.path()) || !savePictures(mapvane, {{2005, "icon", drawMapViewerIcon(64)}})) return 1;
    }
    const int sheetAt = static_cast<int>(args.indexOf("--sheet"));
    if (sheetAt > 0 && sheetAt + 1 < args.size()) {
        if (!drawSheet(pics).save(args[sheetAt + 1], "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(args[sheetAt + 1]));
            return 1;
        }
    }
    return 0;
}
