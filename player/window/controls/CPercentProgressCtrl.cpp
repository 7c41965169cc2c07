#include "CPercentProgressCtrl.h"

#include "platform/CallGate.h"
#include "platform/DispatchingWait.h"

#include <QPainter>

#include <algorithm>

CPercentProgressCtrl::CPercentProgressCtrl(QWidget* parent) : QWidget(parent) {
    // The whole client area is painted every time; nothing needs erasing first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

int CPercentProgressCtrl::BarWidth(int clientWidth) const {
    const double span = static_cast<double>(m_nUpper) - m_nLower;
    const double w = (m_nPos - static_cast<double>(m_nLower)) / span * clientWidth;
    // Far-out positions still compare as "changed"; keep them inside int.
    return static_cast<int>(std::clamp(w, -2147483647.0, 2147483647.0));
}

int CPercentProgressCtrl::SetPos(int pos) {
    // The export threads report their progress from their own threads; the bar is
    // changed on the user-interface thread, in step with the caller.
    if (!platform::IsUiThread()) {
        int old = -1;
        platform::RunOnUiThread([&] { old = SetPos(pos); });
        return old;
    }
    if (!testAttribute(Qt::WA_WState_Created)) return -1;
    const int old = m_nPos;
    m_nPos = pos;
    // An empty range gives no meaningful width; it paints nothing anyway.
    const int w = m_nUpper != m_nLower ? BarWidth(width()) : 0;
    if (w != m_nLastBarWidth) {
        m_nLastBarWidth = w;
        repaint();
    }
    return old;
}

void CPercentProgressCtrl::SetRange(int lower, int upper) {
    m_nLower = lower;
    m_nUpper = upper;
}

void CPercentProgressCtrl::GetRange(int& lower, int& upper) const {
    lower = m_nLower;
    upper = m_nUpper;
}

void CPercentProgressCtrl::SetWindowText(const QString& text) {
    if (text == m_strText) return;
    m_strText = text;
    update();
}

int CPercentProgressCtrl::GetWindowText(char16_t* buffer, int size) const {
    if (!buffer || size <= 0) return 0;
    const int n = std::min<int>(size - 1, static_cast<int>(m_strText.size()));
    for (int i = 0; i < n; ++i) buffer[i] = m_strText[i].unicode();
    buffer[n] = 0;
    return n;
}

QString CPercentProgressCtrl::DisplayText() const {
    if (!m_strText.isEmpty()) return m_strText;
    const double f = (m_nPos - static_cast<double>(m_nLower)) / (static_cast<double>(m_nUpper) - m_nLower);
    return QStringLiteral("%1%").arg(static_cast<int>(f * 100));
}

void CPercentProgressCtrl::paintEvent(QPaintEvent*) {
    if (m_nLower >= m_nUpper) return;
    const QRect client = rect();
    const double f = (m_nPos - static_cast<double>(m_nLower)) / (static_cast<double>(m_nUpper) - m_nLower);
    // Clamp only the drawing rectangles; positions outside the range still show their
    // own percentage.
    const long long edge = client.left() + static_cast<long long>(client.width() * f);
    const int right = static_cast<int>(std::clamp<long long>(edge, client.left(), client.left() + client.width()));
    const QRect filled(client.left(), client.top(), right - client.left(), client.height());
    const QRect empty(right, client.top(), client.left() + client.width() - right, client.height());

    QPainter p(this);
    p.fillRect(filled, ToQColor(m_clrBar));
    p.fillRect(empty, ToQColor(m_clrBk));

    const QString text = DisplayText();
    const int flags = Qt::AlignCenter | Qt::TextSingleLine;
    p.setClipRect(filled);
    p.setPen(ToQColor(m_clrTextOnBar));
    p.drawText(client, flags, text);
    p.setClipRect(empty);
    p.setPen(ToQColor(m_clrTextOnBk));
    p.drawText(client, flags, text);
}

void CPercentProgressCtrl::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_nLastBarWidth = -1;
}
