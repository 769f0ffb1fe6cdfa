// The commands of the core: the link-collection area, and the start of the search, the export and
// the picture download. They run on the core's thread and return at once; the work runs as jobs.
#include "app/appcore.h"
#include "app/joboutput.h"

#include "acquire/offer1688.h"
#include "acquire/taobaoitem.h"
#include "base/itemlinks.h"
#include "base/itemrules.h"
#include "base/text.h"
#include "base/textlines.h"
#include "collect/linkresolve.h"
#include "collect/searchcrawler.h"
#include "collect/shopcrawler.h"
#include "config/servicevalues.h"
#include "export/csvexport.h"
#include "pictures/picturedownload.h"
#include "platform/fileinuse.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/shell.h"
#include "table/itemtable.h"
#include "table/linklist.h"
#include "update/update.h"
#include "web/httpclient.h"
#include "web/pagecache.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

QString TAppCore::DuplicateMessage() {
    return QStringLiteral("这个连接已经添加过了！");
}

namespace {

// Why a text cannot join the link list: it is no link, or the list is full; empty when it can.
QString whyNotAdded(const TLinkList& list, const QString& link) {
    const QString why = TLinkList::WhyNotALink(link);
    if (!why.isEmpty() || list.HasRoomFor(link))
        return why;
    return QStringLiteral("商品列表已满（最多 %1 个字符）").arg(MaxListChars);
}

} // namespace

TAppCore::TAddResult TAppCore::AddLinks(const QStringList& texts, TAddCounts* counts) {
    QStringList links;
    for (const QString& text : texts)
        links += LinksInText(text);
    return addFoundLinks(links, counts, true);
}

TAppCore::TAddResult TAppCore::addFoundLinks(const QStringList& links, TAddCounts* counts, bool sayCounts) {
    TAddCounts tally;
    const int source = Choices().DataSource;
    // service.ini's item hosts, read once for all the links.
    const TServiceSnapshot service = TServiceValues::Snapshot();
    QStringList shortLinks;
    for (qsizetype i = 0; i < links.size(); ++i) {
        // The apps' short links name their item only through where they lead: resolved below.
        if (IsShortLink(links[i]) && source != SourcePaipai) {
            if (!shortLinks.contains(links[i]))
                shortLinks.append(links[i]);
            continue;
        }
        const QString link = DesktopItemLink(links[i], service);
        // The first refusal is told; among several links, with its number.
        const bool numbered = links.size() > 1;
        if (const QString why = whyNotAdded(*m_links, link); !why.isEmpty()) {
            if (tally.refused++ == 0)
                tally.refusal = numbered ? QStringLiteral("第 %1 个：%2").arg(i + 1).arg(why) : why;
            continue;
        }
        if (const QString why = WhyNotAnItemLink(source, link, service); !why.isEmpty()) {
            if (tally.refused++ == 0)
                tally.refusal = numbered ? QStringLiteral("第 %1 个连接%2").arg(i + 1).arg(why) : why;
            continue;
        }
        ++(m_links->AppendIfMissing(link) ? tally.added : tally.listed);
    }
    tally.resolving = int(shortLinks.size());
    bool resolving = false;
    if (!shortLinks.isEmpty()) {
        // Resolved on a job of their own (the requests take their time); while another job runs
        // they are listed as they are and resolved when searched.
        resolving = m_jobs->Start(TJobKind::Crawl, [this, shortLinks](const TJobContext& job) {
            return ResolveShortLinks(job, *m_output, shortLinks);
        });
        if (!resolving)
            for (const QString& link : std::as_const(shortLinks))
                ++(m_links->AppendIfMissing(link) ? tally.added : tally.listed);
    }
    if (sayCounts)
        SetStatusText(links.isEmpty() ? NoLinkMessage() : AddedLinksText(tally));
    if (counts)
        *counts = tally;
    if (resolving)
        return TAddResult::CrawlStarted;
    if (links.isEmpty())
        return TAddResult::NoLink;
    return tally.added > 0     ? TAddResult::Added
           : tally.refused > 0 ? TAddResult::Refused
                               : TAddResult::Duplicate;
}

