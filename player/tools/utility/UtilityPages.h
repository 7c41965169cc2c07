#pragma once
// The four pages of the card-tools window: card format, card settings, system settings and
// version. Each is a child widget of CUtilityDlg, black text on white, its texts reloaded from
// the language table by ReloadTexts. All run on the user-interface thread; the format page's
// procedure thread and the record-area formatter reach it only through its window handle and
// the message box service.
#include "CardFormat.h"
#include "controls/CPercentProgressCtrl.h"
#include "formatter/CRecordAreaFormatter.h"
#include "platform/DialogUnits.h"
#include "platform/Event.h"
#include "platform/MessageWindow.h"

#include <QWidget>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class CUtilityDlg;

// Picks a folder for `owner`; an empty result means cancelled. Replaced by tests.
using FolderChooser = std::function<std::string(QWidget* owner)>;
void SetFolderChooser(FolderChooser chooser);  // an empty chooser restores the system's dialog
std::string ChooseFolder(QWidget* owner);

// A dialog template's units as pixels, by the platform's rule for the template's face and size.
class DialogUnits {
public:
    DialogUnits(const std::string& templateFace, int pointSize);
    QRect Rect(int x, int y, int width, int height) const;
    int X(int units) const;
    int Y(int units) const;

private:
    platform::DialogBaseUnits m_base;
};
// The card-tools templates' face ("宋体", substituted by the CJK face).
inline constexpr const char* kUtilityTemplateFace = "\xE5\xAE\x8B\xE4\xBD\x93";
// The card-tools templates' font: 9 points of the CJK face standing in for "宋体".
QFont UtilityTemplateFont(int points = 9);

// Traits every page shares: white background, black text, and (where asked) Enter and Escape
// kept from closing the window.
class CUtilityPage : public QWidget {
public:
    CUtilityPage(CUtilityDlg* owner, QWidget* parent, bool swallowEnterEscape);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Makes the page's controls black on white and filters their keys.
    void AdoptControl(QWidget* control);
    CUtilityDlg* Owner() const { return m_owner; }
    const DialogUnits& Units() const { return m_units; }

private:
    CUtilityDlg* m_owner;
    DialogUnits m_units;
    bool m_swallow;
};

// "CF Format": wipes a card and prepares it for the recorder.
class CFormateDlg : public CUtilityPage, public platform::MessageWindow {
public:
    CFormateDlg(CUtilityDlg* owner, QWidget* parent, std::int32_t recordFileBlocks);
    ~CFormateDlg() override;

    // Hands over a card root. Refused (false) while a format runs: the card being formatted
    // stays the one the format started on.
    bool SetCardPath(const std::filesystem::path& root);
    void ReloadTexts();
    // The Browse and Format buttons.
    void OnBrowse();
    void OnFormat();
    bool IsFormatting() const { return m_formatting; }
    std::filesystem::path CardRoot() const { return m_cardRoot; }
    QString StatusText() const;
    CPercentProgressCtrl* Progress() const { return m_progress; }
    CRecordAreaFormatter& Formatter() { return *m_formatter; }
    // Waits (serving the interface) until the procedure thread has ended and the formatter is
    // idle; tests use it, and the destructor.
    void WaitForProcedure();
    // Five-second estimate tick, made public for tests that drive it without waiting.
    void OnEstimateTimer();

protected:
    platform::LResult WindowProc(platform::MessageId message, platform::WParam wParam,
                                 platform::LParam lParam) override;

private:
    void FormatCard(vistrel::ConfirmedCard confirmed, std::filesystem::path programFolder, FormatPlan plan);
    void OnFormatDone(int result);
    void SetStatus(const QString& text);

