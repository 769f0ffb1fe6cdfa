// Item links as sellers have them: every form of an item's link, links inside pasted texts, the
// apps' short links, and marketplace searches as a source of links.

#include "marketsim.h"
#include "testenv.h"
#include "testfiles.h"

#include "app/appcore.h"
#include "app/jobkinds.h"
#include "base/choices.h"
#include "base/itemlinks.h"
#include "collect/searchcrawler.h"
#include "table/itemtable.h"
#include "table/linklist.h"
#include "web/httpclient.h"
#include "web/shortlinks.h"

#include <QSignalSpy>
#include <QTest>

using TAddResult = TAppCore::TAddResult;

// Qt Test runs each private slot below as a test function, with init before and cleanup after
// every one, so each test starts from a new TTestEnvironment.
class TestLinks : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void cleanup();

    void linkForms_data();
    void linkForms();
    void linksInText_data();
    void linksInText();
    void pastedTextsAddTheirItems();
    void oneItemInEveryFormIsListedOnce();
    void shortLinks_data();
    void shortLinks();
    void shortLinkOfflineIsResolvedWhenSearched();
    void searchPages_data();
    void searchPages();
    void searchStartAddresses_data();
    void searchStartAddresses();
    void searchWalksItsPages();

  private:
    // Owns the whole environment (core, simulator, files); it lives from init to cleanup of a
    // single test function.
    std::unique_ptr<TTestEnvironment> m_env;
    // Non-owning pointer into m_env's simulator, used to set routes and read request counts; it is
    // valid only while m_env holds the environment that init built.
    TMarketSim* m_sim = nullptr;
    // Adds the text through the address box and waits for a job it starts.
    TAddResult add(TAppCore& core, const QString& text, TAppCore::TAddCounts* counts = nullptr,
                   TJobResult* job = nullptr);
};

// A new environment for each test keeps simulator routes, request counts, link lists and choices
// from leaking between tests; m_sim must be taken after m_env is assigned, since it points into
// it.
void TestLinks::init() {
    m_env = std::make_unique<TTestEnvironment>();
    m_sim = &m_env->Sim();
}

// Destroying the environment here frees the simulator too; m_sim is left pointing at it until the
// next init assigns it again, so it must not be used in between.
void TestLinks::cleanup() {
    m_env.reset();
}

// Puts the text into the LinkText choice and calls AddLink. It waits, for up to 20 seconds, only
// when the result is CrawlStarted, then copies jobFinished's second argument into *job. Every
// other result returns at once with *job untouched. A timeout only logs a warning, so a caller
// reading job afterwards sees whatever it held before.
TAddResult TestLinks::add(TAppCore& core, const QString& text, TAppCore::TAddCounts* counts,
                          TJobResult* job) {
    // The spy is made before AddLink so that a jobFinished emitted while AddLink runs is still
    // recorded. Because the spy is new on each call, first() is this call's own job.
    QSignalSpy finished(&core, &TAppCore::jobFinished);
    core.UpdateChoices([&text](TChoices& c) { c.LinkText = text; });
    const TAddResult added = core.AddLink(counts);
    if (added == TAddResult::CrawlStarted) {
        if (!finished.wait(20000))
            qWarning("the add job did not end");
        else if (job)
            *job = finished.first()[1].value<TJobResult>();
    }
    return added;
}

