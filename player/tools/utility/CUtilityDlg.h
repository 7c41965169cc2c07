#pragma once
// The card-tools window: a list of four pages on the left, a caption band over the page area,
// and the page area showing one page at a time (card format, card settings, system settings,
// version). Created once by the main window on the first press of its card-tools button and
// then only shown and hidden until the program ends; closing it hides it and keeps page, caption
// and card root. User-interface thread only.
#include "UtilityPages.h"

#include <QImage>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <filesystem>
#include <functional>

class CUtilityDlg;

// The page list: one row per page, drawn by the window's own rules (a highlighted row only when
// it is selected and the list has the focus), clicks reported to the window.
class CPageList : public QWidget {
public:
    CPageList(CUtilityDlg* owner, QWidget* parent);
    void SetItems(const QStringList& texts);
    QString ItemText(int index) const { return index >= 0 && index < m_items.size() ? m_items[index] : QString(); }
    int ItemCount() const { return static_cast<int>(m_items.size()); }
    int RowHeight() const;
    int ItemAt(const QPoint& point) const;  // -1 below the items
    int Selected() const { return m_selected; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    friend class CUtilityDlg;
    CUtilityDlg* m_owner;
    QStringList m_items;
    QImage m_images;
    int m_selected = -1;
};

class CUtilityDlg : public QWidget {
public:
    // `recordFileBlocks` other than REC_FILE_BLOCKS serves tests only (small record files).
    explicit CUtilityDlg(std::int32_t recordFileBlocks = REC_FILE_BLOCKS);
    ~CUtilityDlg() override;

    CFormateDlg m_pageFormat;
    CSystemSetDlg m_pageSystemSet;
    CCFCardSetDlg m_pageCardSet;
    CVersionDlg m_pageVersion;

    // Shows the page of list item `index` (0..3) and hides the others; other indexes change nothing.
    void ShowPage(int index);
    void ReloadTexts();
    // A click on list item `index` (-1: below the items).
    void OnPageListClick(int index);
    int CurrentPage() const { return m_nCurPage; }
    QString Caption() const { return m_strCaption; }
    QRect PageArea() const { return m_pageArea; }
    CPageList* PageList() const { return m_listPages; }

    // Hands a card root to the three card pages; false when the format page refuses it because
    // a format runs (the pages then keep theirs).
    bool GiveCardRoot(const std::filesystem::path& root);

    // Called before a format wipes `root`: the owner stops whatever uses that card (playback,
    // its scan, an export — asking first for an export). False keeps the card untouched.
    std::function<bool(const std::filesystem::path& root)> releaseCard;
    // Called after a language change, once the system settings page has reloaded its texts, so
    // the owner reloads its own windows' texts.
    std::function<void()> reloadOwnerTexts;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int m_nCurPage = 0;
    QString m_strCaption;
    QRect m_pageArea;
    CPageList* m_listPages = nullptr;
    QImage m_images;
};

// The underline of a page-list row and the caption band fade from a colour to white; these give
// the colour of pixel column `n` of a run `width` pixels wide (column 0 is white in the row's
// underline and the base colour in the band).
QColor UnderlineColour(int n, int width);
QColor CaptionBandColour(int k, int width);
