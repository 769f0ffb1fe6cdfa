#include "app/updateflow.h"

#include "app/jobrunner.h"
#include "config/servicevalues.h"
#include "platform/paths.h"
#include "update/update.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

TUpdateFlow::TUpdateFlow(TJobRunner& jobs) : UpdateKey(BuiltInUpdateKey()), m_jobs(jobs) {}

namespace {

const QString PackageName = QStringLiteral("tovrel");

} // namespace

bool TUpdateFlow::StartCheck() {
    const QByteArray key = UpdateKey;
    const bool askSources = ByPackageManager();
    return m_jobs.Start(TJobKind::UpdateCheck, [key, askSources](const TJobContext& job) {
        TJobResult result = CheckPublishedVersion(job, key);
        // An installed copy is updated by the package manager: whether its sources have the
        // version is asked here, off the window's thread. Produced's second entry holds it (none
        // when apt-cache could not be asked: then nothing is said of the sources).
        if (askSources && result.Outcome == TJobOutcome::Done)
            if (const std::optional<QString> offered = PackageSourceVersion(PackageName))
                result.Produced = {result.Produced.value(0), *offered};
        return result;
    });
}

void TUpdateFlow::CheckEnded(const TJobResult& result) {
    if (result.Outcome == TJobOutcome::Stopped)
        return;
    m_checkProblem.clear();
    m_sourcesAsked = result.Produced.size() > 1;
    m_sourceCandidate = m_sourcesAsked ? result.Produced[1] : QString();
    if (result.Outcome != TJobOutcome::Done) {
        m_check = TCheck::Failed;
        m_checkProblem = result.Summary;
    } else if (!result.Produced.value(0).isEmpty()) {
        m_check = TCheck::Published;
        m_published = result.Produced[0];
    } else {
        m_check = TCheck::NoVersionFile;
    }
}

QString TUpdateFlow::LatestVersion() const {
    switch (m_check) {
    case TCheck::Published:
        return m_published;
    case TCheck::Failed:
        return QString();
    case TCheck::NotAsked:
    case TCheck::NoVersionFile:
        break;
    }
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

QString TUpdateFlow::PackageManagerMessage() const {
    const QString latest = LatestVersion();
    QString text = QStringLiteral("检测到新版本 '%1'。这个 Tovrel 由软件包管理器安装，需要软件包 %2 的 %1 版")
                       .arg(latest, PackageName);
    if (m_sourcesAsked && (m_sourceCandidate.isEmpty() || CompareVersions(m_sourceCandidate, latest) < 0))
        return text +
               (m_sourceCandidate.isEmpty()
                    ? QStringLiteral(
                          "；它的软件源没有提供这个软件包（apt-cache policy %1）。请向发布者要安装包，"
                          "或添加发布者的软件源。")
                          .arg(PackageName)
                    : QStringLiteral("；它的软件源只提供 %1 版（apt-cache policy %2）。请等软件源更新，"
                                     "或向发布者要新的安装包。")
                          .arg(m_sourceCandidate, PackageName));
    return text + QStringLiteral("，请用软件包管理器安装（例如 sudo apt-get install --only-upgrade %1）。")
                      .arg(PackageName);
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
