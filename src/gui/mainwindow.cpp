#include "gui/mainwindow.h"

#include "app/appcore.h"
#include "app/jobkinds.h"
#include "app/session.h"
#include "base/itemcolumns.h"
#include "base/text.h"
#include "gui/batcheditdialog.h"
#include "gui/infoedit.h"
#include "gui/stringgridview.h"
#include "gui/webpages.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <climits>

#include <memory>
#include <vector>

namespace {

// A status bar message longer than this many characters also goes to the run log.
constexpr int LongMessage = 40;

// A status bar panel that shows its text as far as it fits, ended with "…".
class TMessagePanel : public QLabel {
  public:
    using QLabel::QLabel;
    explicit TMessagePanel(QWidget* parent) : QLabel(parent) {
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        drawFrame(&painter);
        const QRect room = contentsRect().adjusted(2, 0, -2, 0);
        painter.drawText(room, Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(text(), Qt::ElideRight, room.width()));
    }
};

QPushButton* makeButton(const QString& caption, const QString& name, QWidget* parent) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    return button;
}

} // namespace

TFrMain::TFrMain(TAppCore* core, QWidget* parent) : QMainWindow(parent), m_core(core) {
    FormCreate();
}

TFrMain::~TFrMain() {
    FormDestroy();
}

QSize TFrMain::SizeForScreen(const QSize& screen) {
    return {screen.width() - screen.width() / 5, screen.height() - screen.height() / 5};
}

void TFrMain::FormCreate() {
    setObjectName(QStringLiteral("FrMain"));
    setWindowTitle(QStringLiteral("Quelvar网店宝贝复制专家"));

    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    // The welcome view opens no windows and shows no script dialogs; the help view's new windows
    // open in the user's browser.
    WelcomeView = new QWebEngineView;
    WelcomeView->setObjectName(QStringLiteral("WebBrowser1"));
    WelcomeView->setPage(new TWelcomePage(WelcomeView));
    TabSheet1 = WelcomeView;
    TabSheet2 = buildSearchPage();
    TabSheet3 = buildSettingsPage();
    TabSheet4 = buildLogPage();
    HelpView = new QWebEngineView;
    HelpView->setObjectName(QStringLiteral("WebBrowser2"));
    HelpView->setPage(new THelpPage([this](const QUrl& url) { OpenInBrowser(url); }, HelpView));
    TabSheet5 = HelpView;
    // An empty view shows the window's colour rather than a white page; a page, once it loads, is
    // on white as in any browser (a publisher's page without a background of its own would show
    // its black text on the dark window otherwise).
    for (QWebEngineView* view : {WelcomeView, HelpView}) {
        // The views show no page icon anywhere: none is asked for.
        view->page()->settings()->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
        view->page()->setBackgroundColor(palette().color(QPalette::Window));
        connect(view, &QWebEngineView::loadStarted, view,
                [view] { view->page()->setBackgroundColor(Qt::white); });
    }
    // A publisher's page that does not load gives way to the program's own.
    FallBackToBuiltInPage(WelcomeView, BuiltInWelcomePage());
    FallBackToBuiltInPage(HelpView, BuiltInHelpPage());
    PageControl1->addTab(TabSheet1, QStringLiteral("欢迎使用"));
    PageControl1->addTab(TabSheet2, QStringLiteral("宝贝搜索"));
    PageControl1->addTab(TabSheet3, QStringLiteral(" 设 置 "));
    PageControl1->addTab(TabSheet4, QStringLiteral(" 日 志 "));
    PageControl1->addTab(TabSheet5, QStringLiteral("帮助中心"));
    setCentralWidget(PageControl1);
    buildToolBar();
    buildStatusBar();

    // 1. The page tabs are hidden; the welcome page is current.
    PageControl1->tabBar()->hide();
    PageControl1->setCurrentIndex(0);

    // 4. Size: the screen less a fifth; centred when shown.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        resize(SizeForScreen(screen->size()));
        move(screen->geometry().center() - rect().center());
    }
    // 5. The second status panel starts empty.
    StatusPanels[1]->clear();

    // The core's start-up steps: page cache, settings, table reset, saved table and link list,
    // version, update buffer, province list. Their messages are shown as they come.
    connect(m_core, &TAppCore::messageShown, this, [this](const QString& text, const QString& caption) {
        MessageBox(text, caption, QMessageBox::Ok, QMessageBox::Information);
    });
    if (const TStatus started = m_core->Startup(); !started)
        MessageBox(m_core->State().BusyMessage(), QStringLiteral("提示"), QMessageBox::Ok,
                   QMessageBox::Warning);
    showChoices();
    ListBox1->addItems(m_core->LinkItems().Items());
    Label5->setText(m_core->VersionText);

    // 13. The check-box pictures, made once from the style's check-box indicator.
    StringGrid1->SetCheckPictures(MakeCheckPicture(true), MakeCheckPicture(false));

    // The item editor: created hidden, kept for the whole run.
    InfoEdit = new TFInfoEdit(
        m_core, [this] { return StringGrid1->Row(); }, this);
    InfoEdit->hide();

    // The seller's browser for the marketplaces: made at the start (hidden), so that the login it
    // keeps serves the jobs from the first one.
    MarketBrowser = new TFMarketBrowser(
        TAppCore::BrowserProfileFolder(),
        [this](const QList<TSellerCookie>& cookies) { m_core->UseBrowserCookies(cookies); }, this);
    MarketBrowser->hide();
    connect(MarketBrowser, &TFMarketBrowser::continueRequested, this, [this] {
        // The run that stopped at the gate goes on: the items it had are in the table, and the
        // search passes them by.
        if (m_searchStoppedAtGate && !m_core->Jobs().Busy())
            m_core->StartSearch();
    });

    connectCore();
}

