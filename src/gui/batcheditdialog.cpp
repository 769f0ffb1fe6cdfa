/*
 * Dialog that builds one batch edit of titles, prices and category id, and picks the rows it
 * covers. Every field change reruns updatePreview. updatePreview assembles the edit through Edit()
 * and the rows through Rows(), asks the core for the resulting changes, lists up to PreviewLimit
 * of them and sums them up. The Apply button only accepts the dialog; Edit() and Rows() are public
 * so the caller can read the choice afterwards.
 */
#include "gui/batcheditdialog.h"

#include "base/itemrules.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The preview shows this many changes; the summary counts them all.
constexpr int PreviewLimit = 500;

// Every field gets an object name so it can be found by name, plus a placeholder that explains it
// while empty.
QLineEdit* lineEdit(const QString& name, const QString& placeholder, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setPlaceholderText(placeholder);
    return edit;
}

} // namespace

TBatchEditDialog::TBatchEditDialog(TAppCore* core, const QList<int>& shownRows, bool filtered,
                                   QWidget* parent)
    : QDialog(parent), m_core(core), m_shown(shownRows) {
    setObjectName(QStringLiteral("BatchEditDialog"));
    setWindowTitle(QStringLiteral("批量修改"));
    auto* layout = new QVBoxLayout(this);

    auto* scope = new QGroupBox(QStringLiteral("修改哪些宝贝"), this);
    auto* scopeLayout = new QHBoxLayout(scope);
    // The tick count is read once, so the caption does not follow ticks made while the dialog is
    // open.
    const int ticked = int(core->TickedRows().size());
    ScopeTicked = new QRadioButton(QStringLiteral("勾选的宝贝（%1 个）").arg(ticked), scope);
    ScopeTicked->setObjectName(QStringLiteral("ScopeTicked"));
    ScopeShown = new QRadioButton(QStringLiteral("筛选出的宝贝（%1 个）").arg(shownRows.size()), scope);
    ScopeShown->setObjectName(QStringLiteral("ScopeShown"));
    // The "shown rows" choice exists only when the table is filtered; unfiltered, it would equal
    // "all".
    ScopeShown->setVisible(filtered);
    // Row 0 is not an item: the count subtracts it, and Rows() starts at 1 to match.
    ScopeAll = new QRadioButton(QStringLiteral("全部宝贝（%1 个）").arg(core->Items().RowCount() - 1), scope);
    ScopeAll->setObjectName(QStringLiteral("ScopeAll"));
    (ticked > 0 ? ScopeTicked : (filtered ? ScopeShown : ScopeAll))->setChecked(true);
    scopeLayout->addWidget(ScopeTicked);
    scopeLayout->addWidget(ScopeShown);
    scopeLayout->addWidget(ScopeAll);
    scopeLayout->addStretch(1);
    layout->addWidget(scope);

    auto* titles = new QGroupBox(QStringLiteral("商品名称"), this);
    auto* titleForm = new QFormLayout(titles);
    auto* replaceRow = new QHBoxLayout;
    Replace = lineEdit(QStringLiteral("Replace"), QStringLiteral("要替换的文字"), titles);
    ReplaceWith = lineEdit(QStringLiteral("ReplaceWith"), QStringLiteral("替换成（可以为空）"), titles);
    replaceRow->addWidget(Replace);
    replaceRow->addWidget(new QLabel(QStringLiteral("替换为"), titles));
    replaceRow->addWidget(ReplaceWith);
    titleForm->addRow(QStringLiteral("查找"), replaceRow);
    RemoveWords = lineEdit(QStringLiteral("RemoveWords"), QStringLiteral("用空格分开几个词语"), titles);
    titleForm->addRow(QStringLiteral("去掉词语"), RemoveWords);
    Prefix = lineEdit(QStringLiteral("Prefix"), QStringLiteral("加在名称前面"), titles);
    titleForm->addRow(QStringLiteral("前缀"), Prefix);
    Suffix = lineEdit(QStringLiteral("Suffix"), QStringLiteral("加在名称后面"), titles);
    titleForm->addRow(QStringLiteral("后缀"), Suffix);
    layout->addWidget(titles);

    auto* prices = new QGroupBox(QStringLiteral("价格"), this);
    auto* priceRow = new QHBoxLayout(prices);
    ChangePrice = new QCheckBox(QStringLiteral("修改价格：乘以"), prices);
    ChangePrice->setObjectName(QStringLiteral("ChangePrice"));
    PriceFactor = new QDoubleSpinBox(prices);
    PriceFactor->setObjectName(QStringLiteral("PriceFactor"));
    // The factor must stay positive (0.01 to 1000), and 1 leaves prices as they are until changed.
    PriceFactor->setRange(0.01, 1000);
    PriceFactor->setDecimals(3);
    PriceFactor->setValue(1);
    PriceAdd = new QDoubleSpinBox(prices);
    PriceAdd->setObjectName(QStringLiteral("PriceAdd"));
    PriceAdd->setRange(-1000000, 1000000);
    PriceAdd->setDecimals(2);
    Rounding = new QComboBox(prices);
    Rounding->setObjectName(QStringLiteral("Rounding"));
    // The item order must match TBatchEdit::TRounding, because Edit() casts the combo's index
    // straight to it.
    Rounding->addItems({QStringLiteral("不取整"), QStringLiteral("取最近的 .90"),
                        QStringLiteral("取最近的 .99"), QStringLiteral("取整元")});
    priceRow->addWidget(ChangePrice);
    priceRow->addWidget(PriceFactor);
    priceRow->addWidget(new QLabel(QStringLiteral("再加"), prices));
    priceRow->addWidget(PriceAdd);
    priceRow->addWidget(Rounding);
    priceRow->addStretch(1);
    layout->addWidget(prices);

    auto* category = new QFormLayout;
    CategoryId =
        lineEdit(QStringLiteral("CategoryId"), QStringLiteral("淘宝类目ID，例如 50010850；不填不改"), this);
    category->addRow(QStringLiteral("商品分类"), CategoryId);
    layout->addLayout(category);

    // Four columns, matching the four cells each change fills in updatePreview.
    Preview = new QTableWidget(0, 4, this);
    Preview->setObjectName(QStringLiteral("Preview"));
    Preview->setHorizontalHeaderLabels(
        {QStringLiteral("序号"), QStringLiteral("列"), QStringLiteral("原来"), QStringLiteral("修改后")});
    Preview->verticalHeader()->hide();
    Preview->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The before and after texts take the spare width; the row number and column name stay narrow.
    Preview->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    Preview->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Stretch);
    Preview->setColumnWidth(0, 50);
    Preview->setColumnWidth(1, 70);
    layout->addWidget(Preview, 1);
    Summary = new QLabel(this);
    Summary->setObjectName(QStringLiteral("Summary"));
    layout->addWidget(Summary);

    auto* buttons = new QDialogButtonBox(this);
    // The button is kept so updatePreview can disable it when there is nothing valid to apply.
    Apply = buttons->addButton(QStringLiteral("修改"), QDialogButtonBox::AcceptRole);
    Apply->setObjectName(QStringLiteral("Apply"));
    buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // The preview follows every field.
    for (QLineEdit* edit : {Replace, ReplaceWith, RemoveWords, Prefix, Suffix, CategoryId})
        connect(edit, &QLineEdit::textChanged, this, &TBatchEditDialog::updatePreview);
    // Toggling one radio button fires for both the old and the new one, so the preview runs twice;
    // the second run sees the final state.
    for (QRadioButton* button : {ScopeTicked, ScopeShown, ScopeAll})
        connect(button, &QRadioButton::toggled, this, &TBatchEditDialog::updatePreview);
    connect(ChangePrice, &QCheckBox::toggled, this, &TBatchEditDialog::updatePreview);
    connect(PriceFactor, &QDoubleSpinBox::valueChanged, this, &TBatchEditDialog::updatePreview);
    connect(PriceAdd, &QDoubleSpinBox::valueChanged, this, &TBatchEditDialog::updatePreview);
    connect(Rounding, &QComboBox::currentIndexChanged, this, &TBatchEditDialog::updatePreview);
    resize(760, 620);
    // Runs once now so the summary and button state are right before the first edit.
    updatePreview();
}

