// Helpers shared by the settings tests: a program folder of their own and
// language files written at test time.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "EnglishStrings.h"
#include "LanguageFile.h"
#include "LanguageTable.h"
#include "testsupport/TempDir.h"

namespace settingstest {

namespace fs = std::filesystem;

inline void WriteText(const fs::path& p, const std::string& bytes) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << bytes;
}

inline std::string ReadText(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The translated text that LanguageFileText gives an id.
inline std::string Translated(const std::string& tag, unsigned id) { return "[" + tag + "] " + EnglishString(id); }

// A language file holding every English id, translated as "[tag] English",
// except skipId (0: none).
inline std::string LanguageFileText(const std::string& tag, unsigned skipId = 0) {
    std::string text = std::string(LanguageFile::kMagic) + "\n# " + tag + "\n";
    for (const EnglishStringRow& row : EnglishStringTable()) {
        if (row.id == skipId) continue;
        text += std::to_string(row.id) + "\t" + Translated(tag, row.id) + "\n";
    }
    return text;
}

// Every test starts from a process that has selected nothing yet.
inline void FreshLanguageState(LangId systemLanguage) {
    ResetLanguageState();
    SetSystemLanguageProvider([systemLanguage] { return systemLanguage; });
}

}  // namespace settingstest
