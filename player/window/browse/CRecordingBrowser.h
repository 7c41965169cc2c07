#pragma once
// The browsing half of the main dialog: the recordings list, the month calendar and the hour
// and minute grids over the segment index and the time seeker.
//
// The main dialog creates and lays out the four controls and hands them to the browser, which
// wires their clicks, keeps the day's availability maps and colours the grids, fills the list
// as the segment index's view (ISegmentListView), offers the list's popup menu with the
// "Find" commands, and turns a minute click or a row double-click into a seek.
//
// Threads: everything runs on the user-interface thread. The segment index calls the view
// from its scan thread through the call gate; a view call that arrives on another thread is
// carried over the gate here as well, so the list, the maps, the grids and the calendar marks
// are only ever touched by the user-interface thread. The browser never waits for the scan
// itself: the index's own waits (a new start, a stop, its destruction) are dispatching waits
// that keep serving these calls.
//
// Rows reach the list in batches: the scan adds one row per gate call, and a list that laid
// itself out and painted after every one of them would hold both threads up (each layout
// walks every row). New rows wait in the browser for at most kRowFlushMs and then go into the
// list together; the row count the index sees includes them, and every handler that reads the
// list takes them in first. The main dialog deletes the rows (Stop) with ClearSegmentRows, not
// through the list itself, so that no waiting row turns up afterwards.
#include <QDate>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "AvailabilityMap.h"
#include "IBrowseHost.h"
#include "engine/ISegmentListView.h"

class CColorListCtrl;
class CGridCtrl;
class CMonthCalCtrlEx;

// Commands of the recordings list's popup menu; the main dialog's command handler passes
// them to CRecordingBrowser::OnCommand.
inline constexpr int ID_BROWSE_PLAY_REC = 3001;
inline constexpr int ID_BROWSE_FIND = 3002;  // start, pause or continue the scan
inline constexpr int ID_BROWSE_STOP_FIND = 3003;

// Scan state as the menu reads it: the index's state, or -1 without an engine or index.
inline constexpr int BROWSE_NO_INDEX = -1;

struct BrowseMenuItem {
    int id = 0;  // 0: a separator
    QString text;
    bool enabled = true;
    bool operator==(const BrowseMenuItem&) const = default;
};

class CRecordingBrowser : public ISegmentListView {
public:
    // Shows a popup menu at a global position and returns the chosen command, 0 for none.
    using MenuChooser = std::function<int(const std::vector<BrowseMenuItem>& items, QPoint globalPos)>;

    // The controls belong to the main dialog and must outlive the browser.
    CRecordingBrowser(IBrowseHost& host, CColorListCtrl* list, CMonthCalCtrlEx* calendar, CGridCtrl* hourGrid,
                      CGridCtrl* minuteGrid);
    ~CRecordingBrowser() override;
    CRecordingBrowser(const CRecordingBrowser&) = delete;
    CRecordingBrowser& operator=(const CRecordingBrowser&) = delete;

    // Grid set-up, once when the dialog starts (sizes, texts, fonts and colours of the cells).
    void SetUpHourGrid();
    void SetUpMinuteGrid();

    // A recording was opened: both maps, the calendar marks and the grid colours are cleared,
    // the selected hour and minute go back to 0 (the hour grid's mark stays where it is).
    void ResetBrowseMaps();
    // Rebuilds the day map from every row: the whole range green, the segments red on top.
    void ShowDay(const QDate& day);
    void ColourMinuteGrid();
    void ColourHourGrid();
    // Marks every calendar day from first to last, both included.
    void MarkDays(const QDate& first, const QDate& last);
    // Seeks to the minute of the day chosen in the calendar (reopening a stopped engine).
    void SeekToGridMinute(int hour, int minute);

    // Handlers of the controls (wired by the constructor; public for the main dialog's
    // keyboard paths and for tests).
    void OnHourGridClick();
    void OnMinuteGridClick();
    void OnCalendarChange();
    void OnListDblClk();
    void OnListRClick(QPoint globalPos);
    // The popup menu's commands; false for a command that is not the browser's.
    bool OnCommand(int id);

    // The popup menu for a selection and a scan state.
    static std::vector<BrowseMenuItem> ListMenu(bool rowSelected, int findState);
    // Replaces the popup menu (tests pick an item instead of a person).
    void SetMenuChooser(MenuChooser chooser);

    // Puts rows that wait for the next batch into the list now.
    void FlushPendingRows();
    bool HasPendingRows() const { return !m_pendingRows.isEmpty(); }
    static constexpr unsigned kRowFlushMs = 50;

    // ISegmentListView: any thread; carried out on the user-interface thread.
    int GetSegmentRowCount() override;
    void AddSegmentRow(int image, const SegmentRowTexts& texts) override;
    void ClearSegmentRows() override;
    void MarkRecordedSpan(std::int32_t start, std::int32_t end) override;

    const AvailabilityMap& DayMap() const { return m_dayMap; }
    int SelectedHour() const { return m_nSelHour; }
    int SelectedMinute() const { return m_nSelMinute; }
    int FindState() const { return m_nFindState; }

private:
    // The stored span of a row (UTC seconds), when known.
    struct RowSpan {
        std::int32_t start = 0;
        std::int32_t end = 0;
        bool known = false;
    };

    int ReadFindState();
    void LearnUnknownSpans();
    bool RowSpanOf(int row, RowSpan& span) const;
    bool ReadRowPosition(int row, std::int32_t& file, std::int32_t& block) const;
    void PlayRow(int row);
    void MarkRecordedSpanHere(std::int32_t start, std::int32_t end);
    WallTime SelectedDayStart() const;

    class FlushTimer;

    IBrowseHost& m_host;
    CColorListCtrl* const m_list;
    CMonthCalCtrlEx* const m_calendar;
    CGridCtrl* const m_hourGrid;
    CGridCtrl* const m_minuteGrid;
    QObject m_connections;  // context of the control connections: they end with the browser
    MenuChooser m_chooseMenu;

    AvailabilityMap m_dayMap;
    AvailabilityMap m_spanMap;
    int m_nSelHour = 0;
    int m_nSelMinute = 0;
    int m_nFindState = BROWSE_NO_INDEX;
    std::vector<RowSpan> m_rowSpans;  // one per row, those waiting for the list included
    QList<QPair<int, QStringList>> m_pendingRows;
    std::unique_ptr<FlushTimer> m_flushTimer;
};
