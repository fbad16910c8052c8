/*
 * Presents ResultRow values as a two-column Qt table: the number with the outcome's picture, then
 * the keys, with the outcome's text as tooltip. Rows are only appended one at a time or all
 * cleared.
 */
#include "app/ResultList.h"

#include "platform/ui/Text.h"

ResultListModel::ResultListModel(QObject* parent) : QAbstractTableModel(parent)
{
    // One icon per outcome, loaded once and indexed by the enum's value, so all rows share them.
    for (int i = 0; i < CallOutcomeCount; ++i)
        m_outcomeImages.emplace_back(QString::fromUtf8(outcomeInfo(static_cast<CallOutcome>(i)).image));
}

int ResultListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int ResultListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant ResultListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= static_cast<int>(m_rows.size()))
        return {};
    const ResultRow& row = m_rows[static_cast<std::size_t>(index.row())];
    if (role == Qt::DisplayRole)
        return platform::ui::displayText(index.column() == 0 ? row.number : row.feedback);
    if (role == Qt::DecorationRole && index.column() == 0)
        return m_outcomeImages[static_cast<std::size_t>(outcomeInfo(row.outcome).outcome)];
    if (role == Qt::ToolTipRole && row.outcome != CallOutcome::None)
        return QString::fromUtf8(outcomeInfo(row.outcome).text);
    return {};
}

QVariant ResultListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return QString::fromUtf8(section == 0 ? "电话号码" : "按键反馈");
}

void ResultListModel::addRow(ResultRow row)
{
    const int at = static_cast<int>(m_rows.size());
    // Announcing only the appended row lets views update by one row instead of a full reset.
    beginInsertRows({}, at, at);
    m_rows.push_back(std::move(row));
    endInsertRows();
}

void ResultListModel::clear()
{
    beginResetModel();
    m_rows.clear();
    endResetModel();
}
