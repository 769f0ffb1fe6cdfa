/*
 * Saves the pictures that item descriptions show and rewrites each description to point at the
 * saved files. DownloadPictures collects every row's fetchable addresses first (PictureSources),
 * gives each row its own folder, and runs DownloadItemPictures for the rows across several
 * workers. Each item fetches and checks its pictures (FetchPicture, SaveItemPicture), names the
 * files with PicturePath and FileNameFromText, and rebuilds its description. In that description,
 * each saved file's img element records its web address in a data-web-src attribute
 * (MarkPictureSources), which PictureSources reads on the next run. The per-item results are then
 * taken back in row order and handed out as cell writes.
 */
#include "pictures/picturedownload.h"

#include "base/cipher.h"
#include "base/htmltext.h"
#include "base/servicekeys.h"
#include "base/text.h"
#include "pictures/watermark.h"
#include "platform/files.h"
#include "web/fanout.h"
#include "web/httpclient.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace {

// The scheme test ignores letter case, and a protocol-relative "//host/…" also counts. Callers
// trim the address first.
bool IsWebAddress(const QString& address) {
    return address.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
           address.startsWith(QLatin1String("https://"), Qt::CaseInsensitive) ||
           address.startsWith(QLatin1String("//"));
}

// The "\b" keeps names such as "<image" from matching. An element runs up to the first ">" after
// "<img".
const QRegularExpression& ImageElement() {
    static const QRegularExpression element(QStringLiteral("<img\\b[^>]*>"),
                                            QRegularExpression::CaseInsensitiveOption);
    return element;
}

// The whitespace required before "src" keeps "data-src" and "data-web-src" from being read as the
// source. Only quoted values match, with either double or single quotes.
const QRegularExpression& SourceAttribute() {
    static const QRegularExpression source(QStringLiteral("\\ssrc\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)')"),
                                           QRegularExpression::CaseInsensitiveOption);
    return source;
}

// Only double quotes are read, which is how MarkPictureSources writes the attribute.
const QRegularExpression& WebSourceAttribute() {
    static const QRegularExpression web(QStringLiteral("\\sdata-web-src\\s*=\\s*\"([^\"]*)\""),
                                        QRegularExpression::CaseInsensitiveOption);
    return web;
}

// A group that took no part in the match is null, so the single-quoted value is used only when the
// double-quoted one is absent.
QString SourceOf(const QString& element) {
    const QRegularExpressionMatch m = SourceAttribute().match(element);
    return m.captured(1).isNull() ? m.captured(2) : m.captured(1);
}

// `description` with each img element whose src is a key of `webOf` given the attribute naming
// its web address (and no other such attribute).
QString MarkPictureSources(const QString& description, const QHash<QString, QString>& webOf) {
    // Copies the text between elements unchanged and rebuilds only the img elements.
    QString marked;
    qsizetype from = 0;
    for (auto it = ImageElement().globalMatch(description); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        marked += QStringView(description).mid(from, m.capturedStart() - from);
        QString element = m.captured();
        // An older data-web-src is dropped first, so each element ends up with at most one.
        element.remove(WebSourceAttribute());
        if (const auto web = webOf.constFind(SourceOf(element)); web != webOf.cend()) {
            QString value = *web;
            // Quotes become %22, so the double-quoted value stays whole and WebSourceAttribute can
            // read it back.
            value.replace(QLatin1Char('"'), QLatin1String("%22"));
            // Offset 4 is just after "<img", so the new attribute becomes the element's first.
            element.insert(4, QStringLiteral(" data-web-src=\"%1\"").arg(value));
        }
        marked += element;
        from = m.capturedEnd();
    }
    // Appends the text after the last element.
    return marked + QStringView(description).mid(from);
}

} // namespace

QList<TPictureSource> PictureSources(const QString& description) {
    QList<TPictureSource> sources;
    QSet<QString> seen;
    for (auto it = ImageElement().globalMatch(description); it.hasNext();) {
        const QString element = it.next().captured();
        const QString written = SourceOf(element);
        const QString kept = WebSourceAttribute().match(element).captured(1);
        const QString web = IsWebAddress(kept.trimmed()) ? kept : written;
        // An element whose src is not a web address, and which keeps no web address either, is
        // skipped. It stays untouched in the description.
        if (!IsWebAddress(web.trimmed()) || seen.contains(written))
            continue;
        seen.insert(written);
        sources.append({written, web});
    }
    return sources;
}

