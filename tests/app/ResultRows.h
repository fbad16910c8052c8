// The result list as the broadcast tests compare it: each row's number and
// the keys its callee pressed, in the list's order.
#pragma once

#include "app/ResultList.h"
#include "app/Unit2.h"

#include <string>
#include <utility>
#include <vector>

using NumbersAndKeys = std::vector<std::pair<std::string, std::string>>;

inline NumbersAndKeys numbersAndKeys(const TForm1& form)
{
    NumbersAndKeys rows;
    for (const ResultRow& row : form.ListModel->rows())
        rows.emplace_back(row.number, row.feedback);
    return rows;
}
