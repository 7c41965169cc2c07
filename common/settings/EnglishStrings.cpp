/*
 * Supplies the built-in English text for a string id from a constant table, found by binary
 * search. LoadLangString in LanguageTable.cpp turns to it when no language file is in use or when
 * that file has no text for the id. The table never changes while the program runs, so several
 * threads can read it without a lock. The search relies on ascending ids: a row 123 appended after
 * 426 would not be found, because the search for 123 would stop at row 126.
 */
#include "EnglishStrings.h"

#include <algorithm>
#include <array>

namespace {

// Texts are kept exactly as the windows have always shown them, spelling
// included ("Russion", "Version Infor"): translations are keyed to them.
constexpr std::array kTable{
    EnglishStringRow{101, "About Vistrel"},
    EnglishStringRow{102, "ID"},
    EnglishStringRow{103, "StartTime"},
    EnglishStringRow{104, "EndTime"},
    EnglishStringRow{105, "TotalRecTime"},
    EnglishStringRow{106, "Play/Pause"},
    EnglishStringRow{107, "Stop"},
    EnglishStringRow{108, "Fast forward"},
    EnglishStringRow{109, "Slow motion"},
    EnglishStringRow{110, "The Utility"},
    EnglishStringRow{111, "Turn on/off the frame rate display"},
    EnglishStringRow{112, "Turn on/off the bit rate display"},
    EnglishStringRow{113, "Turn on/off the Sound"},
    EnglishStringRow{114, "BackUp"},
    EnglishStringRow{115, "180\u00B0 image rotation"},
    EnglishStringRow{116, "Minimize the Vistrel"},
    EnglishStringRow{117, "Exit the Vistrel"},
    EnglishStringRow{118, "CF Format"},
    EnglishStringRow{119, "Synchronize Time"},
    EnglishStringRow{120, "Language"},
    EnglishStringRow{121, "Path"},
    EnglishStringRow{122, "Browse"},
    EnglishStringRow{126, "Synchronize"},
    EnglishStringRow{127, "English"},
    EnglishStringRow{128, "Simplified Chinese"},
    EnglishStringRow{129, "Traditional Chinese"},
    EnglishStringRow{130, "Format"},
    EnglishStringRow{134, "Image Set"},
    EnglishStringRow{135, "Snapshot successful"},
    EnglishStringRow{136, "Snapshot failed.  The save path does not exist."},
    EnglishStringRow{137, "Snapshot"},
    EnglishStringRow{138, "Backup Mode"},
    EnglishStringRow{139, "Compression"},
    EnglishStringRow{140, "Select"},
    EnglishStringRow{141, "The selected time frame does not contain any data!"},
    EnglishStringRow{142, "Not enough disc space!"},
    EnglishStringRow{143, "Path error!"},
    EnglishStringRow{144, "Format error!"},
    EnglishStringRow{145, "Click 'YES'to continue, or 'NO' to cancel"},
    EnglishStringRow{148, "AVI file backup failed!"},
    EnglishStringRow{149, "Set Frame Rate"},
    EnglishStringRow{150, "Rate"},
    EnglishStringRow{151, "Set"},
    EnglishStringRow{153, "Standard Speed"},
    EnglishStringRow{154, "System Set"},
    EnglishStringRow{155, "Language Set"},
    EnglishStringRow{156, "Time"},
    EnglishStringRow{157, "CF Card Set"},
    EnglishStringRow{158, "FPS"},
    EnglishStringRow{159, "Japanese"},
    EnglishStringRow{160, "Russion"},
    EnglishStringRow{161, "From CF Card"},
    EnglishStringRow{162, "From Disk"},
    EnglishStringRow{163, "Back to"},
    EnglishStringRow{164, "Please insert CF Card!!"},
    EnglishStringRow{169, "Version Infor"},
    EnglishStringRow{170, "Nevrato Version:"},
    EnglishStringRow{171, "Firmware Version:"},
    EnglishStringRow{172, "Date:"},
    EnglishStringRow{173, "Map"},
    // Texts added since (%1, %2: what the window puts in).
    EnglishStringRow{401, "The recording could not be opened: %1"},
    EnglishStringRow{402, "no recording was chosen"},
    EnglishStringRow{403, "a file of the recording cannot be found or opened"},
    EnglishStringRow{404, "no file of the recording holds a recorded block"},
    EnglishStringRow{405, "the recorded range is damaged"},
    EnglishStringRow{406, "a file of the recording cannot be read"},
    EnglishStringRow{407, "no picture standard was chosen"},
    EnglishStringRow{408, "the recording holds no picture to play"},
    EnglishStringRow{409, "the video pane cannot show pictures"},
    EnglishStringRow{410, "there is no sound output device"},
    EnglishStringRow{411, "there is not enough memory"},
    EnglishStringRow{412, "playback could not be started"},
    EnglishStringRow{413, "File: %1"},
    EnglishStringRow{414, "File: %1, block %2"},
    EnglishStringRow{420, "Playback stopped at block %1 of the recording: %2."},
    EnglishStringRow{421, "no file of the recording can be read any more"},
    EnglishStringRow{422, "a file of the recording could not be opened (was the card taken out?)"},
    EnglishStringRow{423, "the recording is damaged here and cannot be read further"},
    EnglishStringRow{424, "Snapshot failed."},
    EnglishStringRow{425, "Nothing was kept under %1."},
    EnglishStringRow{426, "Updates are not set up in this build: it was given no publisher key."},
};

}  // namespace

// The span refers to the table itself and copies nothing. The table and its texts last as long as
// the program, so a caller may keep the span or a text pointer without owning either.
std::span<const EnglishStringRow> EnglishStringTable() { return kTable; }

const char* EnglishString(unsigned id) {
    // Finds the first row whose id is not below the one asked for. For 122 that is the row
    // "Browse"; for 123 it is row 126, the next one present; for 427 no row is left and the result
    // is end(). The comparison takes a row and a bare number, so no dummy row has to be built for
    // the search.
    const auto it = std::lower_bound(kTable.begin(), kTable.end(), id,
                                     [](const EnglishStringRow& row, unsigned key) { return row.id < key; });
    // The end test must come first, since end() may not be dereferenced. The id test then turns
    // away gaps: 123 landed on row 126, so the answer is nullptr, not the neighbour's text.
    // LoadLangString makes an empty QString of that nullptr, so a caller that uses this function
    // directly has to check for it.
    return (it != kTable.end() && it->id == id) ? it->text : nullptr;
}
