#include "app/itemtablemodel.h"

#include "base/htmltext.h"
#include "table/itemtable.h"

#include <QRegularExpression>

#include <algorithm>

TItemTableModel::TItemTableModel(const TItemTable* table, QObject* parent)
    : QAbstractTableModel(parent), m_table(table), m_rows(table->RowCount()), m_cols(table->ColCount()) {
    connect(table, &TItemTable::rowsAppended, this, &TItemTableModel::onRowsAppended);
    connect(table, &TItemTable::rowRemoved, this, &TItemTableModel::onRowRemoved);
    connect(table, &TItemTable::rowsDeleted, this, &TItemTableModel::onRowsDeleted);
    connect(table, &TItemTable::tableReset, this, &TItemTableModel::onTableReset);
    connect(table, &TItemTable::columnCountChanged, this, &TItemTableModel::onColumnCountChanged);
    connect(table, &TItemTable::cellsChanged, this, &TItemTableModel::onCellsChanged);
}

int TItemTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_rows;
}

int TItemTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_cols;
}

QVariant TItemTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || !m_table)
        return {};
    // An edit in place starts from the stored text.
    if (role == Qt::EditRole)
        return m_table->Cell(index.column(), index.row());
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    QString text = m_table->Cell(index.column(), index.row());
    // A cell may hold a whole page; a view only needs its first screenful.
    if (text.size() > 1000)
        text.truncate(1000);
    text = ShownCellText(index.column(), text);
    // A tooltip for a text too long to read in its column (a title), the caption row aside.
    if (role == Qt::ToolTipRole)
        return index.row() > 0 && text.size() > 20 ? QVariant(text) : QVariant();
    return text;
}

QString TItemTableModel::ShownCellText(int col, const QString& stored) {
    // References the page wrote ("&nbsp;", "&amp;") read as the characters they stand for.
    QString text = stored.contains(QLatin1Char('&')) ? DecodeHtmlEntities(stored) : stored;
    if (col != ColDelivery)
        return text;
    // The delivery's parts ("from-to;carriage;time") without the ones the marketplace left empty
    // or wrote as null: a delivery with no data shows empty.
    QStringList shown;
    const QStringList parts = text.split(QLatin1Char(';'));
    for (qsizetype i = 0; i < parts.size(); ++i) {
        QString part = parts[i];
        part.remove(QStringLiteral("null"));
        part = part.trimmed();
        if (i == 0) {
            QStringList ends = part.split(QLatin1Char('-'));
            ends.removeAll(QString());
            part = ends.join(QLatin1Char('-'));
        }
        if (!part.isEmpty())
            shown.append(part);
    }
    return shown.join(QLatin1Char(';'));
}

std::optional<double> TItemTableModel::SortNumber(const QString& shown) {
    static const QRegularExpression number(
        QStringLiteral(R"(^\s*[¥￥]?\s*(\d{1,3}(?:,\d{3})+(?:\.\d+)?|\d+(?:\.\d+)?|\.\d+)\s*)"
                       R"((?:[-~－～—]\s*[¥￥]?\s*(?:\d{1,3}(?:,\d{3})+(?:\.\d+)?|\d+(?:\.\d+)?)\s*)?$)"));
    if (shown.isEmpty() || shown.size() > 64)
        return std::nullopt;
    const QRegularExpressionMatch m = number.match(shown);
    if (!m.hasMatch())
        return std::nullopt;
    bool ok = false;
    const double value = m.captured(1).remove(QLatin1Char(',')).toDouble(&ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

Qt::ItemFlags TItemTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    // A usable row's title and price edit in place; every other cell through the editor or the
    // commands.
    const bool editable = m_writer && index.row() > 0 &&
                          (index.column() == ColTitle || index.column() == ColPrice) && m_table &&
                          m_table->IsUsableRow(index.row());
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | (editable ? Qt::ItemIsEditable : Qt::NoItemFlags);
}

bool TItemTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable))
        return false;
    // The table announces the change itself (dataChanged follows from it).
    return m_writer(index.row(), index.column(), value.toString());
}

void TItemTableModel::onRowsAppended(int first, int last) {
    Q_UNUSED(first);
    if (last < m_rows)
        return;
    beginInsertRows(QModelIndex(), m_rows, last);
    m_rows = last + 1;
    endInsertRows();
}

void TItemTableModel::onRowRemoved(int row) {
    if (row < 0 || row >= m_rows)
        return;
    beginRemoveRows(QModelIndex(), row, row);
    --m_rows;
    endRemoveRows();
}

void TItemTableModel::onRowsDeleted(const QList<int>& firstRows, const QList<int>& counts) {
    // From the bottom up, so that each run's indexes still hold when it is removed.
    for (qsizetype i = firstRows.size() - 1; i >= 0; --i) {
        const int first = firstRows[i], last = firstRows[i] + counts[i] - 1;
        if (first < 1 || last >= m_rows)
            continue;
        beginRemoveRows(QModelIndex(), first, last);
        m_rows -= counts[i];
        endRemoveRows();
    }
}

void TItemTableModel::onTableReset(int rowCount, int colCount) {
    beginResetModel();
    m_rows = rowCount;
    m_cols = colCount;
    endResetModel();
    emit columnLayoutChanged();
}

void TItemTableModel::onColumnCountChanged(int colCount) {
    if (colCount > m_cols) {
        beginInsertColumns(QModelIndex(), m_cols, colCount - 1);
        m_cols = colCount;
        endInsertColumns();
    } else if (colCount < m_cols) {
        beginRemoveColumns(QModelIndex(), colCount, m_cols - 1);
        m_cols = colCount;
        endRemoveColumns();
    }
    emit columnLayoutChanged();
}

void TItemTableModel::onCellsChanged(int firstRow, int lastRow, int firstCol, int lastCol) {
    lastRow = std::min(lastRow, m_rows - 1);
    lastCol = std::min(lastCol, m_cols - 1);
    if (firstRow < 0 || firstCol < 0 || firstRow > lastRow || firstCol > lastCol)
        return;
    emit dataChanged(index(firstRow, firstCol), index(lastRow, lastCol), {Qt::DisplayRole});
}
