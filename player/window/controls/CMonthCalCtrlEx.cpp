/*
 * Draws and runs a month calendar: six rows of seven days under a header with two arrows, a year
 * list and a month list. LayOut dates the cells and sets the chosen day; SetCurSel, the arrows,
 * the lists and day clicks all lead to it, and changes by the user then emit selChanged. Marked
 * days live in m_markedRuns, and a flag in the cells tells the painting which of them are shown.
 * Both are guarded by m_markLock, because marking may come from another thread while the interface
 * thread paints.
 */
#include "CMonthCalCtrlEx.h"

#include "ControlFonts.h"
#include "platform/CallGate.h"

#include <QComboBox>
#include <QMouseEvent>
#include <QPainter>

namespace {

struct WeekdayLabel {
    const char* text;
    ColorRef colour;
};

const WeekdayLabel kWeekdays[7] = {
    {"Sun", MakeColorRef(255, 0, 0)},  {"Mon", MakeColorRef(79, 49, 11)}, {"Tue", MakeColorRef(79, 49, 11)},
    {"Wen", MakeColorRef(79, 49, 11)}, {"Thu", MakeColorRef(79, 49, 11)}, {"Fri", MakeColorRef(79, 49, 11)},
    {"Sat", MakeColorRef(0, 0, 255)},
};

// Used for the days of the shown month; DrawCell gives the chosen day and the days of other months
// their own colours.
ColorRef ColumnColour(int column) {
    if (column == 0) return MakeColorRef(255, 0, 0);
    if (column == 6) return MakeColorRef(0, 0, 255);
    return MakeColorRef(0, 0, 0);
}

// The same day in another month, at most that month's last day.
QDate ClampedDate(int year, int month, int day) {
    // A month outside 1 to 12 or the year 0 gives a null date, which the list handlers ignore. Day
    // 31 in February 2023 becomes the 28th.
    const QDate first(year, month, 1);
    if (!first.isValid()) return {};
    return QDate(year, month, std::min(day, first.daysInMonth()));
}

// Leading integer of a list entry's text, as "%d" wrote it.
int LeadingInt(const QString& text) {
    int value = 0;
    int i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    // The bound is tested before another digit is taken, so the value stays at or below 999999999
    // and fits an int. Text without leading digits gives 0.
    for (; i < text.size() && text[i].isDigit() && value < 100000000; ++i) value = value * 10 + text[i].digitValue();
    return negative ? -value : value;
}

}  // namespace

CMonthCalCtrlEx::CMonthCalCtrlEx(QWidget* parent) : QWidget(parent), m_font(MakeControlFont(90)) {
    m_clrHotFrame = FromQColor(palette().color(QPalette::Dark));
    // Move events are needed with no button held, for the highlight of the arrows.
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);

    // Set-up: empty cells dated 1 January 1970 with their column colours, then today.
    for (int i = 0; i < kCellCount; ++i) {
        m_cells[i].text.clear();
        m_cells[i].monthOffset = 0;
        m_cells[i].date = QDate(1970, 1, 1);
        m_cells[i].textColour = ColumnColour(i % 7);
    }
    const QDateTime now = QDateTime::currentDateTime();
    // The lists do not exist yet, which is why FillYearList and LayOut test their pointers. The
    // FillYearList call below then fills the year list for the first time.
    SetCurSel(now, true);

    m_comboYear = new QComboBox(this);
    m_comboYear->setObjectName(QStringLiteral("yearList"));
    m_comboMonth = new QComboBox(this);
    m_comboMonth->setObjectName(QStringLiteral("monthList"));
    for (QComboBox* combo : {m_comboYear, m_comboMonth}) {
        combo->setFont(m_font);
        combo->setFocusPolicy(Qt::StrongFocus);
        // The drop-down shows as many entries as 196 pixels hold.
        combo->setMaxVisibleItems(std::max(1, 196 / std::max(1, combo->fontMetrics().height() + 2)));
    }
    FillYearList();
    for (int m = 1; m <= 12; ++m) m_comboMonth->addItem(QString::number(m));
    m_comboMonth->setCurrentIndex(m_date.month() - 1);
    // activated is sent for a choice by the user, not for setCurrentIndex, so LayOut can set the
    // lists without coming back into these handlers.
    connect(m_comboYear, &QComboBox::activated, this, &CMonthCalCtrlEx::OnYearSelChange);
    connect(m_comboMonth, &QComboBox::activated, this, &CMonthCalCtrlEx::OnMonthSelChange);
    resize(204, 133);
    ApplySize(width(), height());
}

