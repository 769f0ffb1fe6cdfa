/*
 * Builds the start address of a Taobao or 1688 search, reads item links and pager data out of
 * result pages, and derives later page addresses from the start. CrawlSearch joins these steps.
 * SearchStartAddress checks or builds the start, fetchSearchPage downloads each page, and the
 * source's reader extracts the links. SearchPageAddress makes each next address, and a set of item
 * keys shared across pages drops repeats. Only the first page fixes the page size, and it may
 * lower the page count.
 */
#include "collect/searchcrawler.h"

#include "base/choices.h"
#include "base/itemlinks.h"
#include "base/jsontext.h"
#include "base/text.h"
#include "collect/shopcrawler.h"
#include "platform/pause.h"
#include "web/gates.h"
#include "web/httpclient.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QStringEncoder>
#include <QUrl>
#include <QUrlQuery>

namespace {

// The leading dot keeps a host such as "notaobao.com" from matching "taobao.com", while
// "s.taobao.com" matches.
bool onDomain(const QString& host, QLatin1StringView domain) {
    return host == domain || host.endsWith(QLatin1Char('.') + domain);
}

// Whether an address is a search or list of the data source.
bool isSearchAddress(int source, const QUrl& url) {
    const QString host = url.host().toLower();
    const QString path = url.path().toLower();
    // Every source other than 1688 is checked against Taobao; SearchStartAddress refuses the other
    // sources before calling this.
    if (source == Source1688)
        return onDomain(host, QLatin1StringView("1688.com")) && path.contains(QLatin1String("offer_search"));
    return onDomain(host, QLatin1StringView("taobao.com")) &&
           (path.startsWith(QLatin1String("/search")) || path.startsWith(QLatin1String("/list")));
}

// A keyword percent-encoded in GBK, as 1688's search reads it.
QString gbkPercentEncoded(const QString& keyword) {
    QStringEncoder gbk("GBK");
    // QStringEncoder is invalid when Qt has no GBK codec, and then the UTF-8 bytes are encoded
    // instead.
    const QByteArray bytes = gbk.isValid() ? QByteArray(gbk.encode(keyword)) : keyword.toUtf8();
    // toPercentEncoding leaves only unreserved ASCII characters, so reading the result as Latin-1
    // loses nothing.
    return QString::fromLatin1(bytes.toPercentEncoding());
}

int intOf(const QJsonValue& value) {
    // Pager numbers may come as JSON numbers or as strings; a missing or non-numeric value gives
    // 0, which is read as unknown.
    return value.isDouble() ? value.toInt() : value.toString().toInt();
}

} // namespace

TResult<QString> SearchStartAddress(int source, const QString& text, const TServiceSnapshot& service) {
    const QString trimmed = TrimText(text);
    if (source != SourceTaobao && source != Source1688)
        return MakeError(TErrc::Refused, QStringLiteral("这个数据来源不能按搜索页查找宝贝"));
    if (trimmed.isEmpty())
        return MakeError(TErrc::Refused, QStringLiteral("请输入关键词或搜索页地址"));
    // Only the first link found in the text is used; any words around it are ignored.
    const QStringList links = LinksInText(trimmed);
    if (!links.isEmpty()) {
        const QUrl url(links.first(), QUrl::TolerantMode);
        if (!isSearchAddress(source, url))
            return MakeError(TErrc::Refused,
                             (source == Source1688 ? QStringLiteral("不是 1688 的搜索页地址：")
                                                   : QStringLiteral("不是淘宝的搜索页地址：")) +
                                 links.first());
        return links.first();
    }
    // The encoded keyword is appended directly, so the configured base must end where the keyword
    // belongs; for Taobao, "a b" becomes "a%20b".
    const QString base = service.Value(source == Source1688 ? TServiceKey::SearchAddress1688
                                                            : TServiceKey::SearchAddressTaobao);
    return QString(base + (source == Source1688 ? gbkPercentEncoded(trimmed)
                                                : QString::fromLatin1(QUrl::toPercentEncoding(trimmed))));
}

