#pragma once

#include "app/appcore.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QTableWidget;

// 批量修改: an edit of many items at once (titles, prices, category id), over the ticked items, the
// rows shown (when the table is filtered) or all of them, with a preview of every change before it
// is applied. The window applies it through the core and offers one undo.
class TBatchEditDialog : public QDialog {
    Q_OBJECT
  public:
    // `shownRows` are the rows the table shows, in its order (all rows when it is not filtered).
    TBatchEditDialog(TAppCore* core, const QList<int>& shownRows, bool filtered, QWidget* parent = nullptr);

    // The edit as the fields say it.
    TBatchEdit Edit() const;
    // The rows it applies to, as the scope says.
    QList<int> Rows() const;

    QRadioButton* ScopeTicked = nullptr;
    QRadioButton* ScopeShown = nullptr;
    QRadioButton* ScopeAll = nullptr;
    QLineEdit* Replace = nullptr;
    QLineEdit* ReplaceWith = nullptr;
    QLineEdit* RemoveWords = nullptr;
    QLineEdit* Prefix = nullptr;
    QLineEdit* Suffix = nullptr;
    QCheckBox* ChangePrice = nullptr;
    QDoubleSpinBox* PriceFactor = nullptr;
    QDoubleSpinBox* PriceAdd = nullptr;
    QComboBox* Rounding = nullptr;
    QLineEdit* CategoryId = nullptr;
    QTableWidget* Preview = nullptr;
    QLabel* Summary = nullptr;
    QPushButton* Apply = nullptr;

  private:
    void updatePreview();

    TAppCore* m_core;
    QList<int> m_shown;
};
