/*
 * Checks what CAppSettings reads from config.ini and writes back to it, using a temporary program
 * folder for each case. The table-driven test prepares a file, runs Init, compares file and
 * fields, then runs Save and compares the file again as whole text. Two further tests cover the
 * UpdateRun key across a Save and a file that may only be read. FreshLanguageState comes before
 * Init in each test because the language state is global to the process.
 */
#include "AppSettings.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "LanguageTable.h"
#include "SettingsTestSupport.h"

using namespace settingstest;

namespace {

// The search restarts at the beginning after each replacement, so dir must not contain "{dir}"
// itself, or the loop would not end. The 5 is the length of the placeholder.
std::string Substitute(std::string text, const std::string& dir) {
    for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, dir);
    return text;
}

// One start of the program. An empty optional in `before` means that no config.ini exists, which
// differs from a file with empty content. The expected texts and paths may use "{dir}" too, since
// the temporary folder is known only at run time; cfPath is compared as it stands.
struct StartRow {
    const char* name;
    const char* programSubfolder;       // "" for the temporary folder itself
    std::optional<std::string> before;  // config.ini before the start; "{dir}" is the program folder
    std::string afterStart;             // config.ini after Init
    std::string imageSavePath;
    std::string cfPath;
    int imageSaveType;
    int langs;
    int language;
    std::string afterSave;  // config.ini after Save
};

// GoogleTest calls this to describe the parameter in its messages, so a failing row is shown by
// name.
void PrintTo(const StartRow& row, std::ostream* os) { *os << row.name; }

class SettingsStart : public ::testing::TestWithParam<StartRow> {};

TEST_P(SettingsStart, LoadsDefaultsAndWritesBack) {
    const StartRow& row = GetParam();
    testsupport::TempDir tmp;
    FreshLanguageState(kLangEnglish);
    // The folder must end in exactly one slash because file names are appended directly: an empty
    // subfolder adds nothing, any other adds its name and a slash.
    const std::string dir = (tmp.Path() + "/") + row.programSubfolder + (*row.programSubfolder ? "/" : "");
    fs::create_directories(dir);
    if (row.before) WriteText(dir + "config.ini", Substitute(*row.before, dir));

    CAppSettings settings;
    const vistrel::ProfileStatus started = settings.Init(dir);
    ASSERT_TRUE(started) << started.what;
    EXPECT_EQ(settings.m_strAppDir, dir);
    EXPECT_EQ(g_strAppDir, dir);
    // Compared before Save, to show that Init itself writes just VERSION and UpdateRun. The
    // default snapshot path is so far only in the field.
    EXPECT_EQ(ReadText(dir + "config.ini"), Substitute(row.afterStart, dir));
    EXPECT_EQ(settings.m_strImageSavePath, Substitute(row.imageSavePath, dir));
    EXPECT_EQ(settings.m_strCFPath, row.cfPath);
    EXPECT_EQ(settings.m_nImageSaveType, row.imageSaveType);
    EXPECT_EQ(settings.m_bLangs, row.langs);
    EXPECT_EQ(settings.m_nLanguage, row.language);
    // Checked for the default folder only; rows with a path of their own make no claim about
    // whether that folder exists.
    if (settings.m_strImageSavePath == dir + "SnapShot/") {
        EXPECT_TRUE(fs::is_directory(dir + "SnapShot"));
    }

    const vistrel::ProfileStatus saved = settings.Save();
    ASSERT_TRUE(saved) << saved.what;
    EXPECT_EQ(ReadText(dir + "config.ini"), Substitute(row.afterSave, dir));
}

const std::string kFreshAfterStart = "[GlobalKestrin]\nVERSION=1.2\nUpdateRun=NO\n";
// The order matters, as the file is compared as text: keys missing from the file are appended in
// this sequence, while keys already present keep their line.
const std::string kFreshAfterSave =
    "[GlobalKestrin]\nVERSION=1.2\nUpdateRun=NO\nImageSavePath={dir}SnapShot/\nCFPath=\n"
    "ImageSaveType=0\nLangs=0\nLanguage=0\n";
// 300 characters. With the leading slash the path in LongCFPathCut has 301 and is cut to 259: the
// slash, 150 times 'a' and 108 times 'b'.
const std::string k300 = std::string(150, 'a') + std::string(150, 'b');