CMonthCalCtrlEx::~CMonthCalCtrlEx() = default;

void CMonthCalCtrlEx::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    ApplySize(width(), height());
}

void CMonthCalCtrlEx::ApplySize(int cx, int cy) {
    // The lower bounds of 20 and 12 keep the divisors in CellFromPoint above zero however small
    // the widget gets.
    m_nCellWidth = m_nWeekdayWidth = std::max(20, (cx - 2 * m_nMargin) / 7);
    m_nCellHeight = std::max(12, (cy - m_nHeaderHeight - m_nGapHeight - m_nWeekdayHeight) / 6);
    const int comboHeight = m_comboYear->sizeHint().height();
    // At width 204 the year list covers x 32 to 101 and the month list x 122 to 171.
    m_comboYear->setGeometry(cx / 2 - 70, 4, 70, std::min(comboHeight, 20));
    m_comboMonth->setGeometry(cx / 2 + 20, 4, 50, std::min(comboHeight, 20));
    update();
}

// ---- layout -------------------------------------------------------------------

void CMonthCalCtrlEx::SetCurSel(const QDateTime& date, bool redraw) { LayOut(date.date(), date.time(), redraw); }

void CMonthCalCtrlEx::LayOut(const QDate& date, const QTime& time, bool redraw) {
    if (!date.isValid()) return;
    const QDate first(date.year(), date.month(), 1);
    const int n = first.daysInMonth();
    const QDate previousMonth = first.addDays(-1);
    const int p = previousMonth.daysInMonth();
    // dayOfWeek runs from Monday 1 to Sunday 7. 1 March 2023 is a Wednesday, so f is 3: cell 0 is
    // 28 - 2 = 26 February, cell 3 is 1 March and, with n at 31, cell 34 is 1 April.
    int f = first.dayOfWeek() % 7;  // Sunday 0 .. Saturday 6
    // Even with 31 days such a month ends at cell 37, still within the six rows.
    if (f == 0) f = 7;              // a whole row of the previous month
    const QDate nextFirst = first.addMonths(1);
    {
        // MarkDays compares the dates and sets the marks, possibly from another thread, so both
        // change together under the lock.
        std::lock_guard lock(m_markLock);
        for (int i = 0; i < kCellCount; ++i) {
            CalendarCell& cell = m_cells[i];
            if (i < f) {
                cell.date = QDate(previousMonth.year(), previousMonth.month(), p - (f - 1 - i));
                cell.monthOffset = -1;
            } else if (i < f + n) {
                cell.date = QDate(first.year(), first.month(), i - f + 1);
                cell.monthOffset = 0;
            } else {
                cell.date = QDate(nextFirst.year(), nextFirst.month(), i - f - n + 1);
                cell.monthOffset = 1;
            }
            cell.text = QString::number(cell.date.day());
            // Reading the mark back from the stored runs keeps marks alive across month changes.
            cell.marked = IsMarkedLocked(cell.date);
        }
    }
    m_nSelectedCell = f + date.day() - 1;
    m_date = date;
    m_time = time;
    // Has to follow the change of m_date, from which the lists take their year and month.
    FillYearList();
    if (m_comboMonth && m_comboMonth->currentIndex() + 1 != m_date.month())
        m_comboMonth->setCurrentIndex(m_date.month() - 1);
    if (redraw) update();
}