TSearchResults ReadTaobaoSearchPage(const QString& page, const QString& scheme) {
    // The JSON assigned to g_page_config is tried first. Failing that, the first "{" in the page
    // is taken as the start of an object, which covers a reply that is the data itself.
    QJsonValue data = ParseJson(JsonAfter(page, u"g_page_config"));
    if (!data.isObject()) {
        const qsizetype open = page.indexOf(QLatin1Char('{'));
        data = open < 0 ? QJsonValue() : ParseJson(JsonTextAt(page, open));
    }
    const QJsonObject mods = data.toObject().value(QLatin1String("mods")).toObject();
    TSearchResults results;
    const QJsonArray auctions = mods.value(QLatin1String("itemlist"))
                                    .toObject()
                                    .value(QLatin1String("data"))
                                    .toObject()
                                    .value(QLatin1String("auctions"))
                                    .toArray();
    for (const QJsonValue& auction : auctions) {
        const QJsonObject a = auction.toObject();
        const QString id = JsonScalarText(a.value(QLatin1String("nid")));
        // IsAllDigits accepts the empty text, so the empty check is needed to skip auctions
        // without a nid.
        if (id.isEmpty() || !IsAllDigits(id))
            continue;
        // Either the detail URL or the shop card flag makes the item a Tmall item; every other
        // item gets an item.taobao.com link.
        const bool tmall =
            a.value(QLatin1String("detail_url")).toString().contains(QLatin1String("tmall.com")) ||
            a.value(QLatin1String("shopcard")).toObject().value(QLatin1String("isTmall")).toBool();
        results.Links.append(scheme +
                             (tmall ? QStringLiteral("://detail.tmall.com/item.htm?id=")
                                    : QStringLiteral("://item.taobao.com/item.htm?id=")) +
                             id);
    }
    // The pager's fields are read either directly or from its nested data object, whichever shape
    // the page uses.
    QJsonObject pager = mods.value(QLatin1String("pager")).toObject();
    if (pager.contains(QLatin1String("data")))
        pager = pager.value(QLatin1String("data")).toObject();
    results.PageCount = intOf(pager.value(QLatin1String("totalPage")));
    results.PageSize = intOf(pager.value(QLatin1String("pageSize")));
    return results;
}

TSearchResults Read1688SearchPage(const QString& page, const QString& scheme) {
    // Offer ids of 6 to 20 digits are matched either as an offerid field (quotes optional, ":" or
    // "=") or inside an offer link.
    static const QRegularExpression offer(
        QStringLiteral("offerid\"?\\s*[:=]\\s*\"?(\\d{6,20})|detail\\.1688\\.com/offer/(\\d{6,20})\\.html"),
        QRegularExpression::CaseInsensitiveOption);
    TSearchResults results;
    QSet<QString> seen;
    for (QRegularExpressionMatchIterator it = offer.globalMatch(page); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        // Only one alternative's group captures in a match, so the empty group is replaced by the
        // other.
        const QString id = m.captured(1).isEmpty() ? m.captured(2) : m.captured(1);
        // The same offer can occur several times on a page; the set keeps only its first
        // occurrence, so page order is preserved.
        if (seen.contains(id))
            continue;
        seen.insert(id);
        results.Links.append(scheme + QStringLiteral("://detail.1688.com/offer/") + id +
                             QStringLiteral(".html"));
    }
    static const QRegularExpression count(
        QStringLiteral("\"?(?:totalPage|pageCount)\"?\\s*[:=]\\s*\"?(\\d{1,4})"));
    // The first totalPage or pageCount anywhere in the page wins. With no match the captured text
    // is empty and PageCount is 0. PageSize stays 0 because 1688 pages are addressed by number.
    results.PageCount = count.match(page).captured(1).toInt();
    return results;
}

QString SearchPageAddress(int source, const QString& first, int n, int pageSize) {
    QUrl url(first, QUrl::TolerantMode);
    QUrlQuery query(url);
    if (source == Source1688) {
        // The old page parameter is removed first, so the address never carries two values.
        query.removeAllQueryItems(QStringLiteral("beginPage"));
        query.addQueryItem(QStringLiteral("beginPage"), QString::number(n));
    } else {
        query.removeAllQueryItems(QStringLiteral("s"));
        // Taobao pages by item offset: with page size 44, page 3 gets s=88. A page size of 0
        // (pager unknown) falls back to 44.
        query.addQueryItem(QStringLiteral("s"), QString::number((n - 1) * (pageSize > 0 ? pageSize : 44)));
    }
    url.setQuery(query);
    return url.toString(QUrl::FullyEncoded);
}

namespace {

// A result page with a success status, its ordinary redirects followed; a redirect to a login or
// verification page fails as a gate.
TResult<QString> fetchSearchPage(THttpClient& tc, const QString& address) {
    TResult<THttpClient::TUndecodedText> reply = FetchMarketPage(tc, address);
    if (!reply)
        return reply.error();
    // A reply with a non-success status still becomes an error, so the crawl reports it as a
    // failed download.
    if (!THttpClient::IsSuccess(reply->Status))
        return THttpClient::StatusError(reply->Status);
    return tc.DecodeText(std::move(reply).value());
}

} // namespace

