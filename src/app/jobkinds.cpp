/*
 * Each job kind's runs and texts live in one row of a lookup table, which the public functions
 * read through info; JobShownInStatusBar alone ignores the table and excludes three kinds by name.
 * Progress text fills a kind's step template with a count, and outcome text is built from a
 * result's counts: a head chosen by outcome, a body per kind, then optional failure and skip
 * clauses.
 */
#include "app/jobkinds.h"

#include "acquire/itemrow.h"

namespace {

struct TJobKindInfo {
    TJobKind kind;
    TJobConcurrency runs;
    const char* idleCaption;
    const char* busyCaption;
    const char* step; // %1: the count ("12/40", or "12" without a total)
};

// An empty caption means the kind has no button of its own, and an empty step means no progress
// text; row order does not matter to the lookup.
const TJobKindInfo Kinds[] = {
    {TJobKind::Search, TJobConcurrency::Busy, "开始搜索", "搜索中..", "搜索 %1"},
    {TJobKind::Crawl, TJobConcurrency::Busy, "︾添加", "抓取中..", "抓取第 %1 页"},
    {TJobKind::Export, TJobConcurrency::Busy, "导出CSV", "导出中..", "导出 %1"},
    {TJobKind::Pictures, TJobConcurrency::Busy, "下载图片", "下载中..", "图片 %1"},
    {TJobKind::Update, TJobConcurrency::One, "", "", "更新 %1 KB"},
    {TJobKind::PublisherPage, TJobConcurrency::Several, "", "", ""},
    {TJobKind::UpdateCheck, TJobConcurrency::One, "", "", ""},
};

// A kind with no row falls back to the first row, so it would run as Busy with the search
// captions.
const TJobKindInfo& info(TJobKind kind) {
    for (const TJobKindInfo& k : Kinds)
        if (k.kind == kind)
            return k;
    return Kinds[0];
}

} // namespace

TJobConcurrency JobConcurrency(TJobKind kind) {
    return info(kind).runs;
}

bool JobShownInStatusBar(TJobKind kind) {
    return kind != TJobKind::Update && kind != TJobKind::PublisherPage && kind != TJobKind::UpdateCheck;
}

QString JobIdleCaption(TJobKind kind) {
    return QString::fromUtf8(info(kind).idleCaption);
}

QString JobBusyCaption(TJobKind kind) {
    return QString::fromUtf8(info(kind).busyCaption);
}

// Update counts bytes and truncates them to whole kilobytes, so 430080 bytes shows as "420 KB".
QString JobProgressText(TJobKind kind, qint64 done, qint64 total) {
    // The update download counts bytes, shown in kilobytes.
    if (kind == TJobKind::Update)
        return QString::fromUtf8(info(kind).step).arg(done / 1024);
    // With done 12 and total 40 this gives "12/40"; a total of 0 or below gives just "12".
    const QString count = total > 0 ? QStringLiteral("%1/%2").arg(done).arg(total) : QString::number(done);
    return QString::fromUtf8(info(kind).step).arg(count);
}

QString JobOutcomeText(TJobKind kind, const TJobResult& r) {
    // A job that failed before it got anything done says why.
    if (r.Outcome == TJobOutcome::Failed && r.Count == 0 && r.Failures == 0 && !r.Summary.isEmpty())
        return QStringLiteral("失败：") + r.Summary;
    // Any outcome other than Stopped takes the finished head, including a failure that did not
    // meet the early-failure test above.
    const QString head =
        r.Outcome == TJobOutcome::Stopped ? QStringLiteral("已停止：") : QStringLiteral("完成：");
    // This yields an empty string when nothing failed; otherwise it yields a comma-led clause with
    // the failure count put into the kind's wording.
    auto failures = [&r](const QString& what) -> QString {
        return r.Failures > 0 ? QStringLiteral("，") + what.arg(r.Failures) : QString();
    };
    // Skip clauses are appended in a fixed order: missing description, delisted, already in the
    // table. Only the search branches add them.
    QString incomplete = r.Incomplete > 0 ? QStringLiteral("，%1 个没有描述").arg(r.Incomplete) : QString();
    if (r.Delisted > 0)
        incomplete += QStringLiteral("，%1 个已下架（跳过）").arg(r.Delisted);
    if (r.AlreadyInTable > 0)
        incomplete += QStringLiteral("，%1 个已在表格中（跳过）").arg(r.AlreadyInTable);
    switch (kind) {
    case TJobKind::Search:
        // A run that stopped at a link it could not fetch did not finish: it says where it stopped.
        if (r.EndedAt)
            return QStringLiteral("已停止：") + EndedAtText(*r.EndedAt) +
                   QStringLiteral("，已有 %1 个宝贝").arg(r.Count) + incomplete;
        return head + QStringLiteral("%1 个宝贝").arg(r.Count) + failures(QStringLiteral("%1 个失败")) +
               incomplete;
    case TJobKind::Crawl:
        // A crawl that ended at a page it could not read did not finish.
        if (r.Outcome == TJobOutcome::Failed && !r.Summary.isEmpty())
            return QStringLiteral("已停止：") + r.Summary +
                   QStringLiteral("，已发现 %1 个新宝贝").arg(r.Count);
        return head + QStringLiteral("发现 %1 个新宝贝").arg(r.Count) +
               failures(QStringLiteral("%1 个无法添加"));
    case TJobKind::Export:
        // Without a produced file, the export shows no counts at all.
        if (r.Produced.isEmpty())
            return head + QStringLiteral("没有写入 CSV 文件");
        return head + QStringLiteral("导出 %1 个宝贝").arg(r.Count) +
               failures(QStringLiteral("%1 个数据不完整"));
    case TJobKind::Pictures:
        return head + QStringLiteral("图片 %1 张").arg(r.Count) + failures(QStringLiteral("%1 张失败"));
    // These kinds have no wording of their own and fall through to the head followed by the job's
    // Summary.
    case TJobKind::Update:
    case TJobKind::PublisherPage:
    case TJobKind::UpdateCheck:
        break;
    }
    return head + r.Summary;
}
