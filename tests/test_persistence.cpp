// The string cipher, the grid and link-list files, the settings file and the page cache, and the
// start-up and shutdown steps that use them.

#include "marketsim.h"
#include "testenv.h"
#include "testfiles.h"

#include "app/appcore.h"
#include "app/settings.h"
#include "base/ansi.h"
#include "base/cipher.h"
#include "config/inifile.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "table/gridfile.h"
#include "table/gridjson.h"
#include "table/itemtable.h"
#include "table/linklist.h"
#include "table/packedtext.h"
#include "web/httpclient.h"
#include "web/pagecache.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

#include <sys/stat.h>

namespace {

// Reads the grid file, deciphers it with GridKey at key size 0 and decodes the code-page bytes to
// a QString. If deciphering fails, the result is the literal text "deciphering failed" instead. A
// following contains or compare then fails with that text in view, rather than dereferencing an
// empty result.
QString decipherGrid(const QString& path) {
    return TAnsi::Decode(DecryptText(readFile(path), GridKey, 0).value_or("deciphering failed"));
}

// A table with the given data rows (cells from ColNo on) and column count.
void fill(TItemTable& grid, const QList<QStringList>& rows, int colCount = 12) {
    // ResetGrid comes first, so the table holds only its caption row before the given rows are
    // appended. A row is never appended onto rows left from earlier use.
    grid.ResetGrid();
    for (const QStringList& cells : rows)
        grid.AppendRow([&](TRowWriter& row) {
            // Widening comes before the cells are set, so every index below colCount exists. For
            // example, with colCount 15 the cells at 12 to 14 can be written.
            row.WidenTo(colCount);
            // The copy starts at index 2, so the first two entries of each given list are never
            // written, whatever they hold.
            for (int c = 2; c < cells.size(); ++c)
                row.SetCell(c, cells[c]);
        });
}

// Runs SQL on the cache file from the test, as another program would see it.
QStringList storedUrls(const QString& file) {
    // An open or query failure gives an empty list rather than a test failure. A file that is no
    // store therefore counts as holding no entries.
    QStringList urls;
    {
        // The connection handle lives only inside this block, so it is gone before removeDatabase
        // is called. Qt warns about removing a connection that a live handle still uses.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "test-count");
        db.setDatabaseName(file);
        if (db.open()) {
            QSqlQuery q(db);
            // Ordered by rowid, so a list compare checks which addresses remain and in what order
            // they were stored.
            if (q.exec("select Url from TaoBaoAU order by rowid"))
                while (q.next())
                    urls.append(q.value(0).toString());
        }
        db.close();
    }
    QSqlDatabase::removeDatabase("test-count");
    return urls;
}

// The count is the number of addresses storedUrls finds, so it shares its rule that an unreadable
// store counts as empty.
int countEntries(const QString& file) {
    return int(storedUrls(file).size());
}

// Writes one row directly, as another program would. The time is stored as text in "yyyy-MM-dd
// HH:mm:ss" form, and memo defaults to "00". A failed QVERIFY here returns from this helper only;
// the calling test is marked failed but keeps running.
void insertEntry(const QString& file, const QString& url, const QDateTime& time, const QString& memo = "00") {
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "test-insert");
        db.setDatabaseName(file);
        QVERIFY(db.open());
        QSqlQuery q(db);
        q.prepare("insert into TaoBaoAU (Url, memo, [time]) values (?, ?, ?)");
        q.addBindValue(url);
        q.addBindValue(memo);
        q.addBindValue(time.toString("yyyy-MM-dd HH:mm:ss"));
        QVERIFY(q.exec());
        db.close();
    }
    QSqlDatabase::removeDatabase("test-insert");
}

} // namespace

// Each "_data" slot supplies rows for the slot of the same name. init and cleanup run around every
// test function and every data row.
class TestPersistence : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void cleanup();

    void encrypt_data();
    void encrypt();
    void decryptFailures_data();
    void decryptFailures();
    void decryptTrimsAndReadsLowerCase();
    void failingDeviceIsReported_data();
    void failingDeviceIsReported();

    void memberOrder();
    void jsonForm();
    void fixtureFromElsewhere_data();
    void fixtureFromElsewhere();
    void roundTripAwkwardCells();
    void charactersOutsideTheCodePage();
    void largeCellsAcrossPieces();
    void oneElementArray();
    void missingMembers();
    void damagedGridFiles_data();
    void damagedGridFiles();
    void pagesReadLikeEveryCell_data();
    void pagesReadLikeEveryCell();
    void storedCellsSaveAsReadCellsWould_data();
    void storedCellsSaveAsReadCellsWould();
    void storedPagesSaveAsWritten_data();
    void storedPagesSaveAsWritten();
    void storedPagesNeverSaveOtherwise();
    void partialLoadKeepsRowsRead();
    void gridFileHasNoSizeLimit();
    void unreadableStateIsLeftInPlace();
    void linkList();

    void readSettings_data();
    void readSettings();
    void writeSettingsInPlace();
    void priceAdjustmentSettings_data();
    void priceAdjustmentSettings();

    void cacheCreatesTableSilently();
    void cacheHitDoesNotFetch();
    void cacheNeverKeepsFailures();
    void cacheIsBoundToTheWorkstation();
    void purgeBoundaries();
    void foreignCacheFileIsLeftAlone_data();
    void foreignCacheFileIsLeftAlone();
    void cacheOffWhenBothPlacesAreTaken();

    void restartKeepsState();
    void backgroundSave_data();
    void backgroundSave();
    void damagedGridIsKeptAside();
    void damagedStateFiles_data();
    void damagedStateFiles();
    void damagedCopiesAreAllKept();
    void fileThatCannotBeKeptAsideIsNeverOverwritten();
    void deeplyNestedGridIsDamaged();
    void settingsWithByteOrderMark_data();
    void settingsWithByteOrderMark();
    void busyCacheIsNotDamaged();
    void fullDiskKeepsSmallFiles();
    void crashDuringSaveKeepsOldFile_data();
    void crashDuringSaveKeepsOldFile();
    void locksWithoutALiveHolder_data();
    void locksWithoutALiveHolder();
    void oneHolderWhenManyStartAtOnce_data();
    void oneHolderWhenManyStartAtOnce();
    void lockThatCannotBeRemovedIsNamed();

  private:
    // Replaced in init and dropped in cleanup, so each test function and each data row starts with
    // a new environment.
    std::unique_ptr<TTestEnvironment> m_env;
    // Every state file path in the tests goes through this, so the files land in the environment's
    // folder.
    QString file(const QString& name) const { return m_env->File(name); }
};

void TestPersistence::init() {
    m_env = std::make_unique<TTestEnvironment>(TTestEnvironment::TProxy::None);
}

void TestPersistence::cleanup() {
    m_env.reset();
}

// expected is compared only as a prefix of the output, and length as the whole size. The 16 hex
// digits before any block hold the plaintext length. For example, "abc" gives 16 + 32 = 48 digits
// for one block, and 17 bytes need two blocks, so 16 + 64 = 80.
void TestPersistence::encrypt_data() {
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<int>("keySize");
    // The blank-only row shows that blanks are dropped before the length is taken: five blank
    // bytes still give a length of zero and no block.
    QTest::addColumn<QByteArray>("expected"); // the whole text, or its start when shorter
    QTest::addColumn<int>("length");
    QTest::newRow("empty: the prefix alone")
        << QByteArray() << QByteArray("pxvo") << 0 << QByteArray("0000000000000000") << 16;
    QTest::newRow("blanks only: the prefix alone")
        << QByteArray(" \r\n\t ") << QByteArray("pxvo") << 0 << QByteArray("0000000000000000") << 16;
    QTest::newRow("abc: one block") << QByteArray("abc") << QByteArray("pxvo") << 0
                                    << QByteArray("0300000000000000") << 48;
    QTest::newRow("16 bytes: one block")
        << QByteArray(16, 'x') << QByteArray("pxvo") << 0 << QByteArray("1000000000000000") << 48;
    QTest::newRow("17 bytes: two blocks")
        << QByteArray(17, 'x') << QByteArray("pxvo") << 0 << QByteArray("1100000000000000") << 80;
    // NIST SP 800-38A, ECB examples, first block, for each key size.
    QTest::newRow("AES-128 known answer")
        << QByteArray::fromHex("6bc1bee22e409f96e93d7e117393172a")
        << QByteArray::fromHex("2b7e151628aed2a6abf7158809cf4f3c") << 0
        << QByteArray("10000000000000003AD77BB40D7A3660A89ECAF32466EF97") << 48;
    // keySize 0, 1 and 2 go with the 16-, 24- and 32-byte keys of the three known-answer rows.
    // After the prefix, each expected text holds exactly one cipher block.
    QTest::newRow("AES-192 known answer")
        << QByteArray::fromHex("6bc1bee22e409f96e93d7e117393172a")
        << QByteArray::fromHex("8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b") << 1
        << QByteArray("1000000000000000BD334F1D6E45F25FF712A214571FA5CC") << 48;
    QTest::newRow("AES-256 known answer")
        << QByteArray::fromHex("6bc1bee22e409f96e93d7e117393172a")
        << QByteArray::fromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4") << 2
        << QByteArray("1000000000000000F3EED1BDB5D2A03C064B5A7E3DB181F8") << 48;
}

// The round trip is checked only when there is more than the prefix, since a prefix-only text is
// refused by DecryptText, as decryptFailures' first row shows. The plaintext is compared with
// value.trimmed() because blanks around the input are dropped before encryption.
void TestPersistence::encrypt() {
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, key);
    QFETCH(int, keySize);
    QFETCH(QByteArray, expected);
    QFETCH(int, length);
    const QByteArray cipher = EncryptText(value, key, keySize);
    QCOMPARE(cipher.size(), length);
    // The whole hex text is the failure message, so a mismatch shows what was produced.
    QVERIFY2(cipher.startsWith(expected), cipher.constData());
    if (length > 16)
        QCOMPARE(*DecryptText(cipher, key, keySize), value.trimmed());
}

// All rows fail with TErrc::Damaged; only the detail differs. "half a block" claims 3 bytes but
// holds 16 hex digits, which is half of the 32 a 16-byte block needs. "shorter than the prefix"
// has 8 characters, fewer than the 16 the prefix takes.
void TestPersistence::decryptFailures_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("message");
    QTest::newRow("the prefix alone") << QByteArray("0000000000000000") << "密文长度不对，无法解密";
    QTest::newRow("half a block") << QByteArray("0300000000000000") + QByteArray(16, 'A')
                                  << "密文长度不对，无法解密";
    QTest::newRow("shorter than the prefix") << QByteArray("03000000") << "数据太短，无法读取";
    QTest::newRow("not hexadecimal") << QByteArray("0300000000000000") + QByteArray(32, 'Z')
                                     << "不是有效的十六进制文本";
}

void TestPersistence::decryptFailures() {
    QFETCH(QByteArray, text);
    QFETCH(QString, message);
    // The key is the same one the encrypt rows use, so only the text's shape decides the failure.
    const TResult<QByteArray> plain = DecryptText(text, "pxvo", 0);
    QVERIFY(!plain);
    QCOMPARE(plain.error().Code, TErrc::Damaged);
    QCOMPARE(plain.error().Detail, message);
}

void TestPersistence::decryptTrimsAndReadsLowerCase() {
    const QByteArray plain = EncryptText("abc", "pxvo", 0);
    // Blanks around the plaintext are trimmed before encryption, so " abc " and "abc" give the
    // same cipher text.
    QCOMPARE(EncryptText(" abc ", "pxvo", 0), plain);
    // Hex digits are read in either case, although EncryptText writes upper case, as the linkList
    // check shows.
    QCOMPARE(*DecryptText(plain.toLower(), "pxvo", 0), QByteArray("abc"));
    QCOMPARE(*DecryptText(plain + "7", "pxvo", 0), QByteArray("abc")); // an odd last digit is ignored
    QCOMPARE(*DecryptText(EncryptText("abc\t\r\n", "pxvo", 0), "pxvo", 0), QByteArray("abc"));
    // A key is cut to its buffer, and zero bytes after it change nothing.
    QCOMPARE(EncryptText("abc", "abcdefghijklmnopqrst", 0), EncryptText("abc", "abcdefghijklmnop", 0));
    // The explicit size of 6 is needed because the char-pointer constructor would stop at the
    // first zero byte. Zero bytes after the key equal no bytes at all.
    QCOMPARE(EncryptText("abc", QByteArray("pxvo\0\0", 6), 0), plain);
    // Changing one key byte changes the output, so the equality above comes from the cutting, not
    // from the key being ignored.
    QVERIFY(EncryptText("abc", "pxvq", 0) != plain);
    // Equal blocks give equal cipher blocks.
    const QByteArray two = EncryptText(QByteArray(32, 'y'), "pxvo", 0);
    QCOMPARE(two.mid(16, 32), two.mid(48, 32));
}