TJobResult CrawlSearch(const TJobContext& job, TJobOutput& output, const QStringList& listed, int source,
                       const QString& text, int pages) {
    TJobResult result;
    // A text that cannot start a search fails the job before any request is made, with the reason
    // as the summary.
    const TResult<QString> start = SearchStartAddress(source, text, job.Service());
    if (!start) {
        result.Outcome = TJobOutcome::Failed;
        result.Summary = start.error().Detail;
        job.Report().Log(result.Summary);
        return result;
    }
    // A request for fewer than one page still fetches one page; a request above MaxSearchPages is
    // cut down to it.
    pages = std::clamp(pages, 1, MaxSearchPages);
    QSet<QString> known;
    // Listed links are compared by ItemLinkKey rather than as raw text.
    for (const QString& link : listed)
        known.insert(ItemLinkKey(link));
    THttpClient tc(TRequestLimits(), job.StopFlag(), job.Service());
    // Item links take the scheme of the start address, so an https search yields https item links.
    const QString scheme = QUrl(*start).scheme().toLower();
    job.Report().Log(QStringLiteral("搜索页：") + *start);
    int found = 0;
    int fruitless = 0;
    int pageSize = 0;
    for (int n = 1; n <= pages; ++n) {
        if (job.Stopped()) {
            result.Outcome = TJobOutcome::Stopped;
            break;
        }
        const QString address = n == 1 ? *start : SearchPageAddress(source, *start, n, pageSize);
        job.Report().Progress(QStringLiteral("抓取第 %1/%2 页").arg(n).arg(pages));
        const TResult<QString> page = fetchSearchPage(tc, address);
        if (!page) {
            // A fetch that fails because of a stop counts as stopped, not as failed.
            if (job.Stopped()) {
                result.Outcome = TJobOutcome::Stopped;
                break;
            }
            result.Outcome = TJobOutcome::Failed;
            // A gate error's detail already describes the gate, so it follows the page number
            // directly, and its Where becomes the GateAddress.
            result.Summary = page.error().Code == TErrc::Gated
                                 ? QStringLiteral("第 %1 页%2").arg(n).arg(page.error().Detail)
                                 : QStringLiteral("第 %1 页无法下载（%2）").arg(n).arg(page.error().Detail);
            if (page.error().Code == TErrc::Gated)
                result.GateAddress = page.error().Where;
            job.Report().Log(result.Summary + QStringLiteral("：") + address);
            break;
        }
        const TSearchResults results =
            source == Source1688 ? Read1688SearchPage(*page, scheme) : ReadTaobaoSearchPage(*page, scheme);
        // A page without results may be the marketplace's login or verification page.
        if (results.Links.isEmpty()) {
            // Only pages without links are checked for gates, so a result page whose text also
            // matches a gate still counts.
            if (const std::optional<TGateKind> gate = GateOfPage(*page)) {
                result.Outcome = TJobOutcome::Failed;
                result.Summary = QStringLiteral("第 %1 页").arg(n) + GateWords(*gate, GateMarket(address));
                result.GateAddress = address;
                job.Report().Log(result.Summary + QStringLiteral("：") + address);
                break;
            }
        }
        // Only page 1 sets the page size, and it can lower the page count but never raise it. For
        // example, if 7 pages are asked for and the pager shows 3, pages becomes 3 and progress
        // reads n/3.
        if (n == 1) {
            pageSize = results.PageSize;
            if (results.PageCount > 0 && results.PageCount < pages) {
                job.Report().Log(QStringLiteral("搜索结果只有 %1 页").arg(results.PageCount));
                pages = results.PageCount;
            }
        }
        int added = 0;
        for (const QString& link : results.Links) {
            const QString key = ItemLinkKey(link);
            if (known.contains(key))
                continue;
            known.insert(key);
            output.Link(link);
            ++added;
        }
        // found counts every link read, repeats included, while Count holds only the new ones; the
        // empty-search failure below depends on found alone.
        found += int(results.Links.size());
        result.Count += added;
        job.Report().Advance(
            n, pages,
            QStringLiteral("第 %1 页：%2 个宝贝，%3 个新的").arg(n).arg(results.Links.size()).arg(added));
        if (added > 0)
            job.Checkpoint();
        // With MaxFruitlessPages at 3, three pages in a row with no new item end the walk early,
        // unless the third is the last page anyway.
        fruitless = added > 0 ? 0 : fruitless + 1;
        if (fruitless >= MaxFruitlessPages && n < pages) {
            job.Report().Log(QStringLiteral("连续 %1 页没有新的宝贝，抓取结束").arg(fruitless));
            break;
        }
        if (n < pages)
            PauseFor(100000);
    }
    job.Report().Log(QStringLiteral("搜索页共有 %1 个宝贝，其中 %2 个新的").arg(found).arg(result.Count));
    // Only a run that ended Done having read nothing becomes a failure; a stop or an earlier
    // failure keeps its own outcome and summary.
    if (result.Outcome == TJobOutcome::Done && found == 0) {
        // A page that came but listed nothing: a search without results, or a page of another kind
        // (a login or verification page).
        result.Outcome = TJobOutcome::Failed;
        result.Summary = QStringLiteral("搜索页上没有找到宝贝");
        job.Report().Log(result.Summary + QStringLiteral("：") + *start);
    }
    return result;
}
