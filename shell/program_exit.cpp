#include "shell/program_exit.h"

#include "ipc/messaging_hub.h"
#include "platform/process.h"

void exitProgram() {
    // The runtime's exit no longer does it: the table's slots would stay claimed until a later
    // write of another member freed them.
    ipc::MessagingHub::instance().releaseEndpoints();
    platform::exitProcess(0);
}
