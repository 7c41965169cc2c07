#include "LanguageTable.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "AppSettings.h"
#include "EnglishStrings.h"
#include "LanguageFile.h"
#include "profile/AsciiCase.h"

// clang-format off
LanguageEntry g_LanguageTable[kLanguageRows + 1] = {
    {14337, 22780, 0, "ar_AE",   1256, 350},
    {1069,  22781, 0, "ba_BA",   1252, 351},
    {1026,  22782, 0, "bg_BG",   1251, 352},
    {1027,  22783, 0, "ca_ES",   1252, 353},
    {1029,  22784, 0, "cz_CZ",   1250, 354},
    {1030,  22785, 0, "da_DK",   1252, 355},
    {1031,  22786, 0, "de_DE",   1252, 356},
    {1032,  22787, 0, "el_GR",   1253, 357},
    {1033,  22788, 1, "en_US",   1252, 358},
    {1034,  22789, 0, "es_ES_T", 1252, 359},
    {2305,  22790, 0, "es_AS",   1252, 360},
    {1061,  22791, 0, "et_EE",   1257, 361},
    {1035,  22792, 0, "fi_FI",   1252, 362},
    {1036,  22793, 0, "fr_FR",   1252, 363},
    {2304,  22794, 0, "fr_BR",   1252, 364},
    {1110,  22795, 0, "gl_ES",   1252, 365},
    {1037,  22796, 0, "he_IL",   1255, 366},
    {1038,  22797, 0, "hu_HU",   1250, 367},
    {1040,  22798, 0, "it_IT",   1252, 368},
    {1041,  22799, 0, "jp_JP",   932,  369},
    {1042,  22800, 0, "ko_KR",   949,  370},
    {1063,  22801, 0, "lt_LT",   1257, 371},
    {1062,  22802, 0, "lv_LV",   1257, 372},
    {1082,  22803, 0, "mt_MT",   1254, 373},
    {1044,  22804, 0, "nb_NO",   1252, 374},
    {2068,  22805, 0, "nn_NO",   1252, 375},
    {1043,  22806, 0, "nl_NL",   1252, 376},
    {1045,  22807, 0, "pl_PL",   1250, 377},
    {1046,  22808, 0, "pt_BR",   1252, 378},
    {2070,  22809, 0, "pt_PT",   1252, 379},
    {1048,  22810, 0, "ro_RO",   1250, 380},
    {1049,  22811, 0, "ru_RU",   1251, 381},
    {1060,  22812, 0, "sl_SI",   1250, 382},
    {1052,  22813, 0, "sq_AL",   1252, 383},
    {1053,  22814, 0, "sv_SE",   1252, 384},
    {1055,  22815, 0, "tr_TR",   1254, 385},
    {1058,  22816, 0, "ua_UA",   1251, 386},
    {2052,  22817, 0, "zh_CN",   936,  387},
    {1028,  22818, 0, "zh_TW",   950,  388},
    {1066,  22819, 0, "vi_VN",   1258, 389},
    {0,     0,     0, nullptr,   0,    0},
};
// clang-format on

LangId g_langId = 0;
bool g_bLanguagesScanned = false;

namespace {

constexpr std::string_view kLanguageFileExtension = ".dll";

// The language file in use; null while the English table is. Worker threads
// read texts while the user-interface thread may switch languages, so the
// handle is only read and replaced under this lock, and a reader keeps the
// file it took alive until it has its text.
std::mutex g_langModuleLock;
std::shared_ptr<const LanguageFile> g_hLangModule;
std::string g_langModulePath;

// The file name the scan found for each row (matched without regard to case).
std::array<std::string, kLanguageRows> g_foundFileNames;

constexpr auto SameNoCase = vistrel::EqualsIgnoringAsciiCase;

void SetLangModule(std::shared_ptr<const LanguageFile> module, std::string path) {
    std::lock_guard lock(g_langModuleLock);
    g_hLangModule = std::move(module);
    g_langModulePath = std::move(path);
}

// Marks the rows whose language file lies in the program folder.
void ScanLanguageFiles(CAppSettings& settings) {
    namespace fs = std::filesystem;
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(fs::path(g_strAppDir), ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeEc;
        if (!it->is_regular_file(typeEc)) continue;  // folders and other non-files are never language files
        names.push_back(it->path().filename().string());
    }
    // Directory order is arbitrary; sorting makes the chosen name stable.
    std::sort(names.begin(), names.end());

    settings.ResetLanguageTable();
    for (const std::string& name : names) {
        if (name.size() <= kLanguageFileExtension.size() ||
            !SameNoCase(std::string_view(name).substr(name.size() - kLanguageFileExtension.size()),
                        kLanguageFileExtension))
            continue;
        const std::string_view base = std::string_view(name).substr(0, name.size() - kLanguageFileExtension.size());
        for (int row = 0; row < kLanguageRows; ++row) {
            LanguageEntry& entry = g_LanguageTable[row];
            if (!SameNoCase(entry.localeName, base)) continue;
            entry.available = 1;
            // Prefer the table's own spelling when both spellings are present.
            if (g_foundFileNames[row].empty() || base == entry.localeName) g_foundFileNames[row] = name;
            break;
        }
    }
}

constexpr unsigned kProbeStringId = 101;

bool LanguageFileHasProbe() {
    std::lock_guard lock(g_langModuleLock);
    return !g_hLangModule || !g_hLangModule->Text(kProbeStringId).empty();
}

}  // namespace

