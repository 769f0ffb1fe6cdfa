/*
 * Returns a cell of the row copy; ColHtml unpacks the page, and an out-of-range column gives empty
 * text.
 */
#include "table/itemvalues.h"

QString TRowCopy::Cell(int col) const {
    return col == ColHtml ? PackedText::Unpack(PackedPage) : Cells.value(col);
}
