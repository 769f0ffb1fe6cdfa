/*
 * Pulls JSON out of page text. JsonAfter finds a marker, skips the separators after it and hands
 * the position to JsonTextAt, which matches brackets to cut out one object or array. ParseJson
 * turns that slice into a QJsonValue, and FindMember and JsonScalarText then take a member from it
 * and render it. The returned views point into the caller's text, so that text must outlive them.
 */
#include "base/jsontext.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLocale>

QStringView JsonTextAt(QStringView text, qsizetype start) {
    if (start < 0 || start >= text.size() || (text[start] != u'{' && text[start] != u'['))
        return {};
    // The open brackets, innermost last; a string is passed over whole.
    QString open;
    for (qsizetype i = start; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'"' || c == u'\'') {
            // A backslash skips the character after it, so \" inside a string does not end the
            // string. Single-quoted script literals are handled the same way.
            for (++i; i < text.size() && text[i] != c; ++i)
                if (text[i] == u'\\')
                    ++i;
            // An unterminated string means there is no value.
            if (i >= text.size())
                return {};
        } else if (c == u'{' || c == u'[') {
            open.append(c);
        } else if (c == u'}' || c == u']') {
            if (open.isEmpty() || open.back() != (c == u'}' ? u'{' : u'['))
                return {}; // brackets that do not pair: no value
            open.chop(1);
            // Returns when the outermost bracket closes. In the text "x = {"a":[1]} y", start 4
            // gives {"a":[1]}.
            if (open.isEmpty())
                return text.mid(start, i + 1 - start);
        }
    }
    // The text ended while brackets were still open.
    return {};
}

QStringView JsonAfter(QStringView text, QStringView marker, qsizetype from) {
    if (marker.isEmpty())
        return {};
    // Each later search starts at at + 1, so every mention is tried in turn.
    for (qsizetype at = text.indexOf(marker, from); at >= 0; at = text.indexOf(marker, at + 1)) {
        qsizetype i = at + marker.size();
        auto blanks = [&] {
            while (i < text.size() && text[i].isSpace())
                ++i;
        };
        blanks();
        // Skips the quote that closes a quoted key, as in "skuMap": {…}.
        if (i < text.size() && (text[i] == u'"' || text[i] == u'\''))
            ++i;
        blanks();
        if (i < text.size() && (text[i] == u':' || text[i] == u'=' || text[i] == u'('))
            ++i;
        blanks();
        // This is empty unless a bracket stands at i, and in that case the next mention is tried.
        const QStringView value = JsonTextAt(text, i);
        if (!value.isEmpty())
            return value;
    }
    return {};
}

QJsonValue ParseJson(QStringView text) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        return QJsonValue(QJsonValue::Undefined);
    if (document.isObject())
        return document.object();
    if (document.isArray())
        return document.array();
    // A valid document whose top level is a scalar is also reported as Undefined.
    return QJsonValue(QJsonValue::Undefined);
}

QString JsonScalarText(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        const double d = value.toDouble();
        // Stocks and ids are integers; QJsonValue keeps them as doubles.
        if (d == double(qint64(d)) && d > -9.0e15 && d < 9.0e15)
            return QString::number(qint64(d));
        // The shortest text that reads back the same, without an exponent: 5999.5 gives "5999.5".
        return QString::number(d, 'f', QLocale::FloatingPointShortest);
    }
    default:
        return {};
    }
}

QJsonValue FindMember(const QJsonValue& value, const QString& name) {
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        // An object's own member wins over any deeper one. Its children are then searched in
        // QJsonObject's sorted key order.
        if (object.contains(name))
            return object.value(name);
        for (auto it = object.begin(); it != object.end(); ++it)
            if (const QJsonValue found = FindMember(it.value(), name); !found.isUndefined())
                return found;
    } else if (value.isArray()) {
        for (const QJsonValue& element : value.toArray())
            if (const QJsonValue found = FindMember(element, name); !found.isUndefined())
                return found;
    }
    return QJsonValue(QJsonValue::Undefined);
}
