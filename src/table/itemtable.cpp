/*
 * Keeps the item table as lists parallel by row: cell lists, packed pages for ColHtml, file bytes
 * for stored cells that openRow reads on first touch, and identities from a counter that is never
 * reset. Public members check the thread, then read and write through cellAt and setCellAt, which
 * bump the revision, unpack the page and keep the folded-caption index current. The public member
 * that made a change then emits the signal covering it. TRowWriter forwards to the private
 * members, so AppendRow's fill body and appendItem write, widen and caption without announcing
 * anything. WriteAttributeColumns places attribute entries into columns by folded caption,
 * widening once per row.
 */
#include "table/itemtable.h"

#include "base/commatext.h"
#include "table/gridjson.h"
#include "table/packedtext.h"

#include <QHash>

#include <QThread>

#include <algorithm>
#include <climits>

// QList::value gives 0 for an index out of range, and no row has id 0 because m_nextId starts at
// 1.
quint64 TRowWriter::Id() const {
    return m_table.m_ids.value(m_row);
}

void TRowWriter::SetCell(int col, const QString& text) {
    m_table.setCellAt(col, m_row, text);
}

void TRowWriter::SetCell(int col, int row, const QString& text) {
    m_table.setCellAt(col, row, text);
}

// Bypasses setCellAt's range check. m_row is the row just appended in both places a writer is
// made, and the revision still grows.
void TRowWriter::SetPackedPage(const TPackedText& packed) {
    ++m_table.m_revision;
    m_table.m_pages[m_row] = packed;
}

QString TRowWriter::Cell(int col, int row) const {
    return m_table.cellAt(col, row);
}

int TRowWriter::ColCount() const {
    return m_table.m_colCount;
}

void TRowWriter::WidenTo(int colCount) {
    m_table.widen(colCount);
}

QList<int> TRowWriter::AttributeColumnsNamed(const QString& folded) const {
    return m_table.attributeColumnsNamed(folded);
}

// Built on demand in one pass over the captions from ColFirstAttribute upward, so every list
// starts ascending. captionChanged and widen then keep it current until ResetGrid or Replace
// clears the flag. An unknown name gives an empty list.
QList<int> TItemTable::attributeColumnsNamed(const QString& folded) const {
    if (!m_captionColumnsValid) {
        m_captionColumns.clear();
        for (int c = ColFirstAttribute; c < m_colCount; ++c)
            m_captionColumns[cellAt(c, 0).toCaseFolded()].append(c);
        m_captionColumnsValid = true;
    }
    return m_captionColumns.value(folded);
}

// When the index is not built, nothing is tracked, and the next lookup builds it from the captions
// as they then stand. A caption that only changes letter case stays in the same list.
void TItemTable::captionChanged(int col, const QString& from, const QString& to) {
    if (!m_captionColumnsValid || col < ColFirstAttribute)
        return;
    const QString oldKey = from.toCaseFolded();
    const QString newKey = to.toCaseFolded();
    if (oldKey == newKey)
        return;
    // If oldKey has no list, operator[] inserts an empty one, which the next lines remove again.
    QList<int>& was = m_captionColumns[oldKey];
    was.removeOne(col);
    if (was.isEmpty())
        m_captionColumns.remove(oldKey);
    QList<int>& now = m_captionColumns[newKey];
    // lower_bound keeps each list ascending, so WriteAttributeColumns hands out a name's columns
    // left to right.
    now.insert(std::lower_bound(now.begin(), now.end(), col), col);
}

// A new table holds just the caption row, so RowCount is 1.
TItemTable::TItemTable(QObject* parent) : QObject(parent) {
    appendRow(FixedCaptions());
}

