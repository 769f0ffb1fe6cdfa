// The batch edits and the item edit, as the core does them (the editor window has its own tests).

#include "testenv.h"
#include "testfiles.h"

#include "app/appcore.h"
#include "app/itemtablemodel.h"
#include "base/choices.h"
#include "base/itemrules.h"
#include "base/textlines.h"
#include "config/servicevalues.h"
#include "table/batchedit.h"
#include "table/itemtable.h"

#include <QDir>
#include <QStringEncoder>
#include <QTest>

#include <sys/stat.h>

namespace {

// Appends count rows numbered from 1: row i gets the title 旧i, the price "i.00", a page whose
// title is 页面i and the watermark 原水印. The tests read these back as fixed values; for example, row
// 3's price is "3.00". They treat each appended row as ticked, so unticking a row is how they
// leave it out.
void addItems(TItemTable& table, int count) {
    for (int i = 1; i <= count; ++i)
        table.AppendRow([i](TRowWriter& row) {
            row.SetCell(ColTitle, QStringLiteral("旧%1").arg(i));
            row.SetCell(ColPrice, QStringLiteral("%1.00").arg(i));
            row.SetCell(ColHtml, QStringLiteral("<title>页面%1</title>").arg(i));
            row.SetCell(ColWatermark, QStringLiteral("原水印"));
        });
}

// Collects the title column from row 1 to the last row. Row 0 is the caption row, which EditItem
// refuses, so a table holding five items gives five titles.
QStringList titles(const TItemTable& table) {
    QStringList out;
    for (int r = 1; r < table.RowCount(); ++r)
        out.append(table.Cell(ColTitle, r));
    return out;
}

} // namespace

// Each private slot is one QTest function. QTest runs init before, and cleanup after, every
// function and every data row, so each row starts from a new environment with an empty item table
// and fresh files.
class TestEdits : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void cleanup();

    void textLines_data();
    void textLines();
    void retitleNeedsOneToAllItems_data();
    void retitleNeedsOneToAllItems();
    void retitleReadsOnlyRegularFiles_data();
    void retitleReadsOnlyRegularFiles();
    void batchWatermarkOnSelectedRows();
    void editItemChangesOnlyNamedParts();
    void pricesAsPagesShowThem_data();
    void pricesAsPagesShowThem();
    void itemLinksOfTheSource_data();
    void itemLinksOfTheSource();
    void addKeepsTheGoodLinesAndNamesTheBadOne();
    void deleteSelectedRows();
    void shownCellText_data();
    void shownCellText();
    void batchEditOperations_data();
    void batchEditOperations();
    void batchEditPreviewApplyAndUndo();
    void rowRanges_data();
    void rowRanges();

  private:
    // Created in init and released in cleanup, so the core, its table and the files written under
    // it never carry over from one row to the next.
    std::unique_ptr<TTestEnvironment> m_env;
};

void TestEdits::init() {
    m_env = std::make_unique<TTestEnvironment>(TTestEnvironment::TProxy::None);
}

void TestEdits::cleanup() {
    m_env.reset();
}

