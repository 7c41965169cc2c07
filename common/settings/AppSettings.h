// The settings of the main program, kept in "config.ini" in the program folder
// (section "GlobalKestrin"), and the start-up choice of the interface language.
//
// Paths are UTF-8 and use "/"; folders end with "/".
#pragma once

#include <string>

#include "SystemLanguage.h"
#include "profile/ProfileFile.h"

inline constexpr const char* kSettingsFileName = "config.ini";
inline constexpr const char* kSettingsSection = "GlobalKestrin";
inline constexpr const char* kProgramVersion = "1.2";
inline constexpr const char* kSnapshotFolderName = "SnapShot";

class CAppSettings {
public:
    std::string m_strAppDir;         // program folder
    std::string m_strCFPath;         // CFPath: root of the card last used
    std::string m_strImageSavePath;  // ImageSavePath: snapshot folder
    int m_nImageSaveType = 0;        // ImageSaveType: 0 BMP, 1 JPG, 2 GIF, 3 PNG
    int m_bLangs = 0;                // Langs: 1 when the user chose the language
    int m_nLanguage = 0;             // Language: language index 0..4

    // Program folder of the running executable (the current folder when it
    // cannot be found), settings file, language.
    vistrel::ProfileStatus Init();
    // The same with a given program folder (a "/" is added when missing).
    vistrel::ProfileStatus Init(const std::string& appDir);

    // Writes VERSION and UpdateRun, then fills the members from the file at
    // path. The result tells whether those two writes reached the file.
    vistrel::ProfileStatus Load(const std::string& path);
    // Writes ImageSavePath, CFPath, ImageSaveType, Langs and Language.
    vistrel::ProfileStatus Save() const;
    // Writes UpdateRun=YES: asks the updater to run.
    vistrel::ProfileStatus SetUpdateRun() const;

    std::string SettingsPath() const { return m_strAppDir + kSettingsFileName; }

    // Language choice (see LanguageTable.h).
    void PickLanguage();
    void SelectLanguage(LangId langId);
    bool LoadLanguageModule(LangId langId);
    void ResetLanguageTable();
};

extern CAppSettings theSettings;
// The program folder again, for the language files; set by Init.
extern std::string g_strAppDir;

// path with a "/" at its end (an empty path stays empty).
std::string WithTrailingSeparator(std::string path);
