// How long the window waits when the state is saved: a table of realistic items saved on the
// caller's thread (as every job's end did), against the same save in the background, where the
// caller only takes a snapshot and goes on: the longest gap between two turns of its event loop
// while the save runs ("stall_ms"), and how long the call itself took ("call_ms").

#include "app/appcore.h"
#include "benchtables.h"
#include "platform/memory.h"
#include "platform/paths.h"
#include "table/itemtable.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

// A loaded working folder with `items` items, saved once.
struct TSaveFolder {
    QTemporaryDir dir;
    TAppCore core;
    bool ok = false;
    explicit TSaveFolder(int items) {
        TPaths::SetWorkDir(dir.path());
        ok = core.Startup().ok();
        FillBenchItems(*core.Table(), items);
        ok = ok && core.State().Save().ok();
    }
};

// The save on the caller's thread: all of it is a stall.
void BM_SaveOnTheCallersThread(benchmark::State& state) {
    TSaveFolder folder(int(state.range(0)));
    if (!folder.ok)
        state.SkipWithError("the folder could not be made");
    int row = 1;
    for (auto _ : state) {
        folder.core.Table()->ToggleMark(row++);
        QElapsedTimer clock;
        clock.start();
        if (!folder.core.State().Save())
            state.SkipWithError("the save failed");
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    }
}

// The save in the background: the event loop turns every millisecond meanwhile; the longest gap
// between two turns is the window's longest wait.
void BM_SaveInTheBackground(benchmark::State& state) {
    TSaveFolder folder(int(state.range(0)));
    if (!folder.ok)
        state.SkipWithError("the folder could not be made");
    int row = 1;
    qint64 stallNs = 0, callNs = 0;
    for (auto _ : state) {
        folder.core.Table()->ToggleMark(row++);
        QElapsedTimer clock, gap;
        clock.start();
        gap.start();
        folder.core.State().SaveInBackground();
        callNs = std::max(callNs, gap.nsecsElapsed());
        stallNs = std::max(stallNs, gap.nsecsElapsed());
        QTimer tick;
        tick.setInterval(1);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            stallNs = std::max(stallNs, gap.nsecsElapsed());
            gap.restart();
        });
        tick.start();
        while (folder.core.State().Saving())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        stallNs = std::max(stallNs, gap.nsecsElapsed());
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    }
    state.counters["stall_ms"] = double(stallNs) / 1e6;
    state.counters["call_ms"] = double(callNs) / 1e6;
}

} // namespace

BENCHMARK(BM_SaveOnTheCallersThread)
    ->Arg(1000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_SaveInTheBackground)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
    TMemory::SuitLargeTexts(); // as the program does
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