void TFrMain::buildToolBar() {
    auto* bar = new QToolBar(this);
    bar->setObjectName(QStringLiteral("ToolBar1"));
    bar->setMovable(false);
    bar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    bar->setIconSize(QSize(32, 32));
    addToolBar(Qt::TopToolBarArea, bar);

    struct Tool {
        const char16_t* caption;
        QStyle::StandardPixmap icon;
        std::function<void()> action;
    };
    const Tool tools[] = {
        {u"欢迎使用", QStyle::SP_DirHomeIcon, [this] { PageControl1->setCurrentIndex(0); }},
        {u"商品下载", QStyle::SP_ArrowDown, [this] { PageControl1->setCurrentIndex(1); }},
        {u"设置", QStyle::SP_FileDialogDetailedView, [this] { PageControl1->setCurrentIndex(2); }},
        {u"运行日志", QStyle::SP_FileDialogContentsView, [this] { PageControl1->setCurrentIndex(3); }},
        {u"帮助", QStyle::SP_DialogHelpButton,
         [this] {
             PageControl1->setCurrentIndex(4);
             CheckUpdate(false);
             LoadPointedPage(HelpView, TAppCore::TPublisherPage::Help, BuiltInHelpPage());
         }},
        {u"客服", QStyle::SP_MessageBoxInformation, [this] { openSupportChat(); }},
        // "退出" ends the application without the close step; the destroy step still saves.
        {u"退出", QStyle::SP_DialogCloseButton, [] { QCoreApplication::exit(0); }},
    };
    for (const Tool& tool : tools) {
        auto* button = new QToolButton(bar);
        button->setText(QString::fromUtf16(tool.caption));
        button->setIcon(style()->standardIcon(tool.icon));
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setAutoRaise(true);
        button->setMinimumWidth(72);
        connect(button, &QToolButton::clicked, this, tool.action);
        bar->addWidget(button);
        ToolButtons.append(button);
    }
}

QWidget* TFrMain::buildSearchPage() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);

    // Top row: data source, link kind, link input.
    auto* top = new QHBoxLayout;
    RadioGroup1 = new QGroupBox(QStringLiteral("数据来源"), page);
    RadioGroup1->setObjectName(QStringLiteral("RadioGroup1"));
    auto* sources = new QHBoxLayout(RadioGroup1);
    for (const QString& caption : {QStringLiteral("淘宝"), QStringLiteral("1688"), QStringLiteral("拍拍")}) {
        auto* radio = new QRadioButton(caption, RadioGroup1);
        sources->addWidget(radio);
        RadioGroup1Items.append(radio);
    }
    top->addWidget(RadioGroup1);
    ComboBox1 = new QComboBox(page);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox1->addItems({QStringLiteral("宝贝连接"), QStringLiteral("店铺连接"), QStringLiteral("店铺分类"),
                         QStringLiteral("搜索页")});
    top->addWidget(ComboBox1);
    // How many result pages a search-page crawl walks; shown with that kind only.
    SpinSearchPages = new QSpinBox(page);
    SpinSearchPages->setObjectName(QStringLiteral("SpinSearchPages"));
    SpinSearchPages->setRange(1, MaxSearchPages);
    SpinSearchPages->setSuffix(QStringLiteral(" 页"));
    SpinSearchPages->setToolTip(QStringLiteral("搜索页：添加前几页搜索结果中的宝贝"));
    top->addWidget(SpinSearchPages);
    edit1 = new QPlainTextEdit(page);
    edit1->setObjectName(QStringLiteral("edit1"));
    // A multi-line box (pasted addresses keep their line breaks until the add command trims them),
    // two lines high.
    edit1->setFixedHeight(edit1->fontMetrics().lineSpacing() * 2 + 12);
    edit1->setTabChangesFocus(true);
    top->addWidget(edit1, 1);
    layout->addLayout(top);

    // Middle: the link list with the command row beside it.
    auto* listBox = new QGroupBox(QStringLiteral("商品列表"), page);
    auto* listLayout = new QHBoxLayout(listBox);
    ListBox1 = new QListWidget(listBox);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    listLayout->addWidget(ListBox1, 1);
    auto* commands = new QGridLayout;
    BtnAdd = makeButton(QStringLiteral("︾添加"), QStringLiteral("BtnAdd"), listBox);
    BtnRemove = makeButton(QStringLiteral("移除"), QStringLiteral("BtnRemove"), listBox);
    BtnClear = makeButton(QStringLiteral("清空"), QStringLiteral("BtnClear"), listBox);
    BtnSearch = makeButton(QStringLiteral("开始搜索"), QStringLiteral("BtnSearch"), listBox);
    BtnSelectAll = makeButton(QStringLiteral("全选"), QStringLiteral("BtnSelectAll"), listBox);
    BtnInvert = makeButton(QStringLiteral("反选"), QStringLiteral("BtnInvert"), listBox);
    Button9 = makeButton(QStringLiteral("导出CSV"), QStringLiteral("Button9"), listBox);
    Button10 = makeButton(QStringLiteral("下载图片"), QStringLiteral("Button10"), listBox);
    BtnBatchWatermark =
        makeButton(QStringLiteral("批量修改水印文字"), QStringLiteral("BtnBatchWatermark"), listBox);
    BtnBatchEdit = makeButton(QStringLiteral("批量修改"), QStringLiteral("BtnBatchEdit"), listBox);
    BtnUndoBatch = makeButton(QStringLiteral("撤销批量修改"), QStringLiteral("BtnUndoBatch"), listBox);
    BtnUndoBatch->setEnabled(false);
    const QList<QPushButton*> order = {BtnAdd,      BtnRemove, BtnClear, BtnSearch,         BtnSelectAll,
                                       BtnInvert,   Button9,   Button10, BtnBatchWatermark, BtnBatchEdit,
                                       BtnUndoBatch};
    for (int i = 0; i < order.size(); ++i)
        commands->addWidget(order[i], i / 3, i % 3);
    listLayout->addLayout(commands);

    StringGrid1 = new TStringGridView(m_core, page);
    StringGrid1->setObjectName(QStringLiteral("StringGrid1"));
    // Above the table: a box that narrows the rows shown to those holding its text.
    auto* tableBox = new QWidget(page);
    auto* tableLayout = new QVBoxLayout(tableBox);
    tableLayout->setContentsMargins(0, 0, 0, 0);
    EditFilter = new QLineEdit(tableBox);
    EditFilter->setObjectName(QStringLiteral("EditFilter"));
    EditFilter->setPlaceholderText(QStringLiteral("筛选：只显示名称（或任意一列）含有这些文字的宝贝"));
    EditFilter->setClearButtonEnabled(true);
    tableLayout->addWidget(EditFilter);
    tableLayout->addWidget(StringGrid1, 1);

    auto* splitter = new QSplitter(Qt::Vertical, page);
    splitter->addWidget(listBox);
    splitter->addWidget(tableBox);
    splitter->setStretchFactor(1, 3);
    layout->addWidget(splitter, 1);

    // With a filter, 全选 and 反选 act on the rows shown.
    connect(BtnSelectAll, &QPushButton::clicked, this, [this] {
        if (StringGrid1->Filtered())
            m_core->MarkItems(StringGrid1->ShownRows(), true);
        else
            m_core->SelectAllItems();
    });
    connect(BtnInvert, &QPushButton::clicked, this, [this] {
        if (StringGrid1->Filtered())
            m_core->MarkItems(StringGrid1->ShownRows(), false, true);
        else
            m_core->InvertItemSelection();
    });
    connect(EditFilter, &QLineEdit::textChanged, this, [this](const QString& text) {
        StringGrid1->SetFilterText(text);
        showSelectionCount();
    });
    connect(BtnBatchEdit, &QPushButton::clicked, this, &TFrMain::BtnBatchEditClick);
    connect(BtnUndoBatch, &QPushButton::clicked, this, [this] {
        const int restored = m_core->UndoBatchEdit();
        BtnUndoBatch->setEnabled(false);
        showMessage(QStringLiteral("已撤销批量修改：%1 处恢复原样").arg(restored));
    });
    connect(StringGrid1->DeleteAction(), &QAction::triggered, this, &TFrMain::deleteCurrentRow);
    connect(StringGrid1->DeleteSelectedAction(), &QAction::triggered, this, &TFrMain::deleteSelectedRows);
    return page;
}

