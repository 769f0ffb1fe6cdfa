/*
 * Reads an item page into a TItemData by first settling the page's form, then running one of three
 * readers: the desktop Taobao and Tmall reader, the mobile data reader or the 1688 offer reader.
 * Each reader fills the title, price, category, place, attributes, pictures, value names and
 * combinations from markers, markup and embedded JSON. Combinations are matched by their "pid:vid"
 * path whatever the order of its values, so AddSaleReply, run later on the sale data reply, can
 * merge stocks and prices into the combinations the page listed or append new ones. The price
 * helpers at the end reduce price texts and combination prices to one number.
 */
#include "acquire/itemdata.h"

#include "acquire/offer1688.h"
#include "acquire/taobaoitem.h"
#include "base/htmltext.h"
#include "base/jsontext.h"
#include "base/text.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>

#include <optional>

namespace {

// A combination key as the pages write it (";1627207:28320;20509:28314;") without its outer
// semicolons; empty for a key that names no combination ("def", "propertyPics", "0").
QString combinationPath(const QString& key) {
    // The key is trimmed and must be one or more "digits:digits" pairs joined by semicolons, with
    // at most one semicolon at each end: ";1627207:28320;20509:28314;" gives
    // "1627207:28320;20509:28314".
    static const QRegularExpression path(QStringLiteral("^;?(\\d+:\\d+(?:;\\d+:\\d+)*);?$"));
    const QRegularExpressionMatch m = path.match(key.trimmed());
    return m.hasMatch() ? m.captured(1) : QString();
}

// The same combination, whatever order its values are written in.
QString sortedPath(const QString& path) {
    // Empty pieces are dropped and the pieces sorted as strings, so "20509:28314;1627207:28320"
    // and "1627207:28320;20509:28314" both become "1627207:28320;20509:28314".
    QStringList values = path.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    values.sort();
    return values.join(QLatin1Char(';'));
}

// Both sides are sorted on every comparison and the first match wins. The pointer points into the
// list, so callers use it before appending anything more to that list.
TCombination* combinationOf(QList<TCombination>& combinations, const QString& path) {
    const QString key = sortedPath(path);
    for (TCombination& c : combinations)
        if (sortedPath(c.path) == key)
            return &c;
    return nullptr;
}

// Callers convert the result with toObject or toArray. In Qt these give an empty container for a
// value of another kind, and the loops over them then add nothing.
QJsonValue jsonAfter(const TPatterns::TPatternText& page, QStringView marker) {
    return ParseJson(JsonAfter(page.View(), marker));
}

// A price member: a string or a number, or an object holding one ("priceText", "price").
QString priceText(const QJsonValue& value) {
    // An object is searched for its members in the order priceText, price, discountPrice,
    // recursing into each, and the first member giving non-empty text wins. A scalar goes through
    // OnePrice, so "12.99-14.90" gives "12.99".
    if (value.isObject()) {
        const QJsonObject o = value.toObject();
        for (const char* name : {"priceText", "price", "discountPrice"})
            if (const QString text = priceText(o.value(QLatin1String(name))); !text.isEmpty())
                return text;
        return {};
    }
    return OnePrice(JsonScalarText(value));
}

QString stockText(const QJsonObject& o) {
    // The first of these members whose text is non-empty is the stock, in the order listed.
    for (const char* name : {"stock", "sellableQuantity", "quantity", "canBookCount"})
        if (const QString text = JsonScalarText(o.value(QLatin1String(name))); !text.isEmpty())
            return text;
    return {};
}

// The combinations of a skuMap object: its keys that are combinations, each with its price and
// stock.
QList<TCombination> combinationsOf(const QJsonObject& skuMap) {
    // QJsonObject iterates its keys in sorted order, not the page's. Keys that are no combination
    // ("def") are skipped, and a key equal to an earlier one up to value order is dropped, so the
    // earlier key in that sorted order keeps its price and stock. Names stay empty.
    QList<TCombination> combinations;
    for (auto it = skuMap.begin(); it != skuMap.end(); ++it) {
        const QString path = combinationPath(it.key());
        if (path.isEmpty() || combinationOf(combinations, path))
            continue;
        const QJsonObject entry = it.value().toObject();
        combinations.append({path, {}, priceText(entry.value(QLatin1String("price"))), stockText(entry)});
    }
    return combinations;
}

void addValueName(TItemData& data, const QString& valueId, const QString& name) {
    // An empty id or name adds nothing. A known id has its name replaced in place, so the last
    // source read wins and the list keeps the order in which ids first appeared.
    if (valueId.isEmpty() || name.isEmpty())
        return;
    for (auto& [id, known] : data.valueNames)
        if (id == valueId) {
            known = name;
            return;
        }
    data.valueNames.append({valueId, name});
}

void addValuePicture(TItemData& data, const QString& valueId, const QString& picture) {
    // Unlike names, the first picture found for an id is kept and later ones are ignored. The
    // picture is stored trimmed.
    if (valueId.isEmpty() || picture.trimmed().isEmpty())
        return;
    for (const auto& [id, known] : std::as_const(data.valuePictures))
        if (id == valueId)
            return;
    data.valuePictures.append({valueId, picture.trimmed()});
}

// The sale-property values of the desktop markup: each <li data-value="pid:vid"> with its name
// (its title, else the text of its first span) and its picture (the background of its link).
void readSaleListItems(const TPatterns::TPatternText& page, TItemData& data) {
    // The item pattern captures the "pid:vid" and the rest of the opening tag, so the title is
    // looked for only among the tag's own attributes and not in its body.
    static const QRegularExpression item(QStringLiteral("<li\\s[^>]*data-value=\"(\\d+:\\d+)\"([^>]*)>"));
    static const QRegularExpression title(QStringLiteral("\\stitle=\"([^\"]*)\""));
    static const QRegularExpression span(QStringLiteral("<span[^>]*>([^<]*)</span>"));
    static const QRegularExpression background(QStringLiteral("background(?:-image)?:\\s*url\\(([^)]*)\\)"));
    const QStringView text = page.View();
    for (QRegularExpressionMatchIterator it = item.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        // The body runs to the next "</li>"; without one, to at most 2000 characters after the
        // tag, clipped to the text's end.
        qsizetype end = text.indexOf(u"</li>", m.capturedEnd());
        if (end < 0)
            end = std::min(text.size(), m.capturedEnd() + 2000);
        const QStringView body = text.mid(m.capturedEnd(), end - m.capturedEnd());
        QString name = MarkupText(title.match(m.capturedView(2)).captured(1));
        if (name.isEmpty())
            name = MarkupText(span.match(body).captured(1));
        addValueName(data, m.captured(1), name);
        QString picture = background.match(body).captured(1).trimmed();
        // Removes one character at each end when the first is a quote, as in url('//a.jpg'), which
        // gives //a.jpg.
        if (picture.size() >= 2 && (picture.startsWith(u'"') || picture.startsWith(u'\'')))
            picture = picture.mid(1, picture.size() - 2);
        addValuePicture(data, m.captured(1), picture);
    }
}

// Taobao and Tmall share the title, description address, skuMap combinations and list markup, and
// differ in price, attributes, category, main pictures and quantity. The memo map is read after
// the list items because addValueName lets the last name win.
void readTaobao(const QString& page, const TPatterns::TPatternText& text, bool tmall, TItemData& data) {
    data.title = TitleFromPage(text);
    data.descriptionAddress = DescriptionAddress(text);
    data.price = tmall ? TmallPrice(text)
                       : MarkupText(TPatterns::FindsStr(QStringLiteral("<em class=\"tb-rmb-num\">([^<]*)"),
                                                        text, false));
    data.attributes = tmall ? TmallAttributeEntries(text) : AttributeEntries(text);
    data.categoryId = tmall ? TmallCategoryId(text)
                            : TPatterns::FindsStr(QStringLiteral("data-catid=\"(\\d+)\""), text, false);
    // When the form's own category marker is missing, a looser "catid:" written in script is
    // tried, with or without quotes.
    if (data.categoryId.isEmpty())
        data.categoryId = TPatterns::FindsStr(QStringLiteral("\\bcatid\\s*:\\s*'?\"?(\\d+)"), text, false);
    data.combinations = combinationsOf(jsonAfter(text, u"skuMap").toObject());
    readSaleListItems(text, data);
    // The names the seller gave the values ("1627207:28320": "白色") come before the list's.
    const QJsonObject memo = jsonAfter(text, u"propertyMemoMap").toObject();
    for (auto it = memo.begin(); it != memo.end(); ++it)
        addValueName(data, it.key(), MarkupText(JsonScalarText(it.value())));
    if (tmall) {
        data.mainPictures = TmallMainPictureAddresses(text);
        const QJsonObject pictures = jsonAfter(text, u"propertyPics").toObject();
        // propertyPics keys are written like combinations (";pid:vid;"), so combinationPath turns
        // them into the "pid:vid" id. Only each array's first picture is used, and a picture
        // already read from the list markup stays.
        for (auto it = pictures.begin(); it != pictures.end(); ++it)
            addValuePicture(data, combinationPath(it.key()), it.value().toArray().at(0).toString());
        const QJsonObject item = jsonAfter(text, u"\"itemDO\"").toObject();
        // Province and city are joined with no separator.
        data.place = JsonScalarText(item.value(QLatin1String("prov"))) +
                     JsonScalarText(item.value(QLatin1String("city")));
        data.pageQuantity = JsonScalarText(item.value(QLatin1String("quantity")));
    } else {
        // The script's auctionImages are preferred; the markup's data-src images are read only
        // when that list gave nothing.
        for (const QJsonValue& picture : jsonAfter(text, u"auctionImages").toArray())
            data.mainPictures.append(picture.toString());
        if (data.mainPictures.isEmpty())
            data.mainPictures =
                TPatterns::FindSList(QStringLiteral("<img[^>]*\\sdata-src=\"([^\"]*)"), text, false);
        data.pageQuantity = TPatterns::FindsStr(QStringLiteral("old_quantity=(\\d+)"), text, false);
    }
    Q_UNUSED(page);
}

void readMobile(const TPatterns::TPatternText& text, TItemData& data) {
    // _DATA_Detail holds the item, its attributes and usually the sku list; _DATA_Mdskip holds
    // prices, stock and delivery. Each is used as the later lines show.
    const QJsonObject detail = jsonAfter(text, u"_DATA_Detail").toObject();
    const QJsonObject skip = jsonAfter(text, u"_DATA_Mdskip").toObject();
    const QJsonObject item = detail.value(QLatin1String("item")).toObject();
    data.title = MarkupText(item.value(QLatin1String("title")).toString());
    data.categoryId = JsonScalarText(item.value(QLatin1String("categoryId")));
    // The loop keeps running but fills the address only while it is empty, so the first of the
    // three members that gives an address wins.
    for (const char* name : {"taobaoPcDescUrl", "tmallDescUrl", "moduleDescUrl"})
        if (data.descriptionAddress.isEmpty())
            data.descriptionAddress = AbsoluteAddress(JsonScalarText(item.value(QLatin1String(name))));
    for (const QJsonValue& picture : item.value(QLatin1String("images")).toArray())
        data.mainPictures.append(picture.toString());
    data.price = priceText(FindMember(skip.value(QLatin1String("price")), QStringLiteral("price")));
    if (data.price.isEmpty())
        data.price = priceText(FindMember(detail.value(QLatin1String("mockData")), QStringLiteral("price")));
    data.place =
        JsonScalarText(skip.value(QLatin1String("delivery")).toObject().value(QLatin1String("from")));
    // The attributes: groups of {name: value} objects.
    for (const QJsonValue& group :
         detail.value(QLatin1String("props")).toObject().value(QLatin1String("groupProps")).toArray()) {
        const QJsonObject g = group.toObject();
        // Each group maps names to arrays of objects, and each member of those objects becomes one
        // "name:value" attribute.
        for (auto it = g.begin(); it != g.end(); ++it)
            for (const QJsonValue& entry : it.value().toArray()) {
                const QJsonObject e = entry.toObject();
                for (auto p = e.begin(); p != e.end(); ++p)
                    data.attributes.append(MarkupText(p.key()) + QLatin1Char(':') +
                                           MarkupText(JsonScalarText(p.value())));
            }
    }
    // The detail's skuBase is used unless it lists no skus, in which case the one in _DATA_Mdskip
    // is read instead.
    QJsonObject base = detail.value(QLatin1String("skuBase")).toObject();
    if (base.value(QLatin1String("skus")).toArray().isEmpty())
        base = skip.value(QLatin1String("skuBase")).toObject();
    for (const QJsonValue& property : base.value(QLatin1String("props")).toArray()) {
        const QJsonObject p = property.toObject();
        const QString pid = JsonScalarText(p.value(QLatin1String("pid")));
        for (const QJsonValue& value : p.value(QLatin1String("values")).toArray()) {
            const QJsonObject v = value.toObject();
            // Ids are built as "pid:vid" so that they match the ids that desktop pages and
            // combination paths use.
            const QString id = pid + QLatin1Char(':') + JsonScalarText(v.value(QLatin1String("vid")));
            addValueName(data, id, MarkupText(v.value(QLatin1String("name")).toString()));
            addValuePicture(data, id, v.value(QLatin1String("image")).toString());
        }
    }
    const QJsonObject info =
        skip.value(QLatin1String("skuCore")).toObject().value(QLatin1String("sku2info")).toObject();
    // Each sku links a propPath to a skuId, and its price and quantity are looked up in sku2info
    // under that skuId. Paths that are no combination, or repeat an earlier one, are skipped.
    for (const QJsonValue& sku : base.value(QLatin1String("skus")).toArray()) {
        const QJsonObject s = sku.toObject();
        const QString path = combinationPath(s.value(QLatin1String("propPath")).toString());
        if (path.isEmpty() || combinationOf(data.combinations, path))
            continue;
        const QJsonObject own = info.value(JsonScalarText(s.value(QLatin1String("skuId")))).toObject();
        data.combinations.append({path,
                                  {},
                                  priceText(own.value(QLatin1String("price"))),
                                  JsonScalarText(own.value(QLatin1String("quantity")))});
    }
    // The entry under "0" in sku2info is read as the whole item's quantity.
    data.pageQuantity =
        JsonScalarText(info.value(QLatin1String("0")).toObject().value(QLatin1String("quantity")));
}

void readOffer(const TPatterns::TPatternText& text, TItemData& data) {
    // The 1688 offer page is read from its markup (d-title, refPrice, data-tfs-url) and from its
    // skuProps and skuMap script data.
    data.title =
        MarkupText(TPatterns::FindsStr(QStringLiteral("<h1 class=\"d-title\">([^<]*)"), text, false));
    data.price = MarkupText(TPatterns::FindsStr(QStringLiteral("'refPrice':'([^']*)"), text, false));
    data.attributes = OfferAttributes(text);
    data.descriptionAddress = AbsoluteAddress(
        MarkupAddress(TPatterns::FindsStr(QStringLiteral("data-tfs-url=\"([^\"]*)"), text, false)));
    // The ship-from place: the first delivery address that is no template's placeholder.
    for (const QString& place : TPatterns::FindSList(QStringLiteral("delivery-addr\">([^<]*)"), text, false))
        if (!place.contains(QStringLiteral("{{")) && !MarkupText(place).isEmpty()) {
            data.place = MarkupText(place);
            break;
        }
    // The main pictures at full size: each thumbnail's data-imgs names its original.
    static const QRegularExpression imgs(QStringLiteral("data-imgs='([^']*)'"));
    // The attribute is passed through MarkupText before being parsed as JSON. An original already
    // listed is not added twice.
    for (QRegularExpressionMatchIterator it = imgs.globalMatch(text.View()); it.hasNext();) {
        const QJsonObject o = ParseJson(MarkupText(it.next().captured(1))).toObject();
        const QString original = o.value(QLatin1String("original")).toString();
        if (!original.isEmpty() && !data.mainPictures.contains(original))
            data.mainPictures.append(original);
    }
    // A 1688 value's picture is keyed by its value name, not by "pid:vid". values and pictures get
    // one entry each per value, so they stay parallel. A property is kept only when it has a name
    // and at least one value.
    for (const QJsonValue& property : jsonAfter(text, u"skuProps").toArray()) {
        const QJsonObject p = property.toObject();
        TSaleProperty sale;
        sale.name = MarkupText(p.value(QLatin1String("prop")).toString());
        for (const QJsonValue& value : p.value(QLatin1String("value")).toArray()) {
            const QJsonObject v = value.toObject();
            sale.values.append(MarkupText(v.value(QLatin1String("name")).toString()));
            sale.pictures.append(v.value(QLatin1String("imageUrl")).toString());
            addValuePicture(data, sale.values.back(), sale.pictures.back());
        }
        if (!sale.name.isEmpty() && !sale.values.isEmpty())
            data.saleProperties.append(sale);
    }
    const QJsonObject skuMap = jsonAfter(text, u"skuMap").toObject();
    // These combinations keep an empty path. Their names come from specAttrs, or else from the key
    // split on '>' after MarkupText. The discount price is preferred to the listed price.
    for (auto it = skuMap.begin(); it != skuMap.end(); ++it) {
        const QJsonObject entry = it.value().toObject();
        TCombination c;
        for (const QJsonValue& spec : entry.value(QLatin1String("specAttrs")).toArray())
            c.names.append(MarkupText(spec.toObject().value(QLatin1String("value")).toString()));
        if (c.names.isEmpty()) {
            // The key names the values, joined by "&gt;" as the page writes it.
            for (const QString& name : MarkupText(it.key()).split(QLatin1Char('>')))
                c.names.append(name.trimmed());
        }
        c.price = priceText(entry.value(QLatin1String("discountPrice")));
        if (c.price.isEmpty())
            c.price = priceText(entry.value(QLatin1String("price")));
        c.stock = stockText(entry);
        data.combinations.append(c);
    }
    data.pageQuantity = TPatterns::FindsStr(QStringLiteral("canBookCount\"\\s*:\\s*\"?(\\d+)"), text, false);
}

// The whole text must convert: "12.99" gives 12.99, while "" or "¥12" gives no value.
std::optional<double> numberOf(const QString& price) {
    bool ok = false;
    const double value = price.toDouble(&ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

} // namespace

// The checks run in a fixed order. A page holding _DATA_Detail is Mobile even under a 1688 link. A
// 1688 host comes before the Tmall check, and 1688 markers in the text are looked for only when
// the page is not Tmall.
TPageForm PageFormOf(const QString& link, const TPatterns::TPatternText& page) {
    const QStringView text = page.View();
    if (TPatterns::FindLiteral(text, u"_DATA_Detail") >= 0)
        return TPageForm::Mobile;
    const QString host = QUrl(link.trimmed()).host().toLower();
    if (host == u"1688.com" || host.endsWith(QLatin1String(".1688.com")))
        return TPageForm::Offer1688;
    if (IsTmallItem(link, page))
        return TPageForm::Tmall;
    if (TPatterns::FindLiteral(text, u"detail.1688.com") >= 0 &&
        TPatterns::FindLiteral(text, u"d-title") >= 0)
        return TPageForm::Offer1688;
    return TPageForm::Taobao;
}

// Stocks "3", "" and "5" give "8". Stocks that are not whole numbers, and negative ones, are
// skipped. When no stock is known, the reply's total is preferred to the page's quantity.
QString TItemData::Quantity() const {
    qint64 sum = 0;
    bool known = false;
    for (const TCombination& c : combinations) {
        bool ok = false;
        const qint64 stock = c.stock.toLongLong(&ok);
        if (ok && stock >= 0) {
            sum += stock;
            known = true;
        }
    }
    if (known)
        return QString::number(sum);
    return !replyQuantity.isEmpty() ? replyQuantity : pageQuantity;
}

// The first pair with that id gives the name; addValueName keeps each id only once.
QString TItemData::ValueName(const QString& valueId) const {
    for (const auto& [id, name] : valueNames)
        if (id == valueId)
            return name;
    return {};
}

// The link is used only to settle the form; each reader works on the page text alone.
TItemData ReadItemData(const QString& page, const QString& link) {
    const TPatterns::TPatternText text(page);
    TItemData data;
    data.form = PageFormOf(link, text);
    switch (data.form) {
    case TPageForm::Taobao:
    case TPageForm::Tmall:
        readTaobao(page, text, data.form == TPageForm::Tmall, data);
        break;
    case TPageForm::Mobile:
        readMobile(text, data);
        break;
    case TPageForm::Offer1688:
        readOffer(text, data);
        break;
    }
    return data;
}

// Parsing starts at the first '{', so a callback wrapper around the object is skipped.
void AddSaleReply(TItemData& data, const QString& reply) {
    const qsizetype open = reply.indexOf(QLatin1Char('{'));
    const QJsonValue root = open < 0 ? QJsonValue() : ParseJson(JsonTextAt(reply, open));
    if (!root.isObject()) {
        // No JSON: only a place written as the older replies wrote it.
        const QString city =
            TPatterns::FindsStr(QStringLiteral("sendCity\"\\s*:\\s*\"([^\"]*)"), reply, false);
        if (!city.isEmpty())
            data.place = city;
        return;
    }
    if (const QString city = JsonScalarText(FindMember(root, QStringLiteral("sendCity"))); !city.isEmpty())
        data.place = city;
    // Each combination's stock and the total, from the 2018 form's dynStock.
    const QJsonObject stock = FindMember(root, QStringLiteral("dynStock")).toObject();
    const QJsonObject skuStock = stock.value(QLatin1String("sku")).toObject();
    // Keys of dynStock.sku that are combinations set that combination's stock; a path the page did
    // not list is appended with only a stock.
    for (auto it = skuStock.begin(); it != skuStock.end(); ++it) {
        const QString path = combinationPath(it.key());
        if (path.isEmpty())
            continue;
        TCombination* c = combinationOf(data.combinations, path);
        if (!c) {
            data.combinations.append({path, {}, {}, {}});
            c = &data.combinations.back();
        }
        if (const QString s = stockText(it.value().toObject()); !s.isEmpty())
            c->stock = s;
    }
    // The stock members of dynStock itself, read the same way as a combination's, give the total.
    if (const QString total = stockText(stock); !total.isEmpty())
        data.replyQuantity = total;
    // The prices of the combinations the page gave none (promotions are not the listing's price).
    const QJsonObject prices = FindMember(root, QStringLiteral("originalPrice")).toObject();
    // Only combinations that already exist and have no price of their own take the price the reply
    // gives.
    for (auto it = prices.begin(); it != prices.end(); ++it)
        if (TCombination* c = combinationOf(data.combinations, combinationPath(it.key()));
            c && c->price.isEmpty())
            c->price = priceText(it.value());
    // The older form: a skuMap of the combinations with their stocks.
    const QJsonObject legacy = FindMember(root, QStringLiteral("skuMap")).toObject();
    // combinationsOf has already dropped repeated and non-combination keys. A stock from this
    // older form replaces any earlier one.
    for (const TCombination& entry : combinationsOf(legacy)) {
        TCombination* c = combinationOf(data.combinations, entry.path);
        if (!c) {
            data.combinations.append({entry.path, {}, {}, {}});
            c = &data.combinations.back();
        }
        if (!entry.stock.isEmpty())
            c->stock = entry.stock;
    }
}

// "12.99 - 14.90" matches 12.99 and 14.90, and "12.99" is returned as written. On a tie the first
// match stays.
QString OnePrice(const QString& price) {
    static const QRegularExpression number(QStringLiteral("\\d+(?:\\.\\d+)?"));
    QString lowest;
    std::optional<double> least;
    for (QRegularExpressionMatchIterator it = number.globalMatch(price); it.hasNext();) {
        const QString text = it.next().captured();
        const std::optional<double> value = numberOf(text);
        if (value && (!least || *value < *least)) {
            least = value;
            lowest = text;
        }
    }
    return least ? lowest : price.trimmed();
}

// Prices that do not convert whole as a number are skipped, and on a tie the first combination's
// text is kept.
QString LowestCombinationPrice(const QList<TCombination>& combinations) {
    QString lowest;
    std::optional<double> least;
    for (const TCombination& c : combinations) {
        const std::optional<double> value = numberOf(c.price);
        if (value && (!least || *value < *least)) {
            least = value;
            lowest = c.price;
        }
    }
    return lowest;
}

// A 1688 offer with a priced combination gives its lowest price. Otherwise price "15.00" gives
// "15.00", since OnePrice returns it unchanged as a number. "12.99 - 14.90" differs from
// OnePrice's "12.99", so the lowest combination price is returned if any, else "12.99".
QString ItemPagePrice(const TItemData& data) {
    const QString lowest = LowestCombinationPrice(data.combinations);
    if (data.form == TPageForm::Offer1688 && !lowest.isEmpty())
        return lowest;
    const QString shown = OnePrice(data.price);
    if (shown == data.price.trimmed() && !shown.isEmpty() && numberOf(shown))
        return shown;
    return !lowest.isEmpty() ? lowest : shown;
}
