/*
 * Builds the window-free core and wires its parts: the item table and link list, a queue that
 * applies what jobs hand out on the core's thread, the choices store, the state files, the job
 * runner and the update flow. The job runner's reports are re-emitted as the core's own signals,
 * and its finish report reaches the update flow before any front end. Each job gets a request
 * session from a maker that is rebuilt whenever the cookie file or the browser cookies change, and
 * that reads the file anew per job. Startup loads the state; Shutdown, once only, closes the
 * runner, stops jobs and saves; SelfTest round-trips a state through a scratch folder.
 */
#include "app/appcore.h"

#include "update/update.h"

#include "app/joboutput.h"
#include "app/settings.h"
#include "config/servicevalues.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "table/gridfile.h"
#include "table/itemtable.h"
#include "table/linklist.h"
#include "web/cookiesession.h"
#include "web/pagecache.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QThread>

// Members are built in the header's declaration order, which this list follows: m_output and
// m_state hold references to m_grid and m_links, and m_update to m_jobs, so those must already
// exist when they are made.
TAppCore::TAppCore(QObject* parent)
    : QObject(parent), m_grid(new TItemTable(this)), m_links(new TLinkList(this)),
      // What the jobs hand out is applied on this object's thread, a batch at a time.
      m_output(std::make_unique<TJobOutputQueue>(
          *m_grid, *m_links,
          [this] { QMetaObject::invokeMethod(this, "drainJobOutput", Qt::QueuedConnection); })),
      m_choices([this] { emit choicesChanged(); }),
      m_state(std::make_unique<TStateFiles>(
          *m_grid, *m_links, m_choices,
          [this](const QString& text, const QString& caption) { ShowMessage(text, caption); },
          [this](const QString& line) { emit logLine(line); })),
      m_jobs(new TJobRunner([this] { return Choices(); },
                            [this] {
                                // What the job handed out so far is saved off this thread.
                                m_output->Drain();
                                // Drain runs first so that the background save includes the rows
                                // and links just applied from the queue.
                                m_state->SaveInBackground();
                            },
                            this)),
      m_update(std::make_unique<TUpdateFlow>(*m_jobs)) {
    m_state->SetSavingObserver([this](bool saving) { emit savingChanged(saving); });
    // The jobs' reports are the core's.
    connect(m_jobs, &TJobRunner::statusTextChanged, this, &TAppCore::statusTextChanged, Qt::DirectConnection);
    // Direct connections re-emit each report at once on the thread that sent it; the core adds no
    // queueing, so a receiver that must run on its own thread connects queued.
    connect(m_jobs, &TJobRunner::logCleared, this, &TAppCore::logCleared, Qt::DirectConnection);
    connect(m_jobs, &TJobRunner::logLine, this, &TAppCore::logLine, Qt::DirectConnection);
    connect(m_jobs, &TJobRunner::progress, this, &TAppCore::progress, Qt::DirectConnection);
    connect(m_jobs, &TJobRunner::commandsEnabled, this, &TAppCore::commandsEnabled, Qt::DirectConnection);
    connect(m_jobs, &TJobRunner::captionChanged, this, &TAppCore::captionChanged, Qt::DirectConnection);
    connect(m_jobs, &TJobRunner::jobStarted, this, &TAppCore::jobStarted, Qt::DirectConnection);
    connect(m_jobs, &TJobRunner::jobAdvanced, this, &TAppCore::jobAdvanced, Qt::DirectConnection);
    // The update check's answer is the update flow's before any front end hears of the end.
    connect(
        m_jobs, &TJobRunner::jobFinished, this,
        [this](TJobKind kind, const TJobResult& result) {
            // Only the update check's result goes to the update flow; every other kind just falls
            // through to the next connection.
            if (kind == TJobKind::UpdateCheck)
                m_update->CheckEnded(result);
        },
        Qt::DirectConnection);
    // Connected after the lambda above, and Qt calls slots in the order they were connected, so
    // CheckEnded has run before jobFinished reaches any front end.
    connect(m_jobs, &TJobRunner::jobFinished, this, &TAppCore::jobFinished, Qt::DirectConnection);
    // Installs a session maker from the start, so a job started before any cookie choice still has
    // one; the empty path defers to service.ini's CookieFile.
    UseCookieFile(QString());
}

