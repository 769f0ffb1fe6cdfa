#pragma once

#include "table/itemvalues.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class TItemTable;

// An edit of many items at once: their titles, prices and category, each part only when given.
struct TBatchEdit {
    // Titles, in this order: every occurrence of Replace becomes ReplaceWith; every RemoveWords
    // word goes; then Prefix and Suffix are added (not again to a title that has them already).
    QString Replace;
    QString ReplaceWith;
    QStringList RemoveWords;
    QString Prefix;
    QString Suffix;
    // Prices: price × PriceFactor + PriceAdd, then rounded, written with two decimals. A price
    // that is no number (empty, "面议") is left as it is.
    std::optional<double> PriceFactor;
    std::optional<double> PriceAdd;
    enum class TRounding {
        None,
        Jiao9, // the nearest price ending in .90 (12.34 → 11.90, 12.50 → 12.90)
        Fen99, // the nearest price ending in .99
        Yuan,  // the nearest whole yuan
    };
    TRounding Rounding = TRounding::None;
    // The Taobao category id (商品分类).
    std::optional<QString> CategoryId;

    bool ChangesTitles() const;
    bool ChangesPrices() const;
    bool IsEmpty() const;
};

// The price under the edit's price parts; nothing for a text that is no price.
std::optional<QString> BatchPrice(const QString& price, const TBatchEdit& edit);
// The title under the edit's title parts.
QString BatchTitle(const QString& title, const TBatchEdit& edit);

// One cell the batch changes: the row (by identity), its number as it stood, the column, and the
// text before and after.
struct TBatchChange {
    quint64 Row = 0;
    int RowNumber = 0;
    int Col = 0;
    QString From;
    QString To;
};

// What the edit changes in the usable rows given (table indexes; rows that are not usable are
// passed by), in row then column order; cells the edit leaves as they are are not listed.
QList<TBatchChange> PlanBatchEdit(const TItemTable& table, const QList<int>& rows, const TBatchEdit& edit);
// The writes that make the changes (each only over the text it was planned from), and those that
// undo them (each only over the text the batch wrote, so a cell changed since keeps that change).
QList<TCellWrite> BatchWrites(const QList<TBatchChange>& changes);
QList<TCellWrite> BatchUndoWrites(const QList<TBatchChange>& changes);

// Row numbers as a seller writes them ("1-5,8"): each number or range, in order, without repeats.
// Nothing on anything else, or on a number outside 1..`last`.
std::optional<QList<int>> ParseRowRanges(const QString& text, int last);
