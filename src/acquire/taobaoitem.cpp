#include "acquire/taobaoitem.h"

#include "acquire/itemdata.h"
#include "acquire/itemrow.h"
#include "acquire/mtopdetail.h"

#include "base/commatext.h"
#include "base/htmltext.h"
#include "base/itemlinks.h"
#include "base/servicekeys.h"
#include "base/text.h"
#include "web/fanout.h"
#include "web/gates.h"
#include "web/httpclient.h"
#include "web/shortlinks.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLocale>
#include <QRegularExpression>
#include <QUrl>

#include <memory>
#include <utility>

namespace {

// A member of the postage reply as text: a string as it is, a missing member empty, anything
// else as its JSON text (null as "null").
QString memberText(const QJsonObject& object, const QString& name) {
    const QJsonValue v = object.value(name);
    switch (v.type()) {
    case QJsonValue::Undefined:
        return {};
    case QJsonValue::String:
        return v.toString();
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double:
        return QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    }
    return {};
}

} // namespace

QString PostageAddress(const QString& head, const QString& host, const QString& itemId) {
    return head + host + QStringLiteral("/json/postageFee.htm?itemId=") + itemId +
           QStringLiteral("&al=false&ap=false&ss=false&free=true");
}

QString DeliveryFromPostage(const QString& reply) {
    // The JSONP wrapper and the markup inside the values; removed from the reply before it is
    // read, and again from each member read, since markup written with escaped quotes inside a
    // JSON string only shows once the string is read.
    const QString removals[] = {QStringLiteral("<span>"),
                                QStringLiteral("</em>"),
                                QStringLiteral("<em class=\"tb-rmb\">&yen;"),
                                QStringLiteral("<em class=\"tb-rmb-num\">"),
                                QStringLiteral("</span>"),
                                QStringLiteral("&nbsp;"),
                                QStringLiteral("$callback("),
                                QStringLiteral(");")};
    auto clean = [&removals](QString text) {
        for (const QString& markup : removals)
            text.remove(markup, Qt::CaseInsensitive);
        return text;
    };
    // A reply that is no JSON object (the fetch failure "error", an HTML page, a truncated object)
    // gives four empty members.
    const QJsonObject object = QJsonDocument::fromJson(clean(reply).toUtf8()).object();
    auto member = [&](const char* name) { return clean(memberText(object, QLatin1String(name))); };
    return member("location") + QLatin1Char('-') + member("destination") + QLatin1Char(';') +
           member("carriage") + QLatin1Char(';') + member("estimation");
}

QString CategoryFromPage(const QString& page) {
    const qsizetype notice = TPatterns::FindLiteral(page, u"tb-notice");
    if (notice < 0)
        return {};
    const qsizetype header = TPatterns::FindLiteral(page, u"tb-detail-hd");
    if (header < 0)
        return {};
    // From the character after the first of "tb-detail-hd" up to the first character of "tb-notice".
    const QString segment = header < notice ? page.mid(header + 1, notice - header) : QString();
    QStringList captions = TPatterns::FindSList(QStringLiteral("title=\"([^\"]*)"), segment, false);
    for (QString& caption : captions)
        caption = MarkupText(caption);
    return ToCommaText(captions);
}

