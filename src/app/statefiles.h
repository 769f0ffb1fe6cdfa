#pragma once

#include "base/choices.h"
#include "base/result.h"
#include "platform/folderlock.h"

#include <QMutex>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>

class TItemTable;
class TLinkList;
class TPageCache;
class QObject;

// The user's choices in memory. The jobs read them from their threads, so they are kept under a
// lock; a revision counts the changes (to tell whether the settings need saving), and `changed` is
// told of each (on the changing thread).
class TChoicesStore {
  public:
    explicit TChoicesStore(std::function<void()> changed = {}) : m_changed(std::move(changed)) {}
    TChoices Get() const;
    void Update(const std::function<void(TChoices&)>& edit);
    quint64 Revision() const;

  private:
    std::function<void()> m_changed;
    mutable std::mutex m_lock;
    TChoices m_choices;
    quint64 m_revision = 0;
};

// The working folder's files of the program's state, and the one-writer rule for them: the lock that
// makes this process their only writer, the loading of the settings ("setting.ini"), the item table
// ("grid.db"), the link list ("listnew") and the page cache's store ("DB.MDB"), and their saving.
//
// A file that cannot be read at start is never written over: a damaged one is kept aside first
// (NAME.bad, ...) and the user told; one that cannot even be kept aside, or cannot be read at all
// (no permission, not enough memory), stays where it is, and its part is not saved in this run.
// Only a part that changed since it was loaded or last saved is written.
class TStateFiles {
  public:
    // `show` tells the user a message with its caption; `log` writes a line of the run log.
    TStateFiles(TItemTable& table, TLinkList& links, TChoicesStore& choices,
                std::function<void(const QString& text, const QString& caption)> show,
                std::function<void(const QString& line)> log);
    ~TStateFiles();

    // Takes the working folder for this process, so that no other window or tovrel-cli loads,
    // changes and saves the same files meanwhile. Fails with TErrc::Locked when another running
    // process holds it (Holder names it). A folder where no lock file can be made (a read-only
    // folder) is used without one.
    TStatus Lock();
    TFolderHolder Holder() const;
    // The message that tells the user who holds the working folder.
    QString BusyMessage() const;

    // What Load loads: everything, or the settings and the link list alone (for a command that
    // works on them alone, so that it neither reads nor writes the table's file, nor makes the page
    // cache's store).
    enum class TParts { Everything, SettingsAndLinks };
    // Takes the working folder (Lock) and loads, in this order: the page cache's store, the
    // settings, the table (reset, then read), the link list. Fails, loading nothing, when another
    // process holds the folder.
    TStatus Load(TParts parts);
    // Loads the item table after a Load that left it out; nothing when it is loaded.
    void LoadTable();
    // Writes the settings, the link list (an empty list removes its file) and the table, each when
    // it changed. A file that cannot be written keeps its old content; each failure is shown, and
    // the result fails with all of them. A save running in the background is waited for first.
    TStatus Save();
    // The same on a worker thread, over the state as it stands now (the table's rows and pages
    // shared, not copied), so that the calling thread never waits for the disk; its failures are
    // shown when it ends, on this object's thread. A change made meanwhile goes into the next
    // save: at most one save runs and one more waits (started when the running one ends, over the
    // state of that moment). Nothing starts when nothing changed.
    void SaveInBackground();
    // Whether a save runs in the background.
    bool Saving() const { return m_background != nullptr; }
    // Waits for the save running in the background, if any, and takes in its outcome.
    void WaitForBackgroundSave();
    // Told (on this object's thread) when a background save starts (true) and ends (false).
    void SetSavingObserver(std::function<void(bool saving)> observer) {
        m_savingObserver = std::move(observer);
    }
    // Save when the table, the link list or the choices changed since they were loaded or last
    // saved (a command that changes nothing writes nothing).
    TStatus SaveIfChanged();
    // The page cache, prepared by Load (none after a Load of the settings and links alone).
    TPageCache* PageCache() const { return m_pageCache.get(); }

  private:
    struct TRevisions {
        quint64 table = 0, links = 0, choices = 0;
        bool operator==(const TRevisions&) const = default;
    };
    struct TSaveWork;
    struct TSaveOutcome;
    struct TBackgroundSave;
    TRevisions revisions() const;
    // A save in three steps: what to write, taken on this object's thread; the writing, on any
    // thread; its outcome taken in, on this object's thread.
    TSaveWork prepareSave();
    static TSaveOutcome writeSave(const TSaveWork& work);
    // Takes the outcome in and gives the failures (the parts refused and those not written).
    QStringList finishSave(const TSaveWork& work, const TSaveOutcome& outcome);
    // Shows each failure; fails with all of them.
    TStatus showFailures(const QStringList& failures);
    void backgroundSaveEnded();
    void collectBackgroundSave();
    void loadTable();
    void preparePageCache();
    // Keeps a state file that could not be read aside and tells the user; false when it could not
    // be kept aside (so it must not be overwritten).
    bool keepAside(const QString& fileName, const QString& what, const QString& why);
    // Tells the user that a state file cannot be read and stays as it is; false (it must not be
    // overwritten).
    bool leaveUnread(const QString& fileName, const QString& what, const QString& why);

    TItemTable& m_grid;
    TLinkList& m_links;
    TChoicesStore& m_choices;
    std::function<void(const QString&, const QString&)> m_show;
    std::function<void(const QString&)> m_log;
    std::unique_ptr<TFolderLock> m_folderLock;
    std::unique_ptr<TPageCache> m_pageCache;
    TChoices m_savedChoices; // the choices as the settings file holds them

    QMutex m_saveLock;
    TRevisions m_saved;
    // The save running in the background, its end announced through m_context's event queue.
    std::unique_ptr<TBackgroundSave> m_background;
    bool m_saveWaiting = false;
    std::function<void(bool)> m_savingObserver;
    std::unique_ptr<QObject> m_context;
    bool m_loaded = false;
    // False for a state file that could not be read nor kept aside: it is not overwritten.
    bool m_settingsSavable = true;
    bool m_tableSavable = true;
    bool m_tableLoaded = false; // read from its file (or found absent) in this run
    bool m_linksSavable = true;
};