namespace {

// The cookie file the jobs read: the one given, else the one service.ini names (relative to the
// working folder); empty for none.
QString cookieFileOf(const QString& given, const TServiceSnapshot& service) {
    const QString configured = service.Value(TServiceKey::CookieFile).trimmed();
    // A given path always wins and is returned unchanged. With none given and CookieFile
    // "cookies.txt", the result is "<work dir>/cookies.txt". With both empty, the result is empty,
    // meaning no file.
    if (!given.isEmpty() || configured.isEmpty())
        return given;
    return QDir(TPaths::WorkDir()).absoluteFilePath(configured);
}

// The marketplaces' cookies of a cookie file, or why it cannot be used.
TResult<QList<TSellerCookie>> sellerCookiesIn(const QString& path) {
    const TResult<QList<TSellerCookie>> read = ReadCookieFile(path, QDateTime::currentSecsSinceEpoch());
    if (!read)
        return read.error();
    // A file that reads but holds no marketplace cookie counts as unusable, for both the jobs and
    // CheckCookieFile.
    QList<TSellerCookie> kept = MarketplaceCookies(*read);
    if (kept.isEmpty())
        return MakeError(TErrc::Refused, QStringLiteral("没有淘宝、天猫或 1688 的 cookie"));
    return kept;
}

} // namespace

void TAppCore::UseCookieFile(const QString& path) {
    m_cookieFile = path;
    installSessionMaker();
}

void TAppCore::UseBrowserCookies(const QList<TSellerCookie>& cookies) {
    m_browserCookies = MarketplaceCookies(cookies);
    installSessionMaker();
}

void TAppCore::installSessionMaker() {
    // The lambda captures copies of the path and the browser cookies, so later changes count only
    // through another installSessionMaker call. The service snapshot, by contrast, is that of each
    // job.
    m_jobs->SetSessionMaker([given = m_cookieFile,
                             browser = m_browserCookies](TReporter& report, const TServiceSnapshot& service) {
        QList<TSellerCookie> cookies;
        const QString file = cookieFileOf(given, service);
        if (!file.isEmpty()) {
            // The file is read anew for each job, so a fresh export from the browser counts at
            // once. Its lines never reach the log: they are credentials.
            const TResult<QList<TSellerCookie>> read = sellerCookiesIn(file);
            if (read) {
                cookies = *read;
                report.Log(QStringLiteral("使用 cookie 文件 %1 中淘宝、天猫、1688 的 %2 个 cookie")
                               .arg(file)
                               .arg(read->size()));
            } else {
                // On a bad file the job still runs, with only the browser's cookies if there are
                // any.
                report.Log(QStringLiteral("cookie 文件 ") + file + QStringLiteral(" 无法使用（") +
                           read.error().Detail + QStringLiteral("），这次不带登录信息"));
            }
        }
        if (!browser.isEmpty())
            report.Log(
                QStringLiteral("使用内置浏览器中淘宝、天猫、1688 的 %1 个 cookie").arg(browser.size()));
        // The file's cookies come first and the browser's are appended after them.
        return MakeRequestSession(cookies + browser);
    });
}

QString TAppCore::BrowserProfileFolder() {
    return QDir(TPaths::WorkDir()).filePath(QStringLiteral("browser"));
}

QString TAppCore::CookieFilePath() const {
    // Resolved against the current service snapshot, so a CookieFile changed in service.ini shows
    // here at once.
    return cookieFileOf(m_cookieFile, TServiceValues::Snapshot());
}

TResult<int> TAppCore::CheckCookieFile(const QString& path) {
    const TResult<QList<TSellerCookie>> cookies = sellerCookiesIn(path);
    if (!cookies)
        return cookies.error();
    return int(cookies->size());
}