// Each row pairs the raw bytes of a file with the lines ReadTextLines must return. The rows cover
// a UTF-8 byte-order mark, both UTF-16 orders, a GBK file without a mark, the three kinds of line
// break mixed, and empty or nearly empty files.
void TestEdits::textLines_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("lines");
    // The encoders produce the byte forms from known text, so the expected lines stay readable.
    // The GBK row has no mark, so it checks that bytes which are not UTF-8 are still read through
    // the local code page.
    QStringEncoder gbk("GBK");
    QStringEncoder utf16le(QStringEncoder::Utf16LE);
    QStringEncoder utf16be(QStringEncoder::Utf16BE);
    QTest::newRow("UTF-8 with its byte-order mark")
        << QByteArray("\xEF\xBB\xBF") + QString("甲\r\n乙").toUtf8() << QStringList{"甲", "乙"};
    QTest::newRow("UTF-16 little endian")
        << QByteArray("\xFF\xFE") + QByteArray(utf16le.encode(QString("甲\n乙\n")))
        << QStringList{"甲", "乙"};
    QTest::newRow("UTF-16 big endian")
        << QByteArray("\xFE\xFF") + QByteArray(utf16be.encode(QString("甲\r乙"))) << QStringList{"甲", "乙"};
    QTest::newRow("the ANSI code page")
        << QByteArray(gbk.encode(QString("羊绒大衣\r\n围巾\r\n"))) << QStringList{"羊绒大衣", "围巾"};
    QTest::newRow("CR LF, CR and LF mixed") << QByteArray("a\r\nb\rc\nd") << QStringList{"a", "b", "c", "d"};
    // The last rows fit one rule: split at each break and drop only the empty text after a final
    // break. "a\nb\n" splits into a, b and an empty text, leaving two lines. "\r\n" splits into
    // two empty texts, leaving one. An empty file or a mark alone leaves none.
    QTest::newRow("a final line break adds no line") << QByteArray("a\nb\n") << QStringList{"a", "b"};
    QTest::newRow("empty lines stay") << QByteArray("a\n\n\nb") << QStringList{"a", "", "", "b"};
    QTest::newRow("a lone CR LF is one empty line") << QByteArray("\r\n") << QStringList{""};
    QTest::newRow("an empty file has no line") << QByteArray() << QStringList{};
    QTest::newRow("a byte-order mark alone") << QByteArray("\xEF\xBB\xBF") << QStringList{};
    // Without a mark, UTF-8 must still be recognised, including Hangul, ß and a character outside
    // the basic plane that UTF-16 stores as a surrogate pair.
    QTest::newRow("UTF-8 without a byte-order mark")
        << QString::fromUtf16(u"羊绒大衣\n한국어 ß\U0001F600\n").toUtf8()
        << QStringList{"羊绒大衣", QString::fromUtf16(u"한국어 ß\U0001F600")};
}

void TestEdits::textLines() {
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, lines);
    QCOMPARE(ReadTextLines(bytes), lines);
}

// The table holds five items. A file of one to five lines retitles that many rows from the top and
// reports the count, and the rows below keep their old titles. More lines than items, or no line
// at all, is refused and leaves every title as it was.
void TestEdits::retitleNeedsOneToAllItems_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("replaced"); // -1: refused
    QTest::addColumn<QStringList>("titles");
    QTest::newRow("three lines, five items")
        << QByteArray("一\n二\n三\n") << 3 << QStringList{"一", "二", "三", "旧4", "旧5"};
    QTest::newRow("five lines, five items")
        << QByteArray("一\n二\n三\n四\n五") << 5 << QStringList{"一", "二", "三", "四", "五"};
    // An empty line still counts: three lines give three replaced titles, the middle one empty.
    QTest::newRow("an empty line gives an empty title")
        << QByteArray("一\n\n三") << 3 << QStringList{"一", "", "三", "旧4", "旧5"};
    QTest::newRow("six lines: more than the items")
        << QByteArray("1\n2\n3\n4\n5\n6") << -1 << QStringList{"旧1", "旧2", "旧3", "旧4", "旧5"};
    QTest::newRow("an empty file") << QByteArray() << -1 << QStringList{"旧1", "旧2", "旧3", "旧4", "旧5"};
}

void TestEdits::retitleNeedsOneToAllItems() {
    QFETCH(QByteArray, file);
    QFETCH(int, replaced);
    QFETCH(QStringList, titles);
    TAppCore& core = m_env->Core();
    addItems(*core.Table(), 5);
    // Row 2 is unticked, yet the expected titles show it retitled like the others.
    core.Table()->SetCell(ColSelect, 2, ""); // selection plays no part
    QStringEncoder gbk("GBK");
    // The file is stored as GBK, so the read goes through the code-page path of ReadTextLines
    // rather than UTF-8.
    writeFile(m_env->File("titles.txt"), gbk.encode(QString::fromUtf8(file)));
    const TResult<int> result = core.RetitleFromFile(m_env->File("titles.txt"));
    // A replaced value below zero marks a refused file. The error must be Refused and carry a
    // detail text to show, and the titles are compared unchanged below.
    if (replaced < 0) {
        QCOMPARE(result.error().Code, TErrc::Refused);
        QVERIFY(!result.error().Detail.isEmpty()); // said, not silent
    } else {
        QCOMPARE(*result, replaced);
    }
    QCOMPARE(::titles(*core.Table()), titles);
    // A file that cannot be read changes nothing either.
    QCOMPARE(core.RetitleFromFile(m_env->File("missing.txt")).error().Code, TErrc::Io);
    QCOMPARE(::titles(*core.Table()), titles);
}