QString TAppCore::NoLinkMessage() {
    return QStringLiteral("没有找到宝贝连接：请粘贴宝贝连接，或含有连接的分享文字");
}

QString TAppCore::AddedLinksText(const TAddCounts& counts) {
    QString text = QStringLiteral("已添加 %1 个连接，%2 个已在列表中").arg(counts.added).arg(counts.listed);
    if (counts.resolving > 0)
        text += QStringLiteral("，%1 个短连接正在解析").arg(counts.resolving);
    if (counts.refused > 0)
        text += QStringLiteral("，%1 个无法添加（%2）").arg(counts.refused).arg(counts.refusal);
    return text;
}

TAppCore::TAddResult TAppCore::AddLink(TAddCounts* counts) {
    TAddCounts tally;
    if (!counts)
        counts = &tally;
    *counts = TAddCounts();
    UpdateChoices([](TChoices& c) { c.LinkText = TrimText(c.LinkText); });
    const TChoices choices = Choices();
    if (choices.LinkKind == KindSearch) {
        // A search address or a keyword: its result pages are crawled.
        const TResult<QString> start =
            SearchStartAddress(choices.DataSource, choices.LinkText, TServiceValues::Snapshot());
        if (!start) {
            counts->refused = 1;
            counts->refusal = start.error().Detail;
            ShowMessage(start.error().Detail, QStringLiteral("提示"));
            return TAddResult::Refused;
        }
        const QStringList listed = m_links->Items();
        const int source = choices.DataSource;
        const QString text = choices.LinkText;
        const int pages = choices.SearchPages;
        const bool started =
            m_jobs->Start(TJobKind::Crawl, [this, listed, source, text, pages](const TJobContext& job) {
                return CrawlSearch(job, *m_output, listed, source, text, pages);
            });
        return started ? TAddResult::CrawlStarted : TAddResult::Busy;
    }
    if (choices.LinkKind != KindItem) {
        // Taobao and 1688 shops are crawled; Paipai has no crawler.
        if (choices.DataSource != SourceTaobao && choices.DataSource != Source1688)
            return TAddResult::Nothing;
        static const QRegularExpression blanks(QStringLiteral("[\\s\\x{3000}]+"));
        if (choices.LinkText.split(blanks, Qt::SkipEmptyParts).size() > 1) {
            ShowMessage(QStringLiteral("一次只能抓取一个店铺，请只留下一个店铺连接。"),
                        QStringLiteral("提示"));
            return TAddResult::Refused;
        }
        const QString shop = choices.LinkText;
        const bool taobao = choices.DataSource == SourceTaobao;
        // The crawl hands its links out; it knows the list as it stands now (nothing else changes
        // the list while it runs: it holds the busy state).
        const QStringList listed = m_links->Items();
        const bool started =
            m_jobs->Start(TJobKind::Crawl, [this, listed, shop, taobao](const TJobContext& job) {
                return taobao ? CrawlTaoBaoShop(job, *m_output, listed, shop)
                              : Crawl1688Shop(job, *m_output, listed, shop);
            });
        return started ? TAddResult::CrawlStarted : TAddResult::Busy;
    }
    // The links inside whatever was pasted: a share text, a chat message, several lines.
    const QStringList links = LinksInText(choices.LinkText);
    if (links.isEmpty()) {
        ShowMessage(NoLinkMessage(), QStringLiteral("提示"));
        return TAddResult::NoLink;
    }
    // One link says what became of it with a message where it matters; several say it in the
    // status text.
    const TAddResult added = addFoundLinks(links, counts, links.size() > 1);
    if (links.size() == 1 && added == TAddResult::Duplicate) {
        ShowMessage(DuplicateMessage(), QStringLiteral("提示"));
        return added;
    }
    if (links.size() == 1 && added == TAddResult::Refused) {
        ShowMessage(QStringLiteral("这个连接无法添加：") + counts->refusal, QStringLiteral("提示"));
        return added;
    }
    // Several links were taken into the list one by one (or are being resolved): the box is
    // emptied for the next paste. One link stays in it, as typed.
    if (links.size() > 1)
        UpdateChoices([](TChoices& c) { c.LinkText.clear(); });
    return added;
}