// Each row gives a link, the desktop form DesktopItemLink must return for it with an empty service
// snapshot, and the key ItemLinkKey must give. Taobao and Tmall forms share one "taobao:" key made
// from the id, so one id counts as one item on either site. 1688 forms get a "1688:" key. A link
// with no numeric item id comes back unchanged, both as its desktop form and as its key.
void TestLinks::linkForms_data() {
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("desktop");
    QTest::addColumn<QString>("key");
    const QString taobao = "https://item.taobao.com/item.htm?id=600000000001";
    const QString tmall = "https://detail.tmall.com/item.htm?id=600000000001";
    const QString offer = "https://detail.1688.com/offer/600000000001.html";
    QTest::newRow("Taobao's mobile page")
        << "https://h5.m.taobao.com/awp/core/detail.htm?id=600000000001" << taobao << "taobao:600000000001";
    QTest::newRow("the app's a.m link")
        << "https://a.m.taobao.com/i600000000001.htm?sku_properties=1627207:28341" << taobao
        << "taobao:600000000001";
    QTest::newRow("Taobao world") << "https://world.taobao.com/item/600000000001.htm?spm=a21wu" << taobao
                                  << "taobao:600000000001";
    QTest::newRow("the international mobile site")
        << "https://m.intl.taobao.com/detail/detail.html?id=600000000001" << taobao << "taobao:600000000001";
    QTest::newRow("tracking parameters, the id among them")
        << "https://item.taobao.com/item.htm?spm=a230r.1.14.1&id=600000000001&ns=1&abbucket=14#detail"
        << taobao << "taobao:600000000001";
    // The input's scheme is kept: an http link gives an http desktop link. Tracking parameters
    // such as ns are dropped, leaving only id.
    QTest::newRow("http stays http") << "http://item.taobao.com/item.htm?ns=1&id=600000000001"
                                     << "http://item.taobao.com/item.htm?id=600000000001"
                                     << "taobao:600000000001";
    // Host, path and parameter name are lowercased, so the capitalised form gives the same link
    // and key as the plain http form.
    QTest::newRow("a link typed in capitals") << "HTTP://ITEM.TAOBAO.COM/ITEM.HTM?ID=600000000001"
                                              << "http://item.taobao.com/item.htm?id=600000000001"
                                              << "taobao:600000000001";
    QTest::newRow("Tmall's mobile page")
        << "https://detail.m.tmall.com/item.htm?id=600000000001&skuId=4" << tmall << "taobao:600000000001";
    QTest::newRow("Tmall supermarket") << "https://chaoshi.detail.tmall.com/item.htm?spm=x&id=600000000001"
                                       << tmall << "taobao:600000000001";
    QTest::newRow("1688's mobile page")
        << "https://m.1688.com/offer/600000000001.html?spm=a26g8" << offer << "1688:600000000001";
    QTest::newRow("1688's mobile detail by offerId")
        << "https://detail.m.1688.com/page/index.html?offerId=600000000001&sortType=" << offer
        << "1688:600000000001";
    // The shop address and the two rows after it name no item: the key falls back to the link
    // itself, so such links are only equal when their text matches exactly.
    QTest::newRow("a shop names no item") << "https://shop100.taobao.com/"
                                          << "https://shop100.taobao.com/"
                                          << "https://shop100.taobao.com/";
    QTest::newRow("an id that is no number") << "https://item.taobao.com/item.htm?id=abc"
                                             << "https://item.taobao.com/item.htm?id=abc"
                                             << "https://item.taobao.com/item.htm?id=abc";
    QTest::newRow("another site") << "https://www.example.com/item.htm?id=1"
                                  << "https://www.example.com/item.htm?id=1"
                                  << "https://www.example.com/item.htm?id=1";
}

// The key is checked both on the input and on its desktop form, so turning a link into its desktop
// form never changes which item it names.
void TestLinks::linkForms() {
    QFETCH(QString, link);
    QFETCH(QString, desktop);
    QFETCH(QString, key);
    QCOMPARE(DesktopItemLink(link, TServiceSnapshot()), desktop);
    QCOMPARE(ItemLinkKey(link), key);
    QCOMPARE(ItemLinkKey(desktop), key);
    // An item host service.ini names keeps its links as they are.
    const TServiceSnapshot mirror({{"itemhost", "items.mirror.example"}});
    const QString mirrored = "http://items.mirror.example/item.htm?spm=1&id=5";
    QCOMPARE(DesktopItemLink(mirrored, mirror), mirrored);
}

