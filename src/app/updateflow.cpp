#include "app/updateflow.h"

#include "app/jobrunner.h"
#include "config/servicevalues.h"
#include "platform/paths.h"
#include "update/update.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

TUpdateFlow::TUpdateFlow(TJobRunner& jobs) : UpdateKey(BuiltInUpdateKey()), m_jobs(jobs) {}

QString TUpdateFlow::LatestVersion() {
    return TServiceValues::LatestVersion();
}

QString TUpdateFlow::InstalledVersion() const {
    if (!m_installedVersion.isEmpty())
        return m_installedVersion;
    m_installedVersion = QStringLiteral(TOVREL_VERSION_TEXT);
    const QFileInfo window(QDir(TPaths::InstallDir()).filePath(TPaths::WindowExecutableName()));
    if (window == QFileInfo(QCoreApplication::applicationFilePath()) || !window.isFile() ||
        !window.isExecutable())
        return m_installedVersion;
    // A program that does not answer within the time, or names no version, changes nothing.
    const TResult<QString> answer = VersionAnswer(window.filePath(), 10000);
    if (const QString version = answer ? VersionInAnswer(*answer) : QString(); !version.isEmpty())
        m_installedVersion = version;
    return m_installedVersion;
}

bool TUpdateFlow::Offered() const {
    return IsNewVersion(LatestVersion(), InstalledVersion());
}

bool TUpdateFlow::ByPackageManager() {
    // A folder the user may not write, or the system's own program folders (which root may write,
    // but which belong to the package manager).
    const QString folder = QDir(TPaths::InstallDir()).canonicalPath();
    return !TPaths::InstallDirWritable() || folder.startsWith(QLatin1String("/usr/")) ||
           folder.startsWith(QLatin1String("/opt/"));
}

QString TUpdateFlow::PackageManagerMessage() {
    return QStringLiteral("检测到新版本 '%1'。这个 Tovrel 由软件包管理器安装，请用它安装新版本"
                          "（例如 sudo apt-get install --only-upgrade tovrel）。")
        .arg(LatestVersion());
}

TUpdateFlow::TOffer TUpdateFlow::Offer() const {
    if (!Offered())
        return TOffer::UpToDate;
    // A download under way is not offered again; one waiting for the end is only recalled.
    if (m_jobs.Running(TJobKind::Update))
        return TOffer::Downloading;
    if (NextstartupUpdate)
        return TOffer::WaitsForExit;
    // An installed copy never replaces itself: the package manager brings the new version.
    if (ByPackageManager())
        return TOffer::ByPackageManager;
    return TOffer::Ask;
}

bool TUpdateFlow::StartDownload() {
    const QString installDir = TPaths::InstallDir();
    // Only the version that was offered, signed with the key this build carries, and above the
    // installed one, is accepted.
    const TUpdateTrust trust{UpdateKey, LatestVersion(), InstalledVersion()};
    return m_jobs.Start(TJobKind::Update, [installDir, trust](const TJobContext& job) {
        return DownloadUpdate(job, installDir, trust);
    });
}

TStatus TUpdateFlow::Install(bool restartNow) {
    // The new version starts on the same working folder as this one.
    QStringList arguments;
    if (QDir(TPaths::WorkDir()) != QDir(TPaths::InstallDir()))
        arguments << QStringLiteral("--workdir") << TPaths::WorkDir();
    return WriteUpdateScript(TPaths::InstallDir(), restartNow, arguments);
}

QString TUpdateFlow::Staged() {
    return StagedExecutable(TPaths::InstallDir());
}

qint64 TUpdateFlow::MaxBytes() {
    return ::MaxUpdateBytes;
}

QStringList TUpdateFlow::ReplacedPrograms(const QStringList& staged) {
    QStringList replaced;
    for (const QString& file : staged)
        replaced.append(
            QDir::toNativeSeparators(QDir(TPaths::InstallDir()).filePath(QFileInfo(file).fileName())));
    return replaced;
}
