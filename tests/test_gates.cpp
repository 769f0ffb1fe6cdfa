// The marketplaces' login and verification pages: told apart from items and results wherever they
// come (a redirect, a page with status 200, a JSON reply), never a row, never kept, and the run
// stops there naming what the marketplace wants.

#include "marketsim.h"
#include "taobaopages.h"
#include "testenv.h"

#include "acquire/itemdata.h"
#include "acquire/mtopdetail.h"
#include "app/appcore.h"
#include "app/jobkinds.h"
#include "base/choices.h"
#include "table/itemtable.h"
#include "table/linklist.h"
#include "web/cookiesession.h"
#include "web/gates.h"
#include "web/httpclient.h"
#include "web/pagecache.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

// TSimResponse must be known to Qt's meta-type system, or QTest::addColumn<TSimResponse> and
// QFETCH in the data-driven gate test cannot carry it from a data row to the test.
Q_DECLARE_METATYPE(TSimResponse)

namespace {

// The marketplace's check page, served with status 200: it carries the nocaptcha container and a
// config naming the _____tmd_____/punish address, and GateOfPage must call it a Verification gate
// from the body alone, since nothing in the status or address gives it away.
const QString VerificationPage =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>验证码拦截</title></head><body>"
    "<div id=\"nocaptcha\" class=\"nc-container\"></div><script>window._config_={\"action\":\"captcha\","
    "\"url\":\"//item.taobao.com/_____tmd_____/punish\",\"HOST\":\"item.taobao.com\"};</script></body></"
    "html>";

// Item links are built with plain http on purpose. The table's link column and the gate address
// expected in the outcomes are compared against this exact string, so a redirect to https must
// leave it unchanged.
QString itemLink(const QString& id) {
    return "http://item.taobao.com/item.htm?id=" + id;
}

} // namespace

class TestGates : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void cleanup();

    void gateAddresses_data();
    void gateAddresses();
    void gatePages_data();
    void gatePages();
    void gateRepliesStopTheRun_data();
    void gateRepliesStopTheRun();
    void movedItemsAreFollowed();
    void gatedRepliesAreNeverKept();
    void gatedSearchPage();
    void dataInterface_data();
    void dataInterface();
    void cookieFiles_data();
    void cookieFiles();
    void cookiesSetOnTheWayGoBackToTheirDomain();
    void sellerCookiesReachTheMarketplaceOnly();

  private:
    // Rebuilt by init before every test and dropped by cleanup after it, so routes, recorded
    // requests, cookies and files never leak from one test into the next.
    std::unique_ptr<TTestEnvironment> m_env;
    // Non-owning pointer into m_env's simulator. It is only valid between init and cleanup,
    // because m_env.reset() destroys what it points to.
    TMarketSim* m_sim = nullptr;
    void serveItem(const QString& id, const QString& title);
    TJobResult search(TAppCore& core, const QStringList& links);
};

void TestGates::init() {
    m_env = std::make_unique<TTestEnvironment>();
    m_sim = &m_env->Sim();
}

void TestGates::cleanup() {
    m_env.reset();
}

// Routes both the item page (GBK text) and the description script that the item's page leads the
// crawler to on dsc.taobaocdn.com, so the item can be read in full and yields a row.
void TestGates::serveItem(const QString& id, const QString& title) {
    m_sim->Route("item.taobao.com", "/item.htm?id=" + id,
                 TSimResponse::Text(itemPage(id, title, {"品牌:A"}), "GBK"));
    m_sim->Route("dsc.taobaocdn.com", "/i1/" + id + "/desc.js",
                 TSimResponse::Text("var desc='<p>描述</p>';\n", "GBK"));
}

// Appends the links, starts a search and waits up to 20000 ms for jobFinished. A failed start or a
// timeout returns a default TJobResult, so the caller's comparisons fail instead of hanging.
TJobResult TestGates::search(TAppCore& core, const QStringList& links) {
    for (const QString& link : links)
        core.Links()->Append(link);
    QSignalSpy finished(&core, &TAppCore::jobFinished);
    if (!core.StartSearch() || !finished.wait(20000))
        return {};
    // The signal's second argument is the job result; the first of the spy's recorded emissions is
    // taken.
    return finished.first()[1].value<TJobResult>();
}

