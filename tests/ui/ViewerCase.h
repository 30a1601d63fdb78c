#pragma once

#include <gtest/gtest.h>

#include <QTest>
#include <functional>
#include <ostream>
#include <string>

#include "viewer/JournalViewer.h"

// A row of a viewer table: a text, and what is done to a shown 500x300 viewer holding it.
struct ViewerCase {
    const char* name;
    std::function<std::string()> text;
    std::function<void(viewer::JournalViewer&)> run;

    friend void PrintTo(const ViewerCase& row, std::ostream* os) { *os << row.name; }
};

inline void RunInShownViewer(const ViewerCase& row) {
    viewer::JournalViewer viewer;
    viewer.resize(500, 300);
    viewer.show();
    viewer.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&viewer));
    viewer.setFocus();
    viewer.setText(row.text());
    row.run(viewer);
}

inline std::string ViewerCaseName(const testing::TestParamInfo<ViewerCase>& row) {
    return row.param.name;
}
