/*
 * Turns the command line into a Command and names the files written into an output folder.
 * ParseArguments first walks the arguments once, filling the journal list and the option values,
 * then settles format and encoding, and last checks that journals and outputs fit together. The
 * first problem found ends the work through Usage, so a caller sees one message and must look at
 * the kind before using the options. Nothing here opens or tests a file.
 */
#include "convert/Options.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace convert {

namespace {

// The cast through unsigned char matters: std::tolower is undefined for negative values, which a
// plain char above 0x7F can be.
std::string Lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// Starts from a fresh Command, so the options of a refused command line are the defaults, not what
// had been read so far.
Command Usage(std::string problem) {
    Command command;
    command.kind = Command::Kind::UsageError;
    command.problem = std::move(problem);
    return command;
}

// The options that take a value, by each of their names.
enum class Valued { Format, Encoding, Output, OutputDir };

// Names match whole and in their exact case, so "--form" and "-F" give nullopt, which the caller
// reports as unknown.
std::optional<Valued> ValuedOption(std::string_view name) {
    if (name == "-f" || name == "--format") {
        return Valued::Format;
    }
    if (name == "-e" || name == "--encoding") {
        return Valued::Encoding;
    }
    if (name == "-o" || name == "--output") {
        return Valued::Output;
    }
    if (name == "-d" || name == "--output-dir") {
        return Valued::OutputDir;
    }
    return std::nullopt;
}

}  // namespace

Command ParseArguments(std::span<const std::string_view> arguments) {
    Command command;
    Options& options = command.options;
    // Held as given until the loop ends, so only the last value is checked: "-f doc -f rtf" is
    // accepted as RTF.
    std::optional<std::string> format;
    std::optional<std::string> encoding;
    bool onlyJournals = false;

    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        // Tested before the options, so after "--" even "--help" is a journal, and a lone "-" is
        // one anywhere but as an option's value.
        if (onlyJournals || argument == "-" || !argument.starts_with('-')) {
            options.journals.emplace_back(argument);
            continue;
        }
        if (argument == "--") {
            onlyJournals = true;
            continue;
        }
        // Returns at once: later arguments are not looked at, but an error before this point has
        // already won.
        if (argument == "-h" || argument == "--help") {
            command.kind = Command::Kind::Help;
            return command;
        }
        if (argument == "--version") {
            command.kind = Command::Kind::Version;
            return command;
        }
        // --name=value, --name value, -xvalue or -x value.
        std::string_view name = argument;
        // No value differs from an empty one: "--format=" holds an empty value and does not take
        // the next argument.
        std::optional<std::string_view> value;
        if (argument.starts_with("--")) {
            if (const std::size_t equals = argument.find('='); equals != std::string_view::npos) {
                name = argument.substr(0, equals);
                value = argument.substr(equals + 1);
            }
        } else if (argument.size() > 2) {
            // "-frtf" splits into "-f" and "rtf". Short options cannot be bundled, and "-f=rtf"
            // gives the value "=rtf".
            name = argument.substr(0, 2);
            value = argument.substr(2);
        }
        const std::optional<Valued> option = ValuedOption(name);
        if (!option) {
            return Usage("unknown option '" + std::string(argument) + "'");
        }
        if (!value) {
            if (i + 1 == arguments.size()) {
                return Usage("option '" + std::string(name) + "' needs a value");
            }
            // The next argument is taken whatever it looks like, so "-o --help" names a file
            // "--help". Moving i keeps it from being read again as a journal or option.
            value = arguments[++i];
        }
        switch (*option) {
            case Valued::Format:
                format = *value;
                break;
            case Valued::Encoding:
                encoding = *value;
                break;
            case Valued::Output:
                options.output = *value;
                // An empty string stands for "not given" in the checks below, so an empty name
                // must be refused here.
                if (options.output.empty()) {
                    return Usage("the output file is an empty name");
                }
                break;
            case Valued::OutputDir:
                options.outputDir = *value;
                if (options.outputDir.empty()) {
                    return Usage("the output folder is an empty name");
                }
                break;
        }
    }

    if (format) {
        const std::string lower = Lower(*format);
        if (lower == "text" || lower == "txt") {
            options.format = Format::Text;
        } else if (lower == "rtf") {
            options.format = Format::Rtf;
        } else {
            return Usage("unknown format '" + *format + "' (text or rtf)");
        }
    }
    // Must follow the format, since the RTF check below reads options.format. Being optional,
    // encoding tells an explicit utf-8 from the default, and only the explicit one is refused with
    // RTF.
    if (encoding) {
        const std::string lower = Lower(*encoding);
        if (lower == "utf-8" || lower == "utf8") {
            options.encoding = Encoding::Utf8;
        } else if (lower == "cp1251" || lower == "windows-1251") {
            options.encoding = Encoding::Cp1251;
        } else {
            return Usage("unknown encoding '" + *encoding + "' (utf-8 or cp1251)");
        }
        // An RTF document is 7-bit text that names its code page itself; a choice here would
        // change nothing, and saying so beats ignoring what was asked.
        if (options.format == Format::Rtf) {
            return Usage("--encoding applies to --format text only; RTF is 7-bit");
        }
    }
    if (options.journals.empty()) {
        return Usage("no journal given");
    }
    if (!options.output.empty() && !options.outputDir.empty()) {
        return Usage("-o and --output-dir cannot be used together");
    }
    const std::size_t count = options.journals.size();
    // Counts arguments, not distinct files: the same journal given twice needs a folder too.
    if (count > 1 && options.outputDir.empty()) {
        return Usage(
            std::to_string(count) + " journals need --output-dir" +
            (options.output.empty() ? " (standard output takes one)" : " (-o takes one journal)"));
    }
    return command;
}