void TestGates::gateAddresses_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("kind"); // -1: no gate
    const int login = int(TGateKind::Login), check = int(TGateKind::Verification);
    // Login hosts of Taobao, Tmall and 1688 count as Login whatever path or redirectURL follows
    // them.
    QTest::newRow("Taobao's login")
        << "http://login.taobao.com/member/login.jhtml?redirectURL=http%3A%2F%2Fitem" << login;
    QTest::newRow("Tmall's login") << "https://login.tmall.com/?redirectURL=x" << login;
    QTest::newRow("1688's login") << "https://login.1688.com/member/signin.htm" << login;
    QTest::newRow("a passport host") << "https://passport.alibaba.com/mini_login.htm" << login;
    QTest::newRow("the punish address")
        << "https://item.taobao.com/_____tmd_____/punish?x5secdata=abc" << check;
    QTest::newRow("an x5sec check") << "https://detail.1688.com/offer/1.html?x5secdata=abc&x5step=1" << check;
    QTest::newRow("the security host") << "https://sec.taobao.com/query.htm?action=QueryAction" << check;
    // An ordinary item address is no gate just because its scheme changed, and a login host
    // outside the marketplaces is no gate either. The empty address must yield no gate rather than
    // fail.
    QTest::newRow("an item moved to https") << "https://item.taobao.com/item.htm?id=1" << -1;
    QTest::newRow("a login host of another site") << "https://login.example.com/" << -1;
    QTest::newRow("no address") << "" << -1;
}

void TestGates::gateAddresses() {
    QFETCH(QString, address);
    QFETCH(int, kind);
    const std::optional<TGateKind> gate = GateOfAddress(address);
    QCOMPARE(gate ? int(*gate) : -1, kind);
}

void TestGates::gatePages_data() {
    QTest::addColumn<QString>("page");
    QTest::addColumn<int>("kind");
    const int login = int(TGateKind::Login), check = int(TGateKind::Verification);
    QTest::newRow("the verification page") << VerificationPage << check;
    // A JSON reply flagged with rgv587_flag counts as a check page even though it holds no HTML.
    QTest::newRow("an rgv587_flag reply")
        << "{\"rgv587_flag\":\"sm\",\"url\":\"https://item.taobao.com/punish\"}" << check;
    QTest::newRow("the punish form")
        << "<html><body><form action=\"/_____tmd_____/verify/\" method=\"post\"></form></body></html>"
        << check;
    QTest::newRow("a login form")
        << "<html><head><title>淘宝网 - 淘！我喜欢</title></head><body><input id=\"TPL_username_1\">"
        << login;
    QTest::newRow("a login title") << "<html><head><title>登录 - 1688</title></head></html>" << login;
    // A notice page that the item is gone has a title too, but it is neither a login nor a check;
    // that case is left to the item reader.
    QTest::newRow("a notice page") << "<html><head><title>宝贝不存在</title></head><body>很抱歉</body></html>"
                                   << -1;
    QTest::newRow("an empty page") << "" << -1;
}

void TestGates::gatePages() {
    QFETCH(QString, page);
    QFETCH(int, kind);
    const std::optional<TGateKind> gate = GateOfPage(page);
    QCOMPARE(gate ? int(*gate) : -1, kind);
}

