#include <gtest/gtest.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <QApplication>

int main(int argc, char** argv) {
#if defined(__GLIBC__)
    // Every thread allocates from one arena. glibc keeps a thread's arena, with the 64 MiB of
    // address space it reserves, after the thread ends, and lends it to later threads: how much
    // room a limit on the address space leaves would otherwise depend on which tests ran before
    // in the process, and what their threads left in those arenas.
    ::mallopt(M_ARENA_MAX, 1);
#endif
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
