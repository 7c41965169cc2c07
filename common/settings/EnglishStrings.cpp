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
};

}  // namespace

std::span<const EnglishStringRow> EnglishStringTable() { return kTable; }

const char* EnglishString(unsigned id) {
    const auto it = std::lower_bound(kTable.begin(), kTable.end(), id,
                                     [](const EnglishStringRow& row, unsigned key) { return row.id < key; });
    return (it != kTable.end() && it->id == id) ? it->text : nullptr;
}
