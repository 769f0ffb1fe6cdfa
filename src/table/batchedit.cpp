/*
 * Applies one batch edit to many rows of an item table. BatchTitle and BatchPrice work out a
 * single cell's new text. PlanBatchEdit reads the table and lists each changed cell with its text
 * before and after. BatchWrites and BatchUndoWrites then turn that one plan into writes that apply
 * it or reverse it. ParseRowRanges turns the row numbers a user types into the list of rows to
 * edit.
 */
#include "table/batchedit.h"

#include "table/itemtable.h"

#include <QRegularExpression>
#include <QSet>

#include <cmath>

bool TBatchEdit::ChangesTitles() const {
    return !Replace.isEmpty() || !RemoveWords.isEmpty() || !Prefix.isEmpty() || !Suffix.isEmpty();
}

bool TBatchEdit::ChangesPrices() const {
    return PriceFactor.has_value() || PriceAdd.has_value() || Rounding != TRounding::None;
}

bool TBatchEdit::IsEmpty() const {
    return !ChangesTitles() && !ChangesPrices() && !CategoryId.has_value();
}

QString BatchTitle(const QString& title, const TBatchEdit& edit) {
    QString text = title;
    if (!edit.Replace.isEmpty())
        text.replace(edit.Replace, edit.ReplaceWith);
    for (const QString& word : edit.RemoveWords)
        if (!word.isEmpty())
            text.remove(word);
    // For example, removing "T恤" from "红色 T恤 新款" leaves "红色  新款", which becomes "红色 新款".
    if (!edit.RemoveWords.isEmpty()) {
        // Removing words leaves their spaces behind: runs of spaces become one.
        static const QRegularExpression spaces(QStringLiteral(" {2,}"));
        text.replace(spaces, QStringLiteral(" "));
        text = text.trimmed();
    }
    // The startsWith and endsWith checks keep a repeated batch from stacking the prefix or suffix
    // twice.
    if (!edit.Prefix.isEmpty() && !text.startsWith(edit.Prefix))
        text.prepend(edit.Prefix);
    if (!edit.Suffix.isEmpty() && !text.endsWith(edit.Suffix))
        text.append(edit.Suffix);
    return text;
}

namespace {

// The nearest value ending in `ending` (0.9 or 0.99) to `v`, ties upwards, never below the ending.
double nearestEnding(double v, double ending) {
    // For 12.34 with ending 0.9: below is 11.9 and above is 12.9, and 11.9 is nearer. For 12.5 the
    // result is 12.9, and an exact tie also goes up because the comparison is strict. For 0.3,
    // below is -0.1, which the final max raises to 0.9.
    const double below = std::floor(v - ending) + ending;
    const double above = below + 1;
    const double nearest = (v - below) < (above - v) ? below : above;
    return std::max(nearest, ending);
}

} // namespace

std::optional<QString> BatchPrice(const QString& price, const TBatchEdit& edit) {
    bool ok = false;
    // Surrounding spaces are ignored. Text such as "面议", an empty cell, or a non-finite number
    // produces no result.
    const double value = price.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    // A missing factor acts as 1 and a missing addend as 0.
    double v = value * edit.PriceFactor.value_or(1.0) + edit.PriceAdd.value_or(0.0);
    // Whole fen first, so that 12.899999 is 12.90 before it is rounded to an ending.
    v = std::round(v * 100) / 100;
    switch (edit.Rounding) {
    case TBatchEdit::TRounding::None:
        break;
    case TBatchEdit::TRounding::Jiao9:
        v = nearestEnding(v, 0.9);
        break;
    case TBatchEdit::TRounding::Fen99:
        v = nearestEnding(v, 0.99);
        break;
    case TBatchEdit::TRounding::Yuan:
        // A price under half a yuan would round to 0, so Yuan rounding gives at least 1.
        v = std::max(1.0, std::round(v));
        break;
    }
    // A price is never below one fen.
    v = std::max(v, 0.01);
    return QString::number(v, 'f', 2);
}

QList<TBatchChange> PlanBatchEdit(const TItemTable& table, const QList<int>& rows, const TBatchEdit& edit) {
    QList<TBatchChange> changes;
    for (const int row : rows) {
        if (!table.IsUsableRow(row))
            continue;
        // The change is listed only when the new text differs from the cell as it stands.
        // Re-running the same edit therefore plans nothing.
        const auto change = [&](int col, const QString& to) {
            const QString from = table.Cell(col, row);
            if (to != from)
                changes.append({table.RowId(row), row, col, from, to});
        };
        if (edit.ChangesTitles())
            change(ColTitle, BatchTitle(table.Cell(ColTitle, row), edit));
        if (edit.CategoryId)
            change(ColCategory, edit.CategoryId->trimmed());
        if (edit.ChangesPrices())
            if (const std::optional<QString> price = BatchPrice(table.Cell(ColPrice, row), edit))
                change(ColPrice, *price);
    }
    return changes;
}

QList<TCellWrite> BatchWrites(const QList<TBatchChange>& changes) {
    QList<TCellWrite> writes;
    writes.reserve(changes.size());
    for (const TBatchChange& c : changes)
        writes.append({c.Row, c.Col, c.To, c.From});
    return writes;
}

QList<TCellWrite> BatchUndoWrites(const QList<TBatchChange>& changes) {
    QList<TCellWrite> writes;
    writes.reserve(changes.size());
    // Undo swaps To and From, so each cell goes back only where it still holds the batch's text.
    for (const TBatchChange& c : changes)
        writes.append({c.Row, c.Col, c.From, c.To});
    return writes;
}

std::optional<QList<int>> ParseRowRanges(const QString& text, int last) {
    // At most nine digits, so toInt never overflows int.
    static const QRegularExpression part(QStringLiteral("^\\s*(\\d{1,9})\\s*(?:-\\s*(\\d{1,9})\\s*)?$"));
    QList<int> rows;
    QSet<int> taken;
    const QStringList parts = text.split(QLatin1Char(','));
    for (const QString& p : parts) {
        const QRegularExpressionMatch m = part.match(p);
        if (!m.hasMatch())
            return std::nullopt;
        const int from = m.captured(1).toInt();
        const int to = m.captured(2).isEmpty() ? from : m.captured(2).toInt();
        // Rejects 0, reversed ranges such as "5-3", and numbers past last. With last = 5,
        // "1-3,2,5" gives 1, 2, 3, 5.
        if (from < 1 || to < from || to > last)
            return std::nullopt;
        for (int r = from; r <= to; ++r)
            if (!taken.contains(r)) {
                taken.insert(r);
                rows.append(r);
            }
    }
    if (rows.isEmpty())
        return std::nullopt;
    return rows;
}
