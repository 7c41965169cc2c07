/*
 * Four pages of the card tools dialog: wiping and refilling a card, its record rate and clock
 * file, the program's language and snapshot folder, and version texts. The format page makes its
 * checks on the user-interface thread, then hands the confirmed card to a procedure thread that
 * prepares it and starts the record-area formatter. Progress and the result come back as window
 * messages, and the done message is what makes the page usable again. The pages share theSettings,
 * and a language change made on one page reloads the texts of the others. The card's root reaches
 * the pages through SetCardPath, which the format page refuses while a format runs.
 */
#include "UtilityPages.h"

#include "CUtilityDlg.h"
#include "cardfiles/CardFiles.h"
#include "platform/DispatchingWait.h"
#include "platform/MessageBox.h"
#include "settings/AppSettings.h"
#include "settings/LanguageTable.h"

#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>

#include <mutex>

namespace fs = std::filesystem;
using vistrel::CardFileResult;
using vistrel::CardRootOf;
using vistrel::ConfirmedCard;

namespace {

// Both timers have the number 100. Each page sets its own and tests for it in its own WindowProc,
// so the equal values do not meet.
constexpr unsigned kEstimateTimer = 100;
constexpr unsigned kClockTimer = 100;

// Guards g_chooser, which replaces the system's folder dialog when it is set.
std::mutex g_chooserLock;
FolderChooser g_chooser;

// A cancelled dialog gives an empty string, which the callers take as no choice made.
std::string SystemChooseFolder(QWidget* owner) {
    return QFileDialog::getExistingDirectory(owner, QStringLiteral("Select a Folder..."), QString(),
                                             QFileDialog::ShowDirsOnly)
        .toStdString();
}

// An empty path stays empty: a slash added to it would name the root of the file system.
// "/media/card" becomes "/media/card/", and a path already ending in a slash is unchanged.
std::string WithTrailingSlash(std::string path) {
    if (!path.empty() && path.back() != '/') path += '/';
    return path;
}

QString FromPath(const fs::path& path) { return QString::fromStdString(path.string()); }

}  // namespace

void SetFolderChooser(FolderChooser chooser) {
    std::lock_guard<std::mutex> lock(g_chooserLock);
    g_chooser = std::move(chooser);
}

// The chooser is copied under the lock and called after its release. A dialog can stay open for
// long, and a chooser that itself called SetFolderChooser would otherwise deadlock on the mutex.
std::string ChooseFolder(QWidget* owner) {
    FolderChooser chooser;
    {
        std::lock_guard<std::mutex> lock(g_chooserLock);
        chooser = g_chooser;
    }
    return chooser ? chooser(owner) : SystemChooseFolder(owner);
}

QFont UtilityTemplateFont(int points) {
    // "宋体" is substituted by the CJK face the project installs; sizes in pixels at 96 dpi.
    QFont font(QStringLiteral("WenQuanYi Zen Hei"));
    // Points to pixels at 96 dpi, where adding 36, half of 72, rounds to the nearest pixel: 9
    // points give 900 / 72 = 12, and 8 points give 804 / 72 = 11 where plain division would give
    // 10.
    font.setPixelSize((points * 96 + 36) / 72);
    return font;
}

DialogUnits::DialogUnits(const std::string& templateFace, int pointSize)
    : m_base(platform::BaseUnitsOf(templateFace, pointSize)) {}

int DialogUnits::X(int units) const { return platform::DialogUnitsToPixelsX(units, m_base); }
int DialogUnits::Y(int units) const { return platform::DialogUnitsToPixelsY(units, m_base); }

// Width and height are differences of converted edges, not converted lengths. Two controls that
// meet at the same dialog unit therefore meet at the same pixel, whatever the rounding: a
// rectangle at 42 with width 136 ends exactly where X(178) starts.
QRect DialogUnits::Rect(int x, int y, int width, int height) const {
    return QRect(X(x), Y(y), X(x + width) - X(x), Y(y + height) - Y(y));
}

CUtilityPage::CUtilityPage(CUtilityDlg* owner, QWidget* parent, bool swallowEnterEscape)
    : QWidget(parent), m_owner(owner), m_units(kUtilityTemplateFace, 9), m_swallow(swallowEnterEscape) {
    setFont(UtilityTemplateFont());
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::WindowText, Qt::black);
    palette.setColor(QPalette::Text, Qt::black);
    setPalette(palette);
    setAutoFillBackground(true);
}

