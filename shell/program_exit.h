#pragma once
// The end of the program, with exit code 0, from any thread and whatever the others are doing:
// the group's endpoints are let go (a heartbeat write under way finishes first), then the process
// ends at once without static destructors (platform::exitProcess; DESIGN.md, "The end of the
// program", says why that is safe for the files being written). Every way the program ends comes
// here.

[[noreturn]] void exitProgram();
