/*
 * Draws and runs a grid whose cells sit in one flat array, with row heights and column widths
 * beside it. Resize and DeleteAllItems keep these arrays in step with m_nRows and m_nCols.
 * GetCellRect turns a cell into pixels and GetCellFromPt turns pixels into a cell, both by adding
 * up heights and widths, and painting and mouse clicks depend on the two agreeing. A left press
 * moves the focus cell and the mark and remembers the cell; the release reports it through
 * clicked. A row or column of -1 means no cell, and the setters for focus and mark ignore it.
 */
#include "CGridCtrl.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

CGridCtrl::CGridCtrl(QWidget* parent) : QWidget(parent) {
    m_crFixedBk = FromQColor(palette().color(QPalette::Button));
    setFocusPolicy(Qt::StrongFocus);
    // Qt does not clear the background before painting, so paintEvent has to cover the whole
    // widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

CGridCtrl::~CGridCtrl() = default;

CGridCtrl::Cell* CGridCtrl::CellAt(int row, int col) {
    if (row < 0 || col < 0 || row >= m_nRows || col >= m_nCols) return nullptr;
    // Row by row: with 5 columns, row 2, column 3 is element 13. The pointer is good until the
    // array is resized or cleared.
    return &m_cells[row * m_nCols + col];
}

const CGridCtrl::Cell* CGridCtrl::CellAt(int row, int col) const {
    return const_cast<CGridCtrl*>(this)->CellAt(row, col);
}

// Cells are copied one by one because a new column count changes their place in the array: going
// from 3 to 5 columns moves the cell at row 1, column 0 from element 3 to element 5. Rows and
// columns beyond the new size are dropped; added ones get empty cells and the default size.
void CGridCtrl::Resize(int rows, int cols) {
    QVector<Cell> cells(static_cast<qsizetype>(rows) * cols);
    for (int r = 0; r < std::min(rows, m_nRows); ++r)
        for (int c = 0; c < std::min(cols, m_nCols); ++c) cells[r * cols + c] = m_cells[r * m_nCols + c];
    m_cells = std::move(cells);
    m_rowHeights.resize(rows, m_nDefRowHeight);
    m_colWidths.resize(cols, m_nDefColWidth);
    for (int r = m_nRows; r < rows; ++r) m_rowHeights[r] = m_nDefRowHeight;
    for (int c = m_nCols; c < cols; ++c) m_colWidths[c] = m_nDefColWidth;
    // The loops above need the old counts, while ResetSelectedRange below needs the new ones, as
    // it tests cells with IsValid. The focus cell and the mark may now lie outside the grid, so
    // keyPressEvent and DrawMark test them as well.
    m_nRows = rows;
    m_nCols = cols;
    m_nFixedRows = std::min(m_nFixedRows, rows);
    m_nFixedCols = std::min(m_nFixedCols, cols);
    ResetSelectedRange();
    update();
}

bool CGridCtrl::SetRowCount(int rows) {
    if (rows < 0) return false;
    if (rows != m_nRows) Resize(rows, m_nCols);
    return true;
}

bool CGridCtrl::SetColumnCount(int cols) {
    if (cols < 0) return false;
    if (cols != m_nCols) Resize(m_nRows, cols);
    return true;
}

bool CGridCtrl::SetFixedRowCount(int rows) {
    if (rows < 0) return false;
    // Asking for more fixed rows than there are rows grows the grid: with 2 rows, a request for 3
    // gives 3 rows, all of them fixed.
    if (rows > m_nRows) SetRowCount(rows);
    m_nFixedRows = rows;
    update();
    return true;
}

bool CGridCtrl::SetFixedColumnCount(int cols) {
    if (cols < 0) return false;
    if (cols > m_nCols) SetColumnCount(cols);
    m_nFixedCols = cols;
    update();
    return true;
}

bool CGridCtrl::DeleteAllItems() {
    m_nFixedRows = 0;
    m_nFixedCols = 0;
    m_cells.clear();
    m_rowHeights.clear();
    m_colWidths.clear();
    m_nRows = 0;
    m_nCols = 0;
    ResetSelectedRange();
    update();
    return true;
}

bool CGridCtrl::SetRowHeight(int row, int height) {
    // Height 0 is allowed and hides the row: DrawCell skips its empty rectangle and GetCellFromPt
    // cannot land on it.
    if (row < 0 || row >= m_nRows || height < 0) return false;
    m_rowHeights[row] = height;
    update();
    return true;
}

bool CGridCtrl::SetColumnWidth(int col, int width) {
    if (col < 0 || col >= m_nCols || width < 0) return false;
    m_colWidths[col] = width;
    update();
    return true;
}

int CGridCtrl::GetRowHeight(int row) const { return row >= 0 && row < m_nRows ? m_rowHeights[row] : -1; }

int CGridCtrl::GetColumnWidth(int col) const { return col >= 0 && col < m_nCols ? m_colWidths[col] : -1; }

bool CGridCtrl::SetItemText(int row, int col, const QString& text) {
    Cell* cell = CellAt(row, col);
    if (!cell) return false;
    // No repaint is asked for here or in the colour and font setters below, so a change shows when
    // the cell is next painted; RedrawCell brings that about.
    cell->text = text;
    return true;
}

QString CGridCtrl::GetItemText(int row, int col) const {
    const Cell* cell = CellAt(row, col);
    return cell ? cell->text : QString();
}

bool CGridCtrl::SetItemBkColour(int row, int col, ColorRef colour) {
    Cell* cell = CellAt(row, col);
    if (!cell) return false;
    cell->bk = colour;
    return true;
}

ColorRef CGridCtrl::GetItemBkColour(int row, int col) const {
    const Cell* cell = CellAt(row, col);
    if (cell && cell->bk) return *cell->bk;
    return IsFixed(row, col) ? m_crFixedBk : m_crCellBk;
}

bool CGridCtrl::SetItemFgColour(int row, int col, ColorRef colour) {
    Cell* cell = CellAt(row, col);
    if (!cell) return false;
    cell->fg = colour;
    return true;
}

ColorRef CGridCtrl::GetItemFgColour(int row, int col) const {
    const Cell* cell = CellAt(row, col);
    return cell && cell->fg ? *cell->fg : m_crText;
}

bool CGridCtrl::SetItemFont(int row, int col, const QFont& font) {
    Cell* cell = CellAt(row, col);
    if (!cell) return false;
    cell->font = font;
    return true;
}

void CGridCtrl::EnableSelection(bool enable) {
    ResetSelectedRange();
    m_bSelection = enable;
    update();
}

CCellID CGridCtrl::SetFocusCell(CCellID cell) {
    // A request for "no focus cell" is ignored, so resets of the selection (which ask for
    // it) leave the focus cell where it is.
    if (cell.row == -1 || cell.col == -1) return m_idCurrentCell;
    const CCellID previous = m_idCurrentCell;
    if (cell == previous) return previous;
    m_idCurrentCell = cell;
    if (IsValid(previous)) RedrawCell(previous.row, previous.col);
    if (IsValid(cell)) RedrawCell(cell.row, cell.col);
    return previous;
}

void CGridCtrl::ResetSelectedRange() {
    for (const CCellID& cell : std::as_const(m_selected))
        if (IsValid(cell)) RedrawCell(cell.row, cell.col);
    m_selected.clear();
    m_SelectionStartCell = CCellID();
    SetFocusCell(-1, -1);
    SetMarkCell(-1, -1);
}

CCellID CGridCtrl::SetMarkCell(CCellID cell) {
    if (cell == m_idMarkCell || cell.row == -1 || cell.col == -1) return m_idMarkCell;
    const CCellID previous = m_idMarkCell;
    // With one fixed row and one fixed column, a request for (0, 0) puts the mark at (1, 1).
    m_idMarkCell = CCellID(std::max(cell.row, m_nFixedRows), std::max(cell.col, m_nFixedCols));
    if (IsValid(previous)) RedrawCell(previous.row, previous.col);
    if (IsValid(m_idMarkCell)) RedrawCell(m_idMarkCell.row, m_idMarkCell.col);
    return previous;
}

bool CGridCtrl::IsValid(CCellID cell) const {
    return cell.row >= 0 && cell.row < m_nRows && cell.col >= 0 && cell.col < m_nCols;
}

QRect CGridCtrl::GetCellRect(int row, int col) const {
    if (row < 0 || row >= m_nRows || col < 0 || col >= m_nCols) return {};
    int x = 0, y = 0;
    for (int c = 0; c < col; ++c) x += m_colWidths[c];
    for (int r = 0; r < row; ++r) y += m_rowHeights[r];
    return QRect(x, y, m_colWidths[col], m_rowHeights[row]);
}

// Edges are found by integer division and then subtracted. A 60 by 20 cell at (180, 40) gives left
// 195, right 225, top 45 and bottom 55, so a mark of 30 by 10.
QRect CGridCtrl::MarkRect(const QRect& cell) {
    const int w = cell.width(), h = cell.height();
    const int left = cell.left() + w / 4, top = cell.top() + h / 4;
    const int right = cell.left() + 3 * w / 4, bottom = cell.top() + 3 * h / 4;
    return QRect(left, top, right - left, bottom - top);
}

CCellID CGridCtrl::GetCellFromPt(QPoint point) const {
    if (point.x() < 0 || point.y() < 0) return {};
    int row = -1, col = -1;
    // y is the top of row r and moves on by that row's height before r is raised. The lower edge
    // belongs to the next row: with rows of 20, y 19 is row 0 and y 20 is row 1.
    for (int r = 0, y = 0; r < m_nRows; y += m_rowHeights[r], ++r)
        if (point.y() < y + m_rowHeights[r]) {
            row = r;
            break;
        }
    for (int c = 0, x = 0; c < m_nCols; x += m_colWidths[c], ++c)
        if (point.x() < x + m_colWidths[c]) {
            col = c;
            break;
        }
    if (row < 0 || col < 0) return {};
    return {row, col};
}

void CGridCtrl::RedrawCell(int row, int col) {
    const QRect r = GetCellRect(row, col);
    if (!r.isEmpty()) update(r);
}

void CGridCtrl::DrawCell(QPainter& p, int row, int col) const {
    const QRect r = GetCellRect(row, col);
    if (r.isEmpty()) return;
    const Cell* cell = CellAt(row, col);
    p.fillRect(r, ToQColor(GetItemBkColour(row, col)));
    if (cell && !cell->text.isEmpty()) {
        // The painter keeps the font of the cell drawn before, so a cell without its own has to
        // set the widget's font again.
        p.setFont(cell->font ? *cell->font : font());
        p.setPen(ToQColor(GetItemFgColour(row, col)));
        // Leaves out the last pixel column and row, where the grid lines go.
        p.drawText(r.adjusted(0, 0, -1, -1), Qt::AlignCenter | Qt::TextSingleLine, cell->text);
    }
    // Grid lines along the right and bottom edge of each cell; fixed cells get a
    // darker edge like a header.
    const bool fixed = IsFixed(row, col);
    p.setPen(fixed ? palette().color(QPalette::Dark) : ToQColor(m_crGridLineColour));
    if (fixed || (m_nGridLines & GVL_VERT)) p.drawLine(r.right(), r.top(), r.right(), r.bottom());
    if (fixed || (m_nGridLines & GVL_HORZ)) p.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
}

void CGridCtrl::DrawMark(QPainter& p) const {
    const CCellID mark = m_idMarkCell;
    if (!IsValid(mark) || IsFixed(mark.row, mark.col)) return;
    const QRect r = GetCellRect(mark.row, mark.col);
    if (r.isEmpty() || !rect().intersects(r)) return;
    p.fillRect(MarkRect(r), ToQColor(m_crMarkColour));
}

void CGridCtrl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Base));
    for (int r = 0; r < m_nRows; ++r)
        for (int c = 0; c < m_nCols; ++c) DrawCell(p, r, c);
    // The mark goes over the finished grid, so every paint shows it.
    DrawMark(p);
}