void CUtilityPage::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), Qt::white); }

// Accepting the key ends its way here. QWidget's own handler would ignore it, and Qt would then
// offer it to the parent window, where Enter or Escape could act on the whole dialog.
void CUtilityPage::keyPressEvent(QKeyEvent* event) {
    if (m_swallow &&
        (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Escape)) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Sees the keys of the adopted controls before they do. Returning true drops the key, so neither
// the focused control nor a parent gets it; keyPressEvent covers only keys that arrive at the page
// itself.
bool CUtilityPage::eventFilter(QObject* watched, QEvent* event) {
    if (m_swallow && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) return true;
    }
    return QWidget::eventFilter(watched, event);
}

// A control that is not adopted handles Enter and Escape itself, so a new control on a swallowing
// page must be passed through here.
void CUtilityPage::AdoptControl(QWidget* control) { control->installEventFilter(this); }

// ---------------------------------------------------------------------------------------------
// Card format page

CFormateDlg::CFormateDlg(CUtilityDlg* owner, QWidget* parent, std::int32_t recordFileBlocks)
    : CUtilityPage(owner, parent, true), m_cardRoot(theSettings.m_strCFPath), m_recordFileBlocks(recordFileBlocks) {
    m_labelPath = new QLabel(this);
    m_labelPath->setGeometry(Units().Rect(4, 14, 34, 10));
    m_editRoot = new QLineEdit(this);
    m_editRoot->setGeometry(Units().Rect(42, 10, 136, 14));
    m_editRoot->setReadOnly(true);
    m_editRoot->setEnabled(false);
    m_buttonBrowse = new QPushButton(this);
    m_buttonBrowse->setGeometry(Units().Rect(180, 10, 51, 14));
    m_progress = new CPercentProgressCtrl(this);
    m_progress->setGeometry(Units().Rect(2, 28, 230, 14));
    // WindowProc hands the wParam of a progress message to SetPos unscaled, so this range has to
    // match the scale the formatter reports in.
    m_progress->SetRange(0, 10000);
    m_progress->SetPos(0);
    m_progress->SetBkColor(MakeColorRef(255, 255, 200));
    m_status = new QLabel(this);
    m_status->setGeometry(Units().Rect(2, 45, 230, 30));
    m_status->setWordWrap(true);
    m_status->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_buttonFormat = new QPushButton(this);
    m_buttonFormat->setGeometry(Units().Rect(180, 79, 51, 14));
    for (QWidget* control : {static_cast<QWidget*>(m_editRoot), static_cast<QWidget*>(m_buttonBrowse),
                             static_cast<QWidget*>(m_buttonFormat)})
        AdoptControl(control);
    QObject::connect(m_buttonBrowse, &QPushButton::clicked, this, [this] { OnBrowse(); });
    QObject::connect(m_buttonFormat, &QPushButton::clicked, this, [this] { OnFormat(); });
    // One formatter serves every format of this page. It reports to the page's handle, which is
    // why the destructor shuts it down before the messages are detached.
    m_formatter =
        std::make_unique<CRecordAreaFormatter>(Handle(), WM_FORMAT_DONE, WM_FORMAT_PROGRESS, recordFileBlocks);
    m_editRoot->setText(FromPath(m_cardRoot));
    ReloadTexts();
}

// The order matters. The flag makes PrepareCard stop at its next question and keeps the procedure
// from starting the fill. The procedure must have ended before Shutdown, since it is the one that
// calls Start, and the handle is detached last because both of them send to it.
CFormateDlg::~CFormateDlg() {
    m_stopProcedure = true;
    WaitForProcedure();
    m_formatter->Shutdown();
    DetachMessages();
}

// Waits with message dispatch, not with a bare join, because the procedure thread sends to this
// page and a blocked user-interface thread could not answer. The event must be set while no
// procedure has run yet, or the first format and the destructor would wait forever. FormatCard
// sets it on every way out, so the join that follows is short.
void CFormateDlg::WaitForProcedure() {
    platform::DispatchingWait(m_procedureDone, platform::kWaitForever);
    if (m_procedure.joinable()) m_procedure.join();
}

