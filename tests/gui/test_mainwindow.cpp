/*
 * Drives the main window under QtTest; init gives each test a fresh window and core in a temporary
 * working folder, and cleanup tears them down. TTestWindow overrides the window's dialog hooks, so
 * message boxes, file and folder pickers and the batch edit dialog answer from its fields, and it
 * records each question in asked. Tests feed the core's item table, link list or choices, then
 * wait with the QTRY_ macros until the grid, status panels and buttons show the result. Network
 * tests point http_proxy at a TMarketSim and set its routes. The helpers openEditor, inEditor and
 * save wait on the description editor's web page.
 */
#include "app/appcore.h"
#include "app/itemtablemodel.h"
#include "app/jobkinds.h"
#include "app/settings.h"
#include "gui/batcheditdialog.h"
#include "gui/infoedit.h"
#include "gui/mainwindow.h"
#include "gui/marketbrowser.h"
#include "gui/stringgridview.h"
#include "gui/visualstyle.h"
#include "marketsim.h"
#include "platform/paths.h"
#include "table/gridfile.h"
#include "table/itemtable.h"
#include "table/linklist.h"
#include "taobaopages.h"
#include "web/hostresolver.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QNetworkCookie>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QToolButton>
#include <QWebEngineCookieStore>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineView>

#include <csignal>
#include <sys/types.h>

namespace {

// The window with its message boxes answered by the test.
class TTestWindow : public TFrMain {
  public:
    using TFrMain::TFrMain;
    // MessageBox returns this for every question. With No as the default, a test that never sets
    // it declines deletions, source switches and requests to stop a job.
    QMessageBox::StandardButton answer = QMessageBox::No;
    // Every question in order. The pickers add their caption alone, and message boxes add
    // 'caption|text'. Tests compare the whole list, so they clear it before the step under test.
    QStringList asked;
    QString folder; // what the folder picker answers
    QString file;   // what the open-file dialog answers
    // Fills the batch edit dialog and answers it (false: cancel).
    std::function<bool(TBatchEditDialog&)> batchDialog;

  protected:
    // With no batchDialog set, the dialog counts as cancelled, so the batch edit button writes
    // nothing unless a test supplies a filler that returns true.
    bool RunBatchEditDialog(TBatchEditDialog& dialog) override { return batchDialog && batchDialog(dialog); }
    QString ChooseFile(const QString& caption) override {
        asked.append(caption);
        return file;
    }
    QString ChooseFolder(const QString& caption) override {
        asked.append(caption);
        return folder;
    }
    QMessageBox::StandardButton MessageBox(const QString& text, const QString& caption,
                                           QMessageBox::StandardButtons, QMessageBox::Icon) override {
        asked.append(caption + QStringLiteral("|") + text);
        return answer;
    }
};

// Looks up a tool button by its exact visible caption and returns null when none matches. Callers
// pass the result straight to mouseClick, so the captions in a test must match the window's
// exactly.
QToolButton* toolButton(TFrMain& w, const QString& caption) {
    for (QToolButton* b : w.ToolButtons)
        if (b->text() == caption)
            return b;
    return nullptr;
}

// Sets PublisherServer to port 1 on the loopback address. init writes this as service.ini, and
// exportCommand rewrites it with a blank Head= appended.
const QByteArray ServiceIni = "[service]\nPublisherServer=http://127.0.0.1:1\n";

// Only the title cell is set. The other cells take whatever AppendRow gives new rows; the tests
// show the selection cell ticked (' ').
void addItem(TItemTable& table, const QString& title) {
    table.AppendRow([&](TRowWriter& row) { row.SetCell(ColTitle, title); });
}

} // namespace

// QtTest runs the private slots in declaration order, so deleteKeyAndSpace is the first test even
// though it is defined after main. initTestCase, init and cleanup are not tests. Each _data slot
// feeds rows to the slot of the same name without the suffix.
class TestMainWindow : public QObject {
    Q_OBJECT
  private slots:
    void deleteKeyAndSpace();
    void initTestCase();
    void init();
    void cleanup();
    void sizeRule_data();
    void sizeRule();
    void firstStart();
    void toolButtonsSwitchPages();
    void pagesCarryTheirControls();
    void busyStateDoesNotNest();
    void workerReportsReachTheWindow();
    void gridShowsCaptionRowAndHidesColumns();
    void clickOnCheckBoxToggles();
    void sortingIsTheViewsOnly();
    void priceColumnOrder_data();
    void priceColumnOrder();
    void widenedColumnStaysWide();
    void deletingKeepsWidthsAndScroll();
    void contextMenuFollowsUsableRow();
    void deleteAsksFirst();
    void doubleClickOpensLinkUnchanged();
    void linkCommands();
    void exportCommand();
    void closingStopsJobsThenSaves();
    void editorFilledFromTheRow();
    void editorSavesTheFivePartsIntoItsRow();
    void editorFollowsTheCursor();
    void editorSavedBeforeItsPageLoaded();
    void editorCancelTouchesNothing();
    void editorKeepsHostileDescriptionsHarmless_data();
    void editorKeepsHostileDescriptionsHarmless();
    void editorKeepsEveryCharacter();
    void editorShowsRemoteAndLocalPictures();
    void editorReachesNothingOutsideTheInternet();
    void editorKeepsTheDescriptionWhenItCannotShowIt();
    void batchButtons();
    void terminationClosesTheRealWindowInOrder();
    void versionWithoutADisplay();
    void searchProgressInTheStatusBar();
    void commandButtonStopsItsJob_data();
    void commandButtonStopsItsJob();
    void manyLinksPastedAtOnce();
    void searchPageKindTakesItsPages();
    void gateIsPassedInTheBuiltInBrowser();
    void selectionCountFollowsTheTable();
    void priceAdjustmentControls();
    void batchEditInTheWindow();
    void filterAndTableSelection();
    void titleAndPriceEditInPlace();
    void longMessagesAreWholeInTooltipAndLog();
    void savingInTheBackground();

  private:
    // Each test gets a new temporary folder. cleanup releases it last, after the window, the core
    // and the browser profile have finished writing into it.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TAppCore> m_core;
    // Built from m_core.get(), so cleanup resets it before the core.
    std::unique_ptr<TTestWindow> m_window;
};

// Runs once, before init builds the first window, so every test's window gets the program's visual
// style.
void TestMainWindow::initTestCase() {
    ApplyVisualStyle(*qApp);
}

