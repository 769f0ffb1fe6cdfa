// The Taobao Assistant CSV export and its category property lookup.

#include "exportedcsv.h"
#include "marketsim.h"
#include "testenv.h"
#include "testfiles.h"

#include "acquire/itemdata.h"
#include "acquire/taobaoitem.h"
#include "app/appcore.h"
#include "app/jobkinds.h"
#include "base/cipher.h"
#include "base/servicekeys.h"
#include "export/csvexport.h"
#include "export/price.h"
#include "export/props.h"
#include "platform/fileinuse.h"
#include "platform/paths.h"
#include "table/gridfile.h"
#include "table/itemtable.h"
#include "web/httpclient.h"
#include "web/patterns.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#if defined(Q_OS_LINUX)
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

// An item page with everything the export reads.
QString exportPage(const QString& id, const QString& title, const QString& price) {
    // Builds a page holding what the export reads: the category id in data-catid, the price, a
    // page quantity of 25 in old_quantity, a sale-data address ending in itemId=id, and two
    // sale-property values. One value is named by its inner span and the other by its title
    // attribute.
    return "<html><head><title>" + title +
           "-淘宝网</title></head>\r\n<body><div data-catid=\"50010158\"></div>\n"
           "<em class=\"tb-rmb-num\">" +
           price +
           "</em><a href=\"x?old_quantity=25&amp;y\"></a>\n"
           "<script>var c={\"wholeSibUrl\":\"http://detailskip.taobao.com/json/sib.htm?itemId=" +
           id +
           "\"};</script>\n"
           "<ul><li data-value=\"1627207:28341\"><a href=\"#\"><span>红色</span></a><i>已选中</i></li>"
           "<li data-value=\"20509:28383\" title=\"XL\"></li></ul>\n"
           "<img src=\"http://img01.taobaocdn.com/imgextra/i1/1/a.jpg\"></body></html>";
}

// The older sale reply has a sending city with a blank between province and city, and two
// combinations with stocks 5 and 7, the second with a price of its own. Exports read 5 + 7 = 12 as
// the quantity.
const QString SaleReply =
    "{\"sendCity\":\"浙江 "
    "杭州\",\"skuMap\":{\";1627207:28341;\":{\"stock\":\"5\"},\";1627207:28342;\":{\"price\":"
    "\"9\",\"stock\":\"7\"}}}";

// A property reply with two properties and one value each, so "品牌:李宁" becomes 20000:3227292 and
// "材质: 棉" becomes 20021:105255.
const QString PropsReply =
    "{\"item_prop\":[{\"name\":\"品牌\",\"parent_vid\":0,\"pid\":20000,\"sort\":1},"
    "{\"name\":\"材质\",\"pid\":20021}],\"prop_value\":[{\"name\":\"李宁\",\"pid\":20000,"
    "\"vid\":3227292},{\"name\":\"棉\",\"pid\":20021,\"vid\":105255}]}";

// The default template filled by hand: the placeholders of each column replaced, fields joined
// by tabs.
QString expectedLine(const QMap<QString, QString>& values) {
    // Fills the default template without calling FillTemplate. A field is replaced only when it is
    // a key by itself or the key in double quotes, so a field holding a longer placeholder is
    // never half replaced. The two user-input placeholders are then cleared, and the fields are
    // joined by tabs as the package writes them.
    QStringList fields = TServiceValues::DefaultCsvTemplate().split(',');
    for (QString& f : fields)
        for (auto it = values.begin(); it != values.end(); ++it)
            if (f == it.key() || f == '"' + it.key() + '"')
                f.replace(it.key(), it.value());
    for (QString& f : fields)
        for (const char* empty : {"k_user_input_id", "k_user_input_desc"})
            f.replace(QLatin1String(empty), QString());
    return fields.join('\t');
}

// An 8×8 picture of one colour, as a marketplace's picture host sends it.
TSimResponse jpegPicture(Qt::GlobalColor colour) {
    // Encodes a one-colour 8×8 picture as JPEG and wraps it in a 200 reply typed image/jpeg, so
    // the export has a real picture to save.
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(colour);
    QByteArray jpg;
    QBuffer buffer(&jpg);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPEG");
    return TSimResponse{200, {{"Content-Type", "image/jpeg"}}, jpg};
}

// Builds the bytes the export must write: the FF FE mark, then each line plus an LF as 16-bit
// units copied in the machine's byte order, which matches the mark on a little-endian machine. The
// last line ends with LF too, so the file ends in a break.
QByteArray utf16File(const QStringList& lines) {
    QByteArray bytes("\xFF\xFE", 2);
    for (const QString& line : lines) {
        const QString withEnd = line + '\n';
        bytes.append(reinterpret_cast<const char*>(withEnd.utf16()), withEnd.size() * 2);
    }
    return bytes;
}

} // namespace

// Each slot runs in a fresh environment from init, which also serves the default sale and property
// replies. A test that routes an address again gets the later reply. The raw pointers reach into
// that environment and stay valid until cleanup.
class TestExport : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void cleanup();

    void headerLines();
    void exportPaths_data();
    void exportPaths();
    void price_data();
    void price();
    void adjustPrice_data();
    void adjustPrice();
    void packageFields();
    void saleReplies_data();
    void saleReplies();
    void fillTemplate_data();
    void fillTemplate();
    void hostileValues_data();
    void hostileValues();
    void lookupPropPair_data();
    void lookupPropPair();
    void propertyField_data();
    void propertyField();
    void realPropertyReply_data();
    void realPropertyReply();

    void twoItemsByteForByte();
    void noSelectedRow();
    void failingSaleDataStillExports();
    void newerLayoutSaleData_data();
    void newerLayoutSaleData();
    void propertyOptionsAndCache();
    void hintLine_data();
    void hintLine();
    void unwritableFileIsReported();
    void fileInUse();
    void rowDeletedDuringExport();
    void failuresAreReportedAndNotCached();
    void pageAddressesToThisMachineAreRefused();
    void tmallItemExportsLikeATaobaoItem();
    void wholeItemsFromEachFormOfPage_data();
    void wholeItemsFromEachFormOfPage();
    void jobKeepsTheServiceValuesItStartedWith_data();
    void jobKeepsTheServiceValuesItStartedWith();
    void shutdownStopsExportThenSaves();
    void jobThreadsYieldToTheWindow();
    void editedTitleAndPriceAreExported();
    void adjustedPricesAreExported();
    void stoppedExportWritesNoFile();
    void requestsAtOnceWriteWhatOneAtATimeWrites();

  private:
    std::unique_ptr<TTestEnvironment> m_env;
    TMarketSim* m_sim = nullptr;
    // Must be fetched again after m_env->StopCore, as propertyOptionsAndCache does, so that rows
    // go to the core now running.
    TAppCore* m_core = nullptr;
    void addRow(const QString& id, const QString& title, const QString& price, const QString& props,
                const QString& detail = "<p>描述</p>", bool selected = true);
    QString runExport(bool* written = nullptr);
};

void TestExport::cleanup() {
    m_env.reset();
}

void TestExport::init() {
    m_env = std::make_unique<TTestEnvironment>();
    m_sim = &m_env->Sim();
    m_core = &m_env->Core();
    m_sim->Route("detailskip.taobao.com", "/json/sib.htm?itemId=1", TSimResponse::Text(SaleReply, "GBK"));
    m_sim->Route("detailskip.taobao.com", "/json/sib.htm?itemId=2", TSimResponse::Text(SaleReply, "GBK"));
    m_sim->Route("open.taobao.com", "/apitools/ajax_props.do?act=props&cid=50010158",
                 TSimResponse::Text(PropsReply));
}

// A blank select cell marks the row ticked and an empty one unticked. The page is built by
// exportPage from the same id, title and price, so its sale-data address asks for itemId=id.
void TestExport::addRow(const QString& id, const QString& title, const QString& price, const QString& props,
                        const QString& detail, bool selected) {
    m_core->Table()->AppendRow([&](TRowWriter& row) {
        row.SetCell(ColSelect, selected ? " " : "");
        row.SetCell(ColTitle, title);
        row.SetCell(ColPrice, price);
        row.SetCell(ColHtml, exportPage(id, title, price));
        row.SetCell(ColDetail, detail);
        row.SetCell(ColProps, props);
        row.SetCell(ColWatermark, "小店");
    });
}

// Exports to the folder out and waits up to 30 s for jobFinished. An empty path means the start
// was refused or no finish came. Otherwise the CSV path is returned whether or not the job was
// Done, so tests can read incomplete packages. The signal's second argument is the TJobResult.
QString TestExport::runExport(bool* written) {
    const QString out = m_env->File("out");
    QDir().mkpath(out);
    const TExportJob job = ExportJobFor(out);
    QSignalSpy finished(m_core, &TAppCore::jobFinished);
    if (!m_core->StartExport(job) || !finished.wait(30000))
        return {};
    if (written)
        *written = finished.first()[1].value<TJobResult>().Outcome == TJobOutcome::Done;
    return job.csvPath;
}

// Both header lines must have the 60 columns that each item line has; indexes 28 and 55 spot-check
// the column order.
void TestExport::headerLines() {
    const QStringList english = CsvHeaderLine(0).split(',');
    const QStringList chinese = CsvHeaderLine(10).split(',');
    QCOMPARE(english.size(), 60);
    QCOMPARE(chinese.size(), 60);
    QCOMPARE(english.first(), "title");
    QCOMPARE(english[28], "picture");
    QCOMPARE(english.last(), "input_custom_cpv");
    QCOMPARE(chinese.first(), "宝贝名称");
    QCOMPARE(chinese[55], "sku 条形码");
    QCOMPARE(chinese.last(), "自定义属性值");
}

// The file is named KVR_ followed by year, month, day, hour, minute, second and milliseconds, each
// zero-padded, so 5 s and 7 ms become 05 and 007. A folder already ending in a separator gets no
// second one, and the picture folder is the CSV path without ".csv".
void TestExport::exportPaths_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("csv");
    QTest::newRow("a folder") << "/home/me/out"
                              << "/home/me/out/KVR_20150108093005007.csv";
    QTest::newRow("a folder ending in a separator") << "/"
                                                    << "/KVR_20150108093005007.csv";
}