// The page is packed into m_pages and blanked in the cells. Each parallel list gets one entry so
// indexes stay aligned. The id counter is never reset, so ids are not reused, even after ResetGrid
// or Replace.
void TItemTable::appendRow(QStringList cells) {
    TPackedText page;
    if (ColHtml < cells.size()) {
        page = PackedText::Pack(cells[ColHtml]);
        cells[ColHtml].clear();
    }
    m_rows.append(std::move(cells));
    m_pages.append(std::move(page));
    m_storedCells.append(QByteArray());
    m_ids.append(m_nextId++);
}

// Empty bytes mean nothing is left to read: the row either had no stored cells or was opened
// before. Clearing the bytes after the read makes this run at most once per row.
void TItemTable::openRow(int row) const {
    QByteArray& stored = m_storedCells[row];
    if (stored.isEmpty())
        return;
    ReadStoredCells(stored, m_rows[row], m_colCount);
    stored = QByteArray();
}

void TItemTable::ownThread() const {
    // One writer: the table belongs to the thread it lives on (the core's). A job hands out values
    // (TJobOutput) instead of touching the table.
    Q_ASSERT_X(QThread::currentThread() == thread(), "TItemTable", "used from a thread other than its own");
}

int TItemTable::RowCount() const {
    ownThread();
    return int(m_rows.size());
}

int TItemTable::ColCount() const {
    ownThread();
    return m_colCount;
}

// ColHtml is unpacked on every read and never comes from the cells. Only columns KeptAsStored
// force the row open. A cell past a short row's end reads as empty.
QString TItemTable::cellAt(int col, int row) const {
    if (row < 0 || row >= m_rows.size() || col < 0 || col >= m_colCount)
        return {};
    if (col == ColHtml)
        return PackedText::Unpack(m_pages[row]);
    if (KeptAsStored(col))
        openRow(row);
    const QStringList& cells = m_rows[row];
    return col < cells.size() ? cells[col] : QString();
}

void TItemTable::setCellAt(int col, int row, const QString& text) {
    if (row < 0 || row >= m_rows.size() || col < 0 || col >= m_colCount)
        return;
    ++m_revision;
    if (col == ColHtml) {
        m_pages[row] = PackedText::Pack(text);
        return;
    }
    if (KeptAsStored(col))
        openRow(row);
    QStringList& cells = m_rows[row];
    // An empty text past the row's end leaves the row short instead of padding it, since missing
    // cells already read as empty.
    if (col >= cells.size()) {
        if (text.isEmpty())
            return;
        cells.resize(col + 1);
    }
    // captionChanged runs before the overwrite because it needs the old caption to find the
    // column's current list.
    if (row == 0)
        captionChanged(col, cells[col], text);
    cells[col] = text;
}

// Never narrows. Once the index exists, new columns go under the empty key, since their captions
// are empty until written. The std::max keeps fixed columns out of it. During AppendItems, m_batch
// holds back the signal, and AppendItems sends one afterwards.
void TItemTable::widen(int colCount) {
    if (colCount <= m_colCount)
        return;
    if (m_captionColumnsValid) {
        // New columns have empty captions.
        QList<int>& unnamed = m_captionColumns[QString()];
        for (int c = std::max(m_colCount, int(ColFirstAttribute)); c < colCount; ++c)
            unnamed.append(c);
    }
    m_colCount = colCount;
    ++m_revision;
    if (!m_batch)
        emit columnCountChanged(m_colCount);
}

QString TItemTable::Cell(int col, int row) const {
    ownThread();
    return cellAt(col, row);
}

bool TItemTable::SetCell(int col, int row, const QString& text) {
    ownThread();
    // Repeats setCellAt's bounds check so a miss can return false instead of being dropped
    // silently.
    if (row < 0 || row >= m_rows.size() || col < 0 || col >= m_colCount)
        return false;
    setCellAt(col, row, text);
    emit cellsChanged(row, row, col, col);
    return true;
}

// Id 0 is never given out, so it is refused without a search. Otherwise this is a linear search of
// m_ids.
int TItemTable::rowOfId(quint64 id) const {
    if (id == 0)
        return -1;
    const qsizetype at = m_ids.indexOf(id);
    return at >= 0 ? int(at) : -1;
}

