// The Taobao item scraper, its two runners, the shop crawler and the link-list commands, against
// the marketplace simulator reached as an HTTP proxy under the marketplace's own host names.

#include "marketsim.h"
#include "scrapers.h"
#include "taobaopages.h"
#include "testenv.h"
#include "testfiles.h"

#include "acquire/itemrow.h"
#include "acquire/province.h"
#include "acquire/taobaoitem.h"
#include "app/appcore.h"
#include "app/jobkinds.h"
#include "app/joboutput.h"
#include "base/commatext.h"
#include "collect/shopcrawler.h"
#include "config/servicevalues.h"
#include "platform/paths.h"
#include "table/gridfile.h"
#include "table/itemtable.h"
#include "table/linklist.h"
#include "web/httpclient.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <limits>

using TAddResult = TAppCore::TAddResult;

namespace {

// Host of the item pages; serveItem routes every item page here, and itemLink points at it.
const QString ItemHost = "item.taobao.com";
// Host that answers the postage requests, whose exact query postagePath builds.
const QString DataHost = "detailskip.taobao.com";

// Encodes text to GBK bytes, the charset the simulated pages declare. It is used where a test
// needs a page's raw bytes rather than its text.
QByteArray gbk(const QString& text) {
    QStringEncoder encoder("GBK");
    return encoder.encode(text);
}

// The http form of an item link, as stored in the link list and expected in results.
QString itemLink(const QString& id) {
    return "http://item.taobao.com/item.htm?id=" + id;
}
// Path and query of an item page as the simulator matches them; with ItemHost it must equal the
// request that itemLink produces.
QString itemPath(const QString& id) {
    return "/item.htm?id=" + id;
}
// The postage query must match character for character, flags included. If the scraper sent any
// other query, it would find no route and Count would report zero.
QString postagePath(const QString& id) {
    return "/json/postageFee.htm?itemId=" + id + "&al=false&ap=false&ss=false&free=true";
}

} // namespace

// init gives each slot a fresh TTestEnvironment whose simulator answers under the marketplace's
// host names, so request counts and logs start empty in every test.
class TestTaobao : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void cleanup();

    void itemId_data();
    void itemId();
    void delivery_data();
    void delivery();
    void pageAddresses_data();
    void pageAddresses();
    void wrongDescriptionGuessIsRepaired_data();
    void wrongDescriptionGuessIsRepaired();
    void failedDescriptionReplyIsNoDescription();
    void descriptionAddressesStayPublic_data();
    void descriptionAddressesStayPublic();
    void description_data();
    void description();
    void category_data();
    void category();
    void splitLocation_data();
    void splitLocation();
    void digits_data();
    void digits();
    void itemArea_data();
    void itemArea();

    void itemCellByCell();
    void titles_data();
    void titles();
    void valuesOutOfMarkup_data();
    void valuesOutOfMarkup();
    void postageGoesOutWithThePage();
    void attributeValuesLineUpUnderTheirNames();
    void aNameTwiceInOneItemTakesTwoColumns();
    void attributeNamesMatchAttributeCaptions();
    void realCorpusPage_data();
    void realCorpusPage();
    void tmallItemPage();
    void sequentialRunStopsAtFailedPage();
    void sequentialRunPassesDelistedItems_data();
    void sequentialRunPassesDelistedItems();
    void sequentialRunPausesAfterEachLink();
    void errorPagesAreNoItems_data();
    void errorPagesAreNoItems();
    void pagesWithoutTitleOrPriceAreNoItems_data();
    void pagesWithoutTitleOrPriceAreNoItems();
    void mobileDataPageIsAWholeRow();
    void largestPageStillReadsItsAttributes();
    void sequentialRunTitlePriceAndBlankHead();
    void perLinkWorkers();
    void runsAskTheirJobsPostageHost_data();
    void runsAskTheirJobsPostageHost();
    void emptyListEndsSearchAtOnce_data();
    void emptyListEndsSearchAtOnce();
    void crawlerWalksEveryPage();
    void crawlOutcomes_data();
    void crawlOutcomes();
    void crawlerWithoutPages_data();
    void crawlerWithoutPages();
    void shopItemLinkForms_data();
    void shopItemLinkForms();
    void crawlerOnRealShopPage_data();
    void crawlerOnRealShopPage();
    void crawlerEndsAfterFruitlessPages();
    void crawlerWalksAtMostItsPageLimit();
    void missingDescriptionsAreCountedAndLogged();
    void addCommand();
    void linkListLookup();
    void manyLinksAtOnce();
    void stoppedSearchKeepsFinishedRows_data();
    void stoppedSearchKeepsFinishedRows();
    void kindAndSourceChanges();

  private:
    std::unique_ptr<TTestEnvironment> m_env;
    // Points into m_env and is valid only between init and cleanup.
    TMarketSim* m_sim = nullptr;
    // Routes all three requests one item makes: the page, the postage reply (with location as
    // origin) and the description script.
    void serveItem(const QString& id, const QString& title, const QStringList& attributes,
                   const QString& location = "浙江杭州");
};

void TestTaobao::init() {
    m_env = std::make_unique<TTestEnvironment>();
    m_sim = &m_env->Sim();
}

// Destroying the environment also ends the simulator that m_sim points into, before the next init
// builds a new one.
void TestTaobao::cleanup() {
    m_env.reset();
}

void TestTaobao::serveItem(const QString& id, const QString& title, const QStringList& attributes,
                           const QString& location) {
    m_sim->Route(ItemHost, itemPath(id), TSimResponse::Text(itemPage(id, title, attributes), "GBK"));
    m_sim->Route(DataHost, postagePath(id), TSimResponse::Text(postageReply(location), "GBK"));
    // The script path is the one itemPage names. Its body wraps "<p>" + title + "的描述</p>" in var
    // desc='...', and the description reader cuts it back to the paragraph.
    m_sim->Route("dsc.taobaocdn.com", "/i1/" + id + "/desc.js",
                 TSimResponse::Text("var desc='<p>" + title + "的描述</p>';\n", "GBK"));
}

void TestTaobao::itemId_data() {
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("id");
    // The rows trace the id rule. An "&id=" runs to the next '&'. Without one, everything after
    // "?id=" is the id, other parameters included, which gives "123&spm=abc".
    QTest::newRow("?id= at the end") << "http://item.taobao.com/item.htm?id=123"
                                     << "123";
    QTest::newRow("no &id=: everything after ?id=") << "http://item.taobao.com/item.htm?id=123&spm=abc"
                                                    << "123&spm=abc";
    QTest::newRow("&id= wins") << "http://item.taobao.com/item.htm?spm=abc&id=123"
                               << "123";
    QTest::newRow("&id= up to the next &") << "http://a/item.htm?x=1&id=7&y=2"
                                           << "7";
    QTest::newRow("no id") << "http://a/item.htm"
                           << "";
}

void TestTaobao::itemId() {
    QFETCH(QString, link);
    QFETCH(QString, id);
    QCOMPARE(TaobaoItemId(link), id);
}

void TestTaobao::delivery_data() {
    // The cell joins four values as location-destination;carriage;estimation. Any reply that
    // cannot be read gives the same empty form, "-;;".
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("cell");
    QTest::newRow("a failed fetch") << "error"
                                    << "-;;";
    QTest::newRow("wrapped reply")
        << "$callback({\"location\":\"浙江杭州\",\"destination\":\"北京\",\"carriage\":\"快递 "
           "10.00\",\"estimation\":\"3天\"});"
        << "浙江杭州-北京;快递 10.00;3天";
    // &NBSP; is dropped, not turned into a blank: "快递&NBSP;10.00" becomes "快递10.00".
    QTest::newRow("markup inside values is removed, ignoring case")
        << "$CALLBACK({\"location\":\"<span>浙江</"
           "SPAN>\",\"destination\":\"北京\",\"carriage\":\"<SPAN>快递&NBSP;10.00</em>"
           "</span>\",\"estimation\":\"3天\"});"
        << "浙江-北京;快递10.00;3天";
    QTest::newRow("markup written with escaped quotes is removed once the values are read")
        << "$callback({\"location\":\"浙江杭州\",\"destination\":\"北京\",\"carriage\":\"快递 <em "
           "class=\\\"tb-rmb-num\\\">10.00</em>\",\"estimation\":\"<em class=\\\"tb-rmb\\\">&yen;3天\"});"
        << "浙江杭州-北京;快递 10.00;3天";
    // A null member reads as the text null, a missing one as empty, and numbers and booleans as
    // their JSON text. A null location with no destination gives "null-".
    QTest::newRow("missing, null and number members")
        << "{\"location\":null,\"carriage\":10.5,\"estimation\":true}"
        << "null-;10.5;true";
    QTest::newRow("a truncated reply") << "$callback({\"location\":\"浙江杭州\",\"destin"
                                       << "-;;";
    QTest::newRow("an HTML page") << "<html><body>请登录</body></html>"
                                  << "-;;";
    QTest::newRow("a JSON array") << "[1,2]"
                                  << "-;;";
    QTest::newRow("an object member keeps its JSON text") << "{\"location\":{\"a\":1}}"
                                                          << "{\"a\":1}-;;";
}

void TestTaobao::delivery() {
    QFETCH(QString, reply);
    QFETCH(QString, cell);
    QCOMPARE(DeliveryFromPostage(reply), cell);
}

void TestTaobao::pageAddresses_data() {
    // Each row holds the page text, the expected description address and the expected sale-data
    // address, which is empty when the page has none.
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("saleData");
    const QString script = "g_config.dynamicScript(\"http://dsc.taobaocdn.com/i1/1/desc.js\");";
    const QString byProtocol =
        "descUrl          : location.protocol==='http:' ? "
        "'//dsc.taobaocdn.com/i2/1/TB1.desc%7Cvar%5Edesc' : '//desc.alicdn.com/i2/1/TB1.desc',";
    const QString json = "\"wholeSibUrl\":\"http://detailskip.taobao.com/json/sib.htm?id=1\"";
    const QString hub = "wholeSibUrl      : '//detailskip.taobao.com/service/getData/1/p1/item/detail/"
                        "sib.htm?itemId=1&modules=dynStock,qrcode',";
    QTest::newRow("the older layout") << script + json << "http://dsc.taobaocdn.com/i1/1/desc.js"
                                      << "http://detailskip.taobao.com/json/sib.htm?id=1";
    // The http branch of the ternary is taken, its protocol-relative "//" gets http: in front, and
    // escapes such as %7C are kept as written.
    QTest::newRow("the 2017 layout: the http choice, made absolute")
        << byProtocol + hub << "http://dsc.taobaocdn.com/i2/1/TB1.desc%7Cvar%5Edesc"
        << "http://detailskip.taobao.com/service/getData/1/p1/item/detail/"
           "sib.htm?itemId=1&modules=dynStock,qrcode";
    QTest::newRow("a plain descUrl") << "descUrl: '//dsc.taobaocdn.com/i3/d'"
                                     << "http://dsc.taobaocdn.com/i3/d"
                                     << "";
    QTest::newRow("a plain descUrl with its scheme") << "\"descUrl\":\"https://desc.alicdn.com/i3/d\""
                                                     << "https://desc.alicdn.com/i3/d"
                                                     << "";
    QTest::newRow("both layouts: the older forms win")
        << byProtocol + script + hub + json << "http://dsc.taobaocdn.com/i1/1/desc.js"
        << "http://detailskip.taobao.com/json/sib.htm?id=1";
    QTest::newRow("neither") << "<title>x-淘宝网</title>"
                             << ""
                             << "";
}

void TestTaobao::pageAddresses() {
    QFETCH(QString, page);
    QFETCH(QString, description);
    QFETCH(QString, saleData);
    QCOMPARE(DescriptionAddress(page), description);
    QCOMPARE(SaleDataAddress(page), saleData);
    // The first reading from the undecoded page agrees on pages of these forms.
    QCOMPARE(DescriptionAddressGuess(gbk(page), "text/html; charset=GBK"), description);
    QCOMPARE(DescriptionAddressGuess(page.toUtf8(), "text/html; charset=UTF-8"), description);
}