void TestExport::exportPaths() {
    QFETCH(QString, folder);
    QFETCH(QString, csv);
    const TExportJob job = ExportJobFor(folder, QDateTime(QDate(2015, 1, 8), QTime(9, 30, 5, 7)));
    QCOMPARE(job.csvPath, csv);
    QCOMPARE(job.pictureFolder, csv.left(csv.size() - 4));
}

// ExportPrice drops ".00" but keeps other decimals, trims blanks, treats each end of a range the
// same way, and leaves an empty price empty.
void TestExport::price_data() {
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("exported");
    QTest::newRow("128.00") << "128.00"
                            << "128";
    QTest::newRow("99.50") << "99.50"
                           << "99.50";
    QTest::newRow("a range") << "10.00-20.00"
                             << "10-20";
    QTest::newRow("blanks around") << " 5.00 "
                                   << "5";
    QTest::newRow("no price") << ""
                              << "";
}

void TestExport::price() {
    QFETCH(QString, shown);
    QFETCH(QString, exported);
    QCOMPARE(ExportPrice(shown), exported);
}

// AdjustPrice computes number × factor + amount for each number it finds and writes two decimals,
// keeping the text around the number. For example, 128 × 1.2 + 5 = 153.6 + 5 = 158.60, and a range
// 28-35 gives 38.60 and 47.00. With factor 1 and amount 0 the text stays as written, "28.0"
// included.
void TestExport::adjustPrice_data() {
    QTest::addColumn<double>("factor");
    QTest::addColumn<double>("amount");
    QTest::addColumn<QString>("price");
    QTest::addColumn<QString>("adjusted");
    QTest::newRow("no adjustment keeps the text as written") << 1.0 << 0.0 << "28.0"
                                                             << "28.0";
    QTest::newRow("factor and amount") << 1.2 << 5.0 << "128.00"
                                       << "158.60";
    QTest::newRow("amount only") << 1.0 << 5.0 << "99.5"
                                 << "104.50";
    QTest::newRow("rounded to two decimals") << 1.1 << 0.0 << "19.99"
                                             << "21.99"; // 21.989
    // 5.35 × 0.5 is 2.675, and the row expects 2.68, so the half cent is rounded up as in decimal,
    // not lost to a binary value just below it.
    QTest::newRow("half a cent rounds up, exactly") << 0.5 << 0.0 << "5.35"
                                                    << "2.68"; // 2.675
    QTest::newRow("a factor of six decimals") << 1.333333 << 0.0 << "3"
                                              << "4.00"; // 3.999999
    QTest::newRow("a range: each end") << 1.2 << 5.0 << "28.00-35.00"
                                       << "38.60-47.00";
    QTest::newRow("text around a number") << 2.0 << 0.0 << "¥28 起"
                                          << "¥56.00 起";
    QTest::newRow("empty") << 1.2 << 5.0 << ""
                           << "";
    QTest::newRow("no number") << 1.2 << 5.0 << "面议"
                               << "面议";
    // 99 − 200 = −101, written as 0.00 rather than as a negative price.
    QTest::newRow("a discount below zero becomes 0") << 1.0 << -200.0 << "99.00"
                                                     << "0.00";
    // Thirteen digits with no point are left as written rather than adjusted.
    QTest::newRow("a number too long for a price") << 2.0 << 0.0 << "1234567890123"
                                                   << "1234567890123";
    // 999999999999.999999 × 1000 + 1000000 = 1000000000999999.999: no overflow, rounded up.
    QTest::newRow("the largest price, factor and amount") << 1000.0 << 1000000.0 << "999999999999.999999"
                                                          << "1000000001000000.00";
}

void TestExport::adjustPrice() {
    QFETCH(double, factor);
    QFETCH(double, amount);
    QFETCH(QString, price);
    QFETCH(QString, adjusted);
    QCOMPARE(AdjustPrice(price, TPriceAdjustment{factor, amount}), adjusted);
}

// Checks the package fields built from one item's data: the alias, description and SKU fields, the
// place and quantity, the package picture address and the category id.
void TestExport::packageFields() {
    TItemData data = ReadItemData(exportPage("1", "男装夹克", "128.00"));
    QCOMPARE(AliasField(data.valueNames), "1627207:28341:红色;20509:28383:XL;");
    // Names that hold the field's own separators keep them full-width.
    QCOMPARE(AliasField({{"1627207:1", "黑:白;灰"}, {"1627207:2", ""}}), "1627207:1:黑：白；灰;");
    // Double quotes are doubled for the CSV field and every CR and LF is removed, so "x\r\ny"
    // becomes "xy" and the final break goes.
    QCOMPARE(DescriptionField("<p class=\"a\">x\r\ny</p>\n"), "<p class=\"\"a\"\">xy</p>");
    // The older sale reply lists the combinations with their stocks; each is written once.
    AddSaleReply(data, QString(SaleReply) + "x");
    // The reply with a stray character after it is still read, and both combinations come out.
    QCOMPARE(data.combinations.size(), 2);
    for (TCombination& c : data.combinations)
        c.price = "128";
    // The list holds each combination twice, yet each is written once, in order, as
    // price:stock::path;.
    QCOMPARE(SkuField(data.combinations + data.combinations), "128:5::1627207:28341;128:7::1627207:28342;");
    QCOMPARE(data.place, "浙江 杭州");
    QCOMPARE(data.Quantity(), "12"); // the combinations' stocks, before the page's 25
    // No combination gives an empty field, not a lone separator.
    QCOMPARE(SkuField({}), "");
    // A package picture comes from the uploaded path, the new CDN domain, at full size.
    QCOMPARE(PackagePictureAddress("//img01.taobaocdn.com/imgextra/i1/1/a.jpg_50x50.jpg"),
             "http://gd1.alicdn.com/bao/uploaded/i1/1/a.jpg");
    // A cell holding digits, with its blanks trimmed, is taken as the category id. A cell of names
    // falls back to the page's id.
    QCOMPARE(ExportCategoryId(" 50010850 ", "162104"), "50010850");
    QCOMPARE(ExportCategoryId("连衣裙,女装", "162104"), "162104");
}

// Each row feeds one reply to AddSaleReply over the page below and lists the result: each
// combination as path=price/stock, then the place and the quantity. In the first row, the first
// combination keeps the page's 20.00 rather than the reply's 30.00 or its promotion, while the
// second takes 12.50 because the page gave it none. Stocks come from stock or sellableQuantity,
// and the quantity is the total, 9.
void TestExport::saleReplies_data() {
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("combinations"); // path=price/stock, joined by blanks
    QTest::addColumn<QString>("place");
    QTest::addColumn<QString>("quantity");
    // The page holds two combinations, one with a price of its own; its quantity is 25.
    QTest::newRow("the 2018 form in a callback, each combination once")
        << "onSibRequestSuccess({\"data\":{\"deliveryFee\":{\"data\":{\"sendCity\":"
           "\"\\u6D59\\u6C5F\\u676D\\u5DDE\"}},"
           "\"dynStock\":{\"stock\":9,\"sku\":{\";1:1;2:1;\":{\"stock\":4},\";1:2;2:1;\":{"
           "\"sellableQuantity\":\"5\"}}},"
           "\"originalPrice\":{\";1:1;2:1;\":{\"price\":\"30.00\"},\";1:2;2:1;\":{\"price\":\"12.50\"},"
           "\"def\":{\"price\":\"9\"}},"
           "\"promotion\":{\"promoData\":{\";1:1;2:1;\":[{\"price\":\"1.00\"}]}}}});"
        << "1:1;2:1=20.00/4 1:2;2:1=12.50/5"
        << "浙江杭州"
        << "9";
    // The reply names the values as 2:1 then 1:2, yet it still matches the page's 1:2;2:1 and
    // gives that combination stock 3.
    QTest::newRow("a combination's values in another order")
        << "{\"dynStock\":{\"sku\":{\";2:1;1:2;\":{\"stock\":3}}}}"
        << "1:1;2:1=20.00/ 1:2;2:1=/3"
        << ""
        << "3";
    // 6 is the sum of the stocks given; the other combination has none.
    QTest::newRow("no total: the combinations' stocks")
        << "{\"dynStock\":{\"sku\":{\";1:1;2:1;\":{\"stock\":\"6\"}}}}"
        << "1:1;2:1=20.00/6 1:2;2:1=/"
        << ""
        << "6";
    QTest::newRow("no stock anywhere: the page's quantity")
        << "{\"deliveryFee\":{\"data\":{\"sendCity\":\"广东 佛山\"}}}"
        << "1:1;2:1=20.00/ 1:2;2:1=/"
        << "广东 佛山"
        << "25";
    // The reply is not JSON, yet the place is still found.
    QTest::newRow("no JSON, a place as older replies wrote it")
        << "var x = {\"sendCity\":\"江苏南京\", broken"
        << "1:1;2:1=20.00/ 1:2;2:1=/"
        << "江苏南京"
        << "25";
    // Nothing is read from a failed fetch, so the page's own prices and quantity remain.
    QTest::newRow("a failed fetch") << "error"
                                    << "1:1;2:1=20.00/ 1:2;2:1=/"
                                    << ""
                                    << "25";
}

void TestExport::saleReplies() {
    QFETCH(QString, reply);
    QFETCH(QString, combinations);
    QFETCH(QString, place);
    QFETCH(QString, quantity);
    // The page gives a price range, a quantity of 25 and a skuMap of two combinations: the first
    // with price 20.00, the second with only an id. The "def" entry is not a combination.
    TItemData data =
        ReadItemData("<title>甲-淘宝网</title><em class=\"tb-rmb-num\">12.50 - 20.00</em>"
                     "<a href=\"?old_quantity=25\"></a><script>skuMap : {\";1:1;2:1;\":{\"price\":"
                     "\"20.00\"},\";1:2;2:1;\":{\"skuId\":\"8\"},\"def\":{\"price\":\"1\"}}</script>");
    AddSaleReply(data, reply);
    QStringList read;
    for (const TCombination& c : std::as_const(data.combinations))
        read.append(c.path + '=' + c.price + '/' + c.stock);
    QCOMPARE(read.join(' '), combinations);
    QCOMPARE(data.place, place);
    QCOMPARE(data.Quantity(), quantity);
}

