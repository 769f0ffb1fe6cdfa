#pragma once

#include <QAbstractTableModel>
#include <QPointer>

#include <functional>
#include <optional>

class TItemTable;

// Shows the item table through Qt's model/view, on the table's own thread (the core's, which is the
// window's). The table announces each change right after making it; the model follows at once.
// Row 0 (the captions) is an ordinary row, as it is in the table.
class TItemTableModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    explicit TItemTableModel(const TItemTable* table, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Titles and prices edit in place when a writer is set: it writes the text into the table's
    // row (by the table's rules) and says whether it took it.
    using TCellWriter = std::function<bool(int row, int col, const QString& text)>;
    void SetCellWriter(TCellWriter writer) { m_writer = std::move(writer); }
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    // A cell's text as the window shows it: references decoded, and a delivery without its empty
    // parts (the stored text stays as it is).
    static QString ShownCellText(int col, const QString& stored);
    // The number a cell stands for when sorting: a price ("9.45", "¥12.99", "1,299.00"), a count,
    // or a range by its lowest end ("9.50-12.00"); nothing for any other text.
    static std::optional<double> SortNumber(const QString& shown);

  signals:
    // The table's column layout changed (reset, load or widening): views re-apply the widths.
    void columnLayoutChanged();

  private:
    void onRowsAppended(int first, int last);
    void onRowRemoved(int row);
    void onRowsDeleted(const QList<int>& firstRows, const QList<int>& counts);
    void onTableReset(int rowCount, int colCount);
    void onColumnCountChanged(int colCount);
    void onCellsChanged(int firstRow, int lastRow, int firstCol, int lastCol);

    QPointer<const TItemTable> m_table;
    TCellWriter m_writer;
    int m_rows = 0;
    int m_cols = 0;
};
