/*
 * Turns the session's POSIX locale name into a language id of g_LanguageTable. SystemLangId asks
 * the installed provider first; without one it hands the locale variable to LangIdFromPosixLocale.
 * That function narrows step by step: Chinese by territory, an exact row, an alias, the first row
 * of the language, and finally English.
 */
#include "SystemLanguage.h"

#include <cstdlib>
#include <string>

#include "LanguageTable.h"
#include "profile/AsciiCase.h"

namespace {

SystemLanguageProvider& Provider() {
    static SystemLanguageProvider provider;
    return provider;
}

constexpr auto SameNoCase = vistrel::EqualsIgnoringAsciiCase;

LangId RowLangId(std::string_view localeName) {
    for (const LanguageEntry* row = g_LanguageTable; row->langId != 0; ++row)
        if (SameNoCase(row->localeName, localeName)) return row->langId;
    return 0;
}

// POSIX language codes whose row in the language table is spelled otherwise.
struct Alias {
    std::string_view language;
    LangId langId;
};
constexpr Alias kAliases[] = {
    {"ja", 1041},  // jp_JP
    {"cs", 1029},  // cz_CZ
    {"uk", 1058},  // ua_UA
    {"eu", 1069},  // ba_BA
    {"no", 1044},  // nb_NO
    {"es", 1034},  // es_ES_T
};

}  // namespace

void SetSystemLanguageProvider(SystemLanguageProvider provider) { Provider() = std::move(provider); }

LangId SystemLangId() {
    if (Provider()) return Provider()();
    return LangIdFromPosixLocale(PosixMessagesLocale());
}

std::string_view PosixMessagesLocale() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        // The view points into the environment's own storage, so use it before the variable is
        // changed.
        if (value && *value) return value;
    }
    return {};
}

LangId LangIdFromPosixLocale(std::string_view locale) {
    // language[_territory][.codeset][@modifier]
    const auto cut = locale.find_first_of(".@");
    if (cut != std::string_view::npos) locale = locale.substr(0, cut);
    const auto underscore = locale.find('_');
    const std::string_view language = locale.substr(0, underscore);
    const std::string_view territory =
        underscore == std::string_view::npos ? std::string_view() : locale.substr(underscore + 1);
    // A name such as ".UTF-8" or "_US" leaves no language and ends here.
    if (language.empty()) return kLangEnglish;

    if (SameNoCase(language, "zh")) {
        // Decided before the row lookup, so zh_HK and zh_MO share 1028 with zh_TW, while zh_SG and
        // a bare zh give 2052.
        const bool traditional =
            SameNoCase(territory, "TW") || SameNoCase(territory, "HK") || SameNoCase(territory, "MO");
        return traditional ? 1028 : 2052;
    }
    if (!territory.empty())
        if (const LangId id = RowLangId(std::string(language) + "_" + std::string(territory))) return id;
    for (const Alias& a : kAliases)
        if (SameNoCase(language, a.language)) return a.langId;
    // The first row of the language, whatever its territory.
    for (const LanguageEntry* row = g_LanguageTable; row->langId != 0; ++row) {
        const std::string_view name = row->localeName;
        // The size test keeps the index in range, and the underscore stops a partial code such as
        // "e" from matching an "en_" row.
        if (name.size() > language.size() && name[language.size()] == '_' &&
            SameNoCase(name.substr(0, language.size()), language))
            return row->langId;
    }
    return kLangEnglish;
}
