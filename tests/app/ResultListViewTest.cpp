/*
 * Tests ResultListView on a ResultListModel in a shown window: how it scrolls to a row added at
 * the bottom, and how mouse clicks and keys change the selection.
 */
#include "app/ResultList.h"
#include "app/ResultListView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>

TEST(ResultListView, NewRowIsScrolledIntoViewUnlessPartlyVisible)
{
    ResultListModel model;
    ResultListView view(&model);
    view.resize(300, 200);
    view.show();
    // Rows that fit whole in the viewport, and whether a further row shows in part. For example, a
    // 180 px viewport with 16 px rows gives 11 full rows and a partial one.
    const int full = view.viewport()->height() / view.rowHeight();
    const bool partial = view.viewport()->height() % view.rowHeight() != 0;
    // At least three full rows are needed for the scroll checks below to tell the cases apart.
    ASSERT_GT(full, 2);
    for (int i = 0; i < 100; ++i) {
        model.addRow(ResultRow{std::to_string(i), ""});
        view.scrollToRow(i);
    }
    // The last row sits at the bottom, fully or partly in view.
    EXPECT_GE(99, view.topRow() + full - 1);
    EXPECT_LT(99, view.topRow() + full + (partial ? 1 : 0));
    view.verticalScrollBar()->setValue(10);
    // A row already fully in view does not move the list.
    view.scrollToRow(10 + full - 1);
    EXPECT_EQ(view.topRow(), 10);
    if (partial) {
        view.scrollToRow(10 + full);  // the partly visible row counts as visible
        EXPECT_EQ(view.topRow(), 10);
    }
    // A row above the top scrolls the list up until that row is at the top.
    view.scrollToRow(3);
    EXPECT_EQ(view.topRow(), 3);
    model.clear();
    // Clearing the model also clears the scroll range.
    EXPECT_EQ(view.verticalScrollBar()->maximum(), 0);
}

TEST(ResultListView, ClicksAndKeysSelectRows)
{
    ResultListModel model;
    ResultListView view(&model);
    view.resize(300, 400);
    view.show();
    for (int i = 0; i < 10; ++i)
        model.addRow(ResultRow{std::to_string(i), ""});
    auto click = [&](int row, Qt::KeyboardModifiers mods = Qt::NoModifier, Qt::MouseButton button = Qt::LeftButton) {
        // Presses at x 10, 2 px into the row's band, on the viewport where the view takes mouse
        // input. Only a press is sent.
        const QPointF at(10, row * view.rowHeight() + 2);
        QMouseEvent press(QEvent::MouseButtonPress, at, view.viewport()->mapToGlobal(at), button, button, mods);
        QApplication::sendEvent(view.viewport(), &press);
    };
    auto key = [&](int k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QKeyEvent press(QEvent::KeyPress, k, mods);
        QApplication::sendEvent(&view, &press);
    };
    click(2);
    // Shift extends from the row clicked before, giving rows 2 to 5. Ctrl then takes row 3 out.
    click(5, Qt::ShiftModifier);
    EXPECT_EQ(view.selectedRows(), (std::vector<int>{2, 3, 4, 5}));
    click(3, Qt::ControlModifier);
    EXPECT_EQ(view.selectedRows(), (std::vector<int>{2, 4, 5}));
    // A right click inside the selection keeps it. A right click outside it selects just that row.
    click(4, Qt::NoModifier, Qt::RightButton);  // the menu acts on the selection
    EXPECT_EQ(view.selectedRows(), (std::vector<int>{2, 4, 5}));
    click(7, Qt::NoModifier, Qt::RightButton);
    EXPECT_EQ(view.selectedRows(), (std::vector<int>{7}));
    // Shift+Down extends from row 7, and Ctrl+A selects all ten rows.
    key(Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(view.selectedRows(), (std::vector<int>{7, 8}));
    key(Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(view.selectedRows().size(), 10u);
    model.clear();
    // After clearing, a new row starts unselected and selectedRow reports -1.
    model.addRow(ResultRow{"x", ""});
    EXPECT_TRUE(view.selectedRows().empty());
    EXPECT_EQ(view.selectedRow(), -1);
}