// FillTemplate replaces placeholders wherever they stand, turns the template's commas into tabs
// and empties the user-input placeholders.
void TestExport::fillTemplate_data() {
    QTest::addColumn<QString>("rowTemplate");
    QTest::addColumn<QString>("line");
    QTest::newRow("a placeholder twice") << "k_title,k_title"
                                         << "T\tT";
    QTest::newRow("k1_sell_prop_desc is not hit by k_sell_prop") << "k_sell_prop|k1_sell_prop_desc"
                                                                 << "S|AL";
    QTest::newRow("an empty template") << ""
                                       << "";
    QTest::newRow("the user input placeholders are emptied") << "k_user_input_id|k_user_input_desc"
                                                             << "|";
    // Fields without a placeholder, including quotes and empty fields, stay as written between the
    // tabs.
    QTest::newRow("fixed fields stay as they are") << "1,\"k_title\",,0"
                                                   << "1\t\"T\"\t\t0";
}

void TestExport::fillTemplate() {
    QFETCH(QString, rowTemplate);
    QFETCH(QString, line);
    TExportValues v;
    v.title = "T";
    v.sellProp = "S";
    v.alias = "AL";
    QCOMPARE(FillTemplate(rowTemplate, v), line);
}

// A title is always quoted in the line. A double quote inside is doubled, and a tab and each CR or
// LF become one blank each, so "包\r\n黑色\n" gives two blanks, then one. Text that looks like a
// placeholder stays as it is, since a value is not searched once placed.
void TestExport::hostileValues_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("exported"); // the title field as it stands in the line
    QTest::newRow("a double quote") << "13\" 电脑包"
                                    << "\"13\"\" 电脑包\"";
    QTest::newRow("a comma") << "包, 黑色"
                             << "\"包, 黑色\"";
    QTest::newRow("a tab") << "包\t黑色"
                           << "\"包 黑色\"";
    QTest::newRow("line breaks") << "包\r\n黑色\n"
                                 << "\"包  黑色 \"";
    QTest::newRow("a placeholder's name") << "包 k_desc k_price"
                                          << "\"包 k_desc k_price\"";
    QTest::newRow("a placeholder's tail") << "black_price"
                                          << "\"black_price\"";
    QTest::newRow("everything at once") << "13\" laptop bag, black_price k_desc\t"
                                        << "\"13\"\" laptop bag, black_price k_desc \"";
}

void TestExport::hostileValues() {
    QFETCH(QString, title);
    QFETCH(QString, exported);
    TExportValues v;
    v.title = title;
    v.categoryId = "50010158";
    v.price = "168";
    v.province = "浙江";
    v.city = "杭州";
    v.description = DescriptionField("<p>\"描述\", 一\r\n二</p>");
    v.alias = "1627207:28341:红色;";
    // The line is split on tabs, so a tab left in a value would add a field; 60 fields shows that
    // none did.
    const QStringList fields = FillTemplate(TServiceValues::DefaultCsvTemplate(), v).split('\t');
    // The row keeps its 60 fields, every value stays in its own column and is not searched.
    QCOMPARE(fields.size(), 60);
    // FieldByName finds a field by its column's name in the English header line.
    auto field = [&fields](const char* name) { return FieldByName(fields, CsvHeaderLine(0), name); };
    QCOMPARE(field("title"), exported);
    QCOMPARE(field("cid"), "50010158");
    QCOMPARE(field("location_state"), "\"浙江\"");
    QCOMPARE(field("location_city"), "\"杭州\"");
    QCOMPARE(field("price"), "168");
    QCOMPARE(field("description"), "\"<p>\"\"描述\"\", 一二</p>\""); // prepared once, not doubled again
    QCOMPARE(field("propAlias"), "\"1627207:28341:红色;\"");
}

// The reply is a list of objects: a property's name with its pid, then value objects with a vid. A
// name given as the start of a longer one still finds it, and a value may be found under alias.
// parent_vid stands in when vid is absent or empty, and "/" is looked up in its escaped form "\/".
// Unknown names or values give an empty pair.
void TestExport::lookupPropPair_data() {
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("pair");
    const QString reply =
        "[{\"name\":\"颜色分类\",\"pid\":1627207},{\"name\":\"红色\",\"pid\":1627207,\"vid\":28326},"
        "{\"name\":\"尺码\",\"pid\":20509}]";
    QTest::newRow("name and value both found") << reply << "颜色分类"
                                               << "红色"
                                               << "1627207:28326;";
    QTest::newRow("a name that is the start of a longer one") << reply << "颜色"
                                                              << "红色"
                                                              << "1627207:28326;";
    QTest::newRow("an unknown value") << reply << "颜色分类"
                                      << "紫色"
                                      << "";
    QTest::newRow("an unknown name") << reply << "季节"
                                     << "红色"
                                     << "";
    QTest::newRow("the value found outside a name member")
        << "[{\"name\":\"尺码\",\"pid\":20509},{\"alias\":\"XL\",\"vid\":28383}]"
        << "尺码"
        << "XL"
        << "20509:28383;";
    QTest::newRow("parent_vid when vid is missing")
        << "[{\"name\":\"尺码\",\"pid\":20509},{\"name\":\"XL\",\"parent_vid\":777,\"x\":1}]"
        << "尺码"
        << "XL"
        << "20509:777;";
    QTest::newRow("parent_vid when vid is empty")
        << "[{\"name\":\"尺码\",\"pid\":20509},{\"name\":\"XL\",\"parent_vid\":777,\"vid\": }]"
        << "尺码"
        << "XL"
        << "20509:777;";
    QTest::newRow("a slash is looked up as \\/")
        << "[{\"name\":\"上市年份\\/季节\",\"pid\":1},{\"name\":\"2015\\/春\","
           "\"vid\":2}]"
        << "上市年份/季节"
        << "2015/春"
        << "1:2;";
    QTest::newRow("the vid runs to the end of its object")
        << "[{\"name\":\"尺码\",\"pid\":20509},{\"name\":\"XL\",\"vid\":28383,\"sort\":2}]"
        << "尺码"
        << "XL"
        << "20509:28383,\"sort\":2;";
    // The pid must lie within 500 characters of the name: 500 filler characters put it beyond
    // reach, while 450 keep it within.
    QTest::newRow("a closing brace more than 500 characters away")
        << "[{\"name\":\"尺码\"," + QString(500, 'x') + ",\"pid\":20509},{\"name\":\"XL\",\"vid\":1}]"
        << "尺码"
        << "XL"
        << "";
    QTest::newRow("the pid within 500 characters")
        << "[{\"name\":\"尺码\"," + QString(450, 'x') + ",\"pid\":20509},{\"name\":\"XL\",\"vid\":1}]"
        << "尺码"
        << "XL"
        << "20509:1;";
}

void TestExport::lookupPropPair() {
    QFETCH(QString, reply);
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(QString, pair);
    QCOMPARE(LookupPropPair(reply, name, value), pair);
}

// A props cell lists name:value entries separated by commas. A quoted entry may hold several
// values separated by blanks or no-break spaces, and each value gives its own pid:vid pair. The
// pairs are joined by semicolons with none at the end, and values are trimmed. An attribute the
// reply lacks is left out, and an error or empty reply gives an empty field.
void TestExport::propertyField_data() {
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("props");
    QTest::addColumn<QString>("field");
    const QString reply =
        "[{\"name\":\"颜色分类\",\"pid\":1627207},{\"name\":\"红色\",\"vid\":28326},{\"name\":\"蓝色\","
        "\"vid\":28340},{\"name\":\"黑色\",\"vid\":28341},{\"name\":\"材质\",\"pid\":20021},"
        "{\"name\":\"棉\",\"vid\":105255}]";
    QTest::newRow("two pairs, one semicolon between") << reply << "颜色分类:红色,材质:棉"
                                                      << "1627207:28326;20021:105255";
    QTest::newRow("three space-separated values give three pairs")
        << reply << "\"颜色分类:红色 蓝色 黑色\""
        << "1627207:28326;1627207:28340;1627207:28341";
    // Tmall writes several values apart by &nbsp;, which the attribute reading decodes.
    QTest::newRow("values apart by no-break spaces") << reply << "\"颜色分类:红色\u00A0蓝色\u00A0黑色\""
                                                     << "1627207:28326;1627207:28340;1627207:28341";
    QTest::newRow("the value is trimmed") << reply << "\"材质:  棉 \""
                                          << "20021:105255";
    QTest::newRow("an attribute not found gives nothing") << reply << "颜色分类:红色,产地:中国"
                                                          << "1627207:28326";
    QTest::newRow("a reply error") << "error"
                                   << "颜色分类:红色"
                                   << "";
    QTest::newRow("an empty reply") << ""
                                    << "颜色分类:红色"
                                    << "";
}

void TestExport::propertyField() {
    QFETCH(QString, reply);
    QFETCH(QString, props);
    QFETCH(QString, field);
    QCOMPARE(CategoryPropertyField(reply, props), field);
}

// The first row reads a fixture from the test data. The second row is added only where the corpus
// file exists, so the run still passes without it.
void TestExport::realPropertyReply_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("props");
    QTest::addColumn<QString>("field");
    QTest::newRow("a reply in the service's form") << TOVREL_TEST_DATA_DIR "/taobao-props-reply.json"
                                                   << "\"颜色分类:黑色 驼色\",面料:羊绒"
                                                   << "1627207:28341;1627207:3224419;122216347:28335";
    const QString real = TOVREL_CORPUS_DIR "/taobao-props/ajax-props-cid50010850-2018.json";
    if (QFile::exists(real))
        QTest::newRow("a real reply of 2018") << real << "\"颜色分类:乳白色 军绿色\""
                                              << "1627207:28321;1627207:3232483";
}

void TestExport::realPropertyReply() {
    QFETCH(QString, file);
    QFETCH(QString, props);
    QFETCH(QString, field);
    const QByteArray reply = readFile(file);
    QVERIFY(!reply.isEmpty());
    QCOMPARE(CategoryPropertyField(QString::fromUtf8(reply), props), field);
}

