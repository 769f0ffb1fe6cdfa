#include "app/statefiles.h"

#include "app/settings.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/threadpriority.h"
#include "table/gridfile.h"
#include "table/itemtable.h"
#include "table/linklist.h"
#include "web/pagecache.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QObject>

#include <atomic>
#include <optional>
#include <thread>

namespace {

const QString SettingsFileName = QStringLiteral("setting.ini");
const QString GridFileName = QStringLiteral("grid.db");
const QString LinkListFileName = QStringLiteral("listnew");
const QString PageCacheFileName = QStringLiteral("DB.MDB");

} // namespace

// What one save writes: each changed part as it stood when the save began, and the revisions it
// stood at; and the parts that are not saved in this run.
struct TStateFiles::TSaveWork {
    TRevisions revisions;
    std::optional<TChoices> choices;
    std::optional<QStringList> links;
    std::optional<TTableSnapshot> table;
    QString settingsFile, linksFile, gridFile;
    QStringList refused;
    bool Writes() const { return choices || links || table; }
};

// Which parts were written, and why the others were not.
struct TStateFiles::TSaveOutcome {
    bool choices = false, links = false, table = false;
    QStringList failures;
};

struct TStateFiles::TBackgroundSave {
    std::atomic<bool> finished{false}; // set by the worker when the outcome is written
    TSaveWork work;
    TSaveOutcome outcome; // written by the worker, read after it was joined
    std::thread thread;
};

// Carries a background save's end to the thread the state files belong to, through its event
// queue.
class TSaveEndNotice : public QObject {
    Q_OBJECT
  public:
    explicit TSaveEndNotice(std::function<void()> ended) : m_ended(std::move(ended)) {}

  public slots:
    void ended() { m_ended(); }

  private:
    std::function<void()> m_ended;
};

TChoices TChoicesStore::Get() const {
    const std::lock_guard lock(m_lock);
    return m_choices;
}

void TChoicesStore::Update(const std::function<void(TChoices&)>& edit) {
    {
        const std::lock_guard lock(m_lock);
        edit(m_choices);
        ++m_revision;
    }
    if (m_changed)
        m_changed();
}

quint64 TChoicesStore::Revision() const {
    const std::lock_guard lock(m_lock);
    return m_revision;
}

TStateFiles::TStateFiles(TItemTable& table, TLinkList& links, TChoicesStore& choices,
                         std::function<void(const QString& text, const QString& caption)> show,
                         std::function<void(const QString& line)> log)
    : m_grid(table), m_links(links), m_choices(choices), m_show(std::move(show)), m_log(std::move(log)),
      m_context(std::make_unique<TSaveEndNotice>([this] { backgroundSaveEnded(); })) {}

TStateFiles::~TStateFiles() {
    // A save still running finishes its files; its outcome has nobody left to tell.
    if (m_background && m_background->thread.joinable())
        m_background->thread.join();
}

TStatus TStateFiles::Lock() {
    if (m_folderLock && m_folderLock->Held())
        return {};
    m_folderLock = std::make_unique<TFolderLock>(TPaths::WorkDir());
    const TStatus locked = m_folderLock->Lock();
    // Where no lock file can be made, no other process can write the state files either.
    if (!locked && locked.error().Code == TErrc::Io)
        return {};
    return locked;
}

TFolderHolder TStateFiles::Holder() const {
    return m_folderLock ? m_folderLock->Holder() : TFolderHolder();
}

QString TStateFiles::BusyMessage() const {
    if (m_folderLock && !m_folderLock->Problem().isEmpty())
        return m_folderLock->Problem();
    const TFolderHolder holder = Holder();
    QString who = holder.App.isEmpty() ? QStringLiteral("另一个程序") : holder.App;
    // A holder still writing its lock has not named itself yet.
    if (holder.Pid > 0) {
        who += QStringLiteral("（进程号 ") + QString::number(holder.Pid);
        if (!holder.Host.isEmpty())
            who += QStringLiteral("，计算机 ") + holder.Host;
        who += QStringLiteral("）");
    }
    return QStringLiteral("工作文件夹 %1 正在被 %2 使用。同一个文件夹同一时间只能由一个 Tovrel 窗口或 "
                          "tovrel-cli 命令使用，请先关闭它再试。")
        .arg(QDir::toNativeSeparators(TPaths::WorkDir()), who);
}

