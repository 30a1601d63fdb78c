#pragma once

#include <QString>
#include <cstddef>
#include <string>
#include <string_view>

// The bytes of a journal holding `text` as two-byte units, low byte first.
std::string JournalBytes(std::u16string_view text);

// Log lines, Latin with Cyrillic words, CR LF after each, cut to exactly `units` characters.
std::u16string LogLines(std::size_t units);

// The Windows-1251 bytes of `text`, as the viewer holds it.
std::string Cp1251(std::u16string_view text);

// The Unicode of Windows-1251 `bytes`, byte for byte, line breaks as they are.
QString FromCp1251(std::string_view bytes);

// Writes `bytes` to `path`, replacing the file.
void WriteFile(const QString& path, std::string_view bytes);
std::string ReadFile(const QString& path);

// Whether this process holds the file at `path` open.
bool OpenInThisProcess(const QString& path);