namespace {

// A device that takes its first `room` bytes and fails every write after them, as a full disk does.
class TFullDevice : public QBuffer {
  public:
    // room is the byte count the device accepts. Writes that end at or before it go to the QBuffer
    // unchanged.
    explicit TFullDevice(qint64 room) : m_room(room) {}

  protected:
    qint64 writeData(const char* data, qint64 len) override {
        // A write that would pass m_room fails whole, and none of it is stored. For example, with
        // room 16, a 32-byte write at position 16 needs 48 bytes and gets -1.
        if (pos() + len > m_room)
            return -1;
        return QBuffer::writeData(data, len);
    }

  private:
    qint64 m_room;
};

} // namespace

// The rows fail at three points. Room 0 refuses even the prefix. Room 16 takes the prefix and
// refuses the first block. Room 16 + 32 * 3 = 112 takes three blocks and refuses the fourth, the
// padded short one.
void TestPersistence::failingDeviceIsReported_data() {
    QTest::addColumn<qint64>("room");
    QTest::newRow("no room at all") << qint64(0);
    QTest::newRow("room for the length prefix only") << qint64(16);
    QTest::newRow("the last block does not fit") << qint64(16 + 32 * 3);
}

void TestPersistence::failingDeviceIsReported() {
    QFETCH(qint64, room);
    TFullDevice device(room);
    QVERIFY(device.open(QIODevice::ReadWrite));
    TCipherWriter writer(device, GridKey, 0);
    // 53 bytes need four blocks, so the full output is 16 + 32 * 4 = 144 characters. This is
    // exactly the room the second device is given below.
    const QByteArray plain(3 * 16 + 5, 'x'); // three whole blocks and a last, short one
    // If Write fails, Finish is not called; a failure in either counts as not written.
    const bool written = writer.Write(plain) && writer.Finish();
    QVERIFY(!written);
    // With room for everything the same writer succeeds.
    TFullDevice roomy(16 + 32 * 4);
    QVERIFY(roomy.open(QIODevice::ReadWrite));
    TCipherWriter fits(roomy, GridKey, 0);
    QVERIFY(fits.Write(plain) && fits.Finish());
    // The streaming writer must produce exactly the bytes EncryptText produces for the same
    // plaintext.
    QCOMPARE(roomy.data(), EncryptText(plain, GridKey, 0));
}

void TestPersistence::memberOrder() {
    // Columns 0 to 9 are written from 9 down to 0, then the columns from 10 on, highest first. For
    // 15 columns that gives 14, 13, 12, 11, 10 after the first ten.
    QCOMPARE(GridMemberOrder(12), (QList<int>{9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 11, 10}));
    QCOMPARE(GridMemberOrder(15), (QList<int>{9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 14, 13, 12, 11, 10}));
}

// Quote, backslash, slash and U+0000 are escaped. Line breaks, tab and the Chinese character stay
// raw. The single row is written as one object with its members in GridMemberOrder, and no caption
// row is added.
void TestPersistence::jsonForm() {
    const QList<QStringList> rows = {
        {"a\"b", "c\\d", "e/f", QString("g") + QChar(0) + "h", "\r\n\t", "宝", "", "", "", "", "", "x"}};
    QCOMPARE(
        GridToJson(rows, 12),
        QString(
            "[{\"9\":\"\",\"8\":\"\",\"7\":\"\",\"6\":\"\",\"5\":\"宝\",\"4\":\"\r\n\t\",\"3\":\"g\\u0000h\","
            "\"2\":\"e\\/f\",\"1\":\"c\\\\d\",\"0\":\"a\\\"b\",\"11\":\"x\",\"10\":\"\"}]"));
}

void TestPersistence::fixtureFromElsewhere_data() {
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<int>("columns");
    // The fixture path is joined from the data-folder macro at compile time.
    QTest::newRow("made by hand and openssl") << TOVREL_TEST_DATA_DIR "/grid-small" << 13;
    const QString shared = TOVREL_FIXTURES_DIR "/grid-sample";
    // The shared fixture is optional; without its .db file the test runs the local row alone.
    if (QFile::exists(shared + ".db"))
        QTest::newRow("made by another implementation") << shared << 15;
}

void TestPersistence::fixtureFromElsewhere() {
    QFETCH(QString, fixture);
    QFETCH(int, columns);
    // The .expected.jsonl file holds one JSON array per table row. Each array lists that row's
    // cell strings by column, starting with the caption row.
    const QByteArray expectedLines = readFile(fixture + ".expected.jsonl");
    QVERIFY(!expectedLines.isEmpty());
    TItemTable grid;
    QVERIFY(LoadGridFromFile(grid, fixture + ".db").ok());
    // Trimming drops the final line break, so no empty last line is counted as a row.
    const QList<QByteArray> lines = expectedLines.trimmed().split('\n');
    QCOMPARE(grid.RowCount(), int(lines.size()));
    QCOMPARE(grid.ColCount(), columns);
    for (int r = 0; r < lines.size(); ++r) {
        const QJsonArray cells = QJsonDocument::fromJson(lines[r]).array();
        // Only as many cells as the line lists are compared; columns the line leaves out are not
        // checked.
        for (int c = 0; c < cells.size(); ++c)
            QCOMPARE(grid.Cell(c, r), cells[c].toString());
    }
    // Written again, it is the same file byte for byte.
    QVERIFY(SaveGridToFile(grid, file("grid.db")).ok());
    // The byte-for-byte match means member order, escapes and cipher all agree with the fixture's
    // writer.
    QCOMPARE(readFile(file("grid.db")), readFile(fixture + ".db"));
}

void TestPersistence::roundTripAwkwardCells() {
    TItemTable grid;
    // Each row's first two entries are empty, since fill never copies them.
    fill(grid,
         {{"", "", "标题\r\n第二行", "a,b", "99.50", "-;;", "<p class=\"x\">C:\\dir\\</p>", "http://a/b?c=d",
           "x\ty", "http://item.taobao.com/item.htm?id=1", "", "水印"},
          {"", "", QString::fromUtf16(u"泰文\u0E01表情\U0001F600"), "", "", "", "", "", "", "", "", ""}},
         15);
    // Row 0 is the caption row, so this names the first added column.
    grid.SetCell(12, 0, "品牌");
    // Row 2 is the second data row. Its mark cell is set to empty, so an empty mark survives the
    // round trip.
    grid.SetCell(ColSelect, 2, "");
    QVERIFY(SaveGridToFile(grid, file("grid.db")).ok());
    // The plaintext keeps line breaks and tabs raw and escapes only the four characters.
    const QString json = decipherGrid(file("grid.db"));
    QVERIFY(json.contains("标题\r\n第二行"));
    QVERIFY(json.contains("x\ty"));
    QVERIFY(json.contains("<p class=\\\"x\\\">C:\\\\dir\\\\<\\/p>"));
    TItemTable loaded;
    QVERIFY(LoadGridFromFile(loaded, file("grid.db")).ok());
    QCOMPARE(loaded.ColCount(), 15);
    // Three rows: the caption row and the two data rows.
    QCOMPARE(loaded.RowCount(), 3);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 15; ++c)
            QCOMPARE(loaded.Cell(c, r), grid.Cell(c, r));
}

void TestPersistence::largeCellsAcrossPieces() {
    // The file is written and read a piece at a time, and each cell a run of bytes at a time: cells
    // of several pieces, whose double-byte characters, escapes and characters outside the code page
    // fall on every position of a run, come back unchanged, and the file holds what the whole JSON
    // text holds.
    QString awkward;
    // 0xD800 is a lone high surrogate with no partner; it must also survive the trip.
    const QString specials[] = {QStringLiteral("\""), QStringLiteral("\\"), QStringLiteral("/"),
                                QString(QChar(0)), QStringLiteral("宝"), QString(QChar(0x20AC)),
                                QString(QChar(0x00DF)), QString(QChar(0xD800)), QStringLiteral("\r\n"),
                                // A run of double-byte characters ending in one whose trail byte is
                                // 0x5C (the backslash's), then an escaped quote.
                                QStringLiteral("宝贝描述宝贝描述宝贝嘰\"")};
    // Every special follows runs of 0 to 39 plain letters. This shifts each special across every
    // offset within a reading run.
    for (int gap = 0; gap < 40; ++gap)
        for (const QString& special : specials)
            awkward += QString(gap, QLatin1Char('a')) + special;
    QString large;
    // The text is repeated until it passes 1,600,000 characters, so it spans several pieces of the
    // file.
    while (large.size() < 1600000)
        large += awkward + QStringLiteral("男装夹克");
    TItemTable grid;
    // Column 6 holds the large text, column 10 its first 999999 characters, and column 11 the
    // awkward text alone.
    fill(grid, {{"1", " ", "标题", "", "", "", large, "", "", "", large.left(999999), awkward}}, 12);
    QVERIFY(SaveGridToFile(grid, file("grid.db")).ok());
    // The snapshot includes the caption row, so the whole file's plaintext must equal the JSON of
    // every row.
    QCOMPARE(decipherGrid(file("grid.db")), GridToJson(grid.Snapshot(), grid.ColCount()));
    TItemTable loaded;
    QVERIFY(LoadGridFromFile(loaded, file("grid.db")).ok());
    QCOMPARE(loaded.RowCount(), 2);
    for (int c = 0; c < 12; ++c)
        QVERIFY2(loaded.Cell(c, 1) == grid.Cell(c, 1), qPrintable(QString::number(c)));

    // Pieces of any size, so that a piece ends inside a double-byte character, an escape, a member
    // name and between rows; and a text that ends inside a string is no table.
    const QByteArray json = TAnsi::Encode(GridToJson({grid.Snapshot()[0], {"1", " ", "宝贝", awkward}}, 12));
    const TResult<TGridJson> whole = GridFromAnsiJson(json);
    QVERIFY(whole.ok());
    // Piece sizes 1 and 2 split every double-byte character and escape; 17 is out of step with 16;
    // 4096 holds many members at once. Every size must give the same rows as a one-pass read.
    for (const qsizetype piece : {1, 2, 3, 5, 16, 17, 4096}) {
        const TResult<TGridJson> pieces = GridFromAnsiJsonPieces(json, piece);
        QVERIFY2(pieces.ok() && pieces->rows == whole->rows, qPrintable(QString::number(piece)));
    }
    // Cutting the last 40 bytes leaves the text inside a string, and such a read must fail for any
    // piece size.
    QVERIFY(!GridFromAnsiJsonPieces(json.left(json.size() - 40), 7).ok());
}

void TestPersistence::charactersOutsideTheCodePage() {
    // An emoji (beyond U+FFFF), the no-break space of real attribute values, a Thai letter, "₩" and
    // "ß" are not in the code page; "中" and "·" are.
    const QString title = QString::fromUtf16(u"包😀 ก₩ß中·?");
    TItemTable grid;
    fill(grid, {{"1", " ", title, "", "", "", "", "", "品牌: 李宁", "", "", ""}}, 12);
    QVERIFY(SaveGridToFile(grid, file("grid.db")).ok());
    // Written as JSON escapes (a surrogate pair for the emoji), so the file stays in the code page.
    const QString json = decipherGrid(file("grid.db"));
    QVERIFY2(json.contains("包\\ud83d\\ude00\\u00a0\\u0e01\\u20a9\\u00df中\u00B7?"), qPrintable(json));
    // Any JSON reader reads the text back.
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8());
    // Element 1 is the data row, and member "2" is where the title was written.
    QCOMPARE(doc.array()[1].toObject()["2"].toString(), title);
    TItemTable loaded;
    QVERIFY(LoadGridFromFile(loaded, file("grid.db")).ok());
    QCOMPARE(loaded.Cell(ColTitle, 1), title);
    QCOMPARE(loaded.Cell(ColProps, 1), QString::fromUtf16(u"品牌: 李宁"));
}

void TestPersistence::oneElementArray() {
    TItemTable grid;
    // An empty table still has its caption row, so the file holds exactly one object.
    QVERIFY(SaveGridToFile(grid, file("grid.db")).ok());
    QCOMPARE(decipherGrid(file("grid.db")).count('{'), 1);
    // A table with only its caption row comes back as just that; the next item is item 1.
    TItemTable loaded;
    // The row added before the load is replaced by what the file holds.
    loaded.AppendRow();
    QVERIFY(LoadGridFromFile(loaded, file("grid.db")).ok());
    QCOMPARE(loaded.Snapshot(), QList<QStringList>{TItemTable::FixedCaptions()});
    // After loading only captions, the next appended row gets index 1, and its number cell reads
    // "1".
    QCOMPARE(loaded.AppendRow(), 1);
    QCOMPARE(loaded.Cell(ColNo, 1), "1");
}

