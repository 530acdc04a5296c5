/*
 * Splits the text in two passes that share one cursor: the first loop takes the program name, the
 * second takes one argument per round until only blanks remain. A quote left open simply runs to
 * the end of the text.
 */
#include "platform/command_line.h"

namespace platform {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::vector<std::string> splitCommandLine(std::string_view commandLine) {
    std::vector<std::string> arguments;
    size_t pos = 0;
    const size_t end = commandLine.size();

    std::string program;
    bool quoted = false;
    for (; pos < end; ++pos) {
        const char c = commandLine[pos];
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && isBlank(c)) {
            break;
        } else {
            program += c;
        }
    }
    arguments.push_back(std::move(program));

    while (true) {
        while (pos < end && isBlank(commandLine[pos])) ++pos;
        // Trailing blanks end the list here, so they add no empty argument.
        if (pos == end) break;

        std::string argument;
        quoted = false;
        while (pos < end && (quoted || !isBlank(commandLine[pos]))) {
            // Backslashes are counted before any is written, because their meaning depends on
            // whether a quote follows. Three before a quote give 3 / 2 = 1 backslash, and the odd
            // one left over makes the quote literal.
            size_t backslashes = 0;
            while (pos < end && commandLine[pos] == '\\') {
                ++backslashes;
                ++pos;
            }
            if (pos < end && commandLine[pos] == '"') {
                argument.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1) {
                    argument += '"';
                } else if (quoted && pos + 1 < end && commandLine[pos + 1] == '"') {
                    argument += '"';
                    ++pos;
                } else {
                    quoted = !quoted;
                }
                ++pos;
            } else {
                argument.append(backslashes, '\\');
                // The backslashes may have been the argument's last characters, so the end and
                // blank tests are repeated.
                if (pos < end && (quoted || !isBlank(commandLine[pos]))) {
                    argument += commandLine[pos];
                    ++pos;
                }
            }
        }
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

}  // namespace platform
