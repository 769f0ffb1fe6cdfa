#include "platform/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QMutex g_lock;
QString g_workDir;
QString g_installDir;
QString g_programDir; // found by FindProgramFolder

QString programDirLocked() {
    return g_programDir.isEmpty() ? QCoreApplication::applicationDirPath() : g_programDir;
}

} // namespace

TStatus TPaths::FindProgramFolder() {
    QByteArray folder;
#ifdef Q_OS_LINUX
    QByteArray target(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", target.data(), size_t(target.size()));
    if (length <= 0 || length >= target.size())
        return MakeError(TErrc::Io,
                         QStringLiteral("/proc/self/exe: ") + QString::fromLocal8Bit(std::strerror(errno)));
    target.truncate(length);
    folder = target.left(target.lastIndexOf('/'));
    if (folder.isEmpty())
        folder = "/";
#else
    folder = QFile::encodeName(QCoreApplication::applicationDirPath());
    if (folder.isEmpty())
        return MakeError(TErrc::Io, QStringLiteral("找不到程序所在的文件夹"));
#endif
    QString name = QFile::decodeName(folder);
    if (QFile::encodeName(name) != folder) {
        // A name Qt's file names cannot carry: the folder becomes the current one and is reached
        // through the system's link to it, a name that Qt carries (and that stays absolute, as
        // the files written through a temporary file beside them need).
        if (::chdir(folder.constData()) != 0)
            return MakeError(TErrc::Io, QFile::decodeName(folder) + QStringLiteral("：") +
                                            QString::fromLocal8Bit(std::strerror(errno)));
        name = QStringLiteral("/proc/self/cwd");
    }
    QMutexLocker lock(&g_lock);
    g_programDir = name;
    return {};
}

void TPaths::KeepRootAtHome() {
#if defined(Q_OS_UNIX)
    if (::geteuid() != 0)
        return;
    // "sudo Tovrel" may keep the caller's $HOME and $XDG_… folders; whatever root made there (the
    // state, the web views' storage, a lock) would belong to root and lock the caller out of it.
    // Root's own home, as the system lists it, takes their place.
    const auto others = [](const char* variable) {
        const QByteArray folder = qgetenv(variable);
        struct stat info;
        return !folder.isEmpty() && ::stat(folder.constData(), &info) == 0 && info.st_uid != 0;
    };
    if (others("HOME"))
        if (const passwd* account = ::getpwuid(0); account && account->pw_dir)
            qputenv("HOME", account->pw_dir);
    for (const char* variable : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        if (others(variable))
            qunsetenv(variable);
#endif
}

bool TPaths::IsSuperuser() {
#if defined(Q_OS_UNIX)
    return ::geteuid() == 0;
#else
    return false;
#endif
}

QString TPaths::DataFolder() {
    // The same folder for the window and tovrel-cli, whatever each calls itself.
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    // $XDG_DATA_HOME only when it is an absolute path: the base-directory rules say a relative one
    // is to be ignored (it would put the state under whatever folder the program started in).
    const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    const QString base = !xdg.isEmpty() && QDir::isAbsolutePath(xdg)
                             ? xdg
                             : QDir::homePath() + QStringLiteral("/.local/share");
    return QDir::cleanPath(base) + QStringLiteral("/Tovrel");
#else
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Tovrel");
#endif
}

bool TPaths::IsPortableFolder(const QString& folder) {
    // The system's program folders belong to the package manager, though root may write them.
    const QString canonical = QDir(folder).canonicalPath();
    if (canonical == u"/usr" || canonical.startsWith(QLatin1String("/usr/")))
        return false;
    const QByteArray name = QFile::encodeName(folder);
    if (::access(name.constData(), W_OK) != 0)
        return false;
    // The state, or the service values a publisher ships beside the programs.
    for (const char* state : {"grid.db", "listnew", "setting.ini", "service.ini"})
        if (QFileInfo::exists(QDir(folder).filePath(QLatin1String(state))))
            return true;
    return false;
}

TStatus TPaths::ChooseWorkFolder() {
    const QString program = [] {
        QMutexLocker lock(&g_lock);
        return programDirLocked();
    }();
    if (IsPortableFolder(program)) {
        SetWorkDir(program);
        return {};
    }
    const QString data = DataFolder();
    if (!QDir().mkpath(data))
        return MakeError(TErrc::Io,
                         QStringLiteral("数据文件夹 %1 无法创建").arg(QDir::toNativeSeparators(data)));
    SetWorkDir(data);
    return {};
}

bool TPaths::InstallDirWritable() {
    return ::access(QFile::encodeName(InstallDir()).constData(), W_OK) == 0;
}

QString TPaths::WorkDir() {
    QMutexLocker lock(&g_lock);
    if (g_workDir.isEmpty())
        g_workDir = programDirLocked();
    return g_workDir;
}

void TPaths::SetWorkDir(const QString& dir) {
    QMutexLocker lock(&g_lock);
    g_workDir = QDir(dir).absolutePath();
}

QString TPaths::WorkFile(const QString& name) {
    return QDir(WorkDir()).filePath(name);
}

QString TPaths::InstallDir() {
    QMutexLocker lock(&g_lock);
    return g_installDir.isEmpty() ? programDirLocked() : g_installDir;
}

void TPaths::SetInstallDir(const QString& dir) {
    QMutexLocker lock(&g_lock);
    g_installDir = dir.isEmpty() ? QString() : QDir(dir).absolutePath();
}

QString TPaths::WindowExecutableName() {
#ifdef Q_OS_WIN
    return QStringLiteral("Tovrel.exe");
#else
    return QStringLiteral("Tovrel");
#endif
}

QString TPaths::CliExecutableName() {
#ifdef Q_OS_WIN
    return QStringLiteral("tovrel-cli.exe");
#else
    return QStringLiteral("tovrel-cli");
#endif
}
