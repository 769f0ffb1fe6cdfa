#include "platform/folderlock.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSysInfo>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// When process `pid` started, as a time of the clock files are stamped with; invalid when the
// system does not tell.
QDateTime processStart(qint64 pid) {
#ifdef Q_OS_LINUX
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    QFile system(QStringLiteral("/proc/stat"));
    if (!stat.open(QIODevice::ReadOnly) || !system.open(QIODevice::ReadOnly))
        return {};
    // The fields after the program's name (which may hold blanks and brackets): the start time is
    // the 22nd field of the line, the 20th after the name.
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    bool ok = false;
    const qint64 ticks = fields.value(19).toLongLong(&ok);
    qint64 boot = -1;
    for (const QByteArray& entry : system.readAll().split('\n'))
        if (entry.startsWith("btime "))
            boot = entry.mid(6).trimmed().toLongLong();
    const long perSecond = ::sysconf(_SC_CLK_TCK);
    if (!ok || boot < 0 || perSecond <= 0)
        return {};
    return QDateTime::fromMSecsSinceEpoch(boot * 1000 + ticks * 1000 / perSecond);
#else
    Q_UNUSED(pid);
    return {};
#endif
}

// Whether process `pid` runs and is the one that made a lock written at `written`: a process that
// started after that is another program that was given the same number since.
bool isLiveHolder(qint64 pid, const QDateTime& written) {
    if (pid <= 0)
        return false;
#ifdef Q_OS_UNIX
    if (::kill(pid_t(pid), 0) != 0 && errno != EPERM)
        return false;
#endif
    const QDateTime started = processStart(pid);
    // The start time is known to the clock tick and the boot time to the second.
    return !started.isValid() || !written.isValid() || started <= written.addSecs(2);
}

QString systemReason() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// How long a lock file may stand empty before it counts as abandoned: a process that has just made
// it is writing its number into it (a moment); one that died in between left it empty for good.
constexpr qint64 EmptyLockGraceMs = 5000;

// Whether two stat records name the same file.
bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

// The processes that take a folder do it one at a time: each holds an advisory lock on the folder
// itself while it judges the lock file, takes a stale one over and writes its own, so no two of
// them can each judge the same lock stale and both take the folder. The kernel lets go when the
// process ends, however it ends. Where the folder's file system has no such locks, the lock file
// alone decides, as before.
class TFolderLock::TTakeover {
  public:
    explicit TTakeover(const QString& folder) {
#ifdef Q_OS_UNIX
        m_fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_fd < 0)
            return;
        // Held only for the moment a process needs to take the folder; a process that cannot get it
        // for this long finds the folder busy.
        constexpr int WaitMs = 10000, StepMs = 10;
        for (int waited = 0;; waited += StepMs) {
            if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
                m_held = true;
                return;
            }
            if (errno != EWOULDBLOCK && errno != EINTR) {
                m_unsupported = true; // no such locks here
                return;
            }
            if (waited >= WaitMs)
                return;
            ::usleep(StepMs * 1000);
        }
#else
        Q_UNUSED(folder);
        m_unsupported = true;
#endif
    }
    ~TTakeover() {
#ifdef Q_OS_UNIX
        if (m_fd >= 0)
            ::close(m_fd); // lets the lock go
#endif
    }
    TTakeover(const TTakeover&) = delete;
    TTakeover& operator=(const TTakeover&) = delete;

    // Whether this process may go on: it holds the folder's lock, or the file system has none.
    bool MayProceed() const {
        return m_held || m_unsupported || m_fd < 0;
    }

  private:
    int m_fd = -1;
    bool m_held = false;
    bool m_unsupported = false;
};

TFolderLock::TFolderLock(const QString& folder)
    : m_path(QDir(folder).filePath(QString::fromLatin1(FileName))),
      m_file(std::make_unique<QLockFile>(m_path)) {
    // A lock is stale only when its process is gone, never by its age: the window holds its folder
    // for as long as it runs.
    m_file->setStaleLockTime(0);
}

TFolderLock::~TFolderLock() = default;

