#pragma once
// The end of the program: the runtime's normal exit with code 0 (static objects are destroyed;
// other threads are not waited for). Every way the program decides to end comes here; may be
// called on any thread.

[[noreturn]] void exitProgram();
