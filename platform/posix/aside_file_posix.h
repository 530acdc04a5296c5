#pragma once
// The temporary file in which a new version of a file is written beside it before it is renamed
// into place: hidden (a leading dot), so that a desktop or a file manager never shows one that a
// killed writer left (as a second launcher, say), and removed by the next writer of the same file.

#include <string>

namespace platform {

// The mkostemp template for a new version of `target`: ".NAME.XXXXXX" in the same folder (a
// NAME that begins with a dot already keeps just that one).
std::string asideTemplate(const std::string& target);

// Removes what earlier writers of `target` left when they were cut short before their rename:
// every ".NAME.??????" beside it (the six characters as mkostemp makes them). Two writers of one
// target must therefore not run at the same moment.
void removeStaleAside(const std::string& target);

}  // namespace platform
