#pragma once

#include "base/result.h"

#include <QString>

class THttpClient;

// The apps' short links (m.tb.cn/h.…) lead to their item through redirects, or through a small
// page whose script sends the browser on.

// At most this many steps from the short link to the item.
inline constexpr int MaxShortLinkHops = 5;

// The desktop link of the item a short link leads to: each step's redirect is followed (at most
// MaxShortLinkHops), and a page that came instead is searched for an item link. Fails with
// TErrc::NoReply when a step got no response (offline: the link can be tried again later), and
// with TErrc::Refused when it leads to no item, the address it led to in the detail.
TResult<QString> ResolveShortLink(THttpClient& tc, const QString& link);
