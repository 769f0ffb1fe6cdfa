/*
 * Recognises marketplace item links in their many forms and rewrites them. ItemLinkIdOf does the
 * parsing and yields the marketplace and numeric id. DesktopItemLink builds one desktop address
 * from that result, and ItemLinkKey builds a comparison key from it. IsShortLink looks at the host
 * alone. LinksInText finds addresses in free text with one pattern and then normalises each one.
 * The only shared state is the function-local static patterns, which are built once on first use.
 */
#include "base/itemlinks.h"

#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

namespace {

// A host matches its domain exactly or as a subdomain. The leading dot keeps "x1688.com" from
// matching "1688.com", while "detail.1688.com" matches.
bool onDomain(const QString& host, QLatin1StringView domain) {
    return host == domain || host.endsWith(QLatin1Char('.') + domain);
}

// The value of the first query item among `names` (in any letter case, as a link typed in capitals
// writes them), digits only; empty when none is.
QString numericQueryItem(const QUrl& url, std::initializer_list<const char*> names) {
    // Anchored to the whole value, so "12ab" and an empty value are both refused.
    static const QRegularExpression digits(QStringLiteral("^\\d{1,20}$"));
    const QList<std::pair<QString, QString>> items = QUrlQuery(url).queryItems();
    // The outer loop runs over `names`, so the earlier name wins over the earlier query item. For
    // "?id=5&offerId=7" with {"offerId", …, "id"} the result is "7".
    for (const char* name : names)
        for (const auto& [key, value] : items)
            if (key.compare(QLatin1String(name), Qt::CaseInsensitive) == 0 && digits.match(value).hasMatch())
                return value;
    return {};
}

} // namespace