TStatus TFolderLock::takeOverIfStale() {
    const QByteArray name = QFile::encodeName(m_path);
    struct stat judged {};
    if (::lstat(name.constData(), &judged) != 0)
        return {}; // gone meanwhile
    // Removes what was judged, and only that: a lock another process has put there since stays.
    auto remove = [&](bool folder) -> TStatus {
        struct stat now {};
        if (::lstat(name.constData(), &now) != 0 || !sameFile(now, judged))
            return {};
        if ((folder ? ::rmdir(name.constData()) : ::unlink(name.constData())) == 0 || errno == ENOENT)
            return {};
        return MakeError(TErrc::Locked,
                         QStringLiteral("锁文件 %1 无法删除（%2）。如果没有别的 Tovrel 窗口或 tovrel-cli "
                                        "命令在使用这个文件夹，请删除这个文件后再试。")
                             .arg(QDir::toNativeSeparators(m_path), systemReason()));
    };
    // Something that is no lock of ours in its place: a folder (when empty), a link, a pipe.
    if (S_ISDIR(judged.st_mode))
        return remove(true);
    if (!S_ISREG(judged.st_mode))
        return remove(false);
    // A lock that cannot be read, or names no live process of ours on this computer.
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return remove(false);
    struct stat opened {};
    QByteArray content(4096, '\0');
    const bool same = ::fstat(fd, &opened) == 0 && sameFile(opened, judged);
    const ssize_t n = same ? ::read(fd, content.data(), size_t(content.size())) : -1;
    ::close(fd);
    if (!same)
        return {}; // replaced meanwhile: judged again by the caller's next attempt
    content.truncate(n > 0 ? n : 0);
    // A lock just made, whose process is still writing its number into it.
    const QDateTime written = QFileInfo(m_path).lastModified();
    if (content.trimmed().isEmpty() && written.isValid() &&
        std::llabs(written.msecsTo(QDateTime::currentDateTime())) < EmptyLockGraceMs)
        return MakeError(TErrc::Locked, QString());
    const QList<QByteArray> lines = content.split('\n');
    bool numbered = false;
    const qint64 pid = lines.value(0).trimmed().toLongLong(&numbered);
    const QString host = QString::fromUtf8(lines.value(2).trimmed());
    if (numbered && pid > 0 && !host.isEmpty() && host != QSysInfo::machineHostName())
        return MakeError(TErrc::Locked, QString()); // another computer's: whether it runs is not known here
    if (numbered && isLiveHolder(pid, written))
        return MakeError(TErrc::Locked, QString());
    return remove(false);
}

TStatus TFolderLock::Lock() {
    m_problem.clear();
    if (m_file->isLocked())
        return {};
    const TTakeover takeover(QFileInfo(m_path).path());
    if (!takeover.MayProceed()) {
        m_holder = TFolderHolder();
        return MakeError(TErrc::Locked, QString());
    }
    if (m_file->tryLock(0))
        return {};
    if (PathExists() || m_file->error() == QLockFile::LockFailedError) {
        if (const TStatus taken = takeOverIfStale(); !taken && !taken.error().Detail.isEmpty()) {
            m_problem = taken.error().Detail;
            m_holder = TFolderHolder();
            return taken;
        }
        if (m_file->tryLock(0))
            return {};
    }
    switch (m_file->error()) {
    case QLockFile::LockFailedError:
        m_holder = TFolderHolder();
        m_file->getLockInfo(&m_holder.Pid, &m_holder.Host, &m_holder.App);
        return MakeError(TErrc::Locked, m_holder.App);
    case QLockFile::PermissionError:
        return MakeError(TErrc::Io, QStringLiteral("没有权限"));
    default:
        return MakeError(TErrc::Io, QStringLiteral("无法创建锁文件"));
    }
}

bool TFolderLock::PathExists() const {
    struct stat info {};
    return ::lstat(QFile::encodeName(m_path).constData(), &info) == 0;
}

bool TFolderLock::Held() const {
    return m_file->isLocked();
}
