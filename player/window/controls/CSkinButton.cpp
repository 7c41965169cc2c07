#include "CSkinButton.h"

#include "res/Resources.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace {

const char kGroupStartProperty[] = "vistrelGroupStart";

bool StartsGroup(const QWidget* w) { return w->property(kGroupStartProperty).toBool(); }

// The next control of `from`'s group, in child order, wrapping at the end of the group;
// hidden and disabled controls are passed over. Gives `from` itself when it is alone.
QWidget* NextDlgGroupItem(QWidget* from) {
    QWidget* parent = from->parentWidget();
    if (!parent) return nullptr;
    QList<QWidget*> siblings;
    for (QObject* child : parent->children())
        if (auto* w = qobject_cast<QWidget*>(child); w && !w->isWindow()) siblings.append(w);
    const qsizetype at = siblings.indexOf(from);
    if (at < 0) return nullptr;
    qsizetype first = at;
    while (first > 0 && !StartsGroup(siblings[first])) --first;
    qsizetype end = at + 1;
    while (end < siblings.size() && !StartsGroup(siblings[end])) ++end;
    for (qsizetype step = 1; step < end - first; ++step) {
        QWidget* w = siblings[first + (at - first + step) % (end - first)];
        if (!w->isHidden() && w->isEnabled()) return w;
    }
    return from;
}

}  // namespace

CSkinButton::CSkinButton(Kind kind, QWidget* parent) : QWidget(parent), m_kind(kind) {
    // The frame covers the whole button; nothing is erased first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
}

CSkinButton::~CSkinButton() = default;

bool CSkinButton::SetSkinBitmap(int bitmapId, int blitOption, int drawEdge, int focusInset, const QImage*) {
    m_strip = vistrel::res::LoadBitmap(bitmapId);
    m_nBlitOption = std::clamp(blitOption, 0, 2);
    m_nDrawEdge = drawEdge;
    m_nFocusInset = std::max(0, focusInset);
    m_nFrameWidth = m_strip.width() / 4;
    m_nFrameHeight = m_strip.height();
    resize(m_nFrameWidth, m_nFrameHeight);
    update();
    return !m_strip.isNull();
}

void CSkinButton::SetGroupStart(bool start) { setProperty(kGroupStartProperty, start); }

bool CSkinButton::IsGroupStart() const { return StartsGroup(this); }

void CSkinButton::SetWindowText(const QString& text) {
    m_strCaption = text;
    update();
}

void CSkinButton::SetPushed(bool pushed) {
    if (pushed == m_bPushed) return;
    m_bPushed = pushed;
    update();
}

void CSkinButton::SetChecked(bool checked) {
    if (checked == m_bChecked) return;
    m_bChecked = checked;
    update();
}

void CSkinButton::SetCheck(bool check) {
    const bool checked = check && m_kind != Kind::Push;
    SetChecked(checked);
    if (checked && m_kind == Kind::Radio) UncheckGroupMembers();
}

void CSkinButton::ToggleByUser() {
    if (m_kind == Kind::CheckBox)
        SetCheck(!m_bChecked);
    else if (m_kind == Kind::Radio)
        SetCheck(true);
}

void CSkinButton::UncheckGroupMembers() {
    QWidget* current = this;
    for (;;) {
        QWidget* next = NextDlgGroupItem(current);
        if (!next || next == this || next == current) break;
        // Only skinned buttons take part; other controls of the group are passed.
        if (auto* button = qobject_cast<CSkinButton*>(next)) button->SetChecked(false);
        current = next;
    }
}

bool CSkinButton::IsOverSelf(const QPointF& localPos) const {
    // The pointer is over this button when it lies inside it and no child covers it;
    // the button has no children, so its own rectangle decides.
    return rect().contains(localPos.toPoint());
}

void CSkinButton::mouseMoveEvent(QMouseEvent* e) {
    if (m_bPressed) {
        const bool over = IsOverSelf(e->position());
        if (over != m_bPushed) SetPushed(over);
    } else if (!m_bHover) {
        m_bHover = true;
        update();
    }
    QWidget::mouseMoveEvent(e);
}

void CSkinButton::leaveEvent(QEvent*) {
    m_bHover = false;
    update();
}

void CSkinButton::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(e);
        return;
    }
    // The hover picture ends when the button goes down; dragging out shows frame 0.
    m_bHover = false;
    setFocus(Qt::MouseFocusReason);
    SetPushed(true);
    m_bPressed = true;
}

void CSkinButton::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || !m_bPressed) {
        QWidget::mouseReleaseEvent(e);
        return;
    }
    const bool over = IsOverSelf(e->position());
    if (over) ToggleByUser();
    m_bPressed = false;
    const bool click = m_bPushed && over;
    SetPushed(false);
    if (click) emit clicked();
}

void CSkinButton::mouseDoubleClickEvent(QMouseEvent* e) {
    // A second click in quick succession is a press like the first.
    mousePressEvent(e);
}

void CSkinButton::keyPressEvent(QKeyEvent* e) {
    if (e->key() != Qt::Key_Space || e->isAutoRepeat()) {
        QWidget::keyPressEvent(e);
        return;
    }
    ToggleByUser();
    m_bSpaceDown = true;
    SetPushed(true);
}

void CSkinButton::keyReleaseEvent(QKeyEvent* e) {
    if (e->key() != Qt::Key_Space || e->isAutoRepeat() || !m_bSpaceDown) {
        QWidget::keyReleaseEvent(e);
        return;
    }
    m_bSpaceDown = false;
    const bool click = m_bPushed;
    SetPushed(false);
    if (click) emit clicked();
}

void CSkinButton::focusOutEvent(QFocusEvent* e) {
    if (m_bPressed || m_bSpaceDown) {
        m_bPressed = false;
        m_bSpaceDown = false;
        SetPushed(false);
    }
    QWidget::focusOutEvent(e);
}

void CSkinButton::changeEvent(QEvent* e) {
    if (e->type() == QEvent::EnabledChange) update();
    QWidget::changeEvent(e);
}

int CSkinButton::CurrentFrame() const {
    if (!isEnabled()) return 3;
    if (m_bPushed || m_bChecked) return 2;
    if (m_bHover) return 1;
    return 0;
}

void CSkinButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const int frame = CurrentFrame();
    // A button laid out larger than its picture shows the frame stretched over its whole area,
    // so no part of it is left unpainted.
    if (!m_strip.isNull()) p.drawImage(rect(), m_strip, QRect(frame * m_nFrameWidth, 0, m_nFrameWidth, m_nFrameHeight));
    if (m_strCaption.isEmpty()) return;

    QRect textRect = rect().adjusted(2 + m_nFocusInset, 0, -(2 + m_nFocusInset), 0);
    const int flags = Qt::AlignCenter | Qt::TextSingleLine;
    if (frame == 3) {
        // Embossed: a light copy, then the grey text one pixel up and left.
        p.setPen(palette().color(QPalette::Light));
        p.drawText(textRect, flags, m_strCaption);
        p.setPen(palette().color(QPalette::Disabled, QPalette::WindowText));
        p.drawText(textRect.translated(-1, -1), flags, m_strCaption);
        return;
    }
    if (frame == 2) textRect.translate(2, 1);
    p.setPen(palette().color(QPalette::Active, QPalette::ButtonText));
    p.drawText(textRect, flags, m_strCaption);
}
