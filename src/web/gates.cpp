/*
 * Tells a marketplace's login or verification answer apart from a real page, either by the address
 * a redirect leads to (GateOfAddress) or by a 200 page's title and markup (GateOfPage). It turns
 * what it finds into a TErrc::Gated error whose words name the marketplace (GateMarket, GateWords,
 * GateError). FetchMarketPage ties them together: it requests the seller's link with the HGetText
 * profile, which follows no redirect itself, and walks each redirect here, checking the next
 * address for a gate before requesting it. No state is kept beyond the compiled patterns.
 */
#include "web/gates.h"

#include "base/htmltext.h"

#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

namespace {

// A dot must come before the domain, so "item.taobao.com" is on "taobao.com" but "mytaobao.com" is
// not.
bool onDomain(const QString& host, const QString& domain) {
    return host == domain || host.endsWith(QLatin1Char('.') + domain);
}

bool marketHost(const QString& host) {
    for (const char* domain :
         {"taobao.com", "tmall.com", "1688.com", "alibaba.com", "tmall.hk", "alipay.com"})
        if (onDomain(host, QLatin1String(domain)))
            return true;
    return false;
}

// The page's title, decoded; empty when it has none.
QString titleOf(const QString& page) {
    // Only the first title element counts, and its text may hold no "<"; a page with no match
    // captures nothing, which gives the empty result.
    static const QRegularExpression title(QStringLiteral("<title[^>]*>([^<]*)</title>"),
                                          QRegularExpression::CaseInsensitiveOption);
    return MarkupText(title.match(page).captured(1)).trimmed();
}

} // namespace

std::optional<TGateKind> GateOfAddress(const QString& address) {
    const QUrl url(address.trimmed(), QUrl::TolerantMode);
    const QString host = url.host().toLower();
    const QString path = url.path().toLower();
    // An address without a host (a relative path, an unreadable text) leads to no gate.
    if (host.isEmpty())
        return std::nullopt;
    // Verification first: its addresses can sit on any marketplace host (the punish path is added
    // to the address that was asked for).
    if (path.contains(QLatin1String("_____tmd_____")) || path.endsWith(QLatin1String("/punish")) ||
        QUrlQuery(url).hasQueryItem(QStringLiteral("x5secdata")) || host == u"sec.taobao.com" ||
        host == u"sec.1688.com")
        return TGateKind::Verification;
    // Login hosts count only on the marketplaces' domains, so "login.example.com" is no gate.
    if (!marketHost(host))
        return std::nullopt;
    const QString first = host.section(QLatin1Char('.'), 0, 0);
    if (first == u"login" || first == u"passport" || host.startsWith(QLatin1String("login.m.")) ||
        path.startsWith(QLatin1String("/member/login")) || path.contains(QLatin1String("/login.htm")))
        return TGateKind::Login;
    return std::nullopt;
}

std::optional<TGateKind> GateOfPage(const QString& page) {
    const QString title = titleOf(page);
    static const QRegularExpression checkTitle(QStringLiteral("验证码|安全验证|滑动验证|访问验证|拦截"));
    static const QRegularExpression checkMarks(
        QStringLiteral("rgv587_flag|\"action\"\\s*:\\s*\"captcha\"|id=\"nocaptcha\"|class=\"nc-container|"
                       "nc_1_n1z|<form[^>]*_____tmd_____|<form[^>]*punish|name=\"x5secdata\""),
        QRegularExpression::CaseInsensitiveOption);
    // Checked before the login marks, so a page that matches both counts as verification. The
    // title patterns see the decoded title; the marks see the raw markup.
    if (checkTitle.match(title).hasMatch() || checkMarks.match(page).hasMatch())
        return TGateKind::Verification;
    static const QRegularExpression loginTitle(QStringLiteral("登录|登陆|login"),
                                               QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression loginMarks(
        QStringLiteral("id=\"TPL_username|name=\"TPL_password|id=\"login-form\"|id=\"J_LoginBox\"|"
                       "FAIL_SYS_SESSION_EXPIRED|FAIL_SYS_USER_VALIDATE"));
    if (loginTitle.match(title).hasMatch() || loginMarks.match(page).hasMatch())
        return TGateKind::Login;
    return std::nullopt;
}

QString GateMarket(const QString& address) {
    const QString host = QUrl(address.trimmed(), QUrl::TolerantMode).host().toLower();
    // Any host off these two domains, an empty one included, gives "淘宝".
    return onDomain(host, QStringLiteral("1688.com")) || onDomain(host, QStringLiteral("alibaba.com"))
               ? QStringLiteral("1688")
               : QStringLiteral("淘宝");
}

QString GateWords(TGateKind kind, const QString& market) {
    if (kind == TGateKind::Login)
        return market == u"1688" ? QStringLiteral("需要登录 1688") : QStringLiteral("需要登录") + market;
    return QStringLiteral("遇到安全验证（") + market + QStringLiteral("）");
}

TError GateError(TGateKind kind, const QString& link, const QString& gateAddress, int status) {
    TError error{TErrc::Gated, GateWords(kind, GateMarket(link)), status};
    // The gate's own address is preferred; when none is given, the seller's link stands for where
    // the gate was met.
    error.Where = gateAddress.isEmpty() ? link : gateAddress;
    return error;
}

TResult<THttpClient::TUndecodedText> FetchMarketPage(THttpClient& tc, const QString& link, QString* address) {
    constexpr int MaxHops = 5;
    QString at = link;
    THttpClient::TUndecodedText reply = tc.HGetTextUndecoded(at);
    for (int hops = 0;; ++hops) {
        // A request that got no reply fails with the client's own error, whichever hop it was.
        if (!reply.Answered)
            return tc.LastError();
        const QString next = tc.LastRedirectAddress();
        if (next.isEmpty())
            break; // no redirect, or one that names no address: its own body is the reply
        // The gate is checked before the hop count, so a gate met as the sixth redirect is still
        // reported as a gate rather than as too many redirects.
        if (const std::optional<TGateKind> gate = GateOfAddress(next))
            return GateError(*gate, link, next, reply.Status);
        // hops counts the redirects already followed: with a chain of five, the fifth reply is
        // returned, and a sixth redirect fails here.
        if (hops == MaxHops)
            return MakeError(TErrc::NoReply, QStringLiteral("重定向次数过多"));
        const QString scheme = QUrl(next).scheme().toLower();
        if (scheme != u"http" && scheme != u"https")
            return MakeError(TErrc::Refused, QStringLiteral("重定向到不是网页的地址：") + next);
        // Where a redirect leads is the server's choice, not the seller's: judged as an address a
        // page named.
        at = next;
        // It lives to the end of this pass, so it covers this request only; the first request, for
        // the seller's own link, is made without it.
        const TPageAddresses judged(tc);
        reply = tc.HGetTextUndecoded(at);
    }
    // Set only when a reply is returned; every failure leaves it untouched.
    if (address)
        *address = at;
    return reply;
}