bool TAppCore::RemoveLink(int index) {
    return m_links->RemoveAt(index);
}

void TAppCore::ClearLinks() {
    m_links->Clear();
}

QString TAppCore::AddressTemplate(int source, int kind) {
    if (kind != KindShop)
        return {};
    if (source == SourceTaobao)
        return QStringLiteral("http://XXXXXXXX.") + TServiceValues::Value(TServiceKey::TaobaoShopDomain);
    if (source == Source1688)
        return QStringLiteral("http://XXXXXXXX.") + TServiceValues::Value(TServiceKey::ShopDomain1688);
    return {};
}

void TAppCore::ChangeLinkKind(int kind) {
    UpdateChoices([kind](TChoices& c) {
        c.LinkKind = kind;
        c.LinkText = AddressTemplate(c.DataSource, kind);
    });
}

void TAppCore::ChangeDataSource(int source) {
    if (Choices().DataSource == source)
        return;
    // The link list is the source's (its links are fetched the source's way) and starts afresh; the
    // table keeps its rows: each is a whole item, whatever marketplace it came from, and the
    // export writes every one.
    UpdateChoices([source](TChoices& c) { c.DataSource = source; });
    m_links->Clear();
}

bool TAppCore::StartSearch(const std::function<void()>& closeEditor) {
    if (m_jobs->Busy())
        return false;
    if (closeEditor)
        closeEditor();
    // The search works through the list as it stands now; later changes of the list do not
    // affect it. A link whose item is in the table already is passed by: searching again must
    // not give every row twice.
    QSet<QString> inTable;
    for (int r = 1; r < m_grid->RowCount(); ++r)
        inTable.insert(ItemLinkKey(TrimText(m_grid->Cell(ColLink, r))));
    QStringList links;
    qint64 known = 0;
    for (const QString& link : m_links->Items()) {
        if (inTable.contains(ItemLinkKey(TrimText(link))))
            ++known;
        else
            links.append(link);
    }
    const TChoices choices = Choices();
    std::function<TJobResult(const TJobContext&)> search;
    switch (choices.DataSource) {
    case SourceTaobao:
        search = [this, links](const TJobContext& job) { return InsertTaoBaoUrls(job, *m_output, links); };
        break;
    case Source1688:
        search = [this, links](const TJobContext& job) { return Insert1688Urls(job, *m_output, links); };
        break;
    default: {
        const QString watermark = choices.WatermarkText;
        search = [this, links, watermark](const TJobContext& job) {
            return InsertPaipaiUrls(job, *m_output, links, job.Service().Head(), watermark);
        };
    }
    }
    return m_jobs->Start(TJobKind::Search, [search, known](const TJobContext& job) {
        if (known > 0)
            job.Report().Log(QStringLiteral("%1 个连接的宝贝已在表格中，跳过").arg(known));
        TJobResult result = search(job);
        result.AlreadyInTable = known;
        return result;
    });
}

TStatus TAppCore::StartExportTo(const QString& folder) {
    if (m_jobs->Busy())
        return MakeError(TErrc::Refused, QStringLiteral("另一个任务正在运行"));
    // A package without items is of no use to the assistant: nothing is written.
    if (m_grid->SelectionCount().selected == 0)
        return MakeError(TErrc::Refused, NothingSelectedMessage());
    const TExportJob job = ExportJobFor(folder);
    if (FileInUse(job.csvPath))
        return MakeError(TErrc::InUse, FileInUseMessage());
    if (!StartExport(job))
        return MakeError(TErrc::Refused, QStringLiteral("另一个任务正在运行"));
    return {};
}

QString TAppCore::NothingSelectedMessage() {
    return QStringLiteral("没有选中的宝贝");
}

bool TAppCore::StartExport(const TExportJob& job) {
    if (m_jobs->Busy() || m_grid->SelectionCount().selected == 0)
        return false;
    TExportJob exportJob = job;
    exportJob.rows = m_grid->SelectedRows();
    exportJob.tableRowCount = m_grid->RowCount();
    QDir().mkpath(exportJob.pictureFolder); // a failure shows later, when pictures are saved there
    return m_jobs->Start(TJobKind::Export, [this, exportJob](const TJobContext& context) {
        return ExportCsv(context, exportJob, m_state->PageCache());
    });
}