void TestPersistence::missingMembers() {
    // Element 0 has three members, so columns 0 to 2 are read; member "5" lies beyond them.
    const QString json =
        "[{\"0\":\"序号\",\"1\":\"选择\",\"2\":\"商品名称\"},{\"2\":\"只有标题\",\"5\":\"x\"}]";
    // The JSON is enciphered directly, so the test controls exactly which members each element
    // has.
    writeFile(file("grid.db"), EncryptText(TAnsi::Encode(json), GridKey, 0));
    TItemTable grid;
    QVERIFY(LoadGridFromFile(grid, file("grid.db")).ok());
    QCOMPARE(grid.RowCount(), 2);
    QCOMPARE(grid.ColCount(), 12); // the fixed columns stay
    QCOMPARE(grid.Cell(ColNo, 0), "序号");
    QCOMPARE(grid.Cell(ColPrice, 0), "");
    QCOMPARE(grid.Cell(ColNo, 1), ""); // missing
    QCOMPARE(grid.Cell(ColTitle, 1), "只有标题");
    QCOMPARE(grid.Cell(5, 1), ""); // beyond the first element's member count
}

void TestPersistence::damagedGridFiles_data() {
    QTest::addColumn<QByteArray>("content");
    // 30 hex digits after the prefix are not a whole block.
    QTest::newRow("wrong length") << QByteArray("0300000000000000") + QByteArray(30, 'A');
    // The text is enciphered under another key, so deciphering with GridKey gives bytes that are
    // not the JSON.
    QTest::newRow("wrong key") << EncryptText("[{\"0\":\"a\"}]", "abcd", 0);
    QTest::newRow("not JSON") << EncryptText("hello", GridKey, 0);
    QTest::newRow("a JSON object, not an array") << EncryptText("{\"0\":\"a\"}", GridKey, 0);
    // An empty array has no caption element, and that alone is refused.
    QTest::newRow("an empty array") << EncryptText("[]", GridKey, 0);
    QTest::newRow("not hexadecimal") << QByteArray("this is no cipher text at all, clearly");
    QTest::newRow("empty file") << QByteArray();
}

void TestPersistence::damagedGridFiles() {
    QFETCH(QByteArray, content);
    writeFile(file("grid.db"), content);
    TItemTable grid;
    // The table is brought back to its caption row before the load. A failed load must leave it
    // exactly that.
    grid.AppendRow();
    grid.ResetGrid();
    QVERIFY(!LoadGridFromFile(grid, file("grid.db")).ok());
    QCOMPARE(grid.Snapshot(), QList<QStringList>{TItemTable::FixedCaptions()});
}

void TestPersistence::pagesReadLikeEveryCell_data() {
    // A loaded table keeps each page, and the long texts and attribute cells, as the file holds
    // them and reads them when they are opened: each must give what reading every cell at once
    // gives, and refuse what that refuses, at the load.
    QTest::addColumn<QString>("value"); // a member's value as the JSON text writes it; "%1" is its name
    // Each row's value goes into the data row as the member's raw JSON text. Rows that
    // GridFromAnsiJson refuses must make the file load fail too.
    QTest::newRow("escapes") << "\"<p class=\\\"x\\\">C:\\\\dir\\\\<\\/p>\\n\\t\\b\\f\\r\"";
    QTest::newRow("unicode escapes, a pair, a lone half") << "\"\\u00e9\\u4E2D \\ud83d\\ude00 \\ud800 end\"";
    QTest::newRow("trail bytes that are a backslash's, then an escaped quote")
        << "\"宝贝描述宝贝描述宝贝嘰\\\"乗\\\\\"";
    QTest::newRow("a trail byte that is a backslash's, then the closing quote") << "\"描述嘰\"";
    QTest::newRow("a trail byte that is a backslash's after a letter") << "\"a乗\\\\b\"";
    QTest::newRow("no escape at all") << "\"纯文字的描述 plain\"";
    QTest::newRow("empty") << "\"\"";
    QTest::newRow("an escape JSON does not have") << "\"a\\xb\"";
    QTest::newRow("a unicode escape cut short") << "\"a\\u12\"";
    QTest::newRow("a unicode escape with no hex digit") << "\"a\\u12G4\"";
    QTest::newRow("a unicode escape with a Chinese character") << "\"a\\u12宝宝\"";
    QTest::newRow("a unicode escape with a blank") << "\"a\\u 12a\"";
    QTest::newRow("a unicode escape with a sign") << "\"a\\u+12a\"";
    QTest::newRow("a backslash before a double-byte character") << "\"a\\宝\"";
    QTest::newRow("a number") << "123";
    QTest::newRow("an object") << "{\"a\":\"b\"}";
    // %1 becomes the member's own name, so these rows repeat the member after its first value.
    QTest::newRow("twice: the first counts") << "\"first\",\"%1\":\"second\"";
    QTest::newRow("a number, then a string: the number counts") << "5,\"%1\":\"second\"";
    QTest::newRow("blanks around the colon") << "\"x\" , \"%1\" : \"second\"";
    QTest::newRow("the text ends inside the value") << "\"never closed";
}

void TestPersistence::pagesReadLikeEveryCell() {
    QFETCH(QString, value);
    // The page, the description, the properties and an attribute column, each in turn.
    for (const int col : {ColHtml, ColDetail, ColProps, ColFirstAttribute, ColFirstAttribute + 1}) {
        const QString name = QString::number(col);
        QStringList captions;
        // Captions "列0" to "列N" are made for every column up to ColFirstAttribute + 1, so the
        // tested column has a known caption.
        for (int c = 0; c < ColFirstAttribute + 2; ++c)
            captions.append("\"" + QString::number(c) + "\":\"" + QString("列%1").arg(c) + "\"");
        // The member between others of the kept kinds, so a sweep over several reaches it too.
        const QString json = "[{" + captions.join(',') + "},{\"0\":\"1\",\"2\":\"甲\",\"" +
                             QString::number(ColFirstAttribute + (col == ColFirstAttribute ? 1 : 0)) +
                             "\":\"前\",\"" + name + "\":" + QString(value).replace("%1", name) + ",\"" +
                             QString::number(col == ColProps ? ColDetail : ColProps) + "\":\"后\"}]";
        const QByteArray bytes = TAnsi::Encode(json);
        const TResult<TGridJson> whole = GridFromAnsiJson(bytes);
        writeFile(file("grid.db"), EncryptText(bytes, GridKey, 0));
        TItemTable grid;
        const TStatus loaded = LoadGridFromFile(grid, file("grid.db"));
        // The file load succeeds exactly when the one-pass read succeeds, so refusals match as
        // well as values.
        QCOMPARE(loaded.ok(), whole.ok());
        if (!whole.ok())
            continue;
        QCOMPARE(grid.RowCount(), 2);
        // A job's copy first (it reads the row into the copy alone), then the table itself.
        QCOMPARE(grid.RowCells(1), whole->rows[1]);
        for (int c = 0; c < grid.ColCount(); ++c)
            QCOMPARE(grid.Cell(c, 1), whole->rows[1][c]);
        QCOMPARE(grid.Cell(col, 0), QString("列%1").arg(col));
        // And the table saves and reads back the same.
        QVERIFY(SaveGridToFile(grid, file("again.db")).ok());
        TItemTable again;
        QVERIFY(LoadGridFromFile(again, file("again.db")).ok());
        QCOMPARE(again.RowCells(1), whole->rows[1]);
    }
}

void TestPersistence::storedCellsSaveAsReadCellsWould_data() {
    // A loaded table writes the cells it has not read as the file held them; whatever happened
    // since the load, the file it saves is byte for byte the file a table that read every cell at
    // the load saves, and reads back the same.
    QTest::addColumn<QString>("change");
    // The file: this program's, or another program's with the members in another order, or with
    // the strings spelt otherwise.
    QTest::addColumn<QString>("source");
    // Three sources times seven changes make 21 rows, each named "source, change".
    for (const char* source : {"ours", "another order", "another spelling"})
        for (const char* change : {"none", "mark", "attribute", "properties", "edit", "widen", "delete"})
            QTest::addRow("%s, %s", source, change) << QString(change) << QString(source);
}

void TestPersistence::storedCellsSaveAsReadCellsWould() {
    QFETCH(QString, change);
    QFETCH(QString, source);
    // Twenty attribute columns beyond the fixed ones.
    const int colCount = ColFirstAttribute + 20;
    // The values include a null QString, an emoji with accented and euro characters, double-byte
    // characters with backslash trail bytes, a line break, a control character with a tab, and a
    // 200-character run.
    const QStringList values = {
        "红色",   "XL",         "a/b \"q\" C:\\d", QString(),     "😀 \u00e9 \u20ac",
        "嘰乗 Ⅻ", "line\nnext", "100%棉",          "\u0001tab\t", QString(200, u'长')};
    QList<QStringList> rows;
    QStringList captions = TItemTable::FixedCaptions();
    for (int c = ColFirstAttribute; c < colCount; ++c)
        captions.append(QString("属性%1").arg(c));
    rows.append(captions);
    for (int r = 1; r <= 6; ++r) {
        QStringList cells(colCount);
        cells[ColNo] = QString::number(r);
        // Odd rows are marked selected and even rows unselected.
        cells[ColSelect] = r % 2 ? MarkSelected : MarkUnselected;
        cells[ColTitle] = QString("宝贝%1").arg(r);
        // The value indexes differ per cell: the detail takes r % 10, the properties (r + 3) % 10,
        // and attribute column c takes (r * 7 + c) % 10. For example, row 2's detail holds
        // values[2].
        cells[ColDetail] = "<p>描述 " + values[r % values.size()] + "</p>";
        cells[ColHtml] = "<html>页" + QString::number(r) + "</html>";
        cells[ColProps] = "\"品牌: 其他\",\"材质: " + values[(r + 3) % values.size()] + "\"";
        for (int c = ColFirstAttribute; c < colCount; ++c)
            cells[c] = values[(r * 7 + c) % values.size()];
        rows.append(cells);
    }
    QByteArray json;
    if (source == "ours") {
        json = TAnsi::Encode(GridToJson(rows, colCount));
    } else {
        // Another order: this program's spelling, the members in column order. Another spelling:
        // the writer's order, with slashes as they are, upper-case \u digits, escapes for
        // characters the code page holds and blanks around some colons.
        const bool spelling = source == "another spelling";
        // With spelling, control characters, the letter X and any character the code page lacks
        // are escaped, with upper-case digits, and slashes stay raw. Otherwise only U+0000 and
        // non-ASCII characters the code page lacks are escaped, in lower case, and slashes are
        // escaped.
        auto string = [spelling](const QString& text) {
            QString out = "\"";
            for (const QChar ch : text) {
                const bool escape =
                    spelling ? ch < u' ' || ch == u'X' || !TAnsi::Holds(ch.unicode())
                             : ch == QChar(0) || (ch >= QChar(0x80) && !TAnsi::Holds(ch.unicode()));
                // Quote and backslash are always escaped with a backslash. The slash is escaped
                // only in the other-order source.
                if (ch == u'"' || ch == u'\\' || (ch == u'/' && !spelling))
                    out += QString("\\") + ch;
                else if (escape) {
                    // Each UTF-16 unit becomes four hex digits padded with zeros. For example, X
                    // gives 0058, and an emoji gives two escapes, one per surrogate.
                    const QString digits = QString("%1").arg(ch.unicode(), 4, 16, QChar(u'0'));
                    out += "\\u" + (spelling ? digits.toUpper() : digits);
                } else
                    out += ch;
            }
            return out + "\"";
        };
        QList<int> order = GridMemberOrder(colCount);
        // The other-order source sorts members into 0, 1, 2 and on. The other-spelling source
        // keeps the writer's order.
        if (!spelling)
            std::sort(order.begin(), order.end());
        QStringList objects;
        for (const QStringList& cells : rows) {
            QStringList members;
            for (const int c : order)
                members.append("\"" + QString::number(c) + (spelling && c % 3 == 0 ? "\" : " : "\":") +
                               string(cells[c]));
            objects.append("{" + members.join(",") + "}");
        }
        json = TAnsi::Encode("[" + objects.join(",") + "]");
    }
    writeFile(file("grid.db"), EncryptText(json, GridKey, 0));
    TItemTable grid, read;
    QVERIFY(LoadGridFromFile(grid, file("grid.db")).ok());
    const TResult<TGridJson> whole = GridFromAnsiJson(json);
    QVERIFY(whole.ok());
    // read is filled from the one-pass result, so it is the table that read every cell at the
    // load.
    read.Replace(whole->rows, whole->colCount);
    // The same change is made to both tables, so their saves must stay equal.
    for (TItemTable* table : {&grid, &read}) {
        if (change == "mark")
            table->ToggleMark(2);
        else if (change == "attribute")
            table->SetCell(ColFirstAttribute + 3, 3, "新值");
        else if (change == "properties")
            table->SetCell(ColProps, 4, "\"品牌: 新\"");
        else if (change == "edit") {
            TItemEdit edit;
            edit.LocalDetail = "<p>改过</p>";
            edit.Title = "新名称";
            // Row 5's id is taken from the table itself, so the edit reaches the same row in each.
            QVERIFY(table->EditRow(table->RowId(5), edit));
        } else if (change == "widen")
            table->AppendRow([](TRowWriter& row) {
                row.WidenTo(row.ColCount() + 3);
                row.SetCell(row.ColCount() - 1, QStringLiteral("新属性值"));
                row.SetCell(row.ColCount() - 1, 0, QStringLiteral("新属性"));
            });
        else if (change == "delete")
            QVERIFY(table->StringGridDel(2));
    }
    QVERIFY(SaveGridToFile(grid, file("stored.db")).ok());
    QVERIFY(SaveGridToFile(read, file("read.db")).ok());
    // The table that kept cells as read must save the same bytes as the one that read them all.
    QCOMPARE(readFile(file("stored.db")), readFile(file("read.db")));
    QCOMPARE(grid.Snapshot(), read.Snapshot());
    TItemTable again;
    QVERIFY(LoadGridFromFile(again, file("stored.db")).ok());
    QCOMPARE(again.Snapshot(), read.Snapshot());
    // A file this program saved is saved again as it is.
    QVERIFY(SaveGridToFile(again, file("again.db")).ok());
    // A second save of a file this program wrote must reproduce it exactly.
    QCOMPARE(readFile(file("again.db")), readFile(file("stored.db")));
}