void TestTaobao::wrongDescriptionGuessIsRepaired_data() {
    QTest::addColumn<QByteArray>("page");
    // The protocol-choosing form, whose http branch names /i1/8/desc.js, the route that answers
    // with the right description.
    const QByteArray right = "descUrl : location.protocol==='http:' ? '//dsc.taobaocdn.com/i1/8/desc.js' : "
                             "'//desc.alicdn.com/i1/8/desc.js',";
    // 0x81 and "d" make one GBK character, so the text holds no "descUrl" there.
    QTest::newRow("the name's bytes inside a character") << gbk("<html><title>甲-淘宝网</title>") + "\x81" +
                                                                "descUrl : '//wrong.example/desc'\n" +
                                                                QByteArray(6000, ' ') + right;
    // The form that chooses by protocol comes first in rank, but lies beyond the first reading.
    QTest::newRow("the ranking form far after a plain one") << gbk("<html><title>甲-淘宝网</title>") +
                                                                   "descUrl : '//wrong.example/desc',\n" +
                                                                   QByteArray(6000, ' ') + right;
}

void TestTaobao::wrongDescriptionGuessIsRepaired() {
    // The description's address read from the page as it came is checked against the decoded
    // page: a wrong one is followed by a request for the right one, whose reply is the
    // description.
    QFETCH(QByteArray, page);
    // The body is already GBK bytes, so the response is assembled with its own Content-Type header
    // rather than through TSimResponse::Text.
    TSimResponse r;
    r.Headers.append(std::pair<QByteArray, QByteArray>("Content-Type", "text/html; charset=GBK"));
    r.Body = page;
    m_sim->Route(ItemHost, itemPath("8"), r);
    // Both addresses answer with different paragraphs, so the detail cell shows which one was
    // used.
    m_sim->Route("wrong.example", "/desc", TSimResponse::Text("var desc='<p>错的</p>';\n", "GBK"));
    m_sim->Route("dsc.taobaocdn.com", "/i1/8/desc.js",
                 TSimResponse::Text("var desc='<p>对的</p>';\n", "GBK"));
    TItemTable grid;
    THttpClient tc;
    TTaobaoItemInput in;
    in.link = itemLink("8");
    in.head = "http://";
    QVERIFY(ScrapeTaobaoItem(tc, grid, in));
    QCOMPARE(grid.Cell(ColTitle, 1), "甲");
    QCOMPARE(grid.Cell(ColDetail, 1), "<p>对的</p>");
    // Each address is asked exactly once. The wrong guess goes out, it is found wrong against the
    // decoded page, and the correct address follows, with no second try at either.
    QCOMPARE(m_sim->Count("wrong.example", "/desc"), 1);
    QCOMPARE(m_sim->Count("dsc.taobaocdn.com", "/i1/8/desc.js"), 1);
}

void TestTaobao::failedDescriptionReplyIsNoDescription() {
    // The page names a description that the server does not have: its error page is no description.
    m_sim->Route(ItemHost, itemPath("7"), TSimResponse::Text(itemPage("7", "甲", {"品牌:A"}), "GBK"));
    TItemTable grid;
    THttpClient tc;
    TTaobaoItemInput in;
    in.link = itemLink("7");
    in.head = "http://";
    QVERIFY(ScrapeTaobaoItem(tc, grid, in));
    QCOMPARE(grid.Cell(ColTitle, 1), "甲");
    QCOMPARE(grid.Cell(ColDetail, 1), "");
    // There is one request and no retry. The error reply is dropped, yet the item still gets its
    // row.
    QCOMPARE(m_sim->Count("dsc.taobaocdn.com", "/i1/7/desc.js"), 1);
}

void TestTaobao::descriptionAddressesStayPublic_data() {
    // Each row holds the description reference written into the page, the host it names, and
    // whether that host's reply may be read as the description.
    QTest::addColumn<QString>("script"); // how the page names its description
    QTest::addColumn<QString>("host");   // the host it names
    QTest::addColumn<bool>("taken");
    QTest::newRow("a public host") << "g_config.dynamicScript(\"http://dsc.taobaocdn.com/i1/9/desc.js\")"
                                   << "dsc.taobaocdn.com" << true;
    QTest::newRow("loopback") << "g_config.dynamicScript(\"http://127.0.0.1:631/i1/9/desc.js\")"
                              << "127.0.0.1" << false;
    QTest::newRow("descUrl to loopback, protocol-relative")
        << "var g_config={descUrl:'//127.0.0.1:8080/i1/9/desc.js'}"
        << "127.0.0.1" << false;
    QTest::newRow("localhost") << "g_config.dynamicScript(\"http://localhost/i1/9/desc.js\")"
                               << "localhost" << false;
    QTest::newRow("10.x") << "g_config.dynamicScript(\"http://10.1.1.1/i1/9/desc.js\")"
                          << "10.1.1.1" << false;
    QTest::newRow("192.168.x") << "g_config.dynamicScript(\"http://192.168.1.1/i1/9/desc.js\")"
                               << "192.168.1.1" << false;
    QTest::newRow("[::1]") << "g_config.dynamicScript(\"http://[::1]:8080/i1/9/desc.js\")"
                           << "[::1]" << false;
}

void TestTaobao::descriptionAddressesStayPublic() {
    QFETCH(QString, script);
    QFETCH(QString, host);
    QFETCH(bool, taken);
    // Swaps the public description reference that itemPage writes for the row's reference. The
    // search text must match itemPage's output exactly, or the page keeps the public address.
    QString page = itemPage("9", "乙", {"品牌:B"});
    page.replace("g_config.dynamicScript(\"http://dsc.taobaocdn.com/i1/9/desc.js\")", script);
    m_sim->Route(ItemHost, itemPath("9"), TSimResponse::Text(page, "GBK"));
    // Whoever answers at that address (the simulator plays every host) is never asked.
    const TSimResponse secret = TSimResponse::Text("var desc='root:x:0:0:root';\n");
    m_sim->Route("*", "/i1/9/desc.js", secret);
    m_sim->Route(host, "/i1/9/desc.js", secret);
    TItemTable grid;
    THttpClient tc;
    TTaobaoItemInput in;
    in.link = itemLink("9");
    in.head = "http://";
    QStringList notes;
    // Collects the scraper's notes; a refused address must produce exactly one.
    in.note = [&notes](const QString& line) { notes.append(line); };
    QVERIFY(ScrapeTaobaoItem(tc, grid, in));
    QCOMPARE(grid.Cell(ColTitle, 1), "乙");
    // A public host is fetched like any other, so the marker becomes the detail and nothing is
    // noted.
    if (taken) {
        QCOMPARE(grid.Cell(ColDetail, 1), "root:x:0:0:root");
        QVERIFY(notes.isEmpty());
        return;
    }
    QCOMPARE(grid.Cell(ColDetail, 1), "");
    QCOMPARE(notes.size(), 1);
    // The note starts with the item link and carries the refusal text, so the log shows which item
    // lost its description.
    QVERIFY2(notes[0].startsWith(itemLink("9")) && notes[0].contains("指向本机或内部网络"),
             qPrintable(notes[0]));
    // Only the item page and the postage were asked for.
    for (const TSimRequest& r : m_sim->Requests())
        QVERIFY2(!r.Path.contains("desc.js"), r.Target.constData());
}

void TestTaobao::description_data() {
    // The wrapper, var desc=' plus the closing quote, semicolon and newline, is 13 characters.
    // What remains after removing it is the description: "var desc='x';" with its newline has 14
    // characters and leaves "x", while 13 or fewer characters, as in "error" or an empty reply,
    // leave nothing.
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("detail");
    QTest::newRow("the wrapper is cut") << "var desc='<p>好</p>';\n"
                                        << "<p>好</p>";
    QTest::newRow("exactly 13 characters") << "var desc='';\n"
                                           << "";
    QTest::newRow("14 characters") << "var desc='x';\n"
                                   << "x";
    QTest::newRow("a failed fetch") << "error"
                                    << "";
    QTest::newRow("nothing") << ""
                             << "";
}

void TestTaobao::description() {
    QFETCH(QString, reply);
    QFETCH(QString, detail);
    QCOMPARE(DescriptionFromReply(reply), detail);
}

void TestTaobao::category_data() {
    // The category is built from the titles of the <a> elements between the tb-detail-hd marker
    // and the tb-notice marker, joined as comma text. A title containing a blank is quoted, as "夹克
    // 外套" shows, and the title before the header and the notice's own title stay out.
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("category");
    QTest::newRow("titles between the header and the notice")
        << "<a title=\"before\"><div class=\"tb-detail-hd\"><a title=\"男装\"></a><a title=\"夹克 外套\"></a>"
           "<div class=\"tb-notice\" title=\"after\">"
        << "男装,\"夹克 外套\"";
    // Order matters: a header that appears only after the notice gives no category, and so does a
    // missing marker.
    QTest::newRow("the header after the notice") << "tb-notice <a title=\"x\"> tb-detail-hd <a title=\"y\">"
                                                 << "";
    QTest::newRow("no notice") << "tb-detail-hd <a title=\"x\">"
                               << "";
    QTest::newRow("no header") << "<a title=\"x\"> tb-notice"
                               << "";
    QTest::newRow("no titles") << "tb-detail-hd tb-notice"
                               << "";
}

void TestTaobao::category() {
    QFETCH(QString, page);
    QFETCH(QString, category);
    QCOMPARE(CategoryFromPage(page), category);
}

void TestTaobao::splitLocation_data() {
    // The rows fix the split. The text is trimmed, a province is taken off the front (with its 省
    // when written, as in 浙江省杭州市), and the rest is the city. Text that does not begin with a
    // province gives two empty parts.
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("province");
    QTest::addColumn<QString>("city");
    QTest::newRow("浙江杭州") << "浙江杭州"
                              << "浙江"
                              << "杭州";
    QTest::newRow("北京") << "北京"
                          << "北京"
                          << "";
    QTest::newRow("北京市") << "北京市"
                            << "北京市"
                            << "";
    QTest::newRow("内蒙古呼和浩特") << "内蒙古呼和浩特"
                                    << "内蒙古"
                                    << "呼和浩特";
    QTest::newRow("浙江省杭州市") << "浙江省杭州市"
                                  << "浙江省"
                                  << "杭州市";
    QTest::newRow("山西太原 (山西 has no 省)") << "山西太原"
                                               << "山西"
                                               << "太原";
    QTest::newRow("surrounding spaces") << "  广东深圳 \n"
                                        << "广东"
                                        << "深圳";
    QTest::newRow("one character") << "浙"
                                   << "浙"
                                   << "";
    QTest::newRow("no province") << "火星基地"
                                 << ""
                                 << "";
    QTest::newRow("empty") << ""
                           << ""
                           << "";
    QTest::newRow("海外") << "海外美国"
                          << "海外"
                          << "美国";
}

void TestTaobao::splitLocation() {
    QFETCH(QString, location);
    QFETCH(QString, province);
    QFETCH(QString, city);
    const QStringList provinces = ProvinceListEntries();
    // Guards the size of the province list that the split draws on.
    QCOMPARE(provinces.size(), 35);
    const auto [p, c] = SplitLocation(provinces, location);
    QCOMPARE(p, province);
    QCOMPARE(c, city);
}

void TestTaobao::digits_data() {
    // Each row holds the text, whether IsAllDigits accepts it, and what DigitTextToInt returns
    // when given 1 as the fallback.
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("allDigits");
    QTest::addColumn<int>("value");
    QTest::newRow("3") << "3" << true << 3;
    // Empty text counts as all digits, but it has no value, so the fallback 1 comes back.
    QTest::newRow("empty") << "" << true << 1;
    QTest::newRow("a space after the number") << "3 " << false << 1;
    QTest::newRow("a sign") << "-3" << false << 1;
    QTest::newRow("zero") << "0" << true << 0;
    QTest::newRow("leading zeros") << "007" << true << 7;
    // 2147483648 is one more than the largest 32-bit int: it is all digits but out of range, so
    // the fallback is returned.
    QTest::newRow("too big for 32 bits") << "2147483648" << true << 1;
    QTest::newRow("the largest") << "2147483647" << true << 2147483647;
    // Only ASCII 0-9 count; a full-width digit does not.
    QTest::newRow("full-width digits") << "３" << false << 1;
}

void TestTaobao::digits() {
    QFETCH(QString, text);
    QFETCH(bool, allDigits);
    QFETCH(int, value);
    QCOMPARE(IsAllDigits(text), allDigits);
    QCOMPARE(DigitTextToInt(text, 1), value);
}

