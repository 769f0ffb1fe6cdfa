/*
 * Tests the HTTP client against an in-process market simulator: each test routes paths on the
 * simulator, makes requests through THttpClient's fetch profiles, then checks both the returned
 * text and the requests the simulator recorded. init builds a fresh environment with no proxy and
 * writes a service ini whose hosts and cookies feed the profiles' headers, and cleanup destroys
 * it, so routes and recorded requests never carry from one test to the next. Further groups cover
 * charset decoding, timeouts and size limits, scheme and address refusals while a TPageAddresses
 * scope is alive, the host and address classifiers, proxy choice from environment variables, and
 * the TFanOut worker pool's ordering, bounds and failure propagation. Tests that set http_proxy or
 * no_proxy unset them before their comparisons, because a failing QCOMPARE returns at once and
 * would otherwise leave the variable set for later tests.
 */
#include "marketsim.h"
#include "testenv.h"

#include "platform/paths.h"
#include "web/fanout.h"
#include "web/httpclient.h"
#include "web/netaddress.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostInfo>
#include <QStringEncoder>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <stdexcept>

namespace {

using THeaderList = QList<std::pair<QByteArray, QByteArray>>;

// The headers a request carried, without the transport's own Host (unless the profile set it)
// and Content-Length.
THeaderList sentHeaders(const TSimRequest& r, bool keepHost) {
    THeaderList out;
    for (const auto& h : r.Headers) {
        // Compared case-insensitively, so a transport writing the name in another case is still
        // dropped; the length depends on the body and is checked separately for POST rows.
        if (h.first.compare("Content-Length", Qt::CaseInsensitive) == 0)
            continue;
        // keepHost is the row's setsHost column: only profiles that send their own Host, such as
        // HGetTextLib with the ini's DetailDataHost, keep it in the compared list, at the position
        // it was sent.
        if (!keepHost && h.first.compare("Host", Qt::CaseInsensitive) == 0)
            continue;
        // Order is kept, so comparing the lists checks header order as well as names and values.
        out.append(h);
    }
    return out;
}

QByteArray gbk(const QString& text) {
    // Gives the bytes a server declaring GBK would send; the decoding tests feed these to the
    // client and expect the original QString back.
    QStringEncoder encoder("GBK");
    return encoder.encode(text);
}

// Expected header values, compared byte for byte with what the profiles send; BrowserB is expected
// only from Htaobao_curl_detail, BrowserA from the other profiles that send a User-Agent.
const QByteArray BrowserA = "Mozilla/5.0 (Windows NT 6.1; rv:19.0) Gecko/20100101 Firefox/19.0";
const QByteArray BrowserB = "Mozilla/5.0 (X11; Ubuntu; Linux x86_64; rv:23.0) Gecko/20100101 Firefox/23.0";
const QByteArray PageAccept = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
const QByteArray LanguageList = "zh-cn,zh;q=0.8,en-us;q=0.5,en;q=0.3";

} // namespace

// QTest runs each private slot as a test, calling init before and cleanup after each one; a slot
// named with _data supplies the rows its namesake fetches with QFETCH.
class TestHttp : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void profileHeaders_data();
    void profileHeaders();
    void emptyCookieSendsNoCookieHeader();
    void postSendsTheFormAsUtf8();
    void redirects();
    void errorPagesAreText_data();
    void errorPagesAreText();
    void decoding_data();
    void decoding();
    void oneClientReadsRepliesInTurn();
    void unreachable_data();
    void unreachable();
    void silentServerTimesOut();
    void onlyTheWebIsReached_data();
    void onlyTheWebIsReached();
    void limitsEndRequests();
    void utf16Body();
    void textFileIsTrimmed();
    void proxyVariablesAreHonoured();
    void fixtureFilesByHostAndPath();
    void nonGlobalHosts_data();
    void nonGlobalHosts();
    void addressRule_data();
    void addressRule();
    void pageAddressesStayOffThisMachine_data();
    void pageAddressesStayOffThisMachine();
    void pageAddressRedirectedHomeIsRefused();
    void pageAddressesNeverConnect_data();
    void pageAddressesNeverConnect();
    void pageHostsThroughAProxy_data();
    void pageHostsThroughAProxy();
    void fanOutTakesResultsInOrder();
    void fanOutRunsNoFurtherAheadThanItsBound();
    void fanOutKeepsToItsLimits_data();
    void fanOutKeepsToItsLimits();
    void fanOutStopsAndCarriesFailuresBack();
    void proxyChoice_data();
    void proxyChoice();

  private:
    // Owns the simulator and the work directory for one test; m_sim points into it and is valid
    // only between init and cleanup.
    std::unique_ptr<TTestEnvironment> m_env;
    TMarketSim* m_sim = nullptr;
    // Builds an absolute address on the simulator, e.g. url("/p") gives the origin followed by /p;
    // the Count checks show the origin host is 127.0.0.1.
    QString url(const QString& path) const { return m_sim->Origin() + path; }
};

void TestHttp::init() {
    // Requests in these tests go straight to the simulator.
    m_env = std::make_unique<TTestEnvironment>(TTestEnvironment::TProxy::None);
    m_sim = &m_env->Sim();
    m_env->WriteServiceIni(
        "[service]\nDetailDataHost=detailskip.example\nItemHost=item.example\nDetailPageHost=hws.example\n"
        "HomePage=http://www.example/\nCookieLib=cna=lib; t=1\nCookieNew=cna=new\nCookiePage=isg=page\n"
        "CookieDetail=mall_fp_ab=detail\n");
}

void TestHttp::cleanup() {
    // Destroying the environment after every test also stops the simulator, so the next init
    // starts with no routes and an empty request log.
    m_env.reset();
}

void TestHttp::profileHeaders_data() {
    // Each row names a profile, the method it must use, whether its own Host header is kept in the
    // comparison, and the exact headers it must send, in order.
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<bool>("setsHost");
    QTest::addColumn<THeaderList>("headers");
    QTest::newRow("HGetText") << "HGetText" << QByteArray("GET") << false
                              << THeaderList{{"Accept-Language", "zh-cn"},
                                             {"Content-Type", "text/html; charset=UTF-8"}};
    QTest::newRow("HGetTextNew") << "HGetTextNew" << QByteArray("GET") << false
                                 << THeaderList{{"User-Agent", BrowserA},
                                                {"Accept", PageAccept},
                                                {"Accept-Language", LanguageList},
                                                {"Cookie", "cna=new"},
                                                {"Connection", "keep-alive"}};
    QTest::newRow("HGetTextPage") << "HGetTextPage" << QByteArray("GET") << false
                                  << THeaderList{{"User-Agent", BrowserA},
                                                 {"Accept", PageAccept},
                                                 {"Accept-Language", LanguageList},
                                                 {"Cookie", "isg=page"},
                                                 {"Connection", "keep-alive"}};
    QTest::newRow("HGetTextLib") << "HGetTextLib" << QByteArray("GET") << true
                                 << THeaderList{{"Host", "detailskip.example"},
                                                {"User-Agent", BrowserA},
                                                {"Accept", "*/*"},
                                                {"Accept-Language", "zh-CN,zh;q=0.8"},
                                                {"Referer", "http://item.example/item.htm"},
                                                {"Cookie", "cna=lib; t=1"},
                                                {"Connection", "keep-alive"}};
    // The detail profile sends its Accept-Language, Accept-Encoding and Referer values with the
    // double quotes still around them, and the row expects exactly that.
    QTest::newRow("Htaobao_curl_detail (quoted values keep their quotes)")
        << "Htaobao_curl_detail" << QByteArray("POST") << true
        << THeaderList{{"Host", "hws.example"},
                       {"User-Agent", BrowserB},
                       {"Accept", PageAccept},
                       {"Accept-Language", "\"en-Us,en;q=0.5\""},
                       {"Accept-Encoding", "\"deflate\""},
                       {"Referer", "\"http://www.example/\""},
                       {"Cookie", "mall_fp_ab=detail"},
                       {"Connection", "keep-alive"}};
    QTest::newRow("HPost") << "HPost" << QByteArray("POST") << false
                           << THeaderList{
                                  {"Accept-Language", "zh-cn"},
                                  {"Content-Type", "application/x-www-form-urlencoded; charset=UTF-8"}};
    // These two profiles add no header of their own, so after dropping Host and Content-Length
    // nothing is left to compare.
    QTest::newRow("HOpen sends no header") << "HOpen" << QByteArray("GET") << false << THeaderList{};
    QTest::newRow("HGet sends no header") << "HGet" << QByteArray("GET") << false << THeaderList{};
}