// Three rows, the middle one unticked, must give exactly the bytes built here: a version line, the
// two header lines joined by tabs, and one line per ticked item, in UTF-16 with its mark. Each SKU
// entry carries the row's exported price (128 or 99.50), not the 9 the reply gives one
// combination. The unticked row shows up in neither the file nor the log.
void TestExport::twoItemsByteForByte() {
    addRow("1", "男装夹克", "128.00", "品牌:李宁", "<p>描述 \"一\"</p>\r\n");
    addRow("3", "不导出", "1.00", "", "", false);
    addRow("2", "女装", "99.50", "\"材质: 棉\"");
    QSignalSpy status(m_core, &TAppCore::statusTextChanged);
    QSignalSpy log(m_core, &TAppCore::logLine);
    bool written = false;
    const QString csv = runExport(&written);
    QVERIFY(written);
    QVERIFY(QFileInfo(csv).fileName().startsWith("KVR_"));
    QVERIFY(QFileInfo(csv.left(csv.size() - 4)).isDir()); // the picture folder

    const QMap<QString, QString> common = {
        {"k_id", "50010158"}, {"k_province", "浙江"},
        {"k_city", "杭州"},   {"k_qty", "12"}, // the combinations' stocks, before the page's 25
        {"k_pic", ""},        {"k1_sell_prop_desc", "1627207:28341:红色;20509:28383:XL;"}};
    QMap<QString, QString> first = common;
    first.insert({{"k_title", "男装夹克"},
                  {"k_price", "128"},
                  {"k_desc", "<p>描述 \"\"一\"\"</p>"},
                  {"k_goods_prop", "20000:3227292"},
                  {"k_sell_prop", "128:5::1627207:28341;128:7::1627207:28342;"}});
    QMap<QString, QString> second = common;
    second.insert({{"k_title", "女装"},
                   {"k_price", "99.50"},
                   {"k_desc", "<p>描述</p>"},
                   {"k_goods_prop", "20021:105255"},
                   {"k_sell_prop", "99.50:5::1627207:28341;99.50:7::1627207:28342;"}});
    const QStringList lines = {"version 1.00", CsvHeaderLine(0).replace(',', '\t'),
                               CsvHeaderLine(10).replace(',', '\t'), expectedLine(first),
                               expectedLine(second)};
    QCOMPARE(readFile(csv), utf16File(lines));
    QCOMPARE(expectedLine(first).split('\t').size(), 60);

    // The status counts only the two exported items.
    QCOMPARE(status.last().first().toString(), "导出记录[2]条");
    QStringList logged;
    for (const auto& args : log)
        logged.append(args.first().toString());
    QCOMPARE(logged, (QStringList{"开始下载...", "宝贝 “男装夹克” 开始下载...",
                                  "宝贝 “男装夹克” 正在下载商品主图......", "宝贝 “男装夹克” 下载完毕.",
                                  "宝贝 “女装” 开始下载...", "宝贝 “女装” 正在下载商品主图......",
                                  "宝贝 “女装” 下载完毕.", "★★★已经全部下载完毕★★★"}));
    // The sale data went through HGetTextLib's fixed host.
    for (const TSimRequest& r : m_sim->Requests())
        if (r.Path.startsWith("/json/sib.htm"))
            QCOMPARE(r.Header("Host"), QByteArray("detailskip.taobao.com"));
}

void TestExport::noSelectedRow() {
    // Nothing ticked: said so, and no package, no folder and no job.
    addRow("1", "男装夹克", "128.00", "品牌:李宁", "", false);
    // The caption spy shows that a refused start never touches the caption.
    QSignalSpy captions(m_core, &TAppCore::captionChanged);
    const QString out = m_env->File("out");
    QDir().mkpath(out);
    const TStatus started = m_core->StartExportTo(out);
    QVERIFY(!started);
    QCOMPARE(started.error().Detail, "没有选中的宝贝");
    // Starting a job directly is refused just as StartExportTo is.
    QVERIFY(!m_core->StartExport(ExportJobFor(out)));
    QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    QCOMPARE(captions.size(), 0);
    QCOMPARE(m_sim->Requests().size(), 0);
}

void TestExport::failingSaleDataStillExports() {
    m_sim->Route("detailskip.taobao.com", "/json/sib.htm?itemId=1", TSimResponse());
    m_core->Table()->AppendRow([](TRowWriter& row) {
        row.SetCell(ColTitle, "无销售数据");
        row.SetCell(ColHtml, "<title>无销售数据-淘宝网</title>\"wholeSibUrl\":\"http://127.0.0.1:1/sib\"");
    });
    const TExportedCsv csv = TExportedCsv::Read(runExport());
    QCOMPARE(csv.lines.size(), 5); // three header lines, the row, and the empty text after the last LF
    QCOMPARE(csv.items.value(0).size(), 60);
    QCOMPARE(csv.Field(0, "title"), "\"无销售数据\"");
    QCOMPARE(csv.Field(0, "location_state"), "\"\""); // no province
    QCOMPARE(csv.Field(0, "skuProps"), "\"\"");       // no SKU entries
}

// The first row uses a fixture; the second is added only where the corpus file exists.
void TestExport::newerLayoutSaleData_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("id");
    QTest::newRow("a page in the 2018 layout") << TOVREL_TEST_DATA_DIR "/taobao-item-2018.html"
                                               << "600000000001";
    const QString real = TOVREL_CORPUS_DIR "/taobao-item/tb-item-raw-2018-561495525977.html";
    if (QFile::exists(real))
        QTest::newRow("a real raw page of 2018") << real << "561495525977";
}

// SaleDataAddress must turn the page's protocol-relative address into an http one on the sale
// host, with the item's id first in the query. The reply is routed at that exact path and query,
// and its sendCity, written without a blank, is split into province 浙江 and city 杭州. NoMainPictures
// is set so the export asks for no main picture.
void TestExport::newerLayoutSaleData() {
    QFETCH(QString, file);
    QFETCH(QString, id);
    // The page's sale data is written wholeSibUrl : '//detailskip...'; the reply is served there.
    const QString page = THttpClient::DecodeBody(readFile(file), "text/html; charset=GBK");
    const QUrl sale(SaleDataAddress(page));
    QCOMPARE(sale.scheme(), "http");
    QCOMPARE(sale.host(), "detailskip.taobao.com");
    QVERIFY(sale.query().startsWith("itemId=" + id));
    m_sim->Route(
        "detailskip.taobao.com", sale.path(QUrl::FullyEncoded) + '?' + sale.query(QUrl::FullyEncoded),
        TSimResponse::Text("{\"data\":{\"deliveryFee\":{\"data\":{\"sendCity\":\"浙江杭州\"}}}}", "GBK"));
    m_core->UpdateChoices([](TChoices& c) { c.NoMainPictures = true; });
    m_core->Table()->AppendRow([&page](TRowWriter& row) {
        row.SetCell(ColTitle, "羽绒服");
        row.SetCell(ColHtml, page);
    });
    const TExportedCsv csv = TExportedCsv::Read(runExport());
    QCOMPARE(csv.lines.size(), 5);
    QCOMPARE(csv.Field(0, "location_state"), "\"浙江\"");
    QCOMPARE(csv.Field(0, "location_city"), "\"杭州\"");
}