void TestMainWindow::init() {
    // The folder becomes the working folder before the core is created. Files one test writes
    // (grid.db, setting.ini, the browser folder) then never reach the next test.
    m_dir = std::make_unique<QTemporaryDir>();
    TPaths::SetWorkDir(m_dir->path());
    // The welcome page's pointer is asked of a port where nothing listens (the built-in page
    // shows), so no test reaches out to the publisher.
    QFile ini(m_dir->filePath(QStringLiteral("service.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write(ServiceIni);
    ini.close();
    m_core = std::make_unique<TAppCore>();
    m_window = std::make_unique<TTestWindow>(m_core.get());
    m_window->show();
    // Waits until the window is mapped. Clicks by position, visualRect and isVisible checks need
    // real geometry.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestMainWindow::cleanup() {
    // The window goes first, because it was built from the core.
    m_window.reset();
    m_core.reset();
    // The browser's profile writes its last files as it goes, after its window.
    QTest::qWait(200);
    m_dir.reset();
}

// The expected window size is the screen less a fifth of each side, with the fifth rounded down.
// For example, 1366/5 = 273.2 becomes 273, giving 1366-273 = 1093, and 768/5 = 153.6 becomes 153,
// giving 615. With 1920x1080 the division is exact: 1536x864.
void TestMainWindow::sizeRule_data() {
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<QSize>("window");
    QTest::newRow("full HD") << QSize(1920, 1080) << QSize(1536, 864);
    QTest::newRow("a fifth rounds down") << QSize(1366, 768) << QSize(1093, 615);
}

void TestMainWindow::sizeRule() {
    QFETCH(QSize, screen);
    QFETCH(QSize, window);
    QCOMPARE(TFrMain::SizeForScreen(screen), window);
}

// Checks a fresh window before any action. The tab bar is hidden, page 0 and the first data source
// are chosen, the inputs are empty and the link list is empty. There are five status panels with
// fixed minimum widths, and the progress bar is hidden.
void TestMainWindow::firstStart() {
    TFrMain& w = *m_window;
    QCOMPARE(w.windowTitle(), QStringLiteral("Quelvar网店宝贝复制专家"));
    QCOMPARE(w.size(), TFrMain::SizeForScreen(QGuiApplication::primaryScreen()->size()));
    QVERIFY(!w.PageControl1->tabBar()->isVisible());
    QCOMPARE(w.PageControl1->currentIndex(), 0);
    QVERIFY(w.RadioGroup1Items[0]->isChecked());
    QCOMPARE(w.ComboBox1->currentText(), QStringLiteral("宝贝连接"));
    QCOMPARE(w.edit1->toPlainText(), QString());
    QCOMPARE(w.WatermarkEdit->text(), QString());
    QVERIFY(!w.cbDL->isChecked() && !w.cbDLXX->isChecked() && !w.cbDLJG->isChecked());
    QCOMPARE(w.ListBox1->count(), 0);
    // The grid's own model counts the caption row, so an empty table gives 1 here.
    QCOMPARE(w.StringGrid1->Model()->rowCount(), 1);
    QCOMPARE(w.Label5->text(), QStringLiteral("1.0.0.1"));
    QCOMPARE(w.StatusPanels.size(), 5);
    // Tests index StatusPanels directly: 0 holds job progress, 2 the item count, 3 the version and
    // 4 command messages. Reordering the panels breaks those checks.
    const int widths[] = {200, 20, 200, 200, 50};
    for (int i = 0; i < 5; ++i)
        QCOMPARE(w.StatusPanels[i]->minimumWidth(), widths[i]);
    QCOMPARE(w.StatusPanels[3]->text(), QStringLiteral("版本 1.0.0.1"));
    QCOMPARE(w.StatusPanels[2]->text(), QStringLiteral("共 0 件，已选 0 件"));
    for (int i : {0, 1, 4})
        QCOMPARE(w.StatusPanels[i]->text(), QString());
    QVERIFY(w.ProgressBar1->isHidden());
}

void TestMainWindow::toolButtonsSwitchPages() {
    TFrMain& w = *m_window;
    QStringList captions;
    for (QToolButton* b : w.ToolButtons)
        captions.append(b->text());
    QCOMPARE(captions, (QStringList{"欢迎使用", "商品下载", "设置", "运行日志", "帮助", "客服", "退出"}));
    // Welcome is visited last, so the loop also proves a return to page 0. The buttons after 帮助
    // are not clicked here.
    const QList<std::pair<QString, int>> pages = {
        {"商品下载", 1}, {"设置", 2}, {"运行日志", 3}, {"帮助", 4}, {"欢迎使用", 0}};
    for (const auto& [caption, page] : pages) {
        QTest::mouseClick(toolButton(w, caption), Qt::LeftButton);
        QCOMPARE(w.PageControl1->currentIndex(), page);
    }
    QStringList pageCaptions;
    for (int i = 0; i < w.PageControl1->count(); ++i)
        pageCaptions.append(w.PageControl1->tabText(i));
    // Page captions differ from the button captions (page 1 reads 宝贝搜索 while its button reads
    // 商品下载). Two pages carry padding spaces that are part of the caption.
    QCOMPARE(pageCaptions, (QStringList{"欢迎使用", "宝贝搜索", " 设 置 ", " 日 志 ", "帮助中心"}));
    QCOMPARE(w.PageControl1->widget(3), w.TabSheet4);
}

void TestMainWindow::pagesCarryTheirControls() {
    TFrMain& w = *m_window;
    // The second argument is only a typed null that picks findChildren's type through decltype.
    // One lambda thus collects text() from push buttons, radio buttons, labels or check boxes.
    // Whole-list comparisons depend on the order findChildren returns.
    auto texts = [](QWidget* page, auto type) {
        QStringList list;
        for (auto* child : page->findChildren<decltype(type)>())
            list.append(child->text());
        return list;
    };
    // Buttons and labels are checked by containment, so extra buttons do not fail the test. Radio
    // buttons and check boxes are compared as exact lists.
    const QStringList searchButtons = texts(w.TabSheet2, static_cast<QPushButton*>(nullptr));
    for (const char* caption :
         {"︾添加", "移除", "清空", "开始搜索", "全选", "反选", "导出CSV", "下载图片", "批量修改水印文字"})
        QVERIFY2(searchButtons.contains(QString::fromUtf8(caption)), caption);
    QCOMPARE(texts(w.TabSheet2, static_cast<QRadioButton*>(nullptr)), (QStringList{"淘宝", "1688", "拍拍"}));
    QCOMPARE(w.RadioGroup1->title(), QStringLiteral("数据来源"));
    QStringList groups;
    for (QGroupBox* g : w.TabSheet2->findChildren<QGroupBox*>())
        groups.append(g->title());
    QVERIFY(groups.contains(QStringLiteral("商品列表")));

    const QStringList settingsLabels = texts(w.TabSheet3, static_cast<QLabel*>(nullptr));
    QVERIFY(settingsLabels.contains(QStringLiteral("当前版本:")));
    QVERIFY(settingsLabels.contains(QStringLiteral("水印文字:")));
    const QStringList settingsButtons = texts(w.TabSheet3, static_cast<QPushButton*>(nullptr));
    for (const char* caption : {"检测更新", "清除临时数据", "批量替换宝贝名称"})
        QVERIFY2(settingsButtons.contains(QString::fromUtf8(caption)), caption);
    QCOMPARE(texts(w.TabSheet3, static_cast<QCheckBox*>(nullptr)),
             (QStringList{"不下载商品主图", "不下载商品属性", "标题合并价格"}));
    QCOMPARE(w.Panel6->title(), QStringLiteral("更新中"));
    QVERIFY(w.Panel6->isHidden());

    QVERIFY(w.Memo1->isReadOnly());
    // The read-only log shows green text on black. Later tests search its plain text for job
    // messages and whole status messages.
    QCOMPARE(w.Memo1->palette().color(QPalette::Base), QColor(Qt::black));
    QCOMPARE(w.Memo1->palette().color(QPalette::Text), QColor(0, 255, 0));
}

// The locked list holds the controls that start commands. The free list (link editing, removal,
// the grid and the watermark text) stays usable while busy.
void TestMainWindow::busyStateDoesNotNest() {
    TFrMain& w = *m_window;
    const QList<QWidget*> locked = {w.RadioGroup1, w.BtnAdd,  w.BtnInvert, w.BtnSelectAll,
                                    w.BtnSearch,   w.Button9, w.Button10,  w.BtnBatchWatermark};
    const QList<QWidget*> free = {w.ComboBox1,   w.BtnRemove, w.BtnClear,
                                  w.StringGrid1, w.edit1,     w.WatermarkEdit};
    // Called twice with false and then once with true, everything must be enabled again. The busy
    // state therefore does not count nested calls.
    w.EnableCommands(false);
    w.EnableCommands(false);
    for (QWidget* c : locked)
        QVERIFY2(!c->isEnabled(), qPrintable(c->objectName()));
    for (QWidget* c : free)
        QVERIFY2(c->isEnabled(), qPrintable(c->objectName()));
    w.EnableCommands(true);
    for (QWidget* c : locked)
        QVERIFY2(c->isEnabled(), qPrintable(c->objectName()));
}

// The job body sleeps 5 ms per turn until release is set, so the export stays busy while the
// window is inspected. release is atomic because the test thread writes it while the job reads it.
void TestMainWindow::workerReportsReachTheWindow() {
    TFrMain& w = *m_window;
    std::atomic<bool> release{false};
    // ClearLog runs before Log, so the memo holds exactly one line, which the check below compares
    // whole.
    QVERIFY(m_core->Jobs().Start(TJobKind::Export, [&release](const TJobContext& job) {
        job.Report().ClearLog();
        job.Report().Log(QStringLiteral("开始下载..."));
        job.Report().Status(QStringLiteral("导出记录[0]条"));
        while (!release)
            QThread::msleep(5);
        return TJobResult();
    }));
    // QTRY_ polls because job reports show in the window only some time after the job makes them.
    QTRY_COMPARE(w.StatusPanels[4]->text(), QStringLiteral("导出记录[0]条"));
    QCOMPARE(w.Button9->text(), QStringLiteral("导出中.."));
    // The busy command's own button stays usable (it stops the export); the others are locked.
    QVERIFY(w.Button9->isEnabled());
    QVERIFY(!w.BtnSearch->isEnabled());
    QCOMPARE(w.Memo1->toPlainText(), QStringLiteral("开始下载..."));
    release = true;
    QTRY_COMPARE(w.Button9->text(), QStringLiteral("导出CSV"));
    QVERIFY(w.Button9->isEnabled());
}

// The view's model shows only data rows, with captions in the header: one item gives 2 rows in
// Model() but 1 in model().
void TestMainWindow::gridShowsCaptionRowAndHidesColumns() {
    TFrMain& w = *m_window;
    TStringGridView* view = w.StringGrid1;
    addItem(*m_core->Table(), QStringLiteral("宝贝一"));
    QTRY_COMPARE(view->Model()->rowCount(), 2);
    // The captions are the header's, not a row of cells.
    QVERIFY(!view->horizontalHeader()->isHidden());
    // The caption row does not appear among the view's rows.
    QCOMPARE(view->model()->rowCount(), 1);
    QCOMPARE(view->model()->headerData(ColTitle, Qt::Horizontal).toString(), QStringLiteral("商品名称"));
    QCOMPARE(view->model()->index(0, ColTitle).data().toString(), QStringLiteral("宝贝一"));
    // Every column from ColDetail through ColLocalDetail is expected hidden, so the column
    // constants must keep that range contiguous. ColWatermark lies outside it and shows.
    for (int c = ColDetail; c <= ColLocalDetail; ++c)
        QVERIFY(view->isColumnHidden(c));
    QVERIFY(!view->isColumnHidden(ColWatermark));
    QCOMPARE(view->columnWidth(ColTitle), 350);
    // An attribute column appears at the default width.
    m_core->Table()->AppendRow([](TRowWriter& row) {
        // WidenTo(13) extends the row to 13 columns, so index 12 becomes a new attribute column.
        // It shows at 64 px while the title keeps its 350.
        row.WidenTo(13);
        row.SetCell(12, QStringLiteral("红"));
    });
    QTRY_COMPARE(view->model()->columnCount(), 13);
    QVERIFY(!view->isColumnHidden(12));
    QCOMPARE(view->columnWidth(12), 64);
    // The ticked and unticked pictures must both exist and differ in their pixels.
    QVERIFY(!view->CheckPicture(true).isNull());
    QVERIFY(view->CheckPicture(true).toImage() != view->CheckPicture(false).toImage());
}

// Row 0 is the caption row (its selection cell reads 选择), so items start at row 1. A ticked cell
// holds ' ' and an unticked one is empty. Clicking row 2's box makes row 2 current and unticks it,
// and a second click ticks it again.
void TestMainWindow::clickOnCheckBoxToggles() {
    TFrMain& w = *m_window;
    TStringGridView* view = w.StringGrid1;
    TItemTable* grid = m_core->Table();
    addItem(*grid, QStringLiteral("a"));
    addItem(*grid, QStringLiteral("b"));
    QTRY_COMPARE(view->Model()->rowCount(), 3);
    // Shows the search page so the grid has geometry. The short wait lets layout finish before
    // visualRect is read.
    w.PageControl1->setCurrentIndex(1);
    QTest::qWait(50);
    // IndexOf maps a column and table row to the view's index; clicks go to the centre of that
    // cell.
    const QPoint box = view->visualRect(view->IndexOf(ColSelect, 2)).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, box);
    QCOMPARE(view->Row(), 2);
    QCOMPARE(grid->Cell(ColSelect, 2), QString());
    QCOMPARE(grid->Cell(ColSelect, 1), QStringLiteral(" "));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, box);
    QCOMPARE(grid->Cell(ColSelect, 2), QStringLiteral(" "));
    // A click on the selection column's caption toggles nothing.
    QHeaderView* header = view->horizontalHeader();
    // Clicks 4 px into the selection column's header section, inside that section rather than on
    // its border.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(ColSelect) + 4, header->height() / 2));
    QCOMPARE(grid->Cell(ColSelect, 0), QStringLiteral("选择"));
    QCOMPARE(grid->Cell(ColSelect, 1), QStringLiteral(" "));
    QCOMPARE(grid->Cell(ColSelect, 2), QStringLiteral(" "));
    // A right press on a title cell moves the row but keeps the column.
    view->SetCurrentCell(ColTitle, 1);
    // Row 2's number cell is right-pressed while the title column is current. The current row must
    // move to 2 and the column stay ColTitle.
    QTest::mousePress(view->viewport(), Qt::RightButton, {},
                      view->visualRect(view->IndexOf(ColNo, 2)).center());
    QCOMPARE(view->Row(), 2);
    QCOMPARE(view->Col(), ColTitle);
}

// Sorting changes only the view; table rows keep their order and view rows still map back to them.
// After the descending price sort, shown row 0 is 甲 (128.00), which is table row 2. Clicking its
// box unticks table row 2, and SetCurrentCell on table row 3 (丙, 9) lands on shown row 2.
void TestMainWindow::sortingIsTheViewsOnly() {
    TFrMain& w = *m_window;
    TStringGridView* view = w.StringGrid1;
    TItemTable* grid = m_core->Table();
    const QList<QPair<QString, QString>> items = {{QStringLiteral("乙"), QStringLiteral("99.50")},
                                                  {QStringLiteral("甲"), QStringLiteral("128.00")},
                                                  {QStringLiteral("丙"), QStringLiteral("9")}};
    for (const auto& [title, price] : items)
        grid->AppendRow([&](TRowWriter& row) {
            row.SetCell(ColTitle, title);
            row.SetCell(ColPrice, price);
        });
    QTRY_COMPARE(view->Model()->rowCount(), 4);
    w.PageControl1->setCurrentIndex(1);
    // Reads through the view's model, so the list comes out in the sorted order.
    const auto shownColumn = [view](int col) {
        QStringList shown;
        for (int r = 0; r < view->model()->rowCount(); ++r)
            shown.append(view->model()->index(r, col).data().toString());
        return shown;
    };
    QHeaderView* header = view->horizontalHeader();
    const auto clickCaption = [header](int col) {
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(col) + 10, header->height() / 2));
    };
    // Prices sort as numbers, both ways; a third click restores the stored order.
    clickCaption(ColPrice);
    QCOMPARE(shownColumn(ColPrice), (QStringList{"9", "99.50", "128.00"}));
    clickCaption(ColPrice);
    QCOMPARE(shownColumn(ColPrice), (QStringList{"128.00", "99.50", "9"}));
    // The table keeps its order; the view's rows still name the table's rows.
    QCOMPARE(grid->Cell(ColTitle, 1), QStringLiteral("乙"));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                      view->visualRect(view->model()->index(0, ColSelect)).center());
    // Row() reports the table row behind the clicked view row, not the view row.
    QCOMPARE(view->Row(), 2);
    QCOMPARE(grid->Cell(ColSelect, 2), QString());
    QCOMPARE(grid->Cell(ColSelect, 1), QStringLiteral(" "));
    view->SetCurrentCell(ColTitle, 3);
    QCOMPARE(view->currentIndex().row(), 2);
    QCOMPARE(view->currentIndex().data().toString(), QStringLiteral("丙"));
    // A changed cell moves to its place in the order.
    grid->SetCell(ColPrice, 3, QStringLiteral("500"));
    QTRY_COMPARE(shownColumn(ColPrice), (QStringList{"500", "128.00", "99.50"}));
    clickCaption(ColPrice);
    QCOMPARE(shownColumn(ColTitle), (QStringList{"乙", "甲", "丙"}));
    // Titles sort in the usual Chinese order (by reading: bing, jia, yi).
    clickCaption(ColTitle);
    QCOMPARE(shownColumn(ColTitle), (QStringList{"丙", "甲", "乙"}));
}

// Prices compare by value, not as text: '12.99' follows '9.5' though it would come first as text.
// A range sorts by its lower end ('10-12' as 10). Yuan signs of either width and thousands
// separators are dropped ('¥1,299.00' as 1299). Non-numbers follow all numbers, with the empty
// text first among them.
void TestMainWindow::priceColumnOrder_data() {
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QStringList>("ascending");
    QTest::newRow("decimals of different lengths")
        << QStringList{"9.45", "12.99", "1.00", "9.5"} << QStringList{"1.00", "9.45", "9.5", "12.99"};
    QTest::newRow("ranges by their lowest end")
        << QStringList{"20.00-35.00", "9.90", "10-12"} << QStringList{"9.90", "10-12", "20.00-35.00"};
    QTest::newRow("yuan sign and thousands")
        << QStringList{"¥1,299.00", "128", "￥99.5"} << QStringList{"￥99.5", "128", "¥1,299.00"};
    QTest::newRow("texts after numbers, empty first among texts")
        << QStringList{"面议", "3", "", "0.5"} << QStringList{"0.5", "3", "", "面议"};
    QTest::newRow("whole numbers by value") << QStringList{"100", "20", "3"} << QStringList{"3", "20", "100"};
}

// Sorts with sortByColumn rather than header clicks, so only the comparison is tested, not the
// click cycle.
void TestMainWindow::priceColumnOrder() {
    QFETCH(QStringList, stored);
    QFETCH(QStringList, ascending);
    TStringGridView* view = m_window->StringGrid1;
    for (const QString& price : stored)
        m_core->Table()->AppendRow([&](TRowWriter& row) { row.SetCell(ColPrice, price); });
    // One more than the stored prices, for the caption row.
    QTRY_COMPARE(view->Model()->rowCount(), int(stored.size()) + 1);
    // The expected list is compared against the view's rows as shown after this sort.
    view->sortByColumn(ColPrice, Qt::AscendingOrder);
    QStringList shown;
    for (int r = 0; r < view->model()->rowCount(); ++r)
        shown.append(view->model()->index(r, ColPrice).data().toString());
    QCOMPARE(shown, ascending);
}

