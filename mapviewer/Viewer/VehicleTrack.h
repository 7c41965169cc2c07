// The vehicle's current record and its track: the records received with the
// append flag set, oldest first. The renderer draws the track and its start pin
// from here; the window feeds it.
#pragma once

#include <cstdint>

#include "Canvas.h"
#include "GISViewerFrame.h"

enum { TRACK_CAPACITY = 28800 };  // eight hours at one record a second

// World point of a record: trunc(degrees x 100000), with positions that no map can
// hold (not a number, beyond the 32-bit world) kept at the world's edge.
TPoint RecordWorldPoint(const VehicleRecord& record);

const VehicleRecord& GetCurrentRecord();
// The record becomes the current one and is appended to the track. When the track
// is full the oldest record gives way. No frame is drawn here.
void AppendTrackRecord(const VehicleRecord& record);
// Zeroes the current record and empties the track.
void ClearTrack();
int GetTrackCount();
// Record i of the track, oldest first; null outside 0 .. count - 1.
const VehicleRecord* GetTrackRecord(int i);