// Some rows guard rules that are easy to break. LanguageAbcReadsAsZero keeps the text "abc"
// through Init, and Save then replaces it with 0. UnrelatedSectionsAndCommentsKept needs
// UpdateRun=YES under [Other] left alone and new keys placed before the blank line that closes the
// section. CrlfFile needs added lines to end like the existing ones.
// SnapshotFolderWithoutSeparator gains its slash in the field at Init and in the file only at
// Save.
INSTANTIATE_TEST_SUITE_P(
    Rows, SettingsStart,
    ::testing::Values(
        StartRow{"FirstStartInEmptyFolder", "", std::nullopt, kFreshAfterStart, "{dir}SnapShot/", "", 0, 0, 0,
                 kFreshAfterSave},
        StartRow{"EmptyImageSavePathUsesDefault", "", "[GlobalKestrin]\nImageSavePath=\n",
                 "[GlobalKestrin]\nImageSavePath=\nVERSION=1.2\nUpdateRun=NO\n", "{dir}SnapShot/", "", 0, 0, 0,
                 "[GlobalKestrin]\nImageSavePath={dir}SnapShot/\nVERSION=1.2\nUpdateRun=NO\nCFPath=\n"
                 "ImageSaveType=0\nLangs=0\nLanguage=0\n"},
        StartRow{"LanguageAbcReadsAsZero", "", "[GlobalKestrin]\nLangs=1\nLanguage=abc\n",
                 "[GlobalKestrin]\nLangs=1\nLanguage=abc\nVERSION=1.2\nUpdateRun=NO\n", "{dir}SnapShot/", "", 0, 1, 0,
                 "[GlobalKestrin]\nLangs=1\nLanguage=0\nVERSION=1.2\nUpdateRun=NO\nImageSavePath={dir}SnapShot/\n"
                 "CFPath=\nImageSaveType=0\n"},
        StartRow{"NegativeImageSaveTypeKept", "", "[GlobalKestrin]\nImageSaveType=-3\n",
                 "[GlobalKestrin]\nImageSaveType=-3\nVERSION=1.2\nUpdateRun=NO\n", "{dir}SnapShot/", "", -3, 0, 0,
                 "[GlobalKestrin]\nImageSaveType=-3\nVERSION=1.2\nUpdateRun=NO\nImageSavePath={dir}SnapShot/\n"
                 "CFPath=\nLangs=0\nLanguage=0\n"},
        StartRow{
            "LongCFPathCut", "", "[GlobalKestrin]\nCFPath=/" + k300 + "\n",
            "[GlobalKestrin]\nCFPath=/" + k300 + "\nVERSION=1.2\nUpdateRun=NO\n", "{dir}SnapShot/",
            "/" + k300.substr(0, 258), 0, 0, 0,
            "[GlobalKestrin]\nCFPath=/" + k300.substr(0, 258) +
                "\nVERSION=1.2\nUpdateRun=NO\nImageSavePath={dir}SnapShot/\nImageSaveType=0\nLangs=0\nLanguage=0\n"},
        StartRow{"LeftOverUpdateRunReset", "", "[GlobalKestrin]\nVERSION=1.3\nUpdateRun=YES\n", kFreshAfterStart,
                 "{dir}SnapShot/", "", 0, 0, 0, kFreshAfterSave},
        StartRow{
            "UnrelatedSectionsAndCommentsKept", "",
            "; written by hand\n[Other]\nUpdateRun=YES\n\n[GlobalKestrin]\n; keep me\nVERSION=0.9\n\n[Tail]\nx=1\n",
            "; written by hand\n[Other]\nUpdateRun=YES\n\n[GlobalKestrin]\n; keep me\nVERSION=1.2\nUpdateRun=NO\n\n"
            "[Tail]\nx=1\n",
            "{dir}SnapShot/", "", 0, 0, 0,
            "; written by hand\n[Other]\nUpdateRun=YES\n\n[GlobalKestrin]\n; keep me\nVERSION=1.2\nUpdateRun=NO\n"
            "ImageSavePath={dir}SnapShot/\nCFPath=\nImageSaveType=0\nLangs=0\nLanguage=0\n\n[Tail]\nx=1\n"},
        StartRow{"CrlfFile", "", "[GlobalKestrin]\r\nCFPath=/media/card/\r\nImageSaveType=1\r\n",
                 "[GlobalKestrin]\r\nCFPath=/media/card/\r\nImageSaveType=1\r\nVERSION=1.2\r\nUpdateRun=NO\r\n",
                 "{dir}SnapShot/", "/media/card/", 1, 0, 0,
                 "[GlobalKestrin]\r\nCFPath=/media/card/\r\nImageSaveType=1\r\nVERSION=1.2\r\nUpdateRun=NO\r\n"
                 "ImageSavePath={dir}SnapShot/\r\nLangs=0\r\nLanguage=0\r\n"},
        StartRow{"NonAsciiPaths", "Программа 程序",
                 "[GlobalKestrin]\nImageSavePath=/media/Фото/写真/\nCFPath=/media/Карта/\n",
                 "[GlobalKestrin]\nImageSavePath=/media/Фото/写真/\nCFPath=/media/Карта/\nVERSION=1.2\nUpdateRun=NO\n",
                 "/media/Фото/写真/", "/media/Карта/", 0, 0, 0,
                 "[GlobalKestrin]\nImageSavePath=/media/Фото/写真/\nCFPath=/media/Карта/\nVERSION=1.2\nUpdateRun=NO\n"
                 "ImageSaveType=0\nLangs=0\nLanguage=0\n"},
        StartRow{"SnapshotFolderWithoutSeparator", "", "[GlobalKestrin]\nImageSavePath={dir}pics\n",
                 "[GlobalKestrin]\nImageSavePath={dir}pics\nVERSION=1.2\nUpdateRun=NO\n", "{dir}pics/", "", 0, 0, 0,
                 "[GlobalKestrin]\nImageSavePath={dir}pics/\nVERSION=1.2\nUpdateRun=NO\nCFPath=\nImageSaveType=0\n"
                 "Langs=0\nLanguage=0\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Init sets UpdateRun to NO and SetUpdateRun changes it to YES. A Save that wrote the key again
// from its starting value would lose the request, so the file is read back after an unrelated
// field has changed.
TEST(SettingsUpdateHandOver, UpdateRunSurvivesSave) {
    testsupport::TempDir tmp;
    FreshLanguageState(kLangEnglish);
    CAppSettings settings;
    ASSERT_TRUE(settings.Init((tmp.Path() + "/")));
    ASSERT_TRUE(settings.SetUpdateRun());
    settings.m_strCFPath = "/media/card/";
    ASSERT_TRUE(settings.Save());
    const std::string ini = (tmp.Path() + "/") + "config.ini";
    EXPECT_EQ(vistrel::ReadProfileString(ini, "GlobalKestrin", "UpdateRun", ""), "YES");
    EXPECT_EQ(vistrel::ReadProfileString(ini, "GlobalKestrin", "CFPath", ""), "/media/card/");
}

TEST(SettingsReadOnlyFile, FailuresReportedAndFileKept) {
    testsupport::TempDir tmp;
    FreshLanguageState(kLangEnglish);
    const std::string ini = (tmp.Path() + "/") + "config.ini";
    // UpdateRun=YES is a value Init would normally reset to NO, so finding the text unchanged at
    // the end shows that no write got through.
    const std::string before = "[GlobalKestrin]\nCFPath=/media/card/\nUpdateRun=YES\n";
    WriteText(ini, before);
    fs::permissions(ini, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    CAppSettings settings;
    const vistrel::ProfileStatus started = settings.Init((tmp.Path() + "/"));
    EXPECT_FALSE(started);
    // The message has to name the file concerned.
    EXPECT_NE(started.what.find("config.ini"), std::string::npos) << started.what;
    // What could be read is still used.
    EXPECT_EQ(settings.m_strCFPath, "/media/card/");

    // Gives Save a changed value to write.
    settings.m_nImageSaveType = 1;
    EXPECT_FALSE(settings.Save());
    EXPECT_FALSE(settings.SetUpdateRun());
    EXPECT_EQ(ReadText(ini), before);
}

}  // namespace