namespace {

// One table row written by the grid's writer: with the page as text, or as a stored body.
QByteArray writtenRow(const QString& page, std::optional<QByteArray> storedPage = std::nullopt) {
    // The row has the fixed columns only. It carries a title and a page and leaves every other
    // cell empty.
    QStringList cells(ColFixedCount);
    cells[ColTitle] = QStringLiteral("甲");
    cells[ColHtml] = page;
    const TGridJsonWriter writer(ColFixedCount);
    QByteArray row;
    // With storedPage, the writer's overload that also takes a stored body is used, so the two
    // forms can be compared.
    if (storedPage)
        writer.AppendRow(row, cells, *storedPage);
    else
        writer.AppendRow(row, cells);
    return row;
}

// The body of the page as a load keeps it, for a row the writer wrote from `page`.
QByteArray storedBodyOf(const QString& page) {
    // The first row's page is "html" and the second row carries the given page, so pages[1] is the
    // page under test.
    const QByteArray json = '[' + writtenRow(QStringLiteral("html")) + ',' + writtenRow(page) + ']';
    bool given = false;
    // The feeder appends the whole text on its first call and returns false on the next, which
    // ends the input.
    const std::optional<TGridJson> grid = ReadGridJson(
        [&](QByteArray& text) {
            if (given)
                return false;
            text += json;
            given = true;
            return true;
        },
        true);
    QByteArray body;
    // Any failure gives "(not read)". No page built from the test's units contains "(", so the
    // later compare fails.
    if (!grid || grid->pages.size() != 2 || !PackedText::UnpackStored(grid->pages[1], body))
        return "(not read)";
    return body;
}

} // namespace

void TestPersistence::storedPagesSaveAsWritten_data() {
    // A save writes a loaded page's bytes as the file held them when writing its text would give
    // those very bytes, and only then.
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("asIs");
    // The true rows are bodies that the writer would itself produce from their text. The false
    // rows each differ from that text's written form in one way.
    QTest::newRow("ASCII") << QByteArray("<p class=x>plain<br>") << true;
    QTest::newRow("the writer's escapes") << QByteArray(R"(<\/p> \"q\" C:\\dir \u0000)") << true;
    QTest::newRow("raw control characters") << QByteArray("a\nb\tc\x01") << true;
    QTest::newRow("Chinese") << TAnsi::Encode(QStringLiteral("宝贝描述：羊绒大衣")) << true;
    QTest::newRow("trail bytes that are a backslash's")
        << TAnsi::Encode(QStringLiteral("嘰乗")) + QByteArray(R"(\")") << true;
    QTest::newRow("a pair beyond the code page") << QByteArray(R"(\ud83d\ude00 \ud800)") << true;
    QTest::newRow("an unescaped slash") << QByteArray("</p>") << false;
    QTest::newRow("a raw U+0000") << QByteArray("a\0b", 3) << false;
    QTest::newRow("an escape the writer does not use") << QByteArray(R"(a\nb)") << false;
    QTest::newRow("upper-case digits") << QByteArray(R"(\uD83D\uDE00)") << false;
    QTest::newRow("an escaped character the code page holds") << QByteArray(R"(\u4e2d \u00e9)") << false;
    QTest::newRow("an escaped ASCII character") << QByteArray(R"(\u002f)") << false;
    QTest::newRow("a four-byte sequence") << QByteArray("\x81\x30\x81\x30") << false;
    QTest::newRow("a lead byte at the end") << QByteArray("ab\xB0") << false;
    QTest::newRow("a backslash at the end") << QByteArray("ab\\") << false;
    QTest::newRow("a quote after a pair that took the backslash") << QByteArray("\xB0\\\"") << false;
}

void TestPersistence::storedPagesSaveAsWritten() {
    QFETCH(QByteArray, body);
    QFETCH(bool, asIs);
    // Exactly the true rows are taken as they are. For those, the row written with the stored
    // bytes equals the row written from their text.
    QCOMPARE(StoredBodyIsWrittenAsIs(body), asIs);
    if (asIs)
        QCOMPARE(writtenRow(QString(), body), writtenRow(StoredJsonStringText(body)));
}

void TestPersistence::storedPagesNeverSaveOtherwise() {
    // Random bodies of every kind of piece: whenever one is taken as it is, the row written is the
    // row writing its text gives. And every page this program writes is taken as it is at the next
    // save.
    QList<QByteArray> pieces = {"a",        "<p>",      "/",        "\\/",     "\\\"",    "\\\\",
                                "\\u0000",  "\\u00e9",  "\\u00E9",  "\\ud83d", "\\uDE00", "\\n",
                                "\\t",      "\n",       "\x80",     "\xFF",    "\xB0",    "\x81\x30",
                                "\x81\x5C", "\xD6\xD0", "\xA1\xA1", "\xFE\xFE"};
    pieces.append(QByteArray(1, '\0')); // U+0000, which a literal cannot give
    // A fixed seed makes every run draw the same bodies and pages.
    QRandomGenerator random(20261211);
    int asIs = 0;
    for (int n = 0; n < 4000; ++n) {
        QByteArray body;
        // bounded's upper limit is excluded, so each body has 1 to 11 pieces.
        const int count = random.bounded(1, 12);
        for (int k = 0; k < count; ++k)
            body += pieces[random.bounded(int(pieces.size()))];
        // Bodies refused here are not checked further; only accepted ones must match.
        if (!StoredBodyIsWrittenAsIs(body))
            continue;
        ++asIs;
        QVERIFY2(writtenRow(QString(), body) == writtenRow(StoredJsonStringText(body)),
                 body.toHex().constData());
    }
    // The check needs more than 100 of the 4000 bodies accepted, so the comparison above is not
    // empty.
    QVERIFY2(asIs > 100, "some random bodies are the writer's own");
    // The units include a surrogate pair, a lone high surrogate, U+0000 and characters whose
    // code-page bytes end in a backslash's byte.
    const QList<char16_t> units = {u'a',      u'/',      u'"',      u'\\',     0,      u'\n',
                                   u'\u00e9', u'\u4e2d', u'\u20ac', u'\uff0f', 0xD83D, 0xDE00,
                                   0xD800,    u'\u3000', u'\u5618', u'\u4e57'};
    for (int n = 0; n < 500; ++n) {
        QString page;
        // Each page is 1 to 15 units long.
        const int count = random.bounded(1, 16);
        for (int k = 0; k < count; ++k)
            page += QChar(units[random.bounded(int(units.size()))]);
        const QByteArray body = storedBodyOf(page);
        // A page this program wrote must always be taken as it is at the next save, and must read
        // back as the same text.
        QVERIFY2(StoredBodyIsWrittenAsIs(body), body.toHex().constData());
        QCOMPARE(StoredJsonStringText(body), page);
    }
}

void TestPersistence::partialLoadKeepsRowsRead() {
    // Element 3 is the number 7, not an object.
    const QString json = "[{\"0\":\"序号\",\"1\":\"选择\",\"2\":\"商品名称\"},{\"0\":\"1\",\"2\":\"甲\"},7,"
                         "{\"0\":\"3\",\"2\":\"丙\"}]";
    writeFile(file("grid.db"), EncryptText(TAnsi::Encode(json), GridKey, 0));
    TItemTable grid;
    // The load reports failure. The asserts below show what it still keeps.
    QVERIFY(!LoadGridFromFile(grid, file("grid.db")).ok());
    // Four rows exist: the caption row, row 1 holding "甲", and two more. Row 3 has an empty title,
    // so the "丙" after the bad element is not taken.
    QCOMPARE(grid.RowCount(), 4);
    QCOMPARE(grid.Cell(ColTitle, 1), "甲");
    QCOMPARE(grid.Cell(ColTitle, 3), "");
}

void TestPersistence::gridFileHasNoSizeLimit() {
    // A file of 5 GB (sparse: nothing is written) is read like any other, not refused for its size;
    // a save of a large table writes nothing that the next start refuses. This one holds no table.
    const QString path = file("grid.db");
    {
        QFile big(path);
        QVERIFY(big.open(QIODevice::WriteOnly));
        // 5 << 30 is 5368709120 bytes. The resize writes no data, so the file holds only zero
        // bytes.
        QVERIFY(big.resize(qint64(5) << 30));
    }
    TItemTable grid;
    const TStatus loaded = LoadGridFromFile(grid, path);
    QVERIFY(!loaded.ok());
    QCOMPARE(loaded.error().Code, TErrc::Damaged);
    // The refusal must come from the content being no cipher text, not from the file's size.
    QVERIFY2(!loaded.error().Detail.contains("larger"), qPrintable(loaded.error().Detail));
}

void TestPersistence::unreadableStateIsLeftInPlace() {
    // grid.db and listnew the running user may not read. As root, the program runs as "nobody".
    QTemporaryDir dir;
    // The folder gets full access for its owner and for others, so a process running as nobody can
    // still enter it and write there.
    QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                  QFileDevice::WriteOther | QFileDevice::ExeOther));
    // The program's work folder is pointed at this temporary folder for the saves below.
    TPaths::SetWorkDir(dir.path());
    {
        TItemTable grid;
        grid.AppendRow([](TRowWriter& row) { row.SetCell(ColTitle, "甲"); });
        QVERIFY(SaveGridToFile(grid, dir.filePath("grid.db")).ok());
        TLinkList links;
        QVERIFY(links.Append("http://item.taobao.com/item.htm?id=1"));
        QVERIFY(SaveLinkListToFile(links, dir.filePath("listnew")).ok());
    }
    for (const char* name : {"grid.db", "listnew"})
        QVERIFY(QFile::setPermissions(dir.filePath(name), QFileDevice::WriteOwner));
    const QByteArray grid = readFile(dir.filePath("grid.db"));
    const QByteArray list = readFile(dir.filePath("listnew"));
    QStringList command{QStringLiteral(TOVREL_CLI_PATH), "--workdir", dir.path()};
    if (::geteuid() == 0)
        command = QStringList{"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"} + command;
    QProcess cli;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // HOME and the runtime folder point at the temporary folder, so the program writes nothing
    // outside it.
    environment.insert("HOME", dir.path());
    environment.insert("XDG_RUNTIME_DIR", dir.path());
    cli.setProcessEnvironment(environment);
    // The program is the first word, either the program itself or setpriv. The rest of command is
    // passed before each run's own arguments.
    const QString program = command.takeFirst();
    auto run = [&](const QStringList& arguments) {
        cli.start(program, command + arguments);
        // A run that does not end within 30 seconds gives "(hung)", which fails every contains
        // check below.
        return cli.waitForFinished(30000) ? QString::fromUtf8(cli.readAllStandardError()) : QString("(hung)");
    };
    // A command on the links: it does not read the table at all.
    QString said = run({"add", "http://item.taobao.com/item.htm?id=2"});
    // Only the link list file is named; the table file is not mentioned because this command never
    // reads it.
    QVERIFY2(said.contains("商品列表文件") && said.contains("无法读取") && said.contains("文件保持原样"),
             qPrintable(said));
    QVERIFY2(said.contains("商品列表没有保存"), qPrintable(said));
    QVERIFY2(!said.contains("宝贝表格"), qPrintable(said));
    // A command on the table. Said so, kept where they are, unchanged, and not set aside.
    said = run({"select", "all"});
    QVERIFY2(said.contains("宝贝表格文件") && said.contains("无法读取") && said.contains("文件保持原样"),
             qPrintable(said));
    QVERIFY2(said.contains("本次运行不会保存宝贝表格"), qPrintable(said));
    // Both files keep their bytes, and no .bad copy appears: an unreadable file is not treated as
    // a damaged one.
    QCOMPARE(readFile(dir.filePath("grid.db")), grid);
    QCOMPARE(readFile(dir.filePath("listnew")), list);
    QVERIFY(!QFile::exists(dir.filePath("grid.db.bad")));
    QVERIFY(!QFile::exists(dir.filePath("listnew.bad")));
}

