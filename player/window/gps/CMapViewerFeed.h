// The map viewer feed of the main window: once a second the status timer has it
// build the `VehicleRecord` from the GPS sentence reader's state and the time of
// the block read last, and hand it to the map viewer while the viewer window is
// open. The append latch decides when the viewer starts a new track.
//
// Records are handed over by value, never as a pointer to a record that changes.
// A second without a fix posts nothing, so the track drawn so far stays; the
// first record with a fix after a reset starts a new track and is kept (a clearing
// record, then the record itself).
//
// User-interface thread only; no window.
#pragma once

#include <cstdint>

#include "CMapDlg.h"
#include "Viewer/GISViewerFrame.h"

// Where records go: the open map viewer window.
class IVehicleRecordSink {
public:
    virtual ~IVehicleRecordSink() = default;
    virtual bool IsViewerOpen() = 0;
    // A copy of the record for the viewer's window procedure (WM_VEHICLE_RECORD).
    virtual void PostRecord(VehicleRecord record) = 0;
};

class CMapViewerFeed {
public:
    explicit CMapViewerFeed(IVehicleRecordSink& sink) : sink_(sink) {}

    // One tick of the status timer with an engine: `frameTime` is the time of the
    // block read last (seconds since 1970, shown as local time).
    void FeedVehicleRecord(const CMapDlg& map, int64_t frameTime);
    // Playback restarted, a row or minute chosen, the slider moved: the next record
    // with a fix starts a new track.
    void ResetTrackState() { m_bVehicleSent = 0; }

    int VehicleSent() const { return m_bVehicleSent; }
    const VehicleRecord& Record() const { return m_vehicleRecord; }

    // Local date and time fields of a record; date 0 and hour, minute, second -1
    // when the time has no local form.
    static void FillTimeFields(int64_t frameTime, VehicleRecord* record);

private:
    IVehicleRecordSink& sink_;
    VehicleRecord m_vehicleRecord{};
    int32_t m_bVehicleSent = 0;
};