void TestGates::gateRepliesStopTheRun_data() {
    QTest::addColumn<TSimResponse>("reply");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("gateAddress"); // empty: the run did not stop at a gate
    // Shared outcome text for gates met at link 2: the run names the link's position (2) and the
    // items already read (1).
    const QString taobaoStop = "已停止：第 2 个连接遇到安全验证（淘宝），已有 1 个宝贝";
    QTest::newRow("a verification page with 200")
        << TSimResponse::Text(VerificationPage) << taobaoStop << itemLink("2");
    QTest::newRow("an rgv587_flag JSON reply")
        << TSimResponse::Text("{\"rgv587_flag\":\"sm\",\"url\":\"/punish\"}") << taobaoStop << itemLink("2");
    QTest::newRow("a redirect to the login page")
        << TSimResponse::Redirect(
               "http://login.taobao.com/member/login.jhtml?redirectURL=http%3A%2F%2Fitem.taobao.com")
        << "已停止：第 2 个连接需要登录淘宝，已有 1 个宝贝"
        << "http://login.taobao.com/member/login.jhtml?redirectURL=http%3A%2F%2Fitem.taobao.com";
    QTest::newRow("a redirect to the verification address")
        << TSimResponse::Redirect("/_____tmd_____/punish?x5secdata=abc&x5step=1") << taobaoStop
        << "http://item.taobao.com/_____tmd_____/punish?x5secdata=abc&x5step=1";
    // An empty reply also stops the run at link 2, but as a download failure: GateAddress stays
    // empty and EndedAt->Gate is false.
    QTest::newRow("an empty page") << TSimResponse()
                                   << "已停止：第 2 个连接无法下载（页面无法读取），已有 1 个宝贝"
                                   << "";
}

void TestGates::gateRepliesStopTheRun() {
    QFETCH(TSimResponse, reply);
    QFETCH(QString, outcome);
    QFETCH(QString, gateAddress);
    serveItem("1", "甲");
    // Only link 2 gets the row's reply; links 1 and 3 are proper items on either side of it.
    m_sim->Route("item.taobao.com", "/item.htm?id=2", reply);
    serveItem("3", "丙");
    TAppCore& core = m_env->Core();
    const TJobResult job = search(core, {itemLink("1"), itemLink("2"), itemLink("3")});
    // No row of the gate, nothing after it asked for.
    QCOMPARE(core.Table()->RowCount(), 2);
    QCOMPARE(core.Table()->Cell(ColTitle, 1), "甲");
    // Zero requests for item 3 proves the run stops at the first gate and does not skip past it.
    QCOMPARE(m_sim->Count("item.taobao.com", "/item.htm?id=3"), 0);
    QCOMPARE(job.Outcome, TJobOutcome::Failed);
    QCOMPARE(JobOutcomeText(TJobKind::Search, job), outcome);
    // EndedAt must be set on a failed run; its Gate flag separates a gate stop from any other
    // stop.
    QVERIFY(job.EndedAt);
    QCOMPARE(job.EndedAt->Gate, !gateAddress.isEmpty());
    QCOMPARE(job.GateAddress, gateAddress);
}

void TestGates::movedItemsAreFollowed() {
    // A moved item and an http link sent to https-less hosts here: followed to the page, and the
    // row keeps the seller's link.
    serveItem("1", "甲");
    // A 301 from item 2 to another address on the same host; the page found there has title 乙. It
    // must land in row 2 while the link column keeps itemLink("2"), the link the seller gave.
    m_sim->Route("item.taobao.com", "/item.htm?id=2", TSimResponse::Redirect("/item.htm?id=1&moved=1", 301));
    m_sim->Route("item.taobao.com", "/item.htm?id=1&moved=1",
                 TSimResponse::Text(itemPage("1", "乙", {}), "GBK"));
    // A redirect loop ends after five hops.
    m_sim->Route("item.taobao.com", "/item.htm?id=3", TSimResponse::Redirect("/item.htm?id=3"));
    TAppCore& core = m_env->Core();
    const TJobResult job = search(core, {itemLink("1"), itemLink("2"), itemLink("3")});
    // Three rows: the row that precedes item rows (items start at index 1, as the title check
    // shows) plus items 1 and 2. Item 3 adds none.
    QCOMPARE(core.Table()->RowCount(), 3);
    QCOMPARE(core.Table()->Cell(ColTitle, 2), "乙");
    QCOMPARE(core.Table()->Cell(ColLink, 2), itemLink("2"));
    QCOMPARE(JobOutcomeText(TJobKind::Search, job),
             "已停止：第 3 个连接无法下载（没有响应：重定向次数过多），已有 2 个宝贝");
    // Six requests for item 3: the first ask plus five followed hops of the self-redirect, after
    // which the client gives up with too many redirects.
    QCOMPARE(m_sim->Count("item.taobao.com", "/item.htm?id=3"), 6);
}