TBatchEdit TBatchEditDialog::Edit() const {
    TBatchEdit edit;
    edit.Replace = Replace->text();
    edit.ReplaceWith = ReplaceWith->text();
    static const QRegularExpression blanks(QStringLiteral("[\\s\\x{3000}]+"));
    edit.RemoveWords = RemoveWords->text().split(blanks, Qt::SkipEmptyParts);
    edit.Prefix = Prefix->text();
    edit.Suffix = Suffix->text();
    // Price fields are copied only when the checkbox is ticked; otherwise the edit keeps
    // TBatchEdit's own price defaults.
    if (ChangePrice->isChecked()) {
        edit.PriceFactor = PriceFactor->value();
        edit.PriceAdd = PriceAdd->value();
        edit.Rounding = TBatchEdit::TRounding(Rounding->currentIndex());
    }
    // The id is trimmed, and a blank field leaves CategoryId unset, so categories are not touched.
    if (!CategoryId->text().trimmed().isEmpty())
        edit.CategoryId = CategoryId->text().trimmed();
    return edit;
}

QList<int> TBatchEditDialog::Rows() const {
    // The filtered scope needs the button both checked and visible.
    if (ScopeShown->isChecked() && ScopeShown->isVisible())
        return m_shown;
    if (ScopeAll->isChecked()) {
        QList<int> all;
        for (int r = 1; r < m_core->Items().RowCount(); ++r)
            all.append(r);
        return all;
    }
    return m_core->TickedRows();
}

