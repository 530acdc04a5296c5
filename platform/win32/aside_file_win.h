#pragma once
// The temporary file in which a new version of a file is written beside it before it is moved
// into place: ".NAME.XXXXXX" (six random letters or digits; a NAME with a leading dot keeps just
// that one) with the hidden attribute, so that Explorer never shows one that a killed writer left
// (as a second launcher, say), and removed by the next writer of the same file. Internal to
// platform/win32.

#include <windows.h>

#include <string>

namespace platform::win32 {

// Creates a new hidden file beside `target` (a UTF-16 path with "\" separators), open for
// writing and for reading its attributes, not shared and not inheritable; `path` receives its
// name. INVALID_HANDLE_VALUE when none could be made (GetLastError says why).
HANDLE createAside(const std::wstring& target, std::wstring& path);

// Makes the written aside file durable and an ordinary visible file, closes `file`, and moves it
// onto `target` in one step (replacing an existing target only when `replaceExisting`). False on
// any failure; the aside file is then removed.
bool commitAside(HANDLE file, const std::wstring& path, const std::wstring& target, bool replaceExisting);

// Removes what earlier writers of `target` left when they were cut short before their move:
// every ".NAME.??????" beside it (the six characters as createAside makes them, the leading dot
// as there). Two writers of
// one target must therefore not run at the same moment.
void removeStaleAside(const std::wstring& target);

}  // namespace platform::win32
