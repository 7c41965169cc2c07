/*
 * Connects the recordings list, calendar and two grids to the segment index and time seeker. Rows
 * and spans from the index enter through the view calls, which run on the user-interface thread;
 * rows wait in m_pendingRows until FlushPendingRows appends them, while m_rowSpans already counts
 * them. Spans are drawn into m_dayMap, either afresh for a chosen day by ShowDay or piece by piece
 * by MarkRecordedSpanHere, and the grids take their colours from that map. Clicks go the other way
 * and end in a seek, a scan command or another day. Code that uses a list row's index must flush
 * first, so that list and spans agree.
 */
#include "CRecordingBrowser.h"

#include <algorithm>

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QTreeWidget>

#include "controls/CColorListCtrl.h"
#include "controls/CGridCtrl.h"
#include "controls/CMonthCalCtrlEx.h"
#include "engine/CRecSegmentIndex.h"
#include "engine/CRecTimeSeeker.h"
#include "platform/CallGate.h"
#include "platform/MessageWindow.h"

namespace {

constexpr ColorRef kHeaderBk = 0x0B314F;
constexpr ColorRef kHeaderText = 0xFFFFFF;
// List columns whose text ReadRowPosition parses as the target of a seek; they must match the
// order of the texts passed to AddSegmentRow.
constexpr int kColumnStartFile = 4;
constexpr int kColumnStartBlock = 5;

QDate DateOfDayNumber(std::int64_t day) { return QDate(1970, 1, 1).addDays(day); }

WallTime WallOfQDate(const QDate& date) { return WallOfDate(date.year(), date.month(), date.day()); }

// The label font of the minute grid: Arial, 9 pixels, medium weight.
QFont MinuteLabelFont() {
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(9);
    font.setWeight(QFont::Medium);
    font.setStyleStrategy(QFont::PreferDefault);
    return font;
}

// A decimal integer of a list text; false for anything else.
bool ParseInt(const QString& text, std::int32_t& value) {
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    // On failure value keeps what it held, so a caller has to test the result before using it.
    if (ok) value = v;
    return ok;
}

int ShowPopupMenu(const std::vector<BrowseMenuItem>& items, QPoint globalPos) {
    QMenu menu;
    for (const BrowseMenuItem& item : items) {
        if (item.id == 0) {
            menu.addSeparator();
            continue;
        }
        QAction* action = menu.addAction(item.text);
        action->setData(item.id);
        action->setEnabled(item.enabled);
    }
    // exec runs its own event loop until the menu closes, so timers and other events are handled
    // meanwhile and the scan state may have changed by the time a command is returned.
    const QAction* chosen = menu.exec(globalPos);
    return chosen ? chosen->data().toInt() : 0;
}

constexpr unsigned kFlushTimerId = 1;

}  // namespace

// Puts the waiting rows into the list on a window timer of the user-interface thread.
class CRecordingBrowser::FlushTimer : public platform::MessageWindow {
public:
    explicit FlushTimer(CRecordingBrowser& browser) : m_browser(browser) {}
    ~FlushTimer() override { DetachMessages(); }
    void Arm() {
        // Calls while the timer is armed do nothing, so the first waiting row sets the deadline
        // and a steady stream of rows cannot push the batch back. If SetTimer fails, m_armed stays
        // false and the next row tries again.
        if (!m_armed) m_armed = SetTimer(kFlushTimerId, kRowFlushMs);
    }
    void Disarm() {
        if (m_armed) KillTimer(kFlushTimerId);
        m_armed = false;
    }

protected:
    platform::LResult WindowProc(platform::MessageId message, platform::WParam wParam, platform::LParam) override {
        // The flush disarms the timer itself, so each arming leads to one batch and an idle
        // browser gets no ticks.
        if (message == platform::WM_TIMER && wParam == kFlushTimerId) m_browser.FlushPendingRows();
        return 0;
    }

private:
    CRecordingBrowser& m_browser;
    bool m_armed = false;
};

