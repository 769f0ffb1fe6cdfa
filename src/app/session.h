#pragma once

#include "base/result.h"
#include "platform/termination.h"

#include <QString>

// What the two programs' main() need of the process's surroundings before a core exists, and at
// their end: where the program and its files are, the allocator's set-up, and the requests to end
// the program (Ctrl+C, SIGTERM, SIGHUP).
namespace TSession {

// The program's folder, found from the system's record of the executable, and the working folder
// chosen by it: a portable copy's own folder, else the user's data folder (see TPaths).
TStatus FindProgramFolder();
// Makes `dir` the working folder (--workdir); fails with TErrc::Refused when it is no folder.
TStatus UseWorkFolder(const QString& dir);

// Ctrl+C, SIGTERM and SIGHUP as a signal of a watcher object (see TTerminationWatcher); a closed
// output pipe or a file size limit never ends the program.
using TTermination = TTerminationWatcher;
void IgnoreBrokenPipes();
int LastTerminationRequest();
// Whether the program runs with the superuser's rights (root).
bool RunsAsSuperuser();
// As root, folders of another user's named by the environment are replaced by root's own (see
// TPaths::KeepRootAtHome); first thing in main.
void KeepRootAtHome();
// Sets the allocator up for texts of megabytes read one after another (see TMemory); first thing
// in main.
void SuitLargeTexts();

} // namespace TSession
