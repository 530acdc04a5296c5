#pragma once
// The one rule for the names of game files, shared by the client (the comparison, packages) and
// `publish`, so a release behaves the same on every platform: a name Windows would read as
// another file, or not as a file at all, is refused everywhere, not only where it would go wrong.
// No state between calls except in a GamePathNames; safe on any thread. Nothing throws.
//
// Paths are relative to the game folder, UTF-8 bytes, "/" or "\" between parts.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

// The longest relative path taken, in UTF-16 units (as Windows counts them). A Windows path holds
// at most 259 units (MAX_PATH with its end); the usual game folder "C:\Program Files (x86)\QVTR\"
// takes 28 of them, and the longest suffix the program adds to a game file while it is fetched
// (".packed.part") 12. A game folder elsewhere that is longer leaves less; that is not knowable
// when a release is made.
inline constexpr std::size_t kMaxGamePathUnits = 259 - 28 - 12;

// Why `path` may not name a game file, as a short phrase that follows "it" ("holds a NUL
// byte"); null when it may. Refused: the empty
// path, a NUL byte, a leading or trailing separator, a drive ("x:..."), a ".." part (these would
// leave the game folder), ":" anywhere (Windows writes "a:b" into a stream of "a"), a reserved
// device name in any part (CON, PRN, AUX, NUL, COM1-9, LPT1-9, any letter case, with or without
// an extension: "nul.txt" is the device), a part ending in "." or " " (Windows drops them, so
// "a." is "a"), and a path longer than kMaxGamePathUnits.
const char* gamePathProblem(std::string_view path);

// True when gamePathProblem(path) is null.
bool isSafeGamePath(std::string_view path);

// The key two paths share when Windows takes them for one file: gamePathParts joined by "/", each
// letter folded to lower case. Folds ASCII and the cased letters of Latin-1, Latin Extended-A,
// Greek, Cyrillic and the full-width Latin forms, as NTFS's case table does: names in those
// scripts differ from their twins only in case. Other scripts (CJK among them) have no case.
std::string caseFoldedKey(std::string_view path);

// The names of one list, taken in the list's order: the first spelling of a file wins, and any
// later name for the same file in another letter case is refused. The same spelling again is
// the same file, not a twin. One thread at a time.
class GamePathNames {
public:
    // Takes `path`. Null when it is the first name for its file or the same spelling as the
    // first; otherwise the first spelling (owned here, valid while this object lives).
    const std::string* take(std::string_view path);

private:
    // caseFoldedKey -> the first name's parts joined by "/", and that name as given.
    std::unordered_map<std::string, std::pair<std::string, std::string>> first_;
};