CRecordingBrowser::CRecordingBrowser(IBrowseHost& host, CColorListCtrl* list, CMonthCalCtrlEx* calendar,
                                     CGridCtrl* hourGrid, CGridCtrl* minuteGrid)
    : m_host(host),
      m_list(list),
      m_calendar(calendar),
      m_hourGrid(hourGrid),
      m_minuteGrid(minuteGrid),
      m_chooseMenu(ShowPopupMenu),
      m_flushTimer(std::make_unique<FlushTimer>(*this)) {
    m_dayMap.Clear();
    m_spanMap.Clear();
    QObject::connect(m_calendar, &CMonthCalCtrlEx::selChanged, &m_connections, [this] { OnCalendarChange(); });
    QObject::connect(m_hourGrid, &CGridCtrl::clicked, &m_connections, [this](int, int) { OnHourGridClick(); });
    QObject::connect(m_minuteGrid, &CGridCtrl::clicked, &m_connections, [this](int, int) { OnMinuteGridClick(); });
    QObject::connect(m_list, &QTreeWidget::itemDoubleClicked, &m_connections,
                     [this](QTreeWidgetItem*, int) { OnListDblClk(); });
    // Qt emits customContextMenuRequested only under this policy. For a scrolling view the
    // position is relative to the viewport, which is why the viewport and not the list converts it
    // to global coordinates.
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(m_list, &QWidget::customContextMenuRequested, &m_connections,
                     [this](const QPoint& pos) { OnListRClick(m_list->viewport()->mapToGlobal(pos)); });
}

// Defined here because the unique_ptr needs the complete FlushTimer to delete it. m_flushTimer is
// the last member and so is destroyed first, while the rows and spans its callback uses still
// exist. Waiting rows are dropped, not flushed.
CRecordingBrowser::~CRecordingBrowser() = default;

void CRecordingBrowser::SetMenuChooser(MenuChooser chooser) {
    // An empty chooser restores the standard popup, so m_chooseMenu can be called without a test.
    m_chooseMenu = chooser ? std::move(chooser) : MenuChooser(ShowPopupMenu);
}

// ---- grids ----------------------------------------------------------------------------------

void CRecordingBrowser::SetUpMinuteGrid() {
    CGridCtrl& g = *m_minuteGrid;
    g.SetFixedRowCount(0);
    g.SetFixedColumnCount(0);
    // If the grid refuses its size, the set-up stops before any cell is addressed.
    if (!g.SetRowCount(1) || !g.SetColumnCount(60)) return;
    g.SetGridLines(CGridCtrl::GVL_BOTH);
    g.SetEditable(false);
    g.EnableDragAndDrop(false);
    g.SetRowResize(false);
    g.SetColumnResize(false);
    const QFont font = MinuteLabelFont();
    for (int c = 0; c < 60; ++c) {
        const bool labelled = c % 5 == 0;
        g.SetItemText(0, c, labelled ? QString::asprintf("%02d", c) : QString());
        if (labelled) {
            g.SetItemFont(0, c, font);
            g.SetItemFgColour(0, c, 0x000000);
        }
        g.SetItemBkColour(0, c, AvailabilityColour(m_dayMap.minutes[static_cast<std::size_t>(m_nSelHour * 60 + c)]));
        // Twelve labelled columns of 10 pixels and 48 of 8 add up to 504, the same width as the 24
        // hour columns of 21 in the other grid.
        g.SetColumnWidth(c, labelled ? 10 : 8);
    }
    g.SetRowHeight(0, 15);
    g.update();
}

void CRecordingBrowser::SetUpHourGrid() {
    CGridCtrl& g = *m_hourGrid;
    // Row 0 and column 0 are headers, so hour h sits in column h + 1 of row 1. The colouring, the
    // mark cell and the click handler all rely on this shift.
    if (!g.SetRowCount(2) || !g.SetColumnCount(25)) return;
    g.SetFixedRowCount(1);
    g.SetFixedColumnCount(1);
    g.SetGridLines(CGridCtrl::GVL_BOTH);
    g.SetEditable(false);
    g.EnableDragAndDrop(false);
    g.SetRowResize(false);
    g.SetColumnResize(false);
    const auto header = [&](int row, int col, const QString& text) {
        g.SetItemText(row, col, text);
        g.SetItemBkColour(row, col, kHeaderBk);
        g.SetItemFgColour(row, col, kHeaderText);
    };
    header(0, 0, QStringLiteral("HOURS"));
    header(1, 0, QStringLiteral("DATA"));
    for (int c = 1; c <= 24; ++c) {
        header(0, c, QString::asprintf("%02d", c - 1));
        g.SetItemBkColour(1, c, AvailabilityColour(m_dayMap.hours[static_cast<std::size_t>(c - 1)]));
    }
    g.SetRowHeight(0, 19);
    g.SetRowHeight(1, 19);
    g.SetColumnWidth(0, 45);
    for (int c = 1; c <= 24; ++c) g.SetColumnWidth(c, 21);
    g.update();
}

