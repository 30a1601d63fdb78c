#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <string>

#include "journal/JournalDecoder.h"
#include "journal/JournalText.h"
#include "support/JournalFiles.h"
#include "ui/JournalLoader.h"

namespace {

using Outcome = ui::JournalLoader::Outcome;

// How many of the pages in [begin, end) are in memory; pages no longer mapped count as not.
std::size_t ResidentPages(const char* begin, const char* end, std::size_t page) {
    std::size_t resident = 0;
    unsigned char state = 0;
    for (const char* at = begin; at < end; at += page) {
        if (::mincore(const_cast<char*>(at), page, &state) == 0 && (state & 1) != 0) {
            ++resident;
        }
    }
    return resident;
}

TEST(JournalLoader, GivesBackWhatIsDecodedAfterTheFirstZero) {
    // A letter, a zero, then 4 MiB of text the viewer never shows.
    std::u16string text = u"A";
    text += u'\0';
    text.append(std::size_t{4} << 20, u'x');
    const std::string bytes = JournalBytes(text);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("zero.dat"));
    WriteFile(path, bytes);

    ui::JournalLoader loader;
    loader.setKeeping(ui::JournalLoader::Keeping::InMemory);
    ASSERT_EQ(loader.map(path), Outcome::Ready);
    journal::JournalText shown;
    ASSERT_EQ(loader.decode([](std::string_view) {}, shown), Outcome::Ready);
    loader.release();
    ASSERT_TRUE(shown.whole());
    ASSERT_EQ(*shown.whole(), "A");

    // Past the page holding "A" none should stay.
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const char* from = shown.whole()->data() + page;
    const char* to = shown.whole()->data() + journal::DecodedCapacity(bytes.size());
    const auto pages = static_cast<std::size_t>(to - from) / page;
    // A freed page may already be another allocation's: a few are let pass.
    EXPECT_LT(ResidentPages(from, to, page), pages / 100)
        << "of " << pages << " pages decoded after the zero";
}

}  // namespace
