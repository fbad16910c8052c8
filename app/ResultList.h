// The rows of the result list: the number as dialled (without the prefix),
// the keys the callee pressed, how the call ended and when. Kept as bytes;
// decoded only for display, so an export writes back exactly what was
// imported. Adding a row costs the same at row 100,000 as at row 10.
#pragma once

#include "app/CallOutcome.h"

#include <QAbstractTableModel>
#include <QIcon>

#include <string>
#include <vector>

struct ResultRow {
    std::string number;
    std::string feedback;
    CallOutcome outcome = CallOutcome::None;
    // Local time as "yyyy-mm-dd hh:mm:ss"; empty when it did not happen.
    std::string dialled{}, connected{}, ended{};
};

class ResultListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit ResultListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void addRow(ResultRow row);
    void clear();
    const std::vector<ResultRow>& rows() const { return m_rows; }

private:
    std::vector<ResultRow> m_rows;
    std::vector<QIcon> m_outcomeImages;  // by outcome
};
