/*
 * Tests the path from a program folder and its settings to the texts a window receives. Most tests
 * write language files and run CAppSettings::Init, which selects a language, then look at
 * g_langId, the file in use and LoadLangString. The others check the language table, the mapping
 * of locale names and environment variables to ids, and the English table. The language state is
 * shared by the whole process, so tests that depend on it reset it first, before Init makes its
 * scan.
 */
#include "LanguageTable.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "AppSettings.h"
#include "SettingsTestSupport.h"

using namespace settingstest;

namespace {

// What lies in the program folder beside config.ini.
struct FolderEntry {
    std::string name;
    std::string content;  // "<dir>" makes a folder instead of a file
};

// The length is given explicitly because a string built from the bare literal would end at the
// first zero byte.
const std::string kJunk = std::string("MZ\x90\x00\x03\x00\x00\x00\xff\xfe binary", 16);

// One folder, one system language and one pair of stored keys, with the result they must give.
// Langs=1 makes the stored Language index count; with 0 or no key the system language is followed.
// expectedStoredLanguage is an index such as 3, whereas expectedLangId is an id such as 1049.
struct ChoiceRow {
    const char* name;
    std::vector<FolderEntry> folder;
    LangId systemLanguage;
    std::optional<int> langs;     // key absent when empty
    std::optional<int> language;  // key absent when empty
    LangId expectedLangId;
    std::string expectedFile;  // name of the language file in use, "" for English
    int expectedStoredLanguage;
    std::string expectedText101;
};

void PrintTo(const ChoiceRow& row, std::ostream* os) { *os << row.name; }

class LanguageChoice : public ::testing::TestWithParam<ChoiceRow> {};

// Follows one choice from the folder to the stored setting. The checks after Init cover the id,
// the file path, the index and a text, because these could disagree: a language might be recorded
// as selected while its file failed to load.
TEST_P(LanguageChoice, GivesLanguageInForceAndFileLoaded) {
    const ChoiceRow& row = GetParam();
    testsupport::TempDir tmp;
    // Has to precede Init: the folder is scanned once per process state, and without a reset the
    // row would see the result of the row before it.
    FreshLanguageState(row.systemLanguage);
    for (const FolderEntry& e : row.folder) {
        if (e.content == "<dir>")
            fs::create_directory(tmp / e.name);
        else
            WriteText(tmp / e.name, e.content);
    }
    std::string ini = "[GlobalKestrin]\n";
    if (row.langs) ini += "Langs=" + std::to_string(*row.langs) + "\n";
    if (row.language) ini += "Language=" + std::to_string(*row.language) + "\n";
    // Written even when both keys are absent, so the file then holds just the section name.
    WriteText(tmp / "config.ini", ini);

    CAppSettings settings;
    ASSERT_TRUE(settings.Init((tmp.Path() + "/")));
    EXPECT_EQ(g_langId, row.expectedLangId);
    // The expected path uses the name as it is spelled on disk, so ZH_CN.DLL must not come back as
    // zh_CN.dll.
    EXPECT_EQ(CurrentLanguageFilePath(), row.expectedFile.empty() ? "" : (tmp.Path() + "/") + row.expectedFile);
    EXPECT_EQ(settings.m_nLanguage, row.expectedStoredLanguage);
    EXPECT_EQ(LoadLangString(101).toStdString(), row.expectedText101);

    ASSERT_TRUE(settings.Save());
    // The default -1 is not an index any row expects, so a key that Save failed to write shows up
    // as a difference.
    EXPECT_EQ(vistrel::ReadProfileInt((tmp.Path() + "/") + "config.ini", "GlobalKestrin", "Language", -1),
              row.expectedStoredLanguage);
}

const std::string kEnglish101 = "About Vistrel";

// With Langs 0 or absent, a system language counts only if it has an index: 1031 gives English
// although de_DE.dll is there. With Langs=1 a chosen language without a file falls back to the
// system language, and then 1031 is accepted. Index 7 maps to id 0, which selects nothing:
// g_langId stays 0 and the stored index becomes 0. A file lacking text 101 is refused as a whole,
// so English is used.
INSTANTIATE_TEST_SUITE_P(
    Rows, LanguageChoice,
    ::testing::Values(
        // The system language has no file: English, and the stored index says English.
        ChoiceRow{"SystemJapaneseWithoutFiles", {}, 1041, std::nullopt, std::nullopt, 1033, "", 0, kEnglish101},
        ChoiceRow{"SystemChineseFilePresent",
                  {{"zh_CN.dll", LanguageFileText("zh")}},
                  2052,
                  std::nullopt,
                  std::nullopt,
                  2052,
                  "zh_CN.dll",
                  1,
                  Translated("zh", 101)},
        ChoiceRow{"SystemOutsideIndexGivesEnglish",
                  {{"de_DE.dll", LanguageFileText("de")}},
                  1031,
                  0,
                  0,
                  1033,
                  "",
                  0,
                  kEnglish101},
        ChoiceRow{"ChosenRussianPresent",
                  {{"ru_RU.dll", LanguageFileText("ru")}},
                  1033,
                  1,
                  3,
                  1049,
                  "ru_RU.dll",
                  3,
                  Translated("ru", 101)},
        ChoiceRow{"ChosenOverridesSystem",
                  {{"ru_RU.dll", LanguageFileText("ru")}, {"zh_TW.dll", LanguageFileText("tw")}},
                  1049,
                  1,
                  2,
                  1028,
                  "zh_TW.dll",
                  2,
                  Translated("tw", 101)},
        ChoiceRow{"ChosenMissingFallsBackToSystem",
                  {{"zh_TW.dll", LanguageFileText("tw")}},
                  1028,
                  1,
                  1,
                  1028,
                  "zh_TW.dll",
                  2,
                  Translated("tw", 101)},
        ChoiceRow{"ChosenMissingSystemMissing",
                  {{"zh_TW.dll", LanguageFileText("tw")}},
                  1041,
                  1,
                  1,
                  1033,
                  "",
                  0,
                  kEnglish101},
        // The session language is shown but has no index: the stored choice stays.
        ChoiceRow{"ChosenMissingSystemWithoutIndex",
                  {{"de_DE.dll", LanguageFileText("de")}},
                  1031,
                  1,
                  1,
                  1031,
                  "de_DE.dll",
                  1,
                  Translated("de", 101)},
        ChoiceRow{"ChosenEnglishWithFilesPresent",
                  {{"zh_CN.dll", LanguageFileText("zh")}},
                  2052,
                  1,
                  0,
                  1033,
                  "",
                  0,
                  kEnglish101},
        ChoiceRow{"LangsOneLanguageSevenSelectsNothing",
                  {{"zh_CN.dll", LanguageFileText("zh")}},
                  2052,
                  1,
                  7,
                  0,
                  "",
                  0,
                  kEnglish101},
        ChoiceRow{"UpperCaseFileFoundAndOpenedByItsName",
                  {{"ZH_CN.DLL", LanguageFileText("zh")}},
                  2052,
                  0,
                  std::nullopt,
                  2052,
                  "ZH_CN.DLL",
                  1,
                  Translated("zh", 101)},
        ChoiceRow{"FolderNamedLikeLanguageFileIgnored", {{"zh_TW.dll", "<dir>"}}, 1028, 1, 2, 1033, "", 0, kEnglish101},
        ChoiceRow{"FileWithoutProbeStringForcesEnglish",
                  {{"zh_CN.dll", LanguageFileText("zh", 101)}},
                  2052,
                  0,
                  std::nullopt,
                  1033,
                  "",
                  0,
                  kEnglish101},
        ChoiceRow{"BinaryJunkFileUnusable", {{"zh_CN.dll", kJunk}}, 2052, 0, std::nullopt, 1033, "", 0, kEnglish101},
        ChoiceRow{"EmptyFileUnusable", {{"ru_RU.dll", ""}}, 1049, 1, 3, 1033, "", 0, kEnglish101},
        ChoiceRow{"OtherExtensionIgnored",
                  {{"zh_CN.txt", LanguageFileText("zh")}},
                  2052,
                  0,
                  std::nullopt,
                  1033,
                  "",
                  0,
                  kEnglish101}),
    [](const auto& info) { return std::string(info.param.name); });

// Leaves 130 out of the file, unlike the probe text 101, whose absence would reject the file. The
// language stays 2052 and just this one text comes from the English table.
TEST(LanguageStrings, MissingIdFallsBackToEnglishForThatIdOnly) {
    testsupport::TempDir tmp;
    FreshLanguageState(2052);
    WriteText(tmp / "zh_CN.dll", LanguageFileText("zh", 130));
    CAppSettings settings;
    ASSERT_TRUE(settings.Init((tmp.Path() + "/")));
    ASSERT_EQ(g_langId, 2052);
    EXPECT_EQ(LoadLangString(130).toStdString(), "Format");
    EXPECT_EQ(LoadLangString(121).toStdString(), Translated("zh", 121));
    EXPECT_EQ(LoadLangString(101).toStdString(), Translated("zh", 101));
    // An id that neither table has is empty.
    EXPECT_TRUE(LoadLangString(123).isEmpty());
}

// Three rows are damaged in different ways, between and around two good ones. Ids 101 and 140 must
// load from the file, which shows that reading continues after each bad row; 150, 130 and 121 must
// give their English texts.
TEST(LanguageStrings, DamagedRowsFallBackAndTheRestLoads) {
    testsupport::TempDir tmp;
    FreshLanguageState(2052);
    const std::string text = std::string(LanguageFile::kMagic) + "\n" + "150\t" + std::string(100000, 'x') +
                             "\n" +                                 // huge line
                             "101\tzh-101\n" + "130\tFormat\\\n" +  // unterminated escape
                             "121\t\xff\xfe broken\n" +             // invalid UTF-8
                             "140\tzh-140\n";
    WriteText(tmp / "zh_CN.dll", text);
    CAppSettings settings;
    ASSERT_TRUE(settings.Init((tmp.Path() + "/")));
    ASSERT_EQ(g_langId, 2052);
    EXPECT_EQ(LoadLangString(101).toStdString(), "zh-101");
    EXPECT_EQ(LoadLangString(140).toStdString(), "zh-140");
    EXPECT_EQ(LoadLangString(130).toStdString(), "Format");
    EXPECT_EQ(LoadLangString(121).toStdString(), "Path");
    EXPECT_EQ(LoadLangString(150).toStdString(), "Rate");
}

TEST(LanguageSelection, SelectingEnglishUnloadsTheFile) {
    testsupport::TempDir tmp;
    FreshLanguageState(2052);
    WriteText(tmp / "zh_CN.dll", LanguageFileText("zh"));
    CAppSettings settings;
    ASSERT_TRUE(settings.Init((tmp.Path() + "/")));
    // Makes sure a file is in use first; otherwise the checks below would pass without anything
    // having been unloaded.
    ASSERT_FALSE(CurrentLanguageFilePath().empty());

    settings.SelectLanguage(1033);
    EXPECT_EQ(g_langId, 1033);
    EXPECT_EQ(CurrentLanguageFilePath(), "");
    EXPECT_EQ(LoadLangString(101).toStdString(), "About Vistrel");
    EXPECT_EQ(settings.m_nLanguage, 0);
}

// Init makes the first selection and with it the scan, so ru_RU.dll must be written before Init.
// The system language is English, which makes the later change to 1049 visible.
TEST(LanguageSelection, ScanRunsOnceAndZeroKeepsLastLanguage) {
    testsupport::TempDir tmp;
    FreshLanguageState(1033);
    WriteText(tmp / "ru_RU.dll", LanguageFileText("ru"));
    CAppSettings settings;
    ASSERT_TRUE(settings.Init((tmp.Path() + "/")));
    settings.SelectLanguage(1049);
    ASSERT_EQ(g_langId, 1049);

    // A file added after the scan is not noticed in this run.
    WriteText(tmp / "zh_CN.dll", LanguageFileText("zh"));
    // 2052 was not marked available by the scan, so the selection ends at English even though the
    // file now exists.
    settings.SelectLanguage(2052);
    EXPECT_EQ(g_langId, 1033);
    // Returns to Russian first, so that the call with 0 has a language other than English to keep.
    settings.SelectLanguage(1049);
    settings.SelectLanguage(0);
    EXPECT_EQ(g_langId, 1049);
    EXPECT_EQ(LoadLangString(102).toStdString(), Translated("ru", 102));
}

TEST(LanguageTable, RowsAsTheSettingsPageExpects) {
    // Tests that ran earlier in the process may have marked more rows available; the check below
    // expects English alone.
    ResetLanguageState();
    int rows = 0;
    // Walks to the end row, so the count afterwards also proves that no row in the middle has id
    // 0. The numbers follow the position: row 3 must have command 22783 and name string 353.
    // Inserting a row therefore shifts the numbers of those behind it.
    for (const LanguageEntry* e = g_LanguageTable; e->langId != 0; ++e, ++rows) {
        EXPECT_EQ(e->commandId, 22780u + rows) << e->localeName;
        EXPECT_EQ(e->nameStringId, 350u + rows) << e->localeName;
        EXPECT_EQ(e->available, e->langId == 1033 ? 1u : 0u) << e->localeName;
    }
    EXPECT_EQ(rows, kLanguageRows);
    // Going to the id and back must give the same index, for example 2 to 1028 to 2. This would
    // fail if two indexes shared an id.
    for (int index = 0; index < kLanguageIndexCount; ++index) {
        EXPECT_EQ(IndexOfLangId(LangIdOfIndex(index)), index);
    }
    // 5 is the first index past the end. 1031 is a language that can be shown but has no index, so
    // callers must expect -1.
    EXPECT_EQ(LangIdOfIndex(5), 0);
    EXPECT_EQ(IndexOfLangId(1031), -1);
}

struct LocaleRow {
    const char* name;
    const char* locale;
    LangId expected;
};

void PrintTo(const LocaleRow& row, std::ostream* os) { *os << row.name; }

class PosixLocale : public ::testing::TestWithParam<LocaleRow> {};

TEST_P(PosixLocale, MapsToLanguageId) { EXPECT_EQ(LangIdFromPosixLocale(GetParam().locale), GetParam().expected); }

// The rows cover the separate steps of the mapping. pt_PT matches a row exactly and gives 2070,
// while a bare pt takes the first Portuguese row, 1046. cs_CZ and uk_UA depend on the alias list
// because the table spells those languages differently. sr_RS@latin loses its modifier, finds no
// row and ends at English.
INSTANTIATE_TEST_SUITE_P(
    Rows, PosixLocale,
    ::testing::Values(LocaleRow{"SimplifiedChinese", "zh_CN.UTF-8", 2052}, LocaleRow{"Singapore", "zh_SG", 2052},
                      LocaleRow{"Taiwan", "zh_TW.UTF-8", 1028}, LocaleRow{"HongKong", "zh_HK", 1028},
                      LocaleRow{"Japanese", "ja_JP.UTF-8", 1041}, LocaleRow{"Russian", "ru_RU.KOI8-R", 1049},
                      LocaleRow{"Czech", "cs_CZ", 1029}, LocaleRow{"Ukrainian", "uk_UA.UTF-8", 1058},
                      LocaleRow{"PortugalExact", "pt_PT", 2070}, LocaleRow{"LanguageOnly", "pt", 1046},
                      LocaleRow{"Modifier", "sr_RS@latin", 1033}, LocaleRow{"BritishEnglish", "en_GB.UTF-8", 1033},
                      LocaleRow{"CLocale", "C", 1033}, LocaleRow{"Posix", "POSIX", 1033}, LocaleRow{"Empty", "", 1033}),
    [](const auto& info) { return std::string(info.param.name); });

// A null pointer means the variable is unset, "" that it is set but empty. The lookup must treat
// both as missing.
struct EnvRow {
    const char* name;
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    LangId expected;
};

void PrintTo(const EnvRow& row, std::ostream* os) { *os << row.name; }

class SessionLanguage : public ::testing::TestWithParam<EnvRow> {};

// Changes the environment of the whole test process, so all three variables are set or removed
// before the lookup and removed again afterwards. Values they had before the test are not
// restored.
TEST_P(SessionLanguage, FirstSetVariableWins) {
    const EnvRow& row = GetParam();
    auto set = [](const char* name, const char* value) {
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    };
    set("LC_ALL", row.lcAll);
    set("LC_MESSAGES", row.lcMessages);
    set("LANG", row.lang);
    // An empty provider brings back the POSIX lookup. Without this call, a provider left by an
    // earlier test would answer and the variables would not be read.
    SetSystemLanguageProvider({});
    EXPECT_EQ(SystemLangId(), row.expected);
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    ::unsetenv("LANG");
}

// Each row that sets several variables gives them different languages, so the id reveals which one
// was used: in EmptyLcAllSkipped, 1049 can come only from LC_MESSAGES.
INSTANTIATE_TEST_SUITE_P(Rows, SessionLanguage,
                         ::testing::Values(EnvRow{"LcAllFirst", "ja_JP", "ru_RU", "zh_CN", 1041},
                                           EnvRow{"EmptyLcAllSkipped", "", "ru_RU", "zh_CN", 1049},
                                           EnvRow{"LangLast", nullptr, nullptr, "zh_TW", 1028},
                                           EnvRow{"NoneSet", nullptr, nullptr, nullptr, 1033}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EnglishTable, IdsAscendInTheirRange) {
    // Starts one below the range, so the first row may have kFirstStringId itself.
    unsigned previous = kFirstStringId - 1;
    for (const EnglishStringRow& row : EnglishStringTable()) {
        // Strictly greater, which rules out duplicate ids as well as wrong order.
        EXPECT_GT(row.id, previous);
        EXPECT_LE(row.id, kLastStringId);
        // An empty English text would look the same as a missing id, since LoadLangString returns
        // empty when neither table has a text.
        EXPECT_NE(std::string(row.text), "");
        EXPECT_EQ(EnglishString(row.id), row.text);
        previous = row.id;
    }
}

}  // namespace