void TestTaobao::itemArea_data() {
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("area");
    QTest::newRow("between the pagers") << "a 下一页 b 上一页 c 上一页"
                                        << " b ";
    QTest::newRow("no 下一页: the whole page up to 上一页") << "a 上一页 b"
                                                            << "a ";
    QTest::newRow("下一页 but no 上一页 after it") << "a 上一页 下一页 b"
                                                   << "";
    QTest::newRow("neither") << "a b"
                             << "";
}

void TestTaobao::itemArea() {
    QFETCH(QString, page);
    QFETCH(QString, area);
    // The area markers come from the Taobao shop site built on the current service values.
    QCOMPARE(ShopItemArea(TaobaoShopSite(TServiceValues::Snapshot()), page), area);
}

void TestTaobao::itemCellByCell() {
    serveItem("1001", "男装夹克", {"品牌:&nbsp;李宁", "价格:100", "无冒号"});
    TItemTable grid;
    THttpClient tc;
    TTaobaoItemInput in;
    in.link = itemLink("1001");
    in.head = "http://";
    in.watermark = "我的店";
    QVERIFY(ScrapeTaobaoItem(tc, grid, in));
    // The grid has two rows: the caption row 0 and the item in row 1.
    QCOMPARE(grid.RowCount(), 2);
    QCOMPARE(grid.Cell(ColNo, 1), "1");
    QCOMPARE(grid.Cell(ColSelect, 1), " ");
    QCOMPARE(grid.Cell(ColTitle, 1), "男装夹克");
    QCOMPARE(grid.Cell(ColCategory, 1), "男装,\"夹克 外套\"");
    // The price comes from the page that itemPage builds. The delivery cell joins serveItem's
    // default location with the other fields of the postage reply.
    QCOMPARE(grid.Cell(ColPrice, 1), "128.00");
    QCOMPARE(grid.Cell(ColDelivery, 1), "浙江杭州-北京;快递10.00;3天");
    QCOMPARE(grid.Cell(ColDetail, 1), "<p>男装夹克的描述</p>");
    // The whole page text is kept in its own column.
    QCOMPARE(grid.Cell(ColHtml, 1), itemPage("1001", "男装夹克", {"品牌:&nbsp;李宁", "价格:100", "无冒号"}));
    QCOMPARE(grid.Cell(ColProps, 1), "品牌:李宁,价格:100,无冒号"); // references decoded, blanks trimmed
    QCOMPARE(grid.Cell(ColLink, 1), itemLink("1001"));
    QCOMPARE(grid.Cell(ColLocalDetail, 1), "");
    QCOMPARE(grid.Cell(ColWatermark, 1), "我的店");
    // Attributes: each under a column of its name (a name like a fixed caption too), an entry
    // without ":" under an empty caption.
    QCOMPARE(grid.ColCount(), 15);
    QCOMPARE(grid.Cell(12, 0), "品牌");
    QCOMPARE(grid.Cell(12, 1), "李宁");
    QCOMPARE(grid.Cell(13, 0), "价格");
    QCOMPARE(grid.Cell(14, 0), "");
    QCOMPARE(grid.Cell(13, 1), "100");
    QCOMPARE(grid.Cell(14, 1), "无冒号");
    // The fixed price column keeps its own caption, while the attribute 价格 still got a column of
    // its own at 13.
    QCOMPARE(grid.Cell(ColPrice, 0), "价格");
    // The requests went where the item procedure sends them.
    QCOMPARE(m_sim->Count(DataHost, postagePath("1001")), 1);
    QCOMPARE(m_sim->Count("dsc.taobaocdn.com", "/i1/1001/desc.js"), 1);
}

void TestTaobao::postageGoesOutWithThePage() {
    // The page comes after 300 ms. The postage request needs only the item's id: it goes out at
    // once, beside the page's; the description's needs the page, and follows it.
    serveItem("77", "慢页面", {"品牌:A"}, "广东广州");
    // The same page again, now answered after 300 ms; the timing checks rely on this route, not
    // serveItem's, being the one that serves it.
    TSimResponse page = TSimResponse::Text(itemPage("77", "慢页面", {"品牌:A"}), "GBK");
    page.DelayMs = 300;
    m_sim->Route(ItemHost, itemPath("77"), page);
    TItemTable grid;
    THttpClient tc;
    TTaobaoItemInput in;
    in.link = itemLink("77");
    in.head = "http://";
    QVERIFY(ScrapeTaobaoItem(tc, grid, in));
    QCOMPARE(grid.Cell(ColDelivery, 1), "广东广州-北京;快递10.00;3天");
    QCOMPARE(grid.Cell(ColDetail, 1), "<p>慢页面的描述</p>");
    // Returns the arrival time, in microseconds, of the first request seen at a host, or -1 when
    // none came.
    auto arrived = [this](const QString& host) {
        for (const TSimRequest& r : m_sim->Requests())
            if (r.Host == host.toUtf8())
                return r.ArrivedUs;
        return qint64(-1);
    };
    const qint64 pageAt = arrived(ItemHost), postageAt = arrived(DataHost),
                 descriptionAt = arrived("dsc.taobaocdn.com");
    QVERIFY(pageAt >= 0 && postageAt >= 0 && descriptionAt >= 0);
    // The two arrivals are within 200 ms of each other; had the postage request waited for the
    // page, the gap would be at least the 300 ms delay.
    QVERIFY2(std::abs(postageAt - pageAt) < 200000, qPrintable(QString::number(postageAt - pageAt)));
    // The description request arrives only after the delayed page. Checking for 290 ms rather than
    // 300 allows a little slack in the measured times.
    QVERIFY2(descriptionAt - pageAt >= 290000, qPrintable(QString::number(descriptionAt - pageAt)));
}

void TestTaobao::attributeValuesLineUpUnderTheirNames() {
    serveItem("1", "甲", {"品牌:A", "颜色:红"});
    serveItem("2", "乙", {"尺码:L", "材质:棉", "季节:春"});
    serveItem("3", "丙", {"品牌:C"});
    TItemTable grid;
    THttpClient tc;
    // One grid serves all three items, so attribute columns build up from row to row.
    for (const QString id : {"1", "2", "3"}) {
        TTaobaoItemInput in;
        in.link = itemLink(id);
        in.head = "http://";
        QVERIFY(ScrapeTaobaoItem(tc, grid, in));
    }
    // Each name has one column; the third item's "品牌" goes under the first item's.
    QStringList captions;
    // Attribute columns start at 12, right after the fixed ones, and row 0 holds their captions.
    for (int c = 12; c < grid.ColCount(); ++c)
        captions.append(grid.Cell(c, 0));
    QCOMPARE(captions, (QStringList{"品牌", "颜色", "尺码", "材质", "季节"}));
    const auto attributes = [&grid](int row) {
        QStringList values;
        for (int c = 12; c < grid.ColCount(); ++c)
            values.append(grid.Cell(c, row));
        return values;
    };
    // A row has values only under its own names; its other attribute cells are empty strings.
    QCOMPARE(attributes(1), (QStringList{"A", "红", "", "", ""}));
    QCOMPARE(attributes(2), (QStringList{"", "", "L", "棉", "春"}));
    QCOMPARE(attributes(3), (QStringList{"C", "", "", "", ""}));
}

void TestTaobao::aNameTwiceInOneItemTakesTwoColumns() {
    // Both values stay: the second "颜色" gets a column of its own, captioned with the same name.
    serveItem("4", "丁", {"颜色:红", "颜色:蓝"});
    serveItem("5", "戊", {"颜色:黑"});
    TItemTable grid;
    THttpClient tc;
    for (const QString id : {"4", "5"}) {
        TTaobaoItemInput in;
        in.link = itemLink(id);
        in.head = "http://";
        QVERIFY(ScrapeTaobaoItem(tc, grid, in));
    }
    // 12 fixed columns plus two 颜色 columns. Item 5's single 颜色 fills the first of them and leaves
    // the second empty.
    QCOMPARE(grid.ColCount(), 14);
    QCOMPARE(grid.Cell(12, 0), "颜色");
    QCOMPARE(grid.Cell(13, 0), "颜色");
    QCOMPARE(grid.Cell(12, 1), "红");
    QCOMPARE(grid.Cell(13, 1), "蓝");
    QCOMPARE(grid.Cell(12, 2), "黑");
    QCOMPARE(grid.Cell(13, 2), "");
}

void TestTaobao::attributeNamesMatchAttributeCaptions() {
    // A name matches the caption of an attribute column, ignoring letter case; a fixed column's
    // caption ("价格") is not an attribute's. An entry without ":" goes under an empty caption.
    TItemTable grid;
    const auto captions = [&grid] {
        QStringList names;
        for (int c = 12; c < grid.ColCount(); ++c)
            names.append(grid.Cell(c, 0));
        return names;
    };
    grid.AppendRow([](TRowWriter& row) {
        // Traced: 价格 opens column 12, not the fixed price column. ":x" opens 13 with an empty
        // caption, and BRAND opens 14. brand matches 14, but that column already has a value in
        // this row, so it opens 15. ":y" opens 16 and Brand opens 17 in the same way, and 新 opens
        // 18.
        WriteAttributeColumns(row, {"价格:1", ":x", "BRAND:a", "brand:b", ":y", "Brand:c", "新:d"});
    });
    QCOMPARE(captions(), (QStringList{"价格", "", "BRAND", "brand", "", "Brand", "新"}));
    QCOMPARE(grid.Cell(ColPrice, 1), "");
    QCOMPARE(grid.Cell(12, 1), "1");
    QCOMPARE(grid.Cell(16, 1), "y");
    QCOMPARE(grid.Cell(17, 1), "c");
    // A second row: known names find their columns, a new one gets the next column.
    grid.AppendRow([](TRowWriter& row) { WriteAttributeColumns(row, {"新:1", "旧:2", "brand:e", ":z"}); });
    QCOMPARE(grid.ColCount(), 20);
    QCOMPARE(grid.Cell(19, 0), "旧");
    QCOMPARE((QStringList{grid.Cell(18, 2), grid.Cell(19, 2), grid.Cell(14, 2), grid.Cell(13, 2)}),
             (QStringList{"1", "2", "e", "z"}));
    // A caption changed or gone no longer counts: after a change of the caption, and after a load.
    grid.SetCell(19, 0, "别的");
    grid.AppendRow([](TRowWriter& row) { WriteAttributeColumns(row, {"别的:1", "旧:2"}); });
    QCOMPARE(grid.Cell(19, 3), "1");
    QCOMPARE(grid.Cell(20, 0), "旧");
    // Replaces the table with one caption row of 13 columns: the 12 fixed captions plus 乙. The
    // earlier attribute columns are gone, so 乙 finds 12, and 旧 and 别的 open 13 and 14.
    grid.Replace({TItemTable::FixedCaptions() + QStringList{"乙"}}, 13);
    grid.AppendRow([](TRowWriter& row) { WriteAttributeColumns(row, {"旧:1", "乙:2", "别的:3"}); });
    QCOMPARE(captions(), (QStringList{"乙", "旧", "别的"}));
    QCOMPARE((QStringList{grid.Cell(12, 1), grid.Cell(13, 1), grid.Cell(14, 1)}),
             (QStringList{"2", "1", "3"}));
}

void TestTaobao::titles_data() {
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("title");
    QTest::newRow("Taobao's suffix") << "<title>女装连衣裙-淘宝网</title>"
                                     << "女装连衣裙";
    QTest::newRow("a hyphen inside") << "<title>2017新款长袖衬衫Q-9063-淘宝网</title>"
                                     << "2017新款长袖衬衫Q-9063";
    QTest::newRow("baby goods") << "<title>宝宝连体衣 纯棉 新生儿-淘宝网</title>"
                                << "宝宝连体衣 纯棉 新生儿";
    QTest::newRow("淘 and 网 inside") << "<title>淘气网红同款-淘宝网</title>"
                                      << "淘气网红同款";
    QTest::newRow("Tmall's suffix") << "<title>【聚】clarks休闲女鞋 妈妈-tmall.com天猫</title>"
                                    << "【聚】clarks休闲女鞋 妈妈";
    QTest::newRow("1688's suffix") << "<title>冬季加厚羊绒围巾女 - 阿里巴巴</title>"
                                   << "冬季加厚羊绒围巾女";
    QTest::newRow("no known suffix") << "<title> 手工-皂 </title>"
                                     << "手工-皂";
    // Character references are decoded: &amp; becomes '&', and &nbsp; becomes the no-break space
    // U+00A0 rather than a plain blank.
    QTest::newRow("references") << "<title>T恤&amp;短裤&nbsp;套装-淘宝网</title>"
                                << "T恤&短裤\u00A0套装";
    QTest::newRow("a title element with attributes") << "<title data-x=\"1\">围巾-淘宝网</title>"
                                                     << "围巾";
    QTest::newRow("no title") << "<html><body>x</body></html>"
                              << "";
    QTest::newRow("blanks around Taobao's dash") << "<title>男士商务皮带 真皮 - 淘宝网</title>"
                                                 << "男士商务皮带 真皮";
    QTest::newRow("Tmall's newer suffix, a blank after it") << "<title>真丝连衣裙- 天猫Tmall.com </title>"
                                                            << "真丝连衣裙";
    QTest::newRow("1688's underscore") << "<title>蕾丝内衣_阿里巴巴</title>"
                                       << "蕾丝内衣";
}

