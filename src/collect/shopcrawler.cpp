#include "collect/shopcrawler.h"

#include <algorithm>

#include "base/servicekeys.h"
#include "platform/pause.h"
#include "web/gates.h"
#include "web/httpclient.h"

#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <limits>

bool IsAllDigits(const QString& text) {
    for (QChar c : text)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

int DigitTextToInt(const QString& text, int defaultValue) {
    if (text.isEmpty() || !IsAllDigits(text))
        return defaultValue;
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    if (!ok || value > std::numeric_limits<int>::max())
        return defaultValue;
    return int(value);
}

QString ShopBaseAddress(const QString& shop) {
    QString base = shop.trimmed();
    // A shop's home page as the browser shows it ends in "/" (or "/index.htm"); the pages are
    // joined to the shop's address, which must not end in one.
    const QUrl url(base);
    if (url.isValid() && !url.host().isEmpty() && (url.path().isEmpty() || url.path() == u"/") &&
        !url.hasQuery())
        return url.adjusted(QUrl::RemovePath | QUrl::RemoveFragment).toString();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

QString TaobaoShopPageAddress(const QString& shop, int linkKind, int n) {
    const QString path = linkKind == 1   ? QStringLiteral("/search.htm")
                         : linkKind == 2 ? QStringLiteral("/category.htm")
                                         : QString();
    if (path.isEmpty())
        return {};
    if (n <= 1)
        return shop + path + QStringLiteral("?spm=a1z10.1.w4010-8951997237.2.NGhW3u&search=y");
    return shop + path + QStringLiteral("?search=y&pageNo=") + QString::number(n);
}

QString Shop1688PageAddress(const QString& shop, int linkKind, int n) {
    if (linkKind == 1) {
        if (n <= 1)
            return shop + QStringLiteral("/page/offerlist.htm?keywords=&showType=&sortType=showcase");
        return shop + QStringLiteral("/page/offerlist.htm?pageNum=") + QString::number(n);
    }
    // A category link is the address of its offer list itself; a query it already carries is kept,
    // so the later pages' addresses may hold a second "?".
    if (linkKind == 2)
        return n <= 1 ? shop : QString(shop + QStringLiteral("?pageNum=") + QString::number(n));
    return {};
}

namespace {

// The id patterns of a site's links, `afterSlashes` being the pattern from the host on: written
// with "http://", and the other forms (protocol-relative, https).
void setIdPatterns(TShopSite& site, const QString& afterSlashes) {
    site.IdPattern = QStringLiteral("http:\\/\\/") + afterSlashes;
    site.OtherFormsIdPattern = QStringLiteral("(?:https:)?\\/\\/") + afterSlashes;
}

} // namespace

TShopSite TaobaoShopSite(const TServiceSnapshot& service) {
    const QString host = service.Value(TServiceKey::ItemHost);
    TShopSite site;
    site.PageAddress = TaobaoShopPageAddress;
    site.Profile = "HGetTextNew";
    site.PageCountPattern = QStringLiteral("<span class=\"page-info\">1/([^<]*)");
    site.AreaStart = QStringLiteral("下一页");
    site.AreaEnd = QStringLiteral("上一页");
    // The item host goes into the pattern as it is, its dots unescaped.
    setIdPatterns(site, host + QStringLiteral("\\/item.htm\\?id=(\\d+)"));
    site.LinkTemplate = QStringLiteral("http://") + host + QStringLiteral("/item.htm?id=%1");
    return site;
}

TShopSite Shop1688Site(const TServiceSnapshot& service) {
    const QString host = service.Value(TServiceKey::OfferHost1688);
    TShopSite site;
    site.PageAddress = Shop1688PageAddress;
    site.Profile = "HGetText";
    site.PageCountPattern = QStringLiteral("page-count\">([^<]*)");
    site.AreaStart = QStringLiteral("wp-offerlist-windows");
    site.AreaEnd = QStringLiteral("pagination");
    // The offer host's dots are escaped, so only that host matches.
    setIdPatterns(site, QRegularExpression::escape(host) + QStringLiteral("\\/offer\\/(\\d+)\\.html"));
    site.LinkTemplate = QStringLiteral("http://") + host + QStringLiteral("/offer/%1.html");
    return site;
}

QString ShopItemArea(const TShopSite& site, const QString& page) {
    const qsizetype start = page.indexOf(site.AreaStart);
    const QString after = start >= 0 ? page.mid(start + site.AreaStart.size()) : page;
    const qsizetype end = after.indexOf(site.AreaEnd);
    return end >= 0 ? after.left(end) : QString();
}

QStringList ShopItemIds(const TShopSite& site, const QString& page) {
    const TPatterns::TPatternText area(ShopItemArea(site, page));
    const QStringList ids = TPatterns::FindSList(site.IdPattern, area, false);
    if (!ids.isEmpty() || site.OtherFormsIdPattern.isEmpty())
        return ids;
    return TPatterns::FindSList(site.OtherFormsIdPattern, area, false);
}

namespace {

// A listing page with a success status. A redirect is not followed: one to a login or check page
// is a gate, any other names where it led; so does a page without items that is such a page.
TResult<QString> fetchShopPage(THttpClient& tc, const TProfile& profile, const TShopSite& site,
                               const QString& address) {
    TResult<THttpClient::TTextReply> reply = tc.FetchReply(profile, address);
    if (!reply)
        return reply.error();
    const QString next = tc.LastRedirectAddress();
    if (!next.isEmpty()) {
        if (const std::optional<TGateKind> gate = GateOfAddress(next))
            return GateError(*gate, address, next, reply->Status);
        return MakeError(TErrc::BadReply, QStringLiteral("HTTP %1，转到 %2").arg(reply->Status).arg(next));
    }
    if (!THttpClient::IsSuccess(reply->Status))
        return THttpClient::StatusError(reply->Status);
    if (ShopItemIds(site, reply->Text).isEmpty())
        if (const std::optional<TGateKind> gate = GateOfPage(reply->Text))
            return GateError(*gate, address, address, reply->Status);
    return std::move(reply->Text);
}

} // namespace

TJobResult CrawlShop(const TJobContext& job, TJobOutput& output, const QStringList& listed,
                     const QString& shopLink, const TShopSite& site) {
    TJobResult result;
    // The links the list holds with those handed out so far, letter case folded.
    QSet<QString> known;
    for (const QString& link : listed)
        known.insert(link.toCaseFolded());
    THttpClient tc(TRequestLimits(), job.StopFlag(), job.Service());
    const TProfile& profile = *TProfile::Named(QLatin1String(site.Profile));
    const QString shop = ShopBaseAddress(shopLink);
    // A page that cannot be fetched ends the crawl as failed, naming the page and the reason; the
    // links of the pages before it are kept.
    const auto failAt = [&](int n, const QString& address, const TError& error) {
        if (job.Stopped()) {
            result.Outcome = TJobOutcome::Stopped;
            return;
        }
        result.Outcome = TJobOutcome::Failed;
        result.Summary = error.Code == TErrc::Gated
                             ? QStringLiteral("店铺第 %1 页%2").arg(n).arg(error.Detail)
                             : QStringLiteral("店铺第 %1 页无法下载（%2）").arg(n).arg(error.Detail);
        if (error.Code == TErrc::Gated)
            result.GateAddress = error.Where;
        job.Report().Log(result.Summary + QStringLiteral("：") + address);
    };

    QString address = site.PageAddress(shop, job.Choices().LinkKind, 1);
    if (address.isEmpty()) {
        result.Outcome = TJobOutcome::Failed;
        result.Summary = QStringLiteral("请选择店铺或分类连接");
        job.Report().Log(result.Summary);
        return result;
    }
    job.Report().Log(QStringLiteral("店铺：") + address);
    TResult<QString> page = fetchShopPage(tc, profile, site, address);
    if (!page) {
        failAt(1, address, page.error());
        return result;
    }
    const int announced = DigitTextToInt(TPatterns::FindsStr(site.PageCountPattern, *page, false), 1);
    const int pages = std::min(announced, MaxCrawlPages);
    if (announced > pages)
        job.Report().Log(QStringLiteral("店铺显示有 %1 页，只抓取前 %2 页").arg(announced).arg(pages));
    int fruitless = 0; // pages in a row that added no link
    int found = 0;     // items the pages listed, new or not
    for (int i = 1; i <= pages; ++i) {
        if (job.Stopped()) {
            result.Outcome = TJobOutcome::Stopped;
            break;
        }
        const QStringList ids = ShopItemIds(site, *page);
        found += int(ids.size());
        int added = 0;
        for (const QString& id : ids) {
            const QString link = QString(site.LinkTemplate).replace(QStringLiteral("%1"), id);
            if (known.contains(link.toCaseFolded()))
                continue;
            known.insert(link.toCaseFolded());
            output.Link(link);
            ++added;
        }
        result.Count += added;
        job.Report().Advance(i, pages, QStringLiteral("%1 个宝贝，%2 个新的").arg(ids.size()).arg(added));
        // The links found so far are kept even if the program is killed later.
        if (added > 0)
            job.Checkpoint();
        // The page count is the shop's word: a run of pages that add nothing means the shop has no
        // more (or the server is gone), however many pages it announced.
        fruitless = added > 0 ? 0 : fruitless + 1;
        if (fruitless >= MaxFruitlessPages && i < pages) {
            job.Report().Progress(QStringLiteral("连续 %1 页没有新的宝贝，抓取结束").arg(fruitless));
            break;
        }
        // The kind is read again for every page; another kind keeps the previous address.
        const QString nextAddress = site.PageAddress(shop, job.Choices().LinkKind, i + 1);
        if (!nextAddress.isEmpty())
            address = nextAddress;
        if (i < pages) {
            PauseFor(100000);
            page = fetchShopPage(tc, profile, site, address);
            if (!page) {
                failAt(i + 1, address, page.error());
                break;
            }
        }
    }
    job.Report().Log(QStringLiteral("店铺共列出 %1 个宝贝，其中 %2 个新的").arg(found).arg(result.Count));
    if (result.Outcome == TJobOutcome::Done && found == 0) {
        // A page that came but listed no item: not a shop's listing (or an empty shop).
        result.Outcome = TJobOutcome::Failed;
        result.Summary = QStringLiteral("店铺页面上没有找到宝贝");
        job.Report().Log(result.Summary + QStringLiteral("：") +
                         site.PageAddress(shop, job.Choices().LinkKind, 1));
    }
    if (result.Outcome == TJobOutcome::Done)
        job.Report().Status(QStringLiteral("发现了[") + QString::number(listed.size() + result.Count) +
                            QStringLiteral("]个宝贝！"));
    return result;
}

TJobResult CrawlTaoBaoShop(const TJobContext& job, TJobOutput& output, const QStringList& listed,
                           const QString& shop) {
    return CrawlShop(job, output, listed, shop, TaobaoShopSite(job.Service()));
}

TJobResult Crawl1688Shop(const TJobContext& job, TJobOutput& output, const QStringList& listed,
                         const QString& shop) {
    return CrawlShop(job, output, listed, shop, Shop1688Site(job.Service()));
}