// Two exports of the same category ask the property service only once. Then DB.MDB is removed and
// the core restarted. With NoProperties set, and after that with a blank Head in service.ini, no
// further property request goes out and the CSV lacks the pair 20000.
void TestExport::propertyOptionsAndCache() {
    addRow("1", "男装夹克", "128.00", "品牌:李宁");
    const QString propsPath = "/apitools/ajax_props.do?act=props&cid=50010158";
    runExport();
    runExport();
    QCOMPARE(m_sim->Count("open.taobao.com", propsPath), 1); // the second export used the cache
    // "不下载商品属性" or a blank Head: no request, no field.
    QFile::remove(m_env->File("DB.MDB"));
    m_env->StopCore(); // the working folder is free again
    m_core = &m_env->Core();
    addRow("1", "男装夹克", "128.00", "品牌:李宁");
    m_core->UpdateChoices([](TChoices& c) { c.NoProperties = true; });
    runExport();
    QFile ini(m_env->File("service.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[service]\nHead=\n");
    ini.close();
    m_core->UpdateChoices([](TChoices& c) { c.NoProperties = false; });
    const QString csv = runExport();
    QCOMPARE(m_sim->Count("open.taobao.com", propsPath), 1);
    QVERIFY(!readUtf16File(csv).contains("20000"));
}

// Ten rows give no hint line, and eleven give it as the second log line, with only the first row
// ticked.
void TestExport::hintLine_data() {
    QTest::addColumn<int>("items");
    QTest::addColumn<bool>("hint");
    QTest::newRow("ten items") << 10 << false;
    QTest::newRow("eleven items, one selected") << 11 << true;
}

void TestExport::hintLine() {
    // The hint counts the table's rows, not the selected ones.
    QFETCH(int, items);
    QFETCH(bool, hint);
    for (int i = 0; i < items; ++i)
        addRow("1", "x", "1", "", "", i == 0);
    QSignalSpy log(m_core, &TAppCore::logLine);
    runExport();
    QCOMPARE(log.size() > 1 &&
                 log[1].first().toString() == "下载的数据大于10条,请耐心等待^_^!~ 或者先去做点别的吧",
             hint);
}

// The CSV's folder does not exist, while the picture folder can be made, so only the CSV write
// fails. The outcome is Failed, the last log line reports the file, and the status says the export
// failed.
void TestExport::unwritableFileIsReported() {
    QSignalSpy status(m_core, &TAppCore::statusTextChanged);
    QSignalSpy log(m_core, &TAppCore::logLine);
    QSignalSpy finished(m_core, &TAppCore::jobFinished);
    addRow("1", "男装夹克", "128.00", "");
    TExportJob job = ExportJobFor(m_env->File("missing/folder"));
    job.pictureFolder = m_env->File("pictures"); // made by the command; the CSV's folder is missing
    QVERIFY(m_core->StartExport(job));
    QVERIFY(finished.wait(30000));
    QCOMPARE(finished.first()[1].value<TJobResult>().Outcome, TJobOutcome::Failed);
    QVERIFY(log.last().first().toString().startsWith("无法写入文件"));
    QCOMPARE(status.last().first().toString(), "导出失败");
}

// FileInUse is false with no file and with a file that is closed. It is true while another process
// holds the file open and false again after that process is killed. A lock file of the form
// .~lock.<name># beside the file also counts as in use.
void TestExport::fileInUse() {
    const QString path = m_env->File("KVR_1.csv");
    QVERIFY(!FileInUse(path)); // no file
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("x");
    f.close();
    QVERIFY(!FileInUse(path));
    // Another process holding the file open for writing.
    QProcess holder;
    // The shell opens the path, passed as $0, for appending on descriptor 3 before printing
    // "ready", so waitForReadyRead returns once the file is held.
    holder.start("/bin/sh", {"-c", "exec 3>>\"$0\"; echo ready; exec sleep 30", path});
    QVERIFY(holder.waitForReadyRead(10000));
    QVERIFY(FileInUse(path));
    holder.kill();
    holder.waitForFinished();
    QVERIFY(!FileInUse(path));
    // An office suite's lock file beside it.
    QFile lock(m_env->File(".~lock.KVR_1.csv#"));
    QVERIFY(lock.open(QIODevice::WriteOnly));
    lock.close();
    QVERIFY(FileInUse(path));
}

// Both services answer 502. The export still writes one file of 60 fields, but its outcome is
// Failed and its summary names the item for each missing part. The last log line is that summary,
// with no line saying everything is done, and the status notes incomplete data. Once both services
// answer again, the property reply is asked for a second time, so the failed reply was not cached.
void TestExport::failuresAreReportedAndNotCached() {
    // The sale-data and property services are down (the proxy answers for them with an error).
    const QString propsPath = "/apitools/ajax_props.do?act=props&cid=50010158";
    m_sim->Route("detailskip.taobao.com", "/json/sib.htm?itemId=1",
                 TSimResponse::Text("<html>Bad Gateway</html>", "UTF-8", 502));
    m_sim->Route("open.taobao.com", propsPath, TSimResponse::Text("<html>Bad Gateway</html>", "UTF-8", 502));
    addRow("1", "男装夹克", "128.00", "品牌:李宁");
    QSignalSpy log(m_core, &TAppCore::logLine);
    QSignalSpy status(m_core, &TAppCore::statusTextChanged);
    QSignalSpy finished(m_core, &TAppCore::jobFinished);
    const QString out = m_env->File("out");
    QDir().mkpath(out);
    QVERIFY(m_core->StartExport(ExportJobFor(out)));
    QVERIFY(finished.wait(30000));
    const TJobResult result = finished.first()[1].value<TJobResult>();
    // The file is written with what could be had, and the export says what is missing.
    QCOMPARE(result.Outcome, TJobOutcome::Failed);
    QCOMPARE(result.Produced.size(), 1);
    const TExportedCsv incomplete = TExportedCsv::Read(result.Produced.first());
    QCOMPARE(incomplete.items.value(0).size(), 60);
    QCOMPARE(incomplete.Field(0, "location_state"), "\"\""); // no province
    QVERIFY2(result.Summary.contains("销售数据无法获取：“男装夹克”") &&
                 result.Summary.contains("宝贝属性无法获取：“男装夹克”"),
             qPrintable(result.Summary));
    QStringList logged;
    for (const auto& args : log)
        logged.append(args.first().toString());
    QVERIFY(!logged.contains("★★★已经全部下载完毕★★★"));
    QCOMPARE(logged.last(), result.Summary);
    QCOMPARE(status.last().first().toString(), "导出记录[1]条，有数据不完整");
    // The failed property request was not kept: once the service is back, it is asked again.
    m_sim->Route("detailskip.taobao.com", "/json/sib.htm?itemId=1", TSimResponse::Text(SaleReply, "GBK"));
    m_sim->Route("open.taobao.com", propsPath, TSimResponse::Text(PropsReply));
    bool written = false;
    const QString csv = runExport(&written);
    QVERIFY(written);
    QCOMPARE(m_sim->Count("open.taobao.com", propsPath), 2);
    QVERIFY(readUtf16File(csv).contains("20000:3227292"));
}

void TestExport::pageAddressesToThisMachineAreRefused() {
    // A page whose sale data and main picture point at the seller's own machine.
    const QString page = exportPage("1", "男装夹克", "128.00")
                             .replace("http://detailskip.taobao.com/json/sib.htm?itemId=1",
                                      "http://192.168.1.1/json/sib.htm?itemId=1") +
                         "<img data-src=\"http://127.0.0.1:8080/admin/photo.jpg\">";
    m_sim->Route("192.168.1.1", "/json/sib.htm?itemId=1", TSimResponse::Text(SaleReply, "GBK"));
    m_core->Table()->AppendRow([&page](TRowWriter& row) {
        row.SetCell(ColTitle, "男装夹克");
        row.SetCell(ColPrice, "128.00");
        row.SetCell(ColHtml, page);
    });
    QSignalSpy log(m_core, &TAppCore::logLine);
    bool written = true;
    const QString csv = runExport(&written);
    QVERIFY(!csv.isEmpty());
    QVERIFY(!written); // incomplete: the refused parts are missing
    QCOMPARE(TExportedCsv::Read(csv).Field(0, "location_state"),
             "\"\""); // no province from the refused sale data
    QStringList logged;
    for (const auto& args : log)
        logged.append(args.first().toString());
    const QString all = logged.join('\n');
    QVERIFY2(all.contains("销售数据地址 http://192.168.1.1/json/sib.htm?itemId=1 指向本机或内部网络"),
             qPrintable(all));
    QVERIFY2(
        all.contains(QRegularExpression("图片 http://127.0.0.1:8080/\\S* 没有保存：地址指向本机或内部网络")),
        qPrintable(all));
    for (const TSimRequest& r : m_sim->Requests())
        QVERIFY2(r.Host != "192.168.1.1" && r.Host != "127.0.0.1", r.Target.constData());
}

// A Tmall page from the fixtures. cid comes from the page's own data, num 8 is 1 + 7 (the stocks
// of its two combinations), and each SKU entry carries the exported price 1499. The picture field
// lists each main picture as the lower-case Md5Text of its address with kind 1 and its index, and
// the sale-property picture as Md5Text returns it, with kind 2 and its pid:vid. All three pictures
// are saved in the picture folder.
void TestExport::tmallItemExportsLikeATaobaoItem() {
    const TSimResponse image = jpegPicture(Qt::red);
    m_sim->Route("gi1.md.alicdn.com", "/bao/uploaded/i1/TB1main_!!0-item_pic.jpg", image);
    m_sim->Route("gi2.md.alicdn.com", "/bao/uploaded/i2/100/TB2second_!!100.jpg", image);
    m_sim->Route("gi3.md.alicdn.com", "/bao/uploaded/i3/100/TB2black_!!100.jpg", image);
    m_sim->Route("open.taobao.com", "/apitools/ajax_props.do?act=props&cid=50012027",
                 TSimResponse::Text(PropsReply));
    const QString page = QString::fromUtf8(readFile(TOVREL_TEST_DATA_DIR "/tmall-item-2015.html"));
    m_core->Table()->AppendRow([&page](TRowWriter& row) {
        row.SetCell(ColTitle, "羊皮休闲女鞋");
        row.SetCell(ColPrice, "1499.00");
        row.SetCell(ColHtml, page);
        row.SetCell(ColLink, "http://detail.tmall.com/item.htm?id=44089553661");
        row.SetCell(ColDetail, "<p>天猫的描述</p>");
    });
    bool written = false;
    const QString csv = runExport(&written);
    QVERIFY(written);
    const TExportedCsv package = TExportedCsv::Read(csv);
    QCOMPARE(package.items.value(0).size(), 60);
    QCOMPARE(package.Field(0, "cid"), "50012027"); // the category from the Tmall data
    QCOMPARE(package.Field(0, "num"), "8");        // the combinations' stocks, before the page's 131
    // The stock of each combination from the page's own data (written there without quotes).
    QCOMPARE(package.Field(0, "skuProps"),
             "\"1499:1::20549:103189693;1627207:28341;1499:7::20549:418624880;1627207:28341;\"");
    // Two main pictures (one protocol-relative) and the sale-property picture, all written.
    const QString first =
        Md5Text("http://gi1.md.alicdn.com/bao/uploaded/i1/TB1main_!!0-item_pic.jpg").toLower();
    const QString second =
        Md5Text("http://gi2.md.alicdn.com/bao/uploaded/i2/100/TB2second_!!100.jpg").toLower();
    const QString black = Md5Text("http://gi3.md.alicdn.com/bao/uploaded/i3/100/TB2black_!!100.jpg");
    QCOMPARE(package.Field(0, "picture"),
             "\"" + first + ":1:0:|;" + second + ":1:1:|;" + black + ":2:0:1627207:28341|;\"");
    QCOMPARE(QDir(csv.left(csv.size() - 4)).entryList(QDir::Files).size(), 3);
    // No sale-data request: the page held it.
    for (const TSimRequest& r : m_sim->Requests())
        QVERIFY2(!r.Path.contains("sib"), r.Target.constData());
}

// Each row names a page fixture, its link, an optional sale-reply fixture, the category cell and
// the fields the package must hold. In the last row the category cell holds only names, so no cid
// is found: the SKU and alias fields stay empty, the summary says so, and the job fails.
void TestExport::wholeItemsFromEachFormOfPage_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("saleReply"); // a fixture served at the page's sale-data address
    QTest::addColumn<QString>("categoryCell");
    QTest::addColumn<QString>("price");
    QTest::addColumn<QString>("cid");
    QTest::addColumn<QString>("sku");
    QTest::addColumn<QString>("quantity");
    QTest::addColumn<QString>("province");
    QTest::addColumn<QString>("city");
    QTest::addColumn<QString>("alias");
    // "1|address" a main picture, "2|pid:vid|address" a sale-property value's.
    QTest::addColumn<QStringList>("pictures");
    QTest::addColumn<QString>("summary"); // a part of the export's summary; empty: "导出记录[1]条"

    const QString data = TOVREL_TEST_DATA_DIR "/";
    QTest::newRow("2017 Taobao page, 2018 sale reply")
        << data + "taobao-item-2017-sku.html"
        << "http://item.taobao.com/item.htm?id=700000000001" << data + "taobao-sib-2018.js"
        << ""
        << "58.00"
        << "50010410"
        << "58:10::1627207:28320;20509:28383;68:31::1627207:28341;20509:28383;"
        << "41"
        << "广东"
        << "佛山"
        << "1627207:28341:黑色;1627207:28320:米白（预售18天）;20509:28383:110cm;"
        << QStringList{"1|http://gd2.alicdn.com/bao/uploaded/i2/100/TB1belt_M2.SS2",
                       "1|http://gd3.alicdn.com/bao/uploaded/i3/100/TB1side.jpg",
                       "2|1627207:28341|http://gd1.alicdn.com/bao/uploaded/i1/100/TB2black.jpg"}
        << "";
    QTest::newRow("2020 Tmall page with a price range")
        << data + "tmall-item-2020.html"
        << "http://detail.tmall.com/item.htm?id=600000000002"
        << ""
        << ""
        << "12.99"
        << "50008901"
        << "12.99:20::1627207:28341;14.90:5::1627207:3232483;"
        << "25"
        << "浙江"
        << "杭州"
        << "1627207:28341:黑色;1627207:3232483:深灰色;"
        << QStringList{"1|http://img.alicdn.com/bao/uploaded/i1/200/O1CN01dress_!!0-item_pic.jpg",
                       "1|http://img.alicdn.com/bao/uploaded/i2/200/O1CN01back_!!200.jpg",
                       "2|1627207:3232483|http://img.alicdn.com/bao/uploaded/i3/200/O1CN01grey_!!200.jpg"}
        << "";
    QTest::newRow("mobile data page")
        << data + "tmall-mobile-2019.html"
        << "http://detail.m.tmall.com/item.htm?id=600000000003"
        << ""
        << "50011894"
        << "178"
        << "50011894"
        << "178:0::1627207:3232483;198:34::1627207:3232484;"
        << "34"
        << "广东"
        << "深圳"
        << "1627207:3232483:经典黑;1627207:3232484:绅士蓝;"
        << QStringList{"1|http://img.alicdn.com/bao/uploaded/i1/300/O1CN01glasses_!!300.jpg",
                       "1|http://img.alicdn.com/bao/uploaded/i2/300/TB2side_!!300.jpg",
                       "2|1627207:3232483|http://img.alicdn.com/bao/uploaded/i3/300/TB2black_!!300.jpg"}
        << "";
    const QStringList offerPictures{"1|http://cbu01.alicdn.com/img/ibank/2019/1/1_1.jpg",
                                    "1|http://cbu01.alicdn.com/img/ibank/2019/2/2_1.jpg"};
    // A value the category does not name (薄荷绿) takes a value id nobody took, its name the alias.
    QTest::newRow("1688 offer with a Taobao category")
        << data + "1688-offer-sku.html"
        << "http://detail.1688.com/offer/600000000004.html"
        << ""
        << "50012028"
        << "14.80"
        << "50012028"
        << "14.80:800::1627207:28326;20509:3271571;15.30:700::1627207:28341;20509:3271571;"
        << "1500"
        << "广东省"
        << "汕头市"
        << "1627207:28326:红色;1627207:28341:薄荷绿;20509:3271571:75B;"
        << offerPictures + QStringList{"2|1627207:28326|http://cbu01.alicdn.com/img/ibank/2019/3/red.jpg",
                                       "2|1627207:28341|http://cbu01.alicdn.com/img/ibank/2019/4/green.jpg"}
        << "";
    QTest::newRow("1688 offer without a category")
        << data + "1688-offer-sku.html"
        << "http://detail.1688.com/offer/600000000004.html"
        << ""
        << "文胸,无钢圈文胸"
        << "14.80"
        << ""
        << ""
        << "1500"
        << "广东省"
        << "汕头市"
        << "" << offerPictures << "导出记录[1]条。没有淘宝类目：销售属性没有导出：“无钢圈文胸 厂家”。";
}