// Every kind must be refused with Refused before any byte is read, since none of them is a regular
// file within the size limit.
void TestEdits::retitleReadsOnlyRegularFiles_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("a pipe with nobody writing") << "fifo";
    QTest::newRow("an endless device") << "device";
    QTest::newRow("a folder") << "folder";
    QTest::newRow("a file over its size limit") << "large";
}

void TestEdits::retitleReadsOnlyRegularFiles() {
    QFETCH(QString, kind);
    TAppCore& core = m_env->Core();
    addItems(*core.Table(), 2);
    QString path = m_env->File("titles");
    if (kind == "fifo") {
        // Opening a FIFO for reading blocks until a writer opens it, and nothing here ever does.
        // Only a check of the file type before opening lets the call return.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == "device") {
        // /dev/zero never reaches an end of file, so reading it whole would not finish.
        path = "/dev/zero";
    } else if (kind == "folder") {
        QVERIFY(QDir().mkpath(path));
    } else {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // 65 << 20 is 68,157,440 bytes (65 MiB), which the row name places over the limit. resize
        // extends the file without writing its data.
        QVERIFY(file.resize(qint64(65) << 20)); // sparse: no time spent writing it
    }
    // Refused at once: a pipe or a device that was read would never end (the test would time out).
    const TResult<int> result = core.RetitleFromFile(path);
    QVERIFY(!result.ok());
    QCOMPARE(result.error().Code, TErrc::Refused);
    QVERIFY(!result.error().Detail.isEmpty());
    // Both items keep the titles addItems gave them.
    QCOMPARE(::titles(*core.Table()), (QStringList{"旧1", "旧2"}));
}

// After the toggles only rows 2 and 4 stay ticked. BatchWatermark reports 2 and writes the box
// text to those rows exactly as stored, blanks included, while the other rows keep 原水印. A cleared
// box still counts the same two rows and writes an empty watermark.
void TestEdits::batchWatermarkOnSelectedRows() {
    TAppCore& core = m_env->Core();
    addItems(*core.Table(), 5);
    for (int r : {1, 3, 5})
        core.Table()->ToggleMark(r);                                       // rows 2 and 4 stay selected
    core.UpdateChoices([](TChoices& c) { c.WatermarkText = " 新水印 "; }); // as typed, untrimmed
    QCOMPARE(core.BatchWatermark(), 2);
    QStringList marks;
    for (int r = 1; r <= 5; ++r)
        marks.append(core.Table()->Cell(ColWatermark, r));
    QCOMPARE(marks, (QStringList{"原水印", " 新水印 ", "原水印", " 新水印 ", "原水印"}));
    // An empty box gives the selected rows an empty watermark.
    core.UpdateChoices([](TChoices& c) { c.WatermarkText.clear(); });
    QCOMPARE(core.BatchWatermark(), 2);
    QCOMPARE(core.Table()->Cell(ColWatermark, 2), "");
}

// Only the parts set in the TItemEdit are written: the price, kept with its blanks, and the local
// detail. The title and the page of row 2 keep what addItems gave them. Row 0, row 3 of a two-item
// table and row -1 are all refused.
void TestEdits::editItemChangesOnlyNamedParts() {
    TAppCore& core = m_env->Core();
    addItems(*core.Table(), 2);
    TItemEdit edit;
    edit.Price = QString(" 88.00 "); // as typed, not trimmed
    edit.LocalDetail = QString("<p>新的描述</p>");
    QVERIFY(core.EditItem(2, edit).ok());
    const QStringList row = core.Table()->RowCells(2);
    QCOMPARE(row[ColPrice], " 88.00 ");
    QCOMPARE(row[ColLocalDetail], "<p>新的描述</p>");
    QCOMPARE(row[ColTitle], "旧2");
    QCOMPARE(row[ColHtml], "<title>页面2</title>");
    // The caption row, a row that does not exist, and a row without a number are no items.
    for (int row : {0, 3, -1})
        QCOMPARE(core.EditItem(row, edit).error().Code, TErrc::Refused);
    // With its number cell emptied, row 1 no longer counts as an item, so the edit fails and its
    // price stays "1.00".
    core.Table()->SetCell(ColNo, 1, "");
    QVERIFY(!core.EditItem(1, edit).ok());
    QCOMPARE(core.Table()->Cell(ColPrice, 1), "1.00");
}