void TestGates::gatedRepliesAreNeverKept() {
    // A property reply that came as the verification page fails as a gate and is asked for again
    // next time; the real reply is kept.
    const QString url = "http://open.taobao.com/props?cid=1";
    m_sim->Route("open.taobao.com", "/props?cid=1", TSimResponse::Text(VerificationPage));
    // A page cache over a fresh database file in the test folder. initializeDB must succeed before
    // CachedPage is used.
    TPageCache cache(m_env->File("DB.MDB"), "key");
    QVERIFY(cache.initializeDB().ok());
    THttpClient tc;
    const TResult<QString> first = cache.CachedPage(url, tc);
    QVERIFY(!first);
    // The check page comes back as an error coded Gated, not as page text, so no caller can store
    // or parse it as properties.
    QCOMPARE(first.error().Code, TErrc::Gated);
    QCOMPARE(first.error().Detail, "遇到安全验证（淘宝）");
    m_sim->Route("open.taobao.com", "/props?cid=1", TSimResponse::Text("{\"props\":[]}"));
    QCOMPARE(cache.CachedPage(url, tc).value_or("failed"), "{\"props\":[]}");
    QCOMPARE(cache.CachedPage(url, tc).value_or("failed"), "{\"props\":[]}");
    // Two requests in all, the gated one and one real fetch. The second CachedPage call after the
    // reroute is served from the cache, which shows the real reply was kept and the gated one was
    // not.
    QCOMPARE(m_sim->Count("open.taobao.com", "/props?cid=1"), 2);
}

void TestGates::gatedSearchPage() {
    TAppCore& core = m_env->Core();
    QSignalSpy finished(&core, &TAppCore::jobFinished);
    // Links are read as search pages from here on, so AddLink starts a crawl of the search instead
    // of queueing an item.
    core.ChangeLinkKind(KindSearch);
    // A search that the marketplace sends to its login, and one answered with the check page.
    m_sim->Route("s.taobao.com", "/search?q=a",
                 TSimResponse::Redirect("https://login.taobao.com/member/login.jhtml"));
    m_sim->Route("s.taobao.com", "/search?q=b", TSimResponse::Text(VerificationPage));
    for (const auto& [query, summary] : {std::pair<QString, QString>{"a", "第 1 页需要登录淘宝"},
                                         std::pair<QString, QString>{"b", "第 1 页遇到安全验证（淘宝）"}}) {
        // Clears the spy so finished.first() is this query's result, not the previous one's.
        finished.clear();
        core.UpdateChoices([&query](TChoices& c) { c.LinkText = "http://s.taobao.com/search?q=" + query; });
        QCOMPARE(core.AddLink(), TAppCore::TAddResult::CrawlStarted);
        QVERIFY(finished.wait(20000));
        const TJobResult job = finished.first()[1].value<TJobResult>();
        QCOMPARE(job.Outcome, TJobOutcome::Failed);
        QCOMPARE(job.Summary, summary);
        QVERIFY(!job.GateAddress.isEmpty());
    }
    // Neither gated search added any item link to the list.
    QCOMPARE(core.Links()->Count(), 0);
}

