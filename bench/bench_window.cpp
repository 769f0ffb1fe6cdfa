// How long the window takes to show its table: from the start of the table's load (the table
// announces its emptying first) to the window shown with the table page painted (the iteration
// time, timed by hand), and the part of it after the table's rows are in ("after_load_ms").
// And how long the window keeps the seller waiting in an action on a 10,000-item table: the longest
// the window's event loop goes without turning ("stall_ms"), from the click until the action and
// the save it leads to have ended: `select all`, and a search of 100 links (拍拍) through the
// marketplace simulator.

#include "app/appcore.h"
#include "benchtables.h"
#include "gui/mainwindow.h"
#include "gui/stringgridview.h"
#include "platform/memory.h"
#include "platform/paths.h"
#include "table/itemtable.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#ifdef TOVREL_BENCH_SEARCH
#include "base/choices.h"
#include "marketsim.h"
#include "table/linklist.h"
#endif

#include <benchmark/benchmark.h>
#include <functional>
#include <numeric>
#include <unistd.h>

namespace {

// A window that answers every question with "No" and opens nothing.
class TQuietWindow : public TFrMain {
  public:
    using TFrMain::TFrMain;

  protected:
    QMessageBox::StandardButton MessageBox(const QString&, const QString&, QMessageBox::StandardButtons,
                                           QMessageBox::Icon) override {
        return QMessageBox::No;
    }