QString WithoutPictureSources(const QString& description) {
    // Each match includes its leading whitespace, so no blank is left where the attribute stood.
    return QString(description).remove(WebSourceAttribute());
}

QString PictureFetchAddress(const QString& written, bool fullSize) {
    QString address = MarkupAddress(written.trimmed());
    if (address.startsWith(QLatin1String("//")))
        address.prepend(QStringLiteral("http:"));
    if (fullSize) {
        // A thumbnail's suffixes after the picture's own name ("….jpg_50x50.jpg",
        // "…_M2.SS2_50x50.jpg", "….jpg_430x430q90.jpg_.webp"), removed one after another while
        // what is left still names a file with a dot in it ("photo_800x800.jpg" is a name).
        static const QRegularExpression thumbnail(
            QStringLiteral("_(?:\\d+x\\d+(?:q\\d+)?)?(?:\\.(?:jpe?g|png|gif|bmp|webp))?$"),
            QRegularExpression::CaseInsensitiveOption);
        for (;;) {
            const QRegularExpressionMatch m = thumbnail.match(address);
            // A bare "_" at the end matches with length 1 and ends the loop. For
            // "x.jpg_430x430q90.jpg_.webp", the first pass removes "_.webp", the second removes
            // "_430x430q90.jpg", and "x.jpg" no longer matches.
            if (!m.hasMatch() || m.capturedLength() <= 1)
                break;
            const QString rest = address.left(m.capturedStart());
            const QString name = rest.mid(rest.lastIndexOf(QLatin1Char('/')) + 1);
            // A name that would end in a dot, such as "a." left by "a._1x1", is not cut.
            if (!name.contains(QLatin1Char('.')) || name.endsWith(QLatin1Char('.')))
                break;
            address = rest;
        }
    }
    return address;
}

// Suffix aside, the name is limited in bytes of the local file-name encoding, so a Chinese
// character can count as more than one byte.
QString FileNameFromText(const QString& text, qsizetype keep) {
    QString name = text;
    for (QChar& c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || QStringLiteral("\\/:*?\"<>|").contains(c))
            c = u'_';
    if (name.isEmpty() || name == u"." || name == u"..")
        name = QStringLiteral("_");
    keep = std::min(keep, name.size());
    // Shortened in the stem, a character at a time, never splitting a surrogate pair.
    qsizetype stemEnd = name.size() - keep;
    // Trimming stops when one stem character is left, so a very long suffix can keep the name over
    // the limit. For example, a 300-character ASCII name with keep 4 loses 45 characters just
    // before its last four.
    while (QFile::encodeName(name).size() > MaxFileNameBytes && stemEnd > 1) {
        qsizetype cut = stemEnd - 1;
        // A low surrogate at the cut and its high surrogate are removed together.
        if (cut > 0 && name[cut].isLowSurrogate() && name[cut - 1].isHighSurrogate())
            --cut;
        name.remove(cut, stemEnd - cut);
        stemEnd = cut;
    }
    return name;
}

QString PicturePath(const QString& folder, const QString& address, const QString& title,
                    const QString& fileNameEx, int n) {
    const QString name = address.mid(address.lastIndexOf(QLatin1Char('/')) + 1);
    if (TrimText(fileNameEx).isEmpty()) {
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        // The extension kept is taken from the last dot: "b.c.jpg" keeps ".jpg".
        return folder + QLatin1Char('/') + FileNameFromText(name, dot >= 0 ? name.size() - dot : 0);
    }
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    // Here the suffix runs from the first dot, and a name without a dot is used whole. Title "T",
    // fileNameEx "9.90", n 0 and "p.jpg" give "T_9.90_0_.jpg".
    const QString suffix = dot >= 0 ? name.mid(dot) : name;
    const QString tail =
        QLatin1Char('_') + fileNameEx + QLatin1Char('_') + QString::number(n) + QLatin1Char('_') + suffix;
    // The whole tail is kept, so only the title is shortened.
    return folder + QLatin1Char('/') + FileNameFromText(title + tail, tail.size());
}

