#pragma once
// The desktop shortcut to the game: "Brivane" on the user's desktop, starting "LoginLoader.exe"
// in the game folder (never the running program's own file, which may live elsewhere).

// Writes the shortcut, replacing one that is there: target the game folder's "LoginLoader.exe",
// description "Brivane", normal window, no working folder, no arguments. On success writes
// "创建成功\n" to standard output and returns true. Every failure (no desktop folder, no game
// folder, the file cannot be saved) is quiet and gives false; nothing is then written. Called on
// the window's thread, which has joined COM (platform::ComApartment): the shell's link objects
// need it on Windows.
bool createDesktopShortcut();