namespace {

// The data interface's answer for item 9 in its JSONP form: the item, its attributes, two
// combinations, and the prices, stock and place inside apiStack's JSON text.
QByteArray mtopItemReply() {
    // The apiStack value, kept as JSON text: the range price, the place, the total stock under key
    // "0" (30) and stock and price for combinations 11 (59.00, 10) and 12 (69.00, 20).
    const QString skip =
        "{\"price\":{\"price\":{\"priceText\":\"59.00-69.00\"}},\"delivery\":{\"from\":\"浙江杭州\"},"
        "\"skuCore\":{\"sku2info\":{\"0\":{\"quantity\":\"30\"},\"11\":{\"price\":{\"priceText\":"
        "\"59.00\"},\"quantity\":\"10\"},\"12\":{\"price\":{\"priceText\":\"69.00\"},\"quantity\":\"20\"}}}}";
    QJsonObject value;
    // Stored as a string value, so the serializer escapes it and the reader must parse apiStack's
    // value a second time.
    value.insert("value", skip);
    const QString data = "{\"item\":{\"itemId\":\"9\",\"title\":\"韩版修身连衣裙\",\"categoryId\":"
                         "\"50010850\",\"images\":[\"//img."
                         "alicdn.com/imgextra/i1/9/"
                         "a.jpg\"]},\"props\":{\"groupProps\":[{\"基本信息\":[{\"品牌\":\"其他\"},{\"材质\":"
                         "\"棉\"}]}]},\"skuBase\":{\"props\":[{\"pid\":\"1627207\",\"name\":\"颜色分类\","
                         "\"values\":[{\"vid\":\"1\","
                         "\"name\":\"红色\"},{\"vid\":\"2\",\"name\":\"蓝色\"}]}],\"skus\":[{\"skuId\":"
                         "\"11\",\"propPath\":\"1627207:1\"},"
                         "{\"skuId\":\"12\",\"propPath\":\"1627207:2\"}]},\"apiStack\":[" +
                         QString::fromUtf8(QJsonDocument(value).toJson(QJsonDocument::Compact)) + "]}";
    return ("mtopjsonp1({\"api\":\"mtop.taobao.detail.getdetail\",\"v\":\"6.0\",\"ret\":[\"SUCCESS::"
            "调用成功\"],"
            "\"data\":" +
            data + "})")
        .toUtf8();
}

// Builds a JSONP reply in the interface's shape with a given ret code and data. Unlike
// mtopItemReply it carries no "v" field and sets a JavaScript content type.
TSimResponse jsonp(const QString& ret, const QString& data = "{}") {
    TSimResponse r;
    r.Headers.append(
        std::pair<QByteArray, QByteArray>("Content-Type", "application/javascript;charset=UTF-8"));
    r.Body = ("mtopjsonp1({\"api\":\"mtop.taobao.detail.getdetail\",\"ret\":[\"" + ret +
              "\"],\"data\":" + data + "})")
                 .toUtf8();
    return r;
}

} // namespace

void TestGates::dataInterface_data() {
    QTest::addColumn<QString>("firstRet");  // the answer to a call without the right token
    QTest::addColumn<QString>("signedRet"); // the answer to a call signed with it ("" for the item)
    QTest::addColumn<QString>("outcome");
    // Number of requests that reach h5api.m.taobao.com during the run; it tells whether the client
    // retried or stopped.
    QTest::addColumn<int>("calls");
    QTest::newRow("the first call gets the token, the signed second the item")
        << "FAIL_SYS_TOKEN_EMPTY::令牌为空"
        << ""
        << "完成：1 个宝贝" << 2;
    QTest::newRow("an expired token, as the interface spells it") << "FAIL_SYS_TOKEN_EXOIRED::令牌过期"
                                                                  << ""
                                                                  << "完成：1 个宝贝" << 2;
    QTest::newRow("the interface wants a check")
        << "FAIL_SYS_TOKEN_EMPTY::令牌为空"
        << "FAIL_SYS_USER_VALIDATE::哎哟喂,被挤爆啦,请稍后重试"
        << "已停止：第 1 个连接遇到安全验证（淘宝），已有 0 个宝贝" << 2;
    // A session that expired is a login gate straight away: one call, no signed retry.
    QTest::newRow("the interface wants a login") << "FAIL_SYS_SESSION_EXPIRED::Session过期"
                                                 << ""
                                                 << "已停止：第 1 个连接需要登录淘宝，已有 0 个宝贝" << 1;
    // A second token refusal is not retried a third time (two calls), and the page is then judged
    // to hold no item.
    QTest::newRow("a token refused twice is no item")
        << "FAIL_SYS_TOKEN_EMPTY::令牌为空"
        << "FAIL_SYS_TOKEN_EXOIRED::令牌过期"
        << "已停止：第 1 个连接无法下载（不是宝贝页面：没有宝贝名称和价格），已有 0 个宝贝" << 2;
}