QWidget* TFrMain::buildSettingsPage() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);

    auto* version = new QHBoxLayout;
    Button11 = makeButton(QStringLiteral("检测更新"), QStringLiteral("Button11"), page);
    version->addWidget(Button11);
    version->addWidget(new QLabel(QStringLiteral("当前版本:"), page));
    Label5 = new QLabel(page);
    Label5->setObjectName(QStringLiteral("Label5"));
    version->addWidget(Label5);
    // "更新已下载，退出时安装" once a downloaded update waits for the end of the program.
    UpdateNote = new QLabel(page);
    UpdateNote->setObjectName(QStringLiteral("UpdateNote"));
    UpdateNote->hide();
    version->addWidget(UpdateNote);
    version->addStretch(1);
    layout->addLayout(version);

    Panel6 = new QGroupBox(QStringLiteral("更新中"), page);
    Panel6->setObjectName(QStringLiteral("Panel6"));
    auto* updateLayout = new QHBoxLayout(Panel6);
    ProgressBar2 = new QProgressBar(Panel6);
    ProgressBar2->setObjectName(QStringLiteral("ProgressBar2"));
    updateLayout->addWidget(ProgressBar2);
    Panel6->hide(); // shown while an update downloads
    layout->addWidget(Panel6);

    BtnClearCache = makeButton(QStringLiteral("清除临时数据"), QStringLiteral("BtnClearCache"), page);
    BtnMarketLogin = makeButton(QStringLiteral("登录淘宝 / 1688"), QStringLiteral("BtnMarketLogin"), page);
    BtnMarketLogin->setToolTip(
        QStringLiteral("在内置浏览器中登录淘宝或 1688：之后的搜索、抓取和导出都带上这个登录"));
    auto* cacheRow = new QHBoxLayout;
    cacheRow->addWidget(BtnClearCache);
    cacheRow->addWidget(BtnMarketLogin);
    cacheRow->addStretch(1);
    layout->addLayout(cacheRow);

    auto* watermark = new QHBoxLayout;
    watermark->addWidget(new QLabel(QStringLiteral("水印文字:"), page));
    WatermarkEdit = new QLineEdit(page);
    WatermarkEdit->setObjectName(QStringLiteral("Edit4"));
    watermark->addWidget(WatermarkEdit, 1);
    layout->addLayout(watermark);

    cbDL = new QCheckBox(QStringLiteral("不下载商品主图"), page);
    cbDLXX = new QCheckBox(QStringLiteral("不下载商品属性"), page);
    cbDLJG = new QCheckBox(QStringLiteral("标题合并价格"), page);
    for (QCheckBox* box : {cbDL, cbDLXX, cbDLJG})
        layout->addWidget(box);

    // The export's prices: price × factor + amount, two decimals.
    auto* prices = new QGroupBox(QStringLiteral("价格调整"), page);
    prices->setObjectName(QStringLiteral("GroupPriceAdjustment"));
    auto* pricesLayout = new QHBoxLayout(prices);
    SpinPriceFactor = new QDoubleSpinBox(prices);
    SpinPriceFactor->setObjectName(QStringLiteral("SpinPriceFactor"));
    SpinPriceFactor->setDecimals(4);
    SpinPriceFactor->setRange(0.0001, MaxPriceFactor);
    SpinPriceFactor->setSingleStep(0.05);
    SpinPriceFactor->setValue(1);
    SpinPriceAmount = new QDoubleSpinBox(prices);
    SpinPriceAmount->setObjectName(QStringLiteral("SpinPriceAmount"));
    SpinPriceAmount->setDecimals(2);
    SpinPriceAmount->setRange(-MaxPriceAmount, MaxPriceAmount);
    SpinPriceAmount->setSingleStep(1);
    pricesLayout->addWidget(new QLabel(QStringLiteral("导出价格 = 价格 ×"), prices));
    pricesLayout->addWidget(SpinPriceFactor);
    pricesLayout->addWidget(new QLabel(QStringLiteral("+"), prices));
    pricesLayout->addWidget(SpinPriceAmount);
    pricesLayout->addWidget(new QLabel(QStringLiteral("（保留两位小数；价格区间的每个数都调整）"), prices));
    pricesLayout->addStretch(1);
    layout->addWidget(prices);

    BtnBatchTitles = makeButton(QStringLiteral("批量替换宝贝名称"), QStringLiteral("BtnBatchTitles"), page);
    auto* titlesRow = new QHBoxLayout;
    titlesRow->addWidget(BtnBatchTitles);
    titlesRow->addStretch(1);
    layout->addLayout(titlesRow);
    layout->addStretch(1);
    return page;
}