void TestMainWindow::widenedColumnStaysWide() {
    TFrMain& w = *m_window;
    TStringGridView* view = w.StringGrid1;
    addItem(*m_core->Table(), QStringLiteral("宝贝"));
    QTRY_COMPARE(view->Model()->rowCount(), 2);
    QCOMPARE(view->horizontalHeader()->sectionResizeMode(ColTitle), QHeaderView::Interactive);
    // Sets the width the way a drag in Interactive mode would.
    view->setColumnWidth(ColTitle, 500);
    // New attribute columns and new rows keep the seller's width; a cleared table starts afresh.
    m_core->Table()->AppendRow([](TRowWriter& row) {
        row.WidenTo(14);
        row.SetCell(13, QStringLiteral("红"));
    });
    QTRY_COMPARE(view->model()->columnCount(), 14);
    QCOMPARE(view->columnWidth(ColTitle), 500);
    QCOMPARE(view->columnWidth(13), 64);
    // ResetGrid empties the table back to its caption row, and the title column returns to its 350
    // px default.
    m_core->Table()->ResetGrid();
    QTRY_COMPARE(view->Model()->rowCount(), 1);
    QCOMPARE(view->columnWidth(ColTitle), 350);
}

// Starts with 200 ticked rows; row r holds title 宝贝 r-1. Rows 3 (宝贝 2) and 150 (宝贝 149) are the
// only ones ticked when the delete runs, with the view scrolled to 120. After the delete, 201-2 =
// 199 rows remain counting the caption, and the widths and scroll position must survive it.
void TestMainWindow::deletingKeepsWidthsAndScroll() {
    TTestWindow& w = *m_window;
    TStringGridView* view = w.StringGrid1;
    TItemTable* grid = m_core->Table();
    for (int i = 0; i < 200; ++i)
        addItem(*grid, QStringLiteral("宝贝 %1").arg(i));
    QTRY_COMPARE(view->Model()->rowCount(), 201);
    w.PageControl1->setCurrentIndex(1);
    view->setColumnWidth(ColTitle, 520);
    view->setColumnWidth(ColPrice, 33);
    // Two rows ticked (all are ticked as they come): one above the view's top row, one inside.
    grid->InvertSelection();
    // InvertSelection has just unticked every row, so these two calls leave exactly rows 3 and 150
    // ticked.
    grid->ToggleMark(3);
    grid->ToggleMark(150);
    view->verticalScrollBar()->setValue(120);
    QTRY_COMPARE(view->verticalScrollBar()->value(), 120);
    const QString topTitle = view->indexAt(QPoint(5, 2)).siblingAtColumn(ColTitle).data().toString();
    w.answer = QMessageBox::Yes;
    view->DeleteSelectedAction()->trigger();
    // RowCount includes the caption row: 201 before, 199 after two deletions.
    QCOMPARE(grid->RowCount(), 199);
    QTRY_COMPARE(view->Model()->rowCount(), 199);
    QCOMPARE(view->columnWidth(ColTitle), 520);
    QCOMPARE(view->columnWidth(ColPrice), 33);
    // The view stays where it was scrolled to (not back at the top), and the numbers follow.
    QCOMPARE(view->verticalScrollBar()->value(), 120);
    const QString topNow = view->indexAt(QPoint(5, 2)).siblingAtColumn(ColTitle).data().toString();
    // Row 3 lay above the view's top row, so the top may show the same title or the next number
    // (mid(3) drops the three-character '宝贝 ' prefix). For example, '宝贝 125' may become '宝贝 126'.
    QVERIFY2(topNow == topTitle || topNow == QStringLiteral("宝贝 %1").arg(topTitle.mid(3).toInt() + 1),
             qPrintable(topTitle + QStringLiteral(" -> ") + topNow));
    // Rows 4..149 moved up one and rows from 151 up two, so row 149 now holds the former row 151
    // (宝贝 150). Its number is rewritten to 149. View row 148 is that same table row, because the
    // view has no caption row.
    QCOMPARE(grid->Cell(ColNo, 149), QStringLiteral("149"));
    QCOMPARE(grid->Cell(ColTitle, 149), QStringLiteral("宝贝 150")); // 宝贝 2 and 宝贝 149 went
    QCOMPARE(view->model()->index(148, ColNo).data().toString(), QStringLiteral("149"));
}

// The edit and delete actions show only when the current row is usable, which takes a row number.
// With the caption row alone there is none.
void TestMainWindow::contextMenuFollowsUsableRow() {
    TStringGridView* view = m_window->StringGrid1;
    TItemTable* grid = m_core->Table();
    view->PopupMenuGridPopup();
    QVERIFY(!view->EditAction()->isVisible());
    QVERIFY(!view->DeleteAction()->isVisible());
    addItem(*grid, QStringLiteral("a"));
    addItem(*grid, QStringLiteral("b"));
    // Blanks row 2's number, making that row unusable though it holds an item.
    grid->SetCell(ColNo, 2, QString());
    QTRY_COMPARE(view->Model()->rowCount(), 3);
    view->SetCurrentCell(ColTitle, 1);
    view->PopupMenuGridPopup();
    QVERIFY(view->EditAction()->isVisible());
    QVERIFY(view->DeleteAction()->isVisible());
    QCOMPARE(view->EditAction()->text(), QStringLiteral("&E编辑"));
    QCOMPARE(view->DeleteAction()->text(), QStringLiteral("&D删除"));
    view->SetCurrentCell(ColTitle, 2); // no row number: not usable
    view->PopupMenuGridPopup();
    QVERIFY(!view->EditAction()->isVisible());
    QVERIFY(!view->DeleteAction()->isVisible());
}

void TestMainWindow::deleteAsksFirst() {
    TTestWindow& w = *m_window;
    TItemTable* grid = m_core->Table();
    addItem(*grid, QStringLiteral("a"));
    addItem(*grid, QStringLiteral("it's \"b\""));
    addItem(*grid, QStringLiteral("c"));
    QTRY_COMPARE(w.StringGrid1->Model()->rowCount(), 4);
    w.StringGrid1->SetCurrentCell(ColTitle, 2);
    w.answer = QMessageBox::No;
    w.StringGrid1->DeleteAction()->trigger();
    // The question quotes the title as stored, apostrophe and double quotes unescaped. With No the
    // table keeps its 4 rows (caption plus three).
    QCOMPARE(w.asked, QStringList{QStringLiteral("删除提示|确定要删除 'it's \"b\"' 吗?")});
    QCOMPARE(grid->RowCount(), 4);
    w.answer = QMessageBox::Yes;
    w.StringGrid1->DeleteAction()->trigger();
    QCOMPARE(grid->RowCount(), 3);
    QCOMPARE(grid->Cell(ColTitle, 2), QStringLiteral("c"));
    // After the deletion the rows below are renumbered: 'c' moves to row 2 and its number becomes
    // 2.
    QCOMPARE(grid->Cell(ColNo, 2), QStringLiteral("2"));
    QTRY_COMPARE(w.StringGrid1->Model()->rowCount(), 3);
}

void TestMainWindow::doubleClickOpensLinkUnchanged() {
    // The browser is whatever BROWSER names; here a script that records its argument.
    const QString record = m_dir->filePath(QStringLiteral("opened.txt"));
    const QString script = m_dir->filePath(QStringLiteral("browser.sh"));
    QFile file(script);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The script writes to a .tmp file next to itself and then renames it, so the test never reads
    // a half-written record.
    file.write("#!/bin/sh\nprintf '%s' \"$1\" > \"$0.tmp\" && mv \"$0.tmp\" " + record.toUtf8() + "\n");
    file.close();
    file.setPermissions(file.permissions() | QFile::ExeOwner);
    // The link holds a literal space, a %20 and a fragment in Chinese, and it must reach the
    // browser byte for byte.
    qputenv("BROWSER", script.toUtf8());

    TStringGridView* view = m_window->StringGrid1;
    TItemTable* grid = m_core->Table();
    const QString link = QStringLiteral("http://item.taobao.com/item.htm?id=1&spm=a b%20c#宝贝");
    grid->AppendRow([&](TRowWriter& row) { row.SetCell(ColLink, link); });
    QTRY_COMPARE(view->Model()->rowCount(), 2);
    m_window->PageControl1->setCurrentIndex(1);

    // The caption opens nothing.
    QHeaderView* header = view->horizontalHeader();
    const QPoint caption(header->sectionViewportPosition(ColTitle) + 10, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, caption);
    QTest::mouseDClick(header->viewport(), Qt::LeftButton, {}, caption);
    // A fixed wait: that nothing was opened cannot be polled for.
    QTest::qWait(300);
    QVERIFY(!QFile::exists(record));

    const QPoint cell = view->visualRect(view->IndexOf(ColTitle, 1)).center();
    // The single click makes the cell current before the double click opens its link.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, cell);
    QTRY_VERIFY(QFile::exists(record));
    QFile opened(record);
    QVERIFY(opened.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(opened.readAll()), link);
    qunsetenv("BROWSER");
}

// Add trims the input, lists it and leaves the trimmed text in the edit. Adding it again raises
// one duplicate message.
void TestMainWindow::linkCommands() {
    TTestWindow& w = *m_window;
    w.PageControl1->setCurrentIndex(1);
    w.edit1->setPlainText(" http://item.taobao.com/item.htm?id=1\n");
    QTest::mouseClick(w.BtnAdd, Qt::LeftButton);
    QTRY_COMPARE(w.ListBox1->count(), 1);
    QCOMPARE(w.ListBox1->item(0)->text(), QStringLiteral("http://item.taobao.com/item.htm?id=1"));
    // The leading space and trailing newline are gone from the edit too.
    QCOMPARE(w.edit1->toPlainText(), QStringLiteral("http://item.taobao.com/item.htm?id=1"));
    QTest::mouseClick(w.BtnAdd, Qt::LeftButton);
    QCOMPARE(w.asked, QStringList{QStringLiteral("提示|这个连接已经添加过了！")});

    // Kind 1 fills the edit with a shop address template, and kind 0 empties it again.
    w.ComboBox1->setCurrentIndex(1);
    QCOMPARE(w.edit1->toPlainText(), QStringLiteral("http://XXXXXXXX.taobao.com"));
    w.ComboBox1->setCurrentIndex(0);
    QCOMPARE(w.edit1->toPlainText(), QString());

    // An empty row, so the table is non-empty (RowCount 2 with the caption) while sources are
    // switched.
    m_core->Table()->AppendRow();
    w.ListBox1->setCurrentRow(0);
    // Another source would empty the list: asked first, and "否" keeps everything.
    w.asked.clear();
    w.answer = QMessageBox::No;
    w.RadioGroup1Items[2]->click();
    QCOMPARE(w.asked,
             QStringList{QStringLiteral("提示|切换数据来源会清空商品列表（宝贝表格保留），确定吗?")});
    // With No the choice stays at source 0 and both radio buttons show the old state.
    QCOMPARE(m_core->Choices().DataSource, 0);
    QVERIFY(w.RadioGroup1Items[0]->isChecked());
    QVERIFY(!w.RadioGroup1Items[2]->isChecked());
    QCOMPARE(m_core->Table()->RowCount(), 2);
    QVERIFY(w.ListBox1->count() > 0);
    w.answer = QMessageBox::Yes;
    w.RadioGroup1Items[2]->click();
    QCOMPARE(m_core->Choices().DataSource, 2);
    QTRY_COMPARE(w.ListBox1->count(), 0);
    QCOMPARE(m_core->Table()->RowCount(), 2); // the table keeps its items
    // With an empty list there is no question, whatever the table holds.
    w.asked.clear();
    // The link list is empty now, so switching from source 2 to 1 asks nothing.
    w.RadioGroup1Items[1]->click();
    QCOMPARE(m_core->Choices().DataSource, 1);
    QCOMPARE(w.asked, QStringList());
    w.RadioGroup1Items[2]->click();
    w.answer = QMessageBox::No;

    // 拍拍 with an empty list: the search ends at once and the button reads as before.
    QTest::mouseClick(w.BtnSearch, Qt::LeftButton);
    QTRY_COMPARE(w.BtnSearch->text(), QStringLiteral("开始搜索"));
    QVERIFY(w.BtnSearch->isEnabled());
}