  public:
    // Shown on the table page; false when it did not show.
    bool ShowTablePage() {
        show();
        PageControl1->setCurrentWidget(TabSheet2);
        return QTest::qWaitForWindowExposed(this);
    }
};

// A working folder holding a copy of `table` (a second link to it where the disk allows: the
// program replaces its grid.db by a new file, never writes into it) and a service.ini whose
// publisher is a port where nothing listens, so that nothing reaches out.
bool makeFolder(const QTemporaryDir& dir, const QString& table) {
    const QString grid = dir.filePath(QStringLiteral("grid.db"));
    if (::link(QFile::encodeName(table).constData(), QFile::encodeName(grid).constData()) != 0 &&
        !QFile::copy(table, grid))
        return false;
    QFile ini(dir.filePath(QStringLiteral("service.ini")));
    if (!ini.open(QIODevice::WriteOnly))
        return false;
    ini.write("[service]\nHead=http://\nPublisherServer=http://127.0.0.1:1\n");
    ini.close();
    TPaths::SetWorkDir(dir.path());
    return true;
}

void BM_WindowAfterLoad(benchmark::State& state) {
    const QString table = SavedBenchTable(TBenchTable(state.range(0)));
    if (table.isEmpty()) {
        state.SkipWithError("the table could not be made");
        return;
    }
    int rows = 0, columns = 0;
    double afterLoad = 0;
    for (auto _ : state) {
        QTemporaryDir dir;
        if (!makeFolder(dir, table)) {
            state.SkipWithError("the working folder could not be made");
            return;
        }

        TAppCore core;
        QElapsedTimer clock;
        qint64 loading = -1, loaded = -1;
        QObject::connect(
            core.Table(), &TItemTable::tableReset, &core,
            [&](int rowCount, int) {
                if (rowCount > 1)
                    loaded = clock.nsecsElapsed();
                else if (loaded < 0)
                    loading = clock.nsecsElapsed();
            },
            Qt::DirectConnection);
        clock.start();
        {
            TQuietWindow window(&core);
            if (!window.ShowTablePage()) {
                state.SkipWithError("the window did not show");
                return;
            }
            // Everything queued for the window (the table's rows among it) is handled, and the
            // table page is painted.
            QCoreApplication::processEvents();
            window.StringGrid1->viewport()->repaint();
            const qint64 shown = clock.nsecsElapsed();
            state.SetIterationTime(double(shown - loading) / 1e9);
            afterLoad += double(shown - loaded) / 1e6;
            rows = core.Table()->RowCount();
            columns = core.Table()->ColCount();
            window.FormDestroy();
        }
        QTest::qWait(50); // the web views' helpers settle before the next window
    }
    state.counters["after_load_ms"] = afterLoad / double(state.iterations());
    state.counters["rows"] = rows;
    state.counters["columns"] = columns;
    state.counters["file_MB"] = QFileInfo(table).size() / 1e6;
}

// The longest the event loop went without turning, in ms, from `start` until `ended` holds (or
// `timeoutMs` has passed: then -1), and 300 ms beyond for what follows (the repaints): the largest
// gap between the ticks of a 1 ms timer, counted from just before `start`.
template <typename TStart, typename TEnded> double longestStallMs(TStart start, TEnded ended, int timeoutMs) {
    QElapsedTimer gap, all;
    qint64 longest = 0;
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longest = std::max(longest, gap.nsecsElapsed());
        gap.restart();
    });
    tick.start();
    gap.start();
    all.start();
    start();
    while (!ended()) {
        if (all.elapsed() > timeoutMs)
            return -1;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    QElapsedTimer after;
    after.start();
    while (after.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return double(std::max(longest, gap.nsecsElapsed())) / 1e6;
}

enum class TWindowAction { SelectAll, Search };

void BM_WindowStall(benchmark::State& state) {
    const auto action = TWindowAction(state.range(0));
    const QString table = SavedBenchTable(TBenchTable::Large);
    if (table.isEmpty()) {
        state.SkipWithError("the table could not be made");
        return;
    }
#ifdef TOVREL_BENCH_SEARCH
    // 100 item pages, served at once by the simulator, reached as the proxy of every request.
    TMarketSim sim;
    QStringList links;
    const QStringList pages = BenchPages();
    for (int i = 0; i < 100; ++i) {
        const QString path = QStringLiteral("/item.htm?id=%1").arg(700000 + i);
        sim.Route(QStringLiteral("item.taobao.com"), path,
                  TSimResponse::Text(pages[i % pages.size()], QByteArrayLiteral("GBK")));
        links.append(QStringLiteral("http://item.taobao.com") + path);
    }
    qputenv("http_proxy", sim.Origin().toUtf8());
    qunsetenv("no_proxy");
#else
    if (action == TWindowAction::Search) {
        state.SkipWithError("built without the marketplace simulator");
        return;
    }
#endif
    double longest = 0;
    int rows = 0;
    for (auto _ : state) {
        QTemporaryDir dir;
        if (!makeFolder(dir, table)) {
            state.SkipWithError("the working folder could not be made");
            return;
        }
        TAppCore core;
        {
            TQuietWindow window(&core);
            if (!window.ShowTablePage()) {
                state.SkipWithError("the window did not show");
                return;
            }
            QTest::qWait(200);
            const auto idle = [&core] { return !core.Jobs().Busy() && !core.State().Saving(); };
            const int itemsBefore = core.Table()->SelectionCount().items;
            int itemsAdded = 0;
            // `select all` starts from a table with no item ticked, as a seller's would.
            QList<int> everyItem(itemsBefore);
            std::iota(everyItem.begin(), everyItem.end(), 1);
            core.MarkItems(everyItem, false);
            std::function<void()> click = [&window] { window.BtnSelectAll->click(); };
#ifdef TOVREL_BENCH_SEARCH
            if (action == TWindowAction::Search) {
                itemsAdded = int(links.size());
                window.RadioGroup1Items[SourcePaipai]->click();
                for (const QString& link : std::as_const(links))
                    core.Links()->Append(link);
                click = [&window] { window.BtnSearch->click(); };
            }
#endif
            QElapsedTimer clock;
            clock.start();
            const double stall = longestStallMs(click, idle, 600000);
            state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
            if (stall < 0) {
                state.SkipWithError("the action did not end in ten minutes");
                return;
            }
            // The click did what it is for: every item ticked, or the search's items in.
            const TItemTable::TSelectionCount after = core.Table()->SelectionCount();
            if (after.items != itemsBefore + itemsAdded ||
                (action == TWindowAction::SelectAll && after.selected != after.items)) {
                state.SkipWithError("the action did not do its work");
                return;
            }
            longest = std::max(longest, stall);
            rows = after.items;
            window.FormDestroy();
        }
        QTest::qWait(50); // the web views' helpers settle before the next window
    }
    state.counters["stall_ms"] = longest;
    state.counters["rows"] = rows;
}

} // namespace

// 0 = the 1,000-item table, 1 = the wide table, 2 = a narrow table of the wide one's size,
// 3 = 10,000 items.
BENCHMARK(BM_WindowAfterLoad)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The longest stall over the runs: 0 = `select all`, 1 = a search of 100 links, each on 10,000 items.
BENCHMARK(BM_WindowStall)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

int main(int argc, char** argv) {
    TMemory::SuitLargeTexts(); // as the program does
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    if (qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").isEmpty())
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