QWidget* TFrMain::buildLogPage() {
    Memo1 = new QPlainTextEdit;
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setReadOnly(true);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QPalette palette = Memo1->palette();
    palette.setColor(QPalette::Base, Qt::black);
    palette.setColor(QPalette::Text, QColor(0, 255, 0));
    Memo1->setPalette(palette);
    return Memo1;
}

void TFrMain::buildStatusBar() {
    StatusBar1 = statusBar();
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setSizeGripEnabled(false);
    const int widths[] = {200, 20, 200, 200, 50};
    for (int i = 0; i < 5; ++i) {
        // The last panel takes the rest of the bar and ends a message too long for it with "…"
        // (a long text never widens the window past the screen).
        auto* panel = i == 4 ? new TMessagePanel(StatusBar1) : new QLabel(StatusBar1);
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        panel->setMinimumWidth(widths[i]);
        if (i < 4)
            panel->setMaximumWidth(widths[i]);
        StatusBar1->addWidget(panel, i == 4 ? 1 : 0);
        StatusPanels.append(panel);
        if (i == 0) {
            ProgressBar1 = new QProgressBar(StatusBar1);
            ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
            ProgressBar1->setFixedWidth(140);
            ProgressBar1->setTextVisible(false);
            ProgressBar1->hide();
            StatusBar1->addWidget(ProgressBar1);
        }
    }
    // The first panel may say what came of a job at more length than its width.
    StatusPanels[0]->setMaximumWidth(360);
    StatusPanels[3]->setText(QStringLiteral("版本 ") + TAppCore::FileVersionText());
    // The last panel's message goes after a while; the whole text is its tooltip.
    m_messageExpiry = new QTimer(this);
    m_messageExpiry->setSingleShot(true);
    m_messageExpiry->setInterval(30000);
    connect(m_messageExpiry, &QTimer::timeout, this, [this] { showMessage(QString()); });
    // Shown while the state is saved in the background.
    SaveStatus = new QLabel(QStringLiteral("正在保存…"), StatusBar1);
    SaveStatus->setObjectName(QStringLiteral("SaveStatus"));
    SaveStatus->hide();
    StatusBar1->addPermanentWidget(SaveStatus);
    UpdateStatus = new QLabel(StatusBar1);
    UpdateStatus->setObjectName(QStringLiteral("UpdateStatus"));
    UpdateStatus->hide();
    StatusBar1->addPermanentWidget(UpdateStatus);
}

void TFrMain::showChoices() {
    const TChoices c = m_core->Choices();
    // The controls show the core's choices without announcing that as a change of their own.
    const QList<QObject*> controls = {
        RadioGroup1, ComboBox1, edit1,           WatermarkEdit,   cbDL,
        cbDLXX,      cbDLJG,    SpinPriceFactor, SpinPriceAmount, SpinSearchPages};
    std::vector<std::unique_ptr<QSignalBlocker>> blockers;
    for (QObject* control : controls)
        blockers.push_back(std::make_unique<QSignalBlocker>(control));
    for (QRadioButton* radio : RadioGroup1Items)
        blockers.push_back(std::make_unique<QSignalBlocker>(radio));
    if (c.DataSource >= 0 && c.DataSource < RadioGroup1Items.size())
        RadioGroup1Items[c.DataSource]->setChecked(true);
    ComboBox1->setCurrentIndex(c.LinkKind);
    SpinSearchPages->setValue(c.SearchPages);
    SpinSearchPages->setVisible(c.LinkKind == KindSearch);
    edit1->setPlaceholderText(c.LinkKind == KindSearch
                                  ? QStringLiteral("输入关键词，或粘贴淘宝、1688 的搜索页地址")
                              : c.LinkKind == KindItem ? QStringLiteral("粘贴宝贝连接或分享文字（可以多个）")
                                                       : QString());
    if (edit1->toPlainText() != c.LinkText)
        edit1->setPlainText(c.LinkText);
    if (WatermarkEdit->text() != c.WatermarkText)
        WatermarkEdit->setText(c.WatermarkText);
    cbDL->setChecked(c.NoMainPictures);
    cbDLXX->setChecked(c.NoProperties);
    cbDLJG->setChecked(c.TitleWithPrice);
    SpinPriceFactor->setValue(c.PriceFactor);
    SpinPriceAmount->setValue(c.PriceAmount);
}