void CMonthCalCtrlEx::FillYearList() {
    // m_nComboYear lets moves within one year skip the refill. 2023 gives the entries 2018 to
    // 2028, with 2023 at index 5.
    if (!m_comboYear || m_nComboYear == m_date.year()) return;
    m_comboYear->clear();
    for (int y = m_date.year() - 5; y <= m_date.year() + 5; ++y) m_comboYear->addItem(QString::number(y));
    m_comboYear->setCurrentIndex(5);
    m_nComboYear = m_date.year();
}

QDateTime CMonthCalCtrlEx::GetCurSel() const { return QDateTime(m_date, m_time, Qt::LocalTime); }

std::time_t CMonthCalCtrlEx::GetCurSelTime() const {
    return static_cast<std::time_t>(QDateTime(m_date, m_time, Qt::LocalTime).toSecsSinceEpoch());
}

// ---- marks --------------------------------------------------------------------

bool CMonthCalCtrlEx::IsMarkedLocked(const QDate& date) const {
    // The marked days as joined runs keyed by their first day: one look-up per cell, however
    // many spans were marked and however long they are.
    const qint64 day = date.toJulianDay();
    // upper_bound finds the first run starting after the day, so the run before it is the one
    // candidate that can hold the day. This works because AddMarkedRunLocked keeps the runs from
    // overlapping. The caller holds m_markLock.
    auto run = m_markedRuns.upper_bound(day);
    if (run == m_markedRuns.begin()) return false;
    --run;
    return day <= run->second;
}

// Joins the new span with runs it overlaps or touches, so the stored runs stay separate with at
// least one unmarked day between them. With runs 10-12 and 20-25, adding 13-19 first takes in
// 10-12 on the left, as 12 + 1 reaches 13, and then 20-25 on the right, as 20 is within 19 + 1;
// one run 10-25 remains. The maximum matters when the new span ends inside an older run. The
// caller holds m_markLock.
void CMonthCalCtrlEx::AddMarkedRunLocked(qint64 first, qint64 last) {
    auto run = m_markedRuns.upper_bound(first);
    if (run != m_markedRuns.begin() && std::prev(run)->second + 1 >= first) {
        --run;
        first = run->first;
        last = std::max(last, run->second);
        run = m_markedRuns.erase(run);
    }
    while (run != m_markedRuns.end() && run->first <= last + 1) {
        last = std::max(last, run->second);
        run = m_markedRuns.erase(run);
    }
    m_markedRuns.emplace(first, last);
}

void CMonthCalCtrlEx::MarkDay(const QDate& day) { MarkDays(day, day); }

void CMonthCalCtrlEx::MarkDays(const QDate& first, const QDate& last) {
    if (!first.isValid() || !last.isValid() || last < first) return;
    QVector<int> changed;
    {
        std::lock_guard lock(m_markLock);
        // Counts calls, not days: marking a span of five days adds 1. MarkedDayCount returns this
        // number.
        ++m_nMarkCalls;
        AddMarkedRunLocked(first.toJulianDay(), last.toJulianDay());
        for (int i = 0; i < kCellCount; ++i)
            if (m_cells[i].date >= first && m_cells[i].date <= last && !m_cells[i].marked) {
                m_cells[i].marked = true;
                changed.append(i);
            }
    }
    // A span outside the shown cells needs no repaint. The lock is released by now: paintEvent
    // takes it on the interface thread, so holding it across the call below could leave the two
    // threads waiting for each other.
    if (changed.isEmpty()) return;
    // From the scan's thread the repaint goes through the call gate, which a
    // dispatching wait of the interface thread serves at once.
    platform::RunOnUiThread([&] {
        for (int i : changed) InvalidateCell(i);
    });
}

void CMonthCalCtrlEx::ClearMarkedDays() {
    {
        std::lock_guard lock(m_markLock);
        m_markedRuns.clear();
        m_nMarkCalls = 0;
        for (CalendarCell& cell : m_cells) cell.marked = false;
    }
    update();
}

