#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringView>

// JSON data as marketplace pages carry it: inside scripts ("skuMap : {...}", "var _DATA_Detail =
// {...}"), inside callbacks ("onSibRequestSuccess({...});") and inside attributes.

// The object or array that starts at `start` ('{' or '['), up to its own closing bracket, strings
// (in double or single quotes, with their escapes) passed over whole; empty when `start` holds no
// bracket or the value does not end within the text.
QStringView JsonTextAt(QStringView text, qsizetype start);

// The object or array that is the value of the first `marker` in the text that has one: after the
// marker, blanks, a closing quote, and one of ':', '=' or '(' (each optional), the value's opening
// bracket. A mention of the marker without such a value (a name in a sentence, a function call
// with another argument) is passed by. Empty when no mention has one.
QStringView JsonAfter(QStringView text, QStringView marker, qsizetype from = 0);

// The text read as JSON: an object or an array (Undefined when it is neither, or not JSON).
QJsonValue ParseJson(QStringView text);

// A member's scalar as text: a string as it is, a number without an exponent or a trailing ".0"
// ("2135", "5999.5"), true/false; empty for null, a missing member, an object or an array.
QString JsonScalarText(const QJsonValue& value);

// The first member named `name` found walking the object and its children depth first; Undefined
// when there is none.
QJsonValue FindMember(const QJsonValue& value, const QString& name);