void TFrMain::connectCore() {
    TAppCore& core = *m_core;
    for (int i = 0; i < RadioGroup1Items.size(); ++i)
        connect(RadioGroup1Items[i], &QRadioButton::toggled, this, [this, &core, i](bool on) {
            const int old = core.Choices().DataSource;
            if (!on || old == i)
                return;
            // Another source empties the link list (the table keeps its items): a list that is
            // not empty goes only after a question.
            const bool somethingToLose = core.LinkItems().Count() > 0;
            if (somethingToLose &&
                MessageBox(QStringLiteral("切换数据来源会清空商品列表（宝贝表格保留），确定吗?"),
                           QStringLiteral("提示"), QMessageBox::Yes | QMessageBox::No,
                           QMessageBox::Question) != QMessageBox::Yes) {
                if (old >= 0 && old < RadioGroup1Items.size()) {
                    const QSignalBlocker quiet(RadioGroup1Items[old]);
                    RadioGroup1Items[old]->setChecked(true);
                }
                return;
            }
            core.ChangeDataSource(i);
        });
    connect(ComboBox1, &QComboBox::currentIndexChanged, this,
            [&core](int kind) { core.ChangeLinkKind(kind); });
    connect(SpinSearchPages, &QSpinBox::valueChanged, this,
            [&core](int pages) { core.UpdateChoices([pages](TChoices& c) { c.SearchPages = pages; }); });
    connect(edit1, &QPlainTextEdit::textChanged, this, [this, &core] {
        const QString text = edit1->toPlainText();
        core.UpdateChoices([&text](TChoices& c) { c.LinkText = text; });
    });
    connect(WatermarkEdit, &QLineEdit::textChanged, this, [&core](const QString& text) {
        core.UpdateChoices([&text](TChoices& c) { c.WatermarkText = text; });
    });
    connect(cbDL, &QCheckBox::toggled, this,
            [&core](bool on) { core.UpdateChoices([on](TChoices& c) { c.NoMainPictures = on; }); });
    connect(cbDLXX, &QCheckBox::toggled, this,
            [&core](bool on) { core.UpdateChoices([on](TChoices& c) { c.NoProperties = on; }); });
    connect(cbDLJG, &QCheckBox::toggled, this,
            [&core](bool on) { core.UpdateChoices([on](TChoices& c) { c.TitleWithPrice = on; }); });
    connect(SpinPriceFactor, &QDoubleSpinBox::valueChanged, this, [&core](double factor) {
        core.UpdateChoices([factor](TChoices& c) { c.PriceFactor = factor; });
    });
    connect(SpinPriceAmount, &QDoubleSpinBox::valueChanged, this, [&core](double amount) {
        core.UpdateChoices([amount](TChoices& c) { c.PriceAmount = amount; });
    });
    connect(m_core, &TAppCore::choicesChanged, this, &TFrMain::showChoices);
    // Leaving the watermark box trims its text.
    connect(WatermarkEdit, &QLineEdit::editingFinished, this,
            [this] { WatermarkEdit->setText(TrimText(WatermarkEdit->text())); });
    connect(Button11, &QPushButton::clicked, this, [this] { CheckUpdate(true); });
    connect(BtnMarketLogin, &QPushButton::clicked, this,
            [this] { MarketBrowser->Open(QUrl(QStringLiteral("https://login.taobao.com/")), false); });
    connect(BtnClearCache, &QPushButton::clicked, this, [this] {
        if (const TStatus cleared = m_core->ClearTemporaryData(); !cleared)
            MessageBox(cleared.error().Detail, QStringLiteral("提示"), QMessageBox::Ok,
                       QMessageBox::Information);
    });

    // The link-collection commands.
    // A command's button stops its running job instead (after asking).
    connect(BtnAdd, &QPushButton::clicked, this, [this, &core] {
        if (!stopOnPress(TJobKind::Crawl))
            core.AddLink();
    });
    connect(BtnRemove, &QPushButton::clicked, this,
            [this, &core] { core.RemoveLink(ListBox1->currentRow()); });
    connect(BtnClear, &QPushButton::clicked, this, [&core] { core.ClearLinks(); });
    connect(Button9, &QPushButton::clicked, this, &TFrMain::Button9Click);
    connect(BtnBatchWatermark, &QPushButton::clicked, this, &TFrMain::BtnBatchWatermarkClick);
    connect(BtnBatchTitles, &QPushButton::clicked, this, &TFrMain::BtnBatchTitlesClick);
    connect(StringGrid1->EditAction(), &QAction::triggered, InfoEdit, &TFInfoEdit::ShowInfoEdit);
    // While the editor is open it follows the table's cursor onto usable rows.
    connect(StringGrid1, &TStringGridView::StringGrid1Click, this, [this] {
        if (InfoEdit->isVisible())
            InfoEdit->GridToInfoEdit();
    });
    connect(Button10, &QPushButton::clicked, this, [this] {
        if (stopOnPress(TJobKind::Pictures))
            return;
        const QString folder = ChooseFolder(QStringLiteral("请选择要保存的文件夹"));
        if (!folder.isEmpty())
            m_core->StartPictureDownload(folder);
    });
    connect(BtnSearch, &QPushButton::clicked, this, [this, &core] {
        if (!stopOnPress(TJobKind::Search))
            core.StartSearch([this] { InfoEdit->hide(); });
    });

    // Reports from workers arrive queued on this thread.
    connect(m_core, &TAppCore::statusTextChanged, this, &TFrMain::showMessage);
    connect(m_core, &TAppCore::savingChanged, SaveStatus, &QWidget::setVisible);
    connect(m_core, &TAppCore::logCleared, Memo1, &QPlainTextEdit::clear);
    connect(m_core, &TAppCore::logLine, Memo1, &QPlainTextEdit::appendPlainText);
    connect(m_core, &TAppCore::commandsEnabled, this, &TFrMain::EnableCommands);
    // A job's progress and its end: the first status panel and the bar beside it; the update
    // download's bytes go to its own bar on the settings page.
    connect(m_core, &TAppCore::jobStarted, this, &TFrMain::showJobStarted);
    connect(m_core, &TAppCore::jobAdvanced, this, [this](TJobKind kind, qint64 done, qint64 total) {
        if (JobShownInStatusBar(kind)) {
            showJobAdvanced(kind, done, total);
            return;
        }
        if (kind != TJobKind::Update)
            return;
        // In bytes (a download is limited well below the bar's range); a busy bar while the
        // server has not said how many.
        const qint64 most = TUpdateFlow::MaxBytes();
        ProgressBar2->setRange(0, int(qBound<qint64>(0, total, most)));
        ProgressBar2->setValue(int(qBound<qint64>(0, done, most)));
        UpdateStatus->setText(
            total > 0 ? QStringLiteral("更新中 %1%").arg(std::clamp<qint64>(done * 100 / total, 0, 100))
                      : QStringLiteral("更新中"));
    });
    connect(m_core, &TAppCore::jobFinished, this, [this](TJobKind kind, const TJobResult& result) {
        if (kind == TJobKind::Update)
            UpdateDownloaded(result);
        // A check that ends while the window goes asks nothing.
        // Its question is asked once the job's end has been handed out, so other jobs' ends are
        // not held up behind it.
        if (kind == TJobKind::UpdateCheck && result.Outcome != TJobOutcome::Stopped && !m_destroyed)
            QTimer::singleShot(0, this, [this] {
                if (!m_destroyed)
                    OfferUpdate(std::exchange(m_updateCheckVerbose, false));
            });
        else if (JobShownInStatusBar(kind))
            showJobFinished(kind, result);
    });
    connect(m_core, &TAppCore::captionChanged, this, [this](TJobKind kind, const QString& caption) {
        if (QPushButton* button = commandButton(kind))
            button->setText(caption);
    });

    // The item and selection count follows every change of the table (the table changes on this
    // thread only; the count is shown once per turn of the event loop).
    const TItemTable* table = &m_core->Items();
    connect(table, &TItemTable::rowsAppended, this, &TFrMain::selectionCountChanged);
    connect(table, &TItemTable::cellsChanged, this, &TFrMain::selectionCountChanged);
    connect(table, &TItemTable::rowRemoved, this, &TFrMain::selectionCountChanged);
    connect(table, &TItemTable::rowsDeleted, this, &TFrMain::selectionCountChanged);
    connect(table, &TItemTable::tableReset, this, &TFrMain::selectionCountChanged);
    showSelectionCount();

    const TLinkList* links = &m_core->LinkItems();
    connect(
        links, &TLinkList::appended, ListBox1, [this](int, const QString& link) { ListBox1->addItem(link); },
        Qt::QueuedConnection);
    connect(
        links, &TLinkList::removed, ListBox1, [this](int index) { delete ListBox1->takeItem(index); },
        Qt::QueuedConnection);
    connect(
        links, &TLinkList::reset, ListBox1,
        [this](const QStringList& items) {
            ListBox1->clear();
            ListBox1->addItems(items);
        },
        Qt::QueuedConnection);
}

