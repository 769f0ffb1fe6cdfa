/*
 * Fetches an item's data from the marketplace's mobile data interface and rewrites the reply as
 * mobile-page text. FetchMtopDetail builds a signed address with MtopDetailAddress, which signs
 * through MtopSign with the token MtopToken reads from the session's cookies. It fetches that
 * address and hands the decoded reply to ReadMtopReply. ReadMtopReply sorts the reply into item
 * data, a gate, a token failure or a bad reply. A token failure comes back as Refused with
 * TokenRetry, which FetchMtopDetail's loop takes as the sign to sign and ask once more.
 */
#include "acquire/mtopdetail.h"

#include "base/itemrules.h"
#include "base/jsontext.h"
#include "web/cookiesession.h"
#include "web/gates.h"
#include "web/httpclient.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace {

// The Detail that marks a token failure: ReadMtopReply returns it, and the loop in FetchMtopDetail
// compares against it to decide on a second call, so both must use this one value.
const QString TokenRetry = QStringLiteral("TOKEN");

// The JSON of a reply in its JSONP form ("mtopjsonp1({...})") or as it is.
QJsonObject replyObject(const QString& reply) {
    // The JSONP prefix before the first "{" is skipped; a reply with no "{" at all gives an empty
    // object, which ReadMtopReply treats as a gate page or an unreadable reply.
    const qsizetype open = reply.indexOf(QLatin1Char('{'));
    return open < 0 ? QJsonObject() : ParseJson(JsonTextAt(reply, open)).toObject();
}

} // namespace

QString MtopSign(const QString& token, const QString& time, const QString& appKey, const QString& data) {
    // The time and data signed here must be the very t and data the query sends. An empty token
    // still signs, as "&t&appKey&data". For example, token "abc", time "1700" and appKey "k" hash
    // "abc&1700&k&{...}".
    const QByteArray text =
        (token + QLatin1Char('&') + time + QLatin1Char('&') + appKey + QLatin1Char('&') + data).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex());
}

QString MtopDetailAddress(const TServiceSnapshot& service, const QString& itemId, const QString& token,
                          qint64 timeMs) {
    const QString appKey = service.Value(TServiceKey::MtopAppKey);
    const QString data = QStringLiteral("{\"itemNumId\":\"") + itemId + QStringLiteral("\"}");
    const QString time = QString::number(timeMs);
    auto encoded = [](const QString& value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); };
    // The data is signed as plain JSON but sent percent-encoded, so its braces and quotes survive
    // in the query.
    return service.Head() + service.Value(TServiceKey::MtopHost) + service.Value(TServiceKey::MtopPath) +
           QStringLiteral("?jsv=2.6.1&appKey=") + encoded(appKey) + QStringLiteral("&t=") + time +
           QStringLiteral("&sign=") + MtopSign(token, time, appKey, data) +
           QStringLiteral("&api=mtop.taobao.detail.getdetail&v=6.0&ttid=2022%40taobao_litepc_9.17.0"
                          "&isSec=0&ecode=0&AntiFlood=true&AntiCreep=true&H5Request=true&type=jsonp"
                          "&dataType=jsonp&callback=mtopjsonp1&data=") +
           encoded(data);
}

QString MtopToken(const TServiceSnapshot& service) {
    // The store's lines are in the cookies.txt form: domain, flag, path, secure, expiry, name, value.
    for (const QString& line : SessionCookieLines(service.Session().get())) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        // The first matching line wins; a cookie value "abc_1700" gives the token "abc".
        if (fields.size() == 7 && fields[5] == u"_m_h5_tk" && fields[0].endsWith(QLatin1String("taobao.com")))
            return fields[6].section(QLatin1Char('_'), 0, 0);
    }
    return {};
}

