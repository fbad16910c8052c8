/*
 * Draws the result model as a list under its own header, scrolling by whole rows: the vertical
 * scroll bar's value is the top row, and paintEvent draws only the rows from there that fit the
 * viewport. Selection lives in m_marks, one byte per model row, with m_anchor as the fixed end of
 * a shift range and m_current as the row the keyboard moves from; model signals resize or reset
 * m_marks to keep one entry per row. Mouse, keys and the context menu change the selection, and
 * copySelection puts the marked rows on the clipboard as tab text.
 */
#include "app/ResultListView.h"

#include "app/ResultExport.h"
#include "app/ResultList.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>

ResultListView::ResultListView(ResultListModel* model, QWidget* parent)
    : QAbstractScrollArea(parent),
      m_model(model),
      m_header(new QHeaderView(Qt::Horizontal, this))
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
    connect(model, &QAbstractItemModel::rowsInserted, this, [this] {
        // Existing marks are kept and new rows start unselected.
        m_marks.resize(static_cast<std::size_t>(m_model->rowCount()), 0);
        updateGeometries();
        viewport()->update();
    });
    connect(model, &QAbstractItemModel::modelReset, this, [this] {
        m_marks.assign(static_cast<std::size_t>(m_model->rowCount()), 0);
        // After a reset no row is current, so the next Up or Down key starts from the first row.
        m_current = m_anchor = -1;
        updateGeometries();
        viewport()->update();
    });
    m_marks.assign(static_cast<std::size_t>(m_model->rowCount()), 0);

    m_menu = new QMenu(this);
    m_export = m_menu->addAction(QString::fromUtf8("导出结果…"));
    m_copy = m_menu->addAction(QString::fromUtf8("复制"));
    m_copy->setShortcut(QKeySequence::Copy);
    connect(m_copy, &QAction::triggered, this, [this] { copySelection(); });
    updateGeometries();
}

bool ResultListView::isSelected(int row) const
{
    return row >= 0 && row < static_cast<int>(m_marks.size()) && m_marks[static_cast<std::size_t>(row)];
}

std::vector<int> ResultListView::selectedRows() const
{
    std::vector<int> rows;
    for (std::size_t i = 0; i < m_marks.size(); ++i)
        if (m_marks[i])
            rows.push_back(static_cast<int>(i));
    return rows;
}

void ResultListView::clearSelection() { std::fill(m_marks.begin(), m_marks.end(), 0); }

void ResultListView::selectRows(int first, int last)
{
    clearSelection();
    const int count = m_model->rowCount();
    first = std::max(first, 0);
    last = std::min(last, count - 1);
    for (int r = first; r <= last; ++r)
        m_marks[static_cast<std::size_t>(r)] = 1;
    m_anchor = first <= last ? first : -1;
    m_current = first <= last ? last : -1;
    viewport()->update();
}

void ResultListView::copySelection()
{
    std::vector<ResultRow> rows;
    for (int r : selectedRows())
        rows.push_back(m_model->rows()[static_cast<std::size_t>(r)]);
    if (!rows.empty())
        QGuiApplication::clipboard()->setText(QString::fromStdString(resultsTabText(rows)));
}

void ResultListView::setColumnWidth(int column, int width) { m_header->resizeSection(column, width); }
int ResultListView::columnWidth(int column) const { return m_header->sectionSize(column); }
// At least 18 pixels, leaving room for the 16-pixel pictures.
int ResultListView::rowHeight() const { return std::max(fontMetrics().height() + 4, 18); }
int ResultListView::topRow() const { return verticalScrollBar()->value(); }

int ResultListView::visibleRows(bool partly) const
{
    const int h = viewport()->height(), rh = rowHeight();
    // With partly, a row cut off at the bottom counts: 100 pixels at 20 per row give 5 either way,
    // 110 give 6 partly and 5 otherwise; never below 1.
    return std::max(1, partly ? (h + rh - 1) / rh : h / rh);
}

void ResultListView::scrollToRow(int row)
{
    if (row < 0 || row >= m_model->rowCount())
        return;
    const int top = topRow();
    if (row >= top && row < top + visibleRows(true))
        return;
    // A row above the window becomes the top; one below it becomes the last full row: 5 full rows
    // and row 12 set the top to 8.
    verticalScrollBar()->setValue(row < top ? row : row - visibleRows(false) + 1);
}