void TestEdits::batchEditOperations_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("price");
    QTest::addColumn<QStringList>("titleParts"); // replace, with, remove (space-separated), prefix, suffix
    // factor and add use 0 for a step left out, and batchEditOperations then leaves the optional
    // field unset rather than storing 0.
    QTest::addColumn<double>("factor");          // 0: none
    QTest::addColumn<double>("add");
    QTest::addColumn<int>("rounding");
    QTest::addColumn<QString>("newTitle");
    QTest::addColumn<QString>("newPrice");
    using R = TBatchEdit::TRounding;
    // Five empty parts leave the title alone, so rows using them change the price only.
    const QStringList none{"", "", "", "", ""};
    // Replace hits every occurrence, not just the first.
    QTest::newRow("replace every occurrence") << "红色 连衣裙 红色"
                                              << "9.50" << QStringList{"红色", "蓝色", "", "", ""} << 0.0
                                              << 0.0 << int(R::None) << "蓝色 连衣裙 蓝色"
                                              << "9.50";
    // Each removed word goes wherever it stands, and the blanks it leaves are closed up. Of four
    // words, three occurrences are removed, leaving 连衣裙 with no blank around it.
    QTest::newRow("remove words, spaces closed up")
        << "包邮 特价 连衣裙 包邮"
        << "9.50" << QStringList{"", "", "包邮 特价", "", ""} << 0.0 << 0.0 << int(R::None) << "连衣裙"
        << "9.50";
    // The prefix is already at the start, so it is not added a second time. The suffix " 2026"
    // carries its own blank.
    QTest::newRow("prefix and suffix, not twice") << "【新品】连衣裙"
                                                  << "9.50" << QStringList{"", "", "", "【新品】", " 2026"}
                                                  << 0.0 << 0.0 << int(R::None) << "【新品】连衣裙 2026"
                                                  << "9.50";
    QTest::newRow("factor") << "t"
                            << "10.00" << none << 1.2 << 0.0 << int(R::None) << "t"
                            << "12.00";
    // 9.9 × 1.1 must come out as exactly 10.89 in fen, whatever binary error the product carries.
    QTest::newRow("factor, amount, fen rounding first") << "t"
                                                        << "9.9" << none << 1.1 << 0.0 << int(R::None) << "t"
                                                        << "10.89";
    QTest::newRow("add, negative never below a fen") << "t"
                                                     << "3.00" << none << 0.0 << -5.0 << int(R::None) << "t"
                                                     << "0.01";
    QTest::newRow("round to .9, down") << "t"
                                       << "12.34" << none << 0.0 << 0.0 << int(R::Jiao9) << "t"
                                       << "11.90";
    QTest::newRow("round to .9, up") << "t"
                                     << "12.50" << none << 0.0 << 0.0 << int(R::Jiao9) << "t"
                                     << "12.90";
    QTest::newRow("round to .99") << "t"
                                  << "20.10" << none << 0.0 << 0.0 << int(R::Fen99) << "t"
                                  << "19.99";
    QTest::newRow("round to .9, small") << "t"
                                        << "0.20" << none << 0.0 << 0.0 << int(R::Jiao9) << "t"
                                        << "0.90";
    QTest::newRow("whole yuan") << "t"
                                << "12.50" << none << 1.0 << 0.0 << int(R::Yuan) << "t"
                                << "13.00";
    // 100 × 1.5 gives 150.00, and Fen99 then takes it to 149.99, so the factor is applied before
    // the rounding.
    QTest::newRow("factor then .99") << "t"
                                     << "100" << none << 1.5 << 0.0 << int(R::Fen99) << "t"
                                     << "149.99";
    // A price with no number is left as it is, even with a factor and Yuan rounding, and the row
    // then lists no change.
    QTest::newRow("a price that is no number stays") << "t"
                                                     << "面议" << none << 2.0 << 0.0 << int(R::Yuan) << "t"
                                                     << "面议";
}