void TestHttp::profileHeaders() {
    QFETCH(QString, profile);
    QFETCH(QByteArray, method);
    QFETCH(bool, setsHost);
    QFETCH(THeaderList, headers);
    // The "*" host matches whatever host the request names, so every profile reaches the same
    // route.
    m_sim->Route("*", "/p", TSimResponse::Text("ok"));
    THttpClient tc;
    const QString u = url("/p");
    // Profiles are picked by the row's name; each must return the route's body "ok" in its own
    // result type before the sent request is examined.
    if (profile == u"HGetText")
        QCOMPARE(tc.HGetText(u), "ok");
    else if (profile == u"HGetTextNew")
        QCOMPARE(tc.HGetTextNew(u), "ok");
    else if (profile == u"HGetTextPage")
        QCOMPARE(tc.HGetTextPage(u), "ok");
    else if (profile == u"HGetTextLib")
        QCOMPARE(tc.HGetTextLib(u), "ok");
    else if (profile == u"Htaobao_curl_detail")
        QCOMPARE(tc.Htaobao_curl_detail(u), "ok");
    else if (profile == u"HPost")
        QCOMPARE(tc.HPost(u, QString()), "ok");
    else if (profile == u"HOpen")
        QCOMPARE(tc.HOpen("GET", u).value_or("none"), QByteArray("ok"));
    else
        QCOMPARE(tc.HGet(u), QString(QChar(0x6B6F))); // the bytes "ok" read as UTF-16 are one unit
    // Exactly one recorded request shows the profile made no retry and no second fetch.
    const QList<TSimRequest> requests = m_sim->Requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].Method, method);
    // The list comparison checks names, values and order at once; a profile that adds, drops or
    // reorders a header fails here.
    QCOMPARE(sentHeaders(requests[0], setsHost), headers);
    // HPost is called with a null QString, so its body is empty and the sent length must be the
    // text "0" rather than missing.
    if (method == "POST")
        QCOMPARE(requests[0].Header("Content-Length"), QByteArray("0"));
}

void TestHttp::emptyCookieSendsNoCookieHeader() {
    // An empty work directory holds no service ini, so the cookie settings the profiles read are
    // empty.
    QTemporaryDir dir;
    TPaths::SetWorkDir(dir.path());
    m_sim->Route("*", "/p", TSimResponse::Text("ok"));
    THttpClient tc;
    QCOMPARE(tc.HGetTextNew(url("/p")), "ok");
    QCOMPARE(tc.HGetTextLib(url("/p")), "ok");
    for (const TSimRequest& r : m_sim->Requests())
        QVERIFY(!r.HeaderNames().contains("Cookie"));
    // Points the paths back at the environment's directory, where init wrote the ini, so cleanup
    // and the environment find their own files again.
    TPaths::SetWorkDir(m_env->Dir());
}

void TestHttp::postSendsTheFormAsUtf8() {
    m_sim->Route("*", "/form", TSimResponse::Text("done"));
    THttpClient tc;
    QCOMPARE(tc.HPost(url("/form"), "name=宝贝&x=1"), "done");
    // The form is sent as its raw UTF-8 bytes, e.g. 宝贝 as six bytes, with no percent-encoding
    // added by the client.
    QCOMPARE(m_sim->Requests().first().Body, QString("name=宝贝&x=1").toUtf8());
}

void TestHttp::redirects() {
    // A 302 that carries a body of its own, so a profile that does not follow redirects returns
    // that body.
    m_sim->Route("*", "/old", TSimResponse::Redirect("/new", 302, "moved"));
    m_sim->Route("*", "/new", TSimResponse::Text("target"));
    m_sim->Route("*", "/empty-redirect", TSimResponse::Redirect("/new", 301));
    THttpClient tc;
    // HGetText stops at the redirect and returns its body "moved" instead of the target's text.
    QCOMPARE(tc.HGetText(url("/old")), "moved");
    // A redirect with no body gives the empty string, not "error": the reply arrived, it simply
    // had nothing in it.
    QCOMPARE(tc.HGetText(url("/empty-redirect")), "");
    QCOMPARE(tc.HGetTextNew(url("/old")), "moved");
    // Zero requests for /new proves neither text profile followed the Location header.
    QCOMPARE(m_sim->Count("127.0.0.1", "/new"), 0);
    // HOpen follows the redirect, so it returns the target's body and the simulator then counts
    // one request for /new.
    QCOMPARE(tc.HOpen("GET", url("/old")).value_or("none"), QByteArray("target"));
    QCOMPARE(m_sim->Count("127.0.0.1", "/new"), 1);
}

void TestHttp::errorPagesAreText_data() {
    QTest::addColumn<int>("status");
    QTest::newRow("404") << 404;
    QTest::newRow("500") << 500;
}

void TestHttp::errorPagesAreText() {
    QFETCH(int, status);
    // The error status comes with a real UTF-8 body, which the client must hand back rather than
    // turning the reply into "error".
    m_sim->Route("*", "/bad", TSimResponse::Text("<h1>坏了</h1>", "UTF-8", status));
    THttpClient tc;
    // An HTTP error status is still an answer: both text profiles decode it like any page, and
    // HOpen returns its raw bytes.
    QCOMPARE(tc.HGetText(url("/bad")), "<h1>坏了</h1>");
    QCOMPARE(tc.HGetTextLib(url("/bad")), "<h1>坏了</h1>");
    QCOMPARE(tc.HOpen("GET", url("/bad")).value_or("none"), QString("<h1>坏了</h1>").toUtf8());
}