quint64 TItemTable::RowId(int row) const {
    ownThread();
    return m_ids.value(row);
}

int TItemTable::RowOfId(quint64 id) const {
    ownThread();
    return rowOfId(id);
}

QString TItemTable::CellOfRow(quint64 id, int col) const {
    ownThread();
    // A gone row gives -1, which cellAt treats as outside the table and answers with empty text.
    return cellAt(col, rowOfId(id));
}

bool TItemTable::SetCellOfRow(quint64 id, int col, const QString& text) {
    ownThread();
    const int row = rowOfId(id);
    if (row < 0 || col < 0 || col >= m_colCount)
        return false;
    setCellAt(col, row, text);
    emit cellsChanged(row, row, col, col);
    return true;
}

TItemTable::TSelectionCount TItemTable::SelectionCount() const {
    ownThread();
    TSelectionCount count;
    // The caption row is not an item, so a table of captions only gives 0 items.
    count.items = int(m_rows.size()) - 1;
    for (int r = 1; r < m_rows.size(); ++r)
        count.selected += IsSelectedMark(cellAt(ColSelect, r)) ? 1 : 0;
    return count;
}

QList<TRowCopy> TItemTable::SelectedRows() const {
    ownThread();
    QList<TRowCopy> rows;
    for (int r = 1; r < m_rows.size(); ++r) {
        if (IsSelectedMark(cellAt(ColSelect, r)))
            rows.append(RowCopy(r));
    }
    return rows;
}

bool TItemTable::EditRow(quint64 id, const TItemEdit& edit) {
    ownThread();
    const int row = rowOfId(id);
    // row < 1 refuses both a gone identity (-1) and the caption row. An empty ColNo marks a row as
    // not usable.
    if (row < 1 || cellAt(ColNo, row).isEmpty())
        return false;
    const std::pair<int, const std::optional<QString>*> parts[] = {{ColTitle, &edit.Title},
                                                                   {ColCategory, &edit.Category},
                                                                   {ColPrice, &edit.Price},
                                                                   {ColDelivery, &edit.Delivery},
                                                                   {ColLocalDetail, &edit.LocalDetail}};
    // Only the parts the edit holds a value for are written, yet the signal below covers ColTitle
    // to ColLocalDetail whatever was set.
    for (const auto& [col, value] : parts)
        if (*value)
            setCellAt(col, row, **value);
    emit cellsChanged(row, row, ColTitle, ColLocalDetail);
    return true;
}

int TItemTable::SetCellOfSelectedRows(int col, const QString& text) {
    ownThread();
    int changed = 0;
    for (int r = 1; r < m_rows.size(); ++r)
        if (IsSelectedMark(cellAt(ColSelect, r))) {
            setCellAt(col, r, text);
            ++changed;
        }
    if (changed > 0)
        emit cellsChanged(1, int(m_rows.size()) - 1, col, col);
    return changed;
}

bool TItemTable::SetColumnFromFirstRow(int col, const QStringList& values) {
    ownThread();
    // Checked before anything is written. With RowCount 4 (three data rows), up to three values
    // are accepted, going to rows 1 to 3.
    if (values.size() > m_rows.size() - 1)
        return false;
    for (int i = 0; i < values.size(); ++i)
        setCellAt(col, i + 1, values[i]);
    if (!values.isEmpty())
        emit cellsChanged(1, int(values.size()), col, col);
    return true;
}

quint64 TItemTable::Revision() const {
    ownThread();
    return m_revision;
}

void TItemTable::ResetGrid() {
    ownThread();
    m_rows.clear();
    m_pages.clear();
    m_storedCells.clear();
    m_ids.clear();
    // Captions revert to the fixed ones, so the caption index is dropped. The id counter carries
    // on, so old ids find no row.
    m_colCount = ColFixedCount;
    m_captionColumnsValid = false;
    appendRow(FixedCaptions());
    ++m_revision;
    emit tableReset(1, m_colCount);
}

