/*
 * Forwards the session's start-up and shutdown steps to the platform's path, memory and
 * termination helpers; only the folder steps add checks of their own.
 */
#include "app/session.h"

#include "platform/memory.h"
#include "platform/paths.h"

#include <QFileInfo>

TStatus TSession::FindProgramFolder() {
    if (const TStatus found = TPaths::FindProgramFolder(); !found)
        return found;
    return TPaths::ChooseWorkFolder();
}

TStatus TSession::UseWorkFolder(const QString& dir) {
    // A blank or whitespace-only path, or one naming no existing folder, is refused before the
    // working folder changes.
    if (dir.trimmed().isEmpty() || !QFileInfo(dir).isDir())
        return MakeError(TErrc::Refused, dir);
    TPaths::SetWorkDir(dir);
    return {};
}

void TSession::SuitLargeTexts() {
    TMemory::SuitLargeTexts();
}

void TSession::IgnoreBrokenPipes() {
    TTerminationWatcher::IgnoreBrokenPipes();
}

void TSession::KeepRootAtHome() {
    TPaths::KeepRootAtHome();
}

bool TSession::RunsAsSuperuser() {
    return TPaths::IsSuperuser();
}

int TSession::LastTerminationRequest() {
    return TTerminationWatcher::LastRequest();
}
