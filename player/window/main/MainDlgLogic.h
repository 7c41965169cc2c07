#pragma once
// The main dialog's arithmetic and texts, apart from any window so that tables can test them:
// the speed steps, the status texts of the one-second timer, the slider's per mille, and the
// built-in update record with its address.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "updatecommon/UpdateRecord.h"

// The rate one step faster or slower than `rate` in the table of `videoMode` (NTSC for mode 10,
// PAL otherwise). A rate matches a step within 0.2 pictures per second, both ends included.
// The NTSC table lists 28 before 25; stepping goes to the next rate in the button's direction,
// so "Fast forward" never slows playback and "Slow motion" never speeds it up. At either end
// the rate stays; a rate that matches no step goes to the nearest step in the direction (and
// stays when there is none).
double NextSpeedStep(double rate, std::int32_t videoMode, bool faster);

// Whether the sound may be switched: the playing rate is the stream's rate (within 0.2).
bool IsAtStreamRate(double rate, double streamFps);

// "Bit Rate: %d kbit/s" of the bytes of one second (bytes * 8 / 1024, cut towards zero).
std::string BitRateText(std::int32_t bytes);
// "%d fps".
std::string FrameRateText(std::int32_t frames);
// "%10.2f Km/Hr".
std::string SpeedText(double kmh);
// "%3.5f N %3.5f E" and the other hemispheres: latitude above 0 is N (else S), longitude above
// 0 is E (else W); each printed as its absolute value plus 1e-7.
std::string PositionText(double latitude, double longitude);
// The slider's per mille of a reader position; nothing when the total is 0 or less (the slider
// then stays where it is).
std::optional<int> SliderPermille(std::int32_t position, std::int32_t total);

struct OpenResult;       // engine/EngineValues.h
struct ReaderEndReport;  // engine/EngineValues.h

// What the box says when a recording could not be opened: the engine's reason and the file
// (and block) where it met it, in the current language.
std::string OpenFailureText(const OpenResult& result);

// What the box says when playback ended by itself: the reader's end reason and the range
// position of the last block it read (as posted with WM_REC_PLAYBACK_ENDED), then the file (and
// block) where it ended when the report names one, in the current language; nothing for an end
// that needs no word (stopped, none, or a reason the engine does not know). A reader that holds
// having lost blocks (cut or unreadable end file, blocks stepped over) is told with the file
// and the count of each loss.
std::optional<std::string> PlaybackEndText(ReaderEndReport end);

// The pane's note while the reader steps over blocks it cannot read (`skipped` so far); empty
// for none.
std::string SkippingNote(std::int64_t skipped);

// The update record compiled into the program: key, version and address joined by one blank.
std::string BuiltInUpdateRecord();
// The record's scanner and the address parser are the ones the updater uses too.
using vistrel::ParseUpdateAddress;
using vistrel::SplitUpdateRecord;
using vistrel::UpdateAddress;
