#pragma once

#include "base/job.h"
#include "base/result.h"
#include "table/itemvalues.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class THttpClient;

// The picture download ("下载图片"): the pictures of every selected item's description are saved in
// a folder of its own (named by the digest of its title) inside the chosen folder, watermarked
// with the item's watermark text, and the item's local description points at the saved files.

// A picture a description shows: the address written in its img element, and the web address
// it is fetched from. The two are the same for a picture that was never saved; a saved picture's
// element names its local file and keeps the web address it came from in a "data-web-src"
// attribute, so that a later download fetches it again (with the watermark of that time).
struct TPictureSource {
    QString Written;
    QString Web;
};
// The pictures of a description that can be fetched: of every img element, its src when that is a
// web address (http://, https:// or protocol-relative //), or the web address it was saved from;
// in order, each written address once.
QList<TPictureSource> PictureSources(const QString& description);
// The description without the attributes that keep where its saved pictures came from (the text
// the seller's package carries).
QString WithoutPictureSources(const QString& description);

// The address a picture address written in a page is fetched at: "&amp;" read as "&", a
// protocol-relative address given "http:" (like the page's other addresses), and, with
// `fullSize`, a thumbnail's suffixes after the picture's own name taken off ("….jpg_60x60.jpg",
// "….jpg_60x60q90.jpg", "….jpg_430x430q90.jpg_.webp" give "….jpg"; "…_M2.SS2_50x50.jpg" gives
// "…_M2.SS2"), as long as what is left names a file with a dot in it.
QString PictureFetchAddress(const QString& written, bool fullSize);

// The longest file name (in bytes of the file system's encoding) that the program makes.
inline constexpr int MaxFileNameBytes = 255;

// A file name made from outside text (a title, the last part of an address): path separators,
// control characters and the characters file systems refuse (\ / : * ? " < > |) become "_", a
// name of "." or ".." becomes "_", and a name too long for the file system is shortened in its
// stem, keeping `keep` characters at its end (its suffix).
QString FileNameFromText(const QString& text, qsizetype keep = 0);

// Where one picture goes: folder + "/" + the name after the address's last "/" (its extension
// kept when it is shortened), or, with a FileNameEx, title_FileNameEx_n_suffix (the title
// shortened when the name is too long). Never a name outside `folder`.
QString PicturePath(const QString& folder, const QString& address, const QString& title,
                    const QString& fileNameEx, int n);

// Fetches a picture: the body of a reply with a 2xx status whose bytes are a picture an image
// reader can read. Fails with TErrc::NoReply (nothing arrived), or TErrc::BadReply (an error
// status, something that is no picture, a reply over the size limit).
TResult<QByteArray> FetchPicture(THttpClient& tc, const QString& address);
// Fetches one picture into `buffer` and writes it to `path` (watermarked when the text is not
// empty, see WritePicture); returns the path written. Fails as FetchPicture does, or with
// TErrc::Io when it cannot be written.
TResult<QString> SaveItemPicture(THttpClient& tc, QByteArray& buffer, const QString& watermark,
                                 const QString& path, const QString& address);
// Why a picture was not saved, for the run log.
QString PictureFailureText(const TError& error);

// What one item's pictures came to: how many were saved and how many not, and the item's local
// description (the description with the saved pictures' addresses made local and its link targets
// removed; nothing when the item could not be worked on at all).
struct TItemPictures {
    int Saved = 0;
    int Failed = 0;
    std::optional<QString> LocalDescription;
};

// Downloads the pictures `captures` (those the row's description shows, PictureSources)
// of one row, as the row was when the download started, into `folder` (made for the first picture:
// an item without pictures leaves none, and a folder whose pictures all failed goes again),
// watermarked with the row's watermark text and named by its title (and `fileNameEx`, see
// PicturePath). Each failure is logged; `advance` is told each picture's end.
TItemPictures DownloadItemPictures(const TJobContext& job, THttpClient& tc, const TRowCopy& row,
                                   const QString& folder, const QString& fileNameEx,
                                   const QList<TPictureSource>& captures,
                                   const std::function<void(const QString& detail)>& advance);

// The description an item shows and exports: the edited one (ColLocalDetail) when it has one, else
// the page's.
QString ItemDescription(const TRowCopy& row);

// The picture download job over the selected rows as they were when it started: the items' pictures
// downloaded several items at once (the fan-out helper), and for each item, in row order, its local
// description handed out (written only over the description the download started from: an edit
// saved meanwhile is the seller's and stays) and, when a picture was saved, its watermark text.
// Ends with a summary of the pictures saved and not saved (the job fails when any was not).
// `titlePrice` is whether picture names take title and price. The item folders are what it
// produces, in row order: a folder name already used in the run (two items of the same title) gets
// "_2", "_3", ....
TJobResult DownloadPictures(const TJobContext& job, TJobOutput& output, const QList<TRowCopy>& rows,
                            const QString& folder, bool titlePrice);