// Each row gives a pasted text and the links LinksInText must find in it, in their order, with the
// query string kept up to the character that ends the link.
void TestLinks::linksInText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("links");
    QTest::newRow("Taobao's share text") << "【淘宝】https://m.tb.cn/h.AbCd12?tk=XyZ9 CZ0001 "
                                            "「韩版修身显瘦连衣裙」\n点击链接直接打开 或者 淘宝搜索直接打开"
                                         << QStringList{"https://m.tb.cn/h.AbCd12?tk=XyZ9"};
    QTest::newRow("Tmall's share text")
        << "【天猫】「真丝连衣裙 夏」https://m.tb.cn/h.5Xy9Z?sm=1a "
           "點擊鏈接，再選擇瀏覽器咑閞；或復·制這段描述￥AbCd123￥后到👉手机淘宝👈"
        << QStringList{"https://m.tb.cn/h.5Xy9Z?sm=1a"};
    QTest::newRow("1688's share text")
        << "【阿里巴巴】无钢圈文胸 厂家直销，https://qr.1688.com/s/AbCdEfGh 复制这条信息，打开阿里巴巴"
        << QStringList{"https://qr.1688.com/s/AbCdEfGh"};
    QTest::newRow("a chat message, one link without its scheme")
        << "你看这个：https://item.taobao.com/item.htm?id=1。还有这个item.taobao.com/item.htm?id=2，怎么样？"
        << QStringList{"https://item.taobao.com/item.htm?id=1", "https://item.taobao.com/item.htm?id=2"};
    // CRLF and LF both split lines, blank or whitespace-only lines give nothing, and the trailing
    // ideographic space U+3000 is cut off the third link.
    QTest::newRow("lines, Windows and Unix, with blank lines")
        << "http://item.taobao.com/item.htm?id=1\r\n\r\nhttp://item.taobao.com/item.htm?id=2\n \t\n"
           "http://item.taobao.com/item.htm?id=3\u3000"
        << QStringList{"http://item.taobao.com/item.htm?id=1", "http://item.taobao.com/item.htm?id=2",
                       "http://item.taobao.com/item.htm?id=3"};
    // The full-width brackets around the first link and the ASCII full stop after the second are
    // left out of the links.
    QTest::newRow("in brackets and at a sentence's end")
        << "（https://detail.tmall.com/item.htm?id=4）see https://item.taobao.com/item.htm?id=5."
        << QStringList{"https://detail.tmall.com/item.htm?id=4", "https://item.taobao.com/item.htm?id=5"};
    QTest::newRow("a control character ends a link")
        << QString("http://item.taobao.com/item.htm?id=6") + QChar(1) + "x"
        << QStringList{"http://item.taobao.com/item.htm?id=6"};
    // A word that names the site but holds no link gives an empty list, as does a text of only
    // blanks below.
    QTest::newRow("words without a link") << "连衣裙 女 夏季 taobao" << QStringList{};
    QTest::newRow("nothing but blanks") << " \r\n\t" << QStringList{};
}

void TestLinks::linksInText() {
    QFETCH(QString, text);
    QFETCH(QStringList, links);
    QCOMPARE(LinksInText(text), links);
}

// Adding through the address box: links are counted as added, already listed or refused. The box
// is emptied once its links are in the list, and messageShown is emitted only when nothing could
// be added.
void TestLinks::pastedTextsAddTheirItems() {
    TAppCore& core = m_env->Core();
    QSignalSpy messages(&core, &TAppCore::messageShown);
    QSignalSpy status(&core, &TAppCore::statusTextChanged);
    // A chat message with two links in mobile forms and words around them: both listed as desktop
    // links, the words not counted as refused.
    TAppCore::TAddCounts counts;
    // Both mobile forms become desktop links, spm=a is dropped, and the Chinese words around the
    // links are neither links nor refusals, so refused stays 0.
    QCOMPARE(add(core,
                 "老板，要这两款：https://h5.m.taobao.com/awp/core/detail.htm?id=11&spm=a 和 "
                 "https://detail.m.tmall.com/item.htm?id=12 谢谢",
                 &counts),
             TAddResult::Added);
    QCOMPARE(counts.added, 2);
    QCOMPARE(counts.refused, 0);
    QCOMPARE(core.Links()->Items(), (QStringList{"https://item.taobao.com/item.htm?id=11",
                                                 "https://detail.tmall.com/item.htm?id=12"}));
    QCOMPARE(core.Choices().LinkText, ""); // in the list now
    QCOMPARE(messages.size(), 0);
    // Words alone: said so, nothing refused, the box kept.
    QCOMPARE(add(core, "连衣裙 女", &counts), TAddResult::NoLink);
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.last()[0].toString(), TAppCore::NoLinkMessage());
    QCOMPARE(core.Choices().LinkText, "连衣裙 女");
    // A link of another site among item links: refused with why, the others added.
    QCOMPARE(add(core, "https://www.example.com/x https://item.taobao.com/item.htm?id=13", &counts),
             TAddResult::Added);
    QCOMPARE(counts.added, 1);
    QCOMPARE(counts.refused, 1);
    QCOMPARE(status.last()[0].toString(),
             "已添加 1 个连接，0 个已在列表中，1 个无法添加（第 1 个连接不是淘宝或天猫的宝贝连接）");
    // The data source 1688 takes 1688 links in their forms.
    core.ChangeDataSource(Source1688);
    QCOMPARE(add(core, "https://m.1688.com/offer/21.html?spm=x"), TAddResult::Added);
    QCOMPARE(core.Links()->Items(), QStringList{"https://detail.1688.com/offer/21.html"});
}