// One row is put in a fresh table and planned for row 1 only. The plan is written through
// BatchWrites and WriteCells, whose count must equal the planned changes. A change is listed only
// for a cell whose value differs, so the factor row yields one change, for the price.
void TestEdits::batchEditOperations() {
    QFETCH(QString, title);
    QFETCH(QString, price);
    QFETCH(QStringList, titleParts);
    QFETCH(double, factor);
    QFETCH(double, add);
    QFETCH(int, rounding);
    QFETCH(QString, newTitle);
    QFETCH(QString, newPrice);
    TBatchEdit edit;
    edit.Replace = titleParts[0];
    edit.ReplaceWith = titleParts[1];
    // Splitting on blanks with empty parts skipped turns "" into an empty list and "包邮 特价" into
    // two words.
    edit.RemoveWords = titleParts[2].split(' ', Qt::SkipEmptyParts);
    edit.Prefix = titleParts[3];
    edit.Suffix = titleParts[4];
    if (factor != 0)
        edit.PriceFactor = factor;
    if (add != 0)
        edit.PriceAdd = add;
    edit.Rounding = TBatchEdit::TRounding(rounding);
    TItemTable table;
    table.AppendRow([&](TRowWriter& row) {
        row.SetCell(ColTitle, title);
        row.SetCell(ColPrice, price);
    });
    const QList<TBatchChange> changes = PlanBatchEdit(table, {1}, edit);
    QCOMPARE(table.WriteCells(BatchWrites(changes)), int(changes.size()));
    QCOMPARE(table.Cell(ColTitle, 1), newTitle);
    QCOMPARE(table.Cell(ColPrice, 1), newPrice);
    // Only cells that changed are listed.
    QCOMPARE(changes.size(), qsizetype(newTitle != title) + qsizetype(newPrice != price));
}

// 100 items with row 3 unticked leave 99 ticked rows. Each gets three changes (title, price and
// category), so preview and apply both report 99 × 3 = 297. The preview leaves row 1's title
// alone, and the apply raises the table's revision.
void TestEdits::batchEditPreviewApplyAndUndo() {
    TAppCore& core = m_env->Core();
    // A hundred items, every one ticked as it comes; item 3 is then unticked.
    for (int i = 1; i <= 100; ++i)
        core.Table()->AppendRow([i](TRowWriter& row) {
            row.SetCell(ColTitle, QStringLiteral("旧款 宝贝 %1").arg(i));
            row.SetCell(ColPrice, QStringLiteral("%1.00").arg(i));
        });
    core.Table()->ToggleMark(3);
    TBatchEdit edit;
    edit.Replace = QStringLiteral("旧款");
    edit.ReplaceWith = QStringLiteral("新款");
    edit.PriceFactor = 2;
    edit.CategoryId = QStringLiteral("50010850");
    // The preview changes nothing; the ticked rows are the default.
    const QList<TBatchChange> preview = core.PreviewBatchEdit(edit);
    QCOMPARE(preview.size(), 99 * 3);
    QCOMPARE(core.Table()->Cell(ColTitle, 1), "旧款 宝贝 1");
    const quint64 revision = core.Table()->Revision();
    QCOMPARE(core.ApplyBatchEdit(edit), 99 * 3);
    QVERIFY(core.Table()->Revision() > revision);
    QCOMPARE(core.Table()->Cell(ColTitle, 100), "新款 宝贝 100");
    QCOMPARE(core.Table()->Cell(ColPrice, 100), "200.00");
    QCOMPARE(core.Table()->Cell(ColCategory, 1), "50010850");
    QCOMPARE(core.Table()->Cell(ColTitle, 3), "旧款 宝贝 3"); // not ticked
    // A cell changed after the batch keeps that change through the undo; a deleted row is passed by.
    core.Table()->SetCell(ColTitle, 2, "卖家改过的名称");
    QVERIFY(core.DeleteItem(1));
    QVERIFY(core.CanUndoBatchEdit());
    QCOMPARE(core.UndoBatchEdit(), 99 * 3 - 1 - 3);
    // Undo works once: after it, CanUndoBatchEdit is false.
    QVERIFY(!core.CanUndoBatchEdit());
    QCOMPARE(core.Table()->Cell(ColTitle, 1), "卖家改过的名称");
    QCOMPARE(core.Table()->Cell(ColPrice, 1), "2.00");
    QCOMPARE(core.Table()->Cell(ColTitle, 99), "旧款 宝贝 100");
    QCOMPARE(core.Table()->Cell(ColPrice, 99), "100.00");
    QCOMPARE(core.Table()->Cell(ColCategory, 99), "");
    // Given rows are edited whether ticked or not.
    QCOMPARE(core.ApplyBatchEdit(edit, {2}), 3);
    // Row 2 now holds old item 3, the one left unticked; naming its row explicitly edits it
    // anyway.
    QCOMPARE(core.Table()->Cell(ColTitle, 2), "新款 宝贝 3");
}

