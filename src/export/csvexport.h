#pragma once

#include "acquire/itemdata.h"
#include "base/job.h"
#include "base/servicekeys.h"
#include "table/itemvalues.h"
#include "web/patterns.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

class TPageCache;

// The Taobao Assistant data package: a "version 1.00" CSV file (UTF-16 little-endian with a
// byte-order mark, LF after every line, tab-separated) and, beside it, a picture folder of the
// same name.

// The header line of a kind: 0 the English names, 10 the Chinese ones; comma-separated.
QString CsvHeaderLine(int kind);

struct TExportJob {
    QString csvPath;       // folder + "KVR_" + 17-digit stamp + ".csv"
    QString pictureFolder; // the CSV path without ".csv"
    // Taken when the export starts: the selected rows, and the table's row count (caption row
    // included) for the hint line. Rows deleted or added meanwhile do not change the export.
    QList<TRowCopy> rows;
    int tableRowCount = 1;
    // How many requests are in flight at once (at most six to one host). Twice as many rows are under
    // way, each row's requests one after another, so that a row waiting for a busy host leaves its
    // place to another row's request. The package is the same for any number.
    int requestsAtOnce = 8;
};
// The package's names for a chosen folder at a moment.
TExportJob ExportJobFor(const QString& folder, const QDateTime& now = QDateTime::currentDateTime());

// The values one exported row puts into the template.
struct TExportValues {
    QString title, categoryId, price, province, city, quantity, description, goodsProp, pictures, sellProp,
        alias;
};

// The address a package picture is fetched from: the marketplace's upload path and hosts for a
// picture written on a page (see the service values PictureCdnOld and PictureCdnNew), at full
// size (a thumbnail suffix of any form removed).
QString PackagePictureAddress(const QString& written, const TServiceSnapshot& service = TServiceSnapshot());
// The category id a row exports with: the row's category cell when the seller wrote an id there
// (a 1688 offer, an item moved to another category), else the page's.
QString ExportCategoryId(const QString& categoryCell, const QString& pageCategoryId);
// A price as the package carries it: trimmed, every ".00" removed.
QString ExportPrice(const QString& price);
// The SKU field: each combination with a path once, as price:stock::path; (the prices as the
// package carries them).
QString SkuField(const QList<TCombination>& combinations);
// The alias field: each sale-property value id with the name the seller gave it, "pid:vid:name;"
// (a ":" or ";" in a name written full-width).
QString AliasField(const QList<QPair<QString, QString>>& valueNames);
// The description prepared for a quoted field: no CR or LF, double quotes doubled.
QString DescriptionField(const QString& description);
// The template with its placeholders replaced in their fixed order, every comma then a tab.
QString FillTemplate(const QString& rowTemplate, const TExportValues& values);
// The file's bytes: the byte-order mark, then each line and LF, in UTF-16 little-endian.
QByteArray CsvFileBytes(const QStringList& lines);

// The export job: fetches what each row of the snapshot needs and writes the file once at the end
// (a stopped export writes none). Reports through the job's run log and status text; the page
// cache (when given) serves the property lookups.
TJobResult ExportCsv(const TJobContext& job, const TExportJob& exportJob, TPageCache* cache);

// The message shown while the CSV file is in use.
QString FileInUseMessage();