void CFormateDlg::ReloadTexts() {
    m_labelPath->setText(LoadLangString(121));
    m_buttonBrowse->setText(LoadLangString(122));
    m_buttonFormat->setText(LoadLangString(130));
}

QString CFormateDlg::StatusText() const { return m_status->text(); }

void CFormateDlg::SetStatus(const QString& text) { m_status->setText(text); }

// Returns false and changes nothing during a format, so the page keeps showing the card being
// written. Otherwise the root also goes into the settings, from which the pages take their first
// card path when they are built.
bool CFormateDlg::SetCardPath(const fs::path& root) {
    if (m_formatting) return false;
    m_cardRoot = root;
    m_editRoot->setText(FromPath(root));
    theSettings.m_strCFPath = root.string();
    return true;
}

void CFormateDlg::OnBrowse() {
    if (m_formatting) return;
    const std::string chosen = ChooseFolder(this);
    if (chosen.empty()) return;
    // The user may pick a folder inside the card; the check and the hand-over use the root found
    // for it. An empty root means none was found, and the message then names the chosen folder
    // instead of the check's reason.
    const fs::path root = CardRootOf(WithTrailingSlash(chosen));
    const CardRootCheck check = CheckCardRoot(root, theSettings.m_strAppDir);
    if (!check.ok) {
        platform::AskMessageBox(
            "Error Directory\n" +
                (root.empty() ? LoadLangString(432).arg(QString::fromStdString(chosen)).toStdString() : check.why),
            platform::BoxButtons::Ok);
        return;
    }
    // The page does not set its own m_cardRoot here: the accepted root goes through the owner.
    Owner()->GiveCardRoot(root);
}

// Root, sources, size, the user's answer and the release of the card are settled in that order.
// Each refusal returns before m_formatting is set, so there is no state to undo and nothing on the
// card has been deleted.
void CFormateDlg::OnFormat() {
    if (m_formatting) return;
    // The root is copied here: a hand-over while the format runs cannot change its target.
    const fs::path root = m_cardRoot;
    const fs::path programFolder = theSettings.m_strAppDir;
    const CardRootCheck check = CheckCardRoot(root, programFolder);
    if (!check.ok) {
        SetStatus(QStringLiteral("Error Directory\n") + QString::fromStdString(check.why));
        return;
    }
    std::string missing;
    FormatPlan plan;
    if (!CheckFormatSources(programFolder, &missing, &plan, m_recordFileBlocks)) {
        SetStatus(LoadLangString(144) + QLatin1Char('\n') + QString::fromStdString(missing));
        platform::AskMessageBox(
            LoadLangString(144).toStdString() + "\n" + missing + "\n" + LoadLangString(476).toStdString(),
            platform::BoxButtons::Ok, platform::BoxIcon::Error);
        return;
    }
    // check.card may be dereferenced only because check.ok was tested above; a refused check
    // carries no card to use.
    if (CardTooSmall(*check.card, plan)) {
        const std::string why = CardTooSmallText(*check.card, plan);
        SetStatus(LoadLangString(144) + QLatin1Char('\n') + QString::fromStdString(why));
        platform::AskMessageBox(LoadLangString(144).toStdString() + "\n" + why, platform::BoxButtons::Ok,
                                platform::BoxIcon::Error);
        return;
    }
    const std::string question = LoadLangString(145).toStdString() + "\n\nEverything on this card will be deleted:\n" +
                                 DescribeCard(check.volume);
    if (platform::AskMessageBox(question, platform::BoxButtons::OkCancel, platform::BoxIcon::Warning, "Vistrel") !=
        platform::BoxAnswer::Ok)
        return;
    // The owner's hook is optional. When set, it is asked only after the user has confirmed, and
    // false gives the format up without a message from this page.
    if (Owner()->releaseCard && !Owner()->releaseCard(root)) return;

    m_formatting = true;
    m_estimate.Reset();
    // FormatEstimate counts on being fed every five seconds, so this period and its arithmetic
    // belong together.
    SetTimer(kEstimateTimer, 5000);
    m_buttonFormat->setEnabled(false);
    m_buttonBrowse->setEnabled(false);
    SetStatus(QStringLiteral("Formatting"));
    // The done message can be handled, and the button enabled again, before the last procedure
    // thread has ended. It must be joined here, as assigning to a std::thread that is still
    // joinable ends the program. Only then may its results and the event be reset.
    WaitForProcedure();
    m_procedureFailures = 0;
    m_procedureRefused = false;
    m_failureText.clear();
    m_procedureDone.Reset();
    // The thread gets its own copies of the card, the folder and the plan, because OnFormat
    // returns while it runs.
    m_procedure =
        std::thread([this, card = *check.card, programFolder, plan] { FormatCard(card, programFolder, plan); });
}