bool TStateFiles::keepAside(const QString& fileName, const QString& what, const QString& why) {
    const QString path = TPaths::WorkFile(fileName);
    const TResult<QString> aside = SetAside(path);
    if (aside) {
        m_show(QStringLiteral("%1文件 %2 无法读取（%3），已另存为 %4。")
                   .arg(what, fileName, why, QFileInfo(*aside).fileName()),
               QStringLiteral("提示"));
        return true;
    }
    m_show(QStringLiteral("%1文件 %2 无法读取（%3），也无法另存（%4）。为了不覆盖它，本次运行不会保存%1。")
               .arg(what, QDir::toNativeSeparators(path), why, aside.error().Detail),
           QStringLiteral("提示"));
    return false;
}

bool TStateFiles::leaveUnread(const QString& fileName, const QString& what, const QString& why) {
    m_show(QStringLiteral(
               "%1文件 %2 无法读取（%3）。文件保持原样，本次运行不会保存%1；请检查它的权限后重新启动。")
               .arg(what, QDir::toNativeSeparators(TPaths::WorkFile(fileName)), why),
           QStringLiteral("提示"));
    return false;
}

void TStateFiles::loadTable() {
    m_tableLoaded = true;
    const QString gridFile = TPaths::WorkFile(GridFileName);
    if (!PathTaken(gridFile))
        return;
    if (const TStatus loaded = LoadGridFromFile(m_grid, gridFile); !loaded) {
        m_grid.ResetGrid();
        m_tableSavable = loaded.error().Code == TErrc::Io
                             ? leaveUnread(GridFileName, QStringLiteral("宝贝表格"), loaded.error().Detail)
                             : keepAside(GridFileName, QStringLiteral("宝贝表格"), loaded.error().Detail);
    }
}

void TStateFiles::LoadTable() {
    if (m_tableLoaded)
        return;
    loadTable();
    QMutexLocker lock(&m_saveLock);
    m_saved.table = m_grid.Revision();
}

void TStateFiles::preparePageCache() {
    m_pageCache = std::make_unique<TPageCache>(TPaths::WorkFile(PageCacheFileName), TPageCache::MachineKey());
    if (const TStatus prepared = m_pageCache->initializeDB(); !prepared) {
        const QString& what = prepared.error().Detail;
        // Old entries that cannot be purged (a read-only folder) only take room: a line in the
        // run log, not a message.
        if (what == TPageCache::NotPurged)
            m_log(QStringLiteral("页面缓存的旧数据没有清除（清除表失败），下次启动时再清除"));
        else
            m_show(what == TPageCache::StoreNotMade ? QStringLiteral("数据库创建失败")
                                                    : QStringLiteral("数据表创建失败"),
                   QStringLiteral("提示"));
    }
    if (!m_pageCache->Notice().isEmpty())
        m_log(m_pageCache->Notice());
}