namespace {

// Text as UTF-16 little-endian bytes, without a byte-order mark: only a declared charset reads it.
QByteArray utf16le(const QString& text) {
    // Each UTF-16 unit becomes two bytes, so the result is twice the QString's length, with no
    // byte-order mark in front.
    return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

} // namespace

void TestHttp::decoding_data() {
    // Each row gives the Content-Type to send (empty sends none), the body bytes and the text the
    // client must decode them to.
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("text");
    const QString chinese = "<title>男装夹克-淘宝网</title>";
    QTest::newRow("declared GBK") << QByteArray("text/html; charset=GBK") << gbk(chinese) << chinese;
    // 喆 has no gb2312 code, so the row passes only if a gb2312 declaration is decoded with the
    // wider GBK table.
    QTest::newRow("declared gb2312 with a character only GBK has")
        << QByteArray("text/html;charset=gb2312") << gbk("喆") << "喆";
    QTest::newRow("declared UTF-8") << QByteArray("text/html; charset=UTF-8") << chinese.toUtf8() << chinese;
    QTest::newRow("declared in quotes")
        << QByteArray("text/html; charset=\"utf-8\"") << chinese.toUtf8() << chinese;
    // The charset parameter must be found regardless of letter case, spaces around the equals sign
    // or single quotes around the value.
    QTest::newRow("declared in other letter case, with blanks and single quotes")
        << QByteArray("text/html; CharSet = 'UTF-16LE'") << utf16le(chinese) << chinese;
    // x-charsets contains the word charset but is no parameter of that name; the parser must skip
    // it and read the real declaration after it.
    QTest::newRow("a word with charset in it before the declaration")
        << QByteArray("text/html; x-charsets; charset=utf-16le") << utf16le(chinese) << chinese;
    // With no charset in the header, the client must read one from a meta tag inside the bytes
    // before decoding the rest.
    QTest::newRow("undeclared, a meta charset in the page")
        << QByteArray("text/html") << gbk("<meta charset=\"gbk\">" + chinese)
        << "<meta charset=\"gbk\">" + chinese;
    QTest::newRow("undeclared, an http-equiv meta")
        << QByteArray("text/html")
        << gbk("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\" />" + chinese)
        << "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\" />" + chinese;
    // No header at all: the body is valid UTF-8, so it is read as UTF-8.
    QTest::newRow("undeclared, valid UTF-8") << QByteArray() << chinese.toUtf8() << chinese;
    // No header and bytes that are not valid UTF-8: the client must fall back to GBK to get the
    // text back.
    QTest::newRow("undeclared, not UTF-8: GBK") << QByteArray() << gbk(chinese) << chinese;
}

void TestHttp::decoding() {
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QString, text);
    TSimResponse r;
    // An empty column means the reply carries no Content-Type header at all, leaving the client to
    // guess.
    if (!contentType.isEmpty())
        r.Headers.append(std::pair<QByteArray, QByteArray>("Content-Type", contentType));
    r.Body = body;
    m_sim->Route("*", "/page", r);
    THttpClient tc;
    QCOMPARE(tc.HGetText(url("/page")), text);
}

void TestHttp::oneClientReadsRepliesInTurn() {
    // One client keeps the room of its replies, also across a page fetched undecoded while other
    // requests are made (a sequential search): each reply must still come out whole and alone,
    // whatever came before it, and no text may keep the room of a longer one.
    const QString longChinese = QString("<p>男装夹克，春秋款</p>").repeated(20000);
    // 17 characters repeated 15000 times gives 255000 ASCII characters, served as UTF-8.
    const QString longAscii = QString("<p>plain text</p>").repeated(15000);
    const QString shortText = "var desc='<p>短</p>';";
    // 300000 bytes with no Content-Type, fetched raw through HOpen and compared byte for byte.
    const QByteArray picture(300000, '\x7f');
    // An empty charset sends no Content-Type header, as for the picture.
    auto route = [this](const QString& path, const QByteArray& charset, const QByteArray& body) {
        TSimResponse r;
        if (!charset.isEmpty())
            r.Headers.append({"Content-Type", "text/html; charset=" + charset});
        r.Body = body;
        m_sim->Route("*", path, r);
    };
    route("/long-gbk", "GBK", gbk(longChinese));
    route("/long-utf8", "UTF-8", longAscii.toUtf8());
    route("/short", "GBK", gbk(shortText));
    route("/picture", {}, picture);
    THttpClient tc;
    struct TStep {
        const char* path;
        // Each step is one fetch: a file by HOpen, a text decoded at once, or a text fetched
        // undecoded and decoded only after another request.
        QString text;   // empty: a file
        bool undecoded; // fetched undecoded, a short text fetched before it is decoded
    };
    // The order alternates long, short, raw and undecoded fetches so every kind of reply follows a
    // longer or different one on the same client.
    const TStep steps[] = {
        {"/long-gbk", longChinese, false}, {"/short", shortText, true},      {"/long-utf8", longAscii, true},
        {"/long-gbk", longChinese, true},  {"/picture", {}, false},          {"/long-utf8", longAscii, false},
        {"/short", shortText, false},      {"/long-gbk", longChinese, true}, {"/short", shortText, true},
    };
    for (const TStep& step : steps) {
        if (step.undecoded) {
            // The reply is held undecoded while the same client makes another request, which must
            // not disturb the bytes held in it.
            THttpClient::TUndecodedText reply = tc.HGetTextUndecoded(url(step.path));
            QVERIFY(reply.Answered);
            // The interleaved fetch of /short must itself come out whole even though an undecoded
            // reply is still outstanding.
            QCOMPARE(tc.HGetText(url("/short")), shortText);
            const QString text = tc.DecodeText(std::move(reply));
            QVERIFY2(text == step.text, step.path);
            // Capacity may exceed length by an eighth plus 16: the 20-character short text allows
            // 38, so a buffer still sized for a 300000-character page fails this.
            QVERIFY2(text.capacity() <= text.size() + text.size() / 8 + 16, step.path);
            continue;
        }
        // An empty text marks the picture step, read raw.
        if (step.text.isEmpty()) {
            const TResult<QByteArray> bytes = tc.HOpen("GET", url(step.path));
            QVERIFY(bytes.ok());
            QCOMPARE(bytes->size(), picture.size());
            QVERIFY(*bytes == picture);
            continue;
        }
        const QString text = tc.HGetText(url(step.path));
        QVERIFY2(text == step.text, step.path);
        // Same bound for texts decoded at once, e.g. 255000 characters may use at most 286891
        // units of capacity.
        QVERIFY2(text.capacity() <= text.size() + text.size() / 8 + 16, step.path);
    }
}

void TestHttp::unreachable_data() {
    // Four ways a request can fail before any HTTP reply: an unresolvable name, a closed port, an
    // empty address and an address with no scheme.
    QTest::addColumn<QString>("address");
    QTest::newRow("a host that cannot be resolved") << "http://nonexistent.invalid/item.htm";
    QTest::newRow("nothing listening") << "http://127.0.0.1:1/";
    QTest::newRow("not an address") << "";
    QTest::newRow("no scheme") << "127.0.0.1:1/item.htm";
}

void TestHttp::unreachable() {
    QFETCH(QString, address);
    // Short limits, so a machine whose name server does not answer still ends each request soon.
    TRequestLimits timeouts;
    timeouts.ResolveMs = 2000;
    timeouts.ConnectMs = 2000;
    THttpClient tc(timeouts);
    // Each profile reports failure in its own way: the text profiles and HGetTextFileStr return
    // "error", HPost, HGet and HGetN return an empty string, and HOpen a failed result.
    QCOMPARE(tc.HGetText(address), "error");
    QCOMPARE(tc.HGetTextNew(address), "error");
    QCOMPARE(tc.HGetTextLib(address), "error");
    QCOMPARE(tc.HGetTextPage(address), "error");
    QCOMPARE(tc.Htaobao_curl_detail(address), "error");
    QCOMPARE(tc.HPost(address, "a=1"), "");
    QCOMPARE(tc.HGet(address), "");
    QCOMPARE(tc.HGetN(address), "");
    QVERIFY(!tc.HOpen("GET", address).ok());
    QCOMPARE(tc.HGetTextFileStr(address), "error");
}

void TestHttp::silentServerTimesOut() {
    TSimResponse silent;
    // A route the simulator never answers, so only a client timeout can end the request.
    silent.Silent = true;
    m_sim->Route("*", "/silent", silent);
    TSimResponse slow;
    slow.Body = "slow but steady";
    // One byte every 50 ms: the 15-byte body takes about 750 ms, yet no single gap approaches the
    // one-second receive limit.
    slow.TrickleMs = 50;
    m_sim->Route("*", "/slow", slow);
    TRequestLimits shortTimeouts;
    shortTimeouts.SendMs = 1000;
    shortTimeouts.ReceiveMs = 1000;
    // Only the send and receive limits are shortened; the others keep their defaults.
    THttpClient tc(shortTimeouts);
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(tc.HGetText(url("/silent")), "error");
    // The ten-second bound is far above the one-second limit, so only a request that ignored the
    // limit fails here.
    QVERIFY2(timer.elapsed() < 10000, "the receive timeout did not end the request");
    // HOpen is held to the same receive limit and reports failure as a failed result.
    QVERIFY(!tc.HOpen("GET", url("/silent")).ok());
    // A reply that keeps arriving is not cut off.
    QCOMPARE(tc.HGetText(url("/slow")), "slow but steady");
}