// Runs on the procedure thread. A failed step after the wipe does not keep the record area from
// being filled: the failures are shown and stored, and the formatter still starts. Only a refusal
// before the wipe, or the page closing, leaves it out.
void CFormateDlg::FormatCard(ConfirmedCard confirmed, fs::path programFolder, FormatPlan plan) {
    const CardPreparation prepared =
        PrepareCard(confirmed, programFolder, plan, [this] { return m_stopProcedure.load(); });
    if (m_stopProcedure) {
        // The page is going: nobody is left to tell, and the record area stays unfilled.
        m_procedureDone.Set();
        return;
    }
    std::string summary;
    for (const CardFormatFailure& failure : prepared.failures)
        summary += (summary.empty() ? "" : "\n") + failure.detail;
    // A format cut off after the wipe says so once, with what the card now holds.
    if (prepared.wiped && !prepared.failures.empty()) summary += "\n" + CutOffText(confirmed, prepared);
    if (!summary.empty())
        platform::AskMessageBox(LoadLangString(144).toStdString() + "\n" + summary, platform::BoxButtons::Ok,
                                platform::BoxIcon::Error);
    // The texts and the count are stored before Send or Start, since either can lead to
    // OnFormatDone, which reads them on the page's thread.
    m_failureText = summary;
    m_formatAgainText = FormatAgainText(confirmed);
    m_procedureRefused = prepared.Refused();
    m_procedureFailures = static_cast<int>(prepared.failures.size());
    if (m_stopProcedure) {  // the page went while a box was open
        m_procedureDone.Set();
        return;
    }
    // With no formatter running, this message is the only thing that takes the page out of its
    // formatting state; without it the buttons would stay disabled.
    if (prepared.Refused())
        Handle().Send(WM_FORMAT_DONE, static_cast<platform::WParam>(FORMAT_NOT_A_CARD));  // the formatter never starts
    else
        m_formatter->Start(confirmed, programFolder);  // compared once more before the fill
    m_procedureDone.Set();
}

platform::LResult CFormateDlg::WindowProc(platform::MessageId message, platform::WParam wParam, platform::LParam) {
    if (message == WM_FORMAT_PROGRESS) {
        m_progress->SetPos(static_cast<int>(wParam));
    } else if (message == WM_FORMAT_DONE) {
        // The result travels in an unsigned wParam. The cast through std::intptr_t brings a
        // negative error code back as a negative number, which OnFormatDone tells from a file
        // count by its sign.
        OnFormatDone(static_cast<int>(static_cast<std::intptr_t>(wParam)));
    } else if (message == platform::WM_TIMER && wParam == kEstimateTimer) {
        OnEstimateTimer();
    }
    return 0;
}

// The timer already runs during the preparation, before the formatter starts. When Tick has no
// estimate the status text is left as it is.
void CFormateDlg::OnEstimateTimer() {
    if (const std::optional<std::string> text =
            m_estimate.Tick(m_formatter->FileCount(), m_formatter->FilesDone(), m_formatter->BlocksPerFile(),
                            m_formatter->BlocksLeft()))
        SetStatus(QString::fromStdString(*text));
}

