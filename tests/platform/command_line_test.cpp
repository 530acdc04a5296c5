/*
 * Runs platform::splitCommandLine over a table of command lines and compares each result with the
 * full expected list, so a missing, extra or empty argument fails too.
 */
#include "platform/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Case {
    std::string line;
    std::vector<std::string> arguments;
};

TEST(SplitCommandLine, FollowsTheWindowsRuntimeRules) {
    // In later arguments backslashes are special only right before a quote: each pair gives one
    // backslash, and an odd one left over makes the quote plain text. Thus a\\\"b gives a\"b, and
    // in /DIR="C:\QVTR\" the last quote is text, so the quoted run lasts to the end of the line.
    const Case cases[] = {
        // The program name: quotes group, backslashes are plain, a blank outside quotes ends it.
        {R"("C:\Program Files\QVTR\Login.exe" 4120-77)", {R"(C:\Program Files\QVTR\Login.exe)", "4120-77"}},
        {R"("c:\a b\"x y)", {R"(c:\a b\x)", "y"}},
        {R"(c:\dir\prog.exe\\)", {R"(c:\dir\prog.exe\\)"}},
        {"", {""}},
        {"  a", {"", "a"}},
        // Later arguments.
        {R"(p "a b c" d e)", {"p", "a b c", "d", "e"}},
        {R"(p "ab\"c" "\\" d)", {"p", R"(ab"c)", R"(\)", "d"}},
        {R"(p a\\\b d"e f"g h)", {"p", R"(a\\\b)", "de fg", "h"}},
        {R"(p a\\\"b c d)", {"p", R"(a\"b)", "c", "d"}},
        {R"(p a\\\\"b c" d e)", {"p", R"(a\\b c)", "d", "e"}},
        {R"(p a"b"" c d)", {"p", R"(ab" c d)"}},
        {R"(p "a""b" c)", {"p", R"(a"b)", "c"}},
        {R"(p "" "" x)", {"p", "", "", "x"}},
        {R"(p "unterminated run)", {"p", "unterminated run"}},
        {R"(p trailing\\)", {"p", R"(trailing\\)"}},
        {"p\ta\t\tb  ", {"p", "a", "b"}},
        {"p a\nb", {"p", "a\nb"}},
        {R"("C:\QVTR\vorlInstall.exe" /SILENT /VERYSILENT /DIR="C:\QVTR\")",
         {R"(C:\QVTR\vorlInstall.exe)", "/SILENT", "/VERYSILENT", R"(/DIR=C:\QVTR")"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::splitCommandLine(c.line), c.arguments) << "line: " << c.line;
    }
}

}  // namespace