// ParseRowRanges reads 1-based row numbers against a count of items, and a refused text yields no
// list, read here as an empty list. Numbers keep their written order and a repeat is dropped, so "
// 5 , 2-3 ,3" gives 5, 2, 3. Any bad part refuses the whole text: 9-11 passes 10, 3-1 runs
// backwards, and 0, a word or an empty part between commas names no row.
void TestEdits::rowRanges_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("rows"); // empty: refused
    QTest::newRow("numbers and ranges") << "1-3,8" << QList<int>{1, 2, 3, 8};
    QTest::newRow("spaces and repeats") << " 5 , 2-3 ,3" << QList<int>{5, 2, 3};
    QTest::newRow("past the last item") << "9-11" << QList<int>{};
    QTest::newRow("backwards") << "3-1" << QList<int>{};
    QTest::newRow("zero") << "0" << QList<int>{};
    QTest::newRow("words") << "all" << QList<int>{};
    QTest::newRow("empty part") << "1,,2" << QList<int>{};
}

void TestEdits::rowRanges() {
    QFETCH(QString, text);
    QFETCH(QList<int>, rows);
    // 10 is the item count the ranges must fit.
    const std::optional<QList<int>> parsed = ParseRowRanges(text, 10);
    QCOMPARE(parsed.value_or(QList<int>{}), rows);
}

// The macro needs only the class declaration above, so the slots defined below still belong to the
// same test object.
QTEST_GUILESS_MAIN(TestEdits)
void TestEdits::pricesAsPagesShowThem_data() {
    QTest::addColumn<QString>("price");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("whole") << "99" << true;
    QTest::newRow("two decimals") << "128.00" << true;
    QTest::newRow("blanks around") << " 5.5 " << true;
    QTest::newRow("range") << "59.00-89.00" << true;
    QTest::newRow("range with blanks") << "59 - 89" << true;
    QTest::newRow("zero") << "0" << true;
    QTest::newRow("letters") << "abc" << false;
    QTest::newRow("negative") << "-5" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("three in a range") << "1-2-3" << false;
    QTest::newRow("currency sign") << "¥10" << false;
    QTest::newRow("comma") << "1,000" << false;
}

void TestEdits::pricesAsPagesShowThem() {
    QFETCH(QString, price);
    QFETCH(bool, accepted);
    QCOMPARE(WhyNotAPrice(price).isEmpty(), accepted);
}

// Each row names a source and a link, and the source decides which links count. nottaobao.com must
// fail although its name ends in taobao.com. An item link needs its id query, ftp is refused, and
// Source1688 takes only offer links that end in a number.
void TestEdits::itemLinksOfTheSource_data() {
    QTest::addColumn<int>("source");
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("taobao item") << SourceTaobao << "http://item.taobao.com/item.htm?id=123" << true;
    QTest::newRow("tmall item, https")
        << SourceTaobao << "https://detail.tmall.com/item.htm?spm=a&id=123" << true;
    QTest::newRow("taobao without id") << SourceTaobao << "http://item.taobao.com/item.htm" << false;
    QTest::newRow("word") << SourceTaobao << "hello" << false;
    QTest::newRow("a title line") << SourceTaobao << "淘宝宝贝" << false;
    QTest::newRow("another site") << SourceTaobao << "http://example.com/item.htm?id=1" << false;
    QTest::newRow("look-alike host") << SourceTaobao << "http://nottaobao.com/item.htm?id=1" << false;
    QTest::newRow("ftp") << SourceTaobao << "ftp://item.taobao.com/item.htm?id=1" << false;
    QTest::newRow("1688 offer") << Source1688 << "http://detail.1688.com/offer/45678901.html" << true;
    QTest::newRow("1688 without number") << Source1688 << "http://detail.1688.com/offer/" << false;
    QTest::newRow("taobao link for 1688") << Source1688 << "http://item.taobao.com/item.htm?id=123" << false;
    QTest::newRow("paipai item") << SourcePaipai << "http://auction1.paipai.com/123456" << true;
}