LangId LangIdOfIndex(int index) { return (index >= 0 && index < kLanguageIndexCount) ? kLanguageIndexTable[index] : 0; }

int IndexOfLangId(LangId langId) {
    for (int i = 0; i < kLanguageIndexCount; ++i)
        if (kLanguageIndexTable[i] == langId) return i;
    return -1;
}

QString LoadLangString(unsigned id) {
    std::shared_ptr<const LanguageFile> module;
    {
        std::lock_guard lock(g_langModuleLock);
        module = g_hLangModule;
    }
    if (module) {
        const std::string_view text = module->Text(id);
        if (!text.empty()) return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    }
    const char* english = EnglishString(id);
    return english ? QString::fromUtf8(english) : QString();
}

std::string CurrentLanguageFilePath() {
    std::lock_guard lock(g_langModuleLock);
    return g_langModulePath;
}

std::string FoundLanguageFileName(int row) {
    return (row >= 0 && row < kLanguageRows) ? g_foundFileNames[row] : std::string();
}

void ResetLanguageState() {
    SetLangModule(nullptr, {});
    g_langId = 0;
    g_bLanguagesScanned = false;
    theSettings.ResetLanguageTable();
}

void CAppSettings::ResetLanguageTable() {
    for (LanguageEntry* row = g_LanguageTable; row->langId != 0; ++row)
        row->available = row->langId == kLangEnglish ? 1 : 0;
    for (std::string& name : g_foundFileNames) name.clear();
}

bool CAppSettings::LoadLanguageModule(LangId langId) {
    int row = 0;
    while (g_LanguageTable[row].langId != 0 &&
           !(g_LanguageTable[row].available && g_LanguageTable[row].langId == langId))
        ++row;
    if (g_LanguageTable[row].langId == 0) return false;

    SetLangModule(nullptr, {});
    if (langId == kLangEnglish) return true;

    const std::string& found = g_foundFileNames[row];
    const std::string path =
        g_strAppDir + (found.empty() ? std::string(g_LanguageTable[row].localeName) + ".dll" : found);
    auto module = LanguageFile::Load(path);
    if (!module) return false;
    SetLangModule(std::move(module), path);
    return true;
}

void CAppSettings::SelectLanguage(LangId langId) {
    if (langId != 0) g_langId = langId;
    if (!g_bLanguagesScanned) {
        g_bLanguagesScanned = true;
        ScanLanguageFiles(*this);
    }
    if (!(g_langId != 0 && LoadLanguageModule(g_langId))) {
        const LangId session = SystemLangId();
        if (LoadLanguageModule(session)) {
            g_langId = session;
        } else {
            LoadLanguageModule(kLangEnglish);
            g_langId = kLangEnglish;
        }
    }
    // A language file without the probe string has no usable texts at all.
    if (!LanguageFileHasProbe()) {
        LoadLanguageModule(kLangEnglish);
        g_langId = kLangEnglish;
    }
    // The stored choice follows what is shown, so that the next start and the
    // settings page agree with the texts on screen.
    if (const int index = IndexOfLangId(g_langId); index >= 0) m_nLanguage = index;
}

void CAppSettings::PickLanguage() {
    if (m_bLangs != 0) {
        const LangId chosen = LangIdOfIndex(m_nLanguage);
        if (chosen != 0) {
            SelectLanguage(chosen);
        } else {
            // An index outside the table selects nothing: the English table
            // stays in use, and the stored index says so.
            m_nLanguage = 0;
        }
        return;
    }
    LangId system = SystemLangId();
    int index = IndexOfLangId(system);
    if (index < 0) {
        index = 0;
        system = kLangEnglish;
    }
    m_nLanguage = index;
    SelectLanguage(system);
}
