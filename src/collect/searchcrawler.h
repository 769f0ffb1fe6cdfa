#pragma once

#include "base/job.h"
#include "base/result.h"
#include "base/servicekeys.h"
#include "table/itemvalues.h"

#include <QString>
#include <QStringList>

// Marketplace searches as a source of item links: a search or list address (Taobao's
// s.taobao.com/search and /list, 1688's s.1688.com/selloffer/offer_search.htm), or a keyword the
// data source's search address takes, walked page by page like a shop.

// The address a search-page crawl starts from: a marketplace search address as it is, a keyword
// put into the data source's search address (service values SearchAddressTaobao and
// SearchAddress1688; 1688 reads its keywords in GBK). Fails for an empty text, an address that is
// no search of the data source, or a source without searches (拍拍).
TResult<QString> SearchStartAddress(int source, const QString& text, const TServiceSnapshot& service);

// What one result page holds: its items' desktop links in page order, and its pager where it
// shows one (0 when unknown).
struct TSearchResults {
    QStringList Links;
    int PageCount = 0;
    int PageSize = 0;
};
// A Taobao result page: the g_page_config data (in the page, or the page being that data in its
// JSON form): the auctions' nid, a Tmall item by its detail address; the pager's page count and
// size. `scheme` is the scheme the links get (the search address's).
TSearchResults ReadTaobaoSearchPage(const QString& page, const QString& scheme);
// A 1688 result page: the offer cards' offer ids (offerid, offerId, or offer links), in order.
TSearchResults Read1688SearchPage(const QString& page, const QString& scheme);

// The address of result page n (1 the first) after `first`: Taobao's offset s=(n-1)×page size,
// 1688's beginPage=n.
QString SearchPageAddress(int source, const QString& first, int n, int pageSize);

// Walks up to `pages` result pages of the search `text` (see SearchStartAddress), fewer when the
// pager shows fewer, and hands out the link of every item that neither `listed` (the link list as
// the crawl started) nor an earlier page holds (by item id). Progress per page ("抓取第 3/7 页"),
// stops when asked, after MaxFruitlessPages pages in a row without a new item, or at a page that
// could not be fetched (the job fails, naming it). 100 ms between pages.
TJobResult CrawlSearch(const TJobContext& job, TJobOutput& output, const QStringList& listed, int source,
                       const QString& text, int pages);