void CGridCtrl::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    const CCellID cell = GetCellFromPt(event->position().toPoint());
    // Stored before the checks, so the release reports header clicks too, and (-1, -1) for a press
    // beside the cells.
    m_LeftClickDownCell = cell;
    if (!IsValid(cell)) return;
    if (IsFixed(cell.row, cell.col)) {
        // A header click asks for no focus cell and no mark; both stay.
        SetFocusCell(-1, -1);
        SetMarkCell(-1, -1);
        return;
    }
    SetFocusCell(cell);
    SetMarkCell(cell);
    if (m_bSelection) {
        // The focus cell and the mark set just above survive this call, since it passes -1 to
        // their setters.
        ResetSelectedRange();
        m_selected = {cell};
        m_SelectionStartCell = cell;
        RedrawCell(cell.row, cell.col);
    }
}

void CGridCtrl::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    emit clicked(m_LeftClickDownCell.row, m_LeftClickDownCell.col);
}

void CGridCtrl::keyPressEvent(QKeyEvent* event) {
    CCellID next = m_idCurrentCell;
    // Without a focus cell inside the grid the arrow keys have no starting point, so the key goes
    // to the base class.
    if (!IsValid(next)) {
        QWidget::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Left: --next.col; break;
    case Qt::Key_Right: ++next.col; break;
    case Qt::Key_Up: --next.row; break;
    case Qt::Key_Down: ++next.row; break;
    default: QWidget::keyPressEvent(event); return;
    }
    // Keys move only the focus cell, and only over non-fixed cells.
    if (next.row >= m_nFixedRows && next.row < m_nRows && next.col >= m_nFixedCols && next.col < m_nCols)
        SetFocusCell(next);
}
