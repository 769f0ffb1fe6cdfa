#pragma once

#include "app/jobrunner.h"
#include "app/statefiles.h"
#include "base/choices.h"
#include "base/job.h"
#include "base/result.h"
#include "platform/folderlock.h"
#include "table/itemtable.h"
#include "table/linklist.h"

#include <QList>
#include <QMetaType>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

class TJobOutputQueue;
class TPageCache;
struct TExportJob;

// The program's state and behaviour without any window: the item table, the link list, the
// user's choices, the commands, the jobs, and the start-up and shutdown steps. The window and
// tovrel-cli are front ends over one instance of it, living on their main thread.
//
// Jobs: every long command (search, crawl, export, picture download) runs as a job on a thread of
// its own, started here. A job reports through the signals below (status text, run log, progress
// lines), which may be emitted from its thread; the window receives them queued. While a job runs
// the busy state holds (commandsEnabled(false)) and its command shows its busy caption; when it
// ends, on this object's thread, the caption and the busy state are restored, what it changed is
// saved, and jobFinished reports its outcome.
class TAppCore : public QObject {
    Q_OBJECT
  public:
    explicit TAppCore(QObject* parent = nullptr);
    // Stops the running jobs and waits for them; saves nothing (Shutdown saves).
    ~TAppCore() override;

    // The table and the link list as the front ends see them: to read and to show. Every change
    // goes through the commands below.
    const TItemTable& Items() const { return *m_grid; }
    const TLinkList& LinkItems() const { return *m_links; }
    // The same to change, for the core's own commands and for tests that set up a state.
    TItemTable* Table() const { return m_grid; }
    TLinkList* Links() const { return m_links; }
    // The page cache, prepared by Startup.
    TPageCache* PageCache() const { return m_state->PageCache(); }
    // The command "清除临时数据": purges the page cache's old entries. Fails with the message to show
    // ("清除临时数据失败").
    TStatus ClearTemporaryData();

    // A copy of the choices; jobs read them from their threads.
    TChoices Choices() const { return m_choices.Get(); }
    // Changes the choices under the lock and announces the change (choicesChanged).
    void UpdateChoices(const std::function<void(TChoices&)>& edit) { m_choices.Update(edit); }

    bool NextstartupUpdate = false;
    // The publisher's key an update must be signed with: the one the build carries.
    QByteArray UpdateKey;
    // The version label's text, set at start-up.
    QString VersionText;

    // The working folder's state files: the lock, loading and saving (see TStateFiles).
    TStateFiles& State() const { return *m_state; }
    using TStartupParts = TStateFiles::TParts;
    // The start: takes the working folder and loads its state (see TStateFiles::Load), then the
    // version text. Fails, loading nothing, when another process holds the folder.
    TStatus Startup(TStartupParts parts = TStartupParts::Everything);
    // The orderly end: no job starts any more, the running jobs are stopped and waited for, then
    // what changed is saved. Runs once.
    TStatus Shutdown();

    // What a program proves before the update puts it in place (--self-test): the picture formats
    // load, and the state (table, link list, settings, page cache) is written to a scratch folder
    // and read back. Fails with what went wrong, in the user's words.
    static TStatus SelfTest();

    // The running program's file version as "major.minor.release.build", from the build's
    // project version.
    static QString FileVersionText();

    // Reporting channels of commands and jobs.
    void SetStatusText(const QString& text) { emit statusTextChanged(text); }
    void ShowMessage(const QString& text, const QString& caption) { emit messageShown(text, caption); }

    // --- Commands (on this object's thread) ---

    enum class TAddResult { Added, Duplicate, CrawlStarted, Busy, Nothing, Refused };
    struct TAddCounts {
        int added = 0;   // links appended
        int listed = 0;  // links the list already held (or that came twice in the text)
        int refused = 0; // texts that are no link, or that the list has no room for
        QString refusal; // the first of those, with its number and why ("第 2 个：含有控制字符")
    };
    // The add command: trims the address box; an item link is appended unless listed (ignoring
    // letter case), a shop or category link starts the shop crawl of the data source.
    // Several item links in the box (separated by line breaks, spaces or tabs) go to AddLinks and
    // the box is emptied (they are in the list now); one link alone keeps the duplicate message.
    // Several shop links are refused with a message: a crawl takes one shop.
    TAddResult AddLink(TAddCounts* counts = nullptr);
    // Appends each item link unless listed (ignoring letter case, also against the links before
    // it) or refused (no link by TLinkList::WhyNotALink, or no room left in the list), and says in
    // the status text how many were added, how many were listed already and how many were refused,
    // naming the first and why; no message box. Added when at least one link was appended, else
    // Refused when one was refused, else Duplicate.
    TAddResult AddLinks(const QStringList& links, TAddCounts* counts = nullptr);
    // Why a text is no item link of the data source (empty when it is one): an http or https
    // address on one of the marketplace's domains (or the item host of service.ini), with the
    // number that names the item where the marketplace's item links carry one.
    static QString WhyNotAnItemLink(int source, const QString& link);
    // The same with the service values given (to check many links against one reading).
    static QString WhyNotAnItemLink(int source, const QString& link, const TServiceSnapshot& service);
    static QString DuplicateMessage();
    static QString AddedLinksText(const TAddCounts& counts);
    bool RemoveLink(int index);
    void ClearLinks();
    // The address template a link kind puts into the address box for a data source.
    static QString AddressTemplate(int source, int kind);
    void ChangeLinkKind(int kind);
    // Empties the link list and resets the item table; nothing when the source stays the same.
    void ChangeDataSource(int source);
    // Starts the search of the data source over the link list as it stands now. `closeEditor`
    // closes the item editor if it is open.
    bool StartSearch(const std::function<void()>& closeEditor = {});
    // Starts the export of the selected rows as they stand now into a new package in `folder`: names
    // the package ("KVR_" + time stamp), checks that its CSV file is not in use (TErrc::Locked with
    // the message to show, so that the user may close it and try again), makes the picture folder,
    // and starts the job (TErrc::Refused when a job that holds the busy state runs, or with
    // NothingSelectedMessage when no row is selected: then nothing is written).
    TStatus StartExportTo(const QString& folder);
    // The same into given files (the package's names made beforehand; for tests); false when busy
    // or when no row is selected.
    bool StartExport(const TExportJob& job);
    static QString NothingSelectedMessage();
    // Starts the picture download of the selected rows as they stand now into `folder`.
    bool StartPictureDownload(const QString& folder);