TStatus TStateFiles::Load(TParts parts) {
    if (const TStatus locked = Lock(); !locked)
        return locked;
    // The page cache store, for the commands that may use it (the link commands never do, and so
    // make no store).
    if (parts == TParts::Everything)
        preparePageCache();
    // The settings. Something that is no file in the settings file's place is kept aside, so the
    // settings can be written again.
    const QString settingsFile = TPaths::WorkFile(SettingsFileName);
    if (PathTaken(settingsFile) && !QFileInfo(settingsFile).isFile()) {
        m_settingsSavable =
            keepAside(SettingsFileName, QStringLiteral("设置"), QStringLiteral("不是普通文件"));
    } else if (PathTaken(settingsFile)) {
        // Settings that cannot be read are not written over with the defaults.
        QFile file(settingsFile);
        if (!file.open(QIODevice::ReadOnly))
            m_settingsSavable = leaveUnread(SettingsFileName, QStringLiteral("设置"), file.errorString());
    }
    m_choices.Update([&settingsFile](TChoices& c) {
        c = TChoices();
        ReadSettings(c, settingsFile);
    });
    m_savedChoices = m_choices.Get();
    // The table and the link list. A damaged file is kept aside before anything can overwrite it;
    // one that cannot be kept aside, or cannot be read at all (no permission, not enough memory),
    // stays where it is and is never overwritten in this run.
    m_grid.ResetGrid();
    m_tableLoaded = false;
    if (parts == TParts::Everything)
        loadTable();
    bool linksToSave = false;
    const QString listFile = TPaths::WorkFile(LinkListFileName);
    if (PathTaken(listFile)) {
        if (const TStatus loaded = LoadLinkListFromFile(m_links, listFile); !loaded) {
            if (loaded.error().Code == TErrc::Io) {
                m_links.Clear();
                m_linksSavable =
                    leaveUnread(LinkListFileName, QStringLiteral("商品列表"), loaded.error().Detail);
            } else {
                m_linksSavable =
                    keepAside(LinkListFileName, QStringLiteral("商品列表"), loaded.error().Detail);
                // The links that could be read are written to a new file.
                linksToSave = m_linksSavable && m_links.Count() > 0;
            }
        }
    }
    QMutexLocker lock(&m_saveLock);
    m_loaded = true;
    m_saved = revisions();
    if (linksToSave)
        m_saved.links = 0;
    return {};
}

TStateFiles::TRevisions TStateFiles::revisions() const {
    TRevisions r;
    r.table = m_grid.Revision();
    r.links = m_links.Revision();
    r.choices = m_choices.Revision();
    return r;
}

TStateFiles::TSaveWork TStateFiles::prepareSave() {
    TSaveWork work;
    work.revisions = revisions();
    const TRevisions& saving = work.revisions;
    // Only a part that changed is written: its file holds what it holds otherwise.
    // Choices changed and changed back (an address that was refused) leave the file as it is.
    if (saving.choices != m_saved.choices) {
        const TChoices choices = m_choices.Get();
        if (SameSettings(choices, m_savedChoices))
            m_saved.choices = saving.choices;
        else if (!m_settingsSavable)
            work.refused.append(
                QStringLiteral("设置没有保存：%1 在启动时无法读取，为了不覆盖它，本次运行不保存")
                    .arg(SettingsFileName));
        else
            work.choices = choices;
    }
    if (saving.links != m_saved.links) {
        if (!m_linksSavable)
            work.refused.append(
                QStringLiteral("商品列表没有保存：%1 在启动时无法读取，为了不覆盖它，本次运行不保存")
                    .arg(LinkListFileName));
        else
            work.links = m_links.Items();
    }
    // A table that was never loaded is never written over its file.
    if (saving.table != m_saved.table) {
        if (!m_tableSavable || !m_tableLoaded)
            work.refused.append(
                QStringLiteral("宝贝表格没有保存：%1 在启动时无法读取，为了不覆盖它，本次运行不保存")
                    .arg(GridFileName));
        else
            work.table = m_grid.StoredSnapshot();
    }
    work.settingsFile = TPaths::WorkFile(SettingsFileName);
    work.linksFile = TPaths::WorkFile(LinkListFileName);
    work.gridFile = TPaths::WorkFile(GridFileName);
    return work;
}

TStateFiles::TSaveOutcome TStateFiles::writeSave(const TSaveWork& work) {
    TSaveOutcome outcome;
    if (work.choices) {
        const TStatus written = WriteSettings(*work.choices, work.settingsFile);
        outcome.choices = written.ok();
        if (!written)
            outcome.failures.append(written.error().Detail);
    }
    if (work.links) {
        const TStatus written = SaveLinkListToFile(*work.links, work.linksFile);
        outcome.links = written.ok();
        if (!written)
            outcome.failures.append(
                QStringLiteral("商品列表无法保存到 %1：%2").arg(LinkListFileName, written.error().Detail));
    }
    if (work.table) {
        const TStatus written = SaveGridToFile(*work.table, work.gridFile);
        outcome.table = written.ok();
        if (!written)
            outcome.failures.append(
                QStringLiteral("宝贝表格无法保存到 %1：%2").arg(GridFileName, written.error().Detail));
    }
    return outcome;
}