void CFormateDlg::OnFormatDone(int result) {
    // The done message is sent by the formatter, which the procedure thread starts last: its
    // failure count is final here.
    QString text;
    // The refusal is tested first because its code would otherwise end in the general failure
    // branch. After that, a result of 120 without failures reads as success, 120 with one failed
    // step reports the 120 files and the failure, and zero or less is a failed fill.
    if (m_procedureRefused.load()) {
        // Refused before the wipe: its own reason, not the formatter's "Not A Removable Card".
        text = LoadLangString(144) + QLatin1Char('\n') + QString::fromStdString(m_failureText);
    } else if (result > 0 && m_procedureFailures.load() == 0) {
        text = QStringLiteral("Successful Format %1 Files").arg(result);
    } else if (result > 0) {
        text = LoadLangString(144) + QStringLiteral(" %1 record files made, but: ").arg(result) +
               QString::fromStdString(m_failureText);
    } else {
        text = QStringLiteral("Fail Format, Error ID: %1, %2")
                   .arg(result)
                   .arg(QString::fromUtf8(m_formatter->GetErrorText(result)));
        // When the preparation failed after the wipe, m_failureText already ends with the call to
        // format again, so m_formatAgainText is added only when the fill alone failed.
        if (m_procedureFailures.load() > 0)
            text += QLatin1Char('\n') + QString::fromStdString(m_failureText);
        else
            text += QLatin1Char('\n') + QString::fromStdString(m_formatAgainText);
    }
    m_estimate.Reset();
    // A later tick would overwrite the result text with an estimate.
    KillTimer(kEstimateTimer);
    SetStatus(text);
    m_buttonFormat->setEnabled(true);
    m_buttonBrowse->setEnabled(true);
    m_formatting = false;
}

// ---------------------------------------------------------------------------------------------
// Card settings page

CCFCardSetDlg::CCFCardSetDlg(CUtilityDlg* owner, QWidget* parent)
    : CUtilityPage(owner, parent, true), m_strCardPath(theSettings.m_strCFPath) {
    const QRect labelPlaces[4] = {Units().Rect(7, 10, 34, 10), Units().Rect(7, 37, 34, 10), Units().Rect(7, 76, 34, 10),
                                  Units().Rect(126, 75, 30, 10)};
    m_groups[0] = new QGroupBox(this);
    m_groups[0]->setGeometry(Units().Rect(2, 22, 231, 32));
    m_groups[1] = new QGroupBox(this);
    m_groups[1]->setGeometry(Units().Rect(2, 59, 231, 34));
    for (int i = 0; i < 4; ++i) {
        m_labels[i] = new QLabel(this);
        m_labels[i]->setGeometry(labelPlaces[i]);
    }
    m_editRoot = new QLineEdit(this);
    m_editRoot->setGeometry(Units().Rect(42, 6, 128, 14));
    m_editRoot->setReadOnly(true);
    m_editRoot->setEnabled(false);
    m_editClock = new QLineEdit(this);
    m_editClock->setGeometry(Units().Rect(42, 34, 128, 14));
    m_editClock->setEnabled(false);
    m_buttonSync = new QPushButton(this);
    m_buttonSync->setGeometry(Units().Rect(178, 34, 51, 14));
    m_comboRate = new QComboBox(this);
    m_comboRate->setGeometry(Units().Rect(42, 72, 79, 14));
    m_buttonSet = new QPushButton(this);
    m_buttonSet->setGeometry(Units().Rect(178, 72, 51, 14));
    for (QWidget* control :
         {static_cast<QWidget*>(m_buttonSync), static_cast<QWidget*>(m_comboRate), static_cast<QWidget*>(m_buttonSet)})
        AdoptControl(control);
    QObject::connect(m_buttonSync, &QPushButton::clicked, this, [this] { WriteTimeConfig(); });
    QObject::connect(m_buttonSet, &QPushButton::clicked, this, [this] { WriteRecordRate(); });
    m_editRoot->setText(FromPath(m_strCardPath));
    // Without a card path nothing is read, and the rate and its index keep their initial values.
    // This has to come before ReloadTexts, which selects m_nRateIndex in the list it builds.
    if (!m_strCardPath.empty()) {
        m_nRate = ReadRecordRate(m_strCardPath);
        m_nRateIndex = RateToIndex(m_nRate);
    }
    SetTimer(kClockTimer, 1000);
    // Fills the field at once; the first timer message comes only after a second.
    ShowClock();
    ReloadTexts();
}

CCFCardSetDlg::~CCFCardSetDlg() { DetachMessages(); }