std::string OutputName(std::string_view journalPath, std::string_view extension) {
    // Without a slash rfind gives npos, and adding 1 wraps to 0, which keeps the whole path.
    std::string_view name = journalPath.substr(journalPath.rfind('/') + 1);
    // A leading dot marks a hidden file, not an extension.
    const std::size_t dot = name.rfind('.');
    // "in/a.b.dat" with "txt" gives "a.b.txt", and ".dat" gives ".dat.txt".
    if (dot != std::string_view::npos && dot > 0) {
        name = name.substr(0, dot);
    }
    return std::string(name) + "." + std::string(extension);
}

// Views a string literal, so the result stays valid for the whole run.
std::string_view HelpText() {
    return "Usage: quillmere-convert [OPTION]... JOURNAL...\n"
           "Write the text of each journal (.dat) as the Quillmere viewer shows it: the decoded\n"
           "text up to its first zero byte, its line breaks as they are.\n"
           "\n"
           "  -f, --format=FORMAT     text (the default) or rtf, the document Save writes\n"
           "  -e, --encoding=CODE     for text: utf-8 (the default) or cp1251, the decoded bytes\n"
           "                          as they are\n"
           "  -o, --output=FILE       write the one journal's text to FILE (- for standard "
           "output)\n"
           "  -d, --output-dir=DIR    write each journal into DIR, named as the journal with\n"
           "                          .txt or .rtf in place of its extension\n"
           "  -h, --help              show this help and exit\n"
           "      --version           show the version and exit\n"
           "\n"
           "With one journal and neither -o nor -d the text goes to standard output. Files are\n"
           "written through a temporary file in the same folder, and never over a journal given.\n"
           "A JOURNAL of - reads standard input; a pipe, FIFO or terminal is read as it comes, a\n"
           "buffer at a time, so the converter works as a filter: cat a.dat | quillmere-convert -\n"
           "Each character that cannot be decoded is reported on standard error as\n"
           "\"quillmere-convert: JOURNAL: Cannot decode N\", and the conversion goes on.\n"
           "\n"
           "Exit status: 0 when every journal was converted, 1 when any was not, 2 when the\n"
           "command line is wrong.\n";
}

}  // namespace convert