// Every other form of item 31, Tmall's included, matches the listed link by its key, so each add
// is Duplicate with listed 1. The first add showed no message, so the four duplicates account for
// all four messages.
void TestLinks::oneItemInEveryFormIsListedOnce() {
    TAppCore& core = m_env->Core();
    QSignalSpy messages(&core, &TAppCore::messageShown);
    QCOMPARE(add(core, "http://item.taobao.com/item.htm?id=31"), TAddResult::Added);
    for (const QString form : {"http://item.taobao.com/item.htm?spm=a1z10&id=31&ns=1",
                               "https://h5.m.taobao.com/awp/core/detail.htm?id=31",
                               "https://a.m.taobao.com/i31.htm", "https://detail.tmall.com/item.htm?id=31"}) {
        TAppCore::TAddCounts counts;
        QCOMPARE(add(core, form, &counts), TAddResult::Duplicate);
        QCOMPARE(counts.listed, 1);
    }
    QCOMPARE(messages.size(), 4);
    QCOMPARE(messages.last()[0].toString(), TAppCore::DuplicateMessage());
    QCOMPARE(core.Links()->Count(), 1);
    // A stored list in the old forms is matched by the ids as well.
    core.Links()->Replace({"http://item.taobao.com/item.htm?spm=x&id=32"});
    QCOMPARE(add(core, "https://item.taobao.com/item.htm?id=32"), TAddResult::Duplicate);
    QCOMPARE(core.Links()->Items(), QStringList{"http://item.taobao.com/item.htm?spm=x&id=32"});
}

// route selects which simulator routes shortLinks sets. An empty listed means the add job must
// fail, and why must appear in its summary.
void TestLinks::shortLinks_data() {
    QTest::addColumn<QString>("route"); // how the short link answers
    QTest::addColumn<QString>("listed");
    QTest::addColumn<QString>("why");
    QTest::newRow("redirects to the mobile page") << "chain"
                                                  << "https://item.taobao.com/item.htm?id=41"
                                                  << "";
    QTest::newRow("a share page whose script names the item") << "script"
                                                              << "https://item.taobao.com/item.htm?id=42"
                                                              << "";
    // The two short links redirect to each other, so the job fails once the redirect limit (more
    // than five hops) is passed.
    QTest::newRow("redirects in a loop") << "loop"
                                         << ""
                                         << "跳转超过 5 次";
    // The redirect ends on a page with no item, and the failure names the address it reached.
    QTest::newRow("leads to no item") << "elsewhere"
                                      << ""
                                      << "没有指向宝贝（指向 http://www.taobao.com/markets/home）";
}

