#include "journal/JournalText.h"

#include <utility>

namespace journal {

JournalText JournalText::FromString(std::string text) {
    auto owner = std::make_shared<std::string>(std::move(text));
    JournalText result;
    result.lines = LineIndex::Build(*owner);
    result.size = owner->size();
    result.bytes = std::shared_ptr<const char>(owner, owner->data());
    return result;
}

}  // namespace journal