int CMonthCalCtrlEx::MarkedDayCount() const {
    std::lock_guard lock(m_markLock);
    return m_nMarkCalls;
}

// Hands out a copy made under the lock, so the caller can read it without locking. An index
// outside the cells gives a default cell.
CalendarCell CMonthCalCtrlEx::Cell(int index) const {
    std::lock_guard lock(m_markLock);
    if (index < 0 || index >= kCellCount) return {};
    return m_cells[index];
}

// ---- geometry -----------------------------------------------------------------

QRect CMonthCalCtrlEx::CellRect(int index) const {
    // CellFromPoint undoes these sums, so a change to the offsets has to be made in both.
    const int column = index % 7, row = index / 7;
    const int left = column * m_nCellWidth + m_nMargin;
    const int top = m_nHeaderHeight + row * m_nCellHeight + m_nGapHeight + m_nWeekdayHeight + m_nMargin;
    return QRect(left, top, m_nCellWidth, m_nCellHeight);
}

int CMonthCalCtrlEx::CellFromPoint(QPoint point) const {
    const int x = point.x() - m_nMargin;
    const int y = point.y() - (m_nHeaderHeight + m_nGapHeight + m_nWeekdayHeight + m_nMargin);
    // Integer division rounds toward zero, so without this test a point just left of or above the
    // cells would count as column or row 0.
    if (x < 0 || y < 0) return -1;
    const int column = x / m_nCellWidth, row = y / m_nCellHeight;
    if (column >= 7 || row >= 6) return -1;
    return row * 7 + column;
}

QPolygon CMonthCalCtrlEx::ArrowPolygon(int arrow) const {
    const int W = width();
    const int low = m_nHeaderHeight - 7, tip = m_nHeaderHeight / 2;
    if (arrow == 0) return QPolygon({QPoint(24, 7), QPoint(24, low), QPoint(10, tip)});
    return QPolygon({QPoint(W - 24, 7), QPoint(W - 24, low), QPoint(W - 10, tip)});
}

// Counts the edges that a ray from the point to the right crosses; an odd count means inside. The
// y range of an edge leaves out its larger end, so a corner shared by two edges is not counted
// twice. For (24, 7), (24, 23), (10, 15) and the point (20, 15), the first edge is crossed at x
// 24, the second lies at x 10, to the left, and the third ends at y 15 and is skipped: one
// crossing, so inside.
bool CMonthCalCtrlEx::PointInTriangle(const QPolygon& triangle, QPoint point) {
    int crossings = 0;
    for (int i = 0; i < triangle.size(); ++i) {
        const QPoint a = triangle[i], b = triangle[(i + 1) % triangle.size()];
        if (a.y() == b.y()) continue;
        if (point.y() < std::min(a.y(), b.y()) || point.y() >= std::max(a.y(), b.y())) continue;
        const double x = static_cast<double>(b.x() - a.x()) * (point.y() - a.y()) / (b.y() - a.y()) + a.x();
        if (point.x() < x) ++crossings;
    }
    return crossings % 2 == 1;
}

// ---- painting -----------------------------------------------------------------

