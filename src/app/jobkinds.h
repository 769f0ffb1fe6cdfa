#pragma once

#include "base/job.h"

#include <QString>

// What the program says of each kind of job, and how jobs of a kind may run: one table for the
// window, tovrel-cli and the job runner.

// How jobs of a kind may run beside others.
enum class TJobConcurrency {
    Busy,    // holds the busy state: no other such job runs, and the commands that start work wait
    One,     // one of its kind at a time, beside the others (the update download)
    Several, // any number at once (the window's publisher pages)
};

TJobConcurrency JobConcurrency(TJobKind kind);
// Whether the user follows a job of the kind on the status bar (its progress and its end): the
// long commands; not the update download (it has a bar of its own) nor a publisher's page.
bool JobShownInStatusBar(TJobKind kind);
// The caption of a command's button when no job of its kind runs; empty for a kind without one.
QString JobIdleCaption(TJobKind kind);
// The caption while one runs ("搜索中.."); empty for a kind without a button of its own.
QString JobBusyCaption(TJobKind kind);
// The status bar's text for a job's progress: "搜索 12/40", "抓取第 3/7 页", "更新 420 KB".
QString JobProgressText(TJobKind kind, qint64 done, qint64 total);
// What the status bar and tovrel-cli say when a job ended: "完成：38 个宝贝，2 个失败", "已停止：第 3 个
// 连接无法下载（HTTP 503），已有 2 个宝贝", "失败：…".
QString JobOutcomeText(TJobKind kind, const TJobResult& result);
