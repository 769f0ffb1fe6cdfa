#pragma once

#include "base/choices.h"
#include "base/job.h"

#include <QList>
#include <QMetaType>
#include <QMutex>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>

// Where every job runs: each on a thread of its own, with its stop flag, a reporter that passes its
// texts on as this object's signals (which may be emitted from its thread), the user's choices as
// they stand and the service values as they stood when it started. How jobs of a kind may run beside
// others is the job kind table's (JobConcurrency): while a job that holds the busy state runs,
// commandsEnabled(false) holds and its command shows its busy caption. When a job ends, on this
// object's thread, `settle` runs (what it handed out is applied and saved) before its end is
// announced (jobFinished); a job's checkpoint runs `settle` too.
class TJobRunner : public QObject {
    Q_OBJECT
  public:
    using TBody = std::function<TJobResult(const TJobContext&)>;
    // Makes the session a job's requests share, on the job's thread as it starts (it may read a
    // file and log a line).
    using TSessionMaker =
        std::function<std::shared_ptr<TRequestSession>(TReporter&, const TServiceSnapshot&)>;

    TJobRunner(std::function<TChoices()> choices, std::function<void()> settle, QObject* parent = nullptr);
    // Stops the running jobs and waits for them.
    ~TJobRunner() override;

    // Runs `body` as a job of `kind`; false (nothing started) when a job of the kind, or one holding
    // the busy state, refuses it, or the runner is closed. `ended`, when given, is told the job's
    // result on this object's thread just before jobFinished. A job that raises fails with the
    // reason.
    bool Start(TJobKind kind, TBody body, std::function<void(const TJobResult&)> ended = {});
    // Whether a job that holds the busy state runs, and whether a job of `kind` runs.
    bool Busy() const;
    bool Running(TJobKind kind) const;
    // Asks the running jobs of `kind` to stop; each ends as stopped, keeping what it finished.
    void Stop(TJobKind kind);
    // Asks every running job to stop, without waiting; each reports its end as it comes.
    void AskAllToStop();
    // Asks every running job to stop and waits until each has ended (its end is reported).
    void StopAll();
    // Starts no job from now on (the program is ending).
    void Close() { m_closed = true; }
    // The session maker of the jobs started from now on (none: each request on its own).
    void SetSessionMaker(TSessionMaker maker) { m_sessionMaker = std::move(maker); }

  signals:
    void statusTextChanged(const QString& text);
    void logCleared();
    void logLine(const QString& line);
    void commandsEnabled(bool enabled);
    void captionChanged(TJobKind kind, const QString& caption);
    // A line of progress that only a text front end shows (one per link, page or item).
    void progress(const QString& line);
    void jobStarted(TJobKind kind);
    // How far a running job is (see TReporter::Advance); may come from the job's thread.
    void jobAdvanced(TJobKind kind, qint64 done, qint64 total, const QString& detail);
    void jobFinished(TJobKind kind, const TJobResult& result);

  private slots:
    // A job's checkpoint, on this object's thread.
    void settle();
    // The jobs whose threads have ended since the last call, finished on this object's thread.
    void finishEnded();

  private:
    struct TJob;
    class TRunnerReporter;
    bool refused(TJobKind kind) const;
    void finish(const std::shared_ptr<TJob>& job);

    std::function<TChoices()> m_choices;
    std::function<void()> m_settle;
    mutable QMutex m_lock;
    QList<std::shared_ptr<TJob>> m_jobs;
    // The jobs whose threads have ended, handed from those threads to this object's (finishEnded).
    std::mutex m_endedLock;
    QList<std::weak_ptr<TJob>> m_ended;
    bool m_closed = false;
    TSessionMaker m_sessionMaker;
};

Q_DECLARE_METATYPE(TJobKind)
Q_DECLARE_METATYPE(TJobResult)