void TestHttp::utf16Body() {
    TSimResponse r;
    // Eight bytes read as UTF-16 little-endian give h, i, a zero unit and x; HGet returns only
    // "hi", so the text stops at the zero unit.
    r.Body = QByteArray("h\0i\0\0\0x\0", 8);
    m_sim->Route("*", "/u16", r);
    // Five bytes give two whole units, o and k, with the trailing ! left over.
    r.Body = QByteArray("o\0k\0!", 5); // an odd last byte is ignored
    m_sim->Route("*", "/odd", r);
    THttpClient tc;
    QCOMPARE(tc.HGet(url("/u16")), "hi");
    QCOMPARE(tc.HGetN(url("/odd")), "ok");
}

void TestHttp::textFileIsTrimmed() {
    TSimResponse r;
    // Blank lines and spaces before the GBK-encoded address and a line break after it, all of
    // which HGetTextFileStr must strip.
    r.Body = "\r\n\r\n  " + gbk("http://www.example/欢迎.htm") + "\r\n";
    m_sim->Route("*", "/welcome.txt", r);
    // Redirect's default status, which HGetTextFileStr follows to reach the same file.
    m_sim->Route("*", "/moved.txt", TSimResponse::Redirect("/welcome.txt"));
    THttpClient tc;
    QCOMPARE(tc.HGetTextFileStr(url("/welcome.txt")), "http://www.example/欢迎.htm");
    QCOMPARE(tc.HGetTextFileStr(url("/moved.txt")), "http://www.example/欢迎.htm");
}

void TestHttp::proxyVariablesAreHonoured() {
    // A route under a named host: the simulator reaches it only as a proxy, since that name is not
    // looked up to the simulator's address.
    m_sim->Route("item.taobao.com", "/item.htm?id=1", TSimResponse::Text("item one"));
    // Set before the client is made; the requests below show the client honours it for plain http
    // addresses.
    qputenv("http_proxy", m_sim->Origin().toLatin1());
    THttpClient tc;
    const QString viaProxy = tc.HGetText("http://item.taobao.com/item.htm?id=1");
    // Set after the first fetch, and the second fetch reads it: the exempt host goes direct to
    // port 1, where nothing listens.
    qputenv("no_proxy", "item.taobao.com");
    const QString bypassed = tc.HGetText("http://item.taobao.com:1/item.htm?id=1");
    // Unset before any comparison so a failed check cannot leave either variable set for the tests
    // that follow.
    qunsetenv("http_proxy");
    qunsetenv("no_proxy");
    QCOMPARE(viaProxy, "item one");
    // The one recorded request came in proxy form and named the item host, not the simulator's own
    // address.
    QCOMPARE(m_sim->Requests().first().ViaProxy, true);
    QCOMPARE(m_sim->Requests().first().Host, QByteArray("item.taobao.com"));
    QCOMPARE(bypassed, "error"); // no_proxy: straight to a port where nothing listens
    // Only one request reached the simulator, so the exempt request never went through the proxy.
    QCOMPARE(m_sim->Requests().size(), 1);
}

void TestHttp::fixtureFilesByHostAndPath() {
    QTemporaryDir pages;
    QVERIFY(QDir(pages.path()).mkpath("shop"));
    QFile page(pages.filePath("shop/list.htm"));
    QVERIFY(page.open(QIODevice::WriteOnly));
    page.write(gbk("<p>店铺</p>"));
    page.close();
    // Files under the directory are served for that host, by path with the query left off, using
    // the given Content-Type.
    m_sim->ServeDir("shop.taobao.com", pages.path(), "text/html; charset=GBK");
    qputenv("http_proxy", m_sim->Origin().toLatin1());
    THttpClient tc;
    // Found through the proxy as shop/list.htm under the directory; the ?x=1 query does not change
    // the file chosen.
    const QString found = tc.HGetText("http://shop.taobao.com/shop/list.htm?x=1");
    const QString otherHost = tc.HGetText("http://other.taobao.com/shop/list.htm");
    // A path climbing out of the directory must not reach a file outside it.
    const QString outside = tc.HGetText("http://shop.taobao.com/../secret");
    qunsetenv("http_proxy");
    QCOMPARE(found, "<p>店铺</p>");
    // The simulator's 404 page comes back as text, like any error page, rather than as "error".
    QVERIFY(otherHost.contains("404"));
    QVERIFY(outside.contains("404"));
}

void TestHttp::onlyTheWebIsReached_data() {
    // {port} is replaced by a local listener's port and {origin} by the simulator's origin before
    // use.
    QTest::addColumn<QString>("address");
    // Redirect rows start at a plain http address on the simulator, whose route sends the client
    // to a non-web scheme.
    QTest::addColumn<bool>("redirect"); // only the profiles that follow redirects go on
    QTest::newRow("a local file") << "file:///etc/passwd" << false;
    QTest::newRow("a local file, upper case") << "FILE:///etc/hostname" << false;
    QTest::newRow("gopher to a local service") << "gopher://127.0.0.1:{port}/_hello" << false;
    QTest::newRow("dict to a local service") << "dict://127.0.0.1:{port}/d:x" << false;
    QTest::newRow("a redirect to a local file") << "{origin}/to-file" << true;
    QTest::newRow("a redirect to a local service") << "{origin}/to-gopher" << true;
}

void TestHttp::onlyTheWebIsReached() {
    QFETCH(QString, address);
    QFETCH(bool, redirect);
    // A local service that must never hear from the program.
    QTcpServer service;
    // Listens on loopback; any connection to it means a request escaped to a scheme other than
    // http.
    QVERIFY(service.listen(QHostAddress::LocalHost));
    const QString port = QString::number(service.serverPort());
    m_sim->Route("*", "/to-file", TSimResponse::Redirect("file:///etc/passwd"));
    m_sim->Route("*", "/to-gopher",
                 TSimResponse::Redirect(("gopher://127.0.0.1:" + port + "/_x").toLatin1()));
    // Both placeholders are filled here, since the port is known only after the listener starts.
    address.replace("{port}", port).replace("{origin}", m_sim->Origin());
    THttpClient tc;
    // For redirect rows the first hop is a normal web reply, so HGetText returns the redirect's
    // empty body; for the others no request is made at all.
    QCOMPARE(tc.HGetText(address), redirect ? "" : "error"); // a redirect's own (empty) body
    QCOMPARE(tc.HGet(address), "");
    QVERIFY(!tc.HOpen("GET", address).ok());
    QCOMPARE(tc.HGetTextFileStr(address), "error");
    // No connection within 200 ms shows that none of the four calls, nor any followed redirect,
    // reached the local service.
    QVERIFY(!service.waitForNewConnection(200));
}