void TestGates::dataInterface() {
    QFETCH(QString, firstRet);
    QFETCH(QString, signedRet);
    QFETCH(QString, outcome);
    QFETCH(int, calls);
    // Today's page: the item is built in the browser, the HTML holds none of it.
    m_sim->Route(
        "item.taobao.com", "/item.htm?id=9",
        TSimResponse::Text("<html><head><meta charset=\"utf-8\"></head><body><div id=\"ice-container\"></div>"
                           "<script src=\"//g.alicdn.com/detail.js\"></script></body></html>"));
    // The interface: a call signed with the token its cookie gave gets `signedRet` (or the item);
    // any other call gets `firstRet` and the token as a cookie.
    const QString token = "5f6e7d8c9b0a";
    m_sim->Respond(
        "h5api.m.taobao.com", "/h5/mtop.taobao.detail.getdetail/6.0/", [=](const TSimRequest& request) {
            // Everything after '?' is the query. If there is no '?', indexOf gives -1 and the
            // whole path is parsed, which then holds none of the expected items.
            const QUrlQuery query(QString::fromLatin1(request.Path.mid(request.Path.indexOf('?') + 1)));
            const QString data = query.queryItemValue("data", QUrl::FullyDecoded);
            // The expected signature is computed from the bare token, while the cookie set below
            // adds a suffix after '_'. A client that signs with the whole cookie value never
            // passes.
            const QString sign =
                MtopSign(token, query.queryItemValue("t"), query.queryItemValue("appKey"), data);
            // All three must hold: the token cookie sent back, the right signature, and data
            // asking for item 9. Any other call is treated as a first call.
            const bool signedRight = request.Header("Cookie").contains(("_m_h5_tk=" + token).toUtf8()) &&
                                     query.queryItemValue("sign") == sign && data == "{\"itemNumId\":\"9\"}";
            if (signedRight) {
                if (signedRet.isEmpty()) {
                    TSimResponse r;
                    r.Body = mtopItemReply();
                    return r;
                }
                // A signed call can still be refused; the reply then points at a punish address,
                // as a real check would.
                return jsonp(signedRet, "{\"url\":\"https://h5api.m.taobao.com/_____tmd_____/punish\"}");
            }
            TSimResponse r = jsonp(firstRet);
            // Every unsigned call hands out the token cookie on the parent domain, so the client's
            // retry to the same host must carry it.
            r.Headers.append(std::pair<QByteArray, QByteArray>(
                "Set-Cookie", ("_m_h5_tk=" + token + "_1700000000000; Domain=.taobao.com; Path=/").toUtf8()));
            return r;
        });
    TAppCore& core = m_env->Core();
    const TJobResult job = search(core, {itemLink("9")});
    QCOMPARE(JobOutcomeText(TJobKind::Search, job), outcome);
    int asked = 0;
    // Counts only interface requests; the item page and its script host are left out.
    for (const TSimRequest& r : m_sim->Requests())
        asked += r.Host == "h5api.m.taobao.com" ? 1 : 0;
    QCOMPARE(asked, calls);
    if (!outcome.startsWith("完成")) {
        // A failed run leaves only the row that precedes item rows: no partial item is written.
        QCOMPARE(core.Table()->RowCount(), 1);
        return;
    }
    // The whole item, as a mobile page would give it.
    QCOMPARE(core.Table()->Cell(ColTitle, 1), "韩版修身连衣裙");
    // The cell shows 59.00, the lower end of the 59.00-69.00 range and the cheaper combination's
    // price.
    QCOMPARE(core.Table()->Cell(ColPrice, 1), "59.00");
    QCOMPARE(core.Table()->Cell(ColLink, 1), itemLink("9"));
    // The stored HTML cell is read back and must hold the interface's data, not the empty page:
    // place, both combinations, the total stock 30 and the grouped attributes.
    const TItemData data = ReadItemData(core.Table()->Cell(ColHtml, 1), itemLink("9"));
    QCOMPARE(data.place, "浙江杭州");
    QCOMPARE(data.combinations.size(), 2);
    QCOMPARE(data.Quantity(), "30");
    QVERIFY(data.attributes.contains("材质:棉"));
}

