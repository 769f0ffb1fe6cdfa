#pragma once

#include "base/job.h"
#include "base/result.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

class TJobRunner;

// The self-update as both front ends meet it: whether an update is offered and what to do about it
// (decided here once: up to date, a download under way, one waiting for the end, one the package
// manager brings, or one to ask about), the download as a job, and the script that puts it in
// place.
class TUpdateFlow {
  public:
    explicit TUpdateFlow(TJobRunner& jobs);

    // The publisher's key an update must be signed with: the one the build carries.
    QByteArray UpdateKey;
    // Set when the user chose to update at the next start: the update waits for the end of the
    // program, which then installs it (Install without a restart).
    bool NextstartupUpdate = false;

    // Asks the publisher for its latest version (its signed version file), as the update check
    // job; false when a check runs already. The core hands the job's end to CheckEnded before any
    // front end hears of it.
    bool StartCheck();
    void CheckEnded(const TJobResult& result);
    // How the last check went.
    enum class TCheck {
        NotAsked,      // no check yet: service.ini's LatestVersion counts
        Published,     // the publisher's signed version counts
        NoVersionFile, // the publisher has none: service.ini's LatestVersion counts
        Failed,        // the publisher could not be reached or its answer is not trusted: nothing
                       // is offered (CheckProblem says why)
    };
    TCheck Check() const { return m_check; }
    QString CheckProblem() const { return m_checkProblem; }
    // The latest published version: the publisher's, or service.ini's LatestVersion where the
    // publisher has no version file (or none was asked yet); empty after a failed check.
    QString LatestVersion() const;
    // The version an update replaces: the window program's. In the window that is the running
    // version; tovrel-cli asks the window program beside it (--version), so that once an update is
    // in place it is no longer offered. The running version when there is no such program or it
    // does not answer.
    QString InstalledVersion() const;
    // Whether an update is offered: the latest version is above the installed one.
    bool Offered() const;
    // Whether this copy was installed by the package manager (its folder may not be written, or is
    // under /usr or /opt): it never replaces itself; the package manager installs the new version.
    static bool ByPackageManager();
    // What the update offer says then: the package and the version it needs, and, when the
    // package manager's sources offer no such version (apt-cache policy, asked by the check), that
    // they do not.
    QString PackageManagerMessage() const;

    // What to do about an update now.
    enum class TOffer {
        UpToDate,         // nothing to offer
        Downloading,      // its download is under way
        WaitsForExit,     // downloaded, it is put in place when the program ends
        ByPackageManager, // the package manager brings it (PackageManagerMessage)
        Ask,              // ask the user whether to download it
    };
    TOffer Offer() const;

    // Starts the download of the published programs as the update job, staged in the folder
    // "bak" beside the executables when sound; false when one runs already.
    bool StartDownload();
    // Writes and starts the script that puts the staged programs in place once this process has
    // ended (starting the window program again when `restartNow`, on this working folder). The
    // caller then shuts down and ends the program.
    TStatus Install(bool restartNow);

    // Where a downloaded update is staged, and the largest update downloaded.
    static QString Staged();
    static qint64 MaxBytes();
    // The installed programs that staged files replace (the window program, and tovrel-cli when it
    // was staged with it), for telling the user.
    static QStringList ReplacedPrograms(const QStringList& staged);

  private:
    TJobRunner& m_jobs;
    TCheck m_check = TCheck::NotAsked;
    QString m_published;                // the publisher's signed version
    QString m_checkProblem;             // why the last check failed
    bool m_sourcesAsked = false;        // the last check asked the package sources
    QString m_sourceCandidate;          // the version they offer (empty: none)
    mutable QString m_installedVersion; // asked once
};