void TestHttp::limitsEndRequests() {
    TSimResponse trickle;
    trickle.Body = QByteArray(100, 'x');
    // 100 bytes at one per 100 ms take about ten seconds, far past the 1.5-second total limit.
    trickle.TrickleMs = 100; // ten bytes a second: never idle long enough for the idle timeout
    m_sim->Route("*", "/trickle", trickle);
    TSimResponse big;
    // 3 << 20 is 3 MiB, above both the 1 MiB page limit and the 2 MiB file limit.
    big.Body = QByteArray(3 << 20, 'x');
    m_sim->Route("*", "/big", big);
    // Without a length header the client learns the size only while reading, so the limit must be
    // enforced on the bytes received.
    big.NoLength = true; // the size is seen only as the bytes arrive
    m_sim->Route("*", "/endless", big);
    TRequestLimits limits;
    limits.TotalMs = 1500;
    limits.MaxPageBytes = 1 << 20;
    // HOpen is held to this file limit; its error detail is expected to name it as 2 MB.
    limits.MaxFileBytes = 2 << 20;
    THttpClient tc(limits);
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(tc.HGetText(url("/trickle")), "error");
    QVERIFY2(timer.elapsed() < 6000, "the deadline did not end the request");
    // A reply cut off by the deadline is reported as NoReply, while an oversized reply below is
    // BadReply.
    QCOMPARE(tc.LastError().Code, TErrc::NoReply);
    for (const char* path : {"/big", "/endless"}) {
        // HGetText is held to the 1 MiB page limit and fails on both the announced and the
        // unannounced size.
        QCOMPARE(tc.HGetText(url(path)), "error");
        QCOMPARE(tc.LastError().Code, TErrc::BadReply);
        QVERIFY(!tc.HOpen("GET", url(path)).ok());
        QCOMPARE(tc.LastError().Code, TErrc::BadReply);
        QVERIFY(tc.LastError().Detail.contains("2 MB"));
    }
    // Within the limits the same client still works.
    m_sim->Route("*", "/small", TSimResponse::Text("fine"));
    // The client that failed on the limits still completes a small request, so the failures left
    // no state behind.
    QCOMPARE(tc.HGetText(url("/small")), "fine");
}

void TestHttp::nonGlobalHosts_data() {
    // Each row is a host as it might appear in a link, and whether IsNonGlobalHost must refuse it.
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("refused");
    QTest::newRow("localhost") << "localhost" << true;
    QTest::newRow("LOCALHOST.") << "LOCALHOST." << true;
    QTest::newRow("a subdomain of localhost") << "shop.localhost" << true;
    QTest::newRow("localhost.localdomain") << "localhost.localdomain" << true;
    QTest::newRow("ip6-localhost") << "ip6-localhost" << true;
    QTest::newRow("ip6-loopback") << "ip6-loopback" << true;
    QTest::newRow("empty") << "" << true;
    QTest::newRow("loopback") << "127.0.0.1" << true;
    QTest::newRow("loopback, elsewhere in 127/8") << "127.45.6.7" << true;
    // Short and numeric forms that resolvers accept: 127.1, 2130706433 (127 × 2^24 + 1), 0x7f and
    // octal 0177 all mean 127.0.0.1.
    QTest::newRow("loopback in short form") << "127.1" << true;
    QTest::newRow("loopback as one number") << "2130706433" << true;
    QTest::newRow("loopback in hexadecimal") << "0x7f.0.0.1" << true;
    QTest::newRow("loopback in octal") << "0177.0.0.01" << true;
    QTest::newRow("loopback in full-width digits") << "１２７．０．０．１" << true;
    QTest::newRow("loopback with ideographic full stops") << "127。0。0。1" << true;
    QTest::newRow("localhost in full-width letters") << "ｌｏｃａｌｈｏｓｔ" << true;
    QTest::newRow("cloud metadata (carrier-grade NAT)") << "100.100.100.200" << true;
    QTest::newRow("link-local (cloud metadata)") << "169.254.169.254" << true;
    QTest::newRow("IPv6 loopback") << "[::1]" << true;
    QTest::newRow("IPv6 link-local with zone") << "[fe80::1%25eth0]" << true;
    QTest::newRow("IPv6 site-local") << "[fec0::1]" << true;
    QTest::newRow("IPv4-mapped loopback") << "[::ffff:127.0.0.1]" << true;
    QTest::newRow("a marketplace host") << "img.alicdn.com" << false;
    // Starts like a loopback address but ends in a domain, so it is a name and not refused.
    QTest::newRow("a name made of digits and letters") << "127.0.0.1.example.com" << false;
    QTest::newRow("a public address") << "140.205.94.189" << false;
    QTest::newRow("a public address in full-width digits") << "１４０．２０５．９４．１８９" << false;
    QTest::newRow("a public IPv6 address") << "[2400:3200::1]" << false;
    // 4294967296 is 2^32, one past the largest IPv4 address, so it is taken as a name rather than
    // an address.
    QTest::newRow("too large to be an address") << "4294967296" << false;
    QTest::newRow("an internationalised name") << "淘宝.example" << false;
}

void TestHttp::nonGlobalHosts() {
    QFETCH(QString, host);
    QFETCH(bool, refused);
    // AsciiHost must produce a result for every row, including the empty host and the
    // internationalised name.
    const std::optional<QString> ascii = AsciiHost(host);
    QVERIFY(ascii);
    // The normalised host must be pure ASCII, so full-width and other Unicode forms reach
    // IsNonGlobalHost converted.
    for (const QChar c : *ascii)
        QVERIFY(c.unicode() < 0x80);
    QCOMPARE(IsNonGlobalHost(*ascii), refused);
}