void TestPersistence::linkList() {
    // A comma, and a character outside the code page, come back as they went.
    const QStringList links = {"http://item.taobao.com/item.htm?id=1",
                               "http://item.taobao.com/item.htm?id=1,2",
                               QString::fromUtf16(u"http://s.taobao.com/search?q=\U0001F600\u0E01")};
    TLinkList list;
    list.Replace(links);
    QVERIFY(SaveLinkListToFile(list, file("listnew")).ok());
    // The file holds upper-case hexadecimal digits only: no byte-order mark, no line break.
    QVERIFY(
        QRegularExpression("^[0-9A-F]+$").match(QString::fromLatin1(readFile(file("listnew")))).hasMatch());
    // One link a line, in the code page (GB18030's four bytes for what it cannot hold).
    QCOMPARE(*DecryptText(readFile(file("listnew")), LinkListKey, 0),
             TAnsi::EncodeLossless(links.join("\r\n")));
    TLinkList loaded;
    QVERIFY(LoadLinkListFromFile(loaded, file("listnew")).ok());
    QCOMPARE(loaded.Items(), links);
    // An empty list removes the file, so that it comes back empty.
    QVERIFY(SaveLinkListToFile(TLinkList(), file("listnew")).ok());
    QVERIFY(!QFile::exists(file("listnew")));
    // A damaged file leaves the list empty.
    writeFile(file("listnew"), "0300000000000000ABCD");
    QVERIFY(!LoadLinkListFromFile(loaded, file("listnew")).ok());
    // The list previously held three links, and a failed load empties it.
    QCOMPARE(loaded.Count(), 0);
    // A file with a line that is no link (an older version's, edited by hand): the other lines
    // are read, and the file is reported as damaged so that it is kept aside.
    writeFile(file("listnew"),
              EncryptText(TAnsi::Encode("http://a/1\r\nbad\x01line\r\n\r\nhttp://a/2\r\n"), LinkListKey, 0));
    const TStatus partial = LoadLinkListFromFile(loaded, file("listnew"));
    QVERIFY(!partial.ok());
    QCOMPARE(partial.error().Code, TErrc::Damaged);
    QVERIFY2(partial.error().Detail.contains("第 2 行含有控制字符"), qPrintable(partial.error().Detail));
    // The two valid links are kept in order, and the empty line yields nothing.
    QCOMPARE(loaded.Items(), (QStringList{"http://a/1", "http://a/2"}));
}

void TestPersistence::readSettings_data() {
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<int>("source");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("linkText");
    QTest::addColumn<QString>("watermark");
    // With no file, the source and kind are 0 and both texts are empty.
    QTest::newRow("no file") << QByteArray() << 0 << 0 << ""
                             << "";
    QTest::newRow("stored values")
        << TAnsi::Encode("[select]\r\nshoptype=1\r\nlinktype=2\r\nlinkstr=http://a\r\npicstr=店\r\n") << 1
        << 2 << "http://a"
        << "店";
    // Values above the last source are clamped to it: 7 reads as 2.
    QTest::newRow("a source of 7 is the last one") << QByteArray("[select]\nshoptype=7\n") << 2 << 0 << ""
                                                   << "";
    QTest::newRow("a source that is no number is 淘宝")
        << QByteArray("[select]\nshoptype=abc\n") << 0 << 0 << ""
        << "";
    QTest::newRow("0x1 is hexadecimal") << QByteArray("[select]\nshoptype=0x1\n") << 1 << 0 << ""
                                        << "";
    QTest::newRow("$2 is hexadecimal") << QByteArray("[select]\nshoptype=$2\n") << 2 << 0 << ""
                                       << "";
    // A negative source stays -1, while a kind of 5 becomes -1. The two keys keep different
    // ranges.
    QTest::newRow("a negative source selects none") << QByteArray("[select]\nshoptype=-1\n") << -1 << 0 << ""
                                                    << "";
    QTest::newRow("a kind of 5 selects none") << QByteArray("[select]\nlinktype=5\n") << 0 << -1 << ""
                                              << "";
    // A number followed by other characters is rejected whole and gives the default 0.
    QTest::newRow("a number with text after it is none")
        << QByteArray("[select]\nshoptype=1x\n") << 0 << 0 << ""
        << "";
    QTest::newRow("keys and sections ignore case, blanks around values go")
        << QByteArray("[SELECT]\nLinkStr =  http://b  \n") << 0 << 0 << "http://b"
        << "";
    // Only one pair of enclosing quotes is removed; the blanks inside them stay.
    QTest::newRow("one pair of enclosing quotes goes")
        << TAnsi::Encode("[select]\npicstr=\" 店 \"\n") << 0 << 0 << ""
        << " 店 ";
    // The line after linkstr is not part of its value; it reads as no key.
    QTest::newRow("a text is read up to the line break")
        << QByteArray("[select]\r\nlinkstr=line one\r\nline two\r\n") << 0 << 0 << "line one"
        << "";
    QTest::newRow("other sections are not read")
        << QByteArray("[other]\nshoptype=2\n[select]\n") << 0 << 0 << ""
        << "";
    QTest::newRow("GBK text") << TAnsi::Encode("[select]\npicstr=水印文字\n") << 0 << 0 << ""
                              << "水印文字";
    // 3000 characters are cut to the first 2047.
    QTest::newRow("at most 2047 characters")
        << QByteArray("[select]\nlinkstr=") + QByteArray(3000, 'x') << 0 << 0 << QString(2047, 'x') << "";
}

void TestPersistence::readSettings() {
    QFETCH(QByteArray, ini);
    QFETCH(int, source);
    QFETCH(int, kind);
    QFETCH(QString, linkText);
    QFETCH(QString, watermark);
    // The "no file" row writes nothing, so ReadSettings meets a missing file.
    if (!ini.isEmpty())
        writeFile(file("setting.ini"), ini);
    TChoices c;
    ReadSettings(c, file("setting.ini"));
    QCOMPARE(c.DataSource, source);
    QCOMPARE(c.LinkKind, kind);
    QCOMPARE(c.LinkText, linkText);
    QCOMPARE(c.WatermarkText, watermark);
}

void TestPersistence::priceAdjustmentSettings_data() {
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<double>("factor");
    QTest::addColumn<double>("amount");
    QTest::newRow("none stored") << QByteArray() << 1.0 << 0.0;
    QTest::newRow("stored") << QByteArray("pricefactor=1.25\r\npriceadd=-3.5\r\n") << 1.25 << -3.5;
    QTest::newRow("no numbers") << QByteArray("pricefactor=abc\r\npriceadd=\r\n") << 1.0 << 0.0;
    // Both values are rejected: a factor of 0 and an amount of 1e12. Each keeps its default of 1
    // and 0.
    QTest::newRow("out of range") << QByteArray("pricefactor=0\r\npriceadd=1e12\r\n") << 1.0 << 0.0;
    QTest::newRow("a negative factor") << QByteArray("pricefactor=-2\r\n") << 1.0 << 0.0;
}

void TestPersistence::priceAdjustmentSettings() {
    QFETCH(QByteArray, stored);
    QFETCH(double, factor);
    QFETCH(double, amount);
    // The price keys follow shoptype, so they lie inside the [select] section.
    writeFile(file("setting.ini"), "[select]\r\nshoptype=1\r\n" + stored);
    TChoices c;
    ReadSettings(c, file("setting.ini"));
    QCOMPARE(c.PriceFactor, factor);
    QCOMPARE(c.PriceAmount, amount);
    // Written back: a file that had no price keys gets none while they hold their defaults; one
    // that had them keeps them, written as numbers.
    QVERIFY(WriteSettings(c, file("setting.ini")).ok());
    const QByteArray written = readFile(file("setting.ini"));
    // Keys go into the file only if the stored text already had them. "none stored" gets none,
    // while the other rows keep theirs, even rows whose values were rejected.
    QCOMPARE(written.contains("pricefactor="), !stored.isEmpty() && stored.contains("pricefactor="));
    c.PriceFactor = 1.5;
    c.PriceAmount = 0.25;
    QVERIFY(WriteSettings(c, file("setting.ini")).ok());
    TChoices back;
    ReadSettings(back, file("setting.ini"));
    QCOMPARE(back.PriceFactor, 1.5);
    QCOMPARE(back.PriceAmount, 0.25);
    const QByteArray rewritten = readFile(file("setting.ini"));
    // New values are written as plain numbers, one per line, each ending in CRLF.
    QVERIFY(rewritten.contains("pricefactor=1.5\r\n") && rewritten.contains("priceadd=0.25\r\n"));
}

void TestPersistence::writeSettingsInPlace() {
    writeFile(file("setting.ini"),
              "; my notes\r\n[other]\r\nkeep=1\r\n\r\n[select]\r\nlinktype=1\r\n\r\n[last]\r\nx=y\r\n");
    TChoices c;
    c.DataSource = 2;
    c.LinkKind = -1;
    c.LinkText = "  first line\r\nsecond line \n";
    c.WatermarkText = "  店铺 ";
    QVERIFY(WriteSettings(c, file("setting.ini")).ok());
    // linktype is changed where it stands, and the new keys follow it inside the section, before
    // its blank line. In linkstr the CRLF becomes one space and outer blanks go, giving "first
    // line second line". The watermark is trimmed.
    QCOMPARE(readFile(file("setting.ini")),
             TAnsi::Encode("; my notes\r\n[other]\r\nkeep=1\r\n\r\n[select]\r\nlinktype=-1\r\nshoptype=2\r\n"
                           "linkstr=first line second line\r\npicstr=店铺\r\n\r\n[last]\r\nx=y\r\n"));
    // A value the code page cannot hold turns the file into UTF-8 with its byte-order mark, the
    // rest of it as it was, and it reads back whole.
    c.WatermarkText = QString::fromUtf16(u"店\u0E01铺\U0001F600");
    QVERIFY(WriteSettings(c, file("setting.ini")).ok());
    QCOMPARE(
        readFile(file("setting.ini")),
        "\xEF\xBB\xBF" +
            QString::fromUtf16(u"; my notes\r\n[other]\r\nkeep=1\r\n\r\n[select]\r\nlinktype=-1\r\n"
                               u"shoptype=2\r\nlinkstr=first line second line\r\npicstr=店\u0E01铺\U0001F600"
                               u"\r\n\r\n[last]\r\nx=y\r\n")
                .toUtf8());
    TChoices back;
    ReadSettings(back, file("setting.ini"));
    QCOMPARE(back.DataSource, 2);
    QCOMPARE(back.LinkKind, -1);
    QCOMPARE(back.LinkText, "first line second line"); // the address box is kept on one line
    QCOMPARE(back.WatermarkText, QString::fromUtf16(u"店\u0E01铺\U0001F600"));
    // A file that cannot be written is reported with its name.
    QVERIFY(QDir(m_env->Dir()).mkdir("ro.ini"));
    const TStatus refused = WriteSettings(c, file("ro.ini"));
    // The detail starts with the fixed wording, the full path and a full-width colon.
    QVERIFY2(refused.error().Detail.startsWith("无法写入 " + file("ro.ini") + "："),
             qPrintable(refused.error().Detail));
}

void TestPersistence::cacheCreatesTableSilently() {
    // The second argument is the workstation string, which keys the stored entries.
    TPageCache cache(file("DB.MDB"), "AA-BB-CC-DD-EE-FF");
    QVERIFY(cache.initializeDB().ok());
    // A new store has the cache table and no entries.
    QCOMPARE(countEntries(file("DB.MDB")), 0);
    // A second start finds the table and purges instead, silently too.
    TPageCache again(file("DB.MDB"), "AA-BB-CC-DD-EE-FF");
    QVERIFY(again.initializeDB().ok());
    // The addresses are indexed: in a new store, and in one made before the index existed.
    auto indexes = [this] {
        QStringList names;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "test-index");
            db.setDatabaseName(file("DB.MDB"));
            if (db.open()) {
                QSqlQuery q(db);
                q.exec("select name from sqlite_master where type = 'index' and tbl_name = 'TaoBaoAU'");
                while (q.next())
                    names.append(q.value(0).toString());
            }
        }
        QSqlDatabase::removeDatabase("test-index");
        return names;
    };
    QCOMPARE(indexes(), QStringList{"TaoBaoAU_Url"});
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "test-drop");
        db.setDatabaseName(file("DB.MDB"));
        QVERIFY(db.open());
        // Dropping the index makes a store made before the index existed.
        QVERIFY(QSqlQuery(db).exec("drop index TaoBaoAU_Url"));
    }
    QSqlDatabase::removeDatabase("test-drop");
    QCOMPARE(indexes(), QStringList());
    TPageCache older(file("DB.MDB"), "AA-BB-CC-DD-EE-FF");
    // Starting on such a store creates the index again.
    QVERIFY(older.initializeDB().ok());
    QCOMPARE(indexes(), QStringList{"TaoBaoAU_Url"});
}