QPushButton* TFrMain::commandButton(TJobKind kind) const {
    switch (kind) {
    case TJobKind::Search:
        return BtnSearch;
    case TJobKind::Export:
        return Button9;
    case TJobKind::Pictures:
        return Button10;
    case TJobKind::Crawl:
        return BtnAdd;
    case TJobKind::Update:
    case TJobKind::PublisherPage:
    case TJobKind::UpdateCheck:
        break;
    }
    return nullptr;
}

bool TFrMain::stopOnPress(TJobKind kind) {
    if (!m_core->Jobs().Running(kind))
        return false;
    if (MessageBox(QStringLiteral("确定要停止吗?"), QStringLiteral("提示"),
                   QMessageBox::Yes | QMessageBox::No, QMessageBox::Question) == QMessageBox::Yes &&
        m_core->Jobs().Running(kind)) {
        m_core->Jobs().Stop(kind);
        StatusPanels[0]->setText(QStringLiteral("正在停止..."));
    }
    return true;
}

void TFrMain::showJobStarted(TJobKind kind) {
    if (!JobShownInStatusBar(kind))
        return;
    // The busy state has locked the commands; the running one's button stays usable, to stop it.
    if (QPushButton* button = commandButton(kind))
        button->setEnabled(true);
    StatusPanels[0]->setText(JobProgressText(kind, 0, 0));
    StatusPanels[0]->setToolTip(QString());
    ProgressBar1->setRange(0, 0); // moving, until the total is known
    ProgressBar1->show();
}

void TFrMain::showJobAdvanced(TJobKind kind, qint64 done, qint64 total) {
    if (!m_core->Jobs().Running(kind))
        return; // a report that arrives after the job's end
    StatusPanels[0]->setText(JobProgressText(kind, done, total));
    if (total > 0) {
        // Links, pages, rows and pictures: counts far inside the bar's range.
        ProgressBar1->setRange(0, int(std::min<qint64>(total, INT_MAX)));
        ProgressBar1->setValue(int(std::min(done, total)));
    }
}

void TFrMain::showJobFinished(TJobKind kind, const TJobResult& result) {
    const QString text = JobOutcomeText(kind, result);
    StatusPanels[0]->setText(text);
    StatusPanels[0]->setToolTip(text);
    ProgressBar1->hide();
    // The marketplace wants a login or a check: the seller may pass it in the built-in browser
    // and go on.
    if (!result.GateAddress.isEmpty() && (kind == TJobKind::Search || kind == TJobKind::Crawl)) {
        const bool search = kind == TJobKind::Search;
        const QString question =
            text + QStringLiteral("\n\n淘宝或 1688 要求登录或安全验证。打开验证页面，登录或完成验证后") +
            (search ? QStringLiteral("按“继续”接着搜索？") : QStringLiteral("再重新抓取？"));
        if (MessageBox(question, QStringLiteral("打开验证页面"), QMessageBox::Yes | QMessageBox::No,
                       QMessageBox::Question) == QMessageBox::Yes) {
            m_searchStoppedAtGate = search;
            MarketBrowser->Open(QUrl(result.GateAddress), search);
        }
    }
}

void TFrMain::selectionCountChanged() {
    if (m_selectionCountDue)
        return;
    m_selectionCountDue = true;
    QTimer::singleShot(0, this, [this] {
        m_selectionCountDue = false;
        showSelectionCount();
    });
}

void TFrMain::showSelectionCount() {
    const TItemTable::TSelectionCount count = m_core->Items().SelectionCount();
    QString text = QStringLiteral("共 %1 件，已选 %2 件").arg(count.items).arg(count.selected);
    if (StringGrid1->Filtered())
        text += QStringLiteral("，显示 %1 件").arg(StringGrid1->ShownRows().size());
    StatusPanels[2]->setText(text);
}

void TFrMain::showMessage(const QString& text) {
    QLabel* panel = StatusPanels[4];
    panel->setText(text);
    panel->setToolTip(text);
    // A long message (a refusal with its reasons) is in the run log too, to be read whole.
    if (text.size() > LongMessage)
        Memo1->appendPlainText(text);
    // An old message does not stay to be read as the answer to the next action.
    if (!text.isEmpty())
        m_messageExpiry->start();
}

void TFrMain::BtnBatchEditClick() {
    if (m_core->Items().RowCount() < 2) {
        showMessage(QStringLiteral("表格中没有宝贝"));
        return;
    }
    TBatchEditDialog dialog(m_core, StringGrid1->ShownRows(), StringGrid1->Filtered(), this);
    if (!RunBatchEditDialog(dialog))
        return;
    const int items = int(dialog.Rows().size());
    const int changed = m_core->ApplyBatchEdit(dialog.Edit(), dialog.Rows());
    BtnUndoBatch->setEnabled(m_core->CanUndoBatchEdit());
    showMessage(QStringLiteral("批量修改：%1 个宝贝中修改了 %2 处（可以撤销）").arg(items).arg(changed));
}

bool TFrMain::RunBatchEditDialog(TBatchEditDialog& dialog) {
    return dialog.exec() == QDialog::Accepted;
}

void TFrMain::EnableCommands(bool Enabled) {
    for (QWidget* w : std::initializer_list<QWidget*>{RadioGroup1, BtnAdd, BtnInvert, BtnSelectAll, BtnSearch,
                                                      Button9, Button10, BtnBatchWatermark, BtnBatchEdit})
        w->setEnabled(Enabled);
    BtnUndoBatch->setEnabled(Enabled && m_core->CanUndoBatchEdit());
}

