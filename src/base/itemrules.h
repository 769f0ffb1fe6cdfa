#pragma once

#include "base/servicekeys.h"

#include <QString>

// The rules an item's link and price keep, wherever a link is added or a price typed.

// The item id of a Taobao link: after "&id=", else after "?id=" (letter case kept); empty when it
// names none.
QString TaobaoItemId(const QString& link);

// Why a text is no item link of the data source `source` (empty when it is one): an http or https
// address on one of the marketplace's domains (or the item host of `service`), with the number that
// names the item where the marketplace's item links carry one.
QString WhyNotAnItemLink(int source, const QString& link, const TServiceSnapshot& service);

// Why a text is no price an item may have (empty when it is one): a number not below 0 ("128.00",
// "99") or a range of two ("59.00-89.00").
QString WhyNotAPrice(const QString& price);

// Why a text is no Taobao category id (empty when it is one): a number, as the marketplace's
// category ids are ("50010850").
QString WhyNotACategoryId(const QString& id);