void TestPersistence::cacheHitDoesNotFetch() {
    TMarketSim sim;
    sim.Route("*", "/props", TSimResponse::Text("\r\n\r\n  {\"props\":\"品牌\"}  "));
    TPageCache cache(file("DB.MDB"), "AA-BB-CC-DD-EE-FF");
    QVERIFY(cache.initializeDB().ok());
    THttpClient tc;
    const QString url = sim.Origin() + "/props";
    // The first call returns the reply as served, blanks and line breaks included.
    QCOMPARE(cache.GetCachedPage(url, tc), "\r\n\r\n  {\"props\":\"品牌\"}  ");
    QCOMPARE(cache.GetCachedPage(url, tc), "{\"props\":\"品牌\"}"); // stored trimmed
    // One request for two calls: the second call was answered from the store.
    QCOMPARE(sim.Requests().size(), 1);
    QCOMPARE(countEntries(file("DB.MDB")), 1);
}

void TestPersistence::cacheNeverKeepsFailures() {
    TMarketSim sim;
    sim.Route("*", "/broken", TSimResponse::Text("<html>server error</html>", "UTF-8", 500));
    TPageCache cache(file("DB.MDB"), "AA-BB-CC-DD-EE-FF");
    QVERIFY(cache.initializeDB().ok());
    THttpClient tc;
    // No response, and an error status: "error", and nothing stored.
    QCOMPARE(cache.GetCachedPage("http://127.0.0.1:1/props", tc), "error");
    QCOMPARE(cache.GetCachedPage(sim.Origin() + "/broken", tc), "error");
    QCOMPARE(countEntries(file("DB.MDB")), 0);
    // An "error" stored by an older version counts as no entry: the address is fetched again.
    const QString url = sim.Origin() + "/props";
    sim.Route("*", "/props", TSimResponse::Text("{\"props\":1}"));
    // Both the address and the memo are stored enciphered under the workstation string, as the
    // cache's own entries are.
    insertEntry(file("DB.MDB"), QString::fromLatin1(EncryptText(TAnsi::Encode(url), "AA-BB-CC-DD-EE-FF", 0)),
                QDateTime::currentDateTime(),
                QString::fromLatin1(EncryptText("error", "AA-BB-CC-DD-EE-FF", 0)));
    QCOMPARE(cache.GetCachedPage(url, tc), "{\"props\":1}");
    QCOMPARE(cache.GetCachedPage(url, tc), "{\"props\":1}");
    // Only one fetch for two calls: the first call fetched and replaced the stored "error", and
    // the second found the real reply.
    QCOMPARE(sim.Count("127.0.0.1", "/props"), 1);
}

void TestPersistence::cacheIsBoundToTheWorkstation() {
    TMarketSim sim;
    sim.Route("*", "/p", TSimResponse::Text("reply"));
    THttpClient tc;
    TPageCache one(file("DB.MDB"), "AA-BB-CC-DD-EE-FF");
    QVERIFY(one.initializeDB().ok());
    QCOMPARE(one.GetCachedPage(sim.Origin() + "/p", tc), "reply");
    // Another workstation string cannot read the first one's entry, so it fetches again, and that
    // makes two requests.
    TPageCache other(file("DB.MDB"), "11-22-33-44-55-66");
    QCOMPARE(other.GetCachedPage(sim.Origin() + "/p", tc), "reply");
    QCOMPARE(sim.Requests().size(), 2);
    const QByteArray key = TPageCache::MachineKey();
    // The machine key is empty, or six upper-case hex pairs joined by hyphens.
    QVERIFY(key.isEmpty() ||
            QRegularExpression("^([0-9A-F]{2}-){5}[0-9A-F]{2}$").match(QString::fromLatin1(key)).hasMatch());
}

void TestPersistence::purgeBoundaries() {
    TPageCache cache(file("DB.MDB"), "AA-BB-CC-DD-EE-FF");
    QVERIFY(cache.initializeDB().ok());
    const QDate today(2026, 12, 21);
    // The entry at midnight fifteen days before the given day stays. The one at 23:59:59 a day
    // earlier goes, so the cut falls at that midnight.
    insertEntry(file("DB.MDB"), "day 6, 00:00", QDate(2026, 12, 6).startOfDay());
    insertEntry(file("DB.MDB"), "day 5, 23:59", QDateTime(QDate(2026, 12, 5), QTime(23, 59, 59)));
    insertEntry(file("DB.MDB"), "today", QDateTime(today, QTime(10, 0)));
    QVERIFY(cache.ClearTemporaryData(today).ok());
    QCOMPARE(storedUrls(file("DB.MDB")), (QStringList{"day 6, 00:00", "today"}));
    // Start-up purges by the real date: an entry 16 days old goes, one 15 days old stays.
    {
        // The fresh store is made in its own block, so its handle is gone before the rows are
        // inserted.
        TPageCache fresh(file("fresh.db"), "AA-BB-CC-DD-EE-FF");
        QVERIFY(fresh.initializeDB().ok());
    }
    insertEntry(file("fresh.db"), "16 days", QDate::currentDate().addDays(-16).startOfDay());
    insertEntry(file("fresh.db"), "15 days", QDate::currentDate().addDays(-15).startOfDay());
    TPageCache restarted(file("fresh.db"), "AA-BB-CC-DD-EE-FF");
    // A start purges by the current date, using the same fifteen-day cut.
    QVERIFY(restarted.initializeDB().ok());
    QCOMPARE(storedUrls(file("fresh.db")), QStringList{"15 days"});
}

void TestPersistence::foreignCacheFileIsLeftAlone_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("a file that is no database") << "no database";
    QTest::newRow("another program's SQLite database") << "foreign database";
    QTest::newRow("a folder") << "folder";
}

void TestPersistence::foreignCacheFileIsLeftAlone() {
    QFETCH(QString, kind);
    const QString store = file("DB.MDB");
    if (kind == "no database") {
        // A file at the store's path that is no database.
        writeFile(store, QByteArray("Standard Jet DB") + QByteArray(2000, '\x01'));
    } else if (kind == "foreign database") {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "foreign");
        db.setDatabaseName(store);
        QVERIFY(db.open());
        QVERIFY(QSqlQuery(db).exec("create table users (name text)"));
        QVERIFY(QSqlQuery(db).exec("insert into users values ('店主')"));
        db.close();
        // The handle is emptied before removeDatabase, so no live handle still uses the
        // connection.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase("foreign");
    } else {
        // A folder at the store's path.
        QVERIFY(QDir().mkpath(store));
    }
    const QByteArray before = readFile(store);
    TPageCache cache(store, "AA-BB-CC-DD-EE-FF");
    QVERIFY(cache.initializeDB().ok());
    // Untouched, and a store of ours beside it.
    QCOMPARE(readFile(store), before);
    QVERIFY(!QFile::exists(store + ".bad"));
    // The cache moves to DB_tovrel.MDB in the same folder and says so in its notice.
    QCOMPARE(cache.FileName(), file("DB_tovrel.MDB"));
    QVERIFY2(cache.Notice().contains("DB.MDB 不是本程序的页面缓存"), qPrintable(cache.Notice()));
    QCOMPARE(countEntries(file("DB_tovrel.MDB")), 0);
    // The next start finds the same.
    TPageCache again(store, "AA-BB-CC-DD-EE-FF");
    QVERIFY(again.initializeDB().ok());
    // A second start finds the same foreign file and uses the same fallback, still leaving the
    // file unchanged.
    QCOMPARE(again.FileName(), file("DB_tovrel.MDB"));
    QCOMPARE(readFile(store), before);
}

void TestPersistence::cacheOffWhenBothPlacesAreTaken() {
    TMarketSim sim;
    sim.Route("*", "/props", TSimResponse::Text("reply"));
    writeFile(file("DB.MDB"), "not ours");
    writeFile(file("DB_tovrel.MDB"), "not ours either");
    TPageCache cache(file("DB.MDB"), "AA-BB-CC-DD-EE-FF");
    QVERIFY(cache.initializeDB().ok());
    // An empty file name means no store is used this run.
    QVERIFY(cache.FileName().isEmpty());
    QVERIFY(cache.Notice().contains("本次运行不使用页面缓存"));
    THttpClient tc;
    QCOMPARE(cache.GetCachedPage(sim.Origin() + "/props", tc), "reply");
    QCOMPARE(cache.GetCachedPage(sim.Origin() + "/props", tc), "reply");
    // Two fetches for two calls, since nothing is kept.
    QCOMPARE(sim.Count("127.0.0.1", "/props"), 2); // nothing kept
    QCOMPARE(readFile(file("DB.MDB")), QByteArray("not ours"));
    QCOMPARE(readFile(file("DB_tovrel.MDB")), QByteArray("not ours either"));
}

void TestPersistence::restartKeepsState() {
    {
        TAppCore core;
        QVERIFY(core.Startup().ok());
        // A data source of 1 and a watermark with blanks around it are chosen and saved.
        core.UpdateChoices([](TChoices& c) {
            c.DataSource = 1;
            c.WatermarkText = " 店 ";
        });
        core.Links()->Replace({"http://a/1", "http://a/2", "http://a/3"});
        core.Table()->AppendRow([](TRowWriter& row) { row.SetCell(ColTitle, "甲"); });
        QVERIFY(core.State().Save().ok());
    }
    {
        TAppCore core;
        QVERIFY(core.Startup().ok());
        QCOMPARE(core.Choices().DataSource, 1); // 1688, and the table and list still load
        // The watermark comes back without the blanks it was given.
        QCOMPARE(core.Choices().WatermarkText, "店");
        QCOMPARE(core.Links()->Items(), (QStringList{"http://a/1", "http://a/2", "http://a/3"}));
        QCOMPARE(core.Table()->Cell(ColTitle, 1), "甲");
        // Clearing the list and saving removes listnew.
        core.Links()->Clear();
        QVERIFY(core.State().Save().ok());
    }
    // An emptied list comes back empty.
    QVERIFY(!QFile::exists(file("listnew")));
    TAppCore core;
    QVERIFY(core.Startup().ok());
    QCOMPARE(core.Links()->Count(), 0);
}

void TestPersistence::backgroundSave_data() {
    // How the save that runs while the table changes comes to its end.
    QTest::addColumn<QString>("ending");
    QTest::newRow("a change meanwhile goes into the next save") << "next save";
    QTest::newRow("quitting waits for the running save, then saves the change") << "quit";
    QTest::newRow("a save that fails leaves the old file and says why") << "disk full";
}

void TestPersistence::backgroundSave() {
    QFETCH(QString, ending);
    // Returns the titles of the data rows on disk; the loop does not run if the load fails.
    auto tableOnDisk = [this] {
        TItemTable grid;
        const TStatus loaded = LoadGridFromFile(grid, file("grid.db"));
        QStringList titles;
        for (int r = 1; loaded && r < grid.RowCount(); ++r)
            titles.append(grid.Cell(ColTitle, r));
        return titles;
    };
    TAppCore core;
    QVERIFY(core.Startup().ok());
    QSignalSpy saving(&core, &TAppCore::savingChanged);
    QSignalSpy messages(&core, &TAppCore::messageShown);
    // Rows with pages large enough that the save is still on the disk when the table changes.
    const QString page = QString(200000, QChar(u'页'));
    for (int r = 0; r < 50; ++r)
        core.Table()->AppendRow([&](TRowWriter& row) {
            row.SetCell(ColTitle, QString::number(r));
            row.SetCell(ColHtml, page);
        });
    QVERIFY(core.State().Save().ok());
    const QByteArray before = readFile(file("grid.db"));
    QStringList titles = tableOnDisk();
    QCOMPARE(titles.size(), 50);

    // The save starts and the caller goes on at once; the table changes while it runs.
    struct rlimit unlimited {};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &unlimited), 0);
    const auto restoreLimit = qScopeGuard([&] { ::setrlimit(RLIMIT_FSIZE, &unlimited); });
    if (ending == "disk full") {
        // Every file grows to 4 KB at most, as on a full disk (the signal is the write's error).
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit full = unlimited;
        full.rlim_cur = 4096;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &full), 0);
    }
    core.Table()->SetCell(ColTitle, 1, "第一次");
    // The call returns at once; Saving is true, and savingChanged has fired once.
    core.State().SaveInBackground();
    QVERIFY(core.State().Saving());
    QCOMPARE(saving.size(), 1);
    core.Table()->SetCell(ColTitle, 2, "保存时改的");
    // A second request during a save runs after the first one ends.
    core.State().SaveInBackground(); // waits for the running one
    // titles[0] and titles[1] are rows 1 and 2, the two rows changed.
    titles[0] = "第一次";
    titles[1] = "保存时改的";
    if (ending == "next save") {
        // Two saves give four signals: true, false, true, false.
        QTRY_VERIFY_WITH_TIMEOUT(saving.size() == 4 && !core.State().Saving(), 30000);
        QCOMPARE(saving[0][0].toBool(), true);
        QCOMPARE(saving[1][0].toBool(), false);
        QCOMPARE(saving[2][0].toBool(), true);
        QCOMPARE(saving[3][0].toBool(), false);
        QCOMPARE(tableOnDisk(), titles);
        QCOMPARE(messages.size(), 0);
    } else if (ending == "quit") {
        // Shutdown waits for the running save and then writes the later change.
        QVERIFY(core.Shutdown().ok());
        QVERIFY(!core.State().Saving());
        QCOMPARE(tableOnDisk(), titles);
        QCOMPARE(messages.size(), 0);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(!core.State().Saving() && saving.size() == 4, 30000);
        // A failed save leaves the previous file exactly as it was.
        QCOMPARE(readFile(file("grid.db")), before);
        QVERIFY(messages.size() >= 1);
        const QString shown = messages[0][0].toString();
        QVERIFY2(shown.startsWith("宝贝表格无法保存到 grid.db：") && shown.contains("File too large"),
                 qPrintable(shown));
        // Room again: the next save writes what failed.
        ::setrlimit(RLIMIT_FSIZE, &unlimited);
        QVERIFY(core.State().Save().ok());
        QCOMPARE(tableOnDisk(), titles);
    }
}

