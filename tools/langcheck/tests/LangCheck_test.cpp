#include "LangCheck.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "settings/EnglishStrings.h"

namespace fs = std::filesystem;

namespace {

// Every English id as "<id>\tx", except those in skip.
std::string FullFile(const std::vector<unsigned>& skip = {}) {
    std::string text = std::string(LanguageFile::kMagic) + "\n";
    for (const EnglishStringRow& row : EnglishStringTable())
        if (std::find(skip.begin(), skip.end(), row.id) == skip.end()) text += std::to_string(row.id) + "\tx\n";
    return text;
}

struct CheckRow {
    const char* name;
    std::string bytes;
    int exitCode;
    std::vector<unsigned> missing;
    std::vector<unsigned> extra;
    std::vector<unsigned> duplicates;
    std::size_t problems;
};

void PrintTo(const CheckRow& row, std::ostream* os) { *os << row.name; }

class LangCheck : public ::testing::TestWithParam<CheckRow> {};

TEST_P(LangCheck, ReportsDifferencesFromEnglish) {
    const CheckRow& row = GetParam();
    testsupport::TempDir tmp("langcheck");
    const fs::path dir = tmp.Path();
    const fs::path file = dir / "zh_CN.dll";
    std::ofstream(file, std::ios::binary) << row.bytes;

    const langcheck::LangCheckReport report = langcheck::CheckLanguageFile(file.string());
    EXPECT_EQ(report.ExitCode(), row.exitCode) << report.error;
    EXPECT_EQ(report.missing, row.missing);
    EXPECT_EQ(report.extra, row.extra);
    EXPECT_EQ(report.duplicates, row.duplicates);
    EXPECT_EQ(report.problems.size(), row.problems);

    std::ostringstream out;
    langcheck::PrintReport(file.string(), report, out);
    EXPECT_NE(out.str().find(file.string()), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LangCheck,
    ::testing::Values(
        CheckRow{"Complete", FullFile(), 0, {}, {}, {}, 0},
        CheckRow{"MissingAndEmpty", FullFile({130, 173}) + "173\t\n", 1, {130, 173}, {}, {}, 0},
        CheckRow{"ExtraIds", FullFile() + "123\tunused\n999\tstray\n", 1, {}, {123, 999}, {}, 0},
        CheckRow{"Duplicate", FullFile() + "101\tagain\n", 1, {}, {}, {101}, 0},
        // The texts of the snapshot, export and updater failures are translated too.
        CheckRow{"LatestTextsMissing", FullFile({424, 425, 426}), 1, {424, 425, 426}, {}, {}, 0},
        // And those of failed settings, card-file and backup-folder writes.
        CheckRow{"WriteFailureTextsMissing",
                 FullFile({446, 447, 448, 449, 450, 451}),
                 1,
                 {446, 447, 448, 449, 450, 451},
                 {},
                 {},
                 0},
        // And what playback, the copy and the export could not play or read.
        CheckRow{"LossTextsMissing",
                 FullFile({461, 462, 463, 464, 465, 466, 467, 468}),
                 1,
                 {461, 462, 463, 464, 465, 466, 467, 468},
                 {},
                 {},
                 0},
        // And those of the card format's refusals and of what a format did.
        CheckRow{
            "CardFormatTextsMissing", FullFile({470, 472, 476, 483, 488}), 1, {470, 472, 476, 483, 488}, {}, {}, 0},
        // And those of the updater's start on its program folder and its repair.
        CheckRow{"UpdaterStartTextsMissing",
                 FullFile({500, 501, 502, 503, 504, 505, 506}),
                 1,
                 {500, 501, 502, 503, 504, 505, 506},
                 {},
                 {},
                 0},
        // And those of the backup window and its boxes.
        CheckRow{"BackupTextsMissing",
                 FullFile({520, 521, 522, 523, 524, 525}),
                 1,
                 {520, 521, 522, 523, 524, 525},
                 {},
                 {},
                 0},
        CheckRow{"DamagedRow", FullFile({140}) + "140\tbad\\q\n", 1, {140}, {}, {}, 1},
        CheckRow{"NotALanguageFile",
                 "\x7f"
                 "ELF junk",
                 2,
                 {},
                 {},
                 {},
                 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