// The "chain" case reaches the mobile page through two 302 hops, and ut_sk is dropped from the
// listed link. The "script" case finds the a.m form i42 inside the page's script and lists the
// desktop link for id 42.
void TestLinks::shortLinks() {
    QFETCH(QString, route);
    QFETCH(QString, listed);
    QFETCH(QString, why);
    if (route == "chain") {
        m_sim->Route("m.tb.cn", "/h.Aa?tk=1", TSimResponse::Redirect("http://s.click.taobao.com/t?e=1", 302));
        m_sim->Route(
            "s.click.taobao.com", "/t?e=1",
            TSimResponse::Redirect("https://h5.m.taobao.com/awp/core/detail.htm?id=41&ut_sk=1", 302));
    } else if (route == "script") {
        m_sim->Route("m.tb.cn", "/h.Aa?tk=1",
                     TSimResponse::Text(
                         "<html><script>var url = 'https://a.m.taobao.com/i42.htm?price=1&sourceType=item';"
                         "</script></html>"));
    } else if (route == "loop") {
        m_sim->Route("m.tb.cn", "/h.Aa?tk=1", TSimResponse::Redirect("http://m.tb.cn/h.Bb", 302));
        m_sim->Route("m.tb.cn", "/h.Bb", TSimResponse::Redirect("http://m.tb.cn/h.Aa?tk=1", 302));
    } else {
        m_sim->Route("m.tb.cn", "/h.Aa?tk=1",
                     TSimResponse::Redirect("http://www.taobao.com/markets/home", 302));
        m_sim->Route("www.taobao.com", "/markets/home", TSimResponse::Text("<html>首页</html>"));
    }
    TAppCore& core = m_env->Core();
    TJobResult job;
    // The share text holds a short link, so AddLink starts a crawl job instead of adding at once.
    // add waits for that job, so the list and the job result are final when checked.
    QCOMPARE(add(core, "【淘宝】http://m.tb.cn/h.Aa?tk=1 CZ0001 「连衣裙」", nullptr, &job),
             TAddResult::CrawlStarted);
    if (!listed.isEmpty()) {
        QCOMPARE(core.Links()->Items(), QStringList{listed});
        QCOMPARE(job.Outcome, TJobOutcome::Done);
        QCOMPARE(JobOutcomeText(TJobKind::Crawl, job), "完成：发现 1 个新宝贝");
    } else {
        QCOMPARE(core.Links()->Count(), 0);
        QCOMPARE(job.Outcome, TJobOutcome::Failed);
        QVERIFY2(job.Summary.contains("http://m.tb.cn/h.Aa?tk=1") && job.Summary.contains(why),
                 qPrintable(job.Summary));
    }
}

// Setting http_proxy to port 1 on the loopback address makes the fetch fail. The job still ends as
// done with one new item, and the short link is listed unresolved.
void TestLinks::shortLinkOfflineIsResolvedWhenSearched() {
    TAppCore& core = m_env->Core();
    // No network while it is added: listed as it is.
    const QByteArray proxy = qgetenv("http_proxy");
    qputenv("http_proxy", "http://127.0.0.1:1");
    TJobResult job;
    QCOMPARE(add(core, "http://m.tb.cn/h.Cc", nullptr, &job), TAddResult::CrawlStarted);
    // The old proxy value is put back before the search, so the search below reaches the
    // simulator.
    qputenv("http_proxy", proxy);
    QCOMPARE(core.Links()->Items(), QStringList{"http://m.tb.cn/h.Cc"});
    QCOMPARE(JobOutcomeText(TJobKind::Crawl, job), "完成：发现 1 个新宝贝");
    // Online again: the search follows it to its item, and the row holds the item's own link.
    m_sim->Route("m.tb.cn", "/h.Cc",
                 TSimResponse::Redirect("http://item.taobao.com/item.htm?id=51&ns=1", 302));
    m_sim->Route(
        "item.taobao.com", "/item.htm?id=51",
        TSimResponse::Text("<title>短链接的宝贝-淘宝网</title><em class=\"tb-rmb-num\">9.90</em>", "GBK"));
    QSignalSpy finished(&core, &TAppCore::jobFinished);
    // The search follows the listed short link through its redirect. Row 1's title is the page
    // title without its site suffix, and the link column holds the item's link without ns. The
    // page is served as GBK.
    QVERIFY(core.StartSearch());
    QVERIFY(finished.wait(20000));
    QCOMPARE(core.Table()->RowCount(), 2);
    QCOMPARE(core.Table()->Cell(ColTitle, 1), "短链接的宝贝");
    QCOMPARE(core.Table()->Cell(ColLink, 1), "http://item.taobao.com/item.htm?id=51");
}

