#pragma once

#include "acquire/itemdata.h"

#include <QList>
#include <QString>

// A Taobao category's sale properties (颜色分类, 尺码, ...) as its property reply lists them, and
// the mapping of a 1688 offer's sale properties onto them: the package's combination field needs
// Taobao's property and value ids.

struct TCategoryValue {
    QString vid;
    QString name;
};
struct TCategorySaleProperty {
    QString pid;
    QString name;
    QList<TCategoryValue> values;
};

// The sale properties of a property reply (its "item_prop" entries marked "is_sale_prop", each
// with the "prop_value" entries of its pid); none for a reply that is no JSON.
QList<TCategorySaleProperty> SalePropertiesOf(const QString& reply);

// Maps the offer's sale properties onto the category's: a property by its name (the same, or one
// name the start of the other: 颜色 → 颜色分类), each value by its name, else onto a value id of
// that property no other value took, the offer's name kept as the value's alias. On success the
// combinations get their paths, the value names and pictures their "pid:vid" keys. On failure
// (the category has no such property, fewer values, a combination naming an unknown value) the
// data keeps no combination, and the reason is returned; empty on success.
QString MapOfferToCategory(const QList<TCategorySaleProperty>& category, TItemData& data);
