// Checks a language file against the program's English string table.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "settings/LanguageFile.h"

namespace langcheck {

struct LangCheckReport {
    bool readable = false;                        // false: not a language file at all
    std::string error;                            // why it is not readable
    std::vector<unsigned> missing;                // English ids the file lacks (or leaves empty)
    std::vector<unsigned> extra;                  // ids the English table does not have
    std::vector<unsigned> duplicates;             // ids given more than once
    std::vector<LanguageFile::Problem> problems;  // damaged rows

    // 0 when the file matches the table, 1 when it differs, 2 when unreadable.
    int ExitCode() const;
};

LangCheckReport CheckLanguageFile(const std::string& path);

// One line per finding, then a summary line.
void PrintReport(const std::string& path, const LangCheckReport& report, std::ostream& out);

}  // namespace langcheck