bool TAppCore::StartPictureDownload(const QString& folder) {
    if (m_jobs->Busy())
        return false;
    const QList<TRowCopy> rows = m_grid->SelectedRows();
    const TChoices choices = Choices();
    const bool titlePrice = choices.DataSource == SourceTaobao && choices.TitleWithPrice;
    return m_jobs->Start(TJobKind::Pictures, [this, rows, folder, titlePrice](const TJobContext& job) {
        return DownloadPictures(job, *m_output, rows, folder, titlePrice);
    });
}

void TAppCore::FetchPublisherPointer(TPublisherPage page, QObject* context,
                                     std::function<void(const QString&)> done) {
    const QString path =
        page == TPublisherPage::Welcome ? QStringLiteral("/welcome.txt") : QStringLiteral("/help.txt");
    m_jobs->Start(
        TJobKind::PublisherPage,
        [path](const TJobContext& job) {
            QString server = job.Service().Value(TServiceKey::PublisherServer);
            while (server.endsWith(QLatin1Char('/')))
                server.chop(1);
            THttpClient tc(TRequestLimits(), job.StopFlag(), job.Service());
            TJobResult result;
            result.Summary = tc.HGetTextFileStr(server + path);
            return result;
        },
        [context = QPointer<QObject>(context), done = std::move(done)](const TJobResult& result) {
            if (context && done)
                done(result.Summary);
        });
}

TStatus TAppCore::ClearTemporaryData() {
    TPageCache* cache = m_state->PageCache();
    if (!cache || !cache->ClearTemporaryData())
        return MakeError(TErrc::Io, QStringLiteral("清除临时数据失败"));
    return {};
}

int TAppCore::BatchWatermark() {
    return m_grid->SetCellOfSelectedRows(ColWatermark, Choices().WatermarkText);
}

TResult<int> TAppCore::RetitleFromFile(const QString& path, const QList<int>& order) {
    // A title file is small; a file of many megabytes is no title file.
    constexpr qint64 MaxTitleFileBytes = 64 << 20;
    const TResult<QByteArray> bytes = ReadChosenFile(path, MaxTitleFileBytes);
    if (!bytes)
        return bytes.error();
    const QStringList lines = ReadTextLines(*bytes);
    const int items = m_grid->RowCount() - 1;
    if (lines.isEmpty())
        return MakeError(TErrc::Refused, QStringLiteral("文件中没有宝贝名称"));
    if (lines.size() > items || (!order.isEmpty() && lines.size() > order.size()))
        return MakeError(TErrc::Refused,
                         QStringLiteral("文件有 %1 行，比表格中的 %2 个宝贝多").arg(lines.size()).arg(items));
    if (order.isEmpty()) {
        if (!m_grid->SetColumnFromFirstRow(ColTitle, lines))
            return MakeError(
                TErrc::Refused,
                QStringLiteral("文件有 %1 行，比表格中的 %2 个宝贝多").arg(lines.size()).arg(items));
        return int(lines.size());
    }
    QList<TCellWrite> writes;
    for (qsizetype i = 0; i < lines.size(); ++i)
        writes.append({m_grid->RowId(order[i]), ColTitle, lines[i], std::nullopt});
    m_grid->WriteCells(writes);
    return int(lines.size());
}

bool TAppCore::EditItemById(quint64 id, const TItemEdit& edit) {
    return m_grid->EditRow(id, edit);
}

QList<int> TAppCore::TickedRows() const {
    QList<int> rows;
    for (int r = 1; r < m_grid->RowCount(); ++r)
        if (IsSelectedMark(m_grid->Cell(ColSelect, r)))
            rows.append(r);
    return rows;
}

QList<TBatchChange> TAppCore::PreviewBatchEdit(const TBatchEdit& edit, const QList<int>& rows) const {
    return PlanBatchEdit(*m_grid, rows.isEmpty() ? TickedRows() : rows, edit);
}