void CCFCardSetDlg::ReloadTexts() {
    const unsigned labelIds[4] = {121, 156, 150, 158};
    for (int i = 0; i < 4; ++i) m_labels[i]->setText(LoadLangString(labelIds[i]));
    m_groups[0]->setTitle(LoadLangString(119));
    m_groups[1]->setTitle(LoadLangString(149));
    m_buttonSync->setText(LoadLangString(126));
    m_buttonSet->setText(LoadLangString(151));
    // Clearing the list also loses the selection, so it is set again from m_nRateIndex at the end.
    // Position 0 is a translated text and the others come from IndexToRateText, so positions must
    // keep matching the rate index.
    m_comboRate->clear();
    m_comboRate->addItem(LoadLangString(153));
    for (int position = 1; position < RATE_LIST_SIZE; ++position)
        m_comboRate->addItem(QString::fromStdString(IndexToRateText(position)));
    m_comboRate->setCurrentIndex(m_nRateIndex);
}

void CCFCardSetDlg::SetCardPath(const fs::path& root) {
    m_strCardPath = root;
    m_editRoot->setText(FromPath(root));
    // An empty root means no card: the rate becomes 0 and no file is looked for.
    m_nRate = root.empty() ? 0 : ReadRecordRate(root);
    m_nRateIndex = RateToIndex(m_nRate);
    m_comboRate->setCurrentIndex(m_nRateIndex);
}

QString CCFCardSetDlg::ClockText() const { return m_editClock->text(); }

