#pragma once

#include "base/job.h"
#include "base/result.h"
#include "table/itemvalues.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class THttpClient;

// What the item scrapers of both marketplaces share: the description cut, the description fetch,
// and the frame of a run that works through the links one after another. An item comes out as
// TItemValues (table/itemvalues.h), which the search hands out for the table's owner to append.

// The description from a description reply, without its 10-character head and 3-character tail
// (Taobao's "var desc='…';"); from a script that assigns a JSON object with a "content" string
// (1688's "var offer_details={"content":"…"};"), that content with its escapes read. Empty for a
// failed fetch ("error" or the empty text) and for a reply of 13 characters or fewer.
QString DescriptionFromReply(const QString& reply);

// The description from the address an item page names, fetched as an address read out of a page
// (see TPageAddresses in web/httpclient.h): the reply cut as DescriptionFromReply (empty for a page
// that names no address). Nothing when the address could not be fetched (no response, an error
// status, a reply too large, an address leading to the seller's own machine or network); `note` is
// then told why, in the run log's words.
std::optional<QString> FetchDescription(THttpClient& tc, const QString& address,
                                        const std::function<void(const QString&)>& note);

// The run log's words for an address read out of a page that was refused: what it was for (e.g.
// "描述") and the address.
QString RefusedPageAddressText(const QString& what, const QString& address);

// An address as a page writes it, made absolute: a protocol-relative one ("//host/...") is given
// "http:" in front; any other is returned trimmed.
QString AbsoluteAddress(const QString& address);

// Counts a search's rows that came without their description: a run that did all else it set out to
// do fails then, saying how many (the rows stay).
void CountIncompleteRows(TJobResult& result, int incomplete);

// The run over the links as they stood when the search started, one after another: `scrape` turns
// one link into an item it hands out, or fails with why (the reply's HTTP status with it), then
// the run pauses until 100 ms have passed since the link's last request (so a scraper does its
// requests first and reads after). A link whose item is gone (HTTP 404 or 410) is passed by. Any
// other failure ends the run there (the job fails, its TJobResult::EndedAt naming the link and
// why), as does a stop; each link's end is a progress line.
TJobResult RunLinksInOrder(const TJobContext& job, const QStringList& links,
                           const std::function<TStatus(THttpClient& tc, const QString& link)>& scrape);

// The failure of a page that came but holds neither an item's title nor its price (a login or
// notice page, a search page): no item, whatever its status.
TError NotAnItemPage(int status);

// What the run log, the status bar and tovrel-cli say of a run that ended at a link: "第 3 个连接
// 无法下载（HTTP 503）".
QString EndedAtText(const TJobResult::TEndedAt& at);
