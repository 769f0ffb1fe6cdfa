#pragma once

#include "app/jobrunner.h"
#include "app/statefiles.h"
#include "app/updateflow.h"
#include "base/choices.h"
#include "base/job.h"
#include "base/result.h"
#include "platform/folderlock.h"
#include "table/batchedit.h"
#include "table/itemtable.h"
#include "table/linklist.h"
#include "web/cookiesession.h"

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

    // The seller's session. Every job's requests share one cookie store; it starts with the
    // marketplaces' cookies of the seller's cookie file: the one given here (tovrel-cli
    // --cookies), else the one service.ini's CookieFile names (relative to the working folder).
    void UseCookieFile(const QString& path);
    // The cookies of the window's own browser (where the seller logs in and passes checks): the
    // marketplaces' among them join every later job's session, after the cookie file's.
    void UseBrowserCookies(const QList<TSellerCookie>& cookies);
    // Where the built-in browser keeps its profile: "browser" in the working folder.
    static QString BrowserProfileFolder();
    // The cookie file the jobs read now; empty for none.
    QString CookieFilePath() const;
    // Reads a cookie file as the jobs do: the number of the marketplaces' cookies in it, or why it
    // cannot be used (a file that cannot be read, a damaged line by its number, no cookie of the
    // marketplaces).
    static TResult<int> CheckCookieFile(const QString& path);

    // Reporting channels of commands and jobs.
    void SetStatusText(const QString& text) { emit statusTextChanged(text); }
    void ShowMessage(const QString& text, const QString& caption) { emit messageShown(text, caption); }

    // --- Commands (on this object's thread) ---

    // NoLink: the text held no link at all.
    enum class TAddResult { Added, Duplicate, CrawlStarted, Busy, Nothing, Refused, NoLink };
    struct TAddCounts {
        int added = 0;     // links appended
        int listed = 0;    // links whose item the list already held (or that came twice in the text)
        int refused = 0;   // links that are no item link, or that the list has no room for
        int resolving = 0; // short links handed to a job that resolves them
        QString refusal;   // the first refusal, with its number and why ("第 2 个：含有控制字符")
    };
    // The add command: trims the address box. For item links, the links inside the box's text
    // (a share text, a chat message, several lines) go to AddLinks, and the box is emptied when
    // they are in the list; a single link keeps the messages (listed already, refused); a text
    // without a link says so. A shop or category link starts the shop crawl of the data source
    // (several shop links are refused with a message: a crawl takes one shop); a search address
    // or a keyword (KindSearch) starts the search-page crawl over the chosen number of pages.
    TAddResult AddLink(TAddCounts* counts = nullptr);
    // Takes the item links inside the texts (LinksInText), each as its desktop link
    // (DesktopItemLink), and appends it unless its item is listed (also by a link before it) or it
    // is refused (no link by TLinkList::WhyNotALink, no item link of the data source, or no room
    // left in the list). The apps' short links are resolved on a job (CrawlStarted) that hands out
    // their items' links; while another job runs they are listed as they are. Says in the status
    // text how many were added, listed already, being resolved and refused (the first named with
    // why); no message box. Added when a link was appended, else Refused when one was refused,
    // else NoLink when the texts held none, else Duplicate.
    TAddResult AddLinks(const QStringList& texts, TAddCounts* counts = nullptr);
    // The links inside a pasted or typed text (see LinksInText).
    static QStringList SplitLinks(const QString& text);
    // What the add command says of a text without a link.
    static QString NoLinkMessage();
    static QString DuplicateMessage();
    static QString AddedLinksText(const TAddCounts& counts);
    bool RemoveLink(int index);
    void ClearLinks();
    // The address template a link kind puts into the address box for a data source.
    static QString AddressTemplate(int source, int kind);
    void ChangeLinkKind(int kind);
    // Another data source: empties the link list; the table keeps its items. Nothing when the
    // source stays the same.
    void ChangeDataSource(int source);
    // Starts the search of the data source over the link list as it stands now. `closeEditor`
    // closes the item editor if it is open.
    bool StartSearch(const std::function<void()>& closeEditor = {});
    // Starts the export of the selected rows as they stand now into a new package in `folder`: names
    // the package ("KVR_" + time stamp), checks that its CSV file is not in use (TErrc::InUse with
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
    // `order` lists the rows in the order the seller sees them (a sorted view): line i goes to
    // order[i]; empty means the table's order.
    TResult<int> RetitleFromFile(const QString& path, const QList<int>& order = {});
    // Writes an edit into item `row` (as numbered now); fails with TErrc::Refused for the caption row,
    // a row that does not exist or one without a number.
    TStatus EditItem(int row, const TItemEdit& edit);
    // A description the user wrote in a file (`edit --detail-file`): read as UTF-8 when it is valid
    // UTF-8, else in the code page (a byte-order mark is followed); only a regular file of at most
    // 16 MB. Fails with TErrc::Io or Refused and why.
    static TResult<QString> ReadDescriptionFile(const QString& path);
    // An edit for the item with this identity (the editor's row), wherever it now stands; false
    // when it is gone.
    bool EditItemById(quint64 id, const TItemEdit& edit);
    // Edits many items at once (see TBatchEdit): `rows` are table rows; empty means the ticked
    // ones. The preview lists what would change; applying it writes those cells as one change
    // and keeps it for one undo (a later batch replaces it). Returns how many cells changed.
    QList<TBatchChange> PreviewBatchEdit(const TBatchEdit& edit, const QList<int>& rows = {}) const;
    int ApplyBatchEdit(const TBatchEdit& edit, const QList<int>& rows = {});
    // Undoes the last batch: its cells go back to what they were, except a cell changed since (it
    // keeps that change). Returns how many cells went back; the batch is gone then.
    int UndoBatchEdit();
    bool CanUndoBatchEdit() const { return !m_lastBatch.isEmpty(); }
    // The rows of the ticked items, in table order.
    QList<int> TickedRows() const;
    // Deletes every ticked item (the rows below renumbered); returns how many.
    int DeleteSelectedItems();
    // Deletes item `row`, renumbering the items below; false for the caption row or a row that
    // does not exist.
    bool DeleteItem(int row);
    void SelectAllItems();
    void InvertItemSelection();
    // Ticks, unticks or flips (`flip`) the given items; returns how many.
    int MarkItems(const QList<int>& rows, bool ticked, bool flip = false);
    // Flips the selection mark of item `row`; false for the caption row or a row that does not exist.
    bool ToggleItem(int row);

    // --- Self-update ---

    // The self-update (see TUpdateFlow).
    TUpdateFlow& Update() const { return *m_update; }

    // --- Jobs ---

    // The window's welcome and help pages are found through pointer files on the publisher's server
    // ("/welcome.txt", "/help.txt" on PublisherServer): the fetch runs as a job (off this thread,
    // stopped with the others at the end), and `done` is told the file's text, trimmed ("error"
    // when it could not be fetched), on this object's thread, unless `context` is gone by then.
    enum class TPublisherPage { Welcome, Help };
    void FetchPublisherPointer(TPublisherPage page, QObject* context,
                               std::function<void(const QString&)> done);

    // --- The surroundings: the desktop and plain fetches ---

    // Opens a link the desktop's way (the user's browser for a web address); false when nothing
    // could open it.
    static bool OpenInBrowser(const QString& link);
    // Opens item `row`'s page in the user's browser; false for a row that is no usable item.
    bool OpenItemPage(int row) const;
    // Opens a QQ chat with the publisher's support account (SupportAccount of service.ini); `done`
    // is told, on `context`'s thread, whether a program opened it, and the account.
    static void OpenSupportChat(QObject* context,
                                const std::function<void(bool opened, const QString& account)>& done);
    // The request profiles' names, and whether a name is one (ignoring letter case).
    static QStringList ProfileNames();
    static bool IsProfile(const QString& name);
    // `tovrel-cli fetch`: one fetch with a request profile by its name, for checking a connection:
    // the text, or for a profile that gives bytes the bytes, written to `outFile` when one is given
    // (`Written` tells how that went).
    struct TFetched {
        bool Binary = false;
        QByteArray Bytes;
        QString Text;
        TStatus Written;
    };
    static TResult<TFetched> Fetch(const QString& profile, const QString& url, const QByteArray& form,
                                   const QString& outFile = QString());
    // A resource that a description from a marketplace page names (a picture, a style sheet, a
    // font), for a view that shows the description: fetched as an address read out of a page is (see
    // TPageAddresses: nothing on this machine or a network outside the internet is ever reached), up
    // to 32 MB, with a success status; its bytes and their Content-Type. Blocks; a fetch in flight
    // is given up when `abandon` is set.
    struct TPageResource {
        QByteArray Bytes;
        QByteArray ContentType;
    };
    static TResult<TPageResource> FetchPageResource(const QString& url, const std::atomic<bool>* abandon);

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
    // A save of the state started (true) or ended (false) in the background.
    void savingChanged(bool saving);
    // A line of progress that only a text front end shows (one per link, page or item).
    void progress(const QString& line);
    void jobStarted(TJobKind kind);
    // How far a running job is (see TReporter::Advance); may come from the job's thread.
    void jobAdvanced(TJobKind kind, qint64 done, qint64 total, const QString& detail);
    void jobFinished(TJobKind kind, const TJobResult& result);

  private:
    // AddLinks over the links found already; the status text says the counts when `sayCounts`.
    TAddResult addFoundLinks(const QStringList& links, TAddCounts* counts, bool sayCounts);

  private slots:
    // Applies what the jobs have handed out so far (the queue's wake).
    void drainJobOutput();

  private:
    TItemTable* m_grid;
    TLinkList* m_links;
    // The items, cells and links the jobs hand out, applied on this object's thread.
    std::unique_ptr<TJobOutputQueue> m_output;
    TChoicesStore m_choices;
    std::unique_ptr<TStateFiles> m_state;
    TJobRunner* m_jobs; // a child of this object
    std::unique_ptr<TUpdateFlow> m_update;
    QList<TBatchChange> m_lastBatch; // the last batch edit applied, for its undo
    bool m_shutDown = false;
    // The cookie file given with UseCookieFile (empty: service.ini's CookieFile).
    QString m_cookieFile;
    QList<TSellerCookie> m_browserCookies;
    // Gives the job runner the session maker of the cookie file and the browser's cookies as they
    // stand now.
    void installSessionMaker();
};
