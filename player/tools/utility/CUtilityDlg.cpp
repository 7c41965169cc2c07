/*
 * Runs a fixed-size window in which one row index picks a row's text, its image and the page
 * shown. A press in the list becomes an index and goes to the window, which stores it, takes the
 * caption from the list's texts, switches the page and asks for repaints. Painting works from that
 * stored state, column by column for the faded underlines and the caption band.
 */
#include "CUtilityDlg.h"

#include "res/Resources.h"
#include "settings/LanguageTable.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace {

constexpr QRgb kSelectedFill = qRgb(0, 132, 255);
constexpr QRgb kUnderlineBase = qRgb(255, 0, 0);
constexpr QRgb kCaptionBase = qRgb(0, 128, 0);
constexpr QRgb kFrame = qRgb(128, 128, 0);
// String ids in row order, to be kept in step with the pages array in ShowPage and the tiles of
// the image strip.
constexpr unsigned kPageItemStrings[4] = {118, 157, 154, 169};
constexpr int kIconWidth = 20;  // the image column of each row: the 16-pixel image and its margin

int Fade(int base, int n, int width) { return static_cast<int>(base + static_cast<double>(n) * (255 - base) / width); }

QColor FadeColour(QRgb base, int n, int width) {
    return QColor(Fade(qRed(base), n, width), Fade(qGreen(base), n, width), Fade(qBlue(base), n, width));
}

// Cuts out the 16-pixel tile at index * 16, so index 2 starts at x 32. The ARGB conversion
// provides an alpha channel, and pixels of the mask colour become transparent.
QImage PageImage(const QImage& strip, int index) {
    QImage image = strip.copy(index * 16, 0, 16, 16).convertToFormat(QImage::Format_ARGB32);
    const QRgb mask = qRgb(101, 81, 39);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) == (mask & 0xFFFFFF)) image.setPixel(x, y, qRgba(0, 0, 0, 0));
    return image;
}

}  // namespace

QColor UnderlineColour(int n, int width) {
    if (n <= 0 || width <= 0) return Qt::white;
    // Column 1 has the full base colour, hence n - 1: at width 100, column 51 gets green 50 * 255
    // / 100, cut to 127.
    return FadeColour(kUnderlineBase, n - 1, width);
}

QColor CaptionBandColour(int k, int width) {
    if (width <= 0) return QColor(kCaptionBase);
    // Columns 0 and 1 both get the base colour, as the shifted column is held at 0.
    return FadeColour(kCaptionBase, std::max(k - 1, 0), width);
}

CPageList::CPageList(CUtilityDlg* owner, QWidget* parent)
    : QWidget(parent), m_owner(owner), m_images(vistrel::res::LoadBitmap(vistrel::res::IDB_PAGE_IMAGES)) {
    setFocusPolicy(Qt::StrongFocus);
    // This font sets the row height through RowHeight; paintEvent draws the texts with another.
    setFont(UtilityTemplateFont(22));
}

void CPageList::SetItems(const QStringList& texts) {
    m_items = texts;
    update();
}

int CPageList::RowHeight() const { return QFontMetrics(font()).height(); }

int CPageList::ItemAt(const QPoint& point) const {
    // Negative y is ruled out before dividing, since -5 / 30 is 0 and would hit the first row.
    if (point.y() < 0 || point.x() < 0 || point.x() >= width()) return -1;
    const int index = point.y() / RowHeight();
    return index < ItemCount() ? index : -1;
}

void CPageList::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    const QFont itemFont = UtilityTemplateFont(9);
    p.setFont(itemFont);
    const int rowHeight = RowHeight();
    const int fontHeight = QFontMetrics(itemFont).height();
    for (int index = 0; index < ItemCount(); ++index) {
        const QRect row(3, index * rowHeight, width() - 6, rowHeight);
        const bool highlighted = index == m_selected && hasFocus();
        p.fillRect(row, highlighted ? QColor(kSelectedFill) : QColor(Qt::white));
        p.setPen(highlighted ? Qt::white : Qt::black);
        const int textTop = row.top() + (rowHeight - fontHeight) / 2 - (index == 0 ? 3 : 0);
        p.drawText(QRect(row.left() + kIconWidth + 8, textTop, row.width(), fontHeight), Qt::AlignLeft | Qt::AlignTop,
                   m_items[index]);
        p.drawImage(QPoint(2, row.top() + (rowHeight - 16) / 2), PageImage(m_images, index));
        // The two underline rows lie at bottom - 1 and bottom, inside the row, so the next row's
        // fill leaves them alone.
        for (int line = 2; line >= 1; --line)
            for (int n = 0; n < row.width(); ++n) {
                p.setPen(UnderlineColour(n, row.width()));
                p.drawPoint(row.left() + n, row.bottom() + 1 - line);
            }
    }
}

void CPageList::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    m_owner->OnPageListClick(ItemAt(event->position().toPoint()));
}

void CPageList::focusInEvent(QFocusEvent*) { update(); }
void CPageList::focusOutEvent(QFocusEvent*) { update(); }

