#pragma once

#include "ColorRef.h"

#include <QHeaderView>
#include <QSet>

// Column header whose owner-drawn items are painted as a filled rectangle with a
// one-pixel black frame and the item's text, 3 pixels in from the left, vertically
// centred on one line. Items without the owner-draw flag keep the standard look.
class CColorHeaderCtrl : public QHeaderView {
    Q_OBJECT
public:
    explicit CColorHeaderCtrl(QWidget* parent = nullptr);

    void SetTextColor(ColorRef colour);
    void SetFillColor(ColorRef colour);
    ColorRef GetTextColor() const { return m_clrText; }
    ColorRef GetFillColor() const { return m_clrFill; }

    // The owner-draw flag of one item (by logical index).
    void SetOwnerDraw(int logicalIndex, bool ownerDraw);
    bool IsOwnerDraw(int logicalIndex) const { return m_ownerDrawn.contains(logicalIndex); }

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;

private:
    ColorRef m_clrText = MakeColorRef(0, 0, 0);
    ColorRef m_clrFill = MakeColorRef(101, 81, 39);
    QSet<int> m_ownerDrawn;
};