void CRecordingBrowser::ColourMinuteGrid() {
    CGridCtrl& g = *m_minuteGrid;
    // The bound of 60 keeps the index inside the selected hour: hour 23 reaches at most 23 * 60 +
    // 59 = 1439, the last minute of the map.
    for (int r = g.GetFixedRowCount(); r < g.GetRowCount(); ++r)
        for (int c = g.GetFixedColumnCount(); c < g.GetColumnCount() && c < 60; ++c)
            g.SetItemBkColour(r, c,
                              AvailabilityColour(m_dayMap.minutes[static_cast<std::size_t>(m_nSelHour * 60 + c)]));
    g.update();
}

void CRecordingBrowser::ColourHourGrid() {
    CGridCtrl& g = *m_hourGrid;
    // Starting at column 1 or later keeps c - 1 from going below hour 0, even if the grid has no
    // fixed column yet.
    for (int c = std::max(1, g.GetFixedColumnCount()); c < g.GetColumnCount() && c <= 24; ++c)
        g.SetItemBkColour(1, c, AvailabilityColour(m_dayMap.hours[static_cast<std::size_t>(c - 1)]));
    g.update();
}

// ---- maps -----------------------------------------------------------------------------------

void CRecordingBrowser::ResetBrowseMaps() {
    m_dayMap.Clear();
    m_spanMap.Clear();
    m_calendar->ClearMarkedDays();
    // The hour goes back to 0 before the repaint because ColourMinuteGrid picks its 60 minutes by
    // m_nSelHour. The rows and their spans are left alone.
    m_nSelHour = 0;
    m_nSelMinute = 0;
    ColourMinuteGrid();
    ColourHourGrid();
}

void CRecordingBrowser::LearnUnknownSpans() {
    // The whole-range row is never marked, so its times come from the index that made it.
    const bool anyUnknown =
        std::any_of(m_rowSpans.begin(), m_rowSpans.end(), [](const RowSpan& s) { return !s.known; });
    CRecSegmentIndex* index = anyUnknown ? m_host.SegmentIndex() : nullptr;
    if (!index) return;
    const std::vector<RecSegment> stored = index->GetSegments();
    // Row and stored segment are matched by position, so both must be in the same order. Spans
    // already known are kept, and rows beyond the end of the stored list stay unknown.
    for (std::size_t row = 0; row < m_rowSpans.size() && row < stored.size(); ++row)
        if (!m_rowSpans[row].known) m_rowSpans[row] = RowSpan{stored[row].startTime, stored[row].endTime, true};
}

bool CRecordingBrowser::RowSpanOf(int row, RowSpan& span) const {
    // A row outside the list leaves span untouched. A row with an unknown span does overwrite it,
    // with values that mean nothing, so only the result tells whether it may be used.
    if (row < 0 || static_cast<std::size_t>(row) >= m_rowSpans.size()) return false;
    span = m_rowSpans[static_cast<std::size_t>(row)];
    return span.known;
}

void CRecordingBrowser::ShowDay(const QDate& day) {
    m_dayMap.Clear();
    if (!day.isValid()) return;
    // The day's last second, 23:59:59, since the fill functions include both ends.
    const WallTime d0 = WallOfQDate(day), d1 = d0 + 86399;
    const int n = static_cast<int>(m_rowSpans.size());
    if (n < 1) return;
    LearnUnknownSpans();
    // Row 0 must come first: each fill overwrites the last, so drawn later the whole range would
    // cover the segments. With a range of 08:00-12:00 and a segment of 09:10-09:20, hour 9 turns
    // red but its other minutes stay green.
    for (int row = 0; row < n; ++row) {
        RowSpan span;
        if (RowSpanOf(row, span))
            FillUtcSpan(m_dayMap, span.start, span.end, d0, d1, row == 0 ? AVAIL_RANGE : AVAIL_SEGMENT);
    }
    ColourMinuteGrid();
    ColourHourGrid();
    if (m_nSelHour >= 0) m_hourGrid->SetMarkCell(1, m_nSelHour + 1);
}