void TestEdits::itemLinksOfTheSource() {
    QFETCH(int, source);
    QFETCH(QString, link);
    QFETCH(bool, accepted);
    QCOMPARE(WhyNotAnItemLink(source, link, TServiceValues::Snapshot()).isEmpty(), accepted);
}

// Startup must succeed before AddLinks. Refusals are counted among links only: the site link is
// the fourth line but the second link, since "hello" and the title line are no links, so it is
// named as the second.
void TestEdits::addKeepsTheGoodLinesAndNamesTheBadOne() {
    TAppCore& core = m_env->Core();
    QVERIFY(core.Startup().ok());
    TAppCore::TAddCounts counts;
    // Words without a link are passed by; a link of another site is refused and named.
    core.AddLinks({"http://item.taobao.com/item.htm?id=1", "hello", "淘宝宝贝", "https://www.example.com/a",
                   "http://item.taobao.com/item.htm?id=2"},
                  &counts);
    QCOMPARE(counts.added, 2);
    QCOMPARE(counts.refused, 1);
    QCOMPARE(counts.refusal, "第 2 个连接不是淘宝或天猫的宝贝连接");
    QCOMPARE(core.LinkItems().Items(),
             (QStringList{"http://item.taobao.com/item.htm?id=1", "http://item.taobao.com/item.htm?id=2"}));
}

// Rows 1 and 3 are unticked, so of five items the three ticked ones (2, 4 and 5) are deleted. The
// kept rows are renumbered: old item 3 becomes row 2 with number "2" and still holds its own page.
// With nothing ticked left, a second call deletes none.
void TestEdits::deleteSelectedRows() {
    TAppCore& core = m_env->Core();
    addItems(*core.Table(), 5);
    for (int row : {1, 3})
        core.Table()->SetCell(ColSelect, row, QString());
    QCOMPARE(core.DeleteSelectedItems(), 3);
    QCOMPARE(titles(core.Items()), (QStringList{"旧1", "旧3"}));
    QCOMPARE(core.Items().Cell(ColNo, 2), "2");
    QCOMPARE(core.Items().Cell(ColHtml, 2), "<title>页面3</title>");
    QCOMPARE(core.DeleteSelectedItems(), 0);
}

// ShownCellText turns stored entities into characters (&nbsp; into U+00A0, &amp; into &). A
// delivery cell that holds data is shown whole, "-;;" shows nothing, and "-null;12;" shows only
// 12.
void TestEdits::shownCellText_data() {
    QTest::addColumn<int>("col");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("shown");
    QTest::newRow("nbsp") << int(ColTitle) << "品牌:&nbsp;李宁" << QString::fromUtf16(u"品牌:\u00A0李宁");
    QTest::newRow("amp") << 12 << "A&amp;B"
                         << "A&B";
    QTest::newRow("plain") << int(ColTitle) << "连衣裙"
                           << "连衣裙";
    QTest::newRow("whole delivery") << int(ColDelivery) << "浙江杭州-北京;快递10.00;3天"
                                    << "浙江杭州-北京;快递10.00;3天";
    QTest::newRow("no delivery data") << int(ColDelivery) << "-;;"
                                      << "";
    QTest::newRow("null delivery") << int(ColDelivery) << "-null;12;"
                                   << "12";
}

void TestEdits::shownCellText() {
    QFETCH(int, col);
    QFETCH(QString, stored);
    QFETCH(QString, shown);
    QCOMPARE(TItemTableModel::ShownCellText(col, stored), shown);
}

#include "test_edits.moc"
