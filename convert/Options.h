#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace convert {

enum class Format { Text, Rtf };
enum class Encoding { Utf8, Cp1251 };

struct Options {
    Format format = Format::Text;
    Encoding encoding = Encoding::Utf8;
    // Empty for standard output, unless outputDir is set.
    std::string output;
    std::string outputDir;
    std::vector<std::string> journals;
};

// What the command line asks for: a conversion, the help, the version, or nothing because it
// cannot be understood (`problem` then says why, in one line).
struct Command {
    enum class Kind { Convert, Help, Version, UsageError };
    Kind kind = Kind::Convert;
    Options options;
    std::string problem;
};

// Reads the arguments after the program's name. --help and --version act where they stand, as
// with other Linux tools; a later value of an option replaces an earlier one.
Command ParseArguments(std::span<const std::string_view> arguments);

// The name a journal's output gets in an output folder: the journal's own file name with
// `extension` in place of its extension, or added when it has none.
std::string OutputName(std::string_view journalPath, std::string_view extension);

std::string_view HelpText();

}  // namespace convert