void CRecordingBrowser::MarkDays(const QDate& first, const QDate& last) {
    // One call for the whole span: a recorder clock off by years must not cost a call a day.
    m_calendar->MarkDays(first, last);
}

WallTime CRecordingBrowser::SelectedDayStart() const {
    const QDate day = m_calendar->GetCurSel().date();
    return WallOfQDate(day);
}

void CRecordingBrowser::MarkRecordedSpanHere(std::int32_t start, std::int32_t end) {
    // The span is given to the newest row, so a segment's mark has to follow its own AddSegmentRow
    // before another row is added. A span already known is not replaced.
    if (!m_rowSpans.empty() && !m_rowSpans.back().known) m_rowSpans.back() = RowSpan{start, end, true};
    const WallTime d0 = SelectedDayStart(), d1 = d0 + 86399;
    // m_spanMap is scratch space for this one span. Comparing it with the day map limits
    // repainting to cells that really change, instead of colouring both grids again for each
    // segment found.
    m_spanMap.Clear();
    FillUtcSpan(m_spanMap, start, end, d0, d1, AVAIL_SEGMENT);
    for (int h = 0; h < 24; ++h) {
        const auto hi = static_cast<std::size_t>(h);
        if (m_spanMap.hours[hi] == AVAIL_SEGMENT && m_dayMap.hours[hi] != AVAIL_SEGMENT) {
            m_dayMap.hours[hi] = AVAIL_SEGMENT;
            m_hourGrid->SetItemBkColour(1, h + 1, AvailabilityColour(AVAIL_SEGMENT));
        }
        for (int k = 0; k < 60; ++k) {
            const auto mi = static_cast<std::size_t>(h * 60 + k);
            if (m_spanMap.minutes[mi] == AVAIL_SEGMENT && m_dayMap.minutes[mi] != AVAIL_SEGMENT) {
                m_dayMap.minutes[mi] = AVAIL_SEGMENT;
                // The minute grid shows one hour, so minutes of other hours change only in the map
                // and appear when ColourMinuteGrid runs for their hour.
                if (h == m_nSelHour) m_minuteGrid->SetItemBkColour(0, k, AvailabilityColour(AVAIL_SEGMENT));
            }
        }
    }
    std::int64_t firstDay = 0, lastDay = 0;
    // Calendar days are marked even when the span misses the selected day and no grid cell
    // changed.
    if (UtcSpanDays(start, end, firstDay, lastDay)) MarkDays(DateOfDayNumber(firstDay), DateOfDayNumber(lastDay));
}

// ---- the segment index's view ---------------------------------------------------------------

void CRecordingBrowser::FlushPendingRows() {
    // Disarming comes before the empty test, so a flush made early by a handler also cancels the
    // tick that was due.
    m_flushTimer->Disarm();
    if (m_pendingRows.isEmpty()) return;
    // Rows in the list plus rows waiting must equal the spans. With 10 listed, 2 waiting and 12
    // spans the batch goes in; if the list was emptied, 0 + 2 differs from 12, so the waiting rows
    // are dropped and the spans cut to 0.
    if (static_cast<std::size_t>(m_list->GetItemCount() + m_pendingRows.size()) != m_rowSpans.size()) {
        // The rows were deleted through the list itself: those waiting went with them.
        m_pendingRows.clear();
        m_rowSpans.resize(static_cast<std::size_t>(m_list->GetItemCount()));
        return;
    }
    m_list->AppendItems(m_pendingRows);
    m_pendingRows.clear();
}

int CRecordingBrowser::GetSegmentRowCount() {
    int n = 0;
    // The lambda writes to a local by reference, so this relies on RunOnUiThread returning only
    // after it has run.
    platform::RunOnUiThread([&] { n = static_cast<int>(m_rowSpans.size()); });
    return n;
}