void TestMainWindow::exportCommand() {
    TTestWindow& w = *m_window;
    // Nothing ticked: said so, and no folder is asked for.
    QTest::mouseClick(w.Button9, Qt::LeftButton);
    QCOMPARE(w.asked, QStringList{QStringLiteral("提示|没有选中的宝贝")});
    m_core->Table()->AppendRow([](TRowWriter& row) { row.SetCell(ColTitle, QStringLiteral("先选中")); });
    // Cancelling the folder picker does nothing.
    w.asked.clear();
    QTest::mouseClick(w.Button9, Qt::LeftButton);
    QCOMPARE(w.asked, QStringList{QStringLiteral("请选择要保存的文件夹")});
    // An empty folder answer counts as a cancel: the log page does not show and page 0 stays
    // current.
    QCOMPARE(w.PageControl1->currentIndex(), 0);
    // Removes the row just added, so the export below writes exactly one row.
    m_core->DeleteItem(1);
    // A folder: the log page shows, the package is written, the status bar says how many rows.
    // (A blank Head keeps the property lookup from reaching out to the marketplace.)
    QFile ini(m_dir->filePath(QStringLiteral("service.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write(ServiceIni + "Head=\n");
    ini.close();
    m_core->Table()->AppendRow([](TRowWriter& row) {
        row.SetCell(ColTitle, QStringLiteral("窗口导出"));
        row.SetCell(ColHtml, QStringLiteral("<title>窗口导出-淘宝网</title>"));
    });
    w.folder = m_dir->filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(w.folder));
    QTest::mouseClick(w.Button9, Qt::LeftButton);
    QCOMPARE(w.PageControl1->currentWidget(), w.TabSheet4);
    QTRY_COMPARE(w.StatusPanels[4]->text(), QStringLiteral("导出记录[1]条"));
    QTRY_COMPARE(w.Button9->text(), QStringLiteral("导出CSV"));
    QVERIFY(w.Button9->isEnabled());
    QVERIFY(w.Memo1->toPlainText().contains(QStringLiteral("宝贝 “窗口导出” 下载完毕.")));
    QVERIFY(w.Memo1->toPlainText().contains(QStringLiteral("★★★已经全部下载完毕★★★")));
    // Exactly one CSV whose name starts with KVR_ is written into the chosen folder.
    QCOMPARE(QDir(w.folder).entryList({QStringLiteral("KVR_*.csv")}, QDir::Files).size(), 1);
}

namespace {

// An item with all the parts the editor shows.
void addEditableItem(TItemTable& table, const QString& title, const QString& detail,
                     const QString& local = {}) {
    table.AppendRow([&](TRowWriter& row) {
        row.SetCell(ColTitle, title);
        row.SetCell(ColCategory, title + QStringLiteral("分类"));
        row.SetCell(ColPrice, QStringLiteral("99.00"));
        row.SetCell(ColDelivery, QStringLiteral("浙江杭州-北京;快递;3天"));
        row.SetCell(ColDetail, detail);
        // ColHtml gets a minimal title page, and the save tests check that saving leaves it
        // untouched.
        row.SetCell(ColHtml, QStringLiteral("<title>") + title + QStringLiteral("</title>"));
        row.SetCell(ColLocalDetail, local);
    });
}

// The text of the editor's page, once it has loaded.
QString pageText(TFInfoEdit& editor) {
    // toPlainText answers through a callback after the call returns, so the result is collected
    // into text and done.
    QString text;
    bool done = false;
    editor.DescriptionView->page()->toPlainText([&](const QString& t) {
        text = t;
        done = true;
    });
    // Waits up to 10 s while spinning the event loop. On timeout it returns a sentence no
    // description holds, so the caller's comparison fails with a readable value.
    if (!QTest::qWaitFor([&done] { return done; }, 10000))
        return QStringLiteral("the page gave no text");
    return text;
}

} // namespace

// The editor opens through the grid's context menu for the current row (row 2). It stays on top
// without being modal, at a fixed 652x455.
void TestMainWindow::editorFilledFromTheRow() {
    TFrMain& w = *m_window;
    addEditableItem(*m_core->Table(), QStringLiteral("大衣"), QStringLiteral("<p>原描述</p>"));
    addEditableItem(*m_core->Table(), QStringLiteral("围巾"), QStringLiteral("<p>原描述二</p>"),
                    QStringLiteral("<p>本地描述</p>"));
    QTRY_COMPARE(w.StringGrid1->Model()->rowCount(), 3);
    QVERIFY(!w.InfoEdit->isVisible());
    w.StringGrid1->SetCurrentCell(ColTitle, 2);
    w.StringGrid1->PopupMenuGridPopup();
    w.StringGrid1->EditAction()->trigger();
    // InfoEdit is one window owned by the main window, reused for every row.
    TFInfoEdit& e = *w.InfoEdit;
    QVERIFY(e.isVisible());
    QCOMPARE(e.windowTitle(), QStringLiteral("编辑信息"));
    QVERIFY(e.windowFlags() & Qt::WindowStaysOnTopHint);
    QVERIFY(!e.isModal());
    QCOMPARE(e.size(), QSize(652, 455));
    QCOMPARE(e.TitleEdit->text(), QStringLiteral("围巾"));
    QCOMPARE(e.CategoryEdit->text(), QStringLiteral("围巾分类"));
    QCOMPARE(e.PriceEdit->text(), QStringLiteral("99.00"));
    QCOMPARE(e.DeliveryEdit->text(), QStringLiteral("浙江杭州-北京;快递;3天"));
    // The local description comes first when there is one.
    QTRY_VERIFY_WITH_TIMEOUT(e.Loaded(), 10000);
    QCOMPARE(pageText(e), QStringLiteral("本地描述"));
    bool editable = false;
    // designMode 'on' means the whole page is editable; that is how the description is edited.
    e.DescriptionView->page()->runJavaScript(
        QStringLiteral("document.designMode"), QWebEngineScript::ApplicationWorld,
        [&](const QVariant& v) { editable = v.toString() == QLatin1String("on"); });
    QTRY_VERIFY(editable);
}

// Title, category, price and delivery are saved as typed (the title is not trimmed). The edited
// page goes to ColLocalDetail, while ColDetail and ColHtml keep what was fetched. The editor stays
// open with a note that any later keystroke clears.
void TestMainWindow::editorSavesTheFivePartsIntoItsRow() {
    TFrMain& w = *m_window;
    addEditableItem(*m_core->Table(), QStringLiteral("大衣"), QStringLiteral("<p>原描述</p>"));
    QTRY_COMPARE(w.StringGrid1->Model()->rowCount(), 2);
    w.StringGrid1->SetCurrentCell(ColTitle, 1);
    TFInfoEdit& e = *w.InfoEdit;
    e.ShowInfoEdit();
    QTRY_VERIFY_WITH_TIMEOUT(e.Loaded(), 10000);
    e.TitleEdit->setText(QStringLiteral(" 新大衣 "));
    e.CategoryEdit->setText(QStringLiteral("新分类"));
    e.PriceEdit->setText(QStringLiteral("120.00"));
    e.DeliveryEdit->setText(QStringLiteral("上海"));
    // An edit in the page itself, as typing would make it.
    bool typed = false;
    e.DescriptionView->page()->runJavaScript(
        QStringLiteral("document.body.innerHTML = '<p>改过的描述</p>'; true"),
        QWebEngineScript::ApplicationWorld, [&](const QVariant&) { typed = true; });
    QTRY_VERIFY(typed);
    // The spy exists before the click, so a saved signal emitted during the click is not missed.
    QSignalSpy saved(&e, &TFInfoEdit::saved);
    QTest::mouseClick(e.BtnSave, Qt::LeftButton);
    QVERIFY(saved.wait(10000));
    const QStringList row = m_core->Table()->RowCells(1);
    QCOMPARE(row[ColTitle], QStringLiteral(" 新大衣 ")); // as it stands, not trimmed
    QCOMPARE(row[ColCategory], QStringLiteral("新分类"));
    QCOMPARE(row[ColPrice], QStringLiteral("120.00"));
    QCOMPARE(row[ColDelivery], QStringLiteral("上海"));
    QVERIFY2(row[ColLocalDetail].contains(QStringLiteral("<p>改过的描述</p>")),
             qPrintable(row[ColLocalDetail]));
    // The fetched description stays as it was; only the local copy changes.
    QCOMPARE(row[ColDetail], QStringLiteral("<p>原描述</p>"));
    QCOMPARE(row[ColHtml], QStringLiteral("<title>大衣</title>")); // untouched
    QVERIFY(e.isVisible());                                        // the window stays open
    QVERIFY2(e.LabelNote->text().startsWith(QStringLiteral("已保存 ")), qPrintable(e.LabelNote->text()));
    // A field changed afterwards is no longer what was saved.
    QTest::keyClick(e.DeliveryEdit, Qt::Key_A);
    QCOMPARE(e.LabelNote->text(), QString());
    // A row deleted while the editor shows it is not written, and the note says so.
    QVERIFY(StringGridDel(*m_core->Table(), 1));
    QTest::mouseClick(e.BtnSave, Qt::LeftButton);
    QTRY_COMPARE(e.LabelNote->text(), QStringLiteral("没有保存：这个宝贝已经不在表格中"));
}

void TestMainWindow::editorFollowsTheCursor() {
    TFrMain& w = *m_window;
    addEditableItem(*m_core->Table(), QStringLiteral("一"), QStringLiteral("<p>描述一</p>"));
    addEditableItem(*m_core->Table(), QStringLiteral("二"), QStringLiteral("<p>描述二</p>"));
    QTRY_COMPARE(w.StringGrid1->Model()->rowCount(), 3);
    w.StringGrid1->SetCurrentCell(ColTitle, 1);
    TFInfoEdit& e = *w.InfoEdit;
    e.ShowInfoEdit();
    e.TitleEdit->setText(QStringLiteral("没有保存的修改"));
    // Moving onto another usable row refills all five parts; the unsaved edit is dropped.
    w.StringGrid1->SetCurrentCell(ColTitle, 2);
    QCOMPARE(e.TitleEdit->text(), QStringLiteral("二"));
    QTRY_VERIFY_WITH_TIMEOUT(e.Loaded(), 10000);
    QCOMPARE(pageText(e), QStringLiteral("描述二"));
    // The caption row refills nothing, and "保存" there does nothing.
    w.StringGrid1->SetCurrentCell(ColTitle, 0);
    QCOMPARE(e.TitleEdit->text(), QStringLiteral("二"));
    QSignalSpy saved(&e, &TFInfoEdit::saved);
    QTest::mouseClick(e.BtnSave, Qt::LeftButton);
    QTest::qWait(200);
    QCOMPARE(saved.size(), 0);
    // Row 2's local description stays empty, so the save pressed on the caption row wrote nothing
    // there either.
    QCOMPARE(m_core->Table()->Cell(ColLocalDetail, 2), QString());
    // A search hides the editor.
    QTest::mouseClick(w.BtnSearch, Qt::LeftButton);
    QVERIFY(!e.isVisible());
}

// Moving to row 2 loads its page while row 1's may still be on screen. InfoEditToGrid called at
// once must store row 2's own description (描述二) as fetched, and row 1 gets nothing.
void TestMainWindow::editorSavedBeforeItsPageLoaded() {
    TFrMain& w = *m_window;
    addEditableItem(*m_core->Table(), QStringLiteral("一"), QStringLiteral("<p>描述一</p>"));
    addEditableItem(*m_core->Table(), QStringLiteral("二"), QStringLiteral("<p>描述二</p>"));
    QTRY_COMPARE(w.StringGrid1->Model()->rowCount(), 3);
    TFInfoEdit& e = *w.InfoEdit;
    w.StringGrid1->SetCurrentCell(ColTitle, 1);
    e.ShowInfoEdit();
    QTRY_VERIFY_WITH_TIMEOUT(e.Loaded(), 10000);
    // The next row, saved at once: its own description is written, not the one still on screen.
    w.StringGrid1->SetCurrentCell(ColTitle, 2);
    QSignalSpy saved(&e, &TFInfoEdit::saved);
    e.InfoEditToGrid();
    QTRY_COMPARE(saved.size(), 1);
    QCOMPARE(m_core->Table()->Cell(ColLocalDetail, 2), QStringLiteral("<p>描述二</p>"));
    QCOMPARE(m_core->Table()->Cell(ColLocalDetail, 1), QString());
}

// Cancel hides the editor and leaves the row equal, cell by cell, to what it held before.
// Reopening refills the title from the row, so the discarded edit is gone.
void TestMainWindow::editorCancelTouchesNothing() {
    TFrMain& w = *m_window;
    addEditableItem(*m_core->Table(), QStringLiteral("大衣"), QStringLiteral("<p>原描述</p>"));
    QTRY_COMPARE(w.StringGrid1->Model()->rowCount(), 2);
    const QStringList before = m_core->Table()->RowCells(1);
    w.StringGrid1->SetCurrentCell(ColTitle, 1);
    TFInfoEdit& e = *w.InfoEdit;
    e.ShowInfoEdit();
    e.TitleEdit->setText(QStringLiteral("不要的修改"));
    QTest::mouseClick(e.BtnCancel, Qt::LeftButton);
    QVERIFY(!e.isVisible());
    QCOMPARE(m_core->Table()->RowCells(1), before);
    // Closed and opened again, it is the same window, filled from the row again.
    e.close();
    e.ShowInfoEdit();
    QCOMPARE(e.TitleEdit->text(), QStringLiteral("大衣"));
}

namespace {

// Runs a script in the editor's own world (the page's scripts never run) and waits for its value.
QVariant inEditor(TFInfoEdit& editor, const QString& script) {
    // The script runs in ApplicationWorld, which is separate from the page's own JavaScript world.
    QVariant result;
    bool done = false;
    editor.DescriptionView->page()->runJavaScript(script, QWebEngineScript::ApplicationWorld,
                                                  [&](const QVariant& v) {
                                                      result = v;
                                                      done = true;
                                                  });
    // Waits up to 10 s. On timeout it returns the text 'no answer', which none of the callers'
    // expected values equal.
    if (!QTest::qWaitFor([&done] { return done; }, 10000))
        return QStringLiteral("no answer");
    return result;
}

// Opens the editor on row 1 and waits until its page shows the description.
TFInfoEdit& openEditor(TFrMain& w) {
    // The editor always opens on table row 1, the first item after the caption row.
    w.StringGrid1->SetCurrentCell(ColTitle, 1);
    TFInfoEdit& e = *w.InfoEdit;
    e.ShowInfoEdit();
    // A load timeout only warns, because the function returns a reference. Callers that depend on
    // the page check Loaded() or the page's content themselves.
    if (!QTest::qWaitFor([&e] { return e.Loaded(); }, 10000))
        qWarning("the editor's page did not load");
    return e;
}

// Presses "保存" and waits for the row to be written.
bool save(TFInfoEdit& e) {
    QSignalSpy saved(&e, &TFInfoEdit::saved);
    QTest::mouseClick(e.BtnSave, Qt::LeftButton);
    // If saved was emitted during the click, the spy already holds it and the wait is skipped;
    // otherwise the wait lasts up to 10 s.
    return !saved.isEmpty() || saved.wait(10000);
}

// A solid red PNG of the given size. Tests tell pictures apart by naturalWidth (30, 12, 16).
QByteArray pngPicture(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

// Each row is a description that tries to reach something beyond its own page: a local file,
// another address, a navigation, a later rewrite, event handlers or new windows.
void TestMainWindow::editorKeepsHostileDescriptionsHarmless_data() {
    QTest::addColumn<QString>("description");
    QTest::newRow("a script reading a local file")
        << "<p>甲</p><script>var x = new XMLHttpRequest(); x.open('GET', 'file:///etc/passwd', false); "
           "x.send();"
           "document.body.insertAdjacentText('beforeend', x.responseText);"
           "fetch('file:///etc/passwd').then(r => r.text()).then(t => document.body.append(t));</script>";
    QTest::newRow("a frame of a local file") << "<p>甲</p><iframe src=\"file:///etc/passwd\"></iframe>";
    QTest::newRow("a frame of a web page") << "<p>甲</p><iframe src=\"http://127.0.0.1:1/\"></iframe>";
    QTest::newRow("a navigation by script")
        << "<p>甲</p><script>location.href = 'file:///etc/passwd';</script>";
    QTest::newRow("a meta refresh to a local file")
        << "<meta http-equiv=\"refresh\" content=\"0;url=file:///etc/passwd\"><p>甲</p>";
    QTest::newRow("a meta refresh to a web page")
        << "<meta http-equiv=\"refresh\" content=\"0;url=http://127.0.0.1:1/\"><p>甲</p>";
    QTest::newRow("a rewrite on a timer")
        << "<p>甲</p><script>setTimeout(function () { document.body.innerHTML = "
           "'<a href=\"http://evil.example/\">evil</a>'; }, 100);</script>";
    QTest::newRow("event handlers and script addresses")
        << "<p>甲</p><img src=\"x.png\" onerror=\"document.body.innerHTML = 'hacked'\">"
           "<div onclick=\"alert(1)\" ONMOUSEOVER=\"alert(2)\">d</div><a href=\" javascript:alert(3)\">j</a>"
           "<body onload=\"alert(4)\">";
    QTest::newRow("a window and a dialog")
        << "<p>甲</p><script>window.open('http://evil.example/'); alert('x');</script>";
}

// After 1.5 s for timers, refreshes and frames to act, the seller's edit is added and saved. The
// stored HTML must keep 甲 and the edit and lose every listed fragment.
void TestMainWindow::editorKeepsHostileDescriptionsHarmless() {
    QFETCH(QString, description);
    TFrMain& w = *m_window;
    addEditableItem(*m_core->Table(), QStringLiteral("大衣"), description);
    QTRY_COMPARE(w.StringGrid1->Model()->rowCount(), 2);
    TFInfoEdit& e = openEditor(w);
    QVERIFY(e.Loaded());
    // Time for timers, refreshes and frames to do what they would.
    QTest::qWait(1500);
    // The seller's edit.
    QCOMPARE(inEditor(e, "document.body.insertAdjacentHTML('beforeend', '<p>卖家的修改</p>'); true").toBool(),
             true);
    QVERIFY(save(e));
    const QString stored = m_core->Table()->Cell(ColLocalDetail, 1);
    QVERIFY2(stored.contains("<p>甲</p>") && stored.contains("<p>卖家的修改</p>"), qPrintable(stored));
    // Matched case-insensitively, so 'onmouseover' also catches the ONMOUSEOVER attribute. 'root:'
    // would appear if the local password file's text had been read into the page.
    for (const char* never :
         {"<script", "onerror", "onclick", "onmouseover", "onload", "javascript:", "root:", "hacked", "evil"})
        QVERIFY2(!stored.contains(QLatin1String(never), Qt::CaseInsensitive), qPrintable(stored));
    // The view is still on its own document, and no window was opened.
    QCOMPARE(e.DescriptionView->url().scheme(), QStringLiteral("http"));
    // Exactly two paragraphs, 甲 and the seller's edit, so neither the timed rewrite nor the
    // 'hacked' handler took effect.
    QCOMPARE(inEditor(e, "document.querySelectorAll('p').length").toInt(), 2);
    QVERIFY2(e.LabelNote->text().startsWith(QStringLiteral("已保存")), qPrintable(e.LabelNote->text()));
}

// An unedited save must store the original HTML exactly, including the emoji, the no-break space,
// the entities, the self-closed br and the uppercase IMG with single quotes.
void TestMainWindow::editorKeepsEveryCharacter() {
    TFrMain& w = *m_window;
    const QString description =
        QStringLiteral("<p>表情😀 不换行\u00A0空格 ß 한국어 ภาษาไทย &amp; &nbsp;</p><br/><IMG SRC='a.jpg'>");
    addEditableItem(*m_core->Table(), QStringLiteral("大衣"), description);
    QTRY_COMPARE(w.StringGrid1->Model()->rowCount(), 2);
    TFInfoEdit& e = openEditor(w);
    // Saved unchanged: the description to the byte.
    QVERIFY(save(e));
    // Byte for byte: the description is the one the row held, not the page's own rendering of it.
    QCOMPARE(m_core->Table()->Cell(ColLocalDetail, 1), description);
    // Edited: every character is still there.
    QCOMPARE(inEditor(e, "document.body.insertAdjacentHTML('beforeend', '<p>新</p>'); true").toBool(), true);
    QVERIFY(save(e));
    const QString edited = m_core->Table()->Cell(ColLocalDetail, 1);
    for (const QString& kept :
         {QStringLiteral("表情😀"), QStringLiteral("ß 한국어 ภาษาไทย"), QStringLiteral("<p>新</p>")})
        QVERIFY2(edited.contains(kept), qPrintable(edited));
    // After an edit the page's serialization is stored, so only the characters are checked. A '?'
    // anywhere would mark a character lost in conversion.
    QVERIFY(!edited.contains('?'));
}

namespace {

// The program's own name lookups answer from a table while it lives (no name resolves otherwise,
// whatever the machine's network knows), and http_proxy names `proxy`.
class TNamesAndProxy {
  public:
    // Installs a lookup that answers only hosts in names with an IP literal. Any other host is
    // answered without addresses and Resolved left false.
    TNamesAndProxy(const QHash<QString, QString>& names, const QString& proxy) {
        THostResolver::Use([names](const QString& host) {
            THostResolver::TAnswer answer;
            // The table value is accepted only as an IP literal; it is never looked up in turn.
            if (const std::optional<TIpAddress> a = IpLiteral(names.value(host))) {
                answer.Resolved = true;
                answer.Addresses.append(*a);
            }
            return answer;
        });
        qputenv("http_proxy", proxy.toLatin1());
    }
    // Removes http_proxy and hands the resolver an empty function, so later tests use neither the
    // table nor the simulator.
    ~TNamesAndProxy() {
        qunsetenv("http_proxy");
        THostResolver::Use({});
    }
};

} // namespace

// The remote picture's address has no scheme, so it takes the item's http and travels through the
// simulator acting as proxy. The local file is shown through the editor, and the password file is
// not. After an edit, the local picture's address is stored as the download wrote it, and the
// remote src is stored unchanged.
void TestMainWindow::editorShowsRemoteAndLocalPictures() {
    TFrMain& w = *m_window;
    // The marketplace's picture host, played by the simulator as the seller's proxy.
    TMarketSim sim;
    sim.Route("img.alicdn.com", "/remote.png",
              TSimResponse{200, {{"Content-Type", "image/png"}}, pngPicture(30, 20)});
    // Lives to the end of the test, covering the editor's loading and the save.
    const TNamesAndProxy names({{"img.alicdn.com", "140.205.94.189"}}, sim.Origin());
    // A picture the picture download saved, and a local file that is no picture.
    QTemporaryDir folder;
    const QString local = folder.filePath(QStringLiteral("保存的 图片.png"));
    QFile file(local);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(pngPicture(12, 8));
    file.close();
    const QString description =
        QStringLiteral("<p>图</p><img id=\"remote\" src=\"//img.alicdn.com/remote.png\">"
                       "<img id=\"local\" src=\"%1\"><img id=\"secret\" src=\"file:///etc/passwd\">")
            .arg(QUrl::fromLocalFile(local).toString());
    m_core->Table()->AppendRow([&](TRowWriter& row) {
        row.SetCell(ColTitle, QStringLiteral("有图"));
        row.SetCell(ColLink, QStringLiteral("http://item.taobao.com/item.htm?id=5"));
        row.SetCell(ColDetail, description);
    });
    QTRY_COMPARE(w.StringGrid1->Model()->rowCount(), 2);
    TFInfoEdit& e = openEditor(w);
    // The remote picture comes over http (the item's own scheme), the local one through the editor.
    QTRY_COMPARE_WITH_TIMEOUT(inEditor(e, "document.getElementById('remote').naturalWidth").toInt(), 30,
                              10000);
    QTRY_COMPARE_WITH_TIMEOUT(inEditor(e, "document.getElementById('local').naturalWidth").toInt(), 12,
                              10000);
    // naturalWidth 0 means the local password file was never shown as a picture.
    QCOMPARE(inEditor(e, "document.getElementById('secret').naturalWidth").toInt(), 0);
    // The remote picture was fetched once, through the proxy.
    QCOMPARE(sim.Count("img.alicdn.com", "/remote.png"), 1);
    // An edit keeps the local picture's address as the picture download wrote it.
    QCOMPARE(inEditor(e, "document.body.insertAdjacentHTML('afterbegin', '<p>新</p>'); true").toBool(), true);
    QVERIFY(save(e));
    const QString stored = m_core->Table()->Cell(ColLocalDetail, 1);
    // Either the encoded or the plain form of the file address is accepted, since the spaces and
    // Chinese name may be stored either way.
    QVERIFY2(stored.contains(QUrl::fromLocalFile(local).toString(QUrl::FullyEncoded)) ||
                 stored.contains(QUrl::fromLocalFile(local).toString()),
             qPrintable(stored));
    QVERIFY(!stored.contains(QStringLiteral("tovrel-picture")));
    QVERIFY(stored.contains(QStringLiteral("src=\"//img.alicdn.com/remote.png\"")));
}

// Every way HTML can fetch (img, background, link preload kinds, stylesheets, svg, video, srcset,
// input, object, embed, iframe, @import, fonts) points at a local TCP server that only counts
// connections. Further images try a name that resolves to loopback, a full-width loopback literal,
// an address the simulator answers with 'credentials' and a relative path.
void TestMainWindow::editorReachesNothingOutsideTheInternet() {
    TFrMain& w = *m_window;
    // A service of the seller's machine that must not even be connected to.
    QTcpServer service;
    QVERIFY(service.listen(QHostAddress::LocalHost));
    int connections = 0;
    // Counts and drops every incoming connection, so even a bare connect without a request shows.
    connect(&service, &QTcpServer::newConnection, &service, [&] {
        while (QTcpSocket* c = service.nextPendingConnection()) {
            ++connections;
            c->deleteLater();
        }
    });
    TMarketSim sim; // the seller's proxy: every request the editor lets through reaches it
    sim.Route("img.alicdn.com", "/public.png",
              TSimResponse{200, {{"Content-Type", "image/png"}}, pngPicture(16, 9)});
    sim.Route("*", "/latest/meta-data/", TSimResponse::Text("credentials"));
    const TNamesAndProxy names({{"img.alicdn.com", "140.205.94.189"}, {"evil.example", "127.0.0.1"}},
                               sim.Origin());
    // The server's real port, so the addresses lead to a live listener.
    const QString here = QStringLiteral("http://127.0.0.1:%1").arg(service.serverPort());
    QString description = QStringLiteral(
        "<p>描述</p><img id=\"public\" src=\"//img.alicdn.com/public.png\">"
        "<img src=\"{here}/picture\"><div "
        "style=\"width:9px;height:9px;background:url({here}/background)\"></div>"
        "<link rel=\"prefetch\" href=\"{here}/prefetch\"><link rel=\"preconnect\" href=\"{here}/\">"
        "<link rel=\"dns-prefetch\" href=\"{here}/\"><link rel=\"stylesheet\" href=\"{here}/sheet.css\">"
        "<svg width=\"9\" height=\"9\"><image href=\"{here}/svg\" width=\"9\" height=\"9\"/></svg>"
        "<video poster=\"{here}/poster\" src=\"{here}/video\"></video><img srcset=\"{here}/srcset 2x\">"
        "<input type=\"image\" src=\"{here}/input\"><object data=\"{here}/object\"></object>"
        "<embed src=\"{here}/embed\"><iframe src=\"{here}/frame\"></iframe>"
        "<style>@import url({here}/import.css); @font-face { font-family: f; src: url({here}/font.woff); }"
        " p { font-family: f; }</style>"
        "<img src=\"http://evil.example:{port}/by-name\"><img "
        "src=\"http://１２７．０．０．１:{port}/full-width\">"
        "<img src=\"http://100.100.100.200/latest/meta-data/\"><img src=\"relative.png\">");
    // replace returns the string itself, so both placeholders are filled in one chain.
    description.replace(QStringLiteral("{here}"), here)
        .replace(QStringLiteral("{port}"), QString::number(service.serverPort()));
    addEditableItem(*m_core->Table(), QStringLiteral("大衣"), description);
    QTRY_COMPARE(w.StringGrid1->Model()->rowCount(), 2);
    TFInfoEdit& e = openEditor(w);
    // Time for every request the page would make.
    QTest::qWait(2000);
    // After 2 s for every request the page would make, the server has accepted nothing.
    QCOMPARE(connections, 0);
    // Also catches connections queued but not yet signalled to the handler.
    QVERIFY(!service.hasPendingConnections());
    // The public picture shows, through the proxy.
    QTRY_COMPARE_WITH_TIMEOUT(inEditor(e, "document.getElementById('public').naturalWidth").toInt(), 16,
                              10000);
    // The proxy was asked for the public picture and nothing else (no icon, no relative address).
    const QList<TSimRequest> asked = sim.Requests();
    // Exactly one request, for the public picture; no icon or relative address reached the proxy
    // either.
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked[0].Host, QByteArray("img.alicdn.com"));
    QCOMPARE(asked[0].Path, QByteArray("/public.png"));
    // Unchanged, it is stored as it was.
    QVERIFY(save(e));
    // Unedited, the stored text equals the description with its placeholders filled, nothing
    // rewritten.
    QCOMPARE(m_core->Table()->Cell(ColLocalDetail, 1), description);
}

// Kills the editor's renderer process and presses save from the termination handler, before the
// page can come back. The new title is saved, the local description keeps its old value, and the
// note says the description was not saved. The view then reloads that description within 20 s.
void TestMainWindow::editorKeepsTheDescriptionWhenItCannotShowIt() {
    TFrMain& w = *m_window;
    addEditableItem(*m_core->Table(), QStringLiteral("大衣"), QStringLiteral("<p>原描述</p>"),
                    QStringLiteral("<p>本地描述</p>"));
    QTRY_COMPARE(w.StringGrid1->Model()->rowCount(), 2);
    TFInfoEdit& e = openEditor(w);
    e.TitleEdit->setText(QStringLiteral("新名称"));
    // The page's renderer dies; "保存" pressed before it is back keeps the description.
    QSignalSpy saved(&e, &TFInfoEdit::saved);
    bool pressed = false;
    // The handler clicks save synchronously inside the termination signal; that is what places the
    // press before any reload.
    connect(e.DescriptionView->page(), &QWebEnginePage::renderProcessTerminated, &e, [&] {
        QTest::mouseClick(e.BtnSave, Qt::LeftButton);
        pressed = true;
    });
    // A pid above 0 is required before signalling; kill returns 0 when SIGKILL was delivered.
    const qint64 renderer = e.DescriptionView->page()->renderProcessPid();
    QVERIFY(renderer > 0);
    QCOMPARE(::kill(pid_t(renderer), SIGKILL), 0);
    QTRY_VERIFY_WITH_TIMEOUT(pressed, 10000);
    QTRY_COMPARE(saved.size(), 1);
    // The title edit survives the renderer's death: the fields outside the page are saved
    // regardless.
    QCOMPARE(m_core->Table()->Cell(ColTitle, 1), QStringLiteral("新名称"));
    QCOMPARE(m_core->Table()->Cell(ColLocalDetail, 1), QStringLiteral("<p>本地描述</p>"));
    QVERIFY2(e.LabelNote->text().contains(QStringLiteral("没有保存商品详情")),
             qPrintable(e.LabelNote->text()));
    // The view comes back with the description.
    QTRY_VERIFY_WITH_TIMEOUT(e.Loaded() && pageText(e) == QStringLiteral("本地描述"), 20000);
}

// Three rows, all ticked on arrival. ToggleMark(2) unticks row 2, so the watermark goes to rows 1
// and 3 and the message counts 2.
void TestMainWindow::batchButtons() {
    TTestWindow& w = *m_window;
    for (const char* title : {"一", "二", "三"})
        addEditableItem(*m_core->Table(), QString::fromUtf8(title), QString());
    // The watermark batch acts on ticked rows only; row 2 stays empty.
    m_core->Table()->ToggleMark(2);
    w.WatermarkEdit->setText(QStringLiteral("新水印"));
    QTest::mouseClick(w.BtnBatchWatermark, Qt::LeftButton);
    QCOMPARE(m_core->Table()->Cell(ColWatermark, 1), QStringLiteral("新水印"));
    QCOMPARE(m_core->Table()->Cell(ColWatermark, 2), QString());
    QCOMPARE(w.StatusPanels[4]->text(), QStringLiteral("2 个宝贝的水印文字已修改"));
    // Titles from a file; the status bar says how many, or why none.
    w.file = m_dir->filePath(QStringLiteral("titles.txt"));
    QFile file(w.file);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // A UTF-8 byte order mark and two lines. Titles replace rows in shown order regardless of
    // ticks: row 1 becomes 甲, row 2 becomes 乙, row 3 keeps 三.
    file.write("\xEF\xBB\xBF甲\n乙\n");
    file.close();
    QTest::mouseClick(w.BtnBatchTitles, Qt::LeftButton);
    QCOMPARE(w.StatusPanels[4]->text(), QStringLiteral("已按表格显示的顺序替换 2 个宝贝名称"));
    QCOMPARE(m_core->Table()->Cell(ColTitle, 2), QStringLiteral("乙"));
    QCOMPARE(m_core->Table()->Cell(ColTitle, 3), QStringLiteral("三"));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Four titles for three rows: nothing is replaced, and row 1 keeps 甲.
    file.write("1\n2\n3\n4\n");
    file.close();
    QTest::mouseClick(w.BtnBatchTitles, Qt::LeftButton);
    QVERIFY(w.StatusPanels[4]->text().startsWith(QStringLiteral("没有替换宝贝名称")));
    QCOMPARE(m_core->Table()->Cell(ColTitle, 1), QStringLiteral("甲"));
}

// The search job runs until stopped and then emits one more item. Closing and destroying the
// window must stop it, let that item into the table and save grid.db with it: 2 rows counting the
// caption.
void TestMainWindow::closingStopsJobsThenSaves() {
    // A job that is still adding to the table when the window closes.
    QVERIFY(m_core->Jobs().Start(TJobKind::Search, [this](const TJobContext& job) {
        while (!job.Stopped())
            QThread::msleep(5);
        TItemValues item;
        item.title = QStringLiteral("最后一个");
        m_core->JobOutput().Item(std::move(item));
        return TJobResult{TJobOutcome::Stopped, {}, {}};
    }));
    // Export is locked, showing the window knows a job runs.
    QVERIFY(!m_window->Button9->isEnabled());
    m_window->close();
    m_window.reset(); // the destroy step
    // A separate table, filled only from the file the window wrote.
    TItemTable saved;
    QVERIFY(LoadGridFromFile(saved, m_dir->filePath("grid.db")).ok());
    QCOMPARE(saved.RowCount(), 2);
    QCOMPARE(saved.Cell(ColTitle, 1), QStringLiteral("最后一个"));
}

// Starts the built program with no display settings; --version must print one line with the
// version and exit 0.
void TestMainWindow::versionWithoutADisplay() {
    // The update asks a new program its version before it puts it in place: no display needed.
    QProcess window;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Both are removed, so the program has no display to use.
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    window.setProcessEnvironment(environment);
    window.start(QStringLiteral(TOVREL_GUI_PATH), {"--version"});
    QVERIFY(window.waitForFinished(30000));
    QCOMPARE(window.exitCode(), 0);
    // The output must be exactly that one line with its newline, with nothing else written to
    // standard output.
    QCOMPARE(window.readAllStandardOutput(), ("Tovrel " + TAppCore::FileVersionText() + "\n").toUtf8());
}

// Starts the built program in its own working folder and waits up to 30 s for its lock file.
// SIGTERM must then end it normally, with code 0, and with the lock file removed.
void TestMainWindow::terminationClosesTheRealWindowInOrder() {
    QTemporaryDir dir;
    QFile ini(dir.filePath(QStringLiteral("service.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write(ServiceIni);
    ini.close();
    QProcess window;
    window.start(QStringLiteral(TOVREL_GUI_PATH), {"--workdir", dir.path()});
    // The lock file's appearance marks the program as started.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir.filePath("tovrel.lock")), 30000);
    window.terminate(); // SIGTERM
    QVERIFY(window.waitForFinished(60000));
    // NormalExit with code 0 means the signal led to an ordered exit rather than a crash.
    QCOMPARE(window.exitStatus(), QProcess::NormalExit);
    QCOMPARE(window.exitCode(), 0);
    QVERIFY(!QFile::exists(dir.filePath("tovrel.lock"))); // released by an orderly end
}

namespace {

// http_proxy names the simulator while a test runs, so the window's requests reach it.
class TProxyThrough {
  public:
    // Both spellings of no_proxy are removed, so no host is exempted from the proxy.
    explicit TProxyThrough(const TMarketSim& sim) {
        qputenv("http_proxy", sim.Origin().toLatin1());
        qunsetenv("no_proxy");
        qunsetenv("NO_PROXY");
    }
    // Removes only http_proxy; no_proxy stays unset.
    ~TProxyThrough() { qunsetenv("http_proxy"); }
};

// A desktop item address for the given id, the form the link list and routes use.
QString itemLink(int id) {
    return QStringLiteral("http://item.taobao.com/item.htm?id=%1").arg(id);
}

} // namespace

// Ids 1–4 answer at once, id 5 fails with status 500 and id 6 answers after 1.5 s. The count
// therefore rests at 5/6, with the bar at 5 of 6, long enough to be seen. The end reads 5 items
// and 1 failure, and the table counts 5.
void TestMainWindow::searchProgressInTheStatusBar() {
    TTestWindow& w = *m_window;
    TMarketSim sim;
    const TProxyThrough proxy(sim);
    // Six links searched by the per-link workers (拍拍): four answer at once, one fails, and the
    // last answers late, so the count waits at 5 of 6.
    for (int id : {1, 2, 3, 4})
        sim.Route(
            "item.taobao.com", QStringLiteral("/item.htm?id=%1").arg(id),
            TSimResponse::Text(itemPage(QString::number(id), QStringLiteral("宝贝%1").arg(id), {}), "GBK"));
    sim.Route("item.taobao.com", "/item.htm?id=5", TSimResponse::Text("服务器错误", "GBK", 500));
    TSimResponse late = TSimResponse::Text(itemPage("6", QStringLiteral("宝贝6"), {}), "GBK");
    // The delay keeps the search open long enough for the 5/6 state to be checked.
    late.DelayMs = 1500;
    sim.Route("item.taobao.com", "/item.htm?id=6", late);
    // Chosen while the link list is still empty, so no question is asked.
    w.RadioGroup1Items[SourcePaipai]->click();
    for (int id = 1; id <= 6; ++id) {
        m_core->Links()->Append(itemLink(id));
        sim.Route("dsc.taobaocdn.com", QStringLiteral("/i1/%1/desc.js").arg(id),
                  TSimResponse::Text(QStringLiteral("var desc='<p>描述</p>';\n"), "GBK"));
    }
    QTest::mouseClick(w.BtnSearch, Qt::LeftButton);
    // The 20 s timeout covers the fetches of five pages and their descriptions.
    QTRY_COMPARE_WITH_TIMEOUT(w.StatusPanels[0]->text(), QStringLiteral("搜索 5/6"), 20000);
    QVERIFY(w.ProgressBar1->isVisible());
    QCOMPARE(w.ProgressBar1->maximum(), 6);
    QCOMPARE(w.ProgressBar1->value(), 5);
    QCOMPARE(w.BtnSearch->text(), QStringLiteral("搜索中.."));
    // The failed link counts toward the 6 done but not toward the items.
    QTRY_COMPARE_WITH_TIMEOUT(w.StatusPanels[0]->text(), QStringLiteral("完成：5 个宝贝，1 个失败"), 20000);
    QVERIFY(w.ProgressBar1->isHidden());
    QCOMPARE(w.BtnSearch->text(), QStringLiteral("开始搜索"));
    QTRY_COMPARE(w.StatusPanels[2]->text(), QStringLiteral("共 5 件，已选 5 件"));
    QVERIFY(w.asked.isEmpty());
}

// Each kind must show its own stopped message. The export message reports no CSV written rather
// than a count.
void TestMainWindow::commandButtonStopsItsJob_data() {
    QTest::addColumn<TJobKind>("kind");
    QTest::addColumn<QString>("stopped");
    QTest::newRow("search") << TJobKind::Search << QStringLiteral("已停止：3 个宝贝");
    QTest::newRow("shop crawl") << TJobKind::Crawl << QStringLiteral("已停止：发现 3 个新宝贝");
    QTest::newRow("export") << TJobKind::Export << QStringLiteral("已停止：没有写入 CSV 文件");
    QTest::newRow("picture download") << TJobKind::Pictures << QStringLiteral("已停止：图片 3 张");
}

// Starts a job of the given kind directly and checks that its own button becomes a stop button. No
// keeps the job running; Yes stops it.
void TestMainWindow::commandButtonStopsItsJob() {
    QFETCH(TJobKind, kind);
    QFETCH(QString, stopped);
    TTestWindow& w = *m_window;
    // Crawl belongs to the Add button and pictures to Button10; the other two use their own
    // command buttons.
    QPushButton* button = kind == TJobKind::Search   ? w.BtnSearch
                          : kind == TJobKind::Crawl  ? w.BtnAdd
                          : kind == TJobKind::Export ? w.Button9
                                                     : w.Button10;
    // A job that has finished 3 of 7 steps and goes on until it is stopped.
    QVERIFY(m_core->Jobs().Start(kind, [](const TJobContext& job) {
        // Reports 3 of 7 steps once, then waits to be stopped with Count 3.
        job.Report().Advance(3, 7);
        while (!job.Stopped())
            QThread::msleep(5);
        TJobResult result;
        result.Outcome = TJobOutcome::Stopped;
        result.Count = 3;
        return result;
    }));
    // The progress text and captions come from the same functions the window uses.
    QTRY_COMPARE(w.StatusPanels[0]->text(), JobProgressText(kind, 3, 7));
    QCOMPARE(button->text(), JobBusyCaption(kind));
    QVERIFY(button->isEnabled());
    QVERIFY(!w.BtnBatchWatermark->isEnabled());
    // "No" lets it run on; "Yes" stops it.
    const QString question = QStringLiteral("提示|确定要停止吗?");
    w.answer = QMessageBox::No;
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(w.asked, QStringList{question});
    QTest::qWait(50);
    // Still running 50 ms after No was answered.
    QVERIFY(m_core->Jobs().Running(kind));
    w.answer = QMessageBox::Yes;
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(w.asked, (QStringList{question, question}));
    QTRY_VERIFY(!m_core->Jobs().Running(kind));
    QCOMPARE(w.StatusPanels[0]->text(), stopped);
    QCOMPARE(button->text(), JobIdleCaption(kind));
    QVERIFY(button->isEnabled() && w.BtnBatchWatermark->isEnabled());
    // Pressed again, the button starts its command as before (no question).
    QCOMPARE(w.asked.size(), 2);
}

// Link 3 is already listed. Ten links pasted with newlines, spaces, a tab and a CRLF between them
// add 9 more after it, in pasted order. A single status message reports the duplicate.
void TestMainWindow::manyLinksPastedAtOnce() {
    TTestWindow& w = *m_window;
    m_core->Links()->Append(itemLink(3));
    QStringList pasted;
    for (int id = 1; id <= 10; ++id)
        pasted.append(itemLink(id));
    // Ten links pasted, on lines, with spaces and a tab between some of them.
    w.edit1->setPlainText(pasted.mid(0, 4).join("\n") + "  " + pasted.mid(4, 3).join("\t") + "\r\n" +
                          pasted.mid(7).join("\n") + "\n");
    QTest::mouseClick(w.BtnAdd, Qt::LeftButton);
    QTRY_COMPARE(w.ListBox1->count(), 10);
    // Expected: 3 first, then 1, 2 and 4 through 10.
    QCOMPARE(m_core->Links()->Items(), QStringList{itemLink(3)} + pasted.mid(0, 2) + pasted.mid(3));
    QCOMPARE(w.StatusPanels[4]->text(), QStringLiteral("已添加 9 个连接，1 个已在列表中"));
    QVERIFY(w.asked.isEmpty()); // no box per duplicate
    QCOMPARE(w.edit1->toPlainText(), QString());
}

// With the search kind the page count spin box shows; SearchPages 1 fetches only the first results
// page. Its items become desktop links for both marketplaces.
void TestMainWindow::searchPageKindTakesItsPages() {
    TTestWindow& w = *m_window;
    TMarketSim sim;
    const TProxyThrough proxy(sim);
    QFile page(QStringLiteral(TOVREL_TEST_DATA_DIR "/taobao-search-2018.html"));
    QVERIFY(page.open(QIODevice::ReadOnly));
    sim.Route("s.taobao.com", "/search?q=x", TSimResponse::Text(QString::fromUtf8(page.readAll())));
    // The page count is shown for the search kind only, and kept in the choices.
    QVERIFY(w.SpinSearchPages->isHidden());
    w.ComboBox1->setCurrentIndex(KindSearch);
    QVERIFY(!w.SpinSearchPages->isHidden());
    QVERIFY(!w.edit1->placeholderText().isEmpty());
    w.SpinSearchPages->setValue(1);
    QCOMPARE(m_core->Choices().SearchPages, 1);
    // A search address lists the items of its first page, as their desktop links.
    w.edit1->setPlainText(QStringLiteral("http://s.taobao.com/search?q=x"));
    QTest::mouseClick(w.BtnAdd, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(w.StatusPanels[0]->text(), QStringLiteral("完成：发现 3 个新宝贝"), 20000);
    QCOMPARE(m_core->Links()->Items(),
             (QStringList{QStringLiteral("http://item.taobao.com/item.htm?id=700000000011"),
                          QStringLiteral("http://detail.tmall.com/item.htm?id=700000000012"),
                          QStringLiteral("http://item.taobao.com/item.htm?id=700000000013")}));
    QTRY_COMPARE(w.ListBox1->count(), 3); // the list box follows the link list through queued signals
    // No request carries s=44, so no further results page was requested.
    QCOMPARE(sim.Count("s.taobao.com", "/search?q=x&s=44"), 0);
    w.ComboBox1->setCurrentIndex(KindItem);
    QVERIFY(w.SpinSearchPages->isHidden());
}

// Link 2 redirects to a login page. The search stops after link 1 and asks to open the page
// (answered Yes), which appears in the built-in browser. Cookies set there for .taobao.com must go
// with later requests; one for another domain never does. Continue hides the browser and searches
// again: item 2 is added and item 1 is skipped.
void TestMainWindow::gateIsPassedInTheBuiltInBrowser() {
    TTestWindow& w = *m_window;
    TMarketSim sim;
    const TProxyThrough proxy(sim);
    // The browser's profile lives in the working folder, for its owner only.
    const QFileInfo folder(QDir(TPaths::WorkDir()).filePath(QStringLiteral("browser")));
    QVERIFY(folder.isDir());
    // No read for group or others and no execute for others on the profile folder.
    QCOMPARE(folder.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther),
             QFile::Permissions());
    for (int id : {1, 2})
        sim.Route("dsc.taobaocdn.com", QStringLiteral("/i1/%1/desc.js").arg(id),
                  TSimResponse::Text(QStringLiteral("var desc='<p>描述</p>';\n"), "GBK"));
    sim.Route("item.taobao.com", "/item.htm?id=1",
              TSimResponse::Text(itemPage("1", QStringLiteral("宝贝1"), {}), "GBK"));
    // This route answers with a redirect to the login address below.
    sim.Route("item.taobao.com", "/item.htm?id=2",
              TSimResponse::Redirect("http://login.taobao.com/member/login.jhtml?redirectURL=x"));
    sim.Route("login.taobao.com", "/member/login.jhtml?redirectURL=x",
              TSimResponse::Text(QStringLiteral("<html><title>登录</title><body>登录</body></html>")));
    for (int id : {1, 2})
        m_core->Links()->Append(itemLink(id));
    // The search stops at the login and offers the page; the seller opens it.
    w.answer = QMessageBox::Yes;
    QTest::mouseClick(w.BtnSearch, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(w.StatusPanels[0]->text(),
                              QStringLiteral("已停止：第 2 个连接需要登录淘宝，已有 1 个宝贝"), 20000);
    QTRY_VERIFY(!w.asked.isEmpty());
    QVERIFY2(w.asked.last().startsWith(QStringLiteral("打开验证页面|")), qPrintable(w.asked.join('\n')));
    QVERIFY(w.MarketBrowser->isVisible());
    QVERIFY(!w.MarketBrowser->BtnContinue->isHidden());
    QTRY_COMPARE(w.MarketBrowser->View->url(),
                 QUrl("http://login.taobao.com/member/login.jhtml?redirectURL=x"));
    // The seller logs in there: the marketplace's cookie reaches the next requests, another
    // site's never does.
    QNetworkCookie login("cookie2", "fromwindow");
    login.setDomain(".taobao.com");
    login.setPath("/");
    QNetworkCookie other("tracker", "elsewhere");
    other.setDomain(".example.com");
    other.setPath("/");
    w.MarketBrowser->Profile()->cookieStore()->setCookie(login);
    w.MarketBrowser->Profile()->cookieStore()->setCookie(other);
    sim.Route("item.taobao.com", "/item.htm?id=2",
              TSimResponse::Text(itemPage("2", QStringLiteral("宝贝2"), {}), "GBK"));
    QTest::qWait(500); // the store tells of its new cookies
    // Only requests made after Continue are examined below.
    sim.ClearRequests();
    QTest::mouseClick(w.MarketBrowser->BtnContinue, Qt::LeftButton);
    QVERIFY(w.MarketBrowser->isHidden());
    QTRY_COMPARE_WITH_TIMEOUT(w.StatusPanels[0]->text(),
                              QStringLiteral("完成：1 个宝贝，1 个已在表格中（跳过）"), 20000);
    // Caption plus the two items.
    QCOMPARE(m_core->Table()->RowCount(), 3);
    bool asked = false;
    for (const TSimRequest& r : sim.Requests()) {
        // The other domain's cookie must appear in no request at all.
        QVERIFY(!r.Header("Cookie").contains("elsewhere"));
        if (r.Host == "item.taobao.com") {
            asked = true;
            QVERIFY2(r.Header("Cookie").contains("cookie2=fromwindow"), r.Header("Cookie").constData());
        }
    }
    QVERIFY(asked);
}

// Three rows arrive ticked: 3 of 3. Unticking row 2 gives 2. Inverting leaves only row 2 ticked:
// 1. Deleting row 2 leaves 2 items with none ticked. ResetGrid gives 0.
void TestMainWindow::selectionCountFollowsTheTable() {
    TTestWindow& w = *m_window;
    TItemTable& table = *m_core->Table();
    for (const QString& title : {QStringLiteral("一"), QStringLiteral("二"), QStringLiteral("三")})
        addItem(table, title);
    QTRY_COMPARE(w.StatusPanels[2]->text(), QStringLiteral("共 3 件，已选 3 件"));
    table.ToggleMark(2);
    QTRY_COMPARE(w.StatusPanels[2]->text(), QStringLiteral("共 3 件，已选 2 件"));
    table.InvertSelection();
    QTRY_COMPARE(w.StatusPanels[2]->text(), QStringLiteral("共 3 件，已选 1 件"));
    QVERIFY(StringGridDel(table, 2));
    QTRY_COMPARE(w.StatusPanels[2]->text(), QStringLiteral("共 2 件，已选 0 件"));
    table.ResetGrid();
    QTRY_COMPARE(w.StatusPanels[2]->text(), QStringLiteral("共 0 件，已选 0 件"));
}

// The spin boxes write into the core's choices, and a choice changed through the core shows in
// them. Save writes setting.ini, which is read back here.
void TestMainWindow::priceAdjustmentControls() {
    TTestWindow& w = *m_window;
    QCOMPARE(w.SpinPriceFactor->value(), 1.0);
    QCOMPARE(w.SpinPriceAmount->value(), 0.0);
    w.SpinPriceFactor->setValue(1.2);
    w.SpinPriceAmount->setValue(5);
    QCOMPARE(m_core->Choices().PriceFactor, 1.2);
    QCOMPARE(m_core->Choices().PriceAmount, 5.0);
    // A change through the core shows in the controls.
    m_core->UpdateChoices([](TChoices& c) { c.PriceAmount = -2.5; });
    QCOMPARE(w.SpinPriceAmount->value(), -2.5);
    // Saves synchronously, so the file is complete before ReadSettings.
    QVERIFY(m_core->State().Save().ok());
    TChoices read;
    ReadSettings(read, m_dir->filePath(QStringLiteral("setting.ini")));
    QCOMPARE(read.PriceFactor, 1.2);
    QCOMPARE(read.PriceAmount, -2.5);
}

// The dialog replaces 旧款 with 新款 and multiplies prices by 1.5 rounded to .99. Every row changes a
// title and a price, so 100 items give 200 changes. Price 1.00 becomes 1.50 and then 1.99, and
// 100.00 becomes 150.00 and then 149.99.
void TestMainWindow::batchEditInTheWindow() {
    TTestWindow& w = *m_window;
    TItemTable* grid = m_core->Table();
    for (int i = 1; i <= 100; ++i)
        grid->AppendRow([i](TRowWriter& row) {
            row.SetCell(ColTitle, QStringLiteral("旧款 宝贝 %1").arg(i));
            row.SetCell(ColPrice, QStringLiteral("%1.00").arg(i));
        });
    QTRY_COMPARE(w.StringGrid1->Model()->rowCount(), 101);
    w.PageControl1->setCurrentIndex(1);
    QVERIFY(!w.BtnUndoBatch->isEnabled());
    // One filler for both the previewing and the applying run, so both see the same changes.
    const auto fill = [](TBatchEditDialog& d) {
        d.Replace->setText(QStringLiteral("旧款"));
        d.ReplaceWith->setText(QStringLiteral("新款"));
        d.ChangePrice->setChecked(true);
        d.PriceFactor->setValue(1.5);
        d.Rounding->setCurrentIndex(2); // the nearest .99
    };
    // The dialog previews every change before anything is written; 取消 writes nothing.
    QString summary;
    QStringList firstChanges;
    w.batchDialog = [&](TBatchEditDialog& d) {
        fill(d);
        summary = d.Summary->text();
        // Preview rows hold one change each. Column 2 is the old text and column 3 the new, so row
        // 0 is the title of item 1 and row 1 its price.
        for (int r = 0; r < std::min(2, d.Preview->rowCount()); ++r)
            firstChanges.append(d.Preview->item(r, 2)->text() + QStringLiteral("→") +
                                d.Preview->item(r, 3)->text());
        return false;
    };
    w.BtnBatchEdit->click();
    // Read inside the dialog, before anything is written; cancelling leaves the table unchanged.
    QCOMPARE(summary, QStringLiteral("100 个宝贝中有 100 个会修改，共 200 处"));
    QCOMPARE(firstChanges, (QStringList{"旧款 宝贝 1→新款 宝贝 1", "1.00→1.99"}));
    QCOMPARE(grid->Cell(ColTitle, 1), QStringLiteral("旧款 宝贝 1"));
    // Applied: a hundred titles and prices in one action, and one undo.
    w.batchDialog = [&](TBatchEditDialog& d) {
        fill(d);
        return d.Apply->isEnabled();
    };
    w.BtnBatchEdit->click();
    QCOMPARE(grid->Cell(ColTitle, 100), QStringLiteral("新款 宝贝 100"));
    // 100.00 × 1.5 = 150.00, rounded to 149.99.
    QCOMPARE(grid->Cell(ColPrice, 100), QStringLiteral("149.99"));
    QCOMPARE(w.StatusPanels[4]->text(), QStringLiteral("批量修改：100 个宝贝中修改了 200 处（可以撤销）"));
    QVERIFY(w.BtnUndoBatch->isEnabled());
    w.BtnUndoBatch->click();
    QCOMPARE(grid->Cell(ColTitle, 100), QStringLiteral("旧款 宝贝 100"));
    QCOMPARE(grid->Cell(ColPrice, 100), QStringLiteral("100.00"));
    QVERIFY(!w.BtnUndoBatch->isEnabled());
    // A category id that is no number is refused before anything is applied.
    bool applyEnabled = true;
    w.batchDialog = [&](TBatchEditDialog& d) {
        // Only the category id is set; text that is no number disables Apply, and the summary
        // names the category.
        d.CategoryId->setText(QStringLiteral("女装"));
        applyEnabled = d.Apply->isEnabled();
        summary = d.Summary->text();
        return false;
    };
    w.BtnBatchEdit->click();
    QVERIFY(!applyEnabled);
    QVERIFY2(summary.startsWith(QStringLiteral("商品分类：")), qPrintable(summary));
}

// The filter 红色 shows table rows 1, 3 and 5, and 全选 and 反选 act only on those. Shift and Ctrl
// clicks select rows as in any table. The first Space ticks the selected rows because not all were
// ticked; the second unticks them because all were.
void TestMainWindow::filterAndTableSelection() {
    TTestWindow& w = *m_window;
    TStringGridView* view = w.StringGrid1;
    TItemTable* grid = m_core->Table();
    for (const char* title : {"红色连衣裙", "蓝色衬衫", "红色衬衫", "白色T恤", "红色帽子"})
        addItem(*grid, QString::fromUtf8(title));
    QTRY_COMPARE(view->Model()->rowCount(), 6);
    w.PageControl1->setCurrentIndex(1);
    grid->InvertSelection(); // nothing ticked
    // The filter narrows the rows shown; 全选 and 反选 then act on those, and the count says so.
    w.EditFilter->insert(QStringLiteral("红色"));
    QTRY_COMPARE(view->model()->rowCount(), 3);
    // ShownRows lists the table rows behind the view's rows.
    QCOMPARE(view->ShownRows(), (QList<int>{1, 3, 5}));
    w.BtnSelectAll->click();
    QCOMPARE(grid->SelectionCount().selected, 3);
    QCOMPARE(grid->Cell(ColSelect, 2), QString());
    QTRY_COMPARE(w.StatusPanels[2]->text(), QStringLiteral("共 5 件，已选 3 件，显示 3 件"));
    w.BtnInvert->click();
    QCOMPARE(grid->SelectionCount().selected, 0);
    w.EditFilter->clear();
    QTRY_COMPARE(view->model()->rowCount(), 5);
    // Click, Shift+click and Ctrl+click select rows as in any table; Space ticks the selected rows
    // and, when all of them are ticked, unticks them.
    const auto cell = [view](int shownRow) {
        return view->visualRect(view->model()->index(shownRow, ColTitle)).center();
    };
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell(0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ShiftModifier, cell(2));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier, cell(4));
    // Click shown row 0, Shift+click shown 2 (table rows 1–3), Ctrl+click shown 4 (table row 5).
    QCOMPARE(view->SelectedTableRows(), (QList<int>{1, 2, 3, 5}));
    QTest::keyClick(view, Qt::Key_Space);
    QStringList marks;
    for (int r = 1; r <= 5; ++r)
        marks.append(grid->Cell(ColSelect, r));
    // Table row 4 was not selected, so it stays unticked.
    QCOMPARE(marks, (QStringList{" ", " ", " ", "", " "}));
    QTest::keyClick(view, Qt::Key_Space);
    QCOMPARE(grid->SelectionCount().selected, 0);
    // Ctrl+click on a selected row takes it out of the selection.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier, cell(1));
    QCOMPARE(view->SelectedTableRows(), (QList<int>{1, 3, 5}));
}

// Sorted by title, 'b' (table row 1) shows second. Renamed in place to '0 新名称', it sorts first.
// Prices accept only numbers, trimmed, and link cells are not editable.
void TestMainWindow::titleAndPriceEditInPlace() {
    TTestWindow& w = *m_window;
    TStringGridView* view = w.StringGrid1;
    TItemTable* grid = m_core->Table();
    for (const auto& [title, price] : QList<QPair<QString, QString>>{{"b", "20.00"}, {"a", "10.00"}})
        grid->AppendRow([&](TRowWriter& row) {
            row.SetCell(ColTitle, title);
            row.SetCell(ColPrice, price);
        });
    QTRY_COMPARE(view->Model()->rowCount(), 3);
    w.PageControl1->setCurrentIndex(1);
    view->sortByColumn(ColTitle, Qt::AscendingOrder);
    // F2 on a title edits it in place: the stored text changes, the view keeps its order by title.
    view->setFocus();
    view->SetCurrentCell(ColTitle, 1); // "b", shown second
    QTest::keyClick(view, Qt::Key_F2);
    // F2 opens a line edit inside the view, which is found as a child.
    QLineEdit* editor = view->findChild<QLineEdit*>();
    QVERIFY(editor);
    editor->selectAll();
    editor->insert(QStringLiteral("0 新名称"));
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_COMPARE(grid->Cell(ColTitle, 1), QStringLiteral("0 新名称"));
    // The renamed row moved to shown row 0 under the same title sort.
    QCOMPARE(view->model()->index(0, ColTitle).data().toString(), QStringLiteral("0 新名称"));
    // A price that is no price is not taken; a price is.
    QVERIFY(!view->model()->setData(view->IndexOf(ColPrice, 2), QStringLiteral("便宜")));
    QCOMPARE(grid->Cell(ColPrice, 2), QStringLiteral("10.00"));
    // Surrounding spaces are dropped before storing.
    QVERIFY(view->model()->setData(view->IndexOf(ColPrice, 2), QStringLiteral(" 12.50 ")));
    QCOMPARE(grid->Cell(ColPrice, 2), QStringLiteral("12.50"));
    // Other cells stay as they are.
    QVERIFY(!(view->model()->flags(view->IndexOf(ColLink, 2)) & Qt::ItemIsEditable));
}

// Fifteen new links, a duplicate of id 1 and one with a control character make a long result. The
// panel text and tooltip hold it whole, the window keeps its width, and the log holds the same
// message.
void TestMainWindow::longMessagesAreWholeInTooltipAndLog() {
    TTestWindow& w = *m_window;
    w.resize(640, 480);
    QTest::qWait(50);
    const int width = w.width();
    QString links;
    for (int i = 1; i <= 15; ++i)
        links += QStringLiteral("https://item.taobao.com/item.htm?id=%1\n").arg(i);
    // The last two lines give the duplicate and the line that cannot be added.
    links += QStringLiteral("https://item.taobao.com/item.htm?id=1\nhttp://a.example/\x01bad\n");
    // The links reach the edit through the choices rather than by typing.
    m_core->UpdateChoices([&links](TChoices& c) { c.LinkText = links; });
    QTest::mouseClick(w.BtnAdd, Qt::LeftButton);
    const QString whole = w.StatusPanels[4]->toolTip();
    QVERIFY2(whole.startsWith(QStringLiteral("已添加 15 个连接")) &&
                 whole.contains(QStringLiteral("无法添加")),
             qPrintable(whole));
    QCOMPARE(w.StatusPanels[4]->text(), whole);
    // The message does not widen the window; what does not fit is in the run log whole.
    QTest::qWait(50);
    QCOMPARE(w.width(), width);
    QVERIFY(w.Memo1->toPlainText().contains(whole));
}

int main(int argc, char** argv) {
    // Qt WebEngine needs this attribute set before the QApplication is created.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestMainWindow test;
    // qExec is given the command line, so single slots can be selected when running the test.
    return QTest::qExec(&test, argc, argv);
}

// Three rows arrive ticked. Space unticks row 2, leaving 2 ticked; Delete asks once with that
// count. Yes removes rows 1 and 3, leaving the caption and 乙. With nothing ticked, Delete says so.
void TestMainWindow::deleteKeyAndSpace() {
    TTestWindow& w = *m_window;
    for (const char* title : {"甲", "乙", "丙"})
        m_core->Table()->AppendRow(
            [title](TRowWriter& row) { row.SetCell(ColTitle, QString::fromUtf8(title)); });
    w.StringGrid1->setFocus();
    // Space unticks the current row.
    w.StringGrid1->SetCurrentCell(ColTitle, 2);
    QTest::keyClick(w.StringGrid1, Qt::Key_Space);
    // Items() reads the same table the rows were added to through Table().
    QCOMPARE(m_core->Items().Cell(ColSelect, 2), QString());
    // Delete asks once for the ticked rows; "否" keeps them, "是" deletes them.
    w.asked.clear();
    w.answer = QMessageBox::No;
    QTest::keyClick(w.StringGrid1, Qt::Key_Delete);
    QCOMPARE(w.asked, QStringList{QStringLiteral("删除提示|确定要删除选中的 2 个宝贝吗?")});
    QCOMPARE(m_core->Items().RowCount(), 4);
    w.answer = QMessageBox::Yes;
    QTest::keyClick(w.StringGrid1, Qt::Key_Delete);
    // Caption plus 乙.
    QCOMPARE(m_core->Items().RowCount(), 2);
    QCOMPARE(m_core->Items().Cell(ColTitle, 1), QStringLiteral("乙"));
    // With nothing ticked, it says so.
    w.asked.clear();
    QTest::keyClick(w.StringGrid1, Qt::Key_Delete);
    QCOMPARE(w.asked, QStringList{QStringLiteral("提示|没有选中的宝贝")});
}

// 40 rows with 100 000 characters of page text each, about 4 million characters, make the
// background save last long enough to see its status.
void TestMainWindow::savingInTheBackground() {
    TTestWindow& w = *m_window;
    // Every row shares the same page text.
    const QString page(100000, QChar(u'页'));
    for (int r = 0; r < 40; ++r)
        m_core->Table()->AppendRow([&](TRowWriter& row) {
            row.SetCell(ColTitle, QString::number(r));
            row.SetCell(ColHtml, page);
        });
    // The status bar says so while a save runs off the window's thread.
    m_core->State().SaveInBackground();
    QVERIFY(w.SaveStatus->isVisible());
    QCOMPARE(w.SaveStatus->text(), QStringLiteral("正在保存…"));
    QTRY_VERIFY_WITH_TIMEOUT(!w.SaveStatus->isVisible(), 30000);
    QVERIFY(QFile::exists(m_dir->filePath(QStringLiteral("grid.db"))));
    // Quitting during a save waits for it and saves what changed meanwhile.
    m_core->Table()->SetCell(ColTitle, 1, QStringLiteral("保存前改的"));
    m_core->State().SaveInBackground();
    m_core->Table()->SetCell(ColTitle, 2, QStringLiteral("保存时改的"));
    // Called with a background save still running: it must wait for that save, then save again.
    // Both changes, made before and during the save, must reach grid.db.
    w.FormDestroy();
    QVERIFY(!m_core->State().Saving());
    TItemTable saved;
    QVERIFY(LoadGridFromFile(saved, m_dir->filePath(QStringLiteral("grid.db"))).ok());
    QCOMPARE(saved.Cell(ColTitle, 1), QStringLiteral("保存前改的"));
    QCOMPARE(saved.Cell(ColTitle, 2), QStringLiteral("保存时改的"));
}

#include "test_mainwindow.moc"
