#include "table/gridjson.h"

#include "base/ansi.h"
#include "base/itemcolumns.h"
#include "table/gridtext.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

// The table's writer: rows as the grid file's JSON text, straight in the code page's bytes.

using namespace GridText;

namespace {

// How many units from `u` (at most `n`) go into a JSON string as the same single bytes: ASCII
// other than the quote, the backslash, the slash and U+0000. They are copied to `to`.
qsizetype copyPlainUnits(const char16_t* u, qsizetype n, char* to) {
    qsizetype k = 0;
#if defined(__SSE2__)
    const __m128i high = _mm_set1_epi16(short(0xFF80)), quote = _mm_set1_epi16('"'),
                  backslash = _mm_set1_epi16('\\'), slash = _mm_set1_epi16('/'), zero = _mm_setzero_si128();
    while (k + 8 <= n) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + k));
        const __m128i special =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, quote), _mm_cmpeq_epi16(v, backslash)),
                         _mm_or_si128(_mm_cmpeq_epi16(v, slash), _mm_cmpeq_epi16(v, zero)));
        const __m128i notAscii =
            _mm_xor_si128(_mm_cmpeq_epi16(_mm_and_si128(v, high), zero), _mm_set1_epi16(-1));
        if (_mm_movemask_epi8(_mm_or_si128(special, notAscii)) != 0)
            break;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(to + k), _mm_packus_epi16(v, v));
        k += 8;
    }
#endif
    for (; k < n; ++k) {
        const char16_t c = u[k];
        if (c >= 0x80 || c == u'"' || c == u'\\' || c == u'/' || c == 0)
            break;
        to[k] = char(c);
    }
    return k;
}

quint32 nameHash(const QString& name) {
    quint32 h = 0;
    for (QChar c : name)
        h = h * 129u + c.unicode() + 0x9E370001u;
    return h;
}

// A JSON string as the grid file writes it: the double quote, the backslash, the slash and U+0000
// escaped; every other character as it is, unless the code page cannot hold it: such a character
// (a surrogate half included, so a character beyond U+FFFF becomes a pair) is written as a \u
// escape, which the file's ASCII survives and any JSON reader reads back.
void appendEscaped(QString& out, const QString& text) {
    static const char Hex[] = "0123456789abcdef";
    out.reserve(out.size() + text.size() + 2);
    out += QLatin1Char('"');
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0x80 && !TAnsi::Holds(u)) {
            out += QLatin1String("\\u");
            for (int shift = 12; shift >= 0; shift -= 4)
                out += QLatin1Char(Hex[(u >> shift) & 0xF]);
            continue;
        }
        switch (u) {
        case u'"':
            out += QLatin1String("\\\"");
            break;
        case u'\\':
            out += QLatin1String("\\\\");
            break;
        case u'/':
            out += QLatin1String("\\/");
            break;
        case 0:
            out += QLatin1String("\\u0000");
            break;
        default:
            out += c;
        }
    }
    out += QLatin1Char('"');
}

// The same JSON string straight in the code page's bytes, in one pass: what appendEscaped and then
// TAnsi::Encode give, without the text in between.
// At most six bytes per unit (a \u escape) and the quotes; returns where the string ends.
constexpr qsizetype escapedBound(qsizetype units) {
    return units * 6 + 2;
}

char* writeEscapedBytes(char* to, const QString& text) {
    static const char Hex[] = "0123456789abcdef";
    *to++ = '"';
    const char16_t* units = reinterpret_cast<const char16_t*>(text.constData());
    const qsizetype n = text.size();
    for (qsizetype k = 0; k < n; ++k) {
        const qsizetype run = copyPlainUnits(units + k, n - k, to);
        to += run;
        k += run;
        if (k >= n)
            break;
        const char16_t u = units[k];
        if (u < 0x80) {
            switch (u) {
            case u'"':
            case u'\\':
            case u'/':
                *to++ = '\\';
                *to++ = char(u);
                break;
            case 0:
                std::memcpy(to, "\\u0000", 6);
                to += 6;
                break;
            default:
                *to++ = char(u);
            }
            continue;
        }
        const quint16 encoded = TAnsi::EncodedUnit(u);
        if (encoded == 0xFFFF) {
            *to++ = '\\';
            *to++ = 'u';
            for (int shift = 12; shift >= 0; shift -= 4)
                *to++ = Hex[(u >> shift) & 0xF];
        } else if (encoded < 0x100) {
            *to++ = char(encoded);
        } else {
            *to++ = char(encoded >> 8);
            *to++ = char(encoded & 0xFF);
        }
    }
    *to++ = '"';
    return to;
}

