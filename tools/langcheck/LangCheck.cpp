/*
 * Compares a loaded language file with the English table in both directions and prints what
 * differs. CheckLanguageFile fills one report, and ExitCode and PrintReport then work from that
 * report alone, without reading the file again.
 */
#include "LangCheck.h"

#include "settings/EnglishStrings.h"

namespace langcheck {

int LangCheckReport::ExitCode() const {
    if (!readable) return 2;
    return (missing.empty() && extra.empty() && duplicates.empty() && problems.empty()) ? 0 : 1;
}

LangCheckReport CheckLanguageFile(const std::string& path) {
    LangCheckReport report;
    const auto file = LanguageFile::Load(path, &report.error);
    // Load was given report.error for its reason, and readable is still false here, so ExitCode
    // gives 2.
    if (!file) return report;
    report.readable = true;
    // An absent id and one with an empty text both come out empty, so a row of just "173" and a
    // tab counts as missing, not as extra.
    for (const EnglishStringRow& row : EnglishStringTable())
        if (file->Text(row.id).empty()) report.missing.push_back(row.id);
    for (const auto& [id, text] : file->Texts())
        if (!EnglishString(id)) report.extra.push_back(id);
    report.duplicates = file->Duplicates();
    report.problems = file->Problems();
    return report;
}

void PrintReport(const std::string& path, const LangCheckReport& report, std::ostream& out) {
    // An unreadable file gets one line and no summary, because its zero counts would look like a
    // full match.
    if (!report.readable) {
        out << path << ": " << report.error << "\n";
        return;
    }
    for (const auto& p : report.problems) out << path << ":" << p.line << ": damaged row: " << p.what << "\n";
    for (unsigned id : report.missing)
        out << path << ": missing " << id << " (English: \"" << EnglishString(id) << "\")\n";
    for (unsigned id : report.extra) out << path << ": extra " << id << " (not in the English table)\n";
    for (unsigned id : report.duplicates) out << path << ": duplicate " << id << " (the first row counts)\n";
    out << path << ": " << report.missing.size() << " missing, " << report.extra.size() << " extra, "
        << report.duplicates.size() << " duplicate, " << report.problems.size() << " damaged\n";
}

}  // namespace langcheck