TResult<QByteArray> FetchPicture(THttpClient& tc, const QString& address) {
    // Picture addresses come out of pages.
    const TPageAddresses fromPage(tc);
    const TResult<QByteArray> bytes = tc.FetchFile(address);
    if (!bytes)
        return bytes.error();
    // An error page or a page served under a picture's name is never kept as a picture.
    QByteArray data = *bytes;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The reader looks only at the header. A format that does not report its size up front gives
    // an invalid size and is refused like an unreadable one.
    if (!reader.canRead() || reader.size().isEmpty())
        return MakeError(TErrc::BadReply, QStringLiteral("下载的内容不是图片"));
    return *bytes;
}

TResult<QString> SaveItemPicture(THttpClient& tc, QByteArray& buffer, const QString& watermark,
                                 const QString& path, const QString& address) {
    // Cleared first, so a failed fetch never leaves the previous picture in the reused buffer.
    buffer.clear();
    const TResult<QByteArray> picture = FetchPicture(tc, address);
    if (!picture)
        return picture.error();
    buffer = *picture;
    return WritePicture(watermark, path, buffer);
}

QString PictureFailureText(const TError& error) {
    switch (error.Code) {
    case TErrc::NoReply:
        return QStringLiteral("无法下载（") + error.Detail + QStringLiteral("）");
    case TErrc::BadReply:
        return QStringLiteral("服务器没有给出图片（") + error.Detail + QStringLiteral("）");
    case TErrc::Refused:
        return QStringLiteral("地址指向本机或内部网络（") + error.Detail + QStringLiteral("），已拒绝");
    // TErrc::Io, and any other code, is reported as a write failure.
    default:
        return QStringLiteral("无法写入（") + error.Detail + QStringLiteral("）");
    }
}

QString ItemDescription(const TRowCopy& row) {
    const QString edited = row.Cell(ColLocalDetail);
    // An empty edited description counts as none.
    return edited.isEmpty() ? row.Cell(ColDetail) : edited;
}

