#pragma once
// Stands in for the main dialog in the browser's tests: a widget holding the recordings list,
// the calendar and both grids, the browser over them, and the segment index and time seeker
// of an opened ring. The engine is a pair of flags and counters.
#include <QCoreApplication>
#include <QEventLoop>
#include <QTest>
#include <QThread>
#include <QWidget>

#include <memory>
#include <vector>

#include "CRecordingBrowser.h"
#include "controls/CColorListCtrl.h"
#include "controls/CGridCtrl.h"
#include "controls/CMonthCalCtrlEx.h"
#include "engine/CRecSegmentIndex.h"
#include "engine/CRecTimeSeeker.h"
#include "rec/RecRingInfo.h"

inline void ShowAndWaitExposed(QWidget& widget) {
    widget.show();
    (void)QTest::qWaitForWindowExposed(&widget);
}

class BrowseTestHost : public QWidget, public IBrowseHost {
public:
    BrowseTestHost() {
        resize(1024, 768);
        list = new CColorListCtrl(this);
        const char* titles[8] = {"ID",
                                 "StartTime",
                                 "EndTime",
                                 "TotalRecTime",
                                 "StartFileInfoIndex",
                                 "StartUnitIndex",
                                 "EndFileInfoIndex",
                                 "EndUnitIndex"};
        const int widths[8] = {50, 130, 130, 130, 0, 0, 0, 0};
        for (int c = 0; c < 8; ++c) list->InsertColumn(c, QString::fromLatin1(titles[c]), widths[c]);
        list->setGeometry(806, 47, 204, 444);
        calendar = new CMonthCalCtrlEx(this);
        calendar->setGeometry(806, 508, 204, 133);
        hours = new CGridCtrl(this);
        hours->setGeometry(15, 600, 600, 40);
        minutes = new CGridCtrl(this);
        minutes->setGeometry(15, 660, 600, 16);
        browser = std::make_unique<CRecordingBrowser>(*this, list, calendar, hours, minutes);
        browser->SetUpMinuteGrid();
        browser->SetUpHourGrid();
    }
    ~BrowseTestHost() override { Close(); }

    // Pumps the event loop until the scan has ended and its rows are in the list.
    void WaitForScanAndRows() {
        while (!(index && index->GetScanState() == RecScanState::Done && !browser->HasPendingRows())) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            QThread::msleep(1);
        }
    }
    // Opens a ring the way the main dialog does: maps cleared, seeker and index attached, the
    // scan started (when asked).
    void Open(const RecRingInfo& ring, bool startScan = true) {
        Close();
        browser->ResetBrowseMaps();
        engine = true;
        running = true;
        seeker = std::make_unique<CRecTimeSeeker>();
        seeker->AttachRing(&ring);
        index = std::make_unique<CRecSegmentIndex>(browser.get());
        index->AttachRing(&ring);
        if (startScan) index->StartScan(0);
    }
    // Stop: the index goes (waiting for its scan), the rows are deleted.
    void Close() {
        index.reset();
        seeker.reset();
        engine = false;
        if (browser) browser->ClearSegmentRows();
    }

    bool HasEngine() override { return engine; }
    bool IsEngineRunning() override { return running; }
    void RestartEngine() override {
        ++restarts;
        running = true;
    }
    void ResetTrackState() override { ++trackResets; }
    CRecTimeSeeker* TimeSeeker() override { return engine ? seeker.get() : nullptr; }
    CRecSegmentIndex* SegmentIndex() override { return engine ? index.get() : nullptr; }

    CColorListCtrl* list = nullptr;
    CMonthCalCtrlEx* calendar = nullptr;
    CGridCtrl* hours = nullptr;
    CGridCtrl* minutes = nullptr;
    std::unique_ptr<CRecTimeSeeker> seeker;
    std::unique_ptr<CRecSegmentIndex> index;
    std::unique_ptr<CRecordingBrowser> browser;
    bool engine = false;
    bool running = false;
    int restarts = 0;
    int trackResets = 0;
};
