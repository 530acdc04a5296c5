// A program for the folder-claim tests: claims the folder named by its argument, says how that
// went on standard output ("Claimed", "HeldElsewhere" or "Unavailable" and a line end), and then
// keeps the claim until it is killed (at most a minute).
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/folder_claim.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const platform::FolderClaim claim = platform::FolderClaim::claim(argv[1]);
    const char* said = claim.result() == platform::ClaimResult::Claimed         ? "Claimed"
                       : claim.result() == platform::ClaimResult::HeldElsewhere ? "HeldElsewhere"
                                                                                : "Unavailable";
    std::printf("%s\n", said);
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::minutes(1));
    return 0;
}
