/*
 * Resolves each short link in turn through one HTTP client whose total request time is capped at
 * ten seconds, and reports progress per link. A resolved link is handed out in place of the short
 * one. A refused link is collected for the failure summary. Any other failure hands out the short
 * link unchanged, unless the job was stopped meanwhile.
 */
#include "collect/linkresolve.h"

#include "web/httpclient.h"
#include "web/shortlinks.h"

TJobResult ResolveShortLinks(const TJobContext& job, TJobOutput& output, const QStringList& links) {
    TJobResult result;
    // A short link answers within seconds or not at all.
    TRequestLimits limits;
    limits.TotalMs = 10000;
    THttpClient tc(limits, job.StopFlag(), job.Service());
    QStringList refused;
    for (qsizetype i = 0; i < links.size(); ++i) {
        if (job.Stopped()) {
            result.Outcome = TJobOutcome::Stopped;
            break;
        }
        job.Report().Progress(QStringLiteral("解析短连接 %1/%2").arg(i + 1).arg(links.size()));
        const TResult<QString> item = ResolveShortLink(tc, links[i]);
        if (item) {
            job.Report().Log(links[i] + QStringLiteral(" → ") + *item);
            output.Link(*item);
            ++result.Count;
        } else if (item.error().Code == TErrc::Refused) {
            job.Report().Log(links[i] + QStringLiteral("：") + item.error().Detail);
            refused.append(links[i] + QStringLiteral(" ") + item.error().Detail);
            ++result.Failures;
        } else if (!job.Stopped()) {
            job.Report().Log(links[i] + QStringLiteral("：现在无法解析（") + item.error().Detail +
                             QStringLiteral("），已按原样添加，搜索时再解析"));
            output.Link(links[i]);
            ++result.Count;
        }
    }
    // Refusals make the whole result Failed even when other links were handed out, and this also
    // replaces a Stopped outcome.
    if (!refused.isEmpty()) {
        result.Outcome = TJobOutcome::Failed;
        result.Summary =
            QStringLiteral("%1 个短连接无法添加：").arg(refused.size()) + refused.join(QStringLiteral("；"));
    }
    return result;
}