TItemLinkId ItemLinkIdOf(const QString& link) {
    const QUrl url(link.trimmed(), QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    const QString host = url.host().toLower();
    // Any scheme other than http or https, and any text without a host, names no item.
    if ((scheme != u"http" && scheme != u"https") || host.isEmpty())
        return {};
    const QString path = url.path();
    TItemLinkId item;
    // A 1688 host returns from this branch whether or not an id is found, so it never reaches the
    // Taobao test below.
    if (onDomain(host, QLatin1StringView("1688.com"))) {
        // detail.1688.com/offer/N.html, m.1688.com/offer/N.html, …?offerId=N
        static const QRegularExpression offer(QStringLiteral("/offer/(\\d{1,20})\\.html?$"),
                                              QRegularExpression::CaseInsensitiveOption);
        // captured(1) is empty when there is no match, which is what triggers the query fallback.
        item.Id = offer.match(path).captured(1);
        if (item.Id.isEmpty())
            item.Id = numericQueryItem(url, {"offerId", "offerid", "id"});
        item.Market = item.Id.isEmpty() ? TItemLinkId::TMarket::None : TItemLinkId::TMarket::Alibaba1688;
        return item;
    }
    // Tmall is tested first and kept, because the Taobao and Tmall links share one path and query
    // form and differ only in the Market they report.
    const bool tmall = onDomain(host, QLatin1StringView("tmall.com"));
    if (!tmall && !onDomain(host, QLatin1StringView("taobao.com")))
        return {};
    // a.m.taobao.com/iN.htm, world.taobao.com/item/N.htm, else the id in the query.
    static const QRegularExpression pathId(QStringLiteral("^/(?:i|item/)(\\d{1,20})\\.html?$"),
                                           QRegularExpression::CaseInsensitiveOption);
    // The pattern is anchored to the whole path: "/i42.htm" and "/item/42.html" give "42", and
    // "/shop/i42.htm" gives nothing.
    item.Id = pathId.match(path).captured(1);
    if (item.Id.isEmpty())
        item.Id = numericQueryItem(url, {"id", "itemId", "item_id"});
    if (item.Id.isEmpty())
        return {};
    item.Market = tmall ? TItemLinkId::TMarket::Tmall : TItemLinkId::TMarket::Taobao;
    return item;
}

QString DesktopItemLink(const QString& link, const TServiceSnapshot& service) {
    const QString trimmed = link.trimmed();
    const QUrl url(trimmed, QUrl::TolerantMode);
    const QString host = url.host().toLower();
    // The hosts service.ini names, where they are not the marketplace's own, keep their links.
    for (const TServiceKey key : {TServiceKey::ItemHost, TServiceKey::OfferHost1688}) {
        const QString configured = service.Value(key).toLower();
        if (!configured.isEmpty() && host == configured && configured != TServiceValues::DefaultValue(key))
            return trimmed;
    }
    const TItemLinkId item = ItemLinkIdOf(trimmed);
    // The original scheme is reused, and ItemLinkIdOf only reports a market for http or https.
    const QString scheme = url.scheme().toLower();
    switch (item.Market) {
    case TItemLinkId::TMarket::Taobao:
        return scheme + QStringLiteral("://item.taobao.com/item.htm?id=") + item.Id;
    case TItemLinkId::TMarket::Tmall:
        return scheme + QStringLiteral("://detail.tmall.com/item.htm?id=") + item.Id;
    case TItemLinkId::TMarket::Alibaba1688:
        return scheme + QStringLiteral("://detail.1688.com/offer/") + item.Id + QStringLiteral(".html");
    case TItemLinkId::TMarket::None:
        break;
    }
    return trimmed;
}

QString ItemLinkKey(const QString& link) {
    const TItemLinkId item = ItemLinkIdOf(link);
    switch (item.Market) {
    case TItemLinkId::TMarket::Taobao:
    case TItemLinkId::TMarket::Tmall:
        return QStringLiteral("taobao:") + item.Id;
    case TItemLinkId::TMarket::Alibaba1688:
        return QStringLiteral("1688:") + item.Id;
    case TItemLinkId::TMarket::None:
        break;
    }
    // The fallback folds the text as given, blanks included, so " x" and "x" get different keys.
    return link.toCaseFolded();
}

bool IsShortLink(const QString& link) {
    const QUrl url(link.trimmed(), QUrl::TolerantMode);
    const QString host = url.host().toLower();
    // A bare host ("" or "/" as its path) leads nowhere, so it does not count. Hosts are compared
    // exactly, with no subdomains.
    if (url.path().size() <= 1)
        return false;
    return host == u"m.tb.cn" || host == u"s.tb.cn" || host == u"tb.cn" || host == u"c.tb.cn" ||
           host == u"e.tb.cn" || host == u"qr.1688.com" || host == u"m.1688.cn" ||
           host == u"s.click.taobao.com";
}

QStringList LinksInText(const QString& text) {
    // An address: a scheme and what follows up to a blank, a control character, a quote, a bracket
    // or a Chinese punctuation mark; or one of the marketplaces' hosts without a scheme.
    static const QRegularExpression address(
        QStringLiteral(
            "(?:https?://|(?<![\\w.@/-])(?=(?:[a-z0-9-]+\\.)*(?:taobao\\.com|tmall\\.com|1688\\.com|"
            "tb\\.cn)(?:[/?#]|$)))[^\\s\\x00-\\x20\\x7f\"'<>\\\\^`{|}"
            "\\x{3000}-\\x{303F}\\x{FF01}-\\x{FF0F}\\x{FF1A}-\\x{FF20}\\x{FF3B}-\\x{FF40}\\x{FF5B}-"
            "\\x{FF65}]+"),
        QRegularExpression::CaseInsensitiveOption);
    QStringList links;
    for (QRegularExpressionMatchIterator it = address.globalMatch(text); it.hasNext();) {
        QString link = it.next().captured();
        // Punctuation that ends a sentence is not part of the address.
        while (!link.isEmpty() && QStringLiteral(".,;:!?)]").contains(link.back()))
            link.chop(1);
        if (!link.contains(QStringLiteral("://")))
            link.prepend(QStringLiteral("https://"));
        if (QUrl(link, QUrl::TolerantMode).host().contains(QLatin1Char('.')))
            links.append(link);
    }
    return links;
}
