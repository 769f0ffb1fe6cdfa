#pragma once

#include "base/job.h"
#include "table/itemvalues.h"

#include <QStringList>

// Resolves the apps' short links to their items' desktop links (ResolveShortLink) and hands those
// out. A link that got no response (offline) is handed out as it is, to be resolved when searched;
// one that leads to no item is refused: counted as failed and named with where it led.
TJobResult ResolveShortLinks(const TJobContext& job, TJobOutput& output, const QStringList& links);