CUtilityDlg::CUtilityDlg(std::int32_t recordFileBlocks)
    : QWidget(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_pageFormat(this, this, recordFileBlocks),
      m_pageSystemSet(this, this),
      m_pageCardSet(this, this),
      m_pageVersion(this, this),
      m_images(vistrel::res::LoadBitmap(vistrel::res::IDB_PAGE_IMAGES)) {
    setWindowIcon(vistrel::res::LoadIcon(vistrel::res::IDI_PROGRAM));
    const DialogUnits units(kUtilityTemplateFace, 9);
    setFixedSize(units.X(336), units.Y(130));
    m_listPages = new CPageList(this, this);
    m_listPages->setGeometry(units.Rect(7, 7, 83, 115));
    m_listPages->installEventFilter(this);
    m_pageArea = units.Rect(93, 22, 235, 100);
    // Created in this order; each page covers exactly the page area.
    for (QWidget* page : {static_cast<QWidget*>(&m_pageFormat), static_cast<QWidget*>(&m_pageSystemSet),
                          static_cast<QWidget*>(&m_pageCardSet), static_cast<QWidget*>(&m_pageVersion)})
        page->setGeometry(m_pageArea);
    m_listPages->setFocus();
    // m_selected is still -1 here, so the first page shows without a highlighted row until a
    // click.
    ShowPage(0);
    ReloadTexts();
}

CUtilityDlg::~CUtilityDlg() = default;

void CUtilityDlg::ShowPage(int index) {
    if (index < 0 || index > 3) return;
    // Row order, which differs from the members' order: row 1 is m_pageCardSet.
    QWidget* pages[4] = {&m_pageFormat, &m_pageCardSet, &m_pageSystemSet, &m_pageVersion};
    for (int i = 0; i < 4; ++i) pages[i]->setVisible(i == index);
}

void CUtilityDlg::ReloadTexts() {
    setWindowTitle(LoadLangString(110));
    QStringList items;
    for (unsigned id : kPageItemStrings) items << LoadLangString(id);
    m_listPages->SetItems(items);
    // The caption is a stored copy, so it is taken again once the list has its new texts.
    m_strCaption = m_listPages->ItemText(m_nCurPage);
    update();
}

void CUtilityDlg::OnPageListClick(int index) {
    if (index < 0 || index >= m_listPages->ItemCount()) return;
    m_nCurPage = index;
    m_listPages->m_selected = index;
    m_strCaption = m_listPages->ItemText(index);
    ShowPage(index);
    update();
    m_listPages->setFocus();
    // A list that already has the focus gets no focus event, so a moved highlight needs this
    // repaint.
    m_listPages->update();
}

bool CUtilityDlg::GiveCardRoot(const std::filesystem::path& root) {
    // The format page is asked first because it can refuse; the other two change only after it
    // accepts, so the three keep the same root.
    if (!m_pageFormat.SetCardPath(root)) return false;
    m_pageSystemSet.SetCardPath(root);
    m_pageCardSet.SetCardPath(root);
    return true;
}

void CUtilityDlg::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(QColor(kFrame));
    p.setBrush(Qt::NoBrush);
    // The one-pixel outline falls just outside the widget: for a list at x 10 and 100 wide, its
    // sides are at 9 and 110.
    p.drawRect(m_listPages->geometry().adjusted(-1, -1, 0, 0));
    p.drawRect(m_pageArea.adjusted(-1, -1, 0, 0));

    const int listTop = m_listPages->geometry().top();
    // The band reaches down over the page area's top frame line, so it is drawn after the frames.
    // With the list's top at 20 and the page area's at 50 it is 31 high and fills rows 19 to 49.
    const QRect band(m_pageArea.left() - 1, listTop - 1, m_pageArea.width() + 2, m_pageArea.top() - listTop + 1);
    QImage image(band.size(), QImage::Format_RGB32);
    for (int k = 0; k < band.width(); ++k) {
        const QRgb colour = CaptionBandColour(k, band.width()).rgb();
        for (int y = 0; y < band.height(); ++y) image.setPixel(k, y, colour);
    }
    {
        QPainter bp(&image);
        bp.setFont(UtilityTemplateFont(11));
        const QPoint text(m_pageArea.left() + 25 - band.left(), listTop + 4 - band.top());
        const int ascent = QFontMetrics(bp.font()).ascent();
        bp.setPen(Qt::black);
        // drawText takes a baseline, so the ascent is added to the top. White goes over black one
        // pixel up and left, which leaves a shadow.
        bp.drawText(text + QPoint(0, ascent), m_strCaption);
        bp.setPen(Qt::white);
        bp.drawText(text + QPoint(-1, ascent - 1), m_strCaption);
        bp.drawImage(QPoint(m_pageArea.left() + 3 - band.left(), listTop + 2 - band.top()),
                     PageImage(m_images, m_nCurPage));
    }
    p.drawImage(band.topLeft(), image);
}

void CUtilityDlg::keyPressEvent(QKeyEvent* event) {
    // Enter and Escape end the window as a dialog would, which for this window only hides it.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        hide();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool CUtilityDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_listPages && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            hide();
            // The focused list would get the key first; returning true ends the event here, so
            // keyPressEvent does not handle it again.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
