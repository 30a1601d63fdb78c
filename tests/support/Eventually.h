#pragma once

#include <gtest/gtest.h>

#include <QRect>
#include <QSize>
#include <QString>
#include <QTest>
#include <chrono>
#include <ostream>

// The one way a GoogleTest test waits for the event loop: process events until a condition
// holds, and fail with what was awaited when it never does. (QTRY_* report to QTest, which is
// not running here, and then return: the test ends early and passes.)

// Qt values in failure messages, rather than their bytes.
inline void PrintTo(const QString& value, std::ostream* os) {
    *os << '"' << value.toStdString() << '"';
}
inline void PrintTo(const QSize& value, std::ostream* os) {
    *os << value.width() << 'x' << value.height();
}
inline void PrintTo(const QRect& value, std::ostream* os) {
    *os << value.x() << ',' << value.y() << ' ' << value.width() << 'x' << value.height();
}

constexpr std::chrono::milliseconds kEventuallyTimeout{5000};

template <typename Condition>
testing::AssertionResult Eventually(Condition condition, const char* awaited,
                                    std::chrono::milliseconds timeout = kEventuallyTimeout) {
    if (QTest::qWaitFor(condition, static_cast<int>(timeout.count()))) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure()
           << "waited " << timeout.count() << " ms for: " << awaited << " (never came)";
}

// Waits until `actual()` equals `expected`, and shows the last value seen when it never does.
template <typename Actual, typename Expected>
testing::AssertionResult EventuallyEqual(Actual actual, const Expected& expected,
                                         const char* awaited,
                                         std::chrono::milliseconds timeout = kEventuallyTimeout) {
    if (QTest::qWaitFor([&] { return actual() == expected; }, static_cast<int>(timeout.count()))) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure()
           << "waited " << timeout.count() << " ms for " << awaited << " to be "
           << testing::PrintToString(expected) << "; it is " << testing::PrintToString(actual());
}
