#pragma once

#include "base/servicekeys.h"

#include <QString>
#include <QStringList>

// Item links as sellers have them: the desktop pages' links, the mobile sites' and the apps' share
// links, with tracking parameters or without, inside a chat message or a share text. Every form of
// one item becomes its one desktop link, and the item's id decides whether it is listed already.

// The marketplace and the id of the item a link names; Market None for a link that names no item
// (or one this program does not know the form of).
struct TItemLinkId {
    enum class TMarket { None, Taobao, Tmall, Alibaba1688 };
    TMarket Market = TMarket::None;
    QString Id;
};
TItemLinkId ItemLinkIdOf(const QString& link);

// The desktop link of an item link in any of its forms, keeping its scheme (http or https):
// "…://item.taobao.com/item.htm?id=N", "…://detail.tmall.com/item.htm?id=N",
// "…://detail.1688.com/offer/N.html". A link of the item hosts service.ini names instead of the
// marketplace's own (a test marketplace, a mirror) stays as it is, as does any text that names no
// item.
QString DesktopItemLink(const QString& link, const TServiceSnapshot& service);

// What decides whether two links are the same item: "taobao:N" for a Taobao or Tmall item (one id
// space), "1688:N" for a 1688 offer; for any other text, the text with its letter case folded.
QString ItemLinkKey(const QString& link);

// Whether a link is one of the apps' short links (m.tb.cn/h.…, s.tb.cn, tb.cn, qr.1688.com, …),
// which name their item only through where they lead.
bool IsShortLink(const QString& link);

// The links inside a pasted or typed text, in order: every http or https address, and the
// addresses of the marketplaces' hosts written without a scheme ("m.tb.cn/h.AbCd", which gets
// "https://"). An address ends at a blank, a control character, a quote or a Chinese punctuation
// mark; trailing punctuation is not part of it. Words around them are passed by.
QStringList LinksInText(const QString& text);