void CMonthCalCtrlEx::DrawCell(QPainter& p, int index) const {
    // Reads the cell without locking, so the caller has to hold m_markLock. The order of the steps
    // matters: drawn later, the white fill would cover the mark, and the disc the number.
    const QRect r = CellRect(index);
    const CalendarCell& cell = m_cells[index];
    // 1. pressed cell: framed in the pressed-frame colour, filled white
    if (index == m_nHotCell && m_bButtonDown) {
        p.setPen(QPen(ToQColor(m_clrHotFrame), 1));
        p.setBrush(Qt::white);
        p.drawRect(r.adjusted(0, 0, -1, -1));
    }
    // 2. marked day: an outline one pixel inside the cell
    if (cell.marked) {
        p.setPen(QPen(ToQColor(m_clrMarked), 1));
        p.setBrush(Qt::NoBrush);
        // For a cell 28 wide at x 10, which ends at x 37, l is 11 and rr is 36.
        const int l = r.left() + 1, t = r.top() + 1;
        const int rr = r.left() + r.width() - 2, b = r.top() + r.height() - 2;
        // Lines without their end points.
        p.drawLine(l, t, rr - 1, t);
        p.drawLine(l, t, l, b - 1);
        p.drawLine(l, b, rr - 1, b);
        p.drawLine(rr, t, rr, b - 1);
    }
    // 3. chosen day: a disc
    const bool selected = index == m_nSelectedCell;
    if (selected) {
        p.setPen(Qt::NoPen);
        p.setBrush(ToQColor(m_clrSelected));
        // Smoothing is switched on for the disc alone, as it could blur the one-pixel frames of
        // cells drawn afterwards.
        p.setRenderHint(QPainter::Antialiasing, true);
        p.drawEllipse(QRectF(r.left() + 1, r.top() + 1, r.width() - 1, r.height() - 1));
        p.setRenderHint(QPainter::Antialiasing, false);
    }
    // 4. the day number
    ColorRef colour = cell.textColour;
    if (selected)
        colour = m_clrSelectedText;
    else if (cell.monthOffset != 0)
        colour = m_clrOtherMonthText;
    p.setFont(m_font);
    p.setPen(ToQColor(colour));
    p.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, cell.text);
}

void CMonthCalCtrlEx::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const int W = width();
    p.fillRect(rect(), ToQColor(m_clrBackground));
    p.fillRect(QRect(0, 0, W, m_nHeaderHeight), ToQColor(m_clrHeader));
    for (int arrow = 0; arrow < 2; ++arrow) {
        p.setPen(QPen(ToQColor(arrow == m_nHotArrow ? m_clrArrowHotPen : m_clrArrowPen), 1));
        p.setBrush(ToQColor(m_clrArrowFill));
        p.drawPolygon(ArrowPolygon(arrow));
    }
    const int weekdayTop = m_nHeaderHeight;
    p.fillRect(QRect(0, weekdayTop, W, m_nWeekdayHeight), ToQColor(m_clrWeekdayRow));
    p.fillRect(QRect(0, weekdayTop + m_nWeekdayHeight, W, m_nGapHeight), ToQColor(m_clrGap));
    p.setFont(m_font);
    for (int i = 0; i < 7; ++i) {
        p.setPen(ToQColor(kWeekdays[i].colour));
        p.drawText(QRect(i * m_nWeekdayWidth + m_nMargin, weekdayTop + m_nMargin, m_nWeekdayWidth, m_nWeekdayHeight),
                   Qt::AlignCenter | Qt::TextSingleLine, QString::fromLatin1(kWeekdays[i].text));
    }
    // Held to the end of the painting, since MarkDays may change the marks while DrawCell reads
    // them.
    std::lock_guard lock(m_markLock);
    for (int i = 0; i < kCellCount; ++i) DrawCell(p, i);
}

void CMonthCalCtrlEx::InvalidateCell(int index) {
    if (index >= 0 && index < kCellCount) update(CellRect(index));
}

// ---- mouse --------------------------------------------------------------------

void CMonthCalCtrlEx::TrackHotCell(QPoint point) {
    const int cell = CellFromPoint(point);
    // The hot cell moves only while m_bButtonDown is set. DrawCell frames it, so both the cell
    // left and the cell entered are repainted; InvalidateCell ignores -1.
    if (cell != m_nHotCell && m_bButtonDown) {
        const int old = m_nHotCell;
        m_nHotCell = cell;
        InvalidateCell(old);
        InvalidateCell(cell);
    }
}

