#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <chrono>

namespace bench {

// The longest the event loop went without serving a 10 ms timer while `work` ran as events, in
// ms, watched until `done` holds: how long the window stood still.
template <typename Work, typename Done>
double MaxStallMs(QObject& context, Work work, Done done) {
    using Clock = std::chrono::steady_clock;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    heartbeat.setInterval(10);
    Clock::time_point last = Clock::now();
    Clock::duration longest{};
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        longest = std::max(longest, now - last);
        last = now;
    });
    heartbeat.start();
    QTimer::singleShot(20, &context, work);
    const Clock::time_point start = Clock::now();
    // done() is asked at every turn, so that it can note when the work ended. The loop sleeps
    // between events, the heartbeat waking it at the latest: a loop that spun would take a
    // processor from the threads of the work it watches.
    while (!done() || Clock::now() - start < std::chrono::milliseconds(100)) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return std::chrono::duration<double, std::milli>(longest).count();
}

}  // namespace bench
