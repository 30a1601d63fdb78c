#include "platform/ApplicationTitle.h"

#include <gtest/gtest.h>

namespace {

TEST(ApplicationTitle, FromProgramFileName) {
    const struct {
        const char* path;
        const char* title;
    } cases[] = {
        {"/usr/bin/quillmere", "Quillmere"}, {"/opt/ABC.EXE", "Abc"},    {"/opt/my.tool.bin", "My"},
        {"/dir.with.dots/viewer", "Viewer"}, {"quillmere", "Quillmere"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::ApplicationTitleFromProgramPath(QString::fromUtf8(c.path)),
                  QString::fromUtf8(c.title))
            << c.path;
    }
}

}  // namespace