void CMonthCalCtrlEx::mouseMoveEvent(QMouseEvent* event) {
    const QPoint point = event->position().toPoint();
    m_bButtonDown =
        event->buttons() == Qt::LeftButton && !(event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier));
    const int hot = PointInTriangle(ArrowPolygon(1), point) ? 1 : PointInTriangle(ArrowPolygon(0), point) ? 0 : -1;
    if (hot != m_nHotArrow) {
        m_nHotArrow = hot;
        // The highlight can pass from one arrow to the other, so both are repainted, with a pixel
        // added around them for the outline.
        update(ArrowPolygon(0).boundingRect().adjusted(-1, -1, 1, 1));
        update(ArrowPolygon(1).boundingRect().adjusted(-1, -1, 1, 1));
    }
    TrackHotCell(point);
    QWidget::mouseMoveEvent(event);
}

void CMonthCalCtrlEx::mousePressEvent(QMouseEvent* event) {
    // With another button down as well, or with Shift or Ctrl held, the flag is off and
    // TrackHotCell leaves the hot cell unchanged.
    m_bButtonDown =
        event->buttons() == Qt::LeftButton && !(event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier));
    TrackHotCell(event->position().toPoint());
    QWidget::mousePressEvent(event);
}

void CMonthCalCtrlEx::ChangeByUser(const QDate& date) {
    // The new date is in place before the signal goes out, so a receiver can read it with
    // GetCurSel. SetCurSel itself sends no signal.
    LayOut(date, QTime(0, 0), true);
    emit selChanged();
}

void CMonthCalCtrlEx::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    if (m_nHotArrow != -1 && m_nSelectedCell >= 0) {
        // Step from the chosen cell's day, which also becomes the current date.
        const QDate from = m_cells[m_nSelectedCell].date;
        m_date = from;
        m_time = QTime(0, 0);
        const QDate month = QDate(from.year(), from.month(), 1).addMonths(m_nHotArrow == 0 ? -1 : 1);
        // Stepping back from 31 March 2023 gives 28 February.
        const QDate target = ClampedDate(month.year(), month.month(), from.day());
        if (target != m_date) ChangeByUser(target);
    }
    if (m_nHotCell != -1) {
        const int old = m_nSelectedCell;
        m_nSelectedCell = m_nHotCell;
        m_nHotCell = -1;
        InvalidateCell(old);
        InvalidateCell(m_nSelectedCell);
        // Read before LayOut runs, as that gives the cells new dates and may move the chosen cell.
        const QDate date = m_cells[m_nSelectedCell].date;
        const bool otherMonth = m_cells[m_nSelectedCell].monthOffset != 0;
        // The day already current still counts as a change if its time is not midnight.
        if (date != m_date || m_time != QTime(0, 0)) {
            // A day of the shown month leaves the layout as it is, so the two cells invalidated
            // above are enough. A day of a neighbouring month changes the whole page and needs the
            // full repaint.
            LayOut(date, QTime(0, 0), otherMonth);
            emit selChanged();
        }
    }
    m_bButtonDown = false;
    QWidget::mouseReleaseEvent(event);
}

void CMonthCalCtrlEx::leaveEvent(QEvent* event) {
    const int old = m_nHotCell;
    // Forgetting the hot cell means that a release chooses no day until tracking sets a cell
    // again.
    m_nHotCell = -1;
    InvalidateCell(old);
    QWidget::leaveEvent(event);
}

// ---- lists --------------------------------------------------------------------

void CMonthCalCtrlEx::OnYearSelChange(int index) {
    // The year comes from the entry's text, so it does not depend on where the list starts. With
    // 29 February 2024 current, choosing 2023 gives 28 February 2023.
    const int year = LeadingInt(m_comboYear->itemText(index));
    const QDate date = ClampedDate(year, m_date.month(), m_date.day());
    if (date.isValid() && (date != m_date || m_time != QTime(0, 0))) ChangeByUser(date);
}

void CMonthCalCtrlEx::OnMonthSelChange(int index) {
    const int month = LeadingInt(m_comboMonth->itemText(index));
    const QDate date = ClampedDate(m_date.year(), month, m_date.day());
    // Choosing the month already shown changes nothing at midnight; with another time it sets
    // midnight and sends the signal.
    if (date.isValid() && (date != m_date || m_time != QTime(0, 0))) ChangeByUser(date);
}