int TItemTable::AppendRow(const std::function<void(TRowWriter&)>& fill) {
    ownThread();
    const int r = int(m_rows.size());
    appendRow(QStringList());
    // ColNo holds the row's index, which is also its item number because row 0 is the captions.
    // The mark is set before fill, so fill may change it.
    setCellAt(ColNo, r, QString::number(r));
    setCellAt(ColSelect, r, MarkSelected);
    if (fill) {
        TRowWriter writer(*this, r);
        fill(writer);
    }
    emit rowsAppended(r, r);
    // The body may have named attribute columns in the caption row.
    if (m_colCount > ColFirstAttribute)
        emit cellsChanged(0, 0, ColFirstAttribute, m_colCount - 1);
    return r;
}

void TItemTable::appendItem(const TItemValues& item) {
    const int r = int(m_rows.size());
    appendRow(QStringList());
    setCellAt(ColNo, r, QString::number(r));
    setCellAt(ColSelect, r, MarkSelected);
    TRowWriter row(*this, r);
    row.SetCell(ColTitle, item.title);
    row.SetCell(ColCategory, item.category);
    row.SetCell(ColPrice, item.price);
    row.SetCell(ColDelivery, item.delivery);
    // The packed page is used only when no plain page comes with the item; otherwise SetCell packs
    // item.page through setCellAt.
    if (item.page.isEmpty() && !item.packedPage.isEmpty())
        row.SetPackedPage(item.packedPage);
    else
        row.SetCell(ColHtml, item.page);
    row.SetCell(ColLink, item.link);
    row.SetCell(ColWatermark, item.watermark);
    row.SetCell(ColDetail, item.detail);
    // The attributes go into their columns and are also kept whole as comma text in ColProps.
    WriteAttributeColumns(row, item.attributes);
    row.SetCell(ColProps, ToCommaText(item.attributes));
}

int TItemTable::AppendItems(const QList<TItemValues>& items) {
    ownThread();
    const int first = int(m_rows.size());
    if (items.isEmpty())
        return first;
    const int colsBefore = m_colCount;
    // With m_batch set, each widen inside WriteAttributeColumns stays silent. One
    // columnCountChanged is sent if the width moved, before rowsAppended.
    m_batch = true;
    for (const TItemValues& item : items)
        appendItem(item);
    m_batch = false;
    if (m_colCount != colsBefore)
        emit columnCountChanged(m_colCount);
    emit rowsAppended(first, int(m_rows.size()) - 1);
    // The items may have named attribute columns in the caption row.
    if (m_colCount > ColFirstAttribute)
        emit cellsChanged(0, 0, ColFirstAttribute, m_colCount - 1);
    return first;
}

int TItemTable::WriteCells(const QList<TCellWrite>& writes) {
    ownThread();
    int written = 0;
    int firstRow = INT_MAX, lastRow = -1, firstCol = INT_MAX, lastCol = -1;
    for (const TCellWrite& write : writes) {
        const int row = rowOfId(write.Row);
        if (row < 0 || write.Col < 0 || write.Col >= m_colCount)
            continue;
        // Over acts as a compare-and-set: the write goes through only while the cell still holds
        // the expected text.
        if (write.Over && cellAt(write.Col, row) != *write.Over)
            continue;
        setCellAt(write.Col, row, write.Text);
        ++written;
        // The announcement is the bounding box of the written cells. Writes at (row 2, col 5) and
        // (row 7, col 3) announce rows 2–7 by cols 3–5, including cells not written.
        firstRow = std::min(firstRow, row);
        lastRow = std::max(lastRow, row);
        firstCol = std::min(firstCol, write.Col);
        lastCol = std::max(lastCol, write.Col);
    }
    if (written > 0)
        emit cellsChanged(firstRow, lastRow, firstCol, lastCol);
    return written;
}

