#include "app/ResultList.h"
#include "app/ResultListView.h"

#include <gtest/gtest.h>

#include <QScrollBar>

TEST(ResultListView, NewRowIsScrolledIntoViewUnlessPartlyVisible)
{
    ResultListModel model;
    ResultListView view(&model);
    view.resize(300, 200);
    view.show();
    const int full = view.viewport()->height() / view.rowHeight();
    const bool partial = view.viewport()->height() % view.rowHeight() != 0;
    ASSERT_GT(full, 2);
    for (int i = 0; i < 100; ++i) {
        model.addRow(ResultRow{std::to_string(i), ""});
        view.scrollToRow(i);
    }
    // The last row sits at the bottom, fully or partly in view.
    EXPECT_GE(99, view.topRow() + full - 1);
    EXPECT_LT(99, view.topRow() + full + (partial ? 1 : 0));
    view.verticalScrollBar()->setValue(10);
    view.scrollToRow(10 + full - 1);
    EXPECT_EQ(view.topRow(), 10);
    if (partial) {
        view.scrollToRow(10 + full);  // the partly visible row counts as visible
        EXPECT_EQ(view.topRow(), 10);
    }
    view.scrollToRow(3);
    EXPECT_EQ(view.topRow(), 3);
    model.clear();
    EXPECT_EQ(view.verticalScrollBar()->maximum(), 0);
}
