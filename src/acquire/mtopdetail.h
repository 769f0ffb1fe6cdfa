#pragma once

#include "base/result.h"
#include "base/servicekeys.h"

#include <QString>

class THttpClient;

// Today's item pages build the item in the browser and hold no item data in their HTML. The same
// data comes from the marketplace's mobile data interface (mtop.taobao.detail.getdetail), which
// answers with the objects a mobile item page carries as _DATA_Detail and _DATA_Mdskip.

// The signature the interface requires: the MD5 of "token&t&appKey&data", in lower-case hex.
QString MtopSign(const QString& token, const QString& time, const QString& appKey, const QString& data);
// The address of the item's detail request: Head, the MtopHost and MtopPath of `service`, and the
// query the interface reads (appKey, t, sign, api, v, the JSONP form and data={"itemNumId":"N"}).
QString MtopDetailAddress(const TServiceSnapshot& service, const QString& itemId, const QString& token,
                          qint64 timeMs);
// The token of the session's _m_h5_tk cookie (its part before "_"); empty when it has none.
QString MtopToken(const TServiceSnapshot& service);

// What a reply says: the item data, as the text of a mobile page (_DATA_Detail and _DATA_Mdskip)
// that the item readers take; or why not: TErrc::Refused "TOKEN" for a token missing or expired
// (ask again with the new one), TErrc::Gated for a login or verification the interface wants,
// TErrc::BadReply for anything else (with the interface's own words).
TResult<QString> ReadMtopReply(const QString& reply, const QString& link);

// Asks the interface for the item of `link` (a Taobao or Tmall item): with the session's token,
// and once more with the token of the reply's new cookie when the first had none or an expired
// one. The item data as ReadMtopReply gives it, or why not.
TResult<QString> FetchMtopDetail(THttpClient& tc, const QString& link, qint64 timeMs);
