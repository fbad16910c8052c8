#include "app/ResultListView.h"

#include "app/ResultList.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

ResultListView::ResultListView(ResultListModel* model, QWidget* parent)
    : QAbstractScrollArea(parent), m_model(model), m_header(new QHeaderView(Qt::Horizontal, this))
{
    m_header->setModel(model);
    m_header->setStretchLastSection(false);
    m_header->setSectionsClickable(false);
    m_header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setFocusPolicy(Qt::StrongFocus);
    setBackgroundRole(QPalette::Base);
    viewport()->setBackgroundRole(QPalette::Base);
    connect(m_header, &QHeaderView::sectionResized, this, [this] {
        updateGeometries();
        viewport()->update();
    });
    auto changed = [this] {
        if (m_selected >= m_model->rowCount())
            m_selected = -1;
        updateGeometries();
        viewport()->update();
    };
    connect(model, &QAbstractItemModel::rowsInserted, this, changed);
    connect(model, &QAbstractItemModel::modelReset, this, changed);
    updateGeometries();
}

void ResultListView::setColumnWidth(int column, int width) { m_header->resizeSection(column, width); }
int ResultListView::columnWidth(int column) const { return m_header->sectionSize(column); }
int ResultListView::rowHeight() const { return std::max(fontMetrics().height() + 4, 18); }
int ResultListView::topRow() const { return verticalScrollBar()->value(); }

int ResultListView::visibleRows(bool partly) const
{
    const int h = viewport()->height(), rh = rowHeight();
    return std::max(1, partly ? (h + rh - 1) / rh : h / rh);
}

void ResultListView::scrollToRow(int row)
{
    if (row < 0 || row >= m_model->rowCount())
        return;
    const int top = topRow();
    if (row >= top && row < top + visibleRows(true))
        return;
    verticalScrollBar()->setValue(row < top ? row : row - visibleRows(false) + 1);
}

void ResultListView::updateGeometries()
{
    const int headerHeight = m_header->sizeHint().height();
    setViewportMargins(0, headerHeight, 0, 0);
    const QRect vg = viewport()->geometry();
    m_header->setGeometry(vg.left(), vg.top() - headerHeight, vg.width(), headerHeight);
    const int full = viewport()->height() / rowHeight();
    verticalScrollBar()->setRange(0, std::max(0, m_model->rowCount() - full));
    verticalScrollBar()->setPageStep(std::max(1, full));
    horizontalScrollBar()->setRange(0, std::max(0, m_header->length() - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
}

void ResultListView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateGeometries();
}

void ResultListView::scrollContentsBy(int, int)
{
    m_header->setOffset(horizontalScrollBar()->value());
    viewport()->update();
}

void ResultListView::paintEvent(QPaintEvent*)
{
    QPainter p(viewport());
    const int rh = rowHeight(), top = topRow(), dx = horizontalScrollBar()->value();
    const int last = std::min(m_model->rowCount(), top + visibleRows(true));
    for (int r = top; r < last; ++r) {
        const int y = (r - top) * rh;
        const bool selected = r == m_selected;
        if (selected)
            p.fillRect(0, y, viewport()->width(), rh, palette().highlight());
        p.setPen(palette().color(selected ? QPalette::HighlightedText : QPalette::Text));
        for (int c = 0; c < 2; ++c) {
            int x = m_header->sectionPosition(c) - dx + 3;
            const int w = m_header->sectionSize(c) - 6;
            int textWidth = w;
            const QModelIndex index = m_model->index(r, c);
            const QVariant icon = m_model->data(index, Qt::DecorationRole);
            if (icon.canConvert<QIcon>()) {
                if (m_rowImage.isNull())  // the same image marks every row
                    m_rowImage = icon.value<QIcon>().pixmap(16, 16);
                p.drawPixmap(x, y + (rh - 16) / 2, m_rowImage);
                x += 20;
                textWidth -= 20;
            }
            p.drawText(QRect(x, y, std::max(0, textWidth), rh), Qt::AlignLeft | Qt::AlignVCenter,
                       m_model->data(index, Qt::DisplayRole).toString());
        }
    }
}

void ResultListView::mousePressEvent(QMouseEvent* event)
{
    const int row = topRow() + static_cast<int>(event->position().y()) / rowHeight();
    m_selected = row < m_model->rowCount() ? row : -1;
    viewport()->update();
}

void ResultListView::keyPressEvent(QKeyEvent* event)
{
    const int count = m_model->rowCount();
    if (count == 0)
        return QAbstractScrollArea::keyPressEvent(event);
    int row = m_selected;
    switch (event->key()) {
    case Qt::Key_Up: row = std::max(0, row - 1); break;
    case Qt::Key_Down: row = std::min(count - 1, row + 1); break;
    case Qt::Key_PageUp: row = std::max(0, row - visibleRows(false)); break;
    case Qt::Key_PageDown: row = std::min(count - 1, row + visibleRows(false)); break;
    case Qt::Key_Home: row = 0; break;
    case Qt::Key_End: row = count - 1; break;
    default: return QAbstractScrollArea::keyPressEvent(event);
    }
    m_selected = row;
    scrollToRow(row);
    viewport()->update();
}
