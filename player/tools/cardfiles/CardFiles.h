#pragma once
// The recorder's frame-rate file (System/Programs/RecRate: ASCII digits, no line end) and its
// clock file (System/Programs/Updates/time.cfg: one shell line that sets the clock). Folder and
// file names on the card are matched by the card's one rule (CardFolder); missing folders are
// created; a symbolic link on the way is never followed (the file is then neither read nor
// written).
#include "card/CardFolder.h"

#include <ctime>
#include <filesystem>
#include <string>

// Positions of the rate list and the rates they write: 30, 25, 20, 10, 5, 4, 2, 1.
constexpr int RATE_LIST_SIZE = 8;

// The rate stored on the card at `root`, 0 when there is none: the leading decimal integer of
// the file's first line (blanks skipped, optional sign; no digits give 0).
int ReadRecordRate(const std::filesystem::path& root);
// 30 -> 0, 25 -> 1, 20 -> 2, 10 -> 3, 5 -> 4, 4 -> 5, 2 -> 6, 1 -> 7, anything else -> 0.
int RateToIndex(int rate);
// The rate text of a list position; positions outside 0..7 give "30".
std::string IndexToRateText(int position);

// The clock line for the UTC time two minutes after `now`, seconds dropped:
// "date MMDDhhmmYYYY; hwclock -w".
std::string TimeConfigLine(std::time_t now);

// Writes `text` as the whole RecRate file (creating System/Programs where missing), below the
// card's root held open as `rootFd` (`root` names it in texts): the card settings write the card
// they checked, the way the format does.
vistrel::CardFileResult WriteRecordRateFile(int rootFd, const std::filesystem::path& root, const std::string& text);
vistrel::CardFileResult WriteTimeConfigFile(int rootFd, const std::filesystem::path& root, std::time_t now);
// The same from the root by its path (opened without following a link).
vistrel::CardFileResult WriteRecordRateFile(const std::filesystem::path& root, const std::string& text);
// Writes TimeConfigLine(now) as the whole time.cfg (creating System/Programs/Updates where missing).
vistrel::CardFileResult WriteTimeConfigFile(const std::filesystem::path& root, std::time_t now);
