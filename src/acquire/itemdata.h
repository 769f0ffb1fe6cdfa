#pragma once

#include "web/patterns.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// Everything an item page holds about the item, read from whichever form the page has: the
// desktop Taobao page (its Hub.config data and markup), the Tmall page (TShop.Setup), the mobile
// data page (_DATA_Detail and _DATA_Mdskip) and the 1688 offer page.

enum class TPageForm { Taobao, Tmall, Mobile, Offer1688 };

// The form of a page: by its data where it tells (mobile data, TShop.Setup), else by the link's
// host (tmall.com, 1688.com), else by its title's marketplace name; Taobao otherwise.
TPageForm PageFormOf(const QString& link, const TPatterns::TPatternText& page);

// One combination of sale-property values (an SKU).
struct TCombination {
    // The property values as "pid:vid;pid:vid" in the page's order; empty for a 1688 combination
    // until it is mapped to a Taobao category.
    QString path;
    // The value names, one per property (1688 offers, which name their values only).
    QStringList names;
    QString price; // its own price, one number; empty when the page gives none
    QString stock; // its stock; empty when unknown
};

// A sale property of a 1688 offer, with its value names and the value pictures.
struct TSaleProperty {
    QString name;
    QStringList values;
    QStringList pictures; // one per value, empty where the value has none
};

struct TItemData {
    TPageForm form = TPageForm::Taobao;
    QString title;
    QString price; // as the page shows it, a range included
    QString categoryId;
    QString place; // the ship-from place as written ("广东佛山", "广东省 汕头市")
    QString descriptionAddress;
    QStringList attributes; // "name:value"
    QList<TCombination> combinations;
    // The names the seller gave the sale-property values, by "pid:vid", in the page's order.
    QList<QPair<QString, QString>> valueNames;
    QStringList mainPictures; // as written on the page
    // The sale-property values' pictures, by "pid:vid" (by value name on a 1688 offer).
    QList<QPair<QString, QString>> valuePictures;
    QList<TSaleProperty> saleProperties; // 1688 offers only
    QString pageQuantity;                // the quantity the page itself names
    QString replyQuantity;               // the sale data's total stock

    // The sum of the combinations' stocks where they are known, else the sale data's total, else
    // the page's quantity; empty when nothing names one.
    QString Quantity() const;
    // The value name given to "pid:vid", or empty.
    QString ValueName(const QString& valueId) const;
};

// Reads an item page of any form; `link` is the item's link when known.
TItemData ReadItemData(const QString& page, const QString& link = QString());

// Adds what a Taobao page's sale data reply holds (a JSON object, bare or inside a callback, in
// the 2018 form or the older one): the ship-from place, each combination's stock, the price of a
// combination the page gave none, and the total stock. A reply that is no JSON gives only its
// "sendCity" when it writes one.
void AddSaleReply(TItemData& data, const QString& reply);

// The lowest number of a price text ("12.99 - 14.90" → "12.99"); the text trimmed when it holds
// no number.
QString OnePrice(const QString& price);
// The lowest of the combinations' prices, or empty.
QString LowestCombinationPrice(const QList<TCombination>& combinations);
// The one price an item page stands for: a single price as the page shows it; for a range (or no
// page price) the lowest combination price, else the range's lowest number. A 1688 offer's
// combinations hold the prices the seller buys at, so they come first.
QString ItemPagePrice(const TItemData& data);
