#include "app/jobrunner.h"

#include "app/jobkinds.h"
#include "base/handover.h"
#include "config/servicevalues.h"
#include "platform/threadpriority.h"

#include <QMutexLocker>
#include <QThread>

#include <atomic>
#include <exception>
#include <mutex>

// Hands a job's reports on as the runner's signals, from whatever thread the job runs on.
class TJobRunner::TRunnerReporter : public TReporter {
  public:
    TRunnerReporter(TJobRunner& runner, TJobKind kind) : m_runner(runner), m_kind(kind) {}
    void Status(const QString& text) override { emit m_runner.statusTextChanged(text); }
    void ClearLog() override { emit m_runner.logCleared(); }
    void Log(const QString& line) override { emit m_runner.logLine(line); }
    void Progress(const QString& line) override { emit m_runner.progress(line); }
    // Workers of one job finish steps on several threads at once: the reports are passed on one at
    // a time, and a count never goes back (a step counted later may be reported first).
    void Advance(qint64 done, qint64 total, const QString& detail) override {
        const std::lock_guard lock(m_advanceLock);
        if (total == m_total && done < m_done)
            done = m_done;
        m_done = done;
        m_total = total;
        emit m_runner.jobAdvanced(m_kind, done, total, detail);
    }

  private:
    TJobRunner& m_runner;
    TJobKind m_kind;
    std::mutex m_advanceLock;
    qint64 m_done = 0, m_total = -1;
};

// One running job. Its thread, stop flag and result belong to it; `ended` is touched only on the
// runner's thread.
struct TJobRunner::TJob {
    TJobKind kind = TJobKind::Search;
    std::unique_ptr<TRunnerReporter> reporter;
    std::atomic<bool> stop{false};
    std::unique_ptr<QThread> thread;
    std::function<void(const TJobResult&)> ended;
    TJobResult result;
    bool finished = false;
};

TJobRunner::TJobRunner(std::function<TChoices()> choices, std::function<void()> settle, QObject* parent)
    : QObject(parent), m_choices(std::move(choices)), m_settle(std::move(settle)) {
    qRegisterMetaType<TJobKind>();
    qRegisterMetaType<TJobResult>();
}

TJobRunner::~TJobRunner() {
    StopAll();
}

bool TJobRunner::Busy() const {
    QMutexLocker lock(&m_lock);
    for (const std::shared_ptr<TJob>& job : m_jobs)
        if (JobConcurrency(job->kind) == TJobConcurrency::Busy)
            return true;
    return false;
}

bool TJobRunner::Running(TJobKind kind) const {
    QMutexLocker lock(&m_lock);
    for (const std::shared_ptr<TJob>& job : m_jobs)
        if (job->kind == kind)
            return true;
    return false;
}

bool TJobRunner::refused(TJobKind kind) const {
    switch (JobConcurrency(kind)) {
    case TJobConcurrency::Busy:
        return Busy();
    case TJobConcurrency::One:
        return Running(kind);
    case TJobConcurrency::Several:
        return false;
    }
    return true;
}

bool TJobRunner::Start(TJobKind kind, TBody body, std::function<void(const TJobResult&)> ended) {
    if (m_closed || refused(kind))
        return false;
    auto job = std::make_shared<TJob>();
    job->kind = kind;
    job->reporter = std::make_unique<TRunnerReporter>(*this, kind);
    job->ended = std::move(ended);
    {
        QMutexLocker lock(&m_lock);
        m_jobs.append(job);
    }
    if (JobConcurrency(kind) == TJobConcurrency::Busy) {
        emit commandsEnabled(false);
        if (!JobBusyCaption(kind).isEmpty())
            emit captionChanged(kind, JobBusyCaption(kind));
    }
    emit jobStarted(kind);
    TJob* running = job.get();
    std::weak_ptr<TJob> handle = job;
    // The service values as they stand when the job starts serve it to its end.
    job->thread.reset(
        QThread::create([this, running, handle, body = std::move(body), service = TServiceValues::Snapshot(),
                         makeSession = m_sessionMaker]() mutable {
            // The window's thread comes first: the job and the workers it starts yield to it.
            LowerThisThreadsPriority();
            // The job's requests share one session: the cookies the marketplaces set on the way
            // go back with the next request, as a browser's would.
            if (makeSession)
                service.SetSession(makeSession(*running->reporter, service));
            // A checkpoint settles on this object's thread, after the values handed out so far.
            const TJobContext context(running->stop, *running->reporter, m_choices, service, [this] {
                QMetaObject::invokeMethod(this, "settle", Qt::QueuedConnection);
            });
            try {
                running->result = body(context);
            } catch (const std::exception& e) {
                running->result.Outcome = TJobOutcome::Failed;
                running->result.Summary = QStringLiteral("出错：") + QString::fromLocal8Bit(e.what());
                running->reporter->Log(running->result.Summary);
            }
            // Its result is the runner's once its thread has ended (finish waits for it).
            HandOver(running);
            {
                const std::lock_guard lock(m_endedLock);
                m_ended.append(handle);
            }
            QMetaObject::invokeMethod(this, "finishEnded", Qt::QueuedConnection);
        }));
    job->thread->start();
    return true;
}

void TJobRunner::settle() {
    if (m_settle)
        m_settle();
}

void TJobRunner::finishEnded() {
    QList<std::weak_ptr<TJob>> ended;
    {
        const std::lock_guard lock(m_endedLock);
        ended.swap(m_ended);
    }
    for (const std::weak_ptr<TJob>& handle : std::as_const(ended))
        if (const std::shared_ptr<TJob> job = handle.lock())
            finish(job);
}

void TJobRunner::finish(const std::shared_ptr<TJob>& job) {
    if (job->finished)
        return;
    job->finished = true;
    job->thread->wait();
    TakeOver(job.get());
    // What the job handed out is in the table, and saved, before anybody hears of its end, so
    // nothing of it depends on an orderly exit later. A failure has been shown; the next save
    // tries again.
    if (m_settle)
        m_settle();
    {
        QMutexLocker lock(&m_lock);
        m_jobs.removeOne(job);
    }
    if (JobConcurrency(job->kind) == TJobConcurrency::Busy) {
        if (!JobIdleCaption(job->kind).isEmpty())
            emit captionChanged(job->kind, JobIdleCaption(job->kind));
        if (!Busy())
            emit commandsEnabled(true);
    }
    if (job->ended)
        job->ended(job->result);
    emit jobFinished(job->kind, job->result);
}

void TJobRunner::Stop(TJobKind kind) {
    QMutexLocker lock(&m_lock);
    for (const std::shared_ptr<TJob>& job : m_jobs)
        if (job->kind == kind)
            job->stop = true;
}

void TJobRunner::AskAllToStop() {
    QMutexLocker lock(&m_lock);
    for (const std::shared_ptr<TJob>& job : m_jobs)
        job->stop = true;
}

void TJobRunner::StopAll() {
    QList<std::shared_ptr<TJob>> jobs;
    {
        QMutexLocker lock(&m_lock);
        jobs = m_jobs;
    }
    for (const std::shared_ptr<TJob>& job : jobs)
        job->stop = true;
    for (const std::shared_ptr<TJob>& job : jobs)
        finish(job);
}
