/*
 * Builds a row's category-property field from a category's properties reply. PropertyRequestUrl
 * gives the address that reply comes from. CategoryPropertyField splits the row's comma text into
 * name:value entries and hands each value, or each blank-separated piece of it, to LookupPropPair.
 * LookupPropPair finds the pid and vid by plain text search in the reply and returns "pid:vid;".
 * Pairs that are not found add nothing, and the joined field loses its final ";".
 */
#include "export/props.h"

#include "base/commatext.h"
#include "base/text.h"
#include "web/httpclient.h"
#include "web/patterns.h"

namespace {

// The text of the object that starts at `position`: at most 500 characters, cut before its first
// "}" (nothing when there is none within them).
QString objectAt(const QString& reply, qsizetype position) {
    const QString window = reply.mid(position, 500);
    const qsizetype end = window.indexOf(QLatin1Char('}'));
    return end >= 0 ? window.left(end) : QString();
}

const QString NameMember = QStringLiteral("\"name\":\"");

} // namespace

QString PropertyRequestUrl(const QString& head, const QString& propsHost, const QString& categoryId) {
    return head + propsHost + QStringLiteral("/apitools/ajax_props.do?act=props&cid=") + categoryId;
}

QString LookupPropPair(const QString& reply, QString name, QString value) {
    // The reply writes "/" as "\/".
    name.replace(QLatin1Char('/'), QStringLiteral("\\/"));
    value.replace(QLatin1Char('/'), QStringLiteral("\\/"));

    QString pid;
    // The pid is read only from the text after the matched name, up to the next "}", so it is the
    // first pid member that follows the name.
    if (const qsizetype at = reply.indexOf(NameMember + name); at >= 0)
        pid = TPatterns::FindsStr(QStringLiteral(",\"pid\":([^,]*)"), objectAt(reply, at), false);

    QString vid;
    qsizetype at = reply.indexOf(NameMember + value);
    // If the value is not found as a name member, the trimmed value is searched for anywhere in
    // the reply.
    if (at < 0 && !TrimText(value).isEmpty())
        at = reply.indexOf(TrimText(value));
    if (at >= 0) {
        const QString object = objectAt(reply, at);
        vid = TPatterns::FindsStr(QStringLiteral(",\"vid\":([^}]*)"), object, false);
        // An object without a vid member falls back to its parent_vid.
        if (TrimText(vid).isEmpty())
            vid = TPatterns::FindsStr(QStringLiteral(",\"parent_vid\":([^,]*)"), object, false);
    }
    // A missing pid or vid drops the whole pair, so the entry adds nothing to the field.
    if (TrimText(pid).isEmpty() || TrimText(vid).isEmpty())
        return {};
    return pid + QLatin1Char(':') + vid + QLatin1Char(';');
}

QString CategoryPropertyField(const QString& reply, const QString& props) {
    if (reply.isEmpty())
        return {};
    QString field;
    for (const QString& entry : FromCommaText(props)) {
        const qsizetype colon = entry.indexOf(QLatin1Char(':'));
        const QString name = colon >= 0 ? entry.left(colon) : QString();
        // Several values stand apart by blanks, which pages write as no-break spaces too.
        const QString value =
            TrimText(colon >= 0 ? entry.mid(colon + 1) : entry).replace(QChar(0x00A0), QLatin1Char(' '));
        if (value.contains(QLatin1Char(' ')))
            for (const QString& piece : TPatterns::SplitString(value, QStringLiteral(" ")))
                field += LookupPropPair(reply, name, piece);
        else
            field += LookupPropPair(reply, name, value);
    }
    // This removes the trailing separator, so "1:2;3:4;" becomes "1:2;3:4".
    if (!field.isEmpty())
        field.chop(1);
    return field;
}