void TestTaobao::titles() {
    QFETCH(QString, page);
    QFETCH(QString, title);
    QCOMPARE(TitleFromPage(page), title);
}

void TestTaobao::valuesOutOfMarkup_data() {
    // Each row holds the page text, the expected attribute entries and the expected sale-data
    // address.
    QTest::addColumn<QString>("page");
    QTest::addColumn<QStringList>("attributes");
    QTest::addColumn<QString>("saleAddress");
    // The 2016 fragment's form: &nbsp; after the colon.
    QTest::newRow("the 2016 attribute list")
        << "<ul class=\"attributes-list\"><li title=\"&nbsp;棉\">材质:&nbsp;棉</li>"
           "<li title=\"x\">适用季节:&nbsp;&#26149;&#23395;</li></ul><ul><li title=\"y\">not an "
           "attribute</li></ul>"
           "<script>var "
           "c={\"wholeSibUrl\":\"//detailskip.taobao.com/sib.htm?itemId=1&amp;sellerId=2\"}</script>"
        << QStringList{"材质:棉", "适用季节:春季"} << "//detailskip.taobao.com/sib.htm?itemId=1&sellerId=2";
    // Only the li items of the attributes-list ul count, and numeric references decode to their
    // characters. The JSON-quoted address keeps its leading "//" and only has &amp; decoded, while
    // the single-quoted form in this row is made absolute with http:.
    QTest::newRow("the 2017 layout's address")
        << "<ul class=\"attributes-list\"><li title=\"a\">品牌:&amp;Co</li></ul>"
           "wholeSibUrl      : "
           "'//detailskip.taobao.com/sib.htm?itemId=1&amp;sellerId=2&amp;modules=dynStock',"
        << QStringList{"品牌:&Co"}
        << "http://detailskip.taobao.com/sib.htm?itemId=1&sellerId=2&modules=dynStock";
    // Tmall writes some names with a full-width colon; the first colon of either kind ends the name.
    QTest::newRow("full-width colons") << "<ul class=\"attributes-list\"><li title=\"a\">品牌：Apple</li><li "
                                          "title=\"b\">型号:A2111：黑</li></ul>"
                                       << QStringList{"品牌:Apple", "型号:A2111：黑"} << "";
}

void TestTaobao::valuesOutOfMarkup() {
    QFETCH(QString, page);
    QFETCH(QStringList, attributes);
    QFETCH(QString, saleAddress);
    QCOMPARE(AttributeEntries(page), attributes);
    QCOMPARE(SaleDataAddress(page), saleAddress);
}

void TestTaobao::realCorpusPage_data() {
    // Each row holds the page file, the expected title and price, the count of attribute entries,
    // the third entry, and the description path that the page's descUrl names.
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("price");
    QTest::addColumn<int>("attributes");
    QTest::addColumn<QString>("third");    // the third attribute entry, decoded
    QTest::addColumn<QString>("descPath"); // where the page's descUrl points on dsc.taobaocdn.com
    QTest::newRow("a page in the 2018 layout")
        << TOVREL_TEST_DATA_DIR "/taobao-item-2018.html"
        << "冬季双面羊绒大衣女中长款 宽松 加厚"
        << "1288.00" << 4 << "品牌:暖冬"
        << "/i1/600/000/600000000001/TB1desc.desc%7Cvar%5Edesc%3Blang%5Egbk";
    const QString real = TOVREL_CORPUS_DIR "/taobao-item/tb-item-raw-2018-561495525977.html";
    // The corpus page is optional; its row exists only where the file does.
    if (QFile::exists(real))
        QTest::newRow("a real raw page of 2018")
            << real << "FFAN泛泛 御寒神器 回馈Bi入款 貉子大毛领加厚羽绒服女中长款3色"
            << "899.00" << 19 << "品牌:ffan"
            << "/i2/560/490/561495525977/TB1_Du5eAfb_uJkHFNR8qw3vpla.desc%7Cvar%5Edesc%3Bsign%5E"
               "d4b25aadf1b0b48de565d34b3a0d3f95%3Blang%5Egbk%3Bt%5E1516958426";
}

void TestTaobao::realCorpusPage() {
    QFETCH(QString, file);
    QFETCH(QString, title);
    QFETCH(QString, price);
    QFETCH(int, attributes);
    QFETCH(QString, third);
    QFETCH(QString, descPath);
    m_sim->Route("dsc.taobaocdn.com", descPath, TSimResponse::Text("var desc='<p>商品描述</p>';\n", "GBK"));
    // A raw item page as the marketplace's server sends it (GBK), the form this program fetches.
    TSimResponse page;
    page.Headers.append(std::pair<QByteArray, QByteArray>("Content-Type", "text/html; charset=GBK"));
    page.Body = readFile(file);
    QVERIFY(!page.Body.isEmpty());
    // Both rows are served at the same link, so the id written inside the page plays no part in
    // routing.
    m_sim->Route(ItemHost, itemPath("561495525977"), page);
    TItemTable grid;
    THttpClient tc;
    TTaobaoItemInput in;
    in.link = itemLink("561495525977");
    in.head = "http://";
    QVERIFY(ScrapeTaobaoItem(tc, grid, in));
    QCOMPARE(grid.Cell(ColTitle, 1), title);
    QCOMPARE(grid.Cell(ColPrice, 1), price);
    // ColProps is comma text, and FromCommaText splits it back into the entries.
    const QStringList props = FromCommaText(grid.Cell(ColProps, 1));
    QCOMPARE(props.size(), attributes);
    QCOMPARE(props[2], third);
    // There is one attribute column per entry.
    QCOMPARE(grid.ColCount(), 12 + attributes);
    // The third entry sits in column 14, that is 12 plus its index 2. Its name before the first
    // ':' is the caption and the rest is the value.
    QCOMPARE(grid.Cell(14, 0), third.section(':', 0, 0));
    QCOMPARE(grid.Cell(14, 1), third.section(':', 1));
    // The 2018 layout has no category area; its description comes from its descUrl entry.
    QCOMPARE(grid.Cell(ColCategory, 1), "");
    QCOMPARE(grid.Cell(ColDetail, 1), "<p>商品描述</p>");
    // Read right the first time: the description was asked for once.
    QCOMPARE(m_sim->Count("dsc.taobaocdn.com", descPath), 1);
}

void TestTaobao::sequentialRunPausesAfterEachLink() {
    // The pause after a link is counted from its last request; the reading of the page falls into
    // it, so three links never take less than three pauses, and the servers hear nothing for
    // 100 ms between one link's last request and the next link's first.
    for (const QString id : {"1", "2", "3"})
        serveItem(id, "宝贝" + id, {"品牌:A"});
    // Head is set in the environment's ini before Startup reads it.
    m_env->WriteServiceIni("[service]\nHead=http://\n");
    TAppCore core;
    QVERIFY(core.Startup().ok());
    for (const QString id : {"1", "2", "3"})
        core.Links()->Append(itemLink(id));
    QSignalSpy finished(&core, &TAppCore::jobFinished);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(core.StartSearch());
    QVERIFY(finished.wait(20000));
    // Three pauses of 100 ms set the 300 ms minimum for the whole run.
    QVERIFY2(clock.elapsed() >= 300, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(core.Table()->RowCount(), 4);
    const QList<TSimRequest> requests = m_sim->Requests();
    // Grouping the requests by index assumes each link's three requests arrive before the next
    // link's first one, which the pause ensures.
    QCOMPARE(requests.size(), 9); // page, postage and description of each link
    for (int link = 1; link < 3; ++link) {
        // For each boundary between links, this compares the last arrival of the earlier group of
        // three with the first arrival of the later group.
        qint64 lastOfPrevious = 0, firstOfNext = std::numeric_limits<qint64>::max();
        for (int i = 0; i < 3; ++i) {
            lastOfPrevious = std::max(lastOfPrevious, requests[3 * (link - 1) + i].ArrivedUs);
            firstOfNext = std::min(firstOfNext, requests[3 * link + i].ArrivedUs);
        }
        // A request's arrival lags its sending by a little; the silence is the pause, less that.
        QVERIFY2(firstOfNext - lastOfPrevious >= 98000,
                 qPrintable(QString::number(firstOfNext - lastOfPrevious)));
    }
}

void TestTaobao::tmallItemPage() {
    // A Tmall item searched with the data source 淘宝: read from its own layout.
    const QString id = "44089553661";
    TSimResponse page;
    // The UTF-8 body is stored as read, with its own header.
    page.Headers.append(std::pair<QByteArray, QByteArray>("Content-Type", "text/html; charset=utf-8"));
    page.Body = readFile(TOVREL_TEST_DATA_DIR "/tmall-item-2015.html");
    QVERIFY(!page.Body.isEmpty());
    // The Tmall link is on its own host, and the scraper reads it even with the Taobao data
    // source.
    m_sim->Route("detail.tmall.com", "/item.htm?id=" + id, page);
    m_sim->Route("dsc.taobaocdn.com", "/i2/440/890/44089553661/TB1desc.desc%7Cvar%5Edesc%3Blang%5Egbk",
                 TSimResponse::Text("var desc='<p>天猫的描述</p>';\n", "GBK"));
    m_sim->Route(DataHost, postagePath(id), TSimResponse::Text(postageReply("广东广州"), "GBK"));
    TItemTable grid;
    THttpClient tc;
    TTaobaoItemInput in;
    in.link = "http://detail.tmall.com/item.htm?id=" + id;
    in.head = "http://";
    QVERIFY(ScrapeTaobaoItem(tc, grid, in));
    QCOMPARE(grid.Cell(ColTitle, 1), "【聚】羊皮休闲女鞋 平跟 舒适&轻便");
    QCOMPARE(grid.Cell(ColPrice, 1), "1499.00");
    QCOMPARE(grid.Cell(ColDetail, 1), "<p>天猫的描述</p>");
    QCOMPARE(FromCommaText(grid.Cell(ColProps, 1)),
             (QStringList{"是否商场同款:是", "品牌:clarks", "内里材质:真皮"}));
    QCOMPARE(grid.Cell(12, 0), "是否商场同款");
    QCOMPARE(grid.Cell(13, 1), "clarks");
    QCOMPARE(grid.Cell(ColDelivery, 1), "广东广州-北京;快递10.00;3天");
    const TPatterns::TPatternText text(QString::fromUtf8(page.Body));
    // IsTmallItem is given an empty link, so the page text alone must identify the item.
    QVERIFY(IsTmallItem(QString(), text));
    QCOMPARE(TmallCategoryId(text), "50012027");
    QCOMPARE(TmallMainPictureAddresses(text),
             (QStringList{"http://gi1.md.alicdn.com/bao/uploaded/i1/TB1main_!!0-item_pic.jpg_60x60q90.jpg",
                          "//gi2.md.alicdn.com/imgextra/i2/100/TB2second_!!100.jpg_60x60q90.jpg"}));
    // The real page of 2015, when it is there.
    const QString real = TOVREL_CORPUS_DIR "/tmall-item/tmall-detail-2015-44089553661.html";
    if (QFile::exists(real)) {
        const QString realPage = QString::fromUtf8(readFile(real));
        // ReadTaobaoPage reads the fields from page text alone, so the corpus page needs no
        // routes.
        const TTaobaoPageFields fields = ReadTaobaoPage(realPage, in.link);
        QCOMPARE(fields.title, "【聚】clarks休闲女鞋Un Halsie简洁轻便舒适大方平跟英伦 妈妈");
        QCOMPARE(fields.price, "1499.00");
        QVERIFY(fields.attributes.size() >= 10);
        QCOMPARE(fields.attributes.value(1), "品牌:clarks");
        QVERIFY(fields.descriptionAddress.startsWith("http://dsc.taobaocdn.com/i2/440/890/44089553661/"));
        QCOMPARE(TmallCategoryId(realPage), "50012027");
        QCOMPARE(TmallMainPictureAddresses(realPage).size(), 5);
    }
}

void TestTaobao::sequentialRunStopsAtFailedPage() {
    serveItem("1", "甲", {"品牌:A"});
    TSimResponse empty; // a page that arrives empty counts as a failed fetch
    m_sim->Route(ItemHost, itemPath("2"), empty);
    serveItem("3", "丙", {"品牌:C"});
    TAppCore core;
    QVERIFY(core.Startup().ok());
    // The watermark choice must reach the rows of a sequential run.
    core.UpdateChoices([](TChoices& c) { c.WatermarkText = "水印"; });
    for (const QString id : {"1", "2", "3"})
        core.Links()->Append(itemLink(id));
    QSignalSpy enabled(&core, &TAppCore::commandsEnabled);
    QSignalSpy captions(&core, &TAppCore::captionChanged);
    QSignalSpy finished(&core, &TAppCore::jobFinished);
    QVERIFY(core.StartSearch());
    QVERIFY(finished.wait(20000));
    QCOMPARE(core.Table()->RowCount(), 2);
    QCOMPARE(core.Table()->Cell(ColTitle, 1), "甲");
    QCOMPARE(core.Table()->Cell(ColWatermark, 1), "水印");
    // Item 3 is never asked for, because the run ends at the first failed link.
    QCOMPARE(m_sim->Count(ItemHost, itemPath("3")), 0);
    // Commands are disabled once at the start and enabled once at the end.
    QCOMPARE(enabled.size(), 2);
    QCOMPARE(enabled[0][0].toBool(), false);
    QCOMPARE(enabled[1][0].toBool(), true);
    // Argument 1 of captionChanged is the button caption: the searching text first, then the start
    // text again.
    QCOMPARE(captions.first()[1].toString(), "搜索中..");
    QCOMPARE(captions.last()[1].toString(), "开始搜索");
}

void TestTaobao::sequentialRunPassesDelistedItems_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("outcome");
    // An item taken off the marketplace is passed by; a marketplace that refuses or fails will
    // not answer the next link either: the run stops and says why.
    QTest::newRow("404") << 404 << "完成：2 个宝贝，1 个已下架（跳过）";
    QTest::newRow("410") << 410 << "完成：2 个宝贝，1 个已下架（跳过）";
    QTest::newRow("403") << 403 << "已停止：第 2 个连接无法下载（HTTP 403），已有 1 个宝贝";
    QTest::newRow("429") << 429 << "已停止：第 2 个连接无法下载（HTTP 429），已有 1 个宝贝";
    QTest::newRow("503") << 503 << "已停止：第 2 个连接无法下载（HTTP 503），已有 1 个宝贝";
}