// The sale reply is routed at the address the page names only when a fixture is given, and the
// property reply under the expected cid. Each listed picture is routed, and the expected picture
// field is built in list order. Main pictures are written in lower case with kind 1 and indexes 0
// and 1, and sale-property pictures as Md5Text returns them, with kind 2 and their pid:vid. The
// folder must hold exactly one file per listed picture.
void TestExport::wholeItemsFromEachFormOfPage() {
    QFETCH(QString, file);
    QFETCH(QString, link);
    QFETCH(QString, saleReply);
    QFETCH(QString, categoryCell);
    QFETCH(QString, price);
    QFETCH(QString, cid);
    QFETCH(QString, sku);
    QFETCH(QString, quantity);
    QFETCH(QString, province);
    QFETCH(QString, city);
    QFETCH(QString, alias);
    QFETCH(QStringList, pictures);
    QFETCH(QString, summary);
    const QString page = QString::fromUtf8(readFile(file));
    QVERIFY(!page.isEmpty());
    if (!saleReply.isEmpty()) {
        const QUrl sale(SaleDataAddress(page));
        m_sim->Route(sale.host(), sale.path(QUrl::FullyEncoded) + '?' + sale.query(QUrl::FullyEncoded),
                     TSimResponse::Text(QString::fromUtf8(readFile(saleReply))));
    }
    if (!cid.isEmpty())
        m_sim->Route("open.taobao.com", "/apitools/ajax_props.do?act=props&cid=" + cid,
                     TSimResponse::Text(
                         QString::fromUtf8(readFile(TOVREL_TEST_DATA_DIR "/taobao-props-sale-reply.json"))));
    const TSimResponse image = jpegPicture(Qt::blue);
    QString field;
    int main = 0;
    for (const QString& entry : std::as_const(pictures)) {
        const QStringList parts = entry.split('|');
        const QUrl address(parts.last());
        m_sim->Route(address.host(), address.path(QUrl::FullyEncoded), image);
        if (parts[0] == "1")
            field += Md5Text(parts.last()).toLower() + ":1:" + QString::number(main++) + ":|;";
        else
            field += Md5Text(parts.last()) + ":2:0:" + parts[1] + "|;";
    }
    m_core->Table()->AppendRow([&](TRowWriter& row) {
        row.SetCell(ColSelect, " ");
        // A page without a title gets the title 宝贝.
        row.SetCell(ColTitle, TitleFromPage(page).isEmpty() ? "宝贝" : TitleFromPage(page));
        row.SetCell(ColPrice, price);
        row.SetCell(ColCategory, categoryCell);
        row.SetCell(ColHtml, page);
        row.SetCell(ColLink, link);
        row.SetCell(ColDetail, "<p>描述</p>");
    });
    QSignalSpy finished(m_core, &TAppCore::jobFinished);
    const QString path = runExport();
    const TExportedCsv csv = TExportedCsv::Read(path);
    QCOMPARE(csv.items.size(), 1);
    QCOMPARE(csv.Field(0, "price"), ExportPrice(price));
    QCOMPARE(csv.Field(0, "cid"), cid);
    QCOMPARE(csv.Field(0, "skuProps"), '"' + sku + '"');
    QCOMPARE(csv.Field(0, "num"), quantity);
    QCOMPARE(csv.Field(0, "location_state"), '"' + province + '"');
    QCOMPARE(csv.Field(0, "location_city"), '"' + city + '"');
    QCOMPARE(csv.Field(0, "propAlias"), '"' + alias + '"');
    QCOMPARE(csv.Field(0, "picture"), '"' + field + '"');
    QCOMPARE(QDir(path.left(path.size() - 4)).entryList(QDir::Files).size(), pictures.size());
    const TJobResult result = finished.first()[1].value<TJobResult>();
    // An empty summary column means a complete export of one item.
    if (summary.isEmpty()) {
        QCOMPARE(result.Summary, "导出记录[1]条");
    } else {
        QVERIFY2(result.Summary.contains(summary), qPrintable(result.Summary));
        QCOMPARE(result.Outcome, TJobOutcome::Failed);
        // No property request without a category id.
        for (const TSimRequest& r : m_sim->Requests())
            QVERIFY2(!r.Path.contains("ajax_props"), r.Target.constData());
    }
}

void TestExport::jobKeepsTheServiceValuesItStartedWith_data() {
    QTest::addColumn<QString>("what");
    QTest::newRow("the sale-data request's cookie") << "cookie";
    QTest::newRow("the sale-data request's Host header") << "host";
    QTest::newRow("the property service's host") << "props";
    QTest::newRow("the picture CDN rewrite") << "cdn";
}

