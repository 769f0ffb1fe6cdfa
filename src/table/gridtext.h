#pragma once

// The JSON strings of the grid file as its bytes in the code page hold them: what the table's reader,
// its writer and the stored cells share. The sweeps run for every string of a table, so they are
// here to be inlined where they are used.

#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cctype>
#include <optional>

namespace GridText {

// The code page's double-byte characters: a lead byte and a trail byte.
inline bool isLeadByte(uchar b) {
    return b >= 0x81 && b <= 0xFE;
}

inline bool isTrailByte(uchar b) {
    return b >= 0x40 && b <= 0xFE && b != 0x7F;
}

// How many bytes from `p` (at most `n`) are neither a quote nor a backslash, nor (with
// `StopAtHigh`) above 0x7F.
template <bool StopAtHigh> inline qsizetype runToQuote(const char* p, qsizetype n) {
    qsizetype k = 0;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
    while (k + 16 <= n) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
        __m128i stop = _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash));
        if constexpr (StopAtHigh)
            stop = _mm_or_si128(stop, v); // the high bit is what the mask takes
        const int mask = _mm_movemask_epi8(stop);
        if (mask != 0)
            return k + __builtin_ctz(uint(mask));
        k += 16;
    }
#endif
    while (k < n && p[k] != '"' && p[k] != '\\' && !(StopAtHigh && uchar(p[k]) >= 0x80))
        ++k;
    return k;
}

// How many bytes from `p` (at most `n`) a string's reader passes over without a look: ASCII other
// than the quote and the backslash.
inline qsizetype plainRun(const char* p, qsizetype n) {
    return runToQuote<true>(p, n);
}

// How many bytes from `p` (at most `n`, a character's start) are whole double-byte characters of
// the code page that a string's reader passes over without a look: blocks of sixteen bytes all
// from 0x81 to 0xFE, which pair up as lead and trail bytes and hold no quote or backslash.
inline qsizetype doubleByteRun(const char* p, qsizetype n) {
    qsizetype k = 0;
#if defined(__SSE2__)
    const __m128i below = _mm_set1_epi8(char(0x80)), above = _mm_set1_epi8(char(0xFF));
    while (k + 16 <= n) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
        // Signed: 0x81..0xFE is -127..-2, above -128 (0x80) and below -1 (0xFF).
        const __m128i inside = _mm_and_si128(_mm_cmpgt_epi8(v, below), _mm_cmplt_epi8(v, above));
        if (_mm_movemask_epi8(inside) != 0xFFFF)
            break;
        k += 16;
    }
#else
    (void)p;
    (void)n;
#endif
    return k;
}

// The characters JSON escapes with a backslash and one letter or sign.
inline bool isSimpleEscape(char e) {
    return e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't';
}

// Whether the backslash at `b` is the second byte of a double-byte character, `from` being a
// character's start with no quote or backslash between it and `b`. A byte below 0x40 is neither a
// lead nor a second byte, so a character starts right after it: the characters are followed from
// the last such byte only.
inline bool secondOfPair(const char* p, qsizetype from, qsizetype b) {
    qsizetype j = b;
    while (j > from && uchar(p[j - 1]) >= 0x40)
        --j;
    while (j < b)
        j += isLeadByte(uchar(p[j])) && isTrailByte(uchar(p[j + 1])) ? 2 : 1;
    return j > b;
}

// A member in the writer's own form from `k` within p[0, end): its name a column number as the
// writer writes it (decimal digits, no leading zero), then a colon and a string, nothing between.
// Where the string's body starts, the column in `c`; -1 for anything else.
inline qsizetype memberBody(const char* p, qsizetype k, qsizetype end, int& c) {
    if (k >= end || p[k] != '"')
        return -1;
    const qsizetype first = k + 1;
    qsizetype d = first;
    c = 0;
    while (d < end && d - first < 9 && p[d] >= '0' && p[d] <= '9')
        c = c * 10 + (p[d++] - '0');
    if (d == first || (d - first > 1 && p[first] == '0') || d + 2 >= end || p[d] != '"' || p[d + 1] != ':' ||
        p[d + 2] != '"')
        return -1;
    return d + 3;
}

// The end of a string's body from `k` (just after its opening quote) within p[0, end): the offset
// of its closing quote, read as the table reader reads a string (a lead byte takes the next byte
// as its second byte, so a second byte 0x5C is no escape; no second byte is a quote). -1 when the
// body is not wholly there, or holds what only the full reader judges: an escape JSON does not
// have, a \u escape without four hexadecimal digits. With `checked` false the body is one read
// before, and only its end is found.
inline qsizetype stringBodyEnd(const char* p, qsizetype k, qsizetype end, bool checked = true) {
    while (k < end) {
        const qsizetype at = k + runToQuote<false>(p + k, end - k);
        if (at >= end)
            return -1;
        if (p[at] == '"')
            return at;
        if (secondOfPair(p, k, at)) {
            k = at + 1;
            continue;
        }
        if (at + 1 >= end)
            return -1;
        if (checked && !isSimpleEscape(p[at + 1])) {
            if (p[at + 1] != 'u' || at + 6 > end)
                return -1;
            for (qsizetype d = at + 2; d < at + 6; ++d)
                if (!std::isxdigit(uchar(p[d])))
                    return -1;
        }
        // The escaped byte is taken whole (the digits of a \u escape are plain bytes).
        k = at + 2;
    }
    return -1;
}

// A member of a row's stored cells (TGridJson::storedCells): its column and its whole text.
struct TStoredMember {
    int col = 0;
    QByteArrayView text; // "12":"…"
    QByteArrayView body; // the string's body within it
};

// The members of a row's stored cells in turn, handed to `f` until it returns false; the text is
// the reader's own (each string read through before), so only its form is followed here.
template <typename F> void forEachStoredMember(QByteArrayView stored, F&& f) {
    const char* p = stored.data();
    const qsizetype end = stored.size();
    qsizetype k = 0;
    while (k < end) {
        int c = 0;
        const qsizetype body = memberBody(p, k, end, c);
        if (body < 0)
            return;
        const qsizetype close = stringBodyEnd(p, body, end, false);
        if (close < 0)
            return;
        TStoredMember member{c, QByteArrayView(p + k, close + 1 - k), QByteArrayView(p + body, close - body)};
        if (!f(member))
            return;
        k = close + 2; // past the comma
    }
}

// A string's bytes in the code page as text: as Latin-1 when none is above 0x7F (`high` false; ASCII
// is the same in every code page), else by the code page's table, and by ICU for bytes that are no
// well-formed sequence.
QString codePageText(QByteArrayView bytes, bool high);

// A string's text with its JSON escapes resolved; nothing for an escape JSON does not have.
std::optional<QString> unescapeJson(const QString& raw);

} // namespace GridText