void TestTaobao::sequentialRunPassesDelistedItems() {
    QFETCH(int, status);
    QFETCH(QString, outcome);
    serveItem("1", "甲", {"品牌:A"});
    // Link 2 answers with the row's status code and a short body.
    m_sim->Route(ItemHost, itemPath("2"), TSimResponse::Text("没有这个宝贝", "GBK", status));
    serveItem("3", "丙", {"品牌:C"});
    TAppCore core;
    QVERIFY(core.Startup().ok());
    for (const QString id : {"1", "2", "3"})
        core.Links()->Append(itemLink(id));
    QSignalSpy log(&core, &TAppCore::logLine);
    QSignalSpy finished(&core, &TAppCore::jobFinished);
    QVERIFY(core.StartSearch());
    QVERIFY(finished.wait(20000));
    // Argument 1 of jobFinished carries the TJobResult.
    const TJobResult result = finished.first()[1].value<TJobResult>();
    QCOMPARE(JobOutcomeText(TJobKind::Search, result), outcome);
    // 404 and 410 mean the item was delisted, so the run skips the link and goes on to link 3; any
    // other status stops the run.
    const bool delisted = status == 404 || status == 410;
    QCOMPARE(core.Table()->RowCount(), delisted ? 3 : 2);
    QCOMPARE(m_sim->Count(ItemHost, itemPath("3")), delisted ? 1 : 0);
    // A run that skipped a delisted item still ends as Done.
    QCOMPARE(result.Outcome, delisted ? TJobOutcome::Done : TJobOutcome::Failed);
    QStringList lines;
    // std::as_const keeps the range-for from detaching the spy's list.
    for (const QList<QVariant>& line : std::as_const(log))
        lines.append(line.first().toString());
    // Either way, the log names the link that failed or was skipped.
    QVERIFY2(lines.join('\n').contains(itemLink("2")), qPrintable(lines.join('\n')));
}

void TestTaobao::errorPagesAreNoItems_data() {
    QTest::addColumn<int>("source");
    QTest::newRow("淘宝 (one link after another)") << SourceTaobao;
    QTest::newRow("拍拍 (one worker per link)") << SourcePaipai;
}

void TestTaobao::errorPagesAreNoItems() {
    QFETCH(int, source);
    serveItem("1", "甲", {"品牌:A"});
    // An item page that answers with a server error, and one that redirects to a login page.
    m_sim->Route(ItemHost, itemPath("2"), TSimResponse::Text(itemPage("2", "服务器错误", {}), "GBK", 500));
    m_sim->Route(ItemHost, itemPath("3"),
                 TSimResponse::Redirect("http://login.taobao.com/", 302, "<html>moved</html>"));
    TAppCore core;
    QVERIFY(core.Startup().ok());
    core.ChangeDataSource(source);
    for (const QString id : {"1", "2", "3"})
        core.Links()->Append(itemLink(id));
    QSignalSpy finished(&core, &TAppCore::jobFinished);
    QVERIFY(core.StartSearch());
    QVERIFY(finished.wait(20000));
    QCOMPARE(core.Table()->RowCount(), 2);
    QCOMPARE(core.Table()->Cell(ColTitle, 1), "甲");
    const TJobResult result = finished.first()[1].value<TJobResult>();
    QCOMPARE(result.Outcome, TJobOutcome::Failed);
    // The sequential run stops at the first failed link and says which one; the workers each end.
    QCOMPARE(result.Summary,
             source == SourceTaobao ? "第 2 个连接无法下载（HTTP 500），搜索已停止" : "2 个连接无法下载");
    // Only the per-link workers reach link 3.
    QCOMPARE(m_sim->Count(ItemHost, itemPath("3")), source == SourceTaobao ? 0 : 1);
    // What the status bar says of it.
    QCOMPARE(result.Count, 1);
    // The sequential run has one failure, at link 2; with workers, links 2 and 3 both fail.
    QCOMPARE(result.Failures, source == SourceTaobao ? 1 : 2);
    QCOMPARE(JobOutcomeText(TJobKind::Search, result),
             source == SourceTaobao ? "已停止：第 2 个连接无法下载（HTTP 500），已有 1 个宝贝"
                                    : "完成：1 个宝贝，2 个失败");
}

void TestTaobao::pagesWithoutTitleOrPriceAreNoItems_data() {
    QTest::addColumn<int>("source");
    QTest::newRow("淘宝 (one link after another)") << SourceTaobao;
    QTest::newRow("拍拍 (one worker per link)") << SourcePaipai;
}

void TestTaobao::pagesWithoutTitleOrPriceAreNoItems() {
    QFETCH(int, source);
    // A notice page that came with 200: neither an item's title nor its price.
    m_sim->Route(
        ItemHost, itemPath("1"),
        TSimResponse::Text("<html><head><title></title></head><body>请稍后再试</body></html>", "GBK"));
    serveItem("2", "乙", {"品牌:B"});
    TAppCore core;
    QVERIFY(core.Startup().ok());
    core.ChangeDataSource(source);
    for (const QString id : {"1", "2"})
        core.Links()->Append(itemLink(id));
    QSignalSpy finished(&core, &TAppCore::jobFinished);
    QVERIFY(core.StartSearch());
    QVERIFY(finished.wait(20000));
    const TJobResult result = finished.first()[1].value<TJobResult>();
    QCOMPARE(result.Outcome, TJobOutcome::Failed);
    // Whatever the source, no row was written with an empty title.
    for (int row = 1; row < core.Table()->RowCount(); ++row)
        QVERIFY(core.Table()->Cell(ColTitle, row) != "");
    // The sequential run stops at link 1 and never writes link 2, while the workers still fetch
    // link 2 and write its row.
    if (source == SourceTaobao) {
        QCOMPARE(core.Table()->RowCount(), 1);
        QCOMPARE(result.Summary, "第 1 个连接无法下载（不是宝贝页面：没有宝贝名称和价格），搜索已停止");
    } else {
        QCOMPARE(core.Table()->RowCount(), 2);
        QCOMPARE(result.Summary, "1 个连接无法下载");
    }
    QCOMPARE(result.Failures, 1);
}

void TestTaobao::mobileDataPageIsAWholeRow() {
    // A mobile item page holds its item as data: read in full, as a desktop page is.
    TSimResponse page;
    page.Headers.append(std::pair<QByteArray, QByteArray>("Content-Type", "text/html; charset=utf-8"));
    page.Body = readFile(TOVREL_TEST_DATA_DIR "/tmall-mobile-2019.html");
    QVERIFY(!page.Body.isEmpty());
    // The mobile link is on its own host, and its description comes from the mobile description
    // address rather than dsc.taobaocdn.com.
    m_sim->Route("detail.m.tmall.com", "/item.htm?id=600000000003", page);
    m_sim->Route("mdetail.tmall.com", "/templates/pages/desc?id=600000000003",
                 TSimResponse::Text("var desc='<p>手机页的描述</p>';\n", "GBK"));
    TItemTable grid;
    THttpClient tc;
    TTaobaoItemInput in;
    in.link = "http://detail.m.tmall.com/item.htm?id=600000000003";
    QVERIFY(ScrapeTaobaoItem(tc, grid, in));
    QCOMPARE(grid.Cell(ColTitle, 1), "轻奢眼镜框 纯钛");
    QCOMPARE(grid.Cell(ColPrice, 1), "178"); // one price: the lowest combination's
    QCOMPARE(grid.Cell(ColCategory, 1), "50011894");
    QCOMPARE(grid.Cell(ColDetail, 1), "<p>手机页的描述</p>");
    QCOMPARE(FromCommaText(grid.Cell(ColProps, 1)), (QStringList{"镜架材质:纯钛", "品牌:jean marc"}));
}

void TestTaobao::largestPageStillReadsItsAttributes() {
    // A page as large as a reply may be, its attribute list at the start and its last "</ul>" at the
    // very end: the greedy block runs over all of it.
    const qsizetype size = TRequestLimits().MaxPageBytes;
    QString page = "<ul class=\"attributes-list\"><li title=\"x\">品牌:李宁</li><li title=\"y\">材质:棉</li>";
    const QString filler = "<p>描述文字 text without markers</p>\n";
    // Only whole copies of the filler are added; the remainder of the division, shorter than one
    // filler, is left unfilled.
    page += filler.repeated((size - page.size()) / filler.size());
    page += "</ul>";
    // The page therefore falls short of the limit by less than one filler, before the closing
    // </ul> is added.
    QVERIFY(page.size() >= size - filler.size());
    // The entries must still come out of a block this large.
    const QStringList entries = AttributeEntries(page);
    QCOMPARE(entries.mid(0, 2), (QStringList{"品牌:李宁", "材质:棉"}));
}