// m_clock, when set, replaces the system time. WriteTimeConfig uses the same source, and QDateTime
// shows the seconds as local time.
void CCFCardSetDlg::ShowClock() {
    const std::time_t now = m_clock ? m_clock() : std::time(nullptr);
    m_editClock->setText(QDateTime::fromSecsSinceEpoch(now).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
}

platform::LResult CCFCardSetDlg::WindowProc(platform::MessageId message, platform::WParam wParam, platform::LParam) {
    if (message == platform::WM_TIMER && wParam == kClockTimer) ShowClock();
    return 0;
}

// Shows the reason itself when the card is refused, so callers simply return on an empty result.
// The check is repeated for every write, because the card may have been changed since the page got
// its path.
std::optional<ConfirmedCard> CCFCardSetDlg::CheckRoot() {
    const CardRootCheck check = CheckCardRoot(m_strCardPath, theSettings.m_strAppDir);
    if (!check.ok)
        platform::AskMessageBox(LoadLangString(143).toStdString() + "\n" + check.why, platform::BoxButtons::Ok);
    return check.card;
}

void CCFCardSetDlg::WriteRecordRate() {
    // Written below the root the check held open: the card checked is the card written.
    const std::optional<ConfirmedCard> card = CheckRoot();
    if (!card) return;
    // The value comes from the position, not from the list's visible text, which at position 0
    // depends on the language.
    const CardFileResult result =
        WriteRecordRateFile(card->RootFd(), card->Root(), IndexToRateText(m_comboRate->currentIndex()));
    if (result.ok)
        platform::AskMessageBox("Set Rate OK!", platform::BoxButtons::Ok);
    else
        platform::AskMessageBox(
            LoadLangString(450).arg(QString::fromStdString(result.what)).toStdString() + "\n" + result.where,
            platform::BoxButtons::Ok, platform::BoxIcon::Error);
}

void CCFCardSetDlg::WriteTimeConfig() {
    const std::optional<ConfirmedCard> card = CheckRoot();
    if (!card) return;
    // The time is taken anew after the check and not read from the clock field, which can lag
    // behind while a box is open.
    const std::time_t now = m_clock ? m_clock() : std::time(nullptr);
    const CardFileResult result = WriteTimeConfigFile(card->RootFd(), card->Root(), now);
    if (result.ok)
        platform::AskMessageBox("Check Time OK!", platform::BoxButtons::Ok);
    else
        platform::AskMessageBox(
            LoadLangString(451).arg(QString::fromStdString(result.what)).toStdString() + "\n" + result.where,
            platform::BoxButtons::Ok, platform::BoxIcon::Error);
}

// ---------------------------------------------------------------------------------------------
// System settings page

namespace {

// Links a row of g_LanguageTable, by commandId, to its menu text and language index. The index is
// both the value kept in m_nLanguage and the place in the positions array of FillLanguageCombo:
// {22811, 160, 3} is entry 3, Russian.
struct LanguageItem {
    std::uint32_t commandId;
    unsigned stringId;
    int index;
};
constexpr LanguageItem kLanguageItems[] = {
    {22788, 127, 0}, {22799, 159, 4}, {22811, 160, 3}, {22817, 128, 1}, {22818, 129, 2},
};

}  // namespace

CSystemSetDlg::CSystemSetDlg(CUtilityDlg* owner, QWidget* parent)
    : CUtilityPage(owner, parent, true), m_strCardPath(theSettings.m_strCFPath) {
    m_groups[0] = new QGroupBox(this);
    m_groups[0]->setGeometry(Units().Rect(2, 4, 231, 37));
    m_groups[1] = new QGroupBox(this);
    m_groups[1]->setGeometry(Units().Rect(2, 49, 231, 37));
    m_labels[0] = new QLabel(this);
    m_labels[0]->setGeometry(Units().Rect(5, 20, 36, 10));
    m_labels[1] = new QLabel(this);
    m_labels[1]->setGeometry(Units().Rect(5, 67, 36, 10));
    m_editFolder = new QLineEdit(this);
    m_editFolder->setGeometry(Units().Rect(42, 18, 143, 13));
    m_editFolder->setReadOnly(true);
    m_buttonBrowse = new QPushButton(this);
    m_buttonBrowse->setGeometry(Units().Rect(187, 18, 42, 13));
    m_comboLanguage = new QComboBox(this);
    m_comboLanguage->setGeometry(Units().Rect(42, 63, 96, 13));
    for (QWidget* control : {static_cast<QWidget*>(m_editFolder), static_cast<QWidget*>(m_buttonBrowse),
                             static_cast<QWidget*>(m_comboLanguage)})
        AdoptControl(control);
    QObject::connect(m_buttonBrowse, &QPushButton::clicked, this, [this] { OnBrowseFolder(); });
    // Qt emits activated only for a choice by the user, not for setCurrentIndex.
    QObject::connect(m_comboLanguage, &QComboBox::activated, this,
                     [this](int position) { OnLanguageChanged(position); });
    ReloadTexts();
    m_editFolder->setText(QString::fromStdString(theSettings.m_strImageSavePath));
    // Snapshots are written as JPEG from the first opening of the card tools on.
    theSettings.m_nImageSaveType = 1;
    FillLanguageCombo();
}

void CSystemSetDlg::ReloadTexts() {
    m_groups[0]->setTitle(LoadLangString(134));
    m_groups[1]->setTitle(LoadLangString(155));
    m_labels[0]->setText(LoadLangString(121));
    m_labels[1]->setText(LoadLangString(120));
    m_buttonBrowse->setText(LoadLangString(122));
    FillLanguageCombo();
}

// Rebuilds the list in the order of g_LanguageTable and notes the row each language got. A
// language that is not available gets no row and keeps -1, so rows and language indexes are
// different numbers.
void CSystemSetDlg::FillLanguageCombo() {
    m_filling = true;
    m_comboLanguage->clear();
    m_nLangPosEnglish = m_nLangPosSimplifiedChinese = m_nLangPosTraditionalChinese = m_nLangPosJapanese =
        m_nLangPosRussian = -1;
    // The order here must agree with the index values of kLanguageItems and with the pairs in
    // OnLanguageChanged.
    int* positions[5] = {&m_nLangPosEnglish, &m_nLangPosSimplifiedChinese, &m_nLangPosTraditionalChinese,
                         &m_nLangPosRussian, &m_nLangPosJapanese};
    // An entry with langId 0 ends the table.
    for (int row = 0; g_LanguageTable[row].langId != 0; ++row) {
        const LanguageEntry& entry = g_LanguageTable[row];
        if (entry.available == 0) continue;
        for (const LanguageItem& item : kLanguageItems) {
            if (item.commandId != entry.commandId) continue;
            m_comboLanguage->addItem(LoadLangString(item.stringId));
            *positions[item.index] = m_comboLanguage->count() - 1;
        }
    }
    const int language = theSettings.m_nLanguage;
    // Index 0 and values outside 1 to 4 select English. A valid language without a row gives -1,
    // which leaves the box with nothing selected.
    const int selected = language >= 1 && language <= 4 ? *positions[language] : m_nLangPosEnglish;
    m_comboLanguage->setCurrentIndex(selected);
    m_filling = false;
}

QString CSystemSetDlg::ImageFolderText() const { return m_editFolder->text(); }

void CSystemSetDlg::OnLanguageChanged(int position) {
    if (m_filling) return;
    // Turns the row back into a language index. With only English and Russian available they are
    // rows 0 and 1, so choosing row 1 gives index 3. The -1 of a language without a row cannot
    // match a chosen row, and with no match the index stays 0.
    const int order[5][2] = {{m_nLangPosEnglish, 0},
                             {m_nLangPosSimplifiedChinese, 1},
                             {m_nLangPosTraditionalChinese, 2},
                             {m_nLangPosRussian, 3},
                             {m_nLangPosJapanese, 4}};
    int index = 0;
    for (const auto& entry : order)
        if (entry[0] == position) {
            index = entry[1];
            break;
        }
    theSettings.m_nLanguage = index;
    theSettings.m_bLangs = 1;
    // The language has to be selected before any ReloadTexts, since those load their strings in
    // the current language. ReloadTexts also refills this list and finds the row again from
    // m_nLanguage, which is therefore set first.
    theSettings.SelectLanguage(LangIdOfIndex(index));
    ReloadTexts();
    CUtilityDlg* owner = Owner();
    if (owner->reloadOwnerTexts) owner->reloadOwnerTexts();
    owner->ReloadTexts();
    owner->m_pageFormat.ReloadTexts();
    owner->m_pageCardSet.ReloadTexts();
    owner->m_pageVersion.ReloadTexts();
}

// Any folder will do here, as this is where snapshots go and not a card root; no card check is
// made. Cancelling keeps the old folder.
void CSystemSetDlg::OnBrowseFolder() {
    const std::string chosen = ChooseFolder(this);
    if (chosen.empty()) return;
    const std::string folder = WithTrailingSlash(chosen);
    m_editFolder->setText(QString::fromStdString(folder));
    theSettings.m_strImageSavePath = folder;
}

// ---------------------------------------------------------------------------------------------
// Version page

CVersionDlg::CVersionDlg(CUtilityDlg* owner, QWidget* parent) : CUtilityPage(owner, parent, false) {
    // This page's template uses 8 points of "MS Shell Dlg", substituted by Liberation Sans.
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize((8 * 96 + 36) / 72);
    setFont(font);
    // The inherited Units() are measured for the 9-point template of the other pages. This page is
    // laid out in 8 points of another face and needs its own units.
    const DialogUnits units("MS Shell Dlg", 8);
    const QRect labelPlaces[3] = {units.Rect(15, 13, 66, 15), units.Rect(15, 34, 64, 10), units.Rect(15, 57, 54, 13)};
    const QRect valuePlaces[3] = {units.Rect(98, 12, 110, 12), units.Rect(98, 34, 110, 12),
                                  units.Rect(98, 55, 110, 12)};
    const char* values[3] = {"AP-T38K 1.00.002", "FW-T38K 1.00.002", "2009-12-29"};
    for (int i = 0; i < 3; ++i) {
        m_labels[i] = new QLabel(this);
        m_labels[i]->setGeometry(labelPlaces[i]);
        m_values[i] = new QLabel(QString::fromLatin1(values[i]), this);
        m_values[i]->setGeometry(valuePlaces[i]);
    }
    ReloadTexts();
}

void CVersionDlg::ReloadTexts() {
    // The three labels are the consecutive strings 170, 171 and 172; the values beside them are
    // fixed and not translated.
    for (int i = 0; i < 3; ++i) m_labels[i]->setText(LoadLangString(170 + static_cast<unsigned>(i)));
}

// Gives one line for each label and its value, separated by a space, with a line end after the
// last one too.
QString CVersionDlg::Text() const {
    QString text;
    for (int i = 0; i < 3; ++i)
        text += m_labels[i]->text() + QLatin1Char(' ') + m_values[i]->text() + QLatin1Char('\n');
    return text;
}