void CRecordingBrowser::AddSegmentRow(int image, const SegmentRowTexts& texts) {
    platform::RunOnUiThread([&] {
        QStringList columns;
        for (const std::string& text : texts) columns.append(QString::fromStdString(text));
        m_pendingRows.append({image, columns});
        // Pushed together with the waiting row to keep the counts equal. The span stays unknown
        // until a mark arrives or LearnUnknownSpans fetches it.
        m_rowSpans.push_back(RowSpan{});
        m_flushTimer->Arm();
    });
}

void CRecordingBrowser::ClearSegmentRows() {
    // List, waiting rows and spans are emptied in one call, so no handler sees them out of step.
    // The maps and calendar marks remain; ResetBrowseMaps clears those.
    platform::RunOnUiThread([&] {
        m_flushTimer->Disarm();
        m_pendingRows.clear();
        m_list->DeleteAllItems();
        m_rowSpans.clear();
    });
}

void CRecordingBrowser::MarkRecordedSpan(std::int32_t start, std::int32_t end) {
    platform::RunOnUiThread([&] { MarkRecordedSpanHere(start, end); });
}

// ---- handlers -------------------------------------------------------------------------------

void CRecordingBrowser::OnCalendarChange() { ShowDay(m_calendar->GetCurSel().date()); }

void CRecordingBrowser::OnHourGridClick() {
    const CCellID mark = m_hourGrid->m_idMarkCell;
    if (mark.col < 0) return;
    // Column 0 holds the row label and is taken as hour 0; column 24 gives hour 23. Choosing an
    // hour only recolours the minute grid and does not seek.
    m_nSelHour = std::clamp(mark.col - 1, 0, 23);
    ColourMinuteGrid();
}

void CRecordingBrowser::OnMinuteGridClick() {
    const CCellID mark = m_minuteGrid->m_idMarkCell;
    if (mark.col < 0) return;
    // This grid has no header column, so the column number is the minute itself.
    m_nSelMinute = mark.col;
    SeekToGridMinute(m_nSelHour, mark.col);
}

void CRecordingBrowser::SeekToGridMinute(int hour, int minute) {
    if (!m_host.HasEngine() || !m_host.TimeSeeker()) return;
    if (!m_host.IsEngineRunning()) m_host.RestartEngine();
    // Fetched again because RestartEngine may have run since the first test; no pointer from
    // before it is used.
    CRecTimeSeeker* seeker = m_host.TimeSeeker();
    if (!seeker) return;
    const QDate day = m_calendar->GetCurSel().date();
    // The first instant the clock shows that minute: on the day the clock is set back, the
    // first of the two; in a skipped hour, the end of the gap.
    const std::int64_t t = UtcOfWall(WallOfDate(day.year(), day.month(), day.day(), hour, minute, 0));
    // The seeker takes 32-bit seconds, so a day past January 2038 is ignored instead of being
    // wrapped to a wrong time.
    if (t < INT32_MIN || t > INT32_MAX) return;
    seeker->SeekToTime(static_cast<std::int32_t>(t));
    m_host.ResetTrackState();
}

bool CRecordingBrowser::ReadRowPosition(int row, std::int32_t& file, std::int32_t& block) const {
    // Reads the list's own text, so a row still waiting cannot be found here; both callers of
    // PlayRow flush first. Both columns must parse for the position to count.
    return ParseInt(m_list->GetItemText(row, kColumnStartFile), file) &&
           ParseInt(m_list->GetItemText(row, kColumnStartBlock), block);
}

void CRecordingBrowser::PlayRow(int row) {
    if (!m_host.IsEngineRunning()) m_host.RestartEngine();
    std::int32_t file = 0, block = 0;
    if (!ReadRowPosition(row, file, block)) return;
    if (CRecTimeSeeker* seeker = m_host.TimeSeeker()) {
        seeker->RequestSeek(file, block);
        m_host.ResetTrackState();
    }
}