void TFrMain::deleteCurrentRow() {
    const TItemTable& items = m_core->Items();
    const int row = StringGrid1->Row();
    if (!items.IsUsableRow(row))
        return;
    // The question names the row's item; the row is deleted by its identity, in case a job has
    // changed the table while the question was open.
    const quint64 id = items.RowId(row);
    const QString question =
        QStringLiteral("确定要删除 '") + items.Cell(ColTitle, row) + QStringLiteral("' 吗?");
    if (MessageBox(question, QStringLiteral("删除提示"), QMessageBox::Yes | QMessageBox::No,
                   QMessageBox::Question) == QMessageBox::Yes)
        m_core->DeleteItem(items.RowOfId(id));
}

void TFrMain::deleteSelectedRows() {
    const int selected = m_core->Items().SelectionCount().selected;
    if (selected == 0) {
        MessageBox(TAppCore::NothingSelectedMessage(), QStringLiteral("提示"), QMessageBox::Ok,
                   QMessageBox::Information);
        return;
    }
    if (MessageBox(QStringLiteral("确定要删除选中的 %1 个宝贝吗?").arg(selected), QStringLiteral("删除提示"),
                   QMessageBox::Yes | QMessageBox::No, QMessageBox::Question) == QMessageBox::Yes)
        m_core->DeleteSelectedItems();
}

void TFrMain::openSupportChat() {
    TAppCore::OpenSupportChat(this, [this](bool opened, const QString& account) {
        if (!opened)
            MessageBox(QStringLiteral("这台电脑上没有可以打开QQ会话的程序。\n请在QQ中添加客服号码 ") +
                           account + QStringLiteral(" 与我们联系。"),
                       QStringLiteral("提示"), QMessageBox::Ok, QMessageBox::Information);
    });
}

void TFrMain::Button9Click() {
    if (stopOnPress(TJobKind::Export))
        return;
    // Nothing ticked: said before a folder is asked for.
    if (m_core->Items().SelectionCount().selected == 0) {
        MessageBox(TAppCore::NothingSelectedMessage(), QStringLiteral("提示"), QMessageBox::Ok,
                   QMessageBox::Information);
        return;
    }
    const QString folder = ChooseFolder(QStringLiteral("请选择要保存的文件夹"));
    if (folder.isEmpty())
        return;
    // A package file held open by another program (the spreadsheet it was checked in): the user may
    // close it and try again.
    for (;;) {
        const TStatus started = m_core->StartExportTo(folder);
        if (started) {
            PageControl1->setCurrentWidget(TabSheet4);
            return;
        }
        if (started.error().Code != TErrc::InUse) {
            showMessage(started.error().Detail);
            MessageBox(started.error().Detail, QStringLiteral("提示"), QMessageBox::Ok,
                       QMessageBox::Information);
            return;
        }
        if (MessageBox(started.error().Detail, QStringLiteral("提示"),
                       QMessageBox::Retry | QMessageBox::Cancel, QMessageBox::Warning) != QMessageBox::Retry)
            return;
    }
}

void TFrMain::BtnBatchWatermarkClick() {
    const int changed = m_core->BatchWatermark();
    showMessage(QStringLiteral("%1 个宝贝的水印文字已修改").arg(changed));
}

void TFrMain::BtnBatchTitlesClick() {
    const QString file = ChooseFile(QStringLiteral("打开"));
    if (file.isEmpty())
        return;
    // The window says what came of it: a silent no-op would leave the user guessing.
    // The file's lines go to the items in the order the table shows them (sorted or filtered).
    const TResult<int> replaced = m_core->RetitleFromFile(file, StringGrid1->ShownRows());
    showMessage(replaced ? QStringLiteral("已按表格显示的顺序替换 %1 个宝贝名称").arg(*replaced)
                         : QStringLiteral("没有替换宝贝名称：") + replaced.error().Detail);
}

QString TFrMain::ChooseFile(const QString& caption) {
    return QFileDialog::getOpenFileName(this, caption);
}

QString TFrMain::ChooseFolder(const QString& caption) {
    return QFileDialog::getExistingDirectory(this, caption, QString(), QFileDialog::ShowDirsOnly);
}

QMessageBox::StandardButton TFrMain::MessageBox(const QString& text, const QString& caption,
                                                QMessageBox::StandardButtons buttons,
                                                QMessageBox::Icon icon) {
    QMessageBox box(icon, caption, text, buttons, this);
    // Texts from outside (a published version, a file name, a page's words) are shown as they are,
    // never as markup.
    box.setTextFormat(Qt::PlainText);
    return QMessageBox::StandardButton(box.exec());
}

void TFrMain::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!m_shown) {
        m_shown = true;
        // Once the window is on the screen, so that a question about an update shows over it.
        QMetaObject::invokeMethod(this, &TFrMain::FormShow, Qt::QueuedConnection);
    }
}

void TFrMain::FormShow() {
    // The welcome page loads while the update question waits for an answer.
    LoadPointedPage(WelcomeView, TAppCore::TPublisherPage::Welcome, BuiltInWelcomePage());
    CheckUpdate(false);
}

void TFrMain::LoadPointedPage(QWebEngineView* view, TAppCore::TPublisherPage page, const QUrl& builtIn) {
    // The pointer file is fetched off this thread; the view navigates when it has come (or failed),
    // to the built-in page when it names nothing a view can show. Only the latest fetch for a view
    // is acted on (a press of 帮助 while the last one's file is still on its way supersedes it).
    const int key = page == TAppCore::TPublisherPage::Welcome ? 0 : 1;
    const quint64 serial = ++m_pointerSerial[key];
    m_core->FetchPublisherPointer(page, this, [this, key, serial, view, builtIn](const QString& text) {
        if (m_pointerSerial[key] != serial)
            return;
        const QUrl address = UsablePageAddress(text);
        view->load(address.isEmpty() ? builtIn : address);
    });
}

void TFrMain::OpenInBrowser(const QUrl& url) {
    TAppCore::OpenInBrowser(url.toString());
}

TStatus TFrMain::WriteUpdateScript(bool restartNow) {
    return m_core->Update().Install(restartNow);
}

