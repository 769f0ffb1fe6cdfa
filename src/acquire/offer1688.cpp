#include "acquire/offer1688.h"

#include "acquire/itemdata.h"
#include "acquire/itemrow.h"
#include "base/htmltext.h"
#include "base/itemlinks.h"
#include "base/text.h"
#include "web/gates.h"
#include "web/httpclient.h"
#include "web/shortlinks.h"

QStringList PairOfferAttributes(const QStringList& captures) {
    QStringList pairs;
    for (qsizetype i = 0; i + 5 <= captures.size(); i += 2)
        pairs.append(captures[i] + QLatin1Char(':') + captures[i + 1]);
    return pairs;
}

QStringList OfferAttributeCaptures(const TPatterns::TPatternText& page) {
    // The greedy group runs to the last end marker of the page; the block is a part of the page.
    const TPatterns::TPatternText block = TPatterns::FindsText(
        QStringLiteral("<tbody>([\\w\\W]+)widget-custom offerdetail_common_serviceDesc"), page);
    return TPatterns::FindSList(QStringLiteral("\">([^<]*)"), block, false);
}

QStringList OfferAttributes(const TPatterns::TPatternText& page) {
    QStringList pairs;
    const QStringView text = page.View();
    if (TPatterns::FindLiteral(text, u"widget-custom offerdetail_common_serviceDesc") >= 0) {
        pairs = PairOfferAttributes(OfferAttributeCaptures(page));
    } else {
        // The newer pages have no such marker: the attribute table ends where the table does.
        const qsizetype start = TPatterns::FindLiteral(text, u"<tbody>");
        const qsizetype end = start < 0 ? -1 : TPatterns::FindLiteral(text.mid(start), u"</table>");
        if (end < 0)
            return {};
        const QStringList captures =
            TPatterns::FindSList(QStringLiteral("\">([^<]*)"), page.Part(start + 7, end - 7), false);
        for (qsizetype i = 0; i + 1 < captures.size(); i += 2)
            pairs.append(captures[i] + QLatin1Char(':') + captures[i + 1]);
    }
    // Each name and value as the page means it.
    for (QString& pair : pairs) {
        const qsizetype colon = pair.indexOf(QLatin1Char(':'));
        pair = MarkupText(pair.left(colon)) + QLatin1Char(':') + MarkupText(pair.mid(colon + 1));
    }
    return pairs;
}

TResult<TItemValues> ReadOffer1688(THttpClient& tc, const QString& given, const QString& watermark,
                                   const std::function<void(const QString& line)>& note, int* incomplete) {
    // A short link listed while it could not be resolved is followed to its offer first.
    QString link = given;
    if (IsShortLink(link)) {
        const TResult<QString> offer = ResolveShortLink(tc, link);
        if (!offer)
            return TError{offer.error().Code, QStringLiteral("短连接") + offer.error().Detail,
                          offer.error().HttpStatus};
        link = *offer;
    }
    // An error page (404, 500) or a redirect's own body is no offer page: the fetch failed. A
    // moved offer's redirects are followed; one to a login or verification page is a gate.
    TResult<THttpClient::TUndecodedText> fetched = FetchMarketPage(tc, link);
    if (!fetched)
        return fetched.error();
    const int status = fetched->Status;
    if (!THttpClient::IsSuccess(status))
        return THttpClient::StatusError(status);
    const QString page = tc.DecodeText(std::move(fetched).value());
    if (page.isEmpty())
        return TError{TErrc::BadReply, QStringLiteral("页面是空的"), status};

    // The page is made ready for the patterns once.
    const TPatterns::TPatternText text(page);
    const TItemData data = ReadItemData(page, link);
    // A page without a price may be the marketplace's login or verification page, which came
    // with 200; one with neither title nor price is no offer either.
    if (TrimText(ItemPagePrice(data)).isEmpty()) {
        if (const std::optional<TGateKind> gate = GateOfPage(page))
            return GateError(*gate, link, link, status);
        if (TrimText(data.title).isEmpty())
            return NotAnItemPage(status);
    }
    TItemValues item;
    item.title = data.title;
    item.category = MarkupText(TrimText(
        TPatterns::FindsStr(QStringLiteral("<meta name=\"keywords\" content=\"([^\"]*)"), text, false)));
    // One price: the lowest the combinations are sold at, else the offer's reference price.
    item.price = ItemPagePrice(data);
    item.delivery = data.place;
    const std::optional<QString> detail =
        FetchDescription(tc, data.descriptionAddress, [&note, &link](const QString& line) {
            if (note)
                note(link + QStringLiteral("：") + line);
        });
    item.detail = detail.value_or(QString());
    if (!detail && incomplete)
        ++*incomplete;
    item.attributes = data.attributes;
    item.page = page;
    item.link = link;
    item.watermark = watermark;
    return item;
}

TJobResult Insert1688Urls(const TJobContext& job, TJobOutput& output, const QStringList& links) {
    int incomplete = 0;
    TJobResult result =
        RunLinksInOrder(job, links, [&job, &output, &incomplete](THttpClient& tc, const QString& link) {
            TResult<TItemValues> item = ReadOffer1688(
                tc, link, job.Choices().WatermarkText,
                [&job](const QString& line) { job.Report().Log(line); }, &incomplete);
            if (!item)
                return TStatus(item.error());
            output.Item(std::move(item).value());
            return TStatus();
        });
    CountIncompleteRows(result, incomplete);
    return result;
}
