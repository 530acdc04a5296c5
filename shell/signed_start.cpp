#include "shell/signed_start.h"

#include "platform/code_signature.h"
#include "platform/file_system.h"
#include "platform/process.h"

bool startSignedProgram(const std::string& program, const std::string& commandLine,
                        const std::string& folder) {
    return !commandLine.empty() && platform::verifyCodeSignature(program) &&
           platform::markExecutable(program) && platform::startProcess(commandLine, folder);
}