    std::filesystem::path m_cardRoot;
    std::unique_ptr<CRecordAreaFormatter> m_formatter;
    FormatEstimate m_estimate;
    bool m_formatting = false;
    std::atomic<int> m_procedureFailures{0};
    std::string m_failureText;  // written by the procedure thread before it starts the formatter
    std::atomic<bool> m_procedureRefused{false};  // refused before the wipe: the formatter never started
    std::string m_formatAgainText;                // what the card holds if the fill fails (written with m_failureText)
    std::int32_t m_recordFileBlocks;
    std::thread m_procedure;
    // Set when the page goes (the program is ending): the procedure stops at its next step and
    // the record area is not filled.
    std::atomic<bool> m_stopProcedure{false};
    platform::Event m_procedureDone{platform::Event::ResetMode::Manual, true};

    QLabel* m_labelPath = nullptr;
    QLineEdit* m_editRoot = nullptr;
    QPushButton* m_buttonBrowse = nullptr;
    CPercentProgressCtrl* m_progress = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_buttonFormat = nullptr;
};

// "CF Card Set": the card's clock file and frame-rate file.
class CCFCardSetDlg : public CUtilityPage, public platform::MessageWindow {
public:
    CCFCardSetDlg(CUtilityDlg* owner, QWidget* parent);
    ~CCFCardSetDlg() override;

    void SetCardPath(const std::filesystem::path& root);
    void ReloadTexts();
    void WriteTimeConfig();  // "Synchronize"
    void WriteRecordRate();  // "Set"
    // The clock the page shows and writes; the system clock unless a test sets one.
    void SetClock(std::function<std::time_t()> clock) { m_clock = std::move(clock); }
    QComboBox* RateList() const { return m_comboRate; }
    QString ClockText() const;
    int RateRead() const { return m_nRate; }
    std::filesystem::path CardRoot() const { return m_strCardPath; }

protected:
    platform::LResult WindowProc(platform::MessageId message, platform::WParam wParam,
                                 platform::LParam lParam) override;

private:
    void ShowClock();
    std::optional<vistrel::ConfirmedCard> CheckRoot();

    int m_nRate = 0;
    int m_nRateIndex = 0;
    std::filesystem::path m_strCardPath;
    std::function<std::time_t()> m_clock;
    QLabel* m_labels[4] = {};
    QGroupBox* m_groups[2] = {};
    QLineEdit* m_editRoot = nullptr;
    QLineEdit* m_editClock = nullptr;
    QPushButton* m_buttonSync = nullptr;
    QComboBox* m_comboRate = nullptr;
    QPushButton* m_buttonSet = nullptr;
};

// "System Set": the snapshot folder and the interface language.
class CSystemSetDlg : public CUtilityPage {
public:
    CSystemSetDlg(CUtilityDlg* owner, QWidget* parent);

    void SetCardPath(const std::filesystem::path& root) { m_strCardPath = root; }
    void ReloadTexts();
    void FillLanguageCombo();
    // The user picked the item at `position` of the language list.
    void OnLanguageChanged(int position);
    void OnBrowseFolder();
    QComboBox* LanguageList() const { return m_comboLanguage; }
    QString ImageFolderText() const;
    std::filesystem::path CardRoot() const { return m_strCardPath; }

private:
    int m_nLangPosEnglish = -1;
    int m_nLangPosSimplifiedChinese = -1;
    int m_nLangPosTraditionalChinese = -1;
    int m_nLangPosJapanese = -1;
    int m_nLangPosRussian = -1;
    std::filesystem::path m_strCardPath;
    bool m_filling = false;
    QGroupBox* m_groups[2] = {};
    QLabel* m_labels[2] = {};
    QLineEdit* m_editFolder = nullptr;
    QPushButton* m_buttonBrowse = nullptr;
    QComboBox* m_comboLanguage = nullptr;
};

// "Version Infor": the application's and the firmware's versions and the release date.
class CVersionDlg : public CUtilityPage {
public:
    CVersionDlg(CUtilityDlg* owner, QWidget* parent);
    void ReloadTexts();
    QString Text() const;  // every label and value, one per line, for tests

private:
    QLabel* m_labels[3] = {};
    QLabel* m_values[3] = {};
};
