#pragma once

#include "base/itemcolumns.h"
#include "table/packedtext.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// The values that pass between the jobs and the item table and link list, which the jobs never
// touch: what a job reads (a copy of a row taken when it started) and what it hands out (an item,
// a cell write, a link) for the owner of the table and the list to apply by their own rules, on
// their own thread.

// One item as a search hands it out: its cells, its page and its attribute entries.
struct TItemValues {
    QString title;
    QString category;
    QString price;
    QString delivery;
    QString detail; // the description
    QString page;
    TPackedText packedPage; // the page packed, in place of `page` when that is empty
    QString link;
    QString watermark;
    QStringList attributes; // "name:value" entries
};

// A copy of one row with its identity. The page (ColHtml) stays packed until it is asked for.
struct TRowCopy {
    quint64 Id = 0;
    QStringList Cells;      // padded to ColCount; the page's cell is empty here (see Cell)
    TPackedText PackedPage; // the page, packed
    // Only in a copy made by TItemTable::RowAsStored: cells not read since the load, as the file
    // held them (TGridJson::storedCells); their cells are empty in Cells.
    QByteArray StoredCells;
    QString Cell(int col) const;
};

// A change of the parts of an item that the editor and `tovrel-cli edit` change; a part without a
// value stays as it is.
struct TItemEdit {
    std::optional<QString> Title;       // ColTitle
    std::optional<QString> Category;    // ColCategory
    std::optional<QString> Price;       // ColPrice
    std::optional<QString> Delivery;    // ColDelivery
    std::optional<QString> LocalDetail; // ColLocalDetail, the edited description
};

// A write of one cell of the row with identity `Row` (wherever that row then stands; nowhere when
// it is gone). With `Over`, only over that text: a cell the seller changed after the job took its
// copy keeps the seller's text.
struct TCellWrite {
    quint64 Row = 0;
    int Col = 0;
    QString Text;
    std::optional<QString> Over;
};

// Where a job hands out what it made, from any of its threads. The owner of the table and the link
// list applies each value on their thread, in the order handed out.
class TJobOutput {
  public:
    virtual ~TJobOutput() = default;
    // An item, appended to the table as one row.
    virtual void Item(TItemValues item) = 0;
    // A cell of a row the job holds by its identity.
    virtual void Cell(TCellWrite write) = 0;
    // A link for the link list (appended unless it is listed already).
    virtual void Link(QString link) = 0;
};
