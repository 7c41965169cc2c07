/*
 * Paints a list header in which chosen columns get their own fill, frame and text colour while the
 * others keep the QHeaderView look. The setters store colours and column choices and request a
 * repaint, and paintSection reads them for each section.
 */
#include "CColorHeaderCtrl.h"

#include <QAbstractItemModel>
#include <QPainter>

CColorHeaderCtrl::CColorHeaderCtrl(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
    // Hidden list columns have width 0.
    setMinimumSectionSize(0);
}

void CColorHeaderCtrl::SetTextColor(ColorRef colour) {
    m_clrText = colour;
    viewport()->update();
}

void CColorHeaderCtrl::SetFillColor(ColorRef colour) {
    m_clrFill = colour;
    viewport()->update();
}

void CColorHeaderCtrl::SetOwnerDraw(int logicalIndex, bool ownerDraw) {
    if (ownerDraw)
        m_ownerDrawn.insert(logicalIndex);
    else
        m_ownerDrawn.remove(logicalIndex);
    viewport()->update();
}

void CColorHeaderCtrl::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
    if (!m_ownerDrawn.contains(logicalIndex)) {
        QHeaderView::paintSection(painter, rect, logicalIndex);
        return;
    }
    if (rect.width() <= 0 || rect.height() <= 0) return;
    // Without a model the section is still filled and framed, with empty text.
    const QString text = model() ? model()->headerData(logicalIndex, orientation()).toString() : QString();
    painter->save();
    painter->setClipRect(rect);
    // Filled with the fill colour and framed with a one-pixel black pen.
    painter->setPen(QPen(Qt::black, 1));
    painter->setBrush(ToQColor(m_clrFill));
    // A one-pixel pen puts the right and bottom edges one pixel beyond the rectangle, so it
    // shrinks by one to keep them inside the clip.
    painter->drawRect(rect.adjusted(0, 0, -1, -1));
    painter->setPen(ToQColor(m_clrText));
    painter->setFont(font());
    painter->drawText(rect.adjusted(3, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    painter->restore();
}