void ResultListView::updateGeometries()
{
    const int headerHeight = m_header->sizeHint().height();
    // The header sits in the top viewport margin, just above the rows.
    setViewportMargins(0, headerHeight, 0, 0);
    const QRect vg = viewport()->geometry();
    m_header->setGeometry(vg.left(), vg.top() - headerHeight, vg.width(), headerHeight);
    const int full = viewport()->height() / rowHeight();
    // The range stops where the last row fills the last full line: 30 rows and 5 full lines give a
    // top row from 0 to 25.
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
    // Vertical scrolling needs no offset here, since paintEvent reads the top row from the scroll
    // bar.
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
        const bool selected = isSelected(r);
        if (selected)
            p.fillRect(0, y, viewport()->width(), rh, palette().highlight());
        p.setPen(palette().color(selected ? QPalette::HighlightedText : QPalette::Text));
        for (int c = 0; c < 2; ++c) {
            // Cells get 3 pixels of padding on each side and move left with horizontal scrolling.
            int x = m_header->sectionPosition(c) - dx + 3;
            const int w = m_header->sectionSize(c) - 6;
            int textWidth = w;
            const QModelIndex index = m_model->index(r, c);
            const QVariant icon = m_model->data(index, Qt::DecorationRole);
            if (icon.canConvert<QIcon>()) {
                const QIcon image = icon.value<QIcon>();
                // Pixmaps are cached by the icon's cache key, so each picture is rendered once at
                // 16 by 16.
                auto cached = m_images.find(image.cacheKey());
                if (cached == m_images.end())  // a few pictures are shared by every row
                    cached = m_images.insert(image.cacheKey(), image.pixmap(16, 16));
                p.drawPixmap(x, y + (rh - 16) / 2, *cached);
                // Text starts after the 16-pixel picture and a 4-pixel gap.
                x += 20;
                textWidth -= 20;
            }
            p.drawText(QRect(x, y, std::max(0, textWidth), rh), Qt::AlignLeft | Qt::AlignVCenter,
                       m_model->data(index, Qt::DisplayRole).toString());
        }
    }
}

int ResultListView::rowAt(int y) const
{
    const int row = topRow() + y / rowHeight();
    // Negative y and y below the last row give -1.
    return y >= 0 && row < m_model->rowCount() ? row : -1;
}

void ResultListView::mousePressEvent(QMouseEvent* event)
{
    const int row = rowAt(static_cast<int>(event->position().y()));
    const auto mods = event->modifiers();
    if (row < 0) {
        // A plain click on empty space clears the selection; with Ctrl or Shift held it stays.
        if (!(mods & (Qt::ControlModifier | Qt::ShiftModifier)))
            clearSelection();
    } else if (event->button() == Qt::RightButton && isSelected(row)) {
        m_current = row;  // the menu acts on the selection it was opened on
    } else if (mods & Qt::ShiftModifier && m_anchor >= 0) {
        // selectRows resets the anchor to the range's first row, so the old anchor is put back;
        // otherwise the next shift-click would extend from the wrong end.
        const int anchor = m_anchor;
        selectRows(std::min(anchor, row), std::max(anchor, row));
        m_anchor = anchor;
        m_current = row;
    } else if (mods & Qt::ControlModifier) {
        // Ctrl toggles one row and makes it the anchor of a later shift range.
        m_marks[static_cast<std::size_t>(row)] ^= 1;
        m_anchor = m_current = row;
    } else {
        selectRows(row, row);
    }
    viewport()->update();
}

void ResultListView::contextMenuEvent(QContextMenuEvent* event)
{
    // Items are enabled each time the menu opens: copy needs a selection, export needs rows.
    m_copy->setEnabled(!selectedRows().empty());
    m_export->setEnabled(m_model->rowCount() > 0);
    m_menu->exec(event->globalPos());
}

bool ResultListView::viewportEvent(QEvent* event)
{
    // Tooltips are handled and consumed here: the outcome text of the row under the pointer is
    // shown, or any shown tip is hidden.
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const int row = rowAt(help->pos().y());
        const QString tip = row < 0 ? QString() : m_model->data(m_model->index(row, 0), Qt::ToolTipRole).toString();
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, viewport());
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void ResultListView::keyPressEvent(QKeyEvent* event)
{
    const int count = m_model->rowCount();
    if (count == 0)
        return QAbstractScrollArea::keyPressEvent(event);
    if (event->matches(QKeySequence::SelectAll)) {
        selectRows(0, count - 1);
        return;
    }
    if (event->matches(QKeySequence::Copy)) {
        copySelection();
        return;
    }
    // m_current is -1 when no row is current, so Down gives min(count - 1, 0) = 0 and Up gives
    // max(0, -2) = 0.
    int row = m_current;
    switch (event->key()) {
    case Qt::Key_Up:
        row = std::max(0, row - 1);
        break;
    case Qt::Key_Down:
        row = std::min(count - 1, row + 1);
        break;
    case Qt::Key_PageUp:
        // Paging moves by the number of fully visible rows.
        row = std::max(0, row - visibleRows(false));
        break;
    case Qt::Key_PageDown:
        row = std::min(count - 1, row + visibleRows(false));
        break;
    case Qt::Key_Home:
        row = 0;
        break;
    case Qt::Key_End:
        row = count - 1;
        break;
    default:
        return QAbstractScrollArea::keyPressEvent(event);
    }
    if (event->modifiers() & Qt::ShiftModifier && m_anchor >= 0) {
        const int anchor = m_anchor;
        selectRows(std::min(anchor, row), std::max(anchor, row));
        m_anchor = anchor;
        m_current = row;
    } else {
        selectRows(row, row);
    }
    // The new current row is scrolled into view after the selection changes.
    scrollToRow(row);
    viewport()->update();
}
