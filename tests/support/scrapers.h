#pragma once

// The item scrapers as the tests call them: one link read and its item appended to a table at
// once, as the core appends what a search hands out.

#include "acquire/offer1688.h"
#include "acquire/taobaoitem.h"
#include "table/itemtable.h"

#include <functional>

// The Taobao item procedure for one link into `grid`; false (no row) when the page could not be
// fetched.
inline bool ScrapeTaobaoItem(THttpClient& tc, TItemTable& grid, const TTaobaoItemInput& in) {
    const TResult<TItemValues> item = ReadTaobaoItem(tc, in);
    if (item)
        grid.AppendItems({*item});
    return item.ok();
}

// The 1688 offer procedure for one link into `grid`; false (no row) when the page could not be
// fetched.
inline bool ScrapeOffer1688(THttpClient& tc, TItemTable& grid, const QString& link, const QString& watermark,
                            const std::function<void(const QString& line)>& note = {},
                            int* incomplete = nullptr) {
    const TResult<TItemValues> item = ReadOffer1688(tc, link, watermark, note, incomplete);
    if (item)
        grid.AppendItems({*item});
    return item.ok();
}
