#include "table/gridjson.h"

#include "base/ansi.h"
#include "table/gridtext.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <vector>

// The cells a loaded table keeps as the file held them: read when needed, and written as they are
// when that is what writing their text would give.

using namespace GridText;

namespace {

// How many bytes from `p` (at most `n`) are ASCII that the grid's writer writes as they are: none
// is a backslash, a slash, a quote, U+0000 or above 0x7F.
qsizetype verbatimRun(const char* p, qsizetype n) {
    qsizetype k = 0;
#if defined(__SSE2__)
    const __m128i backslash = _mm_set1_epi8('\\'), slash = _mm_set1_epi8('/'), quote = _mm_set1_epi8('"'),
                  zero = _mm_setzero_si128();
    while (k + 16 <= n) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
        const __m128i special =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, backslash), _mm_cmpeq_epi8(v, slash)),
                         _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, zero)));
        const int mask = _mm_movemask_epi8(_mm_or_si128(special, v));
        if (mask != 0)
            return k + __builtin_ctz(uint(mask));
        k += 16;
    }
#endif
    while (k < n && uchar(p[k]) < 0x80 && p[k] != '\\' && p[k] != '/' && p[k] != '"' && p[k] != '\0')
        ++k;
    return k;
}

// Which of the code page's characters come back as the same bytes when decoded and encoded again:
// each double-byte character (by lead byte less 0x80, then trail byte) and each byte above 0x7F on
// its own. Made once from the code page's own tables.
struct TRoundTrips {
    std::vector<bool> pair = std::vector<bool>(0x8000);
    std::array<bool, 0x100> single{};
};

const TRoundTrips& codePageRoundTrips() {
    static const TRoundTrips tables = [] {
        TRoundTrips t;
        QString text;
        for (int b = 0x80; b <= 0xFF; ++b) {
            const char byte = char(b);
            t.single[b] = TAnsi::DecodeWellFormed(QByteArrayView(&byte, 1), text) && text.size() == 1 &&
                          TAnsi::EncodedUnit(text[0].unicode()) == b;
        }
        for (int lead = 0x81; lead <= 0xFE; ++lead) {
            for (int trail = 0x40; trail <= 0xFE; ++trail) {
                if (!isTrailByte(uchar(trail)))
                    continue;
                const char bytes[2] = {char(lead), char(trail)};
                t.pair[(lead - 0x80) * 0x100 + trail] =
                    TAnsi::DecodeWellFormed(QByteArrayView(bytes, 2), text) && text.size() == 1 &&
                    TAnsi::EncodedUnit(text[0].unicode()) == (lead << 8 | trail);
            }
        }
        return t;
    }();
    return tables;
}

} // namespace

void ReadStoredCells(QByteArrayView stored, QStringList& cells, int colCount) {
    forEachStoredMember(stored, [&](const TStoredMember& member) {
        if (member.col < colCount) {
            if (member.col >= cells.size())
                cells.resize(member.col + 1);
            cells[member.col] = StoredJsonStringText(member.body);
        }
        return true;
    });
}

bool StoredBodyIsWrittenAsIs(QByteArrayView body) {
    const TRoundTrips& roundTrips = codePageRoundTrips();
    const char* p = body.data();
    const qsizetype n = body.size();
    qsizetype i = 0;
    while (i < n) {
        i += verbatimRun(p + i, n - i);
        if (i >= n)
            break;
        const uchar b = uchar(p[i]);
        if (b == '\\') {
            if (i + 1 >= n)
                return false;
            const char e = p[i + 1];
            if (e == '"' || e == '\\' || e == '/') {
                i += 2;
                continue;
            }
            // The writer's \u escapes: four lower-case digits, for U+0000 or a character the code
            // page does not hold.
            if (e != 'u' || i + 6 > n)
                return false;
            uint code = 0;
            for (qsizetype d = i + 2; d < i + 6; ++d) {
                const char h = p[d];
                if (h >= '0' && h <= '9')
                    code = code << 4 | uint(h - '0');
                else if (h >= 'a' && h <= 'f')
                    code = code << 4 | uint(h - 'a' + 10);
                else
                    return false;
            }
            if (code != 0 && (code < 0x80 || TAnsi::EncodedUnit(char16_t(code)) != 0xFFFF))
                return false;
            i += 6;
        } else if (b < 0x80) {
            return false; // a slash, a quote or U+0000, which the writer escapes
        } else if (isLeadByte(b) && i + 1 < n && isTrailByte(uchar(p[i + 1]))) {
            if (!roundTrips.pair[(b - 0x80) * 0x100 + uchar(p[i + 1])])
                return false;
            i += 2;
        } else {
            if (!roundTrips.single[b])
                return false;
            ++i;
        }
    }
    return true;
}

QString StoredJsonStringText(QByteArrayView body) {
    const bool high = std::any_of(body.begin(), body.end(), [](char b) { return uchar(b) >= 0x80; });
    const QString raw = codePageText(body, high);
    // A backslash in the decoded text is an escape: a trail byte 0x5C decodes within its character.
    if (!raw.contains(QLatin1Char('\\')))
        return raw;
    return unescapeJson(raw).value_or(QString());
}
