/*
 * Maps each service key to its spelling in service.ini and its built-in default. Every lookup is a
 * linear scan of one constant table. TServiceSnapshot::Value looks up the key's lowercased name in
 * the snapshot's values and falls back to DefaultValue. Lookups by name first go through
 * KeyByName, which ignores letter case. CsvTemplate and LatestVersion get computed defaults
 * instead of their empty table entries.
 */
#include "base/servicekeys.h"

#include <QStringList>

#include <array>

namespace {

struct KeyInfo {
    TServiceKey key;
    const char* name;
    // A UTF-8 literal that DefaultValue returns as it is.
    const char* fallback;
};

// Keys as they are spelled in service.ini, with their built-in defaults. CsvTemplate and
// LatestVersion have computed defaults (see DefaultValue).
constexpr std::array<KeyInfo, 25> Keys{{
    {TServiceKey::Head, "Head", "http://"},
    {TServiceKey::CsvTemplate, "CsvTemplate", ""},
    {TServiceKey::LatestVersion, "LatestVersion", ""},
    {TServiceKey::ItemHost, "ItemHost", "item.taobao.com"},
    {TServiceKey::DetailDataHost, "DetailDataHost", "detailskip.taobao.com"},
    {TServiceKey::DetailPageHost, "DetailPageHost", "hws.m.taobao.com"},
    {TServiceKey::HomePage, "HomePage", "http://www.taobao.com/"},
    {TServiceKey::PropsHost, "PropsHost", "open.taobao.com"},
    {TServiceKey::TaobaoShopDomain, "TaobaoShopDomain", "taobao.com"},
    {TServiceKey::ShopDomain1688, "ShopDomain1688", "1688.com"},
    {TServiceKey::OfferHost1688, "OfferHost1688", "detail.1688.com"},
    {TServiceKey::PictureCdnOld, "PictureCdnOld", "taobaocdn.com"},
    {TServiceKey::PictureCdnNew, "PictureCdnNew", "alicdn.com"},
    {TServiceKey::PublisherServer, "PublisherServer", "http://www.tovrel.example"},
    {TServiceKey::SupportAccount, "SupportAccount", "800000000"},
    {TServiceKey::CookieLib, "CookieLib", ""},
    {TServiceKey::CookieNew, "CookieNew", ""},
    {TServiceKey::CookiePage, "CookiePage", ""},
    {TServiceKey::CookieDetail, "CookieDetail", ""},
    {TServiceKey::SearchAddressTaobao, "SearchAddressTaobao", "https://s.taobao.com/search?q="},
    {TServiceKey::SearchAddress1688, "SearchAddress1688",
     "https://s.1688.com/selloffer/offer_search.htm?keywords="},
    {TServiceKey::CookieFile, "CookieFile", ""},
    {TServiceKey::MtopHost, "MtopHost", "h5api.m.taobao.com"},
    {TServiceKey::MtopPath, "MtopPath", "/h5/mtop.taobao.detail.getdetail/6.0/"},
    {TServiceKey::MtopAppKey, "MtopAppKey", "12574478"},
}};

const KeyInfo& info(TServiceKey key) {
    for (const KeyInfo& k : Keys)
        if (k.key == key)
            return k;
    // A key missing from the table gets the first entry, Head, for both its name and its default.
    return Keys[0];
}

} // namespace

QString TServiceValues::KeyName(TServiceKey key) {
    // Read as Latin-1, so the names in the table must stay ASCII.
    return QLatin1String(info(key).name);
}

QString TServiceValues::DefaultCsvTemplate() {
    // One field per column of the header lines, in their order. Text fields that can hold
    // separators are quoted; the other columns carry the listing assistant's usual fixed values.
    static const char* const Fields[] = {
        "\"k_title\"",
        "k_id",
        "",
        "1",
        "\"k_province\"",
        "\"k_city\"",
        "1",
        "k_price",
        "0",
        "k_qty", // 1-10
        "7",
        "2",
        "0",
        "0",
        "0",
        "0",
        "0",
        "1",
        "0",
        "", // 11-20
        "\"k_desc\"",
        "\"k_goods_prop\"",
        "",
        "0",
        "",
        "200",
        "",
        "0",
        "\"k_pic\"",
        "", // 21-30
        "\"k_sell_prop\"",
        "\"k_user_input_id\"",
        "\"k_user_input_desc\"",
        "",
        "\"k1_sell_prop_desc\"",
        "0",
        "0",
        "0",
        "1",
        "", // 31-40
        "1",
        "0",
        "0",
        "",
        "",
        "0",
        "-1",
        "",
        "0",
        "", // 41-50
        "",
        "0",
        "",
        "",
        "",
        "",
        "1",
        "",
        "",
        "", // 51-60
    };
    // Sixty entries, ten per commented group. The quotes are part of the field text, and an empty
    // entry leaves an empty field between two commas, as in "…,1,,0".
    QStringList fields;
    for (const char* f : Fields)
        fields.append(QLatin1String(f));
    // No comma is added after the last field.
    return fields.join(QLatin1Char(','));
}

QString TServiceValues::DefaultValue(TServiceKey key) {
    switch (key) {
    case TServiceKey::CsvTemplate:
        return DefaultCsvTemplate();
    case TServiceKey::LatestVersion:
        // Without a published version the running one counts as the latest: nothing is offered.
        return QStringLiteral(TOVREL_VERSION_TEXT);
    default:
        return QString::fromUtf8(info(key).fallback);
    }
}

bool TServiceValues::KeyByName(const QString& keyName, TServiceKey* key) {
    for (const KeyInfo& k : Keys)
        if (keyName.compare(QLatin1String(k.name), Qt::CaseInsensitive) == 0) {
            *key = k.key;
            return true;
        }
    return false;
}

QString TServiceSnapshot::Value(TServiceKey key) const {
    // The snapshot's values are keyed by lowercase name. A key present with an empty value stays
    // empty and does not fall back to the default.
    const auto it = m_values.constFind(TServiceValues::KeyName(key).toLower());
    return it != m_values.constEnd() ? it.value() : TServiceValues::DefaultValue(key);
}

QString TServiceSnapshot::Value(const QString& keyName) const {
    TServiceKey key;
    // An unknown name gives an empty text, not some key's default.
    return TServiceValues::KeyByName(keyName, &key) ? Value(key) : QString();
}