QStringList TStateFiles::finishSave(const TSaveWork& work, const TSaveOutcome& outcome) {
    // Each part counts as saved only when its file was written, so a failed part is tried again.
    if (outcome.choices) {
        m_saved.choices = work.revisions.choices;
        m_savedChoices = *work.choices;
    }
    if (outcome.links)
        m_saved.links = work.revisions.links;
    if (outcome.table)
        m_saved.table = work.revisions.table;
    return work.refused + outcome.failures;
}

TStatus TStateFiles::showFailures(const QStringList& failures) {
    // Shown with no lock held: a message may wait for the user while other saves are asked for.
    for (const QString& failure : failures)
        m_show(failure, QStringLiteral("提示"));
    if (!failures.isEmpty())
        return MakeError(TErrc::Io, failures.join(QLatin1Char('\n')));
    return {};
}

TStatus TStateFiles::Save() {
    // (A message shown as a save ends may let another start meanwhile: none runs beside this one.)
    while (Saving())
        WaitForBackgroundSave();
    QStringList failures;
    {
        QMutexLocker lock(&m_saveLock);
        // A state that was never loaded from the folder is never written over its files.
        if (!m_loaded)
            return {};
        const TSaveWork work = prepareSave();
        failures = finishSave(work, writeSave(work));
    }
    return showFailures(failures);
}

void TStateFiles::SaveInBackground() {
    if (m_background) {
        m_saveWaiting = true;
        return;
    }
    QMutexLocker lock(&m_saveLock);
    if (!m_loaded || revisions() == m_saved)
        return;
    auto save = std::make_unique<TBackgroundSave>();
    save->work = prepareSave();
    if (!save->work.Writes()) {
        const QStringList failures = finishSave(save->work, TSaveOutcome());
        lock.unlock();
        (void)showFailures(failures);
        return;
    }
    TBackgroundSave* running = save.get();
    m_background = std::move(save);
    QObject* notice = m_context.get();
    running->thread = std::thread([running, notice] {
        // The window's thread comes first: the save and its writer yield to it.
        LowerThisThreadsPriority();
        running->outcome = writeSave(running->work);
        running->finished.store(true, std::memory_order_release);
        // Carries nothing: what the save came to is read after its thread was joined.
        QMetaObject::invokeMethod(notice, "ended", Qt::QueuedConnection);
    });
    lock.unlock();
    if (m_savingObserver)
        m_savingObserver(true);
}

void TStateFiles::backgroundSaveEnded() {
    // A save already waited for (by Save) was taken in then; a later one announces its own end.
    if (!m_background || !m_background->finished.load(std::memory_order_acquire))
        return;
    collectBackgroundSave();
    if (m_saveWaiting) {
        m_saveWaiting = false;
        SaveInBackground();
    }
}

void TStateFiles::WaitForBackgroundSave() {
    if (!m_background)
        return;
    // The save that waited is the caller's now.
    m_saveWaiting = false;
    collectBackgroundSave();
}

void TStateFiles::collectBackgroundSave() {
    const std::unique_ptr<TBackgroundSave> save = std::move(m_background);
    save->thread.join();
    QStringList failures;
    {
        QMutexLocker lock(&m_saveLock);
        failures = finishSave(save->work, save->outcome);
    }
    if (m_savingObserver)
        m_savingObserver(false);
    (void)showFailures(failures);
}

TStatus TStateFiles::SaveIfChanged() {
    {
        QMutexLocker lock(&m_saveLock);
        if (!m_loaded || revisions() == m_saved)
            return {};
    }
    return Save();
}

#include "statefiles.moc"
