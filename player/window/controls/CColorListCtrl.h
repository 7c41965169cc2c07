#pragma once

#include "CColorHeaderCtrl.h"

#include <QFont>
#include <QIcon>
#include <QImage>
#include <QTreeWidget>
#include <QVector>

// Report-style list with a coloured column header (CColorHeaderCtrl). The rows are
// plain list rows: text per column and an image from the list's small images in the
// first column.
class CColorListCtrl : public QTreeWidget {
    Q_OBJECT
public:
    explicit CColorListCtrl(QWidget* parent = nullptr);
    ~CColorListCtrl() override;

    // Switches every existing header item to owner drawing and gives the header its
    // font (14 points) and colours (white text on red 101, green 81, blue 39). Items
    // inserted later keep the standard look.
    void InitHeader();

    CColorHeaderCtrl& Header() { return *m_header; }

    // List operations used by the main window.
    int InsertColumn(int column, const QString& title, int width);
    void SetColumnTitle(int column, const QString& title);
    QString GetColumnTitle(int column) const;
    // Small images cut from a strip of 16 x 16 pictures; pixels of the mask colour
    // become transparent.
    void SetSmallImages(const QImage& strip, QRgb maskRgb);
    int SmallImageCount() const { return static_cast<int>(m_images.size()); }
    int GetItemCount() const { return topLevelItemCount(); }
    int InsertItem(int row, const QString& text, int image);
    // Appends rows (an image and the texts of the first columns each) in one step, so the
    // list lays out and paints once for all of them.
    void AppendItems(const QList<QPair<int, QStringList>>& rows);
    bool SetItemText(int row, int column, const QString& text);
    QString GetItemText(int row, int column) const;
    int GetItemImage(int row) const;
    void DeleteAllItems() { clear(); }
    // First selected row, or -1.
    int GetFirstSelectedItem() const;

private:
    CColorHeaderCtrl* m_header;
    QFont m_headerFont;
    QVector<QIcon> m_images;
};
