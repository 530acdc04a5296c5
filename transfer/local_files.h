#pragma once
// Local paths and files: where the program lives, which paths are absolute, whether a file
// exists, whole-file reads, separator swaps and folder removal. The game folder and its paths are
// in transfer/game_folder.h. No state between calls; every call asks the platform again. Safe on
// any thread. Nothing throws.
//
// Paths are byte strings (UTF-8 on POSIX). Every platform call accepts "/" and "\" alike.

#include <string>
#include <string_view>

// The folder of the program's own executable, without a trailing separator; the empty text when
// the executable cannot be found.
std::string getModuleFolder();

// Windows rule: longer than 2 bytes, an ASCII letter, then ":" (c:\x, Z:y).
bool isAbsoluteWindowsPath(std::string_view path);
// POSIX rule: a leading "/" (or "\", which the platform treats alike).
bool isAbsolutePosixPath(std::string_view path);
// The rule of the platform the program runs on.
bool isAbsolutePath(std::string_view path);

// True when the path names an existing file that is not a folder. A relative path is taken
// below getModuleFolder() (joined by one separator).
bool fileExists(std::string_view path);

// The file's content up to its first NUL byte; the empty text when it cannot be opened or read.
std::string readWholeFile(std::string_view path);

// Replaces every occurrence of `from` (non-empty; `to` must not contain it) in `subject`, in
// place, and returns a copy of the result.
std::string replaceAll(std::string& subject, std::string_view from, std::string_view to);

// Removes the folder `path` with everything below it. Symbolic links below it are removed, never
// followed. False when `path` is not a folder or something in it could not be removed.
bool removeFolderTree(std::string_view path);
