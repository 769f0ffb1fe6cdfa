/*
 * Turns a grid string's code-page bytes into a QString, and resolves the JSON escapes of such text
 * in one pass over its UTF-16 units.
 */
#include "table/gridtext.h"

#include "base/ansi.h"

#include <QStringDecoder>

#include <cstring>
#include <string>

QString GridText::codePageText(QByteArrayView bytes, bool high) {
    QString text;
    if (!high)
        text = QString::fromLatin1(bytes);
    else if (!TAnsi::DecodeWellFormed(bytes, text)) {
        // Reached only when TAnsi::DecodeWellFormed returns false. thread_local gives each thread
        // its own decoder, and Stateless keeps one call's bytes from carrying over into the next
        // call.
        thread_local QStringDecoder decoder("GBK", QStringConverter::Flag::Stateless);
        text = decoder.decode(bytes);
    }
    return text;
}

std::optional<QString> GridText::unescapeJson(const QString& raw) {
    // Sized to the input: each escape reads at least two units and writes one, so the output never
    // outgrows it. The final truncate trims the unused rest.
    QString out(raw.size(), Qt::Uninitialized);
    const char16_t* from = reinterpret_cast<const char16_t*>(raw.constData());
    char16_t* const begin = reinterpret_cast<char16_t*>(out.data());
    char16_t* to = begin;
    const qsizetype n = raw.size();
    qsizetype k = 0;
    while (k < n) {
        // The run up to the next backslash, as it is.
        const char16_t* slash = std::char_traits<char16_t>::find(from + k, size_t(n - k), u'\\');
        const qsizetype run = slash ? slash - (from + k) : n - k;
        std::memcpy(to, from + k, size_t(run) * sizeof(char16_t));
        to += run;
        k += run;
        if (k >= n)
            break;
        // A backslash that is the last unit has nothing to escape.
        if (++k >= n)
            return std::nullopt;
        switch (from[k]) {
        case u'"':
        case u'\\':
        case u'/':
            *to++ = from[k];
            break;
        case u'b':
            *to++ = 0x08;
            break;
        case u'f':
            *to++ = 0x0C;
            break;
        case u'n':
            *to++ = 0x0A;
            break;
        case u'r':
            *to++ = 0x0D;
            break;
        case u't':
            *to++ = 0x09;
            break;
        case u'u': {
            bool ok = false;
            const uint code = raw.mid(k + 1, 4).toUInt(&ok, 16);
            if (!ok || k + 4 >= n)
                return std::nullopt;
            *to++ = char16_t(code);
            k += 4;
            break;
        }
        default:
            return std::nullopt;
        }
        ++k;
    }
    out.truncate(to - begin);
    return out;
}