// Each row gives a saved search page, its source, the links expected in order, and the page count
// from its pager. The real page row is added only when the corpus file exists.
void TestLinks::searchPages_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("source");
    QTest::addColumn<QStringList>("links");
    QTest::addColumn<int>("pageCount");
    const QString data = TOVREL_TEST_DATA_DIR "/";
    QTest::newRow("Taobao, g_page_config in the page")
        << data + "taobao-search-2018.html" << SourceTaobao
        << QStringList{"http://item.taobao.com/item.htm?id=700000000011",
                       "http://detail.tmall.com/item.htm?id=700000000012",
                       "http://item.taobao.com/item.htm?id=700000000013"}
        << 2;
    QTest::newRow("Taobao, the JSON form") << data + "taobao-search-2018.json" << SourceTaobao
                                           << QStringList{"http://item.taobao.com/item.htm?id=700000000013",
                                                          "http://item.taobao.com/item.htm?id=700000000014",
                                                          "http://detail.tmall.com/item.htm?id=700000000015"}
                                           << 2;
    // This 1688 page yields three offer links but a page count of 0.
    QTest::newRow("1688 offer cards") << data + "1688-search-2024.html" << Source1688
                                      << QStringList{"http://detail.1688.com/offer/600000000021.html",
                                                     "http://detail.1688.com/offer/600000000022.html",
                                                     "http://detail.1688.com/offer/600000000023.html"}
                                      << 0;
    const QString real = TOVREL_CORPUS_2014_2024_DIR "/taobao-search/tb-search-dom-2018-ipad.html";
    if (QFile::exists(real))
        QTest::newRow("a real search page of 2018") << real << SourceTaobao << QStringList() << 100;
}

void TestLinks::searchPages() {
    QFETCH(QString, file);
    QFETCH(int, source);
    QFETCH(QStringList, links);
    QFETCH(int, pageCount);
    // The file is decoded as UTF-8 HTML, and each reader is given "http" as the scheme, which is
    // why every expected link starts with http.
    const QString page = THttpClient::DecodeBody(readFile(file), "text/html; charset=utf-8");
    const TSearchResults results =
        source == Source1688 ? Read1688SearchPage(page, "http") : ReadTaobaoSearchPage(page, "http");
    // An empty expected list marks the real page: there the check is on count, uniqueness and each
    // link parsing to a market, not on exact links.
    if (links.isEmpty()) {
        // The real page's 36 results, each a desktop link of its own.
        QCOMPARE(results.Links.size(), 36);
        QCOMPARE(QSet<QString>(results.Links.begin(), results.Links.end()).size(), results.Links.size());
        for (const QString& link : results.Links)
            QVERIFY2(ItemLinkIdOf(link).Market != TItemLinkId::TMarket::None, qPrintable(link));
    } else {
        QCOMPARE(results.Links, links);
    }
    QCOMPARE(results.PageCount, pageCount);
}

// Each row gives the source, the typed text, and the start address SearchStartAddress must give,
// or empty for a refusal.
void TestLinks::searchStartAddresses_data() {
    QTest::addColumn<int>("source");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("address"); // empty: refused
    // The keyword is trimmed, percent-encoded as UTF-8, and its inner space becomes %20.
    QTest::newRow("a Taobao keyword")
        << SourceTaobao << " 连衣裙 夏 "
        << "https://s.taobao.com/search?q=%E8%BF%9E%E8%A1%A3%E8%A3%99%20%E5%A4%8F";
    QTest::newRow("a Taobao search address") << SourceTaobao << "https://s.taobao.com/search?q=iPad&s=44"
                                             << "https://s.taobao.com/search?q=iPad&s=44";
    QTest::newRow("a Taobao list address") << SourceTaobao << "https://s.taobao.com/list?q=夏装"
                                           << "https://s.taobao.com/list?q=夏装";
    // For 1688 the keyword is percent-encoded from GBK bytes instead.
    QTest::newRow("a 1688 keyword, in GBK")
        << Source1688 << "数据线"
        << "https://s.1688.com/selloffer/offer_search.htm?keywords=%CA%FD%BE%DD%CF%DF";
    // An item link, another market's search, the 拍拍 source and blank text are all refused.
    QTest::newRow("an item link is no search") << SourceTaobao << "https://item.taobao.com/item.htm?id=1"
                                               << "";
    QTest::newRow("a 1688 search with Taobao chosen")
        << SourceTaobao << "https://s.1688.com/selloffer/offer_search.htm?keywords=x"
        << "";
    QTest::newRow("拍拍 has no search") << SourcePaipai << "连衣裙"
                                        << "";
    QTest::newRow("nothing typed") << SourceTaobao << "  "
                                   << "";
}

