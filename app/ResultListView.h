// The report-style result list: a header with the two columns and the rows
// of a ResultListModel, drawn straight from the model. It keeps no per-row
// state, so adding a row and scrolling it into view costs the same at row
// 100,000 as at row 10 (the stock item views recompute row positions).
#pragma once

#include <QAbstractScrollArea>
#include <QPixmap>

class QHeaderView;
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
    int selectedRow() const { return m_selected; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void updateGeometries();
    int visibleRows(bool partly) const;

    ResultListModel* m_model;
    QHeaderView* m_header;
    int m_selected = -1;
    QPixmap m_rowImage;
};
