// The Mapvane library's interface to the programs that show the map viewer: the
// frame object that opens the viewer window, the vehicle record the caller hands
// to it once a second and the message number under which the window takes it.
//
// Everything here is called on the user-interface thread. The viewer is one
// window per process and keeps all its state inside the library; it starts no
// threads and never calls back into its caller.
#pragma once

#include <cstdint>

#define MAPVANE_API __attribute__((visibility("default")))

class QWidget;

// The record the main program hands over once a second (nine little-endian
// 32-bit fields).
struct VehicleRecord {
    float longitude;  // degrees, east positive
    float latitude;   // degrees, north positive
    float speed;      // km/h
    float heading;    // degrees, the direction of travel
    int32_t date;     // year * 10000 + month * 100 + day
    int32_t hour;
    int32_t minute;
    int32_t second;
    int32_t append;  // 0: clear the track and keep nothing of this record; else append it
};
static_assert(sizeof(VehicleRecord) == 36, "VehicleRecord is nine 32-bit fields");

// The window procedure's number for a vehicle record (WM_USER + 1). The record
// always travels by value: a caller that queues records through its own window
// messages keeps a copy per message and hands it over with DeliverVehicleRecord.
constexpr uint32_t WM_VEHICLE_RECORD = 0x0400 + 1;

class MAPVANE_API CGISViewerFrame {
public:
    CGISViewerFrame();
    CGISViewerFrame(const CGISViewerFrame&);
    CGISViewerFrame& operator=(const CGISViewerFrame&);
    // An open viewer window stays open.
    virtual ~CGISViewerFrame();

    // Opens the viewer window on a map folder (null: the folder "Map" beside the
    // running program), owned by `owner` (may be null). Does nothing while the
    // window is open.
    void OpenViewFrame(QWidget* owner, const char* mapFolder);
    // The viewer window, or null while none exists (before the first open and
    // after every close).
    QWidget* GetViewFrameHandle();
    // Hands a copy of `record` to the viewer window's procedure as WM_VEHICLE_RECORD.
    // False when `window` is not the open viewer window (closed meanwhile); the
    // handle is compared, never used.
    bool DeliverVehicleRecord(QWidget* window, const VehicleRecord& record);
};
