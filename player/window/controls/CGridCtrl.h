#pragma once

#include "CCellID.h"
#include "ColorRef.h"

#include <QFont>
#include <QString>
#include <QVector>
#include <QWidget>

#include <optional>

// A small grid of cells for the hour and minute rows of the main window: fixed header
// rows and columns, a text, colours and font per cell, row heights and column widths,
// grid lines, a focus cell and one marked cell. The marked cell is drawn as a filled
// rectangle over the middle half of the cell in each direction; a click on a non-fixed
// cell moves both the focus cell and the mark there.
class CGridCtrl : public QWidget {
    Q_OBJECT
public:
    // Grid line values.
    static constexpr int GVL_NONE = 0;
    static constexpr int GVL_HORZ = 1;
    static constexpr int GVL_VERT = 2;
    static constexpr int GVL_BOTH = 3;

    explicit CGridCtrl(QWidget* parent = nullptr);
    ~CGridCtrl() override;

    // Counts. A change resets the selected range (the focus cell and the mark stay).
    bool SetRowCount(int rows);
    bool SetColumnCount(int cols);
    bool SetFixedRowCount(int rows);
    bool SetFixedColumnCount(int cols);
    int GetRowCount() const { return m_nRows; }
    int GetColumnCount() const { return m_nCols; }
    int GetFixedRowCount() const { return m_nFixedRows; }
    int GetFixedColumnCount() const { return m_nFixedCols; }
    // Removes every row and column.
    bool DeleteAllItems();

    bool SetRowHeight(int row, int height);
    bool SetColumnWidth(int col, int width);
    int GetRowHeight(int row) const;
    int GetColumnWidth(int col) const;

    bool SetItemText(int row, int col, const QString& text);
    QString GetItemText(int row, int col) const;
    bool SetItemBkColour(int row, int col, ColorRef colour);
    ColorRef GetItemBkColour(int row, int col) const;
    bool SetItemFgColour(int row, int col, ColorRef colour);
    ColorRef GetItemFgColour(int row, int col) const;
    bool SetItemFont(int row, int col, const QFont& font);

    void SetGridLines(int lines) {
        m_nGridLines = lines;
        update();
    }
    int GetGridLines() const { return m_nGridLines; }
    void SetGridLineColor(ColorRef colour) {
        m_crGridLineColour = colour;
        update();
    }
    ColorRef GetGridLineColor() const { return m_crGridLineColour; }
    void SetEditable(bool editable) { m_bEditable = editable; }
    void EnableDragAndDrop(bool enable) { m_bDragAndDrop = enable; }
    void SetRowResize(bool resize) { m_bRowResize = resize; }
    void SetColumnResize(bool resize) { m_bColumnResize = resize; }
    void EnableSelection(bool enable);
    bool IsSelectable() const { return m_bSelection; }
    void SetFixedRowSelection(bool on) { m_bFixedRowSelection = on; }
    void SetFixedColumnSelection(bool on) { m_bFixedColumnSelection = on; }

    // Moves the focus cell; a cell with row or column -1 is ignored and the current
    // focus cell is returned unchanged. Returns the previous focus cell otherwise.
    CCellID SetFocusCell(CCellID cell);
    CCellID SetFocusCell(int row, int col) { return SetFocusCell(CCellID(row, col)); }
    CCellID GetFocusCell() const { return m_idCurrentCell; }

    // Clears the selection and asks to clear the focus cell and the mark, which both
    // therefore stay where they are.
    void ResetSelectedRange();

    // Moves the mark; a cell equal to the mark or with row or column -1 changes nothing.
    // The row and column are raised to the fixed counts. Returns the previous mark.
    CCellID SetMarkCell(CCellID cell);
    CCellID SetMarkCell(int row, int col) { return SetMarkCell(CCellID(row, col)); }

    bool IsValid(CCellID cell) const;
    // The cell's rectangle in client coordinates (x, y, column width, row height).
    QRect GetCellRect(int row, int col) const;
    // The mark's rectangle for a cell rectangle: the middle half each way.
    static QRect MarkRect(const QRect& cell);
    // The cell under a client point, or (-1, -1).
    CCellID GetCellFromPt(QPoint point) const;
    void RedrawCell(int row, int col);

    // The marked cell; (-1, -1) until one is set. Read by the main window after a click.
    CCellID m_idMarkCell;
    // Colour of the mark.
    ColorRef m_crMarkColour = MakeColorRef(0, 0, 192);

signals:
    // A left click went down and up on the grid (the cell where it went down).
    void clicked(int row, int col);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Cell {
        QString text;
        std::optional<ColorRef> bk;
        std::optional<ColorRef> fg;
        std::optional<QFont> font;
    };
    Cell* CellAt(int row, int col);
    const Cell* CellAt(int row, int col) const;
    void Resize(int rows, int cols);
    void DrawCell(QPainter& p, int row, int col) const;
    void DrawMark(QPainter& p) const;
    bool IsFixed(int row, int col) const { return row < m_nFixedRows || col < m_nFixedCols; }

    int m_nRows = 0;
    int m_nCols = 0;
    int m_nFixedRows = 0;
    int m_nFixedCols = 0;
    QVector<Cell> m_cells;  // row by row
    QVector<int> m_rowHeights;
    QVector<int> m_colWidths;
    int m_nDefRowHeight = 20;
    int m_nDefColWidth = 60;
    int m_nGridLines = GVL_BOTH;
    ColorRef m_crGridLineColour = MakeColorRef(192, 192, 192);
    ColorRef m_crFixedBk;
    ColorRef m_crCellBk = MakeColorRef(255, 255, 255);
    ColorRef m_crText = MakeColorRef(0, 0, 0);
    bool m_bEditable = true;
    bool m_bDragAndDrop = false;
    bool m_bRowResize = true;
    bool m_bColumnResize = true;
    bool m_bSelection = true;
    bool m_bFixedRowSelection = true;
    bool m_bFixedColumnSelection = true;

    CCellID m_idCurrentCell;  // focus cell
    CCellID m_LeftClickDownCell;
    CCellID m_SelectionStartCell;
    QVector<CCellID> m_selected;
};