void TestTaobao::sequentialRunTitlePriceAndBlankHead() {
    m_sim->Route(ItemHost, itemPath("9"), TSimResponse::Text(itemPage("9", "无价", {}, ""), "GBK"));
    QFile ini(m_env->File("service.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    // The value is blanks only, which trimming turns into an empty Head.
    ini.write("[service]\nHead=  \n");
    ini.close();
    TAppCore core;
    QVERIFY(core.Startup().ok());
    core.UpdateChoices([](TChoices& c) { c.TitleWithPrice = true; });
    core.Links()->Append(itemLink("9"));
    QSignalSpy finished(&core, &TAppCore::jobFinished);
    QVERIFY(core.StartSearch());
    QVERIFY(finished.wait(20000));
    // With TitleWithPrice on, the title cell is the title, an underscore, then the price; "无价_"
    // shows the price read from this page is empty.
    QCOMPARE(core.Table()->Cell(ColTitle, 1), "无价_");
    QCOMPARE(core.Table()->Cell(ColDelivery, 1), ""); // a blank Head sends no postage request
    QCOMPARE(m_sim->Count(DataHost, postagePath("9")), 0);
}

void TestTaobao::perLinkWorkers() {
    serveItem("1", "甲", {"品牌:A"}, "上海");
    serveItem("2", "乙", {"品牌:B"}, "上海");
    serveItem("3", "丙", {"品牌:C"}, "上海");
    TAppCore core;
    QVERIFY(core.Startup().ok());
    // The Paipai source runs one worker per link.
    core.ChangeDataSource(SourcePaipai);
    core.UpdateChoices([](TChoices& c) {
        c.TitleWithPrice = true; // the workers never merge title and price
        c.WatermarkText = "水印";
    });
    for (const QString id : {"1", "2", "3"})
        core.Links()->Append(itemLink(id));
    QSignalSpy enabled(&core, &TAppCore::commandsEnabled);
    QSignalSpy finished(&core, &TAppCore::jobFinished);
    QVERIFY(core.StartSearch());
    // The search ends only after every worker has ended.
    QVERIFY(finished.wait(20000));
    QCOMPARE(core.Table()->RowCount(), 4);
    QCOMPARE(enabled.size(), 2);
    // Workers finish in any order, so the titles are sorted before comparing, while ColNo still
    // numbers the rows 1 to 3 in table order.
    QStringList titles;
    for (int r = 1; r < 4; ++r) {
        titles.append(core.Table()->Cell(ColTitle, r));
        QCOMPARE(core.Table()->Cell(ColNo, r), QString::number(r));
        QCOMPARE(core.Table()->Cell(ColDelivery, r), "上海-北京;快递10.00;3天");
        QCOMPARE(core.Table()->Cell(ColWatermark, r), "水印");
    }
    // QString sorts by UTF-16 code: 丙 is U+4E19, 乙 is U+4E59 and 甲 is U+7532.
    titles.sort();
    QCOMPARE(titles, (QStringList{"丙", "乙", "甲"}));
}

void TestTaobao::runsAskTheirJobsPostageHost_data() {
    QTest::addColumn<bool>("perLink");
    QTest::newRow("sequential") << false;
    QTest::newRow("per link") << true;
}

void TestTaobao::runsAskTheirJobsPostageHost() {
    // A run asks the postage host of the service values its job started with, not of the file as
    // it is later.
    QFETCH(bool, perLink);
    serveItem("1", "甲", {"品牌:A"}, "上海");
    m_sim->Route("postage.example", postagePath("1"), TSimResponse::Text(postageReply("广东深圳"), "GBK"));
    // The file names a different postage host from the job's snapshot, and the run must use the
    // snapshot's.
    m_env->WriteServiceIni("[service]\nHead=http://\nDetailDataHost=elsewhere.example\n");
    TSilentReporter reporter;
    std::atomic<bool> stop{false};
    // The job's service values come only from this hand-built snapshot, which names
    // postage.example as the postage host.
    const TJobContext job(
        stop, reporter, [] { return TChoices(); },
        TServiceSnapshot({{"head", "http://"}, {"detaildatahost", "postage.example"}}));
    TItemTable grid;
    TLinkList links;
    TJobOutputQueue changes(grid, links);
    const TJobResult result = perLink ? InsertPaipaiUrls(job, changes, {itemLink("1")}, "http://", "")
                                      : InsertTaoBaoUrls(job, changes, {itemLink("1")});
    // The run writes through the queue, so the grid is read only after Drain has applied the
    // queued changes.
    changes.Drain();
    QCOMPARE(result.Outcome, TJobOutcome::Done);
    QCOMPARE(grid.Cell(ColDelivery, 1), "广东深圳-北京;快递10.00;3天");
    QCOMPARE(m_sim->Count("postage.example", postagePath("1")), 1);
    QCOMPARE(m_sim->Count("elsewhere.example", postagePath("1")), 0);
}

void TestTaobao::emptyListEndsSearchAtOnce_data() {
    QTest::addColumn<int>("source");
    QTest::newRow("淘宝") << SourceTaobao;
    QTest::newRow("拍拍") << SourcePaipai;
}

void TestTaobao::emptyListEndsSearchAtOnce() {
    QFETCH(int, source);
    TAppCore core;
    QVERIFY(core.Startup().ok());
    core.ChangeDataSource(source);
    QSignalSpy enabled(&core, &TAppCore::commandsEnabled);
    QSignalSpy finished(&core, &TAppCore::jobFinished);
    QVERIFY(core.StartSearch());
    // With no links, the job may finish inside StartSearch, before wait could catch the signal;
    // the size() == 1 check covers that case.
    QVERIFY(finished.size() == 1 || finished.wait(5000));
    QCOMPARE(enabled.last()[0].toBool(), true);
    // Only the caption row remains, since nothing was searched.
    QCOMPARE(core.Table()->RowCount(), 1);
}

void TestTaobao::crawlerWalksEveryPage() {
    const QString shop = "http://myshop.taobao.com";
    auto listing = [](const QString& pager, const QStringList& ids, const QString& outside) {
        QString page = "<div>推荐 <a href=\"http://item.taobao.com/item.htm?id=" + outside + "\"></a></div>" +
                       pager + "<a>下一页</a><div class=\"items\">";
        for (const QString& id : ids)
            page += "<a href=\"HTTP://item.taobao.com/item.htm?id=" + id + "&amp;x=1\">宝贝</a>";
        return page + "</div><a>上一页</a><a href=\"http://item.taobao.com/item.htm?id=" + outside +
               "\"></a>";
    };
    // The first page is the shop's search.htm with a fixed spm and search=y. Only this page
    // carries page-info 1/3, which sets the page count for the run.
    m_sim->Route(
        "myshop.taobao.com", "/search.htm?spm=a1z10.1.w4010-8951997237.2.NGhW3u&search=y",
        TSimResponse::Text(listing("<span class=\"page-info\">1/3</span>", {"11", "12"}, "99"), "GBK"));
    // Later pages use search=y&pageNo=N, and item 12 appears on both page 1 and page 2.
    m_sim->Route("myshop.taobao.com", "/search.htm?search=y&pageNo=2",
                 TSimResponse::Text(listing("", {"12", "13"}, "98"), "GBK"));
    m_sim->Route("myshop.taobao.com", "/search.htm?search=y&pageNo=3",
                 TSimResponse::Text(listing("", {"14"}, "97"), "GBK"));
    TAppCore core;
    QVERIFY(core.Startup().ok());
    // Item 13 is already in the list in upper case, so the crawl must not add it again.
    core.Links()->Append(itemLink("13").toUpper()); // already listed, in other letter case
    core.ChangeLinkKind(KindShop);
    core.UpdateChoices([&shop](TChoices& c) { c.LinkText = "  " + shop + "\r\n"; });
    QSignalSpy status(&core, &TAppCore::statusTextChanged);
    QSignalSpy finished(&core, &TAppCore::jobFinished);
    QSignalSpy enabled(&core, &TAppCore::commandsEnabled);
    QSignalSpy pages(&core, &TAppCore::jobAdvanced);
    QCOMPARE(core.AddLink(), TAddResult::CrawlStarted);
    // AddLink also trims the shop address kept in the box.
    QCOMPARE(core.Choices().LinkText, shop); // the box was trimmed
    QVERIFY(finished.wait(20000));
    // Links are listed in the lower-case http form that itemLink gives. The outside items 97 to 99
    // never appear, 13 appears once in its old form, and 12 appears once.
    QCOMPARE(core.Links()->Items(),
             (QStringList{itemLink("13").toUpper(), itemLink("11"), itemLink("12"), itemLink("14")}));
    QCOMPARE(status.size(), 1);
    // Four distinct ids, 11 to 14, were found across the pages, though only three of them are new.
    QCOMPARE(status[0][0].toString(), "发现了[4]个宝贝！");
    // Three new links over three pages.
    QCOMPARE(JobOutcomeText(TJobKind::Crawl, finished.first()[1].value<TJobResult>()),
             "完成：发现 3 个新宝贝");
    // jobAdvanced fires once per page, so pages[1] is page 2 of 3.
    QCOMPARE(pages.size(), 3);
    QCOMPARE(JobProgressText(TJobKind::Crawl, pages[1][1].toLongLong(), pages[1][2].toLongLong()),
             "抓取第 2/3 页");
    QCOMPARE(enabled.size(), 2);
    QCOMPARE(enabled[1][0].toBool(), true);
    // There is exactly one request per listing page and none for item pages; the crawl only
    // collects links.
    QCOMPARE(m_sim->Requests().size(), 3);
    for (const TSimRequest& r : m_sim->Requests())
        QCOMPARE(r.Header("User-Agent"),
                 QByteArray("Mozilla/5.0 (Windows NT 6.1; rv:19.0) Gecko/20100101 Firefox/19.0"));
}

void TestTaobao::crawlOutcomes_data() {
    QTest::addColumn<QString>("shop");    // as the seller pasted it
    QTest::addColumn<int>("reply");       // 0 a listing with items, 1 one without, 2 HTTP 404, 3 no reply,
                                          // 4 a redirect to the login page
    QTest::addColumn<QString>("outcome"); // the run's last word
    QTest::addColumn<int>("links");
    const QString done = "完成：发现 1 个新宝贝";
    QTest::newRow("listing with items") << "http://s1.taobao.com" << 0 << done << 1;
    QTest::newRow("home page with its trailing /") << "http://s1.taobao.com/" << 0 << done << 1;
    QTest::newRow("listing without items")
        << "http://s1.taobao.com" << 1 << "失败：店铺页面上没有找到宝贝" << 0;
    QTest::newRow("404") << "http://s1.taobao.com" << 2 << "失败：店铺第 1 页无法下载（HTTP 404）" << 0;
    QTest::newRow("no reply") << "http://dead.taobao.com" << 3 << "失败：店铺第 1 页无法下载（" << 0;
    QTest::newRow("login page") << "http://s1.taobao.com" << 4 << "失败：店铺第 1 页需要登录淘宝" << 0;
}

void TestTaobao::crawlOutcomes() {
    QFETCH(QString, shop);
    QFETCH(int, reply);
    QFETCH(QString, outcome);
    QFETCH(int, links);
    // The shop's first listing address, fixed spm included.
    const QByteArray first = "/search.htm?spm=a1z10.1.w4010-8951997237.2.NGhW3u&search=y";
    const QString area = reply == 0 ? "<a href=\"http://item.taobao.com/item.htm?id=21\">宝贝</a>" : "";
    if (reply <= 1)
        m_sim->Route("s1.taobao.com", first, TSimResponse::Text("下一页" + area + "上一页", "GBK"));
    else if (reply == 2)
        m_sim->Route("s1.taobao.com", first, TSimResponse::Text("没有这个店铺", "GBK", 404));
    else if (reply == 4)
        m_sim->Route("s1.taobao.com", first,
                     TSimResponse::Redirect("https://login.taobao.com/member/login.jhtml"));
    // A host the proxy is not asked for and no name lookup knows: no reply at all.
    qputenv("no_proxy", "dead.taobao.com");
    TAppCore& core = m_env->Core();
    core.UpdateChoices([&shop](TChoices& c) {
        c.LinkKind = KindShop;
        c.LinkText = shop;
    });
    QSignalSpy finished(&core, &TAppCore::jobFinished);
    QSignalSpy log(&core, &TAppCore::logLine);
    QCOMPARE(core.AddLink(), TAddResult::CrawlStarted);
    QVERIFY(finished.wait(20000));
    const TJobResult result = finished.first()[1].value<TJobResult>();
    // startsWith is used because the no-reply text goes on to give the network error.
    QVERIFY2(JobOutcomeText(TJobKind::Crawl, result).startsWith(outcome),
             qPrintable(JobOutcomeText(TJobKind::Crawl, result)));
    QCOMPARE(result.Outcome, links > 0 ? TJobOutcome::Done : TJobOutcome::Failed);
    QCOMPARE(core.Links()->Count(), links);
    // No page address holds "//" after the host.
    for (const TSimRequest& r : m_sim->Requests())
        QVERIFY2(!r.Path.startsWith("//"), r.Path.constData());
    // A failure names the page in the run log.
    if (links == 0) {
        QStringList lines;
        for (const QList<QVariant>& line : log)
            lines.append(line[0].toString());
        QVERIFY2(lines.join('\n').contains(result.Summary + "：" + shop.chopped(shop.endsWith('/')) + first),
                 qPrintable(lines.join('\n')));
    }
    // A login redirect is reported with its target as GateAddress.
    if (reply == 4)
        QCOMPARE(result.GateAddress, "https://login.taobao.com/member/login.jhtml");
}

void TestTaobao::crawlerWithoutPages_data() {
    QTest::addColumn<QString>("pager");
    QTest::addColumn<int>("requests");
    QTest::addColumn<int>("links");
    QTest::newRow("no page-info: one page") << "" << 1 << 1;
    // "1/0" reads as no page at all, so even the link on the one page fetched is not kept.
    QTest::newRow("1/0: no page at all, an empty listing")
        << "<span class=\"page-info\">1/0</span>" << 1 << 0;
    QTest::newRow("1/2 with a space: one page") << "<span class=\"page-info\">1/2 </span>" << 1 << 1;
}

void TestTaobao::crawlerWithoutPages() {
    QFETCH(QString, pager);
    QFETCH(int, requests);
    QFETCH(int, links);
    // A category link is crawled from category.htm rather than search.htm.
    m_sim->Route("cats.taobao.com", "/category.htm?spm=a1z10.1.w4010-8951997237.2.NGhW3u&search=y",
                 TSimResponse::Text(pager + "下一页 http://item.taobao.com/item.htm?id=5 上一页", "GBK"));
    TAppCore core;
    QVERIFY(core.Startup().ok());
    core.UpdateChoices([](TChoices& c) {
        c.LinkKind = KindCategory;
        c.LinkText = "http://cats.taobao.com";
    });
    QSignalSpy status(&core, &TAppCore::statusTextChanged);
    QSignalSpy finished(&core, &TAppCore::jobFinished);
    QCOMPARE(core.AddLink(), TAddResult::CrawlStarted);
    QVERIFY(finished.wait(20000));
    QCOMPARE(m_sim->Requests().size(), requests);
    QCOMPARE(core.Links()->Count(), links);
    // A listing without items is no success.
    if (links == 0)
        QCOMPARE(JobOutcomeText(TJobKind::Crawl, finished.first()[1].value<TJobResult>()),
                 "失败：店铺页面上没有找到宝贝");
    else
        QCOMPARE(status.last()[0].toString(), QString("发现了[%1]个宝贝！").arg(links));
}

void TestTaobao::shopItemLinkForms_data() {
    QTest::addColumn<bool>("offers"); // a 1688 shop, else a Taobao one
    QTest::addColumn<QString>("area");
    QTest::addColumn<QStringList>("ids");
    QTest::newRow("http links") << false << "<a href=\"http://item.taobao.com/item.htm?id=1\">"
                                << QStringList{"1"};
    QTest::newRow("protocol-relative links")
        << false << "<a href=\"//item.taobao.com/item.htm?id=2\"><a href=\"//item.taobao.com/item.htm?id=3\">"
        << QStringList{"2", "3"};
    QTest::newRow("https links") << false << "<a href=\"https://item.taobao.com/item.htm?id=4\">"
                                 << QStringList{"4"};
    // When any http link is present, the other forms are ignored, so only 6 is taken and 5 is not.
    QTest::newRow("http links win over the others")
        << false << "//item.taobao.com/item.htm?id=5 http://item.taobao.com/item.htm?id=6"
        << QStringList{"6"};
    // Only links on the item host count.
    QTest::newRow("another host's links are not items")
        << false << "//img.taobao.com/item.htm?id=7" << QStringList{};
    QTest::newRow("1688 offers, protocol-relative")
        << true << "<a href=\"//detail.1688.com/offer/8.html\">" << QStringList{"8"};
    QTest::newRow("1688 offers, https")
        << true << "<a href=\"https://detail.1688.com/offer/9.html\">" << QStringList{"9"};
}

void TestTaobao::shopItemLinkForms() {
    QFETCH(bool, offers);
    QFETCH(QString, area);
    QFETCH(QStringList, ids);
    const TServiceSnapshot service = TServiceValues::Snapshot();
    const TShopSite site = offers ? Shop1688Site(service) : TaobaoShopSite(service);
    // The area is wrapped in the site's own start and end markers, so ShopItemIds finds it as it
    // would in a real listing.
    QCOMPARE(ShopItemIds(site, site.AreaStart + area + site.AreaEnd), ids);
}

void TestTaobao::crawlerOnRealShopPage_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("first"); // the first item ids, in page order
    QTest::addColumn<int>("items");
    QTest::newRow("a shop page in the 2017 layout") << TOVREL_TEST_DATA_DIR "/taobao-shop-search-2017.html"
                                                    << QStringList{"600000000001", "600000000002"} << 2;
    const QString real = TOVREL_CORPUS_DIR "/taobao-shop-list/tb-shop-search-2017-36948107.html";
    if (QFile::exists(real))
        QTest::newRow("a real shop page of 2017")
            << real << QStringList{"554247854626", "554164968913", "552403123192"} << 24;
}

void TestTaobao::crawlerOnRealShopPage() {
    QFETCH(QString, file);
    QFETCH(QStringList, first);
    QFETCH(int, items);
    TSimResponse page;
    page.Headers.append(std::pair<QByteArray, QByteArray>("Content-Type", "text/html; charset=GBK"));
    page.Body = readFile(file);
    QVERIFY(!page.Body.isEmpty());
    m_sim->Route("shop36948107.taobao.com", "/search.htm?spm=a1z10.1.w4010-8951997237.2.NGhW3u&search=y",
                 page);
    TAppCore core;
    QVERIFY(core.Startup().ok());
    core.UpdateChoices([](TChoices& c) {
        c.LinkKind = KindShop;
        c.LinkText = "http://shop36948107.taobao.com";
    });
    QSignalSpy finished(&core, &TAppCore::jobFinished);
    QCOMPARE(core.AddLink(), TAddResult::CrawlStarted);
    QVERIFY(finished.wait(30000));
    // The page says "1/5". Its item links are written without "http:" (the 2017 layout); they are
    // listed in the http form the item scraper reads. The second page is not there (404): the
    // crawl stops there, says so, and keeps the first page's links.
    QCOMPARE(core.Links()->Count(), items);
    for (int i = 0; i < first.size(); ++i)
        QCOMPARE(core.Links()->Items()[i], "http://item.taobao.com/item.htm?id=" + first[i]);
    QCOMPARE(m_sim->Requests().size(), 2);
    // Page 2 has no route, so the simulator's 404 ends the crawl.
    QCOMPARE(m_sim->Requests().last().Path, QByteArray("/search.htm?search=y&pageNo=2"));
    QCOMPARE(JobOutcomeText(TJobKind::Crawl, finished.first()[1].value<TJobResult>()),
             QString("已停止：店铺第 2 页无法下载（HTTP 404），已发现 %1 个新宝贝").arg(items));
}

namespace {

// Records the log and the counts of a crawl, and stops it after `stopAfter` pages.
class TPageCounter : public TReporter {
  public:
    // Shares the job's stop flag, so setting it from Advance stops the crawl after stopAfter
    // pages.
    TPageCounter(std::atomic<bool>& stop, int stopAfter) : m_stop(stop), m_stopAfter(stopAfter) {}
    void Status(const QString&) override {}
    void ClearLog() override {}
    void Log(const QString& line) override { log.append(line); }
    void Progress(const QString&) override {}
    // Keeps every reported total and raises stop once done reaches m_stopAfter.
    void Advance(qint64 done, qint64 total, const QString&) override {
        totals.append(total);
        if (done >= m_stopAfter)
            m_stop = true;
    }
    QStringList log;
    QList<qint64> totals;

  private:
    std::atomic<bool>& m_stop;
    int m_stopAfter;
};

} // namespace

void TestTaobao::crawlerWalksAtMostItsPageLimit() {
    // Every page of this shop has new items, and it announces a hundred thousand pages.
    for (int n = 1; n <= 3; ++n) {
        // Only page 1 announces the page count, and every page has one new item, so the crawl
        // never ends for lack of new links.
        QString page = n == 1 ? "<span class=\"page-info\">1/100000</span>" : "";
        page += "<a>下一页</a><a href=\"http://item.taobao.com/item.htm?id=" + QString::number(n) +
                "\">宝贝</a><a>上一页</a>";
        m_sim->Route("huge.taobao.com",
                     n == 1 ? "/search.htm?spm=a1z10.1.w4010-8951997237.2.NGhW3u&search=y"
                            : "/search.htm?search=y&pageNo=" + QString::number(n),
                     TSimResponse::Text(page, "GBK"));
    }
    std::atomic<bool> stop{false};
    // Stops after two pages, so the outcome is Stopped rather than ended by the page cap.
    TPageCounter counter(stop, 2);
    TChoices choices;
    choices.LinkKind = KindShop;
    // The choices are captured by value, and only LinkKind is set.
    const TJobContext job(
        stop, counter, [choices] { return choices; }, TServiceValues::Snapshot());
    TItemTable grid;
    TLinkList links;
    TJobOutputQueue output(grid, links);
    // Called directly, with an empty list of known links and the Taobao site built from the job's
    // snapshot.
    const TJobResult result =
        CrawlShop(job, output, links.Items(), "http://huge.taobao.com", TaobaoShopSite(job.Service()));
    QCOMPARE(result.Outcome, TJobOutcome::Stopped);
    QVERIFY(!counter.totals.isEmpty());
    // Every progress total is MaxCrawlPages, not the announced 100000.
    for (const qint64 total : counter.totals)
        QCOMPARE(total, qint64(MaxCrawlPages));
    // The log states both the announced count and the cap of 500 pages.
    QVERIFY2(counter.log.contains("店铺显示有 100000 页，只抓取前 500 页"),
             qPrintable(counter.log.join('\n')));
}

void TestTaobao::missingDescriptionsAreCountedAndLogged() {
    serveItem("1", "甲", {});
    serveItem("2", "乙", {});
    // The second item's description is too large to be one.
    TSimResponse huge;
    // 17 << 20 is 17,825,792 bytes (17 MiB), above the 16 MB that the log line names.
    huge.Body = QByteArray(17 << 20, 'x');
    m_sim->Route("dsc.taobaocdn.com", "/i1/2/desc.js", huge);
    std::atomic<bool> stop{false};
    // A limit of the largest int means this counter never stops the run.
    TPageCounter counter(stop, std::numeric_limits<int>::max());
    const TJobContext job(
        stop, counter, [] { return TChoices(); }, TServiceValues::Snapshot());
    TItemTable grid;
    TLinkList links;
    TJobOutputQueue changes(grid, links);
    const TJobResult result = InsertTaoBaoUrls(job, changes, {itemLink("1"), itemLink("2")});
    changes.Drain();
    // Both rows are there; the run says one came without its description, and fails for it.
    QCOMPARE(grid.RowCount(), 3);
    QCOMPARE(grid.Cell(ColDetail, 1), "<p>甲的描述</p>");
    QCOMPARE(grid.Cell(ColDetail, 2), "");
    // One missing description makes the run Failed, even though both rows are written and counted.
    QCOMPARE(result.Outcome, TJobOutcome::Failed);
    QCOMPARE(result.Count, 2);
    QCOMPARE(result.Incomplete, 1);
    QCOMPARE(result.Summary, "1 个宝贝没有下载到描述");
    QCOMPARE(JobOutcomeText(TJobKind::Search, result), "完成：2 个宝贝，1 个没有描述");
    // There is exactly one log line, for item 2 only.
    QCOMPARE(counter.log.size(), 1);
    QVERIFY2(counter.log[0].startsWith(itemLink("2") + "：描述没有下载（回复大于 16 MB）"),
             qPrintable(counter.log[0]));
}

void TestTaobao::crawlerEndsAfterFruitlessPages() {
    // The shop claims a hundred thousand pages; only the first two have items.
    auto listing = [](const QString& pager, const QStringList& ids) {
        QString page = pager + "<a>下一页</a>";
        for (const QString& id : ids)
            page += "<a href=\"http://item.taobao.com/item.htm?id=" + id + "\">宝贝</a>";
        return page + "<a>上一页</a>";
    };
    m_sim->Route("big.taobao.com", "/search.htm?spm=a1z10.1.w4010-8951997237.2.NGhW3u&search=y",
                 TSimResponse::Text(listing("<span class=\"page-info\">1/100000</span>", {"1", "2"}), "GBK"));
    TSimResponse second = TSimResponse::Text(listing("", {"2", "3"}), "GBK");
    // Delaying page 2 by 1500 ms leaves room to see the first page saved while the crawl is still
    // waiting.
    second.DelayMs = 1500;
    m_sim->Route("big.taobao.com", "/search.htm?search=y&pageNo=2", second);
    // Pages 3 to 6 list only item 3, already found on page 2. Page 6 is routed, so a fourth
    // fruitless page would show up as a sixth request.
    for (int n = 3; n <= 6; ++n)
        m_sim->Route("big.taobao.com", "/search.htm?search=y&pageNo=" + QByteArray::number(n),
                     TSimResponse::Text(listing("", {"3"}), "GBK"));
    TAppCore core;
    QVERIFY(core.Startup().ok());
    core.UpdateChoices([](TChoices& c) {
        c.LinkKind = KindShop;
        c.LinkText = "http://big.taobao.com";
    });
    QSignalSpy finished(&core, &TAppCore::jobFinished);
    QCOMPARE(core.AddLink(), TAddResult::CrawlStarted);
    // The first page's links are saved while the crawl waits for the second.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_env->File("listnew")), 1400);
    QCOMPARE(finished.size(), 0);
    TLinkList saved;
    // Reading the file back from disk gives the first page's two links.
    QVERIFY(LoadLinkListFromFile(saved, m_env->File("listnew")).ok());
    QCOMPARE(saved.Items(), (QStringList{itemLink("1"), itemLink("2")}));
    QVERIFY(finished.wait(20000));
    // Page 2 added item 3; pages 3, 4 and 5 added nothing: no page after them is asked for.
    QCOMPARE(core.Links()->Items(), (QStringList{itemLink("1"), itemLink("2"), itemLink("3")}));
    // There are five requests, so page 6 is never asked for.
    QCOMPARE(m_sim->Requests().size(), 5);
    QCOMPARE(m_sim->Requests().last().Path, QByteArray("/search.htm?search=y&pageNo=5"));
}

void TestTaobao::addCommand() {
    TAppCore core;
    QVERIFY(core.Startup().ok());
    QSignalSpy messages(&core, &TAppCore::messageShown);
    // The tab and newline around the link are trimmed before it is added.
    core.UpdateChoices([](TChoices& c) { c.LinkText = "\t" + itemLink("1") + " \n"; });
    QCOMPARE(core.AddLink(), TAddResult::Added);
    core.UpdateChoices([](TChoices& c) { c.LinkText = itemLink("1").toUpper(); });
    // The upper-case form is the same link, so it is refused as Duplicate and one message box is
    // shown.
    QCOMPARE(core.AddLink(), TAddResult::Duplicate);
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages[0][0].toString(), "这个连接已经添加过了！");
    QCOMPARE(messages[0][1].toString(), "提示");
    // An empty box holds no link; a control character ends the link before it.
    core.UpdateChoices([](TChoices& c) { c.LinkText = ""; });
    QCOMPARE(core.AddLink(), TAddResult::NoLink);
    // The NUL character ends the link, so itemLink("2") is added and "x" is dropped.
    core.UpdateChoices([](TChoices& c) { c.LinkText = itemLink("2") + QChar(0) + "x"; });
    QCOMPARE(core.AddLink(), TAddResult::Added);
    QCOMPARE(messages.size(), 2);
    // The empty box produced the second message.
    QCOMPARE(messages[1][0].toString(), TAppCore::NoLinkMessage());
    QCOMPARE(core.Links()->Items(), (QStringList{itemLink("1"), itemLink("2")}));
    // A link too long for the list is refused with why.
    core.UpdateChoices([](TChoices& c) { c.LinkText = itemLink("x" + QString(MaxLinkChars, 'a')); });
    QCOMPARE(core.AddLink(), TAddResult::Refused);
    QCOMPARE(messages[2][0].toString(), QString("这个连接无法添加：超过 %1 个字符").arg(MaxLinkChars));
    // A shop link with the source 拍拍 does nothing.
    core.ChangeDataSource(SourcePaipai);
    core.ChangeLinkKind(KindShop);
    QCOMPARE(core.AddLink(), TAddResult::Nothing);
    // The count is zero because changing the data source emptied the list, as kindAndSourceChanges
    // also shows.
    QCOMPARE(core.Links()->Count(), 0);
    // An index out of range is refused.
    QVERIFY(!core.RemoveLink(-1));
}