void TestGates::cookieFiles_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("names"); // the cookies read, or the refusal
    const QByteArray header = "# Netscape HTTP Cookie File\n# https://curl.se/docs/http-cookies.html\n\n";
    QTest::newRow("curl's form, comments and a blank line")
        << header + ".taobao.com\tTRUE\t/\tFALSE\t0\tcna\tabc\n.tmall.com\tTRUE\t/\tTRUE\t4102444800\tx\ty\n"
        << "cna x";
    // The #HttpOnly_ prefix marks a real cookie line, not a comment, and a trailing \r must not
    // end up in the value.
    QTest::newRow("an http-only line, Windows line ends")
        << QByteArray("#HttpOnly_.taobao.com\tTRUE\t/\tFALSE\t0\tcookie2\tsecret\r\n") << "cookie2";
    // ReadCookieFile's second argument serves as the moment expiries are compared to: 1000 lies
    // before 2000000000 and is dropped, 4102444800 lies after it and 0 is kept.
    QTest::newRow("an expired line is passed by")
        << QByteArray(".taobao.com\tTRUE\t/\tFALSE\t1000\told\t1\n.taobao.com\tTRUE\t/\tFALSE\t0\tnew\t2\n")
        << "new";
    // A file whose every cookie expired is refused, with a count, rather than read as empty.
    QTest::newRow("only expired lines") << QByteArray(".taobao.com\tTRUE\t/\tFALSE\t1000\told\t1\n")
                                        << "其中的 1 个 cookie 都已过期，请重新导出";
    QTest::newRow("a line of six fields, named by number only")
        << header + ".taobao.com\tTRUE\t/\tFALSE\t0\tsecretvalue\n"
        << "第 4 行：应有 7 个用 Tab 分开的字段，这一行有 6 个";
    QTest::newRow("an expiry that is no number")
        << QByteArray(".taobao.com\tTRUE\t/\tFALSE\tsoon\tcna\tabc\n") << "第 1 行：到期时间不是数字";
    QTest::newRow("comments only") << header << "没有一个 cookie";
    QTest::newRow("a JSON export is no cookies.txt")
        << QByteArray("[{\"domain\":\".taobao.com\",\"name\":\"cna\"}]")
        << "第 1 行：应有 7 个用 Tab 分开的字段，这一行有 1 个";
}

void TestGates::cookieFiles() {
    QFETCH(QByteArray, file);
    QFETCH(QString, names);
    const QString path = m_env->File("cookies.txt");
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(file);
    out.close();
    const TResult<QList<TSellerCookie>> read = ReadCookieFile(path, 2000000000);
    QStringList got;
    if (read)
        for (const TSellerCookie& c : *read)
            got.append(c.Name);
    // A read file is compared by its cookie names in file order; a refusal by its message.
    QCOMPARE(read ? got.join(' ') : read.error().Detail, names);
    // No refusal shows a cookie's value.
    if (!read)
        QVERIFY(!read.error().Detail.contains("secret") && !read.error().Detail.contains("abc"));
    // A missing file is an error whatever time is passed.
    QVERIFY(!ReadCookieFile(m_env->File("missing.txt"), 0));
}