// Every item's sale reply is held for 1500 ms and the job runs eight requests at once. The service
// file therefore changes from a to b while the first replies wait, and the ninth item's sale
// request goes out after the change. Routes exist for both the a and b hosts, so a request sent
// with b values would be answered and recorded rather than fail unseen.
void TestExport::jobKeepsTheServiceValuesItStartedWith() {
    QFETCH(QString, what);
    auto serviceIni = [](const QByteArray& v) {
        return "[service]\nCookieLib=cookie-" + v + "\nDetailDataHost=data-" + v +
               ".example\nPropsHost=props-" + v + ".example\nPictureCdnOld=old.example\nPictureCdnNew=new-" +
               v + ".example\n";
    };
    m_env->WriteServiceIni(serviceIni("a"));
    // Every item's sale data comes late: the file changes while the export waits for the first
    // replies, every property and picture request comes after one, and the ninth item's sale data
    // (the export has eight requests in flight at once) is asked for after the change.
    TSimResponse sale = TSimResponse::Text(SaleReply, "GBK");
    sale.DelayMs = 1500;
    const int items = 9;
    for (int id = 1; id <= items; ++id)
        m_sim->Route("sib.example", QString("/sib?itemId=%1").arg(id), sale);
    const TSimResponse image = jpegPicture(Qt::red);
    for (const char* host : {"img.new-a.example", "img.new-b.example"})
        m_sim->Route(host, "/p/main.jpg", image);
    for (const char* host : {"props-a.example", "props-b.example"})
        m_sim->Route(host, "/apitools/ajax_props.do?act=props&cid=50010158", TSimResponse::Text(PropsReply));
    for (int id = 1; id <= items; ++id)
        m_core->Table()->AppendRow([id](TRowWriter& row) {
            row.SetCell(ColTitle, QStringLiteral("快照%1").arg(id));
            row.SetCell(ColPrice, "10.00");
            // The page's picture address is on img.old.example with a _60x60.jpg size suffix. With
            // the a values it is expected at img.new-a.example/p/main.jpg, the suffix gone.
            row.SetCell(ColHtml,
                        QStringLiteral(
                            "<div data-catid=\"50010158\"></div>\"wholeSibUrl\":\"http://sib.example/"
                            "sib?itemId=%1\"<img data-src=\"http://img.old.example/p/main.jpg_60x60.jpg\">")
                            .arg(id));
        });
    const QString out = m_env->File("out");
    QDir().mkpath(out);
    QSignalSpy finished(m_core, &TAppCore::jobFinished);
    QVERIFY(m_core->StartExport(ExportJobFor(out)));
    // The first sale-data request, whichever row's it is (rows take their places among the
    // requests in flight in any order); the ninth waits for a place until a reply comes.
    const auto saleDataAsked = [this] {
        const QList<TSimRequest> requests = m_sim->Requests();
        return std::any_of(requests.cbegin(), requests.cend(),
                           [](const TSimRequest& r) { return r.Path.startsWith("/sib?"); });
    };
    QTRY_VERIFY(saleDataAsked());
    m_env->WriteServiceIni(serviceIni("b"));
    // The time of the change in steady-clock microseconds; below, only requests whose ArrivedUs is
    // later are kept.
    const qint64 changedUs = std::chrono::duration_cast<std::chrono::microseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count();
    QVERIFY(finished.wait(30000));
    // The requests of that kind that arrived after the change: there are some, and every one of
    // them carries the values the export started with.
    QList<TSimRequest> after;
    for (const TSimRequest& r : m_sim->Requests()) {
        const bool ofKind = what == "cookie" || what == "host" ? r.Path.startsWith("/sib?")
                            : what == "props"                  ? r.Path.startsWith("/apitools/ajax_props.do")
                                                               : r.Path == "/p/main.jpg";
        if (ofKind && r.ArrivedUs > changedUs)
            after.append(r);
    }
    // Without at least one request after the change, the loop below would check nothing.
    QVERIFY(!after.isEmpty());
    for (const TSimRequest& r : after) {
        if (what == "cookie")
            QCOMPARE(r.Header("Cookie"), QByteArray("cookie-a"));
        else if (what == "host")
            QCOMPARE(r.Header("Host"), QByteArray("data-a.example"));
        else if (what == "props")
            QCOMPARE(r.Host, QByteArray("props-a.example"));
        else
            QCOMPARE(r.Host, QByteArray("img.new-a.example"));
    }
}

// Row 1 is edited with a padded title and a price. Then the retitle file, UTF-8 with a mark and
// CRLF breaks, replaces both titles, so row 1's edited title gives way, and a second edit sets it
// again. The package shows that last title trimmed and 150 in the price and in each SKU entry. Row
// 2 gets its title from the file and keeps its own price, and the page text is left as it was.
void TestExport::editedTitleAndPriceAreExported() {
    addRow("1", "男装夹克", "128.00", "");
    addRow("2", "女装", "99.50", "");
    // The first item edited, the second re-titled from a file.
    TItemEdit edit;
    edit.Title = QString(" 改过的名称 ");
    edit.Price = QString("150.00");
    QVERIFY(m_core->EditItem(1, edit).ok());
    writeFile(m_env->File("titles.txt"), "\xEF\xBB\xBF新名称一\r\n新名称二\r\n");
    QCOMPARE(*m_core->RetitleFromFile(m_env->File("titles.txt")), 2);
    QCOMPARE(m_core->Table()->Cell(ColTitle, 1), "新名称一");
    QVERIFY(m_core
                ->EditItem(1,
                           [] {
                               TItemEdit e;
                               e.Title = QString("编辑后的大衣");
                               return e;
                           }())
                .ok());
    const TExportedCsv csv = TExportedCsv::Read(runExport());
    // What the table shows is what the package carries: trimmed, the price without ".00", also in
    // the SKU field.
    QCOMPARE(csv.Field(0, "title"), "\"编辑后的大衣\"");
    QCOMPARE(csv.Field(0, "price"), "150");
    QCOMPARE(csv.Field(0, "skuProps"), "\"150:5::1627207:28341;150:7::1627207:28342;\"");
    QCOMPARE(csv.Field(1, "title"), "\"新名称二\"");
    QCOMPARE(csv.Field(1, "price"), "99.50");
    // The page text is untouched.
    QVERIFY(m_core->Table()->Cell(ColHtml, 1).contains("<title>男装夹克-淘宝网</title>"));
}

// 128 × 1.2 + 5 = 158.60. For the range, its lowest end gives 28 × 1.2 + 5 = 38.60, which is the
// exported price. The adjustment is applied only when exporting, so the table keeps 128.00, and
// the outcome text counts both items.
void TestExport::adjustedPricesAreExported() {
    addRow("1", "男装夹克", "128.00", "");
    addRow("2", "女装", "28.00-35.00", "");
    m_core->UpdateChoices([](TChoices& c) {
        c.PriceFactor = 1.2;
        c.PriceAmount = 5;
    });
    QSignalSpy finished(m_core, &TAppCore::jobFinished);
    const TExportedCsv csv = TExportedCsv::Read(runExport());
    // 128 × 1.2 + 5, in the price field and in every SKU entry; a range exports one price, its
    // lowest (and ".00" dropped as for any exported price).
    QCOMPARE(csv.Field(0, "price"), "158.60");
    QCOMPARE(csv.Field(0, "skuProps"), "\"158.60:5::1627207:28341;158.60:7::1627207:28342;\"");
    QCOMPARE(csv.Field(1, "price"), "38.60");
    QVERIFY(csv.Field(1, "skuProps").startsWith("\"38.60:5::"));
    // The table keeps the prices as they were.
    QCOMPARE(m_core->Table()->Cell(ColPrice, 1), "128.00");
    const TJobResult result = finished.first()[1].value<TJobResult>();
    QCOMPARE(JobOutcomeText(TJobKind::Export, result), "完成：导出 2 个宝贝");
}

// Item 2's sale request never gets an answer, so the job waits there until it is stopped. The stop
// comes only after that request is out and the first row has been counted. The job must then write
// no CSV, keep the one saved picture in the folder named with _未完成, say so in its last two log
// lines, and leave progress at 1 of 2.
void TestExport::stoppedExportWritesNoFile() {
    // The second row's sale data never comes: the export is stopped while it waits.
    TSimResponse silent;
    silent.Silent = true;
    m_sim->Route("detailskip.taobao.com", "/json/sib.htm?itemId=2", silent);
    addRow("1", "男装夹克", "128.00", "");
    addRow("2", "女装", "99.50", "");
    // The first row's main picture is saved before the stop.
    m_core->Table()->SetCell(ColHtml, 1,
                             m_core->Table()->Cell(ColHtml, 1) +
                                 "<img data-src=\"http://img.alicdn.com/bao/a.jpg_60x60.jpg\">");
    // A PNG body for the main picture; its address on the page carries a _60x60.jpg suffix, yet it
    // is routed as /bao/a.jpg.
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    m_sim->Route("img.alicdn.com", "/bao/a.jpg", TSimResponse{200, {{"Content-Type", "image/png"}}, png});
    QSignalSpy log(m_core, &TAppCore::logLine);
    QSignalSpy advanced(m_core, &TAppCore::jobAdvanced);
    QSignalSpy finished(m_core, &TAppCore::jobFinished);
    const QString out = m_env->File("out");
    QDir().mkpath(out);
    const TExportJob job = ExportJobFor(out);
    QVERIFY(m_core->StartExport(job));
    QTRY_VERIFY(m_sim->Count("detailskip.taobao.com", "/json/sib.htm?itemId=2") == 1);
    // Rows are fetched side by side: the second row's request may go out before the first row
    // is finished, so the stop waits until the first row has been counted.
    QTRY_VERIFY(!advanced.isEmpty() && advanced.last()[1].toLongLong() == 1);
    m_core->Jobs().Stop(TJobKind::Export);
    QVERIFY(finished.wait(10000));
    const TJobResult result = finished.first()[1].value<TJobResult>();
    QCOMPARE(result.Outcome, TJobOutcome::Stopped);
    QVERIFY(!QFile::exists(job.csvPath));
    // No file is left in the output folder; the picture folder, being a directory, is checked on
    // its own below.
    QCOMPARE(QDir(out).entryList(QDir::Files), QStringList());
    // The pictures saved so far are in a folder named as unfinished, not the package's.
    QVERIFY(!QFileInfo::exists(job.pictureFolder));
    QCOMPARE(QDir(job.pictureFolder + "_未完成").entryList(QDir::Files).size(), 1);
    QCOMPARE(log[log.size() - 2].first().toString(), "导出已停止，没有写入 CSV 文件");
    QCOMPARE(log.last().first().toString(),
             "已保存的图片在 " + QDir::toNativeSeparators(job.pictureFolder + "_未完成"));
    QCOMPARE(JobOutcomeText(TJobKind::Export, result), "已停止：没有写入 CSV 文件");
    // The first row had been counted: "导出 1/2".
    QCOMPARE(
        JobProgressText(TJobKind::Export, advanced.last()[1].toLongLong(), advanced.last()[2].toLongLong()),
        "导出 1/2");
}

// Item 1's sale reply is held for 400 ms, so StringGridDel removes rows 2 and then 1 while the job
// runs. Reading the file skips the version line and the two header lines, and the three item lines
// must still hold all three titles in their first field, in the starting order.
void TestExport::rowDeletedDuringExport() {
    // The first row's sale data is slow, so the deletes land while the export runs.
    TSimResponse slow = TSimResponse::Text(SaleReply, "GBK");
    slow.DelayMs = 400;
    m_sim->Route("detailskip.taobao.com", "/json/sib.htm?itemId=1", slow);
    m_sim->Route("detailskip.taobao.com", "/json/sib.htm?itemId=3", TSimResponse::Text(SaleReply, "GBK"));
    addRow("1", "一号", "1.00", "");
    addRow("2", "二号", "2.00", "");
    addRow("3", "三号", "3.00", "");
    const QString out = m_env->File("out");
    QDir().mkpath(out);
    const TExportJob job = ExportJobFor(out);
    QSignalSpy finished(m_core, &TAppCore::jobFinished);
    QVERIFY(m_core->StartExport(job));
    QVERIFY(StringGridDel(*m_core->Table(), 2));
    QVERIFY(StringGridDel(*m_core->Table(), 1));
    QVERIFY(finished.wait(30000));
    // The export works on the rows selected when it started: each once, in order.
    QStringList titles;
    for (const QString& line : readUtf16File(job.csvPath).split('\n').mid(3, 3))
        titles.append(line.section('\t', 0, 0));
    QCOMPARE(titles, (QStringList{"\"一号\"", "\"二号\"", "\"三号\""}));
}