int TAppCore::ApplyBatchEdit(const TBatchEdit& edit, const QList<int>& rows) {
    QList<TBatchChange> changes = PreviewBatchEdit(edit, rows);
    if (changes.isEmpty())
        return 0;
    const int written = m_grid->WriteCells(BatchWrites(changes));
    m_lastBatch = std::move(changes);
    return written;
}

int TAppCore::UndoBatchEdit() {
    const int restored = m_grid->WriteCells(BatchUndoWrites(m_lastBatch));
    m_lastBatch.clear();
    return restored;
}

int TAppCore::DeleteSelectedItems() {
    return m_grid->DeleteSelectedRows();
}

bool TAppCore::DeleteItem(int row) {
    return StringGridDel(*m_grid, row);
}

void TAppCore::SelectAllItems() {
    m_grid->SelectAll();
}

int TAppCore::MarkItems(const QList<int>& rows, bool ticked, bool flip) {
    return m_grid->MarkRows(rows, ticked, flip);
}

void TAppCore::InvertItemSelection() {
    m_grid->InvertSelection();
}

bool TAppCore::ToggleItem(int row) {
    return m_grid->ToggleMark(row);
}

TStatus TAppCore::EditItem(int row, const TItemEdit& edit) {
    if (!m_grid->IsUsableRow(row) || !m_grid->EditRow(m_grid->RowId(row), edit))
        return MakeError(TErrc::Refused, QStringLiteral("第 %1 行不是表格中的宝贝").arg(row));
    return {};
}

TResult<QString> TAppCore::ReadDescriptionFile(const QString& path) {
    // As large as a description the marketplace sends may be.
    constexpr qint64 MaxDescriptionBytes = 16 << 20;
    const TResult<QByteArray> bytes = ReadChosenFile(path, MaxDescriptionBytes);
    if (!bytes)
        return bytes.error();
    return DecodeUserText(*bytes);
}

// --- The surroundings ---

bool TAppCore::OpenInBrowser(const QString& link) {
    return TShell::OpenInBrowser(link);
}

bool TAppCore::OpenItemPage(int row) const {
    return m_grid->IsUsableRow(row) && TShell::OpenInBrowser(m_grid->Cell(ColLink, row));
}

void TAppCore::OpenSupportChat(QObject* context,
                               const std::function<void(bool opened, const QString& account)>& done) {
    const QString account = TServiceValues::Value(TServiceKey::SupportAccount);
    TShell::OpenLink(QStringLiteral("tencent://message/?uin=") + account, context,
                     [done, account](bool opened) { done(opened, account); });
}

QStringList TAppCore::SplitLinks(const QString& text) {
    return LinksInText(text);
}

bool TAppCore::IsProfile(const QString& name) {
    return TProfile::Named(name) != nullptr;
}

TResult<TAppCore::TFetched> TAppCore::Fetch(const QString& profile, const QString& url,
                                            const QByteArray& form, const QString& outFile) {
    const TProfile* named = TProfile::Named(profile);
    if (!named)
        return MakeError(TErrc::Refused, profile);
    THttpClient tc;
    TFetched fetched;
    if (named->Body == TProfile::TBody::Bytes) {
        TResult<QByteArray> bytes = tc.FetchBytes(*named, url, form);
        if (!bytes)
            return bytes.error();
        fetched.Binary = true;
        fetched.Bytes = std::move(bytes).value();
        if (!outFile.isEmpty())
            fetched.Written = WriteWholeFile(outFile, fetched.Bytes);
        return fetched;
    }
    TResult<QString> text = tc.FetchText(*named, url, form);
    if (!text)
        return text.error();
    fetched.Text = std::move(text).value();
    return fetched;
}

TResult<TAppCore::TPageResource> TAppCore::FetchPageResource(const QString& url,
                                                             const std::atomic<bool>* abandon) {
    THttpClient tc(TRequestLimits(), abandon);
    const TPageAddresses fromPage(tc);
    TPageResource resource;
    TResult<QByteArray> bytes = tc.FetchFile(url, &resource.ContentType);
    if (!bytes)
        return bytes.error();
    resource.Bytes = std::move(bytes).value();
    return resource;
}