bool TItemTable::StringGridDel(int row) {
    ownThread();
    if (row < 1 || row >= m_rows.size())
        return false;
    // All four lists lose the same index so they stay aligned, and identities move with their
    // rows.
    m_rows.removeAt(row);
    m_pages.removeAt(row);
    m_storedCells.removeAt(row);
    m_ids.removeAt(row);
    ++m_revision;
    // Deleting row 3 of rows 1 to 5 turns old rows 4 and 5 into 3 and 4, with ColNo "3" and "4".
    for (int i = row; i < m_rows.size(); ++i)
        setCellAt(ColNo, i, QString::number(i));
    emit rowRemoved(row);
    // After deleting the last row there are no rows below to announce.
    if (row < m_rows.size())
        emit cellsChanged(row, int(m_rows.size()) - 1, ColNo, ColNo);
    return true;
}

int TItemTable::DeleteSelectedRows() {
    ownThread();
    int kept = 1, removed = 0;
    QList<int> firstRows, counts;
    // A single pass compacts the table: kept rows slide down to `kept`, and deleted ones are
    // recorded as runs by their original index. With rows 1–6 and rows 2, 3 and 5 selected, this
    // gives firstRows [2, 5], counts [2, 1], and kept ends at 4.
    for (int r = 1; r < m_rows.size(); ++r) {
        if (IsSelectedMark(cellAt(ColSelect, r))) {
            ++removed;
            if (!firstRows.isEmpty() && firstRows.last() + counts.last() == r)
                ++counts.last();
            else {
                firstRows.append(r);
                counts.append(1);
            }
            continue;
        }
        if (kept != r) {
            // Here kept < r, and row r is not read again, so moving from it is harmless.
            m_rows[kept] = std::move(m_rows[r]);
            m_pages[kept] = std::move(m_pages[r]);
            m_storedCells[kept] = std::move(m_storedCells[r]);
            m_ids[kept] = m_ids[r];
        }
        ++kept;
    }
    if (removed == 0)
        return 0;
    m_rows.resize(kept);
    m_pages.resize(kept);
    m_storedCells.resize(kept);
    m_ids.resize(kept);
    // Rows above the first deleted one keep their numbers, so renumbering starts there.
    for (int r = firstRows.first(); r < kept; ++r)
        setCellAt(ColNo, r, QString::number(r));
    ++m_revision;
    // The view removes the runs and keeps its columns' widths and its scroll position.
    emit rowsDeleted(firstRows, counts);
    if (firstRows.first() < kept)
        emit cellsChanged(firstRows.first(), kept - 1, ColNo, ColNo);
    return removed;
}

void TItemTable::SelectAll() {
    ownThread();
    if (m_rows.size() < 2)
        return;
    for (int r = 1; r < m_rows.size(); ++r)
        setCellAt(ColSelect, r, MarkSelected);
    emit cellsChanged(1, int(m_rows.size()) - 1, ColSelect, ColSelect);
}

void TItemTable::InvertSelection() {
    ownThread();
    if (m_rows.size() < 2)
        return;
    for (int r = 1; r < m_rows.size(); ++r)
        setCellAt(ColSelect, r, cellAt(ColSelect, r).isEmpty() ? MarkSelected : MarkUnselected);
    emit cellsChanged(1, int(m_rows.size()) - 1, ColSelect, ColSelect);
}

int TItemTable::MarkRows(const QList<int>& rows, bool selected, bool flip) {
    ownThread();
    // first starts at RowCount and last at 0 so min and max settle on the rows actually marked. A
    // row listed twice is written and counted twice.
    int marked = 0, first = int(m_rows.size()), last = 0;
    for (const int r : rows) {
        if (r < 1 || r >= m_rows.size())
            continue;
        const bool on = flip ? cellAt(ColSelect, r).isEmpty() : selected;
        setCellAt(ColSelect, r, on ? MarkSelected : MarkUnselected);
        first = std::min(first, r);
        last = std::max(last, r);
        ++marked;
    }
    if (marked > 0)
        emit cellsChanged(first, last, ColSelect, ColSelect);
    return marked;
}

