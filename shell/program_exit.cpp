#include "shell/program_exit.h"

#include "platform/process.h"

void exitProgram() { platform::exitProcess(0); }