// The export waits forever on item 1's sale data, while a second job waits until it is stopped and
// then adds a row. Shutdown must stop both within 10 s, report two finishes with the export's
// first and Stopped, write no CSV and end the log on the stop. It must save the grid afterwards,
// whose three rows are the caption, the exported row and the row the other job added.
void TestExport::shutdownStopsExportThenSaves() {
    // The sale data never arrives: the export is still at its first row when the program ends.
    TSimResponse silent;
    silent.Silent = true;
    m_sim->Route("detailskip.taobao.com", "/json/sib.htm?itemId=1", silent);
    addRow("1", "男装夹克", "128.00", "");
    QSignalSpy log(m_core, &TAppCore::logLine);
    QSignalSpy finished(m_core, &TAppCore::jobFinished);
    const QString out = m_env->File("out");
    QDir().mkpath(out);
    const TExportJob job = ExportJobFor(out);
    QVERIFY(m_core->StartExport(job));
    QTRY_VERIFY(m_sim->Count("detailskip.taobao.com", "/json/sib.htm?itemId=1") == 1);
    // Another job that adds a row as it stops, after the export began.
    QVERIFY(m_core->Jobs().Start(TJobKind::Update, [this](const TJobContext& job) {
        while (!job.Stopped())
            QThread::msleep(5);
        TItemValues item;
        item.title = "停止时加入";
        m_core->JobOutput().Item(std::move(item));
        return TJobResult{TJobOutcome::Stopped, {}, {}};
    }));
    QElapsedTimer clock;
    clock.start();
    QVERIFY(m_core->Shutdown().ok());
    QVERIFY(clock.elapsed() < 10000); // the request in flight was abandoned, not waited out
    QCOMPARE(finished.size(), 2);
    QCOMPARE(finished[0][1].value<TJobResult>().Outcome, TJobOutcome::Stopped);
    // No half CSV, and a log that says so rather than "done".
    QVERIFY(!QFile::exists(job.csvPath));
    QStringList logged;
    for (const auto& args : log)
        logged.append(args.first().toString());
    QVERIFY(!logged.contains("★★★已经全部下载完毕★★★"));
    QVERIFY2(logged.last().contains("导出已停止"), qPrintable(logged.join('|')));
    // The save came after the jobs had ended: the row added as the other job stopped is in the file.
    TItemTable saved;
    QVERIFY(LoadGridFromFile(saved, m_env->File("grid.db")).ok());
    QCOMPARE(saved.RowCount(), 3);
    QCOMPARE(saved.Cell(ColTitle, 2), "停止时加入");
}

// On Linux, getpriority with PRIO_PROCESS and a thread id reads that thread's nice value. The job
// thread must end with a higher nice value than the calling thread, the calling thread must keep
// its own, and a thread the job starts must share the job's value. 19 is the highest nice value,
// so at 19 no thread can run lower.
void TestExport::jobThreadsYieldToTheWindow() {
#if defined(Q_OS_LINUX)
    // A job's thread, and a worker it starts (as its requests' fan-out does), run at a lower
    // priority than the thread that started the job (the window's), whatever the job does.
    const auto niceOfThisThread = [] { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())); };
    const int windows = niceOfThisThread();
    if (windows >= 19)
        QSKIP("the tests run at the lowest priority already");
    // −100 lies outside the nice range of −20 to 19, so a value that was never written is caught.
    std::atomic<int> job{-100}, worker{-100};
    QSignalSpy finished(m_core, &TAppCore::jobFinished);
    QVERIFY(m_core->Jobs().Start(TJobKind::Update, [&](const TJobContext&) {
        job = niceOfThisThread();
        std::thread([&] { worker = niceOfThisThread(); }).join();
        return TJobResult{TJobOutcome::Done, {}, {}};
    }));
    QVERIFY(finished.wait(10000));
    QCOMPARE(niceOfThisThread(), windows);
    QVERIFY2(job > windows, qPrintable(QString("job %1, window %2").arg(int(job)).arg(windows)));
    QCOMPARE(int(worker), int(job));
#else
    QSKIP("thread priorities are read here on Linux only");
#endif
}

// QTEST_MAIN needs only the class declaration, so the slot defined after it is still run.
QTEST_MAIN(TestExport)
void TestExport::requestsAtOnceWriteWhatOneAtATimeWrites() {
    // Twelve items whose pictures come after different delays, so that rows fetched at once finish
    // out of order; every reply takes at least 100 ms. The sale data of each comes after the same
    // delay, so that the rows under way all ask for their pictures at about the same time.
    const int items = 12;
    const int minDelayMs = 100;
    QImage picture(8, 8, QImage::Format_RGB32);
    for (int id = 1; id <= items; ++id) {
        TSimResponse sale = TSimResponse::Text(SaleReply, "GBK");
        sale.DelayMs = minDelayMs;
        m_sim->Route("detailskip.taobao.com", QString("/json/sib.htm?itemId=%1").arg(id), sale);
        for (int n = 1; n <= 3; ++n) {
            // The colour depends on the item and the picture number, so each saved file differs
            // from every other.
            picture.fill(QColor::fromHsv(id * 25 % 360, 200, 50 * n));
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            picture.save(&buffer, "PNG");
            // Each picture's delay is minDelayMs + (id × n mod 5) × 40. For item 3, picture 2,
            // that is 100 + 1 × 40 = 140 ms, so the pictures of rows fetched together finish in
            // mixed order.
            m_sim->Route(
                "img.example", QString("/p/%1_%2.png").arg(id).arg(n),
                TSimResponse{200, {{"Content-Type", "image/png"}}, png, minDelayMs + (id * n) % 5 * 40});
        }
        // Item id sits in row id, so that row's page gets its three pictures appended.
        addRow(QString::number(id), QString("商品%1").arg(id), QString("%1.00").arg(id * 10), "");
        m_core->Table()->SetCell(ColHtml, id,
                                 m_core->Table()->Cell(ColHtml, id) +
                                     QString("<img data-src=\"http://img.example/p/%1_1.png\">"
                                             "<img data-src=\"http://img.example/p/%1_2.png\">"
                                             "<img data-src=\"http://img.example/p/%1_3.png\">")
                                         .arg(id));
    }
    TSimResponse props = TSimResponse::Text(PropsReply);
    props.DelayMs = minDelayMs;
    m_sim->Route("open.taobao.com", "/apitools/ajax_props.do?act=props&cid=50010158", props);

    // What one export leaves: the CSV bytes, each picture file's bytes by name, the log lines and
    // the requests the simulator saw.
    struct TPackage {
        QByteArray csv;
        QMap<QString, QByteArray> pictures;
        QStringList log;
        QList<TSimRequest> requests;
    };
    // The recorded requests are cleared first so that each package holds only its own run's. Each
    // run writes to its own folder, and a refused start or a wait over 60 s returns an empty
    // package for the comparisons to catch.
    auto exportWith = [&](int requestsAtOnce, const QString& folder) {
        TPackage package;
        m_sim->ClearRequests();
        const QString out = m_env->File(folder);
        QDir().mkpath(out);
        TExportJob job = ExportJobFor(out);
        job.requestsAtOnce = requestsAtOnce;
        QSignalSpy log(m_core, &TAppCore::logLine);
        QSignalSpy finished(m_core, &TAppCore::jobFinished);
        if (!m_core->StartExport(job) || !finished.wait(60000))
            return package;
        package.csv = readFile(job.csvPath);
        for (const QString& name : QDir(job.pictureFolder).entryList(QDir::Files))
            package.pictures.insert(name, readFile(QDir(job.pictureFolder).filePath(name)));
        for (const QList<QVariant>& line : std::as_const(log))
            package.log.append(line.first().toString());
        package.requests = m_sim->Requests();
        return package;
    };
    const TPackage one = exportWith(1, "one");
    const TPackage eight = exportWith(8, "eight");
    // The CSV is parsed after its two-byte mark as UTF-16 units, (size − 2) / 2 of them, and must
    // hold all 12 items.
    QCOMPARE(
        TExportedCsv::Parse(QString::fromUtf16(reinterpret_cast<const char16_t*>(one.csv.constData() + 2),
                                               (one.csv.size() - 2) / 2))
            .items.size(),
        items);
    QCOMPARE(one.pictures.size(), items * 3);
    // The same package byte for byte, and the same run log line for line.
    QCOMPARE(eight.csv, one.csv);
    QCOMPARE(eight.pictures, one.pictures);
    QCOMPARE(eight.log, one.log);

    // Requests in flight: every reply takes at least minDelayMs, so the requests that arrived
    // within minDelayMs before one were all still waiting when it arrived. That lower bound never
    // passes eight in all nor six to one host, and shows that several were in flight at once.
    auto mostAtOnce = [&](const QList<TSimRequest>& requests, const QByteArray& host) {
        int most = 0;
        for (const TSimRequest& r : requests) {
            if (!host.isEmpty() && r.Host != host)
                continue;
            int inFlight = 0;
            for (const TSimRequest& earlier : requests)
                if ((host.isEmpty() || earlier.Host == host) && earlier.ArrivedUs <= r.ArrivedUs &&
                    r.ArrivedUs - earlier.ArrivedUs < (minDelayMs - 10) * 1000)
                    ++inFlight;
            most = std::max(most, inFlight);
        }
        return most;
    };
    QCOMPARE(mostAtOnce(one.requests, {}), 1);
    const int inAll = mostAtOnce(eight.requests, {});
    QVERIFY2(inAll >= 4 && inAll <= 8, qPrintable(QString::number(inAll)));
    const int toPictureHost = mostAtOnce(eight.requests, "img.example");
    QVERIFY2(toPictureHost <= 6, qPrintable(QString::number(toPictureHost)));
}

#include "test_export.moc"
