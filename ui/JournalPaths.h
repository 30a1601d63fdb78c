#pragma once

#include <QString>

namespace ui {

// The name a journal's text is offered under: the path with its last three characters
// replaced by "txt", whatever the extension (journal.data gives journal.dtxt).
QString DefaultSaveNameFor(const QString& journalPath);

// The folder part of a path, up to its last "/", without that "/" unless it is the root.
QString FolderPart(const QString& path);

// What follows the last "/".
QString NamePart(const QString& path);

}  // namespace ui