void TestTaobao::linkListLookup() {
    // The lookup follows every change of the list, duplicates loaded from a file included.
    TLinkList list;
    // The list is loaded with a case-insensitive duplicate of link 1.
    list.Replace({itemLink("1"), itemLink("1").toUpper(), itemLink("2")});
    QVERIFY(list.Contains(itemLink("1")));
    // Removing one copy leaves the upper-case one, which still matches link 1.
    QVERIFY(list.RemoveAt(0));
    QVERIFY(!list.AppendIfMissing(itemLink("1"))); // the upper-case copy is still there
    QVERIFY(list.RemoveAt(0));
    QVERIFY(!list.Contains(itemLink("1")));
    QVERIFY(list.AppendIfMissing(itemLink("1")));
    // The all-upper-case form still matches link 2.
    QVERIFY(!list.AppendIfMissing(QString::fromUtf16(u"HTTP://ITEM.TAOBAO.COM/ITEM.HTM?ID=2")));
    list.Clear();
    QVERIFY(!list.Contains(itemLink("2")));
    list.Append(itemLink("3"));
    QVERIFY(list.Contains(itemLink("3").toUpper()));
}

void TestTaobao::manyLinksAtOnce() {
    TAppCore core;
    QVERIFY(core.Startup().ok());
    QSignalSpy messages(&core, &TAppCore::messageShown);
    QSignalSpy status(&core, &TAppCore::statusTextChanged);
    core.Links()->Append(itemLink("1"));
    // Ten links pasted: one already listed (in other letter case), one twice in the paste.
    QStringList pasted;
    for (int i = 2; i <= 10; ++i)
        pasted.append(itemLink(QString::number(i)));
    // Eleven links separated by CR LF, LF and tab: link 1 in upper case (already listed), links 2
    // to 10 (new), and link 5 again.
    const QString text = itemLink("1").toUpper() + "\r\n" + pasted.join("\n") + "\t" + itemLink("5");
    core.UpdateChoices([&text](TChoices& c) { c.LinkText = text; });
    TAppCore::TAddCounts counts;
    QCOMPARE(core.AddLink(&counts), TAddResult::Added);
    // Nine are new, and two are counted as listed: the upper-case link 1 and the second link 5.
    QCOMPARE(counts.added, 9);
    QCOMPARE(counts.listed, 2);
    QCOMPARE(core.Links()->Items(), QStringList{itemLink("1")} + pasted);
    QCOMPARE(status.last().first().toString(), "已添加 9 个连接，2 个已在列表中");
    QCOMPARE(messages.size(), 0);          // no box per duplicate
    // The box is emptied once its links are in the list.
    QCOMPARE(core.Choices().LinkText, ""); // the links are in the list now
    // All of them again: nothing added, still no box.
    QCOMPARE(core.AddLinks(pasted, &counts), TAddResult::Duplicate);
    QCOMPARE(counts.added, 0);
    QCOMPARE(counts.listed, 9);
    QCOMPARE(messages.size(), 0);
    // A crawl takes one shop: two shop addresses are refused, nothing crawled.
    core.ChangeLinkKind(KindShop);
    core.UpdateChoices([](TChoices& c) { c.LinkText = "http://a.taobao.com\nhttp://b.taobao.com"; });
    // Two shop addresses are refused with one message; no job starts and no request goes out.
    QCOMPARE(core.AddLink(), TAddResult::Refused);
    QCOMPARE(messages.size(), 1);
    QVERIFY(!core.Jobs().Busy());
    QCOMPARE(m_sim->Requests().size(), 0);
}