void TestPersistence::damagedGridIsKeptAside() {
    // Four hex digits after the prefix are not a whole block, so the start finds the file damaged.
    writeFile(file("grid.db"), "0300000000000000ABCD");
    TAppCore core;
    QSignalSpy messages(&core, &TAppCore::messageShown);
    QVERIFY(core.Startup().ok());
    // Only the caption row remains.
    QCOMPARE(core.Table()->RowCount(), 1);
    QCOMPARE(messages.size(), 1);
    QVERIFY(messages[0][0].toString().contains("grid.db.bad"));
    QCOMPARE(readFile(file("grid.db.bad")), QByteArray("0300000000000000ABCD"));
    core.Table()->AppendRow();
    QVERIFY(core.State().Save().ok());
    // A later save writes a new grid.db and leaves the .bad copy alone.
    QCOMPARE(readFile(file("grid.db.bad")), QByteArray("0300000000000000ABCD"));
    TItemTable grid;
    QVERIFY(LoadGridFromFile(grid, file("grid.db")).ok());
    QCOMPARE(grid.RowCount(), 2);
}

void TestPersistence::crashDuringSaveKeepsOldFile_data() {
    QTest::addColumn<bool>("killed");
    QTest::newRow("the process dies while writing") << true;
    QTest::newRow("the write fails (disk full)") << false;
}

void TestPersistence::crashDuringSaveKeepsOldFile() {
    QFETCH(bool, killed);
    // A table larger than the file size the child process may write, and large enough that its
    // save takes a while.
    TItemTable big;
    // The killed case uses 600 rows of 16000-character pages, since "页面0 " is 4 characters
    // repeated 4000 times. The other case uses 40 rows of 1600.
    for (int i = 0; i < (killed ? 600 : 40); ++i)
        big.AppendRow([i, killed](TRowWriter& row) {
            row.SetCell(ColHtml, QString("页面%1 ").arg(i).repeated(killed ? 4000 : 400));
        });
    // The saved file is the old file that must survive.
    QVERIFY(SaveGridToFile(big, file("grid.db")).ok());
    const QByteArray before = readFile(file("grid.db"));
    QVERIFY(before.size() > 200 * 1024);
    QProcess cli;
    if (killed) {
        // Killed once it has written a megabyte of the new file (its temporary file may have no
        // name, so the bytes it wrote tell).
        cli.start(QStringLiteral(TOVREL_CLI_PATH), {"--workdir", m_env->Dir(), "select", "all"});
        QVERIFY(cli.waitForStarted());
        bool caught = false;
        // wchar in /proc/<pid>/io counts every byte the process has written so far.
        QFile io(QStringLiteral("/proc/%1/io").arg(cli.processId()));
        while (!caught && !cli.waitForFinished(0)) {
            if (io.open(QIODevice::ReadOnly)) {
                for (const QByteArray& line : io.readAll().split('\n'))
                    if (line.startsWith("wchar:") && line.mid(6).trimmed().toLongLong() > (1 << 20))
                        caught = true;
                io.close();
            }
            if (caught)
                ::kill(pid_t(cli.processId()), SIGKILL);
            else
                QThread::usleep(200);
        }
        QVERIFY2(caught, "the save ended before it could be interrupted");
        QVERIFY(cli.waitForFinished(30000));
        // A crash exit shows that the kill, not the end of the save, stopped the process.
        QCOMPARE(cli.exitStatus(), QProcess::CrashExit);
    } else {
        // The shell ignores SIGXFSZ and sets a file-size limit of 100 blocks, then execs the
        // program. $0 is the program's path and $1 the folder.
        cli.start("/bin/sh", {"-c", "trap '' XFSZ; ulimit -f 100; exec \"$0\" --workdir \"$1\" select all",
                              QStringLiteral(TOVREL_CLI_PATH), m_env->Dir()});
        QVERIFY(cli.waitForFinished(30000));
        // The error output names grid.db.
        QVERIFY(cli.readAllStandardError().contains("grid.db"));
    }
    // Either way the old file is unchanged and still loads with every row.
    QCOMPARE(readFile(file("grid.db")), before);
    TItemTable loaded;
    QVERIFY(LoadGridFromFile(loaded, file("grid.db")).ok());
    QCOMPARE(loaded.RowCount(), big.RowCount());
}

void TestPersistence::damagedStateFiles_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("keptAside");
    // Fourteen rows cover the two enciphered files.
    for (const char* name : {"grid.db", "listnew"})
        for (const char* kind :
             {"empty", "random", "truncated", "other key", "fifo", "directory", "device link"})
            QTest::addRow("%s, %s", name, kind) << QString(name) << QString(kind) << true;
    // The settings file is plain text: whatever it holds is read for what it is worth.
    QTest::addRow("setting.ini, random") << "setting.ini"
                                         << "random" << false;
    // The settings file is kept aside only when it is no regular file. With the random row this
    // makes 18 rows in all.
    for (const char* kind : {"fifo", "directory", "device link"})
        QTest::addRow("setting.ini, %s", kind) << "setting.ini" << QString(kind) << true;
}

void TestPersistence::damagedStateFiles() {
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(bool, keptAside);
    // What the program itself would have written there.
    TItemTable table;
    table.AppendRow([](TRowWriter& row) { row.SetCell(ColTitle, "宝贝"); });
    TLinkList links;
    links.Replace({"http://item.taobao.com/item.htm?id=1", "http://item.taobao.com/item.htm?id=2"});
    // The save runs only for the file the row names.
    QVERIFY(name != "grid.db" || SaveGridToFile(table, file(name)).ok());
    QVERIFY(name != "listnew" || SaveLinkListToFile(links, file(name)).ok());
    const QByteArray good = readFile(file(name));
    QByteArray content;
    if (kind == "random") {
        QRandomGenerator random(7);
        for (int i = 0; i < 4000; ++i)
            content += char(random.bounded(256));
    } else if (kind == "truncated") {
        // Cutting 32 hex digits removes exactly one block.
        content = good.left(good.size() - 32);
    } else if (kind == "other key") {
        // The grid's plaintext comes from decipherGrid, and the list's from DecryptText. Both are
        // enciphered again under another key.
        const QByteArray plain =
            name == "grid.db" ? TAnsi::Encode(decipherGrid(file(name))) : *DecryptText(good, LinkListKey, 0);
        content = EncryptText(plain, "wxyz", 0);
    }
    // The file is removed first, so the fifo, folder or link can take its place.
    QFile::remove(file(name));
    if (kind == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(file(name)).constData(), 0600), 0);
    else if (kind == "directory")
        QVERIFY(QDir(m_env->Dir()).mkdir(name));
    else if (kind == "device link")
        QVERIFY(QFile::link("/dev/zero", file(name)));
    else
        writeFile(file(name), content);

    TAppCore core;
    QSignalSpy messages(&core, &TAppCore::messageShown);
    QVERIFY(core.Startup().ok()); // never blocks, never ends the program
    // Whichever file was damaged, the start gives a caption-only table and an empty list.
    QCOMPARE(core.Table()->RowCount(), 1);
    QCOMPARE(core.Links()->Count(), 0);
    QCOMPARE(PathTaken(file(name + ".bad")), keptAside);
    QCOMPARE(messages.size(), keptAside ? 1 : 0);
    if (!keptAside)
        return;
    QVERIFY2(messages[0][0].toString().contains(name) && messages[0][0].toString().contains(name + ".bad"),
             qPrintable(messages[0][0].toString()));
    // For regular files, the .bad copy holds exactly the damaged bytes.
    if (kind != "fifo" && kind != "directory" && kind != "device link")
        QCOMPARE(readFile(file(name + ".bad")), content);
    // The next save writes a sound file in its place and leaves the copy alone.
    core.Table()->AppendRow([](TRowWriter& row) { row.SetCell(ColTitle, "新"); });
    core.Links()->Append("http://item.taobao.com/item.htm?id=3");
    core.UpdateChoices([](TChoices& c) { c.WatermarkText = "店"; });
    QVERIFY(core.State().Save().ok());
    // The new file is a regular one, even where a fifo, folder or link stood.
    QVERIFY(QFileInfo(file(name)).isFile());
    QVERIFY(PathTaken(file(name + ".bad")));
}

void TestPersistence::damagedCopiesAreAllKept() {
    for (const QByteArray& content :
         {QByteArray("first damaged"), QByteArray("second damaged"), QByteArray("third")}) {
        writeFile(file("grid.db"), content);
        // Each core ends with its loop pass, before the next damaged content is written.
        TAppCore core;
        QVERIFY(core.Startup().ok());
    }
    QCOMPARE(readFile(file("grid.db.bad")), QByteArray("first damaged"));
    QCOMPARE(readFile(file("grid.db.bad.1")), QByteArray("second damaged"));
    // Each damaged file goes to the next free name: .bad, then .bad.1, then .bad.2. No earlier
    // copy is overwritten.
    QCOMPARE(readFile(file("grid.db.bad.2")), QByteArray("third"));
}

void TestPersistence::fileThatCannotBeKeptAsideIsNeverOverwritten() {
    // A working folder whose path is so long that "grid.db" can be named in it but "grid.db.bad"
    // cannot: renaming the damaged file fails (even for the superuser, who may rename anything).
    QString folder = m_env->Dir();
    // With this folder length, "/grid.db" makes 4095 characters, and ".bad" adds 4 more.
    const int wanted = 4087; // "/grid.db" reaches the 4095 characters a path may have; ".bad" passes them
    while (folder.size() < wanted)
        folder += "/" + QString(std::min<qsizetype>(200, wanted - folder.size() - 1), QChar('d'));
    QCOMPARE(folder.size(), wanted);
    QVERIFY(QDir().mkpath(folder));
    TPaths::SetWorkDir(folder);
    const QString grid = folder + "/grid.db";
    writeFile(grid, "damaged beyond reading");
    {
        TAppCore core;
        QSignalSpy messages(&core, &TAppCore::messageShown);
        QVERIFY(core.Startup().ok());
        QStringList shown;
        for (const auto& args : messages)
            shown.append(args[0].toString());
        QVERIFY2(shown.join('|').contains("本次运行不会保存宝贝表格"), qPrintable(shown.join('|')));
        core.Table()->AppendRow([](TRowWriter& row) { row.SetCell(ColTitle, "新"); });
        const TStatus saved = core.State().Save();
        // The save is refused, because the damaged file could not be moved aside.
        QVERIFY(!saved);
        QVERIFY(saved.error().Detail.contains("宝贝表格没有保存"));
    }
    QCOMPARE(readFile(grid), QByteArray("damaged beyond reading"));
    // The program's work folder is pointed back at the environment's folder, so later code does
    // not use this deep folder.
    TPaths::SetWorkDir(m_env->Dir());
}

void TestPersistence::deeplyNestedGridIsDamaged() {
    // 200000 nested brackets follow a valid caption element.
    const QByteArray json = "[{\"0\":\"a\"}," + QByteArray(200000, '[') + QByteArray(200000, ']') + "]";
    writeFile(file("grid.db"), EncryptText(json, GridKey, 0));
    TItemTable grid;
    const TStatus loaded = LoadGridFromFile(grid, file("grid.db"));
    QCOMPARE(loaded.error().Code, TErrc::Damaged);
    // The load reports Damaged, and the table keeps only its caption row.
    QCOMPARE(grid.RowCount(), 1);
}

