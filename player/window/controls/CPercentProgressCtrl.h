#pragma once

#include "ColorRef.h"

#include <QString>
#include <QWidget>

// Progress bar that paints itself: a filled part and an empty part in two colours, and a
// text centred over the whole bar (the percentage, or a text set on the control) whose
// colour changes where it crosses the edge of the filled part. A position change
// repaints only when the filled part's width in pixels changes, because the export and
// scan threads set positions many times a second.
class CPercentProgressCtrl : public QWidget {
    Q_OBJECT
public:
    explicit CPercentProgressCtrl(QWidget* parent = nullptr);

    // Previous position; -1 while the control has no window yet (nothing changes then).
    // Any thread: a call from a worker runs on the user-interface thread and returns
    // when it is done.
    int SetPos(int pos);
    int GetPos() const { return m_nPos; }
    // Stores both ends; no repaint.
    void SetRange(int lower, int upper);
    void GetRange(int& lower, int& upper) const;
    void SetBarColor(ColorRef colour) { m_clrBar = colour; }
    void SetBkColor(ColorRef colour) { m_clrBk = colour; }
    void SetBarTextColor(ColorRef colour) { m_clrTextOnBar = colour; }

    // The window text: shown instead of the percentage while it is not empty.
    void SetWindowText(const QString& text);
    QString GetWindowText() const { return m_strText; }
    // Copies at most size - 1 characters and a terminator; returns the count copied.
    int GetWindowText(char16_t* buffer, int size) const;

    // The text the bar shows now.
    QString DisplayText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int BarWidth(int clientWidth) const;

    int m_nPos = 0;
    int m_nUpper = 100;
    int m_nLower = 0;
    QString m_strText;
    int m_nLastBarWidth = -1;
    ColorRef m_clrBar = MakeColorRef(128, 128, 255);
    ColorRef m_clrBk = MakeColorRef(255, 255, 255);
    ColorRef m_clrTextOnBk = MakeColorRef(255, 0, 0);
    ColorRef m_clrTextOnBar = MakeColorRef(255, 0, 0);
};