void TestTaobao::stoppedSearchKeepsFinishedRows_data() {
    QTest::addColumn<int>("source");
    QTest::newRow("淘宝 (one link after another)") << SourceTaobao;
    QTest::newRow("拍拍 (one worker per link)") << SourcePaipai;
}

void TestTaobao::stoppedSearchKeepsFinishedRows() {
    QFETCH(int, source);
    serveItem("1", "甲", {});
    serveItem("2", "乙", {});
    TSimResponse silent;
    silent.Silent = true; // the third page never comes
    m_sim->Route(ItemHost, itemPath("3"), silent);
    TAppCore core;
    QVERIFY(core.Startup().ok());
    core.ChangeDataSource(source);
    for (const QString id : {"1", "2", "3"})
        core.Links()->Append(itemLink(id));
    QSignalSpy advanced(&core, &TAppCore::jobAdvanced);
    QSignalSpy finished(&core, &TAppCore::jobFinished);
    QVERIFY(core.StartSearch());
    // Waits until both finished rows are in, besides the caption row, and link 3's request has
    // arrived, so the stop hits a link in flight.
    QTRY_COMPARE_WITH_TIMEOUT(core.Table()->RowCount(), 3, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(m_sim->Count(ItemHost, itemPath("3")), 1, 20000);
    // Stopping abandons the silent request, and the run ends as Stopped.
    core.Jobs().Stop(TJobKind::Search);
    QVERIFY(finished.wait(10000));
    const TJobResult result = finished.first()[1].value<TJobResult>();
    QCOMPARE(result.Outcome, TJobOutcome::Stopped);
    // The two finished rows stay; the abandoned link is no failure.
    QCOMPARE(core.Table()->RowCount(), 3);
    QCOMPARE(result.Count, 2);
    QCOMPARE(result.Failures, 0);
    QCOMPARE(JobOutcomeText(TJobKind::Search, result), "已停止：2 个宝贝");
    // The progress counted from 0 of 3, a link at a time, never backwards.
    QVERIFY(advanced.size() >= 3);
    qint64 last = -1;
    // The jobAdvanced arguments are the kind, the count done and the total.
    for (const QList<QVariant>& args : advanced) {
        QCOMPARE(args[0].value<TJobKind>(), TJobKind::Search);
        QCOMPARE(args[2].toLongLong(), 3);
        QVERIFY(args[1].toLongLong() >= last);
        last = args[1].toLongLong();
    }
    QCOMPARE(advanced.first()[1].toLongLong(), 0);
    // advanced[2] reports 2 done out of 3.
    QCOMPARE(JobProgressText(TJobKind::Search, advanced[2][1].toLongLong(), 3), "搜索 2/3");
}

void TestTaobao::kindAndSourceChanges() {
    TAppCore core;
    QVERIFY(core.Startup().ok());
    // The shop kind fills the box with a placeholder shop address for the current source; the
    // category and item kinds empty it.
    core.ChangeLinkKind(KindShop);
    QCOMPARE(core.Choices().LinkText, "http://XXXXXXXX.taobao.com");
    core.ChangeLinkKind(KindCategory);
    QCOMPARE(core.Choices().LinkText, "");
    core.ChangeLinkKind(KindItem);
    QCOMPARE(core.Choices().LinkText, "");
    core.Links()->Append("a");
    // A row widened to 14 columns, with a value in column 13.
    core.Table()->AppendRow([](TRowWriter& row) {
        row.WidenTo(14);
        row.SetCell(13, "x");
    });
    // Changing the data source empties the link list but leaves the table as it is, widened
    // columns and values included.
    core.ChangeDataSource(Source1688);
    // The list goes; the table keeps its items (a Taobao row stays beside the 1688 ones to come).
    QCOMPARE(core.Links()->Count(), 0);
    QCOMPARE(core.Table()->RowCount(), 2);
    QCOMPARE(core.Table()->ColCount(), 14);
    QCOMPARE(core.Table()->Cell(13, 1), "x");
    core.ChangeLinkKind(KindShop);
    // The shop placeholder follows the new source.
    QCOMPARE(core.Choices().LinkText, "http://XXXXXXXX.1688.com");
}

// Builds main around a QCoreApplication. The .moc include below is needed because this Q_OBJECT
// class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestTaobao)
#include "test_taobao.moc"