QString TitleFromPage(const TPatterns::TPatternText& page) {
    const QString title = MarkupText(TPatterns::FindsStr(QStringLiteral("<title[^>]*>([^<]*)"), page, false));
    // The marketplace's own name after the item's, with or without blanks around its dash.
    static const QRegularExpression suffix(
        QStringLiteral("\\s*[-_]\\s*(?:淘宝网|淘宝|tmall\\.com天猫|天猫tmall\\.com|阿里巴巴)\\s*$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = suffix.match(title);
    return (m.hasMatch() ? title.left(m.capturedStart()) : title).trimmed();
}

QStringList AttributeEntries(const TPatterns::TPatternText& page) {
    // The list runs to its own end: the first closing ul tag after its start (the page's later
    // lists are no attributes).
    const QStringView text = page.View();
    const QStringView marker = u"attributes-list\">";
    const qsizetype start = TPatterns::FindLiteral(text, marker);
    if (start < 0)
        return {};
    const qsizetype from = start + marker.size();
    const qsizetype end = TPatterns::FindLiteral(text.mid(from), u"</ul>");
    if (end < 0)
        return {};
    return AttributeEntriesOfList(page.Part(from, end));
}

QStringList AttributeEntriesOfList(const TPatterns::TPatternText& list) {
    QStringList entries;
    for (const QString& raw : TPatterns::FindSList(QStringLiteral("\">([^<]*)"), list, false)) {
        // "name:&nbsp;value" as the page writes it: the name and the value, each decoded and
        // trimmed; an entry without ":" is all value.
        const QString entry = DecodeHtmlEntities(raw);
        // The name ends at the first colon, full-width ("品牌：Apple") or not.
        const qsizetype ascii = entry.indexOf(QLatin1Char(':'));
        const qsizetype wide = entry.indexOf(QChar(0xFF1A));
        const qsizetype colon = ascii < 0 ? wide : wide < 0 ? ascii : std::min(ascii, wide);
        entries.append(colon < 0
                           ? entry.trimmed()
                           : entry.left(colon).trimmed() + QLatin1Char(':') + entry.mid(colon + 1).trimmed());
    }
    return entries;
}

QString DescriptionAddress(const TPatterns::TPatternText& page) {
    const QString script =
        TPatterns::FindsStr(QStringLiteral("g_config.dynamicScript\\(\"([^\"]*)"), page, false);
    if (!script.isEmpty())
        return MarkupAddress(script);
    // descUrl : location.protocol==='http:' ? '//dsc...' : '//desc...'   or   descUrl : '//dsc...'
    QString address = TPatterns::FindsStr(
        QStringLiteral(
            "descUrl\\s*:\\s*location\\.protocol\\s*===?\\s*['\"]http:['\"]\\s*\\?\\s*['\"]([^'\"]*)"),
        page, false);
    if (address.isEmpty())
        address = TPatterns::FindsStr(QStringLiteral("descUrl\"?\\s*:\\s*['\"]([^'\"]*)"), page, false);
    return AbsoluteAddress(MarkupAddress(address));
}

QString DescriptionAddressGuess(const QByteArray& bytes, const QByteArray& contentType) {
    // From "g_config." (and a character) before "dynamicScript(", else from "descUrl".
    qsizetype at = TPatterns::FindBytes(bytes, "dynamicScript(");
    at = at >= 0 ? std::max<qsizetype>(at - 64, 0) : TPatterns::FindBytes(bytes, "descUrl");
    if (at < 0)
        return {};
    constexpr qsizetype Window = 4096;
    return DescriptionAddress(
        TPatterns::TPatternText(THttpClient::DecodeBody(bytes.mid(at, Window), contentType)));
}

QString SaleDataAddress(const TPatterns::TPatternText& page) {
    const QString address = TPatterns::FindsStr(QStringLiteral("\"wholeSibUrl\":\"([^\"]*)"), page, false);
    if (!address.isEmpty())
        return MarkupAddress(address);
    return AbsoluteAddress(
        MarkupAddress(TPatterns::FindsStr(QStringLiteral("wholeSibUrl\\s*:\\s*'([^']*)"), page, false)));
}

bool IsTmallItem(const QString& link, const TPatterns::TPatternText& page) {
    const QString host = QUrl(link.trimmed()).host().toLower();
    if (host == u"tmall.com" || host.endsWith(QLatin1String(".tmall.com")))
        return true;
    const QStringView text = page.View();
    return TPatterns::FindLiteral(text, u"TShop.Setup(") >= 0 ||
           TPatterns::FindLiteral(text, u"-tmall.com天猫</title>") >= 0;
}

QString TmallPrice(const TPatterns::TPatternText& page) {
    const QString price = TPatterns::FindsStr(QStringLiteral("\"defaultItemPrice\":\"([^\"]*)"), page, false);
    return MarkupText(
        price.isEmpty() ? TPatterns::FindsStr(QStringLiteral("\"price\":\"([^\"]*)"), page, false) : price);
}

QString TmallCategoryId(const TPatterns::TPatternText& page) {
    const QString id = TPatterns::FindsStr(QStringLiteral("\"categoryId\":\"?(\\d+)"), page, false);
    return id.isEmpty() ? TPatterns::FindsStr(QStringLiteral("categoryId[=:](\\d+)"), page, false) : id;
}

namespace {

// The part of a page from the end of `marker` to the first "</ul>" after it; empty without both.
TPatterns::TPatternText listAfter(const TPatterns::TPatternText& page, QStringView marker) {
    const QStringView text = page.View();
    const qsizetype start = TPatterns::FindLiteral(text, marker);
    if (start < 0)
        return QString();
    const qsizetype from = start + marker.size();
    const qsizetype end = TPatterns::FindLiteral(text.mid(from), u"</ul>");
    return end < 0 ? TPatterns::TPatternText(QString()) : page.Part(from, end);
}

} // namespace

QStringList TmallAttributeEntries(const TPatterns::TPatternText& page) {
    return AttributeEntriesOfList(listAfter(page, u"id=\"J_AttrUL\""));
}

QStringList TmallMainPictureAddresses(const TPatterns::TPatternText& page) {
    return TPatterns::FindSList(QStringLiteral("<img[^>]*\\ssrc=\"([^\"]*)"),
                                listAfter(page, u"id=\"J_UlThumb\""), false);
}

namespace {

// The fields of a page other than its description address: a mobile data page names its
// category by id, a desktop page by the captions of its title attributes; the price is one number.
void readPageFields(const TItemData& data, const QString& page, TTaobaoPageFields& fields) {
    fields.title = data.title;
    fields.category = data.form == TPageForm::Mobile ? data.categoryId : CategoryFromPage(page);
    fields.price = ItemPagePrice(data);
    fields.attributes = data.attributes;
}

} // namespace

TTaobaoPageFields ReadTaobaoPage(const QString& page, const QString& link) {
    const TItemData data = ReadItemData(page, link);
    TTaobaoPageFields fields;
    fields.descriptionAddress = data.descriptionAddress;
    readPageFields(data, page, fields);
    return fields;
}

TResult<TItemValues> ReadTaobaoItem(THttpClient& tc, const TTaobaoItemInput& given) {
    // A short link listed while it could not be resolved is followed to its item first; the row
    // keeps the item's own link.
    TTaobaoItemInput in = given;
    if (IsShortLink(in.link)) {
        const TResult<QString> item = ResolveShortLink(tc, in.link);
        if (!item)
            return TError{item.error().Code, QStringLiteral("短连接") + item.error().Detail,
                          item.error().HttpStatus};
        in.link = *item;
    }
    // The postage request needs only the item's id: it goes out beside the page's, on a helper of
    // its own, and its reply is read when the page is in (with the end of its request, which
    // counts for the pause after the link).
    struct TPostage {
        QString reply;
        QElapsedTimer ended;
    };
    std::optional<TFanOut<TPostage>> postage;
    if (in.sendPostage) {
        TFanOutOptions beside;
        beside.Workers = 1;
        beside.Limits = tc.Limits();
        postage.emplace(tc.AbandonFlag(), tc.Service(), 1, beside,
                        [url = PostageAddress(in.head, in.postageHost, TaobaoItemId(in.link))](
                            THttpClient& side, qsizetype) {
                            TPostage answer;
                            answer.reply = side.FetchPage(TProfile::Of("HGetText"), url).value_or(QString());
                            answer.ended = side.LastRequestEnd();
                            return answer;
                        });
    }
    // An error page (404, 500) or a redirect's own body is no item page: the fetch failed. A
    // moved item's redirects are followed; one to a login or verification page is a gate.
    TResult<THttpClient::TUndecodedText> fetched = FetchMarketPage(tc, in.link);
    if (!fetched)
        return fetched.error();
    THttpClient::TUndecodedText reply = std::move(fetched).value();
    if (!THttpClient::IsSuccess(reply.Status))
        return THttpClient::StatusError(reply.Status);
    if (reply.Bytes.isEmpty())
        return TError{TErrc::BadReply, QStringLiteral("页面是空的"), reply.Status};

    // The requests come first, the decoding and reading of the page after them, so a sequential
    // run's pause after the last request covers that work. The description's address, all they
    // need of the page, is read from the page as it came; the whole page checks it afterwards,
    // and a wrong one is followed by a request for the right one.
    const QString guessedAddress = DescriptionAddressGuess(reply.Bytes, reply.ContentType);
    TItemValues item;
    // The guess is only a guess: what it says about a failed fetch waits for the page's word.
    QStringList notes;
    auto note = [&notes](const QString& line) { notes.append(line); };
    std::optional<QString> detail = FetchDescription(tc, guessedAddress, note);
    const int status = reply.Status;
    QString page = tc.DecodeText(std::move(reply));
    if (page.isEmpty())
        return TError{TErrc::BadReply, QStringLiteral("页面无法读取"), status};
    TItemData data = ReadItemData(page, in.link);
    // A page without a price may be the marketplace's login or verification page, which came
    // with 200. Otherwise it is today's page, which builds the item in the browser: the item comes
    // from the marketplace's data interface, and the row keeps what the interface gave (in the
    // form of a mobile page, which every reader of the row takes). A page with neither title nor
    // price that the interface cannot stand in for is no item.
    if (TrimText(ItemPagePrice(data)).isEmpty()) {
        if (const std::optional<TGateKind> gate = GateOfPage(page))
            return GateError(*gate, in.link, in.link, status);
        const TResult<QString> fromInterface =
            data.form == TPageForm::Mobile
                ? TResult<QString>(MakeError(TErrc::BadReply))
                : FetchMtopDetail(tc, in.link, QDateTime::currentMSecsSinceEpoch());
        if (!fromInterface && fromInterface.error().Code == TErrc::Gated)
            return fromInterface.error();
        if (fromInterface) {
            page = *fromInterface;
            data = ReadItemData(page, in.link);
        } else if (TrimText(data.title).isEmpty()) {
            if (in.note && data.form != TPageForm::Mobile)
                in.note(in.link + QStringLiteral("：") + fromInterface.error().Detail);
            return NotAnItemPage(status);
        }
    }
    TTaobaoPageFields fields;
    fields.descriptionAddress = data.descriptionAddress;
    if (fields.descriptionAddress != guessedAddress) {
        notes.clear();
        detail = FetchDescription(tc, fields.descriptionAddress, note);
    }
    item.detail = detail.value_or(QString());
    if (postage) {
        const std::optional<TPostage> answer = postage->Take(0);
        if (answer)
            tc.NoteRequestEnd(answer->ended);
        item.delivery = DeliveryFromPostage(answer ? answer->reply : QString());
    }
    if (!detail && in.incomplete)
        ++*in.incomplete;
    if (in.note)
        for (const QString& line : std::as_const(notes))
            in.note(in.link + QStringLiteral("：") + line);
    readPageFields(data, page, fields);
    const bool merge = in.mergeTitlePrice && in.mergeTitlePrice();
    item.title = merge ? fields.title + QLatin1Char('_') + fields.price : fields.title;
    item.category = fields.category;
    item.price = fields.price;
    item.attributes = fields.attributes;
    item.page = page;
    item.link = in.link;
    item.watermark = in.watermark;
    return item;
}

TJobResult InsertTaoBaoUrls(const TJobContext& job, TJobOutput& output, const QStringList& links) {
    std::atomic<int> incomplete{0};
    TJobResult result =
        RunLinksInOrder(job, links, [&job, &output, &incomplete](THttpClient& tc, const QString& link) {
            const QString head = job.Service().Head();
            TTaobaoItemInput in;
            in.link = link;
            in.head = head;
            in.postageHost = job.Service().Value(TServiceKey::DetailDataHost);
            in.watermark = job.Choices().WatermarkText;
            in.sendPostage = !TrimText(head).isEmpty();
            in.mergeTitlePrice = [&job] { return job.Choices().TitleWithPrice; };
            in.note = [&job](const QString& line) { job.Report().Log(line); };
            in.incomplete = &incomplete;
            TResult<TItemValues> item = ReadTaobaoItem(tc, in);
            if (!item)
                return TStatus(item.error());
            output.Item(std::move(item).value());
            return TStatus();
        });
    CountIncompleteRows(result, incomplete);
    return result;
}

TJobResult InsertPaipaiUrls(const TJobContext& job, TJobOutput& output, const QStringList& links,
                            const QString& head, const QString& watermark) {
    const qint64 total = links.size();
    job.Report().Advance(0, total);
    std::atomic<int> incomplete{0};
    const QString postageHost = job.Service().Value(TServiceKey::DetailDataHost);
    // Every link at once, up to MaxLinkWorkers of them; their items are handed out in the links'
    // order.
    TFanOutOptions options;
    options.Workers = MaxLinkWorkers;
    TFanOut<TResult<TItemValues>> run(job.StopFlag(), job.Service(), total, options,
                                      [&](THttpClient& tc, qsizetype index) -> TResult<TItemValues> {
                                          // The item procedure for one link: it never merges title and price,
                                          // always asks for the postage, and does not pause.
                                          TTaobaoItemInput in;
                                          in.link = links[index];
                                          in.head = head;
                                          in.postageHost = postageHost;
                                          in.watermark = watermark;
                                          in.sendPostage = true;
                                          in.incomplete = &incomplete;
                                          in.note = [&job](const QString& line) { job.Report().Log(line); };
                                          try {
                                              return ReadTaobaoItem(tc, in);
                                          } catch (const std::exception& e) {
                                              // What one link could not do (no memory for its page) fails
                                              // that link alone.
                                              return MakeError(TErrc::Io, QString::fromLocal8Bit(e.what()));
                                          }
                                      });
    TJobResult result;
    for (qsizetype i = 0; i < total; ++i) {
        std::optional<TResult<TItemValues>> item = run.Take(i);
        if (!item)
            break; // the search was stopped before this link's turn
        const QString& link = links[i];
        if (item->ok()) {
            output.Item(std::move(*item).value());
            ++result.Count;
            job.Report().Advance(i + 1, total, link);
        } else if (job.Stopped()) {
            // A link abandoned because the search was stopped did not fail.
            job.Report().Advance(i + 1, total, link + QStringLiteral("：已停止"));
        } else {
            ++result.Failures;
            job.Report().Advance(i + 1, total,
                                 link + QStringLiteral("：无法下载（") + item->error().Detail +
                                     QStringLiteral("）"));
        }
    }
    run.Finish();
    if (job.Stopped()) {
        result.Outcome = TJobOutcome::Stopped;
    } else if (result.Failures > 0) {
        result.Outcome = TJobOutcome::Failed;
        result.Summary = QStringLiteral("%1 个连接无法下载").arg(result.Failures);
    }
    CountIncompleteRows(result, incomplete);
    return result;
}