void TestHttp::addressRule_data() {
    // Each row is an IP literal and whether IsNonGlobalAddress must refuse it.
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("refused");
    // Each refused range by its first and last address, with a public neighbour beside it.
    const struct {
        const char* first;
        const char* last;
        const char* neighbour;
    } ranges[] = {
        {"0.0.0.0", "0.255.255.255", "1.0.0.0"},
        {"10.0.0.0", "10.255.255.255", "11.0.0.0"},
        {"100.64.0.0", "100.127.255.255", "100.128.0.0"},
        {"127.0.0.0", "127.255.255.255", "128.0.0.0"},
        {"169.254.0.0", "169.254.255.255", "169.255.0.0"},
        {"172.16.0.0", "172.31.255.255", "172.32.0.0"},
        {"192.0.0.0", "192.0.0.255", "192.0.1.0"},
        {"192.0.2.0", "192.0.2.255", "192.0.3.0"},
        {"192.168.0.0", "192.168.255.255", "192.169.0.0"},
        {"198.18.0.0", "198.19.255.255", "198.20.0.0"},
        {"198.51.100.0", "198.51.100.255", "198.51.101.0"},
        {"203.0.113.0", "203.0.113.255", "203.0.114.0"},
        {"224.0.0.0", "239.255.255.255", "223.255.255.255"},
        {"240.0.0.0", "255.255.255.255", "223.255.255.254"},
        {"::", "::", "::1:0:0:0"},
        {"::1", "::1", "::1:0:0:1"},
        {"64:ff9b:1::", "64:ff9b:1:ffff:ffff:ffff:ffff:ffff", "64:ff9b:2::"},
        {"100::", "100::ffff:ffff:ffff:ffff", "100:0:0:1::"},
        {"2001:db8::", "2001:db8:ffff:ffff:ffff:ffff:ffff:ffff", "2001:db9::"},
        {"fc00::", "fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "fbff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
        {"fe80::", "febf:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "fe7f:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
        {"fec0::", "feff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "2400:3200::1"},
        {"ff00::", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "fe00::1"},
    };
    // Three rows per range: 14 IPv4 and 9 IPv6 ranges give 69 rows before the carried forms.
    for (const auto& r : ranges) {
        QTest::addRow("%s (first)", r.first) << r.first << true;
        QTest::addRow("%s (last)", r.last) << r.last << true;
        QTest::addRow("%s (neighbour)", r.neighbour) << r.neighbour << false;
    }
    // An IPv4 address carried in IPv6 counts as itself, in each form that carries one.
    const struct {
        const char* form;
        const char* pattern; // %1: the IPv4 address, %2: its two 16-bit groups in hexadecimal
    } forms[] = {
        {"IPv4-mapped", "::ffff:%1"}, {"IPv4-translated", "::ffff:0:%1"},
        {"IPv4-compatible", "::%1"},  {"NAT64", "64:ff9b::%1"},
        {"6to4", "2002:%2::1"},
    };
    const struct {
        const char* v4;
        const char* groups;
        bool refused;
    } carried[] = {{"127.0.0.1", "7f00:1", true},
                   {"10.1.2.3", "a01:203", true},
                   {"100.100.100.200", "6464:64c8", true},
                   {"192.168.1.1", "c0a8:101", true},
                   {"140.205.94.189", "8ccd:5ebd", false}};
    for (const auto& f : forms)
        for (const auto& c : carried)
            QTest::addRow("%s %s", f.form, c.v4) << QString::fromLatin1(f.pattern)
                                                        .replace(QLatin1String("%1"), QLatin1String(c.v4))
                                                        .replace(QLatin1String("%2"), QLatin1String(c.groups))
                                                 << c.refused;
}

void TestHttp::addressRule() {
    QFETCH(QString, address);
    QFETCH(bool, refused);
    // Every row must parse as an IP literal; a parse failure reports the address text rather than
    // a verdict.
    const std::optional<TIpAddress> ip = IpLiteral(address);
    QVERIFY2(ip, qPrintable(address));
    QCOMPARE(IsNonGlobalAddress(*ip), refused);
}

void TestHttp::pageAddressesStayOffThisMachine_data() {
    // The placeholder is filled with the simulator's port, so a request that got through would be
    // recorded.
    QTest::addColumn<QString>("address"); // {port}: the simulator's
    QTest::addColumn<bool>("reachable");  // whether the seller may fetch it as a link of their own
    QTest::newRow("127.0.0.1") << "http://127.0.0.1:{port}/secret" << true;
    QTest::newRow("localhost") << "http://localhost:{port}/secret" << true;
    QTest::newRow("loopback as one number") << "http://2130706433:{port}/secret" << true;
    QTest::newRow("[::1]") << "http://[::1]:{port}/secret" << false;
    QTest::newRow("10.x") << "http://10.0.0.1:{port}/secret" << false;
    QTest::newRow("192.168.x") << "http://192.168.0.1:{port}/secret" << false;
    // A name that the resolver gives a loopback address: caught at the connection.
    const QString name = QHostInfo::localHostName();
    const QHostInfo resolved = QHostInfo::fromName(name);
    // Added only where the machine's own name resolves first to an IPv4 loopback address, so the
    // row set differs between machines.
    if (!name.isEmpty() && !resolved.addresses().isEmpty() && resolved.addresses().first().isLoopback() &&
        resolved.addresses().first().protocol() == QAbstractSocket::IPv4Protocol)
        QTest::newRow("this machine's name") << "http://" + name + ":{port}/secret" << true;
}

void TestHttp::pageAddressesStayOffThisMachine() {
    QFETCH(QString, address);
    QFETCH(bool, reachable);
    m_sim->Route("*", "/secret", TSimResponse::Text("the seller's own service"));
    address.replace("{port}", QString::number(m_sim->Port()));
    THttpClient tc;
    // A link the seller typed reaches it.
    if (reachable)
        QCOMPARE(tc.HGetText(address), "the seller's own service");
    // Requests recorded so far, to show that none are added while the page marking is in force.
    const qsizetype before = m_sim->Requests().size();
    {
        // While this object lives, the client treats addresses as taken from a page and refuses
        // ones on this machine or a private network.
        const TPageAddresses fromPage(tc);
        QCOMPARE(tc.HGetText(address), "error");
        QCOMPARE(tc.LastError().Code, TErrc::Refused);
        QVERIFY(!tc.HOpen("GET", address).ok());
        QCOMPARE(tc.LastError().Code, TErrc::Refused);
        // A refusal carries a detail naming why, not only the code.
        QVERIFY(!tc.LastError().Detail.isEmpty());
    }
    // An unchanged count proves the refusal came before any connection to the simulator.
    QCOMPARE(m_sim->Requests().size(), before);
    // The marking ends with its scope.
    if (reachable)
        QCOMPARE(tc.HGetText(address), "the seller's own service");
}

void TestHttp::pageAddressRedirectedHomeIsRefused() {
    // A public picture host (played by the simulator as a proxy) sends the program home.
    const QString home = m_sim->Origin() + "/secret";
    m_sim->Route("*", "/secret", TSimResponse::Text("the seller's own service"));
    // The picture host, reached through the simulator as proxy, redirects back to the simulator's
    // own loopback address.
    m_sim->Route("pics.example.com", "/a.jpg", TSimResponse::Redirect(home.toLatin1()));
    m_sim->Route("pics.example.com", "/b.jpg", TSimResponse::Text("a picture"));
    // Set before the client is made, so every request below goes through the simulator as proxy.
    qputenv("http_proxy", m_sim->Origin().toLatin1());
    THttpClient tc;
    // Outside the page scope the redirect home is followed and the secret is returned.
    TResult<QByteArray> followed = tc.HOpen("GET", "http://pics.example.com/a.jpg");
    const qsizetype afterTyped = m_sim->Requests().size();
    // Placeholders holding an error, overwritten inside the scope; they exist because the
    // comparisons wait until the proxy variable is unset.
    TResult<QByteArray> refused = MakeError(TErrc::Io);
    TResult<QByteArray> publicOne = MakeError(TErrc::Io);
    TError refusal;
    {
        const TPageAddresses fromPage(tc);
        refused = tc.HOpen("GET", "http://pics.example.com/a.jpg");
        // Taken right after the refused call, before the next request can replace the client's
        // last error.
        refusal = tc.LastError();
        publicOne = tc.HOpen("GET", "http://pics.example.com/b.jpg");
    }
    qunsetenv("http_proxy");
    QVERIFY(followed.ok());
    QCOMPARE(*followed, QByteArray("the seller's own service"));
    QVERIFY(!refused.ok());
    QCOMPARE(refusal.Code, TErrc::Refused);
    QCOMPARE(refusal.Detail, QStringLiteral("127.0.0.1"));
    QVERIFY(publicOne.ok());
    QCOMPARE(*publicOne, QByteArray("a picture"));
    // The refused transfer asked the picture host only; the redirect was never sent.
    const QList<TSimRequest> requests = m_sim->Requests().mid(afterTyped);
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests[0].Path, QByteArray("/a.jpg"));
    QCOMPARE(requests[1].Path, QByteArray("/b.jpg"));
}

void TestHttp::pageAddressesNeverConnect_data() {
    // Each row is a host that must be refused before any socket connects, whatever form it takes.
    QTest::addColumn<QString>("host");
    QTest::newRow("127.0.0.1") << "127.0.0.1";
    QTest::newRow("IPv4-mapped loopback") << "[::ffff:127.0.0.1]";
    QTest::newRow("loopback in full-width digits") << "１２７．０．０．１";
    QTest::newRow("loopback with ideographic full stops") << "127。0。0。1";
    QTest::newRow("a name the program resolves to loopback") << "evil.example";
    QTest::newRow("the same in full-width letters") << "ｅｖｉｌ.example";
    // One public and one loopback answer: a single refused address refuses the whole name.
    QTest::newRow("a name with a public and a loopback address") << "mixed.example";
    QTest::newRow("localhost.localdomain") << "localhost.localdomain";
    // A name the program's own lookup does not know but libcurl's does (a name whose answer
    // changed between the two): the address is checked before the socket is made.
    const QString name = QHostInfo::localHostName();
    const QHostInfo resolved = QHostInfo::fromName(name);
    if (!name.isEmpty() && !resolved.addresses().isEmpty() && resolved.addresses().first().isLoopback() &&
        resolved.addresses().first().protocol() == QAbstractSocket::IPv4Protocol)
        QTest::newRow("a name only libcurl resolves, to loopback") << name;
}

void TestHttp::pageAddressesNeverConnect() {
    QFETCH(QString, host);
    // A local service that must not even be connected to (a listing of open ports is a probe).
    QTcpServer service;
    // Listens on loopback; even a connection that sends nothing would show on it.
    QVERIFY(service.listen(QHostAddress::LocalHost));
    // The environment feeds these answers to the program's resolver, so names with no real record
    // resolve as the rows need.
    m_env->Resolve("evil.example", {"127.0.0.1"});
    m_env->Resolve("mixed.example", {"140.205.94.189", "127.0.0.1"});
    // The address targets the listener's port, so a connection that got through would reach it.
    const QString address = "http://" + host + ":" + QString::number(service.serverPort()) + "/secret";
    TRequestLimits limits;
    // Default limits, kept in a variable so the check below can shorten only the total time.
    THttpClient tc(limits);
    {
        const TPageAddresses fromPage(tc);
        QVERIFY(!tc.HOpen("GET", address).ok());
        QCOMPARE(tc.LastError().Code, TErrc::Refused);
        QCOMPARE(tc.HGetText(address), "error");
        QCOMPARE(tc.LastError().Code, TErrc::Refused);
    }
    // No connection within 200 ms shows each refused request stopped before connecting.
    QVERIFY(!service.waitForNewConnection(200));
    // The listener does hear a link the seller typed (so the check above could fail); it never
    // answers, so the request is given up soon.
    limits.TotalMs = 200;
    THttpClient typed(limits);
    (void)typed.HGetText("http://127.0.0.1:" + QString::number(service.serverPort()) + "/");
    // A pending or new connection proves the listener sees typed links, so its silence above
    // reflects a refusal and not a deaf socket.
    QVERIFY(service.hasPendingConnections() || service.waitForNewConnection(1000));
}

void TestHttp::pageHostsThroughAProxy_data() {
    // An empty reached value means the request must be refused before anything but a redirect's
    // first hop reaches the proxy.
    QTest::addColumn<QString>("address"); // {port}: a local listener's
    QTest::addColumn<QString>("reached"); // the host the proxy is asked for; empty: refused
    QTest::newRow("a name resolving to loopback") << "http://evil.example:{port}/a.jpg"
                                                  << "";
    QTest::newRow("a name resolving to IPv6 loopback") << "http://v6.example/a.jpg"
                                                       << "";
    QTest::newRow("a name resolving to a private address") << "http://lan.example/a.jpg"
                                                           << "";
    QTest::newRow("a name resolving to a unique-local address") << "http://ula.example/a.jpg"
                                                                << "";
    QTest::newRow("a name resolving to cloud metadata") << "http://meta.example/latest/meta-data/"
                                                        << "";
    QTest::newRow("a name with a public and a private address") << "http://mixed.example/a.jpg"
                                                                << "";
    QTest::newRow("localhost.localdomain") << "http://localhost.localdomain:{port}/a.jpg"
                                           << "";
    QTest::newRow("ip6-localhost") << "http://ip6-localhost:{port}/a.jpg"
                                   << "";
    QTest::newRow("full-width digits") << "http://１２７．０．０．１:{port}/a.jpg"
                                       << "";
    QTest::newRow("ideographic full stops") << "http://127。0。0。1:{port}/a.jpg"
                                            << "";
    QTest::newRow("full-width letters of a refused name") << "http://ｅｖｉｌ.example:{port}/a.jpg"
                                                          << "";
    QTest::newRow("cloud metadata by address") << "http://100.100.100.200/latest/meta-data/"
                                               << "";
    // The first hop is a public host whose reply redirects to a name resolving to loopback; only
    // the second hop is refused.
    QTest::newRow("a redirect to a name resolving to loopback") << "http://pics.example.com/home.jpg"
                                                                << "";
    QTest::newRow("a public name") << "http://pics.example.com/a.jpg"
                                   << "pics.example.com";
    // Full-width letters are normalised, so the proxy is asked for the ASCII name.
    QTest::newRow("a public name in full-width letters") << "http://ｐｉｃｓ.example.com/a.jpg"
                                                         << "pics.example.com";
    // A name with no local answer is left to the proxy, which receives the name as written.
    QTest::newRow("a name that does not resolve here") << "http://img.alicdn.com/a.jpg"
                                                       << "img.alicdn.com";
}

void TestHttp::pageHostsThroughAProxy() {
    QFETCH(QString, address);
    QFETCH(QString, reached);
    QTcpServer service;
    QVERIFY(service.listen(QHostAddress::LocalHost));
    // Only rows with the placeholder use the listener's port; the others use the default port.
    address.replace("{port}", QString::number(service.serverPort()));
    m_env->Resolve("evil.example", {"127.0.0.1"});
    m_env->Resolve("v6.example", {"::1"});
    m_env->Resolve("lan.example", {"10.0.0.1"});
    m_env->Resolve("ula.example", {"fd00::1"});
    m_env->Resolve("meta.example", {"100.100.100.200"});
    // One public and one private answer, which must refuse the name as a whole.
    m_env->Resolve("mixed.example", {"140.205.94.189", "192.168.1.1"});
    m_env->Resolve("pics.example.com", {"140.205.94.189"});
    m_sim->Route("*", "/a.jpg", TSimResponse::Text("a picture"));
    m_sim->Route("*", "/latest/meta-data/", TSimResponse::Text("credentials"));
    // The redirect target is the loopback listener's port under a name resolving to 127.0.0.1.
    m_sim->Route("pics.example.com", "/home.jpg",
                 TSimResponse::Redirect(
                     ("http://evil.example:" + QString::number(service.serverPort()) + "/a.jpg").toLatin1()));
    // The seller's local proxy (played by the simulator), as sellers commonly run one.
    qputenv("http_proxy", m_sim->Origin().toLatin1());
    THttpClient tc;
    // Assigned inside the scope; compared only after the proxy variable is unset.
    TResult<QByteArray> fetched = MakeError(TErrc::Io);
    {
        const TPageAddresses fromPage(tc);
        // The page scope makes the client check each name's resolved addresses before handing the
        // request to the proxy.
        fetched = tc.HOpen("GET", address);
    }
    qunsetenv("http_proxy");
    // The loopback listener must stay silent for every row, including the redirect row.
    QVERIFY(!service.waitForNewConnection(200));
    const QList<TSimRequest> requests = m_sim->Requests();
    if (reached.isEmpty()) {
        QVERIFY(!fetched.ok());
        QCOMPARE(tc.LastError().Code, TErrc::Refused);
        // Nothing but the first hop of a redirect reached the proxy.
        for (const TSimRequest& r : requests)
            QCOMPARE(r.Path, QByteArray("/home.jpg"));
        return;
    }
    QVERIFY(fetched.ok());
    QCOMPARE(*fetched, QByteArray("a picture"));
    // Passing rows make exactly one request, sent in proxy form with the ASCII host name.
    QCOMPARE(requests.size(), 1);
    QVERIFY(requests[0].ViaProxy);
    QCOMPARE(requests[0].Host, reached.toLatin1());
}

void TestHttp::fanOutTakesResultsInOrder() {
    // Tasks that end in any order; the job takes them in task order, each result whole.
    std::atomic<bool> stop{false};
    TFanOutOptions options;
    options.Workers = 5;
    // Forty tasks over five workers; the task receives a client and its index and returns the
    // value that Take gives back.
    TFanOut<QString> run(&stop, TServiceSnapshot(), 40, options, [](THttpClient&, qsizetype index) {
        // Sleeps (index × 7919) mod 13 milliseconds, 0 to 12: index 1 sleeps 2 ms and index 2
        // sleeps 4 ms, so tasks finish out of index order.
        QThread::usleep(ulong((index * 7919) % 13) * 1000);
        return QStringLiteral("task %1").arg(index);
    });
    for (qsizetype i = 0; i < 40; ++i)
        QCOMPARE(run.Take(i), std::optional<QString>(QStringLiteral("task %1").arg(i)));
}

void TestHttp::fanOutRunsNoFurtherAheadThanItsBound() {
    std::atomic<bool> stop{false};
    // Highest index any task has started, starting at -1 before any runs.
    std::atomic<qsizetype> furthest{-1};
    TFanOutOptions options;
    options.Workers = 4;
    options.Ahead = 6;
    TFanOut<int> run(&stop, TServiceSnapshot(), 30, options, [&furthest](THttpClient&, qsizetype index) {
        qsizetype seen = furthest.load();
        // Raises the shared maximum only when this index is higher; a failed compare-exchange
        // reloads seen and retries, so concurrent starts keep the largest.
        while (index > seen && !furthest.compare_exchange_weak(seen, index)) {
        }
        return int(index);
    });
    // Nothing taken yet: the workers stop after the first six tasks.
    QTest::qWait(200);
    // With Ahead at 6 and nothing taken, only indices 0 to 5 may start, so the maximum stays 5
    // even with four idle workers.
    QCOMPARE(furthest.load(), qsizetype(5));
    // Waiting for the second, the job lets one more begin.
    QCOMPARE(run.Take(0), std::optional<int>(0));
    QCOMPARE(run.Take(1), std::optional<int>(1));
    // Retried until the window has moved past what was taken and index 6 has started.
    QTRY_COMPARE(furthest.load(), qsizetype(6));
    // The remaining results come out in order as taking keeps moving the window forward.
    for (qsizetype i = 2; i < 30; ++i)
        QCOMPARE(run.Take(i), std::optional<int>(int(i)));
}

void TestHttp::fanOutKeepsToItsLimits_data() {
    // inFlight is the options' InFlight limit, 0 in one row; mostInAll is the greatest number of
    // requests that may be under way at once.
    QTest::addColumn<int>("inFlight");
    QTest::addColumn<int>("mostInAll");
    // Eight workers, two requests to one host at a time: two hosts hold four in flight at most.
    QTest::newRow("one request a worker") << 0 << 4;
    // Fewer requests in flight than workers: the workers waiting for a place hold none.
    QTest::newRow("three in flight") << 3 << 3;
}

void TestHttp::fanOutKeepsToItsLimits() {
    QFETCH(int, inFlight);
    QFETCH(int, mostInAll);
    // Twelve tasks, each a request the simulator answers after a while, to two hosts (both names
    // reach the simulator): two to one host at a time.
    TSimResponse slow = TSimResponse::Text("page");
    // Each reply waits 150 ms, so requests from different workers overlap and the limits are
    // tested.
    slow.DelayMs = 150;
    m_sim->Route("*", "/slow", slow);
    // Same simulator reached under the name localhost, counted as a second host by the per-host
    // limit.
    const QString other = url("/slow").replace(QStringLiteral("127.0.0.1"), QStringLiteral("localhost"));
    std::atomic<bool> stop{false};
    TFanOutOptions options;
    options.Workers = 8;
    options.PerHost = 2;
    options.InFlight = inFlight;
    TFanOut<QString> run(&stop, TServiceSnapshot(), 12, options, [&](THttpClient& tc, qsizetype index) {
        return tc.FetchPage(TProfile::Of("HGetText"), index % 2 ? other : url("/slow"))
            .value_or(QStringLiteral("failed"));
    });
    for (qsizetype i = 0; i < 12; ++i)
        QCOMPARE(run.Take(i), std::optional<QString>(QStringLiteral("page")));
    // The slot tracker records the highest counts reached during the run, per host and overall.
    QCOMPARE(run.Slots().MostToOneHost(), 2);
    QCOMPARE(run.Slots().MostInAll(), mostInAll);
    // Twelve requests in all across both names shows each task made exactly one.
    QCOMPARE(m_sim->Count(QStringLiteral("127.0.0.1"), QStringLiteral("/slow")) +
                 m_sim->Count(QStringLiteral("localhost"), QStringLiteral("/slow")),
             12);
}

void TestHttp::fanOutStopsAndCarriesFailuresBack() {
    std::atomic<bool> stop{false};
    std::atomic<int> ran{0};
    TFanOutOptions options;
    options.Workers = 2;
    options.Ahead = 4;
    {
        TFanOut<int> run(&stop, TServiceSnapshot(), 100, options, [&ran](THttpClient&, qsizetype index) {
            ++ran;
            if (index == 2)
                throw std::runtime_error("no memory for this task");
            return int(index);
        });
        QCOMPARE(run.Take(0), std::optional<int>(0));
        QCOMPARE(run.Take(1), std::optional<int>(1));
        // The task's exception comes out where its result is taken.
        bool thrown = false;
        try {
            (void)run.Take(2);
        } catch (const std::runtime_error& e) {
            thrown = QByteArray(e.what()) == "no memory for this task";
        }
        QVERIFY(thrown);
        // Its worker went on with the tasks after it.
        QCOMPARE(run.Take(3), std::optional<int>(3));
        // Stopped: the tasks not yet begun never run, and taking them gives nothing.
        stop = true;
        // With stop set, Finish lets the pool wind down; tasks not yet begun are not started.
        run.Finish();
        // A task that never ran gives an empty optional rather than a value.
        QCOMPARE(run.Take(99), std::optional<int>());
    }
    // Fewer than 100 runs shows stopping cut the run short; Ahead 4 kept the workers near the last
    // task taken.
    QVERIFY2(ran < 100, qPrintable(QString::number(ran.load())));
}

void TestHttp::proxyChoice_data() {
    // Each row sets http_proxy and no_proxy, then asks whether the proxy applies to the given
    // scheme and host.
    QTest::addColumn<QByteArray>("httpProxy");
    QTest::addColumn<QByteArray>("noProxy");
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("proxied");
    QTest::newRow("no proxy") << QByteArray() << QByteArray() << "http"
                              << "img.alicdn.com" << false;
    QTest::newRow("http proxy") << QByteArray("http://10.0.0.1:3128") << QByteArray() << "http"
                                << "img.alicdn.com" << true;
    // http_proxy covers only http addresses, so an https address goes direct.
    QTest::newRow("http proxy, https address")
        << QByteArray("http://10.0.0.1:3128") << QByteArray() << "https"
        << "img.alicdn.com" << false;
    QTest::newRow("exempt by domain")
        << QByteArray("http://10.0.0.1:3128") << QByteArray("alicdn.com") << "http"
        << "img.alicdn.com" << false;
    // A leading blank and a leading dot in the exemption are ignored, so .alicdn.com still exempts
    // img.alicdn.com.
    QTest::newRow("exempt with a leading dot")
        << QByteArray("http://10.0.0.1:3128") << QByteArray(" .alicdn.com") << "http"
        << "img.alicdn.com" << false;
    // The exemption must match whole labels: cdn.com ends the host's text but not at a dot, so the
    // proxy still applies.
    QTest::newRow("a suffix is no domain")
        << QByteArray("http://10.0.0.1:3128") << QByteArray("cdn.com") << "http"
        << "img.alicdn.com" << true;
    // A lone asterisk exempts every host.
    QTest::newRow("everything exempt") << QByteArray("http://10.0.0.1:3128") << QByteArray("*") << "http"
                                       << "img.alicdn.com" << false;
}

void TestHttp::proxyChoice() {
    QFETCH(QByteArray, httpProxy);
    QFETCH(QByteArray, noProxy);
    QFETCH(QString, scheme);
    QFETCH(QString, host);
    QFETCH(bool, proxied);
    // Both variables are set right before the call, so ProxyAppliesTo sees the row's values; an
    // empty value sets the variable to empty.
    qputenv("http_proxy", httpProxy);
    qputenv("no_proxy", noProxy);
    const bool chosen = ProxyAppliesTo(scheme, host);
    // Cleared before the comparison so a failure cannot leave them set for later tests.
    qunsetenv("http_proxy");
    qunsetenv("no_proxy");
    QCOMPARE(chosen, proxied);
}

// Runs the tests with a core application and no GUI; the moc include is needed because the
// Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestHttp)
#include "test_http.moc"