TItemPictures DownloadItemPictures(const TJobContext& job, THttpClient& tc, const TRowCopy& row,
                                   const QString& folder, const QString& fileNameEx,
                                   const QList<TPictureSource>& captures,
                                   const std::function<void(const QString& detail)>& advance) {
    TItemPictures outcome;
    const QString title = row.Cell(ColTitle);
    QString description = ItemDescription(row);
    const QString watermark = row.Cell(ColWatermark);
    auto fail = [&](const QString& address, const QString& why) {
        ++outcome.Failed;
        job.Report().Log(QStringLiteral("图片 ") + address + QStringLiteral(" 没有保存：") + why);
        advance(address + QStringLiteral("：") + why);
    };
    try {
        QByteArray buffer;
        QList<std::pair<QString, QString>> localAddresses; // as written, and the saved file's
        // Each local picture's web address: those saved now, and those saved before and not now.
        QHash<QString, QString> savedFrom;
        // These are pictures saved by an earlier run. If fetching one fails now, it keeps its old
        // local file and web address.
        for (const TPictureSource& source : captures)
            if (source.Written != source.Web)
                savedFrom.insert(source.Written, source.Web);
        // The item's folder is made for its first picture: an item without pictures leaves none.
        if (!captures.isEmpty() && !QDir().mkpath(folder))
            job.Report().Log(QStringLiteral("图片文件夹 ") + QDir::toNativeSeparators(folder) +
                             QStringLiteral(" 无法创建"));
        for (int n = 0; n < captures.size() && !job.Stopped(); ++n) {
            // The full-size flag is false here, so a thumbnail address is fetched as it was
            // written.
            const QString address = PictureFetchAddress(captures[n].Web, false);
            // Named by the title the row had when the download started.
            const TResult<QString> saved = SaveItemPicture(
                tc, buffer, watermark, PicturePath(folder, address, title, fileNameEx, n), address);
            if (!saved) {
                if (job.Stopped())
                    break; // abandoned by the stop, not failed
                fail(address, PictureFailureText(saved.error()));
                continue;
            }
            ++outcome.Saved;
            advance(QDir::toNativeSeparators(*saved));
            localAddresses.append({captures[n].Written, LocalFileAddress(*saved)});
            // Keyed by the new local address, which becomes the element's src after the
            // replacements below.
            savedFrom.insert(localAddresses.last().second, captures[n].Web);
        }
        // The longer addresses first, so that one that begins like another is replaced whole.
        std::stable_sort(localAddresses.begin(), localAddresses.end(),
                         [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
        // The kept web addresses go first, so that no replacement reaches into them.
        description = WithoutPictureSources(description);
        for (const auto& [written, local] : std::as_const(localAddresses))
            description.replace(written, local);
        description = MarkPictureSources(description, savedFrom);
        // Every link target goes, wherever its text stands.
        for (const QString& target :
             TPatterns::FindSList(QStringLiteral("href=\"([^\"]*)"), description, false))
            if (!target.isEmpty())
                description.remove(target);
        // After a stop, only the pictures done so far are rewritten in the description. The rest
        // keep their web addresses.
        outcome.LocalDescription = description;
        // A folder whose pictures all failed is not left behind empty.
        if (!captures.isEmpty() && QDir(folder).isEmpty())
            QDir().rmdir(folder);
    } catch (const std::exception& e) {
        // What this item could not do leaves its row as it was; the other items go on.
        fail(QStringLiteral("（宝贝 “") + title + QStringLiteral("”）"), QString::fromLocal8Bit(e.what()));
        // A half-rewritten description is dropped, so no write is made for this item.
        outcome.LocalDescription.reset();
    }
    return outcome;
}

TJobResult DownloadPictures(const TJobContext& job, TJobOutput& output, const QList<TRowCopy>& rows,
                            const QString& folder, bool titlePrice) {
    // Using "/" throughout lets the paths be built by joining with "/".
    QString filePath = QDir::fromNativeSeparators(folder);
    if (!filePath.endsWith(QLatin1Char('/')))
        filePath += QLatin1Char('/');
    TJobResult result;
    // Every item's pictures are known before the first is fetched, so the progress has its total.
    QList<QList<TPictureSource>> captures;
    qint64 total = 0;
    for (const TRowCopy& row : rows) {
        captures.append(PictureSources(ItemDescription(row)));
        total += captures.last().size();
    }
    job.Report().Advance(0, total);
    // Items of the same title would share a folder and overwrite each other's pictures.
    QSet<QString> used;
    QStringList folders;
    for (const TRowCopy& row : rows) {
        const QString name = Md5Text(row.Cell(ColTitle));
        QString itemFolder = filePath + name;
        // For two items titled "T", the second gets digest_2 and a third gets digest_3.
        for (int k = 2; used.contains(itemFolder); ++k)
            itemFolder = filePath + name + QLatin1Char('_') + QString::number(k);
        used.insert(itemFolder);
        folders.append(itemFolder);
    }
    // Atomic because the advance callback is called from several workers.
    std::atomic<qint64> done{0};
    TFanOutOptions options;
    options.Workers = MaxLinkWorkers;
    TFanOut<TItemPictures> run(
        job.StopFlag(), job.Service(), rows.size(), options, [&](THttpClient& tc, qsizetype k) {
            return DownloadItemPictures(
                job, tc, rows[k], folders[k], titlePrice ? rows[k].Cell(ColPrice) : QString(), captures[k],
                [&](const QString& detail) { job.Report().Advance(++done, total, detail); });
        });
    int saved = 0, failed = 0;
    for (qsizetype k = 0; k < rows.size(); ++k) {
        // Results are taken in row order, so the cell writes follow the rows whatever order the
        // workers finish in.
        const std::optional<TItemPictures> item = run.Take(k);
        if (!item)
            break; // stopped before this item's turn
        saved += item->Saved;
        failed += item->Failed;
        const TRowCopy& row = rows[k];
        const QString watermark = row.Cell(ColWatermark);
        if (item->Saved > 0 && !watermark.isEmpty())
            output.Cell(TCellWrite{row.Id, ColWatermark, watermark, std::nullopt});
        if (item->LocalDescription)
            output.Cell(
                TCellWrite{row.Id, ColLocalDetail, *item->LocalDescription, row.Cell(ColLocalDetail)});
    }
    run.Finish();
    // The folders that hold pictures, in the items' order.
    for (const QString& itemFolder : std::as_const(folders))
        if (QFileInfo(itemFolder).isDir())
            result.Produced.append(QDir::toNativeSeparators(itemFolder));
    result.Count = saved;
    result.Failures = failed;
    result.Summary = QStringLiteral("图片 %1 张已保存，%2 张失败").arg(saved).arg(failed);
    job.Report().Log(result.Summary);
    job.Report().Status(result.Summary);
    // A stop takes precedence over failures. Without either, the outcome keeps TJobResult's
    // default.
    if (job.Stopped())
        result.Outcome = TJobOutcome::Stopped;
    else if (failed > 0)
        result.Outcome = TJobOutcome::Failed;
    return result;
}