void TestPersistence::settingsWithByteOrderMark_data() {
    QTest::addColumn<QByteArray>("bom");
    QTest::addColumn<QString>("codec");
    QTest::newRow("UTF-8") << QByteArray("\xEF\xBB\xBF") << "UTF-8";
    QTest::newRow("UTF-16") << QByteArray("\xFF\xFE") << "UTF-16LE";
}

void TestPersistence::settingsWithByteOrderMark() {
    QFETCH(QByteArray, bom);
    QFETCH(QString, codec);
    QStringEncoder encoder(codec.toLatin1().constData());
    const QString text = "[select]\r\nshoptype=2\r\nlinkstr=http://店.example\r\npicstr=小店\r\n";
    // The mark is prepended by hand, because the encoder writes none by default.
    writeFile(file("setting.ini"), bom + QByteArray(encoder.encode(text)));
    TChoices c;
    ReadSettings(c, file("setting.ini"));
    QCOMPARE(c.DataSource, 2);
    QCOMPARE(c.LinkText, "http://店.example");
    QCOMPARE(c.WatermarkText, "小店");
    // Written back in its own encoding, with one [select] section.
    c.WatermarkText = "大店";
    QVERIFY(WriteSettings(c, file("setting.ini")).ok());
    const QByteArray written = readFile(file("setting.ini"));
    // The rewrite keeps the mark and the encoding it came with.
    QVERIFY(written.startsWith(bom));
    QStringDecoder decoder(codec.toLatin1().constData());
    const QString back = decoder.decode(written.mid(bom.size()));
    // The change goes into the existing section rather than a second one.
    QCOMPARE(back.count("[select]"), 1);
    QVERIFY(back.contains("picstr=大店"));
    TChoices again;
    ReadSettings(again, file("setting.ini"));
    QCOMPARE(again.WatermarkText, "大店");
}

void TestPersistence::busyCacheIsNotDamaged() {
    TPageCache cache(file("DB.MDB"), "AA-BB-CC-DD-EE-FF");
    QVERIFY(cache.initializeDB().ok());
    insertEntry(file("DB.MDB"), "kept", QDateTime::currentDateTime());
    {
        // Another process holds the store for longer than a start-up waits.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "test-busy");
        db.setDatabaseName(file("DB.MDB"));
        QVERIFY(db.open());
        QSqlQuery q(db);
        // An exclusive transaction in another connection keeps the store busy during the start
        // below.
        QVERIFY(q.exec("begin exclusive"));
        TPageCache again(file("DB.MDB"), "AA-BB-CC-DD-EE-FF");
        // A busy store still lets the start succeed, and it is not moved aside as damaged.
        QVERIFY(again.initializeDB().ok());
        QVERIFY(!QFile::exists(file("DB.MDB.bad")));
        QVERIFY(q.exec("rollback"));
        db.close();
    }
    QSqlDatabase::removeDatabase("test-busy");
    // After the rollback, the entry inserted before is still there.
    QCOMPARE(storedUrls(file("DB.MDB")), QStringList{"kept"});
}

void TestPersistence::fullDiskKeepsSmallFiles() {
    // The real program with a file size limit of zero: every write fails at its last flush.
    auto cli = [this](const QStringList& args, const QString& limit) {
        QProcess p;
        // The shell ignores SIGXFSZ and sets the given limit. It then takes the folder from $1,
        // shifts it off, and passes the remaining arguments to the program.
        p.start("/bin/sh", QStringList{"-c",
                                       "trap '' XFSZ; ulimit -f " + limit +
                                           "; d=$1; shift; exec \"$0\" --workdir \"$d\" \"$@\"",
                                       QStringLiteral(TOVREL_CLI_PATH), m_env->Dir()} +
                               args);
        p.waitForFinished(30000);
        return std::pair<int, QString>{p.exitCode(), QString::fromUtf8(p.readAllStandardError())};
    };
    // Without a limit, both commands succeed and write listnew and setting.ini.
    QCOMPARE(cli({"add", "http://item.taobao.com/item.htm?id=1"}, "unlimited").first, 0);
    QCOMPARE(cli({"watermark-text", "小店"}, "unlimited").first, 0);
    const QByteArray list = readFile(file("listnew"));
    const QByteArray settings = readFile(file("setting.ini"));
    QVERIFY(!list.isEmpty() && !settings.isEmpty());
    for (const QStringList& args : {QStringList{"add", "http://item.taobao.com/item.htm?id=2"},
                                    QStringList{"watermark-text", "大店"}}) {
        const auto [status, err] = cli(args, "0");
        // With a limit of 0, each command ends with exit code 1 and prints the system's reason.
        QCOMPARE(status, 1);
        QVERIFY2(err.contains("File too large"), qPrintable(err)); // the system's reason
        // Both files keep the bytes they had before.
        QCOMPARE(readFile(file("listnew")), list);
        QCOMPARE(readFile(file("setting.ini")), settings);
    }
}

void TestPersistence::locksWithoutALiveHolder_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("takenOver");
    QTest::newRow("an empty lock file left long ago") << "empty" << true;
    QTest::newRow("an empty lock file just made") << "fresh empty" << false;
    QTest::newRow("garbage") << "garbage" << true;
    QTest::newRow("process number 0") << "zero" << true;
    QTest::newRow("a process that has ended") << "ended" << true;
    QTest::newRow("a number given to a later process") << "reused" << true;
    QTest::newRow("an empty folder") << "folder" << true;
    QTest::newRow("a link to nowhere") << "link" << true;
    QTest::newRow("a live holder") << "live" << false;
}

void TestPersistence::locksWithoutALiveHolder() {
    QFETCH(QString, kind);
    QFETCH(bool, takenOver);
    const QString lock = file("tovrel.lock");
    const QByteArray host = QSysInfo::machineHostName().toUtf8();
    QProcess other;
    // The holder's program name as the system knows it ("sleep" stands in for a running Tovrel).
    auto lockOf = [&host](qint64 pid) { return QByteArray::number(pid) + "\nsleep\n" + host + "\n"; };
    if (kind == "empty" || kind == "fresh empty") {
        writeFile(lock, "");
        // A process that made it a minute ago and died before writing its number.
        QFile f(lock);
        QVERIFY(f.open(QIODevice::ReadWrite));
        // Only the "empty" row dates the file a minute back; "fresh empty" keeps the current time.
        if (kind == "empty")
            QVERIFY(
                f.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
    } else if (kind == "garbage") {
        writeFile(lock, "\x01\x02 not a lock at all");
    } else if (kind == "zero") {
        writeFile(lock, lockOf(0));
    } else if (kind == "ended" || kind == "reused" || kind == "live") {
        other.start("sleep", {"30"});
        QVERIFY(other.waitForStarted());
        // The lock holds the live process's number.
        writeFile(lock, lockOf(other.processId()));
        if (kind == "ended") {
            // Killing and waiting leaves a number that no running process holds.
            other.kill();
            QVERIFY(other.waitForFinished(5000));
        }
        if (kind == "reused") {
            // The lock was written an hour before its process started.
            QFile f(lock);
            QVERIFY(f.open(QIODevice::ReadWrite));
            // An hour-old lock cannot belong to a process started just now, so the number counts
            // as reused.
            QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                                  QFileDevice::FileModificationTime));
        }
    } else if (kind == "folder") {
        QVERIFY(QDir().mkpath(lock));
    } else if (kind == "link") {
        // A link to a file that does not exist.
        QVERIFY(QFile::link(file("nowhere"), lock));
    }
    TAppCore core;
    // Lock succeeds exactly in the rows marked takenOver.
    const TStatus locked = core.State().Lock();
    QCOMPARE(locked.ok(), takenOver);
    if (takenOver) {
        QVERIFY(QFileInfo(lock).isFile());
        // A taken-over lock is a regular file whose first line is this process's number.
        QVERIFY(readFile(lock).startsWith(QByteArray::number(QCoreApplication::applicationPid()) + "\n"));
    } else if (kind == "fresh empty") {
        // Its process is writing its number into it.
        QCOMPARE(locked.error().Code, TErrc::Locked);
        QVERIFY2(core.State().BusyMessage().contains(QStringLiteral("另一个程序")),
                 qPrintable(core.State().BusyMessage()));
        // A fresh empty lock is left untouched, and the message names no process.
        QCOMPARE(readFile(lock), QByteArray());
    } else {
        QCOMPARE(locked.error().Code, TErrc::Locked);
        QVERIFY2(core.State().BusyMessage().contains(QString::number(other.processId())),
                 qPrintable(core.State().BusyMessage()));
        // With a live holder, the lock is unchanged and the message carries the holder's number.
        QCOMPARE(readFile(lock), lockOf(other.processId()));
    }
    // Kills the sleep process if it is still running, so it does not outlive the test.
    if (other.state() != QProcess::NotRunning) {
        other.kill();
        other.waitForFinished(5000);
    }
}

void TestPersistence::oneHolderWhenManyStartAtOnce_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("holders"); // of the processes that start at once
    QTest::newRow("no lock") << "none" << 1;
    QTest::newRow("a dead process's lock") << "stale" << 1;
    QTest::newRow("an empty lock left long ago") << "old empty" << 1;
    QTest::newRow("an empty lock just made") << "fresh empty" << 0;
}

void TestPersistence::oneHolderWhenManyStartAtOnce() {
    QFETCH(QString, kind);
    QFETCH(int, holders);
    // Twelve trials, each with six processes starting against the same folder.
    constexpr int Trials = 12, Starters = 6;
    for (int trial = 0; trial < Trials; ++trial) {
        QTemporaryDir folder;
        const QString lock = folder.filePath("tovrel.lock");
        if (kind == "stale") {
            QProcess ended;
            // true exits at once, so its number belongs to no live process when the lock is
            // written.
            ended.start("true", {});
            QVERIFY(ended.waitForFinished(5000));
            writeFile(lock, QByteArray::number(ended.processId()) + "\nTovrel\n" +
                                QSysInfo::machineHostName().toUtf8() + "\n");
        } else if (kind == "old empty" || kind == "fresh empty") {
            writeFile(lock, "");
            if (kind == "old empty") {
                QFile f(lock);
                QVERIFY(f.open(QIODevice::ReadWrite));
                QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(-60),
                                      QFileDevice::FileModificationTime));
            }
        }
        std::vector<std::unique_ptr<QProcess>> starters;
        for (int i = 0; i < Starters; ++i) {
            starters.push_back(std::make_unique<QProcess>());
            // Each starter gets the folder as its only argument.
            starters.back()->start(TOVREL_LOCK_HOLDER, {folder.path()});
        }
        for (auto& p : starters)
            QVERIFY(p->waitForStarted(5000));
        // The GO file is written only after every starter is running.
        writeFile(folder.filePath("GO"), "");
        int held = 0;
        for (auto& p : starters) {
            // Each starter prints a line, "held" or "refused".
            while (!p->canReadLine())
                QVERIFY2(p->waitForReadyRead(15000), "a starter did not say whether it took the folder");
            const QByteArray said = p->readLine().trimmed();
            QVERIFY2(said == "held" || said == "refused", said.constData());
            held += said == "held";
        }
        for (auto& p : starters) {
            // Standard input is closed before waiting for each starter to end.
            p->closeWriteChannel();
            QVERIFY(p->waitForFinished(5000));
        }
        // Exactly one starter takes the lock in every trial, or none when the lock is empty and
        // fresh.
        QVERIFY2(held == holders, qPrintable(QStringLiteral("trial %1: %2 holders").arg(trial).arg(held)));
    }
}

void TestPersistence::lockThatCannotBeRemovedIsNamed() {
    // A folder with something in it in the lock's place: nothing is removed, and the message says
    // which file it is and what to do.
    const QString lock = file("tovrel.lock");
    // A file inside the folder means it cannot be removed as an empty one.
    QVERIFY(QDir().mkpath(lock + "/inside"));
    TAppCore core;
    const TStatus locked = core.State().Lock();
    QVERIFY(!locked.ok());
    QCOMPARE(locked.error().Code, TErrc::Locked);
    const QString message = core.State().BusyMessage();
    // The message gives the path in native form and the instruction to delete it.
    QVERIFY2(message.contains(QDir::toNativeSeparators(lock)) && message.contains("请删除这个文件后再试"),
             qPrintable(message));
    // The folder and its contents are still there.
    QVERIFY(QDir(lock + "/inside").exists());
}

// Runs every test slot with a QCoreApplication, since no GUI is needed.
QTEST_GUILESS_MAIN(TestPersistence)
#include "test_persistence.moc"