void CRecordingBrowser::OnListDblClk() {
    // Taken in before the selection is read, so that the row index means the same in the list and
    // in m_rowSpans.
    FlushPendingRows();
    const int row = m_list->GetFirstSelectedItem();
    if (row < 0 || !m_host.HasEngine()) return;
    PlayRow(row);
    // Needed for the first row above all, whose span no mark supplies. If the span is still
    // unknown, the calendar and grids stay on their day although the seek was made.
    LearnUnknownSpans();
    RowSpan span;
    if (!RowSpanOf(row, span)) return;
    const QDate day = DateOfDayNumber(WallDayNumber(WallFromUtc(span.start)));
    m_calendar->SetCurSel(QDateTime(day, QTime(0, 0)), true);
    // Called directly, so the grids follow whether or not SetCurSel raises selChanged.
    ShowDay(day);
}

int CRecordingBrowser::ReadFindState() {
    CRecSegmentIndex* index = m_host.HasEngine() ? m_host.SegmentIndex() : nullptr;
    // The result is also kept for FindState(). BROWSE_NO_INDEX matches no scan state, so ListMenu
    // falls to its default case and offers a disabled Start Find.
    m_nFindState = index ? static_cast<int>(index->GetScanState()) : BROWSE_NO_INDEX;
    return m_nFindState;
}

std::vector<BrowseMenuItem> CRecordingBrowser::ListMenu(bool rowSelected, int findState) {
    std::vector<BrowseMenuItem> items;
    items.push_back({ID_BROWSE_PLAY_REC, QStringLiteral("Play REC"), rowSelected});
    items.push_back({0, QString(), true});
    // A stopped scan ends as a finished one: both may start again (the rows are then made
    // anew, never added twice). Without an index there is nothing to start.
    switch (findState) {
    case static_cast<int>(RecScanState::Running):
        // The start, pause and continue entries share one command id; only the text differs, and
        // OnCommand chooses the action from the state it reads itself.
        items.push_back({ID_BROWSE_FIND, QStringLiteral("Pause Find"), true});
        break;
    case static_cast<int>(RecScanState::Paused):
        items.push_back({ID_BROWSE_FIND, QStringLiteral("Continue Find"), true});
        break;
    case static_cast<int>(RecScanState::Stopped):
    case static_cast<int>(RecScanState::Done):
        items.push_back({ID_BROWSE_FIND, QStringLiteral("Start Find"), true});
        break;
    default: items.push_back({ID_BROWSE_FIND, QStringLiteral("Start Find"), false}); break;
    }
    const bool scanning =
        findState == static_cast<int>(RecScanState::Running) || findState == static_cast<int>(RecScanState::Paused);
    items.push_back({ID_BROWSE_STOP_FIND, QStringLiteral("Stop Find"), scanning});
    return items;
}

void CRecordingBrowser::OnListRClick(QPoint globalPos) {
    FlushPendingRows();
    const int row = m_list->GetFirstSelectedItem();
    const std::vector<BrowseMenuItem> items = ListMenu(row >= 0, ReadFindState());
    const int chosen = m_chooseMenu(items, globalPos);
    // The answer is checked against the entries offered, because the chooser can be replaced: an
    // unknown id, a separator or a disabled entry has no effect.
    for (const BrowseMenuItem& item : items)
        if (item.id != 0 && item.id == chosen && item.enabled) {
            OnCommand(chosen);
            break;
        }
}

bool CRecordingBrowser::OnCommand(int id) {
    switch (id) {
    case ID_BROWSE_PLAY_REC: {
        FlushPendingRows();
        const int row = m_list->GetFirstSelectedItem();
        if (row >= 0 && m_host.HasEngine()) PlayRow(row);
        return true;
    }
    case ID_BROWSE_FIND: {
        // Read again here, not taken from the menu, because the scan may have moved on while the
        // menu was open.
        const int state = ReadFindState();
        CRecSegmentIndex* index = m_host.SegmentIndex();
        if (state == BROWSE_NO_INDEX || !index) return true;
        if (state == static_cast<int>(RecScanState::Stopped) || state == static_cast<int>(RecScanState::Done))
            index->StartScan(0);
        else if (state == static_cast<int>(RecScanState::Running))
            index->PauseScan();
        else if (state == static_cast<int>(RecScanState::Paused))
            index->ResumeScan();
        return true;
    }
    case ID_BROWSE_STOP_FIND:
        if (m_host.HasEngine())
            if (CRecSegmentIndex* index = m_host.SegmentIndex()) index->StopScan();
        // True means the command belongs to the browser, even when there was no engine or index to
        // act on.
        return true;
    default: return false;
    }
}