void TBatchEditDialog::updatePreview() {
    const TBatchEdit edit = Edit();
    const QList<int> rows = Rows();
    // A category id is checked only when one is entered; a non-empty reason blocks Apply below.
    const QString categoryProblem = edit.CategoryId ? WhyNotACategoryId(*edit.CategoryId) : QString();
    const QList<TBatchChange> changes =
        edit.IsEmpty() || rows.isEmpty() ? QList<TBatchChange>() : m_core->PreviewBatchEdit(edit, rows);
    const QStringList captions = FixedCaptions();
    // Only the first PreviewLimit changes fill the table. The counts below still use all of them.
    const int shown = int(std::min<qsizetype>(changes.size(), PreviewLimit));
    Preview->setRowCount(shown);
    for (int i = 0; i < shown; ++i) {
        const TBatchChange& c = changes[i];
        // A column index outside the captions gives an empty caption rather than failing.
        const QStringList cells = {QString::number(c.RowNumber), captions.value(c.Col), c.From, c.To};
        for (int col = 0; col < cells.size(); ++col)
            Preview->setItem(i, col, new QTableWidgetItem(cells[col]));
    }
    // The changed items are counted by distinct row number. Changes on rows 4, 4 and 9 make 3
    // changes in 2 items.
    QSet<int> items;
    for (const TBatchChange& c : changes)
        items.insert(c.RowNumber);
    QString text;
    // Only one message is shown, checked in this order: a bad category id, then no rows, then an
    // empty edit, then the counts. For 1200 changes the counts add "（只列出前 500 处）".
    if (!categoryProblem.isEmpty())
        text = QStringLiteral("商品分类：") + categoryProblem;
    else if (rows.isEmpty())
        text = QStringLiteral("没有要修改的宝贝");
    else if (edit.IsEmpty())
        text = QStringLiteral("填写要做的修改，下面会列出每一处修改");
    else
        text = QStringLiteral("%1 个宝贝中有 %2 个会修改，共 %3 处%4")
                   .arg(rows.size())
                   .arg(items.size())
                   .arg(changes.size())
                   .arg(changes.size() > shown ? QStringLiteral("（只列出前 %1 处）").arg(shown) : QString());
    Summary->setText(text);
    // Apply is enabled only when at least one change would be made and the category id, if any, is
    // valid.
    Apply->setEnabled(!changes.isEmpty() && categoryProblem.isEmpty());
}