    // The batch watermark ("批量修改水印文字"): every selected row gets the watermark text as it
    // stands; returns how many rows that was.
    int BatchWatermark();
    // The batch re-titling ("批量替换宝贝名称") from a text file: the titles of rows 1 to n become the
    // file's n lines when 1 <= n <= the number of items. Returns n; fails with TErrc::Refused and
    // why nothing changed (an empty file, more lines than items), or TErrc::Io when the file cannot
    // be read.
    TResult<int> RetitleFromFile(const QString& path);
    // Writes an edit into item `row` (as numbered now); fails with TErrc::Refused for the caption row,
    // a row that does not exist or one without a number.
    TStatus EditItem(int row, const TItemEdit& edit);
    // The same for the item with this identity (the editor's row), wherever it now stands; false
    // when it is gone.
    // Why a price the seller typed is no price (empty when it is one): a non-negative number or a
    // range of two, as item pages show them.
    static QString WhyNotAPrice(const QString& price);
    bool EditItemById(quint64 id, const TItemEdit& edit);
    // Deletes item `row`, renumbering the items below; false for the caption row or a row that
    // does not exist.
    // Deletes every ticked item (the rows below renumbered); returns how many.
    int DeleteSelectedItems();
    bool DeleteItem(int row);
    void SelectAllItems();
    void InvertItemSelection();
    // Flips the selection mark of item `row`; false for the caption row or a row that does not exist.
    bool ToggleItem(int row);

    // --- Self-update ---

    // The latest published version (a service value).
    static QString LatestVersion();
    // The version an update replaces: the window program's. In the window that is the running
    // version; tovrel-cli asks the window program beside it (--version), so that once an update is
    // in place it is no longer offered. The running version when there is no such program or it
    // does not answer.
    QString InstalledVersion() const;
    // Whether an update is offered: the latest version differs in any way from the installed one.
    bool UpdateOffered() const;
    // Whether this copy was installed by the package manager (its folder may not be written, or is
    // under /usr or /opt): it never replaces itself; the package manager installs the new version.
    static bool InstalledByPackageManager();
    // What the update offer says then.
    static QString PackageManagerUpdateMessage();
    // Starts the download of the published window executable as the update job, staged in the
    // folder "bak" beside the executables when it is sound; false when one runs already.
    bool StartUpdateDownload();
    // Writes and starts the script that puts the staged executable in place once this process has
    // ended (starting it again when `restartNow`, on this working folder). The caller then shuts
    // down and ends the program.
    TStatus ApplyUpdate(bool restartNow);
    // Where a downloaded update is staged, and the largest update downloaded.
    static QString StagedUpdate();
    static qint64 MaxUpdateBytes();

    // --- Jobs ---

    // The window's welcome and help pages are found through pointer files on the publisher's server
    // ("/welcome.txt", "/help.txt" on PublisherServer): the fetch runs as a job (off this thread,
    // stopped with the others at the end), and `done` is told the file's text, trimmed ("error"
    // when it could not be fetched), on this object's thread, unless `context` is gone by then.
    enum class TPublisherPage { Welcome, Help };
    void FetchPublisherPointer(TPublisherPage page, QObject* context,
                               std::function<void(const QString&)> done);

    // Where a job hands out the items, cells and links it makes; the core applies them on its own
    // thread.
    TJobOutput& JobOutput() const;
    // Where the jobs run (start, stop, the busy state); their reports come out as this object's
    // signals.
    TJobRunner& Jobs() const { return *m_jobs; }

  signals:
    void statusTextChanged(const QString& text);
    void logCleared();
    void logLine(const QString& line);
    void commandsEnabled(bool enabled);
    void captionChanged(TJobKind kind, const QString& caption);
    // The choices changed through the core (a command, not the window's own controls).
    void choicesChanged();
    // A message for the user, with its caption.
    void messageShown(const QString& text, const QString& caption);
    // A line of progress that only a text front end shows (one per link, page or item).
    void progress(const QString& line);
    void jobStarted(TJobKind kind);
    // How far a running job is (see TReporter::Advance); may come from the job's thread.
    void jobAdvanced(TJobKind kind, qint64 done, qint64 total, const QString& detail);
    void jobFinished(TJobKind kind, const TJobResult& result);

  private:
    mutable QString m_installedVersion; // asked once

    TItemTable* m_grid;
    TLinkList* m_links;
    // The items, cells and links the jobs hand out, applied on this object's thread.
    std::unique_ptr<TJobOutputQueue> m_output;
    TChoicesStore m_choices;
    std::unique_ptr<TStateFiles> m_state;
    TJobRunner* m_jobs; // a child of this object
    bool m_shutDown = false;
};