TResult<QString> ReadMtopReply(const QString& reply, const QString& link) {
    const QJsonObject object = replyObject(reply);
    if (object.isEmpty()) {
        if (const std::optional<TGateKind> gate = GateOfPage(reply))
            return GateError(*gate, link, link, 200);
        return MakeError(TErrc::BadReply, QStringLiteral("数据接口的回复无法读取"));
    }
    QStringList ret;
    for (const QJsonValue& r : object.value(QLatin1String("ret")).toArray())
        ret.append(r.toString());
    // All ret entries are joined so that each check below is one substring search over every
    // entry. Token failures are checked before gates, so a reply that names both is asked again
    // first.
    const QString said = ret.join(QLatin1Char(' '));
    const QJsonObject data = object.value(QLatin1String("data")).toObject();
    // The interface spells the expired token "EXOIRED"; both spellings are read.
    if (said.contains(QLatin1String("FAIL_SYS_TOKEN_EMPTY")) ||
        said.contains(QLatin1String("FAIL_SYS_TOKEN_EXOIRED")) ||
        said.contains(QLatin1String("FAIL_SYS_TOKEN_EXPIRED")) ||
        said.contains(QLatin1String("FAIL_SYS_ILLEGAL_ACCESS")))
        return MakeError(TErrc::Refused, TokenRetry);
    const QString where = data.value(QLatin1String("url")).toString();
    // A protocol-relative gate address is given "https:", unlike AbsoluteAddress, which uses
    // "http:".
    const QString gateAddress =
        where.startsWith(QLatin1String("//")) ? QStringLiteral("https:") + where : where;
    if (said.contains(QLatin1String("FAIL_SYS_SESSION_EXPIRED")) ||
        said.contains(QLatin1String("FAIL_SYS_LOGIN")))
        return GateError(TGateKind::Login, link, gateAddress, 200);
    if (said.contains(QLatin1String("FAIL_SYS_USER_VALIDATE")) ||
        said.contains(QLatin1String("RGV587_ERROR")) || object.contains(QLatin1String("rgv587_flag")))
        return GateError(TGateKind::Verification, link, gateAddress, 200);
    // Both a SUCCESS word and a data.item are needed; an empty ret is reported as "没有说明".
    if (!said.contains(QLatin1String("SUCCESS")) || !data.contains(QLatin1String("item")))
        return MakeError(TErrc::BadReply, QStringLiteral("数据接口没有给出宝贝（") +
                                              (said.isEmpty() ? QStringLiteral("没有说明") : said) +
                                              QStringLiteral("）"));
    // The prices, stock and delivery come as a JSON text inside the first apiStack entry.
    QJsonObject skip;
    // Only the first apiStack entry is read, its value parsed as JSON a second time; with no
    // entry, _DATA_Mdskip is written as "{}".
    const QJsonArray stack = data.value(QLatin1String("apiStack")).toArray();
    if (!stack.isEmpty())
        skip = ParseJson(stack.first().toObject().value(QLatin1String("value")).toString()).toObject();
    // apiStack is dropped from the detail because its content already goes out as _DATA_Mdskip.
    QJsonObject detail = data;
    detail.remove(QLatin1String("apiStack"));
    return QString(QStringLiteral("<script>var _DATA_Detail = ") +
                   QString::fromUtf8(QJsonDocument(detail).toJson(QJsonDocument::Compact)) +
                   QStringLiteral(";\nvar _DATA_Mdskip = ") +
                   QString::fromUtf8(QJsonDocument(skip).toJson(QJsonDocument::Compact)) +
                   QStringLiteral(";</script>"));
}

TResult<QString> FetchMtopDetail(THttpClient& tc, const QString& link, qint64 timeMs) {
    const QString itemId = TaobaoItemId(link);
    if (itemId.isEmpty())
        return MakeError(TErrc::Refused, QStringLiteral("连接中没有宝贝编号"));
    // Starting from the TokenRetry error makes the loop take its first turn. It runs at most
    // twice, and the second turn only when the first reply was a token failure.
    TResult<QString> item = MakeError(TErrc::Refused, TokenRetry);
    // The first call without a token (or with an old one) gets the token as a cookie; the second
    // is signed with it.
    for (int call = 0;
         call < 2 && !item && item.error().Code == TErrc::Refused && item.error().Detail == TokenRetry;
         ++call) {
        // The token is read anew each turn, so the second call signs with the cookie the first
        // reply left in the session; both calls use the same timeMs.
        const QString address = MtopDetailAddress(tc.Service(), itemId, MtopToken(tc.Service()), timeMs);
        TResult<THttpClient::TUndecodedText> reply = FetchMarketPage(tc, address);
        // A failed fetch or a status that is no success ends at once, with no second call.
        if (!reply)
            return reply.error();
        if (!THttpClient::IsSuccess(reply->Status))
            return THttpClient::StatusError(reply->Status);
        item = ReadMtopReply(tc.DecodeText(std::move(reply).value()), link);
    }
    // After the loop, only ReadMtopReply's token failure can still be Refused; Gated and BadReply
    // errors pass through unchanged.
    if (!item && item.error().Code == TErrc::Refused)
        return MakeError(TErrc::BadReply, QStringLiteral("数据接口不接受令牌（_m_h5_tk）"));
    return item;
}
