/*
 * Checks, from one table of journal paths, the save name suggested for each and how a path splits
 * into folder and name.
 */
#include "ui/JournalPaths.h"

#include <gtest/gtest.h>

namespace {

TEST(JournalPaths, SaveNameFolderAndName) {
    // In the second row only the last three characters give way: "ata" becomes "txt" and the d
    // stays. A file in the root has "/" as its folder.
    const struct {
        const char* journal;
        const char* saveName;
        const char* folder;
        const char* name;
    } cases[] = {
        {"/logs/journal.dat", "/logs/journal.txt", "/logs", "journal.txt"},
        {"/logs/journal.data", "/logs/journal.dtxt", "/logs", "journal.dtxt"},
        {"/journal.dat", "/journal.txt", "/", "journal.txt"},
        {"/a b/c.d/Журнал.dat", "/a b/c.d/Журнал.txt", "/a b/c.d", "Журнал.txt"},
    };
    for (const auto& c : cases) {
        const QString saveName = ui::DefaultSaveNameFor(QString::fromUtf8(c.journal));
        EXPECT_EQ(saveName, QString::fromUtf8(c.saveName)) << c.journal;
        EXPECT_EQ(ui::FolderPart(QString::fromUtf8(c.journal)), QString::fromUtf8(c.folder));
        EXPECT_EQ(ui::NamePart(saveName), QString::fromUtf8(c.name));
    }
}

}  // namespace