void TFrMain::QuitAfterUpdate() {
    QCoreApplication::exit(0);
}

void TFrMain::CheckUpdate(bool verbose) {
    // The publisher is asked first; its answer (or why there is none) decides what is offered. A
    // check asked for while one runs shares its answer.
    m_updateCheckVerbose = m_updateCheckVerbose || verbose;
    if (m_core->Jobs().Running(TJobKind::UpdateCheck))
        return;
    if (!m_core->Update().StartCheck())
        m_updateCheckVerbose = false; // the program is ending
}

void TFrMain::OfferUpdate(bool verbose) {
    if (m_core->Update().Check() == TUpdateFlow::TCheck::Failed) {
        if (verbose)
            MessageBox(QStringLiteral("检测更新失败：") + m_core->Update().CheckProblem(),
                       QStringLiteral("提示"), QMessageBox::Ok, QMessageBox::Warning);
        return;
    }
    switch (m_core->Update().Offer()) {
    case TUpdateFlow::TOffer::UpToDate:
        if (verbose)
            MessageBox(QStringLiteral("已经是最新版本了！"), QStringLiteral("提示"), QMessageBox::Ok,
                       QMessageBox::Information);
        return;
    case TUpdateFlow::TOffer::Downloading:
        return;
    case TUpdateFlow::TOffer::WaitsForExit:
        if (verbose)
            MessageBox(UpdateWaitsText(), QStringLiteral("更新提示"), QMessageBox::Ok,
                       QMessageBox::Information);
        return;
    case TUpdateFlow::TOffer::ByPackageManager:
    case TUpdateFlow::TOffer::Ask:
        break;
    }
    // Asked once a run; "检测更新" asks again.
    if (m_updateAsked && !verbose)
        return;
    m_updateAsked = true;
    if (m_core->Update().Offer() == TUpdateFlow::TOffer::ByPackageManager) {
        MessageBox(m_core->Update().PackageManagerMessage(), QStringLiteral("更新提示"), QMessageBox::Ok,
                   QMessageBox::Information);
        return;
    }
    if (MessageBox(QStringLiteral("检测到新版本 '") + m_core->Update().LatestVersion() +
                       QStringLiteral("' 是否更新？"),
                   QStringLiteral("更新提示"), QMessageBox::Yes | QMessageBox::No,
                   QMessageBox::Question) != QMessageBox::Yes)
        return;
    Button11->setEnabled(false);
    ProgressBar2->setMaximum(1);
    ProgressBar2->setValue(0);
    Panel6->show();
    UpdateStatus->setText(QStringLiteral("更新中"));
    UpdateStatus->show();
    if (!m_core->Update().StartDownload()) {
        Panel6->hide();
        UpdateStatus->hide();
        Button11->setEnabled(true);
    }
}

QString TFrMain::UpdateWaitsText() {
    return QStringLiteral("更新已下载，退出时安装");
}

void TFrMain::UpdateDownloaded(const TJobResult& result) {
    // The settings page and the status bar are free again whatever came of the download.
    Panel6->hide();
    UpdateStatus->hide();
    Button11->setEnabled(true);
    if (result.Outcome == TJobOutcome::Stopped)
        return; // the program is ending: nothing to ask or say
    if (result.Outcome != TJobOutcome::Done) {
        // Nothing was staged; the message says why (the run log too).
        MessageBox(result.Summary, QStringLiteral("提示"), QMessageBox::Ok, QMessageBox::Information);
        PageControl1->setCurrentWidget(TabSheet3);
        Button11->setFocus();
        return;
    }
    const QString ready =
        QStringLiteral("更新文件已准备就绪\n\r\"是\" 现在重启并更新\n\r\"否\" 下次启动更新");
    if (MessageBox(ready, QStringLiteral("更新提示"), QMessageBox::Yes | QMessageBox::No,
                   QMessageBox::Information) != QMessageBox::Yes) {
        // At the close, the script puts the new version in place without starting it.
        m_core->Update().NextstartupUpdate = true;
        UpdateStatus->setText(UpdateWaitsText());
        UpdateStatus->show();
        UpdateNote->setText(UpdateWaitsText());
        UpdateNote->show();
        return;
    }
    if (const TStatus started = WriteUpdateScript(true); !started) {
        MessageBox(QStringLiteral("更新失败：") + started.error().Detail, QStringLiteral("提示"),
                   QMessageBox::Ok, QMessageBox::Information);
        return;
    }
    // The script waits for this process to end: the jobs are stopped and the state saved first.
    FormDestroy();
    QuitAfterUpdate();
}

void TFrMain::closeEvent(QCloseEvent* event) {
    FormClose();
    event->accept();
}

void TFrMain::FormClose() {
    if (!m_core->Update().NextstartupUpdate)
        return;
    // An update waits for the close: the program ends now, and its script puts the new version
    // in place for the next start.
    FormDestroy();
    QuitAfterUpdate();
}

void TFrMain::FormDestroy() {
    if (m_destroyed)
        return;
    m_destroyed = true;
    // The running jobs are stopped and waited for before anything is saved; what could not be
    // saved has been shown. A save still running in the background is finished first, under a
    // note that cannot be cancelled (the window does not answer meanwhile).
    std::unique_ptr<QProgressDialog> waiting;
    if (m_core->State().Saving() && isVisible()) {
        waiting = std::make_unique<QProgressDialog>(QStringLiteral("正在保存宝贝表格，请稍候…"), QString(), 0,
                                                    0, this);
        waiting->setObjectName(QStringLiteral("SavingDialog"));
        waiting->setWindowTitle(QStringLiteral("提示"));
        waiting->setWindowModality(Qt::ApplicationModal);
        waiting->setMinimumDuration(0);
        waiting->show();
        waiting->repaint();
    }
    (void)m_core->Shutdown();
    // The update chosen for the next start is put in place by every orderly end ("退出" and a
    // signal too), once this process has gone. When its script cannot be started the old version
    // stays, and the user is told.
    if (m_core->Update().NextstartupUpdate) {
        m_core->Update().NextstartupUpdate = false;
        if (const TStatus started = WriteUpdateScript(false); !started)
            MessageBox(QStringLiteral("更新失败：") + started.error().Detail, QStringLiteral("提示"),
                       QMessageBox::Ok, QMessageBox::Information);
    }
}