// A refusal must carry a non-empty Detail, so the user is always told why.
void TestLinks::searchStartAddresses() {
    QFETCH(int, source);
    QFETCH(QString, text);
    QFETCH(QString, address);
    const TResult<QString> start = SearchStartAddress(source, text, TServiceSnapshot());
    QCOMPARE(start.ok(), !address.isEmpty());
    if (start)
        QCOMPARE(*start, address);
    else
        QVERIFY(!start.error().Detail.isEmpty());
}

// service.ini points Taobao's search at http on the simulator host. Page 1 is the HTML form and
// page 2, at offset s=44, the JSON form.
void TestLinks::searchWalksItsPages() {
    // The keyword's search address on the simulator's host; page 2 in the JSON form.
    m_env->WriteServiceIni("[service]\nSearchAddressTaobao=http://s.taobao.com/search?q=\n");
    const QString first = "/search?q=%E8%BF%9E%E8%A1%A3%E8%A3%99";
    m_sim->Route(
        "s.taobao.com", first,
        TSimResponse::Text(QString::fromUtf8(readFile(TOVREL_TEST_DATA_DIR "/taobao-search-2018.html"))));
    m_sim->Route(
        "s.taobao.com", first + "&s=44",
        TSimResponse::Text(QString::fromUtf8(readFile(TOVREL_TEST_DATA_DIR "/taobao-search-2018.json"))));
    TAppCore& core = m_env->Core();
    core.Links()->Append("https://item.taobao.com/item.htm?id=700000000014"); // listed already
    // In search mode, the box text is taken as a keyword or search address rather than item links,
    // and SearchPages caps the walk at 5 pages.
    core.ChangeLinkKind(KindSearch);
    core.UpdateChoices([](TChoices& c) { c.SearchPages = 5; });
    QSignalSpy progress(&core, &TAppCore::progress);
    TJobResult job;
    QCOMPARE(add(core, "连衣裙", nullptr, &job), TAddResult::CrawlStarted);
    // The pager has two pages, fewer than asked for: both walked, no third asked.
    QCOMPARE(m_sim->Count("s.taobao.com", first), 1);
    QCOMPARE(m_sim->Count("s.taobao.com", first + "&s=44"), 1);
    QCOMPARE(m_sim->Count("s.taobao.com", first + "&s=88"), 0);
    // The list keeps the entry already there, then page 1's links in order, then page 2's only new
    // link. Id 13 appears on both pages and id 14 was listed already, so job.Count is 4.
    QCOMPARE(core.Links()->Items(), (QStringList{"https://item.taobao.com/item.htm?id=700000000014",
                                                 "http://item.taobao.com/item.htm?id=700000000011",
                                                 "http://detail.tmall.com/item.htm?id=700000000012",
                                                 "http://item.taobao.com/item.htm?id=700000000013",
                                                 "http://detail.tmall.com/item.htm?id=700000000015"}));
    QCOMPARE(job.Count, 4);
    QCOMPARE(JobOutcomeText(TJobKind::Crawl, job), "完成：发现 4 个新宝贝");
    QStringList shown;
    // The first argument of each progress signal is gathered, so the failure message shows every
    // progress text that was reported.
    for (const auto& args : progress)
        shown.append(args.first().toString());
    QVERIFY2(shown.contains("抓取第 2/2 页"), qPrintable(shown.join(" | ")));
    // A page that cannot be fetched ends the walk and says which.
    QCOMPARE(add(core, "http://s.taobao.com/search?q=nothing", nullptr, &job), TAddResult::CrawlStarted);
    QCOMPARE(job.Outcome, TJobOutcome::Failed);
    QVERIFY2(job.Summary.startsWith("第 1 页无法下载"), qPrintable(job.Summary));
}

QTEST_GUILESS_MAIN(TestLinks)
#include "test_links.moc"