bool TItemTable::ToggleMark(int row) {
    ownThread();
    if (row < 1 || row >= m_rows.size())
        return false;
    setCellAt(ColSelect, row, cellAt(ColSelect, row) == MarkSelected ? MarkUnselected : MarkSelected);
    emit cellsChanged(row, row, ColSelect, ColSelect);
    return true;
}

bool TItemTable::IsUsableRow(int row) const {
    ownThread();
    return row >= 1 && row < m_rows.size() && !cellAt(ColNo, row).isEmpty();
}

QStringList TItemTable::RowCells(int row) const {
    TRowCopy copy = RowCopy(row);
    // RowCopy leaves the page cell empty and keeps the page packed, so it is unpacked here.
    copy.Cells[ColHtml] = PackedText::Unpack(copy.PackedPage);
    return copy.Cells;
}

TRowCopy TItemTable::RowCopy(int row) const {
    // The stored cells are read into the copy alone: a job's copies of a whole table leave the
    // table as light as it was.
    TRowCopy copy = RowAsStored(row);
    // The stored bytes are read into the copy's cells only, and m_storedCells stays as it was,
    // unlike with openRow.
    if (!copy.StoredCells.isEmpty()) {
        ReadStoredCells(copy.StoredCells, copy.Cells, m_colCount);
        copy.StoredCells = QByteArray();
    }
    return copy;
}

namespace {

// Shared by the table and the snapshot. A missing row gives colCount empty cells, Id 0, no page
// and no stored bytes. resize pads short rows.
TRowCopy storedRow(const QList<QStringList>& rows, const QList<TPackedText>& pages,
                   const QList<QByteArray>& storedCells, const QList<quint64>& ids, int colCount, int row) {
    const bool exists = row >= 0 && row < rows.size();
    TRowCopy copy;
    copy.Cells = exists ? rows[row] : QStringList();
    copy.Cells.resize(colCount);
    if (exists) {
        copy.Id = ids[row];
        copy.PackedPage = pages[row];
        copy.StoredCells = storedCells[row];
    }
    return copy;
}

} // namespace

TRowCopy TItemTable::RowAsStored(int row) const {
    ownThread();
    return storedRow(m_rows, m_pages, m_storedCells, m_ids, m_colCount, row);
}

TRowCopy TTableSnapshot::RowAsStored(int row) const {
    return storedRow(m_rows, m_pages, m_storedCells, m_ids, m_colCount, row);
}

// Nothing is opened: stored bytes go into the snapshot as they are, for the save to write
// unchanged.
TTableSnapshot TItemTable::StoredSnapshot() const {
    ownThread();
    TTableSnapshot snapshot;
    snapshot.m_rows = m_rows;
    snapshot.m_pages = m_pages;
    snapshot.m_storedCells = m_storedCells;
    snapshot.m_ids = m_ids;
    snapshot.m_colCount = m_colCount;
    return snapshot;
}

QList<QStringList> TItemTable::Snapshot() const {
    ownThread();
    QList<QStringList> rows;
    rows.reserve(m_rows.size());
    // RowCells unpacks every page and reads every row's stored cells into the copies.
    for (int r = 0; r < m_rows.size(); ++r)
        rows.append(RowCells(r));
    return rows;
}

void TItemTable::Replace(const QList<QStringList>& rows, int colCount) {
    ownThread();
    // With -1, the width is the longest row, but never below ColFixedCount. Rows of 5 and 20 cells
    // give 20 when ColFixedCount is smaller.
    if (colCount < 0) {
        colCount = ColFixedCount;
        for (const QStringList& cells : rows)
            colCount = std::max(colCount, int(cells.size()));
    }
    QList<QStringList> kept;
    QList<TPackedText> pages;
    kept.reserve(rows.size());
    pages.reserve(rows.size());
    for (const QStringList& cells : rows) {
        kept.append(cells);
        // The page is packed while its text is blanked in the kept copy.
        pages.append(ColHtml < cells.size() ? PackedText::Pack(cells[ColHtml]) : TPackedText());
        if (ColHtml < cells.size())
            kept.last()[ColHtml].clear();
    }
    Replace(std::move(kept), colCount, std::move(pages));
}

