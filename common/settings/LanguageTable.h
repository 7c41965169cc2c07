// The interface languages: the table of languages a language file may exist
// for, the five languages the settings number by index, and LoadLangString,
// through which every window loads its texts.
#pragma once

#include <QString>

#include <cstdint>
#include <string>

#include "SystemLanguage.h"

struct LanguageEntry {
    LangId langId;               // 0 ends the table
    std::uint32_t commandId;     // 22780 + row
    std::uint32_t available;     // 1 when the language can be selected
    const char* localeName;      // language file name without ".dll"
    std::uint32_t codePage;      // carried along, not used here
    std::uint32_t nameStringId;  // 350 + row, carried along, not used here
};

inline constexpr int kLanguageRows = 40;

// 40 rows and the end row of zeros. `available` is changed only by the scan
// (CAppSettings::SelectLanguage, CAppSettings::ResetLanguageTable) on the
// user-interface thread.
extern LanguageEntry g_LanguageTable[kLanguageRows + 1];

// Language index of the settings (key Language) to language id.
inline constexpr int kLanguageIndexCount = 5;
inline constexpr LangId kLanguageIndexTable[kLanguageIndexCount] = {1033, 2052, 1028, 1049, 1041};

// The language id of a language index, 0 for an index outside 0..4.
LangId LangIdOfIndex(int index);
// The language index of a language id, -1 for a language without index.
int IndexOfLangId(LangId langId);

// The language selected last; 0 before the first selection. Written by
// CAppSettings::SelectLanguage on the user-interface thread.
extern LangId g_langId;
// Set by the first CAppSettings::SelectLanguage: the folder is scanned once.
extern bool g_bLanguagesScanned;

// The text of a string id in the current language, falling back to the
// English table for an id the language file lacks or leaves empty; empty when
// neither has it. Safe on any thread, also while the language changes.
QString LoadLangString(unsigned id);

// The language file in use, "" while the English table is.
std::string CurrentLanguageFilePath();

// The name under which the scan found the language file of a row ("" when it
// found none).
std::string FoundLanguageFileName(int row);

// Back to the state before the first selection: English table, nothing
// scanned, g_langId 0, only English available. For tests, which run many
// starts in one process.
void ResetLanguageState();
