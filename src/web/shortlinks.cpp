/*
 * Resolves a short link one fetch at a time, up to MaxShortLinkHops fetches. A redirect moves to
 * its target and ends with a desktop link once the target is an item link. A response without a
 * redirect ends the walk: its text is searched for an item link.
 */
#include "web/shortlinks.h"

#include "base/itemlinks.h"
#include "web/httpclient.h"

#include <QUrl>

TResult<QString> ResolveShortLink(THttpClient& tc, const QString& link) {
    QString hop = link.trimmed();
    for (int step = 0; step < MaxShortLinkHops; ++step) {
        const TResult<THttpClient::TTextReply> reply = tc.FetchReply(TProfile::Of("HGetText"), hop);
        if (!reply)
            return reply.error();
        if (const QString next = tc.LastRedirectAddress(); !next.isEmpty()) {
            hop = QUrl(hop).resolved(QUrl(next)).toString();
            if (ItemLinkIdOf(hop).Market != TItemLinkId::TMarket::None)
                return DesktopItemLink(hop, tc.Service());
            continue;
        }
        // The share page's script names the item ("var url = 'https://a.m.taobao.com/i….htm?…'").
        if (THttpClient::IsSuccess(reply->Status))
            for (const QString& found : LinksInText(reply->Text))
                if (ItemLinkIdOf(found).Market != TItemLinkId::TMarket::None)
                    return DesktopItemLink(found, tc.Service());
        // Reached on any response without a redirect, including a success whose text names no
        // item.
        return TError{TErrc::Refused, QStringLiteral("没有指向宝贝（指向 ") + hop + QStringLiteral("）"),
                      reply->Status};
    }
    return TError{TErrc::Refused,
                  QStringLiteral("跳转超过 %1 次，没有到达宝贝（最后到 ").arg(MaxShortLinkHops) + hop +
                      QStringLiteral("）"),
                  0};
}