void TItemTable::Replace(QList<QStringList>&& rows, int colCount, QList<TPackedText>&& packedPages,
                         QList<QByteArray>&& storedCells) {
    ownThread();
    m_rows = std::move(rows);
    m_pages = std::move(packedPages);
    // Short or empty page and stored lists are padded to the row count, so all lists stay
    // parallel.
    m_pages.resize(m_rows.size());
    m_storedCells = std::move(storedCells);
    m_storedCells.resize(m_rows.size());
    for (QStringList& cells : m_rows) {
        if (cells.size() > colCount)
            cells.resize(colCount);
        if (ColHtml < cells.size())
            cells[ColHtml].clear();
    }
    // An empty load still gets a row 0, so a caption row always exists.
    if (m_rows.isEmpty()) {
        m_rows.append(QStringList());
        m_pages.append(TPackedText());
        m_storedCells.append(QByteArray());
    }
    m_ids.clear();
    // Fresh ids come from the running counter, so ids handed out before the load find no row.
    for (qsizetype r = 0; r < m_rows.size(); ++r)
        m_ids.append(m_nextId++);
    ++m_revision;
    m_colCount = colCount;
    // Captions came from the file, so the index is rebuilt on the next lookup.
    m_captionColumnsValid = false;
    emit tableReset(int(m_rows.size()), m_colCount);
}

void WriteAttributeColumns(TRowWriter& row, const QStringList& entries) {
    // Each value goes under the attribute column of its own name (letter case ignored), so rows of
    // different items line up; a name the table has no column for yet gets a new column at the end.
    // A name that comes twice in one item takes the next column of that name, so no value is lost.
    // The places are worked out first and the table widened once: a page with thousands of
    // attributes costs no more per attribute than one with ten.
    struct TPlace {
        int col;
        bool isNew;
        qsizetype colon; // where the entry's name ends, or -1: no name
    };
    QList<TPlace> places;
    places.reserve(entries.size());
    QHash<QString, QList<int>> columnsOf; // by folded name, as the table had them
    QHash<QString, int> usedOf;           // by folded name, how many this row has taken
    // New columns start at the current width, never before ColFirstAttribute.
    int next = std::max(row.ColCount(), int(ColFirstAttribute));
    for (const QString& e : entries) {
        const qsizetype colon = e.indexOf(QLatin1Char(':'));
        // An entry without a colon has the empty key, which also matches the empty captions that
        // widen files under the empty key.
        const QString key = (colon >= 0 ? e.left(colon) : QString()).toCaseFolded();
        auto known = columnsOf.find(key);
        if (known == columnsOf.end())
            known = columnsOf.insert(key, row.AttributeColumnsNamed(key));
        // usedOf picks the next existing column of the name. With entries "Color:red" and
        // "color:blue" and one "color" column at 14, the first takes 14 (used 0) and the second,
        // with used 1 ≥ 1, takes a new column.
        const int used = usedOf[key]++;
        places.append(used < known->size() ? TPlace{known->at(used), false, colon}
                                           : TPlace{next++, true, colon});
    }
    // Widening comes before any write because setCellAt ignores a column at or past ColCount.
    row.WidenTo(next);
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QString& e = entries[i];
        const TPlace& place = places[i];
        if (place.isNew)
            row.SetCell(place.col, 0, place.colon >= 0 ? e.left(place.colon) : QString());
        // The value is everything after the first colon, so "a:b:c" gives name "a" and value
        // "b:c".
        row.SetCell(place.col, place.colon >= 0 ? e.mid(place.colon + 1) : e);
    }
}
