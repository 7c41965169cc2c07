/*
 * Shows a flat, single-selection list whose rows are top-level tree items and whose header is a
 * CColorHeaderCtrl. A row's picture is kept twice: as an icon for display and as a number under
 * kImageRole, so that it can be read back. The icon is taken from m_images at the moment a row is
 * added, so SetSmallImages has to run before the rows go in. InitHeader works on the columns
 * present when it is called, so it belongs after the InsertColumn calls.
 */
#include "CColorListCtrl.h"

#include "ControlFonts.h"

#include <QPixmap>

namespace {
constexpr int kImageRole = Qt::UserRole + 1;
}

CColorListCtrl::CColorListCtrl(QWidget* parent) : QTreeWidget(parent), m_header(new CColorHeaderCtrl(this)) {
    setHeader(m_header);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setColumnCount(0);
    m_header->setStretchLastSection(false);
    m_header->setSectionsMovable(false);
    m_header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

CColorListCtrl::~CColorListCtrl() = default;

void CColorListCtrl::InitHeader() {
    for (int i = 0; i < m_header->count(); ++i) m_header->SetOwnerDraw(i, true);
    m_headerFont = MakeControlFont(140);
    m_header->setFont(m_headerFont);
    m_header->SetTextColor(MakeColorRef(255, 255, 255));
    m_header->SetFillColor(MakeColorRef(101, 81, 39));
    m_header->viewport()->update();
}

// The position is clamped to 0..count, and the clamped value is returned. The titles are rebuilt
// with the new one in place, because setColumnCount adds its column at the end. The section has to
// exist before resizeSection can give it a width.
int CColorListCtrl::InsertColumn(int column, const QString& title, int width) {
    const int count = columnCount();
    column = std::clamp(column, 0, count);
    QStringList titles;
    for (int i = 0; i < count; ++i) titles << headerItem()->text(i);
    titles.insert(column, title);
    setColumnCount(count + 1);
    setHeaderLabels(titles);
    m_header->resizeSection(column, width);
    return column;
}

void CColorListCtrl::SetColumnTitle(int column, const QString& title) { headerItem()->setText(column, title); }

QString CColorListCtrl::GetColumnTitle(int column) const { return headerItem()->text(column); }

void CColorListCtrl::SetSmallImages(const QImage& strip, QRgb maskRgb) {
    m_images.clear();
    const QImage source = strip.convertToFormat(QImage::Format_ARGB32);
    // A remainder narrower than 16 pixels is dropped: a strip 40 wide gives pictures at x 0 and
    // 16.
    for (int x = 0; x + 16 <= source.width(); x += 16) {
        QImage image = source.copy(x, 0, 16, 16);
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            // The comparison leaves out alpha, and 0 is a fully transparent pixel. Access as QRgb
            // relies on the 32-bit format chosen above.
            for (int i = 0; i < image.width(); ++i)
                if ((line[i] & 0xFFFFFF) == (maskRgb & 0xFFFFFF)) line[i] = 0;
        }
        m_images.append(QIcon(QPixmap::fromImage(image)));
    }
    setIconSize(QSize(16, 16));
}

int CColorListCtrl::InsertItem(int row, const QString& text, int image) {
    row = std::clamp(row, 0, topLevelItemCount());
    auto* item = new QTreeWidgetItem;
    item->setText(0, text);
    item->setData(0, kImageRole, image);
    // A number outside the strip gives no icon, yet GetItemImage still returns it.
    if (image >= 0 && image < m_images.size()) item->setIcon(0, m_images[image]);
    insertTopLevelItem(row, item);
    return row;
}

void CColorListCtrl::AppendItems(const QList<QPair<int, QStringList>>& rows) {
    QList<QTreeWidgetItem*> items;
    items.reserve(rows.size());
    for (const auto& [image, texts] : rows) {
        auto* item = new QTreeWidgetItem;
        for (int c = 0; c < texts.size(); ++c) item->setText(c, texts[c]);
        item->setData(0, kImageRole, image);
        if (image >= 0 && image < m_images.size()) item->setIcon(0, m_images[image]);
        items.append(item);
    }
    // The tree owns the items from here on.
    addTopLevelItems(items);
}

bool CColorListCtrl::SetItemText(int row, int column, const QString& text) {
    QTreeWidgetItem* item = topLevelItem(row);
    if (!item || column < 0 || column >= columnCount()) return false;
    item->setText(column, text);
    return true;
}

QString CColorListCtrl::GetItemText(int row, int column) const {
    const QTreeWidgetItem* item = topLevelItem(row);
    return item ? item->text(column) : QString();
}

int CColorListCtrl::GetItemImage(int row) const {
    const QTreeWidgetItem* item = topLevelItem(row);
    return item ? item->data(0, kImageRole).toInt() : -1;
}

int CColorListCtrl::GetFirstSelectedItem() const {
    for (int i = 0; i < topLevelItemCount(); ++i)
        if (topLevelItem(i)->isSelected()) return i;
    return -1;
}
