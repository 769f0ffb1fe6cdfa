#include "acquire/itemrow.h"

#include "platform/pause.h"
#include "web/httpclient.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>

#include <algorithm>

QString DescriptionFromReply(const QString& reply) {
    if (reply.isEmpty() || reply == THttpClient::Error || reply.size() <= 13)
        return {};
    // A script that assigns a JSON object with the description as its "content" (1688's
    // "var offer_details={"content":"…"};"): the content, its escapes read.
    static const QRegularExpression assignment(
        QStringLiteral("^\\s*var\\s+[A-Za-z_$][\\w$]*\\s*=\\s*(\\{[\\s\\S]*\\})\\s*;?\\s*$"));
    if (const QRegularExpressionMatch m = assignment.match(reply); m.hasMatch()) {
        const QJsonValue content =
            QJsonDocument::fromJson(m.captured(1).toUtf8()).object().value(QStringLiteral("content"));
        if (content.isString())
            return content.toString();
    }
    return reply.mid(10, reply.size() - 13);
}

std::optional<QString> FetchDescription(THttpClient& tc, const QString& address,
                                        const std::function<void(const QString&)>& note) {
    if (address.isEmpty())
        return QString();
    const TPageAddresses fromPage(tc);
    const TResult<QString> reply = tc.FetchPage(TProfile::Of("HGetText"), address);
    if (reply)
        return DescriptionFromReply(*reply);
    if (note) {
        if (reply.error().Code == TErrc::Refused)
            note(RefusedPageAddressText(QStringLiteral("描述"), address));
        else
            note(QStringLiteral("描述没有下载（%1）：%2").arg(reply.error().Detail, address));
    }
    return std::nullopt;
}

QString RefusedPageAddressText(const QString& what, const QString& address) {
    return what + QStringLiteral("地址 ") + address + QStringLiteral(" 指向本机或内部网络，已拒绝，没有下载");
}

QString AbsoluteAddress(const QString& address) {
    const QString trimmed = address.trimmed();
    return trimmed.startsWith(QLatin1String("//")) ? QStringLiteral("http:") + trimmed : trimmed;
}

void CountIncompleteRows(TJobResult& result, int incomplete) {
    result.Incomplete = incomplete;
    if (incomplete == 0)
        return;
    const QString missing = QStringLiteral("%1 个宝贝没有下载到描述").arg(incomplete);
    if (result.Outcome == TJobOutcome::Done) {
        result.Outcome = TJobOutcome::Failed;
        result.Summary = missing;
    } else if (result.Outcome == TJobOutcome::Failed) {
        result.Summary += QStringLiteral("；") + missing;
    }
}

QString EndedAtText(const TJobResult::TEndedAt& at) {
    if (at.Gate)
        return QStringLiteral("第 %1 个连接%2").arg(at.Step).arg(at.Why);
    return QStringLiteral("第 %1 个连接无法下载（%2）").arg(at.Step).arg(at.Why);
}

TJobResult RunLinksInOrder(const TJobContext& job, const QStringList& links,
                           const std::function<TStatus(THttpClient& tc, const QString& link)>& scrape) {
    TJobResult result;
    const qint64 total = links.size();
    job.Report().Advance(0, total);
    // One web helper for the run: the memory of its replies is used again from link to link.
    THttpClient tc(TRequestLimits(), job.StopFlag(), job.Service());
    for (int i = 0; i < links.size(); ++i) {
        if (job.Stopped()) {
            result.Outcome = TJobOutcome::Stopped;
            break;
        }
        if (const TStatus scraped = scrape(tc, links[i]); !scraped) {
            if (job.Stopped()) {
                result.Outcome = TJobOutcome::Stopped;
                break;
            }
            // The item page's answer (the scrapers ask for it first, and nothing after a failure).
            const int status = scraped.error().HttpStatus;
            if (status == 404 || status == 410) {
                // A delisted item: passed by, and the run goes on.
                ++result.Delisted;
                job.Report().Log(QStringLiteral("第 %1 个连接的宝贝已下架（HTTP %2），已跳过：%3")
                                     .arg(i + 1)
                                     .arg(status)
                                     .arg(links[i]));
                job.Report().Advance(i + 1, total, links[i] + QStringLiteral("：已下架，跳过"));
            } else {
                // No answer, or a refusal (403, 429, 5xx): the marketplace will not answer the
                // next link either, so the run stops and says why.
                // A gate is a refusal too: the marketplace wants the seller first.
                const QString why =
                    scraped.error().Code == TErrc::Refused || scraped.error().Code == TErrc::Gated
                        ? scraped.error().Detail
                    : status == 0 ? QStringLiteral("没有响应：") + scraped.error().Detail
                    : THttpClient::IsSuccess(status) ? QStringLiteral("页面无法读取")
                                                     : QStringLiteral("HTTP %1").arg(status);
                const bool gate = scraped.error().Code == TErrc::Gated;
                result.Outcome = TJobOutcome::Failed;
                result.EndedAt = TJobResult::TEndedAt{i + 1, links[i], why, gate};
                if (gate)
                    result.GateAddress = scraped.error().Where;
                result.Failures = 1;
                result.Summary = EndedAtText(*result.EndedAt) + QStringLiteral("，搜索已停止");
                job.Report().Log(result.Summary + QStringLiteral("：") + links[i]);
                job.Report().Advance(
                    i + 1, total,
                    gate ? QString(links[i] + QStringLiteral("：") + why)
                         : QString(links[i] + QStringLiteral("：无法下载（") + why + QStringLiteral("）")));
                job.Report().Status(result.Summary);
                break;
            }
        } else {
            ++result.Count;
            job.Report().Advance(i + 1, total, links[i]);
        }
        // The pause is the server's: 100 ms from the link's last request to the next link's first.
        // What the scraper did after its last request (reading the page, writing the row) falls
        // into it.
        constexpr qint64 PauseUs = 100000;
        const qint64 since = std::max<qint64>(tc.UsSinceLastRequest(), 0);
        PauseFor(std::clamp<qint64>(PauseUs - since, 0, PauseUs));
    }
    return result;
}

TError NotAnItemPage(int status) {
    return TError{TErrc::Refused, QStringLiteral("不是宝贝页面：没有宝贝名称和价格"), status};
}
