// The program's own string table: the English texts of every string id the
// windows load. Language files translate these same ids.
#pragma once

#include <span>

struct EnglishStringRow {
    unsigned id;
    const char* text;  // UTF-8
};

// Lowest and highest id the windows use (the texts every language file has known end at
// 173; those added since start at 401).
inline constexpr unsigned kFirstStringId = 101;
inline constexpr unsigned kLastStringId = 525;

// Rows in ascending id order. Ids in the range that no window gives a text
// for are absent.
std::span<const EnglishStringRow> EnglishStringTable();

// The English text of id, or nullptr when the table has none.
const char* EnglishString(unsigned id);