void TAppCore::drainJobOutput() {
    m_output->Drain();
}

TJobOutput& TAppCore::JobOutput() const {
    return *m_output;
}

TAppCore::~TAppCore() {
    // The jobs end while the core they hand out to is whole.
    m_jobs->StopAll();
}

QString TAppCore::FileVersionText() {
    return QStringLiteral(TOVREL_VERSION_TEXT);
}

// --- Start-up and shutdown ---

TStatus TAppCore::Startup(TStartupParts parts) {
    // A failed load returns before the version text is set.
    if (const TStatus loaded = m_state->Load(parts); !loaded)
        return loaded;
    m_update->NextstartupUpdate = false;
    VersionText = FileVersionText();
    return {};
}

TStatus TAppCore::SelfTest() {
    // The pictures' formats: JPEG and GIF come from plugins (PNG and BMP are built in).
    const QList<QByteArray> readable = QImageReader::supportedImageFormats();
    const QList<QByteArray> writable = QImageWriter::supportedImageFormats();
    for (const char* format : {"jpeg", "png", "gif", "bmp"})
        if (!readable.contains(QByteArray(format)))
            return MakeError(TErrc::Io, QStringLiteral("无法读取 %1 格式的图片").arg(QLatin1String(format)));
    for (const char* format : {"jpeg", "png"})
        if (!writable.contains(QByteArray(format)))
            return MakeError(TErrc::Io, QStringLiteral("无法写入 %1 格式的图片").arg(QLatin1String(format)));

    // The state on a scratch folder: written by one core, read back by the next.
    QTemporaryDir scratch;
    if (!scratch.isValid())
        return MakeError(TErrc::Io, QStringLiteral("无法建立临时文件夹（%1）").arg(scratch.errorString()));
    const QString workDir = TPaths::WorkDir();
    // From here until the restore, every state path resolves inside the scratch folder.
    TPaths::SetWorkDir(scratch.path());
    const QString link = QStringLiteral("https://item.taobao.com/item.htm?id=1");
    const QString title = QStringLiteral("自检 宝贝 😀");
    // The checks run in a lambda so that each early return still reaches the restore of the real
    // working folder below.
    const TStatus checked = [&]() -> TStatus {
        TPageCache cache(QDir(scratch.path()).filePath(QStringLiteral("selftest.db")),
                         TPageCache::MachineKey());
        if (const TStatus prepared = cache.initializeDB(); !prepared)
            return MakeError(TErrc::Io,
                             QStringLiteral("页面缓存数据库无法建立（%1）").arg(prepared.error().Detail));
        {
            // This block destroys the first core, stopping its jobs, before the second core loads
            // the same folder.
            TAppCore core;
            if (const TStatus started = core.Startup(); !started)
                return started;
            core.m_links->Append(link);
            core.m_grid->AppendRow([&title](TRowWriter& row) { row.SetCell(ColTitle, title); });
            if (const TStatus saved = core.Shutdown(); !saved)
                return saved;
        }
        TAppCore core;
        if (const TStatus started = core.Startup(); !started)
            return started;
        // The caption row plus the one appended item gives 2 rows, with the title in row 1.
        if (core.m_links->Items() != QStringList{link} || core.m_grid->RowCount() != 2 ||
            core.m_grid->Cell(ColTitle, 1) != title)
            return MakeError(TErrc::Damaged, QStringLiteral("保存的表格或商品列表读回来不一样"));
        return core.Shutdown();
    }();
    TPaths::SetWorkDir(workDir);
    return checked;
}

TStatus TAppCore::Shutdown() {
    // A second call returns success without stopping or saving anything again.
    if (m_shutDown)
        return {};
    m_shutDown = true;
    // Close comes before StopAll, so no job can start while the running ones are stopped. The save
    // follows, so it sees everything they changed.
    m_jobs->Close();
    m_jobs->StopAll();
    return m_state->SaveIfChanged();
}
