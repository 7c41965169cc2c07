#pragma once

#include "ColorRef.h"

#include <QDateTime>
#include <QFont>
#include <QPolygon>
#include <QVector>
#include <QWidget>

#include <ctime>
#include <map>
#include <mutex>

class QComboBox;

// One day cell of the month calendar.
struct CalendarCell {
    QString text;             // the day number in decimal
    QDate date;               // the cell's date (midnight)
    short monthOffset = 0;    // -1 previous month, 0 shown month, +1 next month
    ColorRef textColour = 0;  // colour of the cell's column
    bool marked = false;
};

// The main window's month calendar: one month as 7 x 6 day cells under a header with
// two arrows and drop-down lists for the year and the month. The user picks a day by
// clicking a cell, steps month by month with the arrows or jumps with the lists; each
// change of the chosen date made by the user is reported with selChanged(). Days that
// hold recordings can be marked with a red outline.
//
// Dates and times here are calendar values without a zone: QDateTime values are read
// by their date() and time() only.
class CMonthCalCtrlEx : public QWidget {
    Q_OBJECT
public:
    static constexpr int kYearListId = 10001;
    static constexpr int kMonthListId = 10002;
    static constexpr int kHeaderHeight = 28;
    static constexpr int kWeekdayHeight = 15;
    static constexpr int kGapHeight = 1;
    static constexpr int kCellCount = 42;

    // The chosen date starts as the present moment (date and time of day).
    explicit CMonthCalCtrlEx(QWidget* parent = nullptr);
    ~CMonthCalCtrlEx() override;

    // Makes the date the chosen one and lays out its month; no notification.
    void SetCurSel(const QDateTime& date, bool redraw = true);
    // The chosen date and time of day.
    QDateTime GetCurSel() const;
    // The chosen date as a local time in seconds since 1970.
    std::time_t GetCurSelTime() const;

    // Marks one day. Safe to call from another thread, which then waits while the
    // interface thread repaints the day (through the call gate).
    void MarkDay(const QDate& day);
    // Marks every day from first to last, both included, in one step whatever the span's
    // length (a recorder clock off by years makes long ones); nothing when last < first.
    void MarkDays(const QDate& first, const QDate& last);
    void ClearMarkedDays();

    // Read access for the window that hosts the calendar and for tests.
    // MarkedDayCount: the marking calls since the last clear, repeats included.
    CalendarCell Cell(int index) const;
    int SelectedCell() const { return m_nSelectedCell; }
    int HotCell() const { return m_nHotCell; }
    int HotArrow() const { return m_nHotArrow; }
    int CellWidth() const { return m_nCellWidth; }
    int CellHeight() const { return m_nCellHeight; }
    int MarkedDayCount() const;
    QRect CellRect(int index) const;
    // The cell under a client point, or -1.
    int CellFromPoint(QPoint point) const;
    QPolygon ArrowPolygon(int arrow) const;
    static bool PointInTriangle(const QPolygon& triangle, QPoint point);
    QComboBox* YearList() const { return m_comboYear; }
    QComboBox* MonthList() const { return m_comboMonth; }

signals:
    // The user changed the chosen date (cell, arrow or list).
    void selChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void ApplySize(int cx, int cy);
    void LayOut(const QDate& date, const QTime& time, bool redraw);
    void FillYearList();
    void OnYearSelChange(int index);
    void OnMonthSelChange(int index);
    void ChangeByUser(const QDate& date);
    void TrackHotCell(QPoint point);
    void InvalidateCell(int index);
    void DrawCell(QPainter& p, int index) const;
    bool IsMarkedLocked(const QDate& date) const;
    void AddMarkedRunLocked(qint64 first, qint64 last);

    CalendarCell m_cells[kCellCount];
    int m_nCellCount = kCellCount;
    int m_nColumns = 7;
    int m_nRows = 6;
    int m_nCellWidth = 20;
    int m_nCellHeight = 12;
    int m_nMargin = 0;
    int m_nWeekdayWidth = 20;
    int m_nWeekdayHeight = kWeekdayHeight;
    int m_nGapHeight = kGapHeight;
    int m_nHeaderHeight = kHeaderHeight;
    QFont m_font;
    int m_nHotArrow = -1;
    int m_nComboYear = 0;
    ColorRef m_clrBackground = MakeColorRef(255, 255, 255);
    ColorRef m_clrHeader = MakeColorRef(79, 49, 11);
    ColorRef m_clrWeekdayRow = MakeColorRef(255, 255, 255);
    ColorRef m_clrGap = MakeColorRef(79, 49, 11);
    ColorRef m_clrArrowFill = MakeColorRef(0, 128, 255);
    ColorRef m_clrArrowPen = MakeColorRef(0, 128, 0);
    ColorRef m_clrArrowHotPen = MakeColorRef(255, 128, 0);
    ColorRef m_clrOtherMonthText = MakeColorRef(133, 184, 179);
    ColorRef m_clrSelected = MakeColorRef(79, 49, 11);
    ColorRef m_clrSelectedText = MakeColorRef(255, 255, 255);
    ColorRef m_clrHotFrame;
    ColorRef m_clrMarked = MakeColorRef(255, 0, 0);
    int m_nSelectedCell = -1;
    int m_nHotCell = -1;
    QDate m_date;  // the chosen date ...
    QTime m_time;  // ... and its time of day
    QComboBox* m_comboMonth = nullptr;
    QComboBox* m_comboYear = nullptr;
    bool m_bButtonDown = false;

    // Marks are set by the segment scan's thread while the user-interface thread lays
    // out and paints; this lock guards the marked-days list and the cells' marks.
    mutable std::mutex m_markLock;
    std::map<qint64, qint64> m_markedRuns;  // first day -> last day (Julian day numbers), joined
    int m_nMarkCalls = 0;
};