void TestGates::cookiesSetOnTheWayGoBackToTheirDomain() {
    // The first item's page sets a cookie for the marketplace's domain; the second item's page gets
    // it back, the description host of another domain never does.
    TSimResponse first = TSimResponse::Text(itemPage("1", "甲", {}), "GBK");
    // Only the first page sets cna for the whole .taobao.com domain; serveItem builds no such
    // header.
    first.Headers.append(
        std::pair<QByteArray, QByteArray>("Set-Cookie", "cna=fromreply; Domain=.taobao.com; Path=/"));
    m_sim->Route("item.taobao.com", "/item.htm?id=1", first);
    serveItem("2", "乙");
    // Item 1's page was built by hand above, so its description script is routed here.
    m_sim->Route("dsc.taobaocdn.com", "/i1/1/desc.js",
                 TSimResponse::Text("var desc='<p>描述</p>';\n", "GBK"));
    TAppCore& core = m_env->Core();
    const TJobResult job = search(core, {itemLink("1"), itemLink("2")});
    QCOMPARE(job.Count, 2);
    QStringList cookies;
    for (const TSimRequest& r : m_sim->Requests())
        cookies.append(QString::fromLatin1(r.Host + " " + r.Header("Cookie")).trimmed());
    QVERIFY2(cookies.contains("item.taobao.com cna=fromreply"), qPrintable(cookies.join(" | ")));
    // The description host was asked at least once with no cookie at all.
    QVERIFY2(cookies.contains("dsc.taobaocdn.com"), qPrintable(cookies.join(" | ")));
    for (const QString& c : cookies)
        QVERIFY2(!c.startsWith("dsc.") || !c.contains("cna"), qPrintable(c));
    // A later job starts afresh: the cookies of a run are the run's.
    core.Links()->Clear();
    core.Table()->ResetGrid();
    m_sim->ClearRequests();
    QCOMPARE(search(core, {itemLink("2")}).Count, 1);
    for (const TSimRequest& r : m_sim->Requests())
        QCOMPARE(r.Header("Cookie"), QByteArray());
}

void TestGates::sellerCookiesReachTheMarketplaceOnly() {
    // The seller's cookie file (named in service.ini, relative to the working folder): its
    // marketplace cookies go with every request to the marketplace, with the profile's fixed cookie
    // in one header; its other cookies go nowhere; the log names the file, never a value.
    QFile out(m_env->File("cookies.txt"));
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write("# Netscape HTTP Cookie File\n"
              "#HttpOnly_.taobao.com\tTRUE\t/\tFALSE\t0\tcookie2\tsession7\n"
              ".example.com\tTRUE\t/\tFALSE\t0\tother\tnever\n");
    out.close();
    // The cookie file is named relative to the environment's folder; CookiePage adds fixed=1 to
    // the marketplace requests.
    m_env->WriteServiceIni("[service]\nCookieFile=cookies.txt\nCookiePage=fixed=1\n");
    serveItem("1", "甲");
    TAppCore& core = m_env->Core();
    // The path is resolved to an absolute one against the environment folder before any run.
    QCOMPARE(core.CookieFilePath(), QDir(m_env->Dir()).absoluteFilePath("cookies.txt"));
    QSignalSpy log(&core, &TAppCore::logLine);
    QCOMPARE(search(core, {itemLink("1")}).Count, 1);
    bool itemAsked = false;
    for (const TSimRequest& r : m_sim->Requests()) {
        int cookieHeaders = 0;
        // Cookie headers are counted case-insensitively; more than one would mean the file's
        // cookies and the fixed cookie were sent separately instead of joined.
        for (const auto& [name, value] : r.Headers)
            cookieHeaders += name.compare("Cookie", Qt::CaseInsensitive) == 0 ? 1 : 0;
        QVERIFY(cookieHeaders <= 1);
        // The .example.com cookie's value never appears on any request.
        QVERIFY(!r.Header("Cookie").contains("never"));
        if (r.Host == "item.taobao.com") {
            itemAsked = true;
            QVERIFY2(r.Header("Cookie").contains("cookie2=session7"), r.Header("Cookie").constData());
        } else if (!r.Host.endsWith("taobao.com")) {
            QVERIFY2(!r.Header("Cookie").contains("session7"), r.Host.constData());
        }
    }
    QVERIFY(itemAsked);
    QStringList lines;
    for (const auto& args : log)
        lines.append(args.first().toString());
    // The log counts one marketplace cookie: the example.com line is read but not counted.
    QVERIFY2(lines.join('\n').contains("cookies.txt 中淘宝、天猫、1688 的 1 个 cookie"),
             qPrintable(lines.join('\n')));
    QVERIFY(!lines.join('\n').contains("session7"));
}

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestGates)
#include "test_gates.moc"