// One row object of the grid's JSON text.
void appendRowJson(QString& out, const QStringList& cells, const QList<int>& order,
                   const QStringList& names) {
    out += QLatin1Char('{');
    for (qsizetype k = 0; k < order.size(); ++k) {
        const int c = order[k];
        if (k > 0)
            out += QLatin1Char(',');
        appendEscaped(out, names[c]);
        out += QLatin1Char(':');
        appendEscaped(out, c < cells.size() ? cells[c] : QString());
    }
    out += QLatin1Char('}');
}

// The same row object in the code page's bytes; `names` holds each member's name with its quotes
// and the colon ("\"7\":"), made once for the whole table; `stored`, members
// written as they stand, in the order of `order`.
void appendRowJsonBytes(QByteArray& out, const QStringList& cells, const QList<int>& order,
                        const QByteArrayList& names, std::optional<QByteArrayView> storedPage = std::nullopt,
                        const std::vector<TStoredMember>& stored = {}) {
    // Room for the longest form the row can take, made once; cut to what was written.
    qsizetype bound = 2;
    for (const TStoredMember& member : stored)
        bound += member.text.size();
    for (const int c : order)
        bound += 1 + names[c].size() +
                 (c == ColHtml && storedPage ? storedPage->size() + 2
                                             : escapedBound(c < cells.size() ? cells[c].size() : 0));
    const qsizetype start = out.size();
    out.resize(start + bound);
    char* to = out.data() + start;
    *to++ = '{';
    const QString none;
    size_t nextStored = 0;
    for (qsizetype k = 0; k < order.size(); ++k) {
        const int c = order[k];
        if (k > 0)
            *to++ = ',';
        if (nextStored < stored.size() && stored[nextStored].col == c) {
            // A stored member is the whole member, its name included.
            const QByteArrayView text = stored[nextStored++].text;
            std::memcpy(to, text.data(), size_t(text.size()));
            to += text.size();
            continue;
        }
        std::memcpy(to, names[c].constData(), size_t(names[c].size()));
        to += names[c].size();
        if (c == ColHtml && storedPage) {
            *to++ = '"';
            std::memcpy(to, storedPage->data(), size_t(storedPage->size()));
            to += storedPage->size();
            *to++ = '"';
            continue;
        }
        to = writeEscapedBytes(to, c < cells.size() ? cells[c] : none);
    }
    *to++ = '}';
    out.truncate(to - out.constData());
}

QStringList memberNames(int colCount) {
    QStringList names;
    for (int c = 0; c < colCount; ++c)
        names.append(QString::number(c));
    return names;
}

} // namespace

QList<int> GridMemberOrder(int colCount) {
    QList<int> order;
    for (int c = 0; c < colCount; ++c)
        order.append(c);
    std::stable_sort(order.begin(), order.end(), [](int a, int b) {
        return nameHash(QString::number(a)) > nameHash(QString::number(b));
    });
    return order;
}

QString GridToJson(const QList<QStringList>& rows, int colCount) {
    const QList<int> order = GridMemberOrder(colCount);
    const QStringList names = memberNames(colCount);
    QString out = QStringLiteral("[");
    for (qsizetype r = 0; r < rows.size(); ++r) {
        if (r > 0)
            out += QLatin1Char(',');
        appendRowJson(out, rows[r], order, names);
    }
    out += QLatin1Char(']');
    return out;
}

TGridJsonWriter::TGridJsonWriter(int colCount) : m_order(GridMemberOrder(colCount)) {
    for (int c = 0; c < colCount; ++c)
        m_names.append('"' + QByteArray::number(c) + "\":");
    m_rank.resize(colCount);
    for (qsizetype k = 0; k < m_order.size(); ++k)
        m_rank[m_order[k]] = int(k);
}

bool TGridJsonWriter::AppendRow(QByteArray& out, const QStringList& cells,
                                std::optional<QByteArrayView> storedPage, QByteArrayView storedCells) const {
    // The stored members are written as they stand when they come in the order the writer writes
    // its members and writing each one's text would give its very bytes.
    std::vector<TStoredMember> stored;
    bool asIs = true;
    int lastRank = -1;
    forEachStoredMember(storedCells, [&](const TStoredMember& member) {
        asIs = size_t(member.col) < m_rank.size() && m_rank[member.col] > lastRank &&
               StoredBodyIsWrittenAsIs(member.body);
        if (asIs) {
            lastRank = m_rank[member.col];
            stored.push_back(member);
        }
        return asIs;
    });
    if (!asIs)
        return false;
    appendRowJsonBytes(out, cells, m_order, m_names, storedPage, stored);
    return true;
}

void TGridJsonWriter::AppendRow(QByteArray& out, const QStringList& cells) const {
    appendRowJsonBytes(out, cells, m_order, m_names);
}

void TGridJsonWriter::AppendRow(QByteArray& out, const QStringList& cells, QByteArrayView storedPage) const {
    appendRowJsonBytes(out, cells, m_order, m_names, storedPage);
}
