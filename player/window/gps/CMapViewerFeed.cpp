#include "CMapViewerFeed.h"

#include <ctime>
#include <limits>

void CMapViewerFeed::FillTimeFields(int64_t frameTime, VehicleRecord* record) {
    std::tm local{};
    const bool fits =
        frameTime >= std::numeric_limits<std::time_t>::min() && frameTime <= std::numeric_limits<std::time_t>::max();
    const std::time_t t = fits ? std::time_t(frameTime) : 0;
    if (fits && localtime_r(&t, &local)) {
        record->date = (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
        record->hour = local.tm_hour;
        record->minute = local.tm_min;
        record->second = local.tm_sec;
    } else {
        record->date = 0;
        record->hour = record->minute = record->second = -1;
    }
}

void CMapViewerFeed::FeedVehicleRecord(const CMapDlg& map, int64_t frameTime) {
    const bool viewer = sink_.IsViewerOpen();
    VehicleRecord& r = m_vehicleRecord;
    FillTimeFields(frameTime, &r);
    if (!map.FixValid()) {
        // No position this second: the record says so, but the viewer keeps the
        // track it has (a cleared track would lose everything driven so far).
        r.longitude = r.latitude = r.speed = r.heading = 0;
        r.append = 0;
        return;
    }
    const MapPageFields& f = map.Fields();
    r.longitude = float(f.map_y);
    r.latitude = float(f.map_x);
    r.speed = float(f.SpeedBar);
    r.heading = float(f.AngleBar);
    if (!viewer) return;  // neither the flag nor the latch changes
    if (m_bVehicleSent == 0) {
        // A new track: cleared first, then this record is its first point.
        VehicleRecord clear = r;
        clear.append = 0;
        sink_.PostRecord(clear);
        m_bVehicleSent = 1;
    }
    r.append = 1;
    sink_.PostRecord(r);
}
