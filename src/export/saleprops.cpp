/*
 * Reads a category's sale properties out of a property reply and maps an offer's sale properties
 * onto them. SalePropertiesOf gathers the entries flagged as sale properties and then attaches
 * values to them by pid. MapOfferToCategory matches each offer property by name and gives every
 * offered value a "pid:vid" id. It then rewrites the item's combinations, value names and pictures
 * in those ids, or clears the combinations and pictures and returns a reason.
 */
#include "export/saleprops.h"

#include "base/jsontext.h"

#include <QJsonArray>
#include <QJsonObject>

QList<TCategorySaleProperty> SalePropertiesOf(const QString& reply) {
    // Parsing starts at the first brace, so any text before it is skipped. With no brace the root
    // is null, both member lookups read as empty arrays, and the list comes back empty.
    const qsizetype open = reply.indexOf(QLatin1Char('{'));
    const QJsonValue root = open < 0 ? QJsonValue() : ParseJson(JsonTextAt(reply, open));
    QList<TCategorySaleProperty> properties;
    for (const QJsonValue& entry : FindMember(root, QStringLiteral("item_prop")).toArray()) {
        const QJsonObject p = entry.toObject();
        // A missing flag reads as false.
        if (!p.value(QLatin1String("is_sale_prop")).toBool())
            continue;
        properties.append({JsonScalarText(p.value(QLatin1String("pid"))),
                           p.value(QLatin1String("name")).toString().trimmed(),
                           {}});
    }
    // Values are read after all properties so they can be attached by pid. A value whose pid is no
    // sale property is dropped.
    for (const QJsonValue& entry : FindMember(root, QStringLiteral("prop_value")).toArray()) {
        const QJsonObject v = entry.toObject();
        const QString pid = JsonScalarText(v.value(QLatin1String("pid")));
        for (TCategorySaleProperty& p : properties)
            if (p.pid == pid)
                p.values.append({JsonScalarText(v.value(QLatin1String("vid"))),
                                 v.value(QLatin1String("name")).toString()});
    }
    return properties;
}

namespace {

// An exact name wins over any prefix match, and each pass goes in the category's order. An empty
// name matches only exactly.
const TCategorySaleProperty* propertyNamed(const QList<TCategorySaleProperty>& category,
                                           const QString& name) {
    for (const TCategorySaleProperty& p : category)
        if (p.name == name)
            return &p;
    for (const TCategorySaleProperty& p : category)
        if (!name.isEmpty() && (p.name.startsWith(name) || name.startsWith(p.name)))
            return &p;
    return nullptr;
}

QString quotedName(const QString& name) {
    return QStringLiteral("“") + name + QStringLiteral("”");
}

} // namespace

QString MapOfferToCategory(const QList<TCategorySaleProperty>& category, TItemData& data) {
    // For each of the offer's properties: the value name → "pid:vid".
    QList<QHash<QString, QString>> ids;
    QList<QPair<QString, QString>> names;
    QString failure;
    for (const TSaleProperty& offered : std::as_const(data.saleProperties)) {
        const TCategorySaleProperty* p = propertyNamed(category, offered.name);
        if (!p) {
            failure = QStringLiteral("淘宝类目没有销售属性") + quotedName(offered.name);
            break;
        }
        QHash<QString, QString> byName;
        QStringList taken;
        // First pass: each offered value takes the first same-named value whose vid is still free.
        for (const QString& value : offered.values)
            for (const TCategoryValue& v : p->values)
                if (v.name == value && !taken.contains(v.vid)) {
                    byName.insert(value, v.vid);
                    taken.append(v.vid);
                    break;
                }
        // The rest onto the value ids nobody took, in the category's order.
        qsizetype spare = 0;
        for (const QString& value : offered.values) {
            if (byName.contains(value))
                continue;
            // Example: 红, 蓝, 绿 against 红(v1), 黑(v2), 白(v3). 红 took v1 by name, so 蓝 skips v1 and
            // takes v2, and 绿 takes v3.
            while (spare < p->values.size() && taken.contains(p->values[spare].vid))
                ++spare;
            if (spare == p->values.size())
                break;
            byName.insert(value, p->values[spare].vid);
            taken.append(p->values[spare].vid);
        }
        // This compares against the distinct offered values, so a repeat counts once. It falls
        // short only when the spare ids ran out; with two category values, 绿 above gets none.
        if (byName.size() < QSet<QString>(offered.values.begin(), offered.values.end()).size()) {
            failure =
                QStringLiteral("销售属性") + quotedName(offered.name) + QStringLiteral("的值比淘宝类目的多");
            break;
        }
        QHash<QString, QString> full;
        for (const QString& value : offered.values) {
            const QString id = p->pid + QLatin1Char(':') + byName.value(value);
            full.insert(value, id);
            names.append({id, value});
        }
        ids.append(full);
    }
    QList<TCombination> mapped;
    if (failure.isEmpty()) {
        for (TCombination c : std::as_const(data.combinations)) {
            QStringList path;
            // A combination must name one value per offer property, in order, e.g. 红, L →
            // "pidA:v1;pidB:v7". A length mismatch or an unknown value leaves the path short. An
            // offer with no sale properties fails any combination.
            for (qsizetype i = 0; i < c.names.size() && c.names.size() == ids.size(); ++i)
                if (const QString id = ids[i].value(c.names[i]); !id.isEmpty())
                    path.append(id);
            if (path.size() != ids.size() || path.isEmpty()) {
                failure = QStringLiteral("销售属性组合无法读取");
                break;
            }
            c.path = path.join(QLatin1Char(';'));
            mapped.append(c);
        }
    }
    if (!failure.isEmpty()) {
        data.combinations.clear();
        data.valuePictures.clear();
        return failure;
    }
    data.combinations = mapped;
    data.valueNames = names;
    // The value pictures by their ids.
    QList<QPair<QString, QString>> pictures;
    // Each picture goes to the id from the first property that has its value name. Pictures whose
    // name is no offered value are dropped.
    for (const auto& [name, picture] : std::as_const(data.valuePictures))
        for (const QHash<QString, QString>& property : std::as_const(ids))
            if (property.contains(name)) {
                pictures.append({property.value(name), picture});
                break;
            }
    data.valuePictures = pictures;
    return {};
}
