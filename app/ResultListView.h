// The report-style result list: a header with the two columns and the rows
// of a ResultListModel, drawn straight from the model. It keeps one byte of
// state per row (selected or not), so adding a row and scrolling it into
// view costs the same at row 100,000 as at row 10 (the stock item views
// recompute row positions). Its context menu copies the selected rows and
// offers the export of all of them.
#pragma once

#include <QAbstractScrollArea>
#include <QHash>
#include <QPixmap>

#include <vector>

class QAction;
class QHeaderView;
class QMenu;
class ResultListModel;

class ResultListView : public QAbstractScrollArea {
    Q_OBJECT
public:
    ResultListView(ResultListModel* model, QWidget* parent = nullptr);

    QHeaderView* header() const { return m_header; }
    void setColumnWidth(int column, int width);
    int columnWidth(int column) const;
    // Scrolls the row into view unless it is already visible (a partly
    // visible row counts as visible).
    void scrollToRow(int row);
    int topRow() const;
    int rowHeight() const;
    // The row with the focus, -1 when none.
    int selectedRow() const { return m_current; }
    bool isSelected(int row) const;
    std::vector<int> selectedRows() const;
    void selectRows(int first, int last);
    // Puts the selected rows on the clipboard, tab-separated.
    void copySelection();

    QMenu* contextMenu() const { return m_menu; }
    QAction* exportAction() const { return m_export; }  // connected by the window
    QAction* copyAction() const { return m_copy; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    void updateGeometries();
    int visibleRows(bool partly) const;
    int rowAt(int y) const;
    void clearSelection();

    ResultListModel* m_model;
    QHeaderView* m_header;
    std::vector<char> m_marks;  // per row: selected
    int m_current = -1;
    int m_anchor = -1;
    QHash<qint64, QPixmap> m_images;  // one pixmap per row picture
    QMenu* m_menu;
    QAction* m_export;
    QAction* m_copy;
};
