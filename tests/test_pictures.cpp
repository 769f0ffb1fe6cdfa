// The watermark, the per-item picture download and the export's package pictures.

#include "exportedcsv.h"
#include "marketsim.h"
#include "testenv.h"
#include "testfiles.h"

#include "app/appcore.h"
#include "app/jobkinds.h"
#include "base/cipher.h"
#include "export/csvexport.h"
#include "pictures/picturedownload.h"
#include "pictures/watermark.h"
#include "platform/paths.h"
#include "table/itemtable.h"
#include "web/httpclient.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A 1 × 1 GIF.
const QByteArray
    Gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00,"
        "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
        43);

// Serialises the image into memory through a QBuffer over `bytes`, so tests get the exact bytes a
// server would send or DrawWatermark would read. `format` picks the Qt encoder. The result of save
// is not checked: if encoding fails, the caller gets whatever the buffer holds, which may be
// nothing.
QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Uses Format_ARGB32 so that a fill with Qt::transparent keeps alpha 0. The transparency tests
// depend on this; an RGB32 image would lose the alpha.
QImage solid(int w, int h, QColor colour) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

// The columns and rows whose pixels differ from the background's red channel.
QRect inkBox(const QImage& canvas, int background) {
    // Starts with an inverted box, left at the width and right at -1, so the first inked pixel
    // sets all four edges. If no pixel differs from the background, the rectangle built below runs
    // from (width, height) to (-1, -1). It is then invalid, which callers test with isValid.
    int left = canvas.width(), right = -1, top = canvas.height(), bottom = -1;
    for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x)
            if (qAbs(qRed(canvas.pixel(x, y)) - background) > 8) {
                // Only the red channel is compared. A difference of up to 8 still counts as
                // background, so faintly blended edge pixels stay outside the box.
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    // A QRect made from two corners includes both of them. A single inked pixel at (5, 7) gives a
    // 1 × 1 box, and right() is the last inked column, not one past it.
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

} // namespace

// A Qt Test class: each private slot is one test, run in declaration order. A slot ending in _data
// feeds rows to the test of the same name. init and cleanup run around every test, so no test sees
// another's table, files or simulator routes.
class TestPictures : public QObject {
    Q_OBJECT
  private slots:
    // Runs before each test.
    void init();
    // Runs after each test.
    void cleanup();

    void fontIsArialOrItsTwin();
    void textIsCentredAndShadowed();
    void brushColoursBlend();
    void transparentPictureComesOutBlack();
    // Each row gives a file name, the leading bytes expected in the written file, and whether
    // transparency survives.
    void watermarkKeepsTheNamesFormat_data();
    void watermarkKeepsTheNamesFormat();
    void unreadableBytesAreRefused();
    void savePictureWithAndWithoutWatermark();
    void md5Text();
    // Rows of address, title, price text, position and the expected path.
    void picturePath_data();
    void picturePath();

    void downloadNamesAndLocalDescription();
    void downloadKeepsTheEditedDescription();
    void secondDownloadRedoesTheWatermark();
    void titlePriceNaming();
    void failedPicturesKeepTheirAddress();
    void hostileTitleStaysInItsFolder();
    void errorPagesAreNoPictures();
    void sameTitlesGetFoldersOfTheirOwn();
    void unwritableFolderIsReported();
    void noRowSelected();
    void rowDeletedDuringDownload();

    void exportPictureField();
    void exportWithoutMainPictures();
    // Rows of the written address, whether the full-size form is wanted, and the address expected
    // to be fetched.
    void pictureFetchAddresses_data();
    void pictureFetchAddresses();
    void downloadTakesEveryAddressForm();
    void exportTakesEveryAddressForm();

  private:
    // Owns the simulator, the core and the scratch folder for one test. m_sim and m_core point
    // into it: once cleanup resets it, they dangle until the next init sets them again.
    std::unique_ptr<TTestEnvironment> m_env;
    TMarketSim* m_sim = nullptr;
    TAppCore* m_core = nullptr;
    // Appends one item row and returns its index. The default price "99.00" is what the
    // title-and-price file names in the tests contain.
    int addRow(const QString& title, const QString& description, const QString& watermark = QString(),
               const QString& price = "99.00");
    // Runs the picture download into `folder` and returns the item folders it made.
    QStringList downloadPictures(const QString& folder);
    // Runs an export into `job`'s files.
    void runExport(const TExportJob& job);
};

// The spy is made before the job starts, so a jobFinished emitted early is still caught. If the
// job won't start or takes more than 30 s, a one-element list with a message comes back instead of
// folders. A caller's QCOMPARE then fails and shows that message. Argument 1 of the signal is the
// TJobResult; its Produced list holds the item folders made.
QStringList TestPictures::downloadPictures(const QString& folder) {
    QSignalSpy finished(m_core, &TAppCore::jobFinished);
    if (!m_core->StartPictureDownload(folder) || !finished.wait(30000))
        return {"the download did not run"};
    return finished.first()[1].value<TJobResult>().Produced;
}

// Waits up to 30 s for jobFinished. A failed QVERIFY here returns from this helper only.
void TestPictures::runExport(const TExportJob& job) {
    QSignalSpy finished(m_core, &TAppCore::jobFinished);
    QVERIFY(m_core->StartExport(job));
    QVERIFY(finished.wait(30000));
}

void TestPictures::cleanup() {
    // Destroys the environment, with its core, simulator and files, so the next test starts fresh.
    m_env.reset();
}

void TestPictures::init() {
    // A new environment per test; the raw pointers below are taken from it.
    m_env = std::make_unique<TTestEnvironment>();
    qputenv("no_proxy", "127.0.0.1"); // so a refused address stays refused
    m_sim = &m_env->Sim();
    m_core = &m_env->Core();
}

int TestPictures::addRow(const QString& title, const QString& description, const QString& watermark,
                         const QString& price) {
    // AppendRow hands a writer to the callback and returns the new row's index. ColDetail holds
    // the page's description, which the picture download starts from when no local description is
    // set.
    return m_core->Table()->AppendRow([&](TRowWriter& row) {
        row.SetCell(ColTitle, title);
        row.SetCell(ColPrice, price);
        row.SetCell(ColDetail, description);
        row.SetCell(ColWatermark, watermark);
    });
}

// Checks that the font lookup resolves a bold 24-pixel font with these two families to one of
// them. On failure, the family actually chosen is printed.
void TestPictures::fontIsArialOrItsTwin() {
    QFont font;
    font.setFamilies({"Arial", "Liberation Sans"});
    font.setPixelSize(24);
    font.setBold(true);
    const QString family = QFontInfo(font).family();
    QVERIFY2(family == "Arial" || family == "Liberation Sans", qPrintable(family));
}

void TestPictures::textIsCentredAndShadowed() {
    // White text on black shows only the text; black shadow on white shows only the shadow.
    const QImage onBlack = WatermarkCanvas("HIH", solid(401, 60, Qt::black));
    // The same text drawn over white, where only the dark shadow differs from the background.
    const QImage onWhite = WatermarkCanvas("HIH", solid(401, 60, Qt::white));
    // Against background 0, only the light text counts as ink. Against 255 in the next line, only
    // the shadow does.
    const QRect text = inkBox(onBlack, 0);
    const QRect shadow = inkBox(onWhite, 255);
    QVERIFY(text.isValid() && shadow.isValid());
    // right() is inclusive, hence the +1. On a 401-pixel-wide canvas the true middle is 200.5. For
    // example, ink from column 180 to 220 gives (180 + 221) / 2 = 200.5.
    const double centre = (text.left() + text.right() + 1) / 2.0;
    QVERIFY2(qAbs(centre - 200.5) <= 1.0, qPrintable(QString::number(centre)));
    // The shadow is the text moved one pixel right and one pixel down, with the same outline size.
    QCOMPARE(shadow.left() - text.left(), 1);
    QCOMPARE(shadow.top() - text.top(), 1);
    QCOMPARE(shadow.size(), text.size());
    // The line's top is at y = 26: the capital letters start a few pixels below it.
    QVERIFY(text.top() > 26 && text.top() < 26 + 12);
    QCOMPARE(onBlack.dotsPerMeterX(), 2835); // 72 dots per inch
}

// Checks the text and shadow brushes' opacity by looking at the brightest and darkest red values
// on a mid-grey canvas.
void TestPictures::brushColoursBlend() {
    // Over grey 128: text alone gives 0.6·255 + 0.4·128 = 204, shadow alone 0.4·128 = 51.
    const QImage canvas = WatermarkCanvas("HHHH", solid(200, 60, QColor(128, 128, 128)));
    // Starts from the opposite extremes, so the first pixel sets both values.
    int brightest = 0, darkest = 255;
    for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x) {
            brightest = std::max(brightest, qRed(canvas.pixel(x, y)));
            darkest = std::min(darkest, qRed(canvas.pixel(x, y)));
        }
    // A tolerance of 3 allows for rounding and anti-aliasing when the brushes blend.
    QVERIFY2(qAbs(brightest - 204) <= 3, qPrintable(QString::number(brightest)));
    QVERIFY2(qAbs(darkest - 51) <= 3, qPrintable(QString::number(darkest)));
}

// A fully transparent PNG watermarked under a .jpg name: JPEG has no alpha, so the transparent
// pixels come out black.
void TestPictures::transparentPictureComesOutBlack() {
    const QString path = m_env->File("t.jpg");
    QVERIFY(DrawWatermark("水印", path, encoded(solid(80, 80, Qt::transparent), "PNG")).ok());
    const QByteArray bytes = readFile(path);
    // FF D8 is the JPEG start-of-image marker: the name's suffix, not the input format, chose the
    // encoder.
    QVERIFY(bytes.startsWith("\xFF\xD8"));
    const QImage written = QImage::fromData(bytes);
    QCOMPARE(written.size(), QSize(80, 80));
    // Pixel (3, 75) lies near the lower-left corner, away from the watermark text. Red and green
    // near zero show the background was flattened to black, not to white.
    QVERIFY(qRed(written.pixel(3, 75)) < 10 && qGreen(written.pixel(3, 75)) < 10);
}

void TestPictures::watermarkKeepsTheNamesFormat_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("magic");
    QTest::addColumn<bool>("alpha");
    QTest::newRow("png") << "p.png" << QByteArray("\x89PNG") << true;
    QTest::newRow("PNG in capitals") << "p.PNG" << QByteArray("\x89PNG") << true;
    QTest::newRow("jpg") << "p.jpg" << QByteArray("\xFF\xD8") << false;
    // A .tbi name is written as JPEG bytes, as the magic in this row shows.
    QTest::newRow("the package's tbi") << "p.tbi" << QByteArray("\xFF\xD8") << false;
    QTest::newRow("bmp") << "p.bmp" << QByteArray("BM") << false;
}

// For each row, a half-transparent PNG is watermarked under the row's name. The test then checks
// the written file's format, size, alpha and the opaque half's colour.
void TestPictures::watermarkKeepsTheNamesFormat() {
    QFETCH(QString, name);
    QFETCH(QByteArray, magic);
    QFETCH(bool, alpha);
    // A picture with a transparent half.
    QImage picture(60, 60, QImage::Format_ARGB32);
    // The right half, columns 30 to 59, stays transparent; the loop below paints columns 0 to 29
    // opaque blue.
    picture.fill(Qt::transparent);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 30; ++x)
            picture.setPixel(x, y, qRgba(0, 0, 255, 255));
    // DrawWatermark returns the path it wrote. For these suffixes it is the requested path itself;
    // the GIF case further down shows the suffix can change.
    const TResult<QString> written = DrawWatermark("水印", m_env->File(name), encoded(picture, "PNG"));
    QVERIFY(written.ok());
    QCOMPARE(*written, m_env->File(name));
    const QByteArray bytes = readFile(*written);
    QVERIFY(bytes.startsWith(magic));
    const QImage back = QImage::fromData(bytes);
    QCOMPARE(back.size(), QSize(60, 60));
    // Pixel (55, 55) is in the transparent half. Alpha 0 survives only in the PNG rows; the JPEG
    // and BMP rows expect it to be gone.
    QCOMPARE(qAlpha(back.pixel(55, 55)) == 0, alpha); // the transparent half stays so in a PNG
    // Pixel (5, 55) is in the blue half, below the centred text, so it should still be strongly
    // blue.
    QVERIFY(qBlue(back.pixel(5, 55)) > 200);
}

// Bytes that don't decode as a picture give BadReply and leave no file. A directory that doesn't
// exist gives Io, with a detail text to show the user.
void TestPictures::unreadableBytesAreRefused() {
    const auto notAPicture = DrawWatermark("x", m_env->File("n.jpg"), "<html>404</html>");
    QCOMPARE(notAPicture.error().Code, TErrc::BadReply);
    QVERIFY(!QFile::exists(m_env->File("n.jpg")));
    const auto nowhere =
        DrawWatermark("x", m_env->File("no/such/dir/n.jpg"), encoded(solid(5, 5, Qt::red), "PNG"));
    QCOMPARE(nowhere.error().Code, TErrc::Io);
    QVERIFY(!nowhere.error().Detail.isEmpty());
}

// SaveItemPicture takes a client, a reusable buffer, the watermark text, the target path and the
// address. With an empty watermark, the bytes are saved just as they arrived.
void TestPictures::savePictureWithAndWithoutWatermark() {
    TSimResponse gif;
    gif.Body = Gif;
    m_sim->Route("img.example.com", "/a.gif", gif);
    THttpClient tc;
    QByteArray buffer;
    // The plain save yields a result usable as a truth value; it is checked to be true.
    QVERIFY(SaveItemPicture(tc, buffer, "", m_env->File("plain.gif"), "http://img.example.com/a.gif"));
    QCOMPARE(readFile(m_env->File("plain.gif")), Gif);
    // A GIF cannot be written as GIF: the watermarked picture is a PNG, named .png.
    const TResult<QString> marked =
        SaveItemPicture(tc, buffer, "店", m_env->File("marked.gif"), "http://img.example.com/a.gif");
    QVERIFY(marked.ok());
    QCOMPARE(*marked, m_env->File("marked.png"));
    QVERIFY(readFile(m_env->File("marked.png")).startsWith("\x89PNG"));
    QVERIFY(!QFile::exists(m_env->File("marked.gif")));
    // Port 1 on the loopback address refuses the connection (init keeps it off any proxy), so the
    // save reports failure.
    QVERIFY(!SaveItemPicture(tc, buffer, "", m_env->File("x.gif"), "http://127.0.0.1:1/a.gif"));
}

// Md5Text returns the digest as upper-case hexadecimal.
void TestPictures::md5Text() {
    QCOMPARE(Md5Text(""), "D41D8CD98F00B204E9800998ECF8427E");
    QCOMPARE(Md5Text("abc"), "900150983CD24FB0D6963F7D28E17F72");
    // The digest covers the code page's bytes: 宝 is B1 A6.
    QCOMPARE(
        Md5Text("宝"),
        QString::fromLatin1(QCryptographicHash::hash("\xB1\xA6", QCryptographicHash::Md5).toHex().toUpper()));
    // Titles that differ only in their last character give different digests. The item folders
    // below are named by these digests.
    QVERIFY(Md5Text("连衣裙A") != Md5Text("连衣裙B"));
}

void TestPictures::picturePath_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("ex");
    QTest::addColumn<int>("n");
    QTest::addColumn<QString>("path");
    QTest::newRow("the name after the last /") << "http://i.example/a/b.jpg_310x310.jpg"
                                               << "t"
                                               << "" << 0 << "/f/b.jpg_310x310.jpg";
    // With a non-blank price, the name is title_price_position_ plus the address name's suffix
    // from its last dot: 连衣裙, 99.00 and 2 with abc.jpg give 连衣裙_99.00_2_.jpg.
    QTest::newRow("title, price, position and suffix") << "http://i.example/x/abc.jpg"
                                                       << "连衣裙"
                                                       << "99.00" << 2 << "/f/连衣裙_99.00_2_.jpg";
    // With no dot in the address name, the whole name "abc" stands as the suffix, and no dot is
    // added.
    QTest::newRow("a name without a dot is its own suffix") << "http://i.example/x/abc"
                                                            << "t"
                                                            << "1" << 0 << "/f/t_1_0_abc";
    // A price of only spaces counts as blank, so the name after the address's last slash is used
    // as it is.
    QTest::newRow("a blank price keeps the plain name") << "http://i.example/x/abc.jpg"
                                                        << "t"
                                                        << "  " << 0 << "/f/abc.jpg";
    // Each "/" in the title becomes "_", so the ".." parts stay inside the file name and can't
    // climb out of /f.
    QTest::newRow("a title that climbs out of the folder") << "http://i.example/x/abc.jpg"
                                                           << "../../evil"
                                                           << "1" << 0 << "/f/.._.._evil_1_0_.jpg";
    QTest::newRow("a title with a slash, a backslash and a colon") << "http://i.example/x/abc.jpg"
                                                                   << "13/14寸\\包:黑"
                                                                   << "1" << 0 << "/f/13_14寸_包_黑_1_0_.jpg";
    // An address name of ".." becomes "_" rather than naming the parent folder.
    QTest::newRow("an address ending in ..") << "http://i.example/x/.."
                                             << "t"
                                             << "" << 0 << "/f/_";
    // The "?" and the "|" of the query each become "_", and the rest of the query is kept in the
    // name.
    QTest::newRow("an address name with a query") << "http://i.example/x/a.jpg?size=1|2"
                                                  << "t"
                                                  << "" << 0 << "/f/a.jpg_size=1_2";
    // A 320-character title of a three-byte character is cut to 80 characters, while the price,
    // position and suffix are kept whole.
    QTest::newRow("a title too long for a name")
        << "http://i.example/x/abc.jpg" << QString(320, QChar(u'长')) << "99.00" << 1
        << "/f/" + QString(80, QChar(u'长')) + "_99.00_1_.jpg"; // 80 × 3 bytes + 13 bytes = 253
    // 300 characters plus ".jpeg" shrink to 250 plus ".jpeg", 255 bytes in all; the cut falls on
    // the name, not on the extension.
    QTest::newRow("an address name too long") << "http://i.example/x/" + QString(300, 'n') + ".jpeg"
                                              << "t"
                                              << "" << 0 << "/f/" + QString(250, 'n') + ".jpeg";
}

void TestPictures::picturePath() {
    QFETCH(QString, address);
    QFETCH(QString, title);
    QFETCH(QString, ex);
    QFETCH(int, n);
    QFETCH(QString, path);
    // Every row uses the folder "/f", so the expected paths show the file name alone after it.
    QCOMPARE(PicturePath("/f", address, title, ex, n), path);
}

// Two items: one whose description holds three fetchable pictures and one that can't be fetched,
// and one with only a link. The test checks which folders are made, the saved files, and the
// rewritten local descriptions.
void TestPictures::downloadNamesAndLocalDescription() {
    TSimResponse jpg;
    jpg.Body = encoded(solid(40, 30, Qt::blue), "JPEG");
    m_sim->Route("img.example.com", "/p/one.jpg", jpg);
    // The same picture is routed under its plain name and its sized name, so both are saved under
    // different file names.
    m_sim->Route("img.example.com", "/p/one.jpg_310x310.jpg", jpg);
    TSimResponse gif;
    gif.Body = Gif;
    m_sim->Route("img.example.com", "/p/two.gif", gif);
    // The last img is protocol-relative and its host has no route, so it stays unsaved.
    const QString description =
        "<p><a href=\"http://shop.example/item\"><img src=\"http://img.example.com/p/one.jpg\"></a>"
        "<img src=\"http://img.example.com/p/one.jpg_310x310.jpg\"><IMG "
        "SRC=\"http://img.example.com/p/two.gif\">"
        "<img src=\"//other.example/no-head.jpg\"></p>";
    const int a = addRow("连衣裙A", description);
    const int b = addRow("连衣裙B", "<p>没有图片 <a href=\"http://x.example/\">链接</a></p>");
    const QString out = m_env->File("out");
    QVERIFY(QDir().mkpath(out));
    const QStringList folders = downloadPictures(out);
    // Only the item that saved pictures is listed; its folder is named by the digest of its title.
    QCOMPARE(folders, QStringList{out + "/" + Md5Text("连衣裙A")});
    QVERIFY(
        !QFileInfo::exists(out + "/" + Md5Text("连衣裙B"))); // no empty folder for an item without pictures
    const QString folder = folders[0];
    // Without a watermark text, the GIF is kept byte for byte.
    QCOMPARE(readFile(folder + "/two.gif"), Gif);
    QVERIFY(QFile::exists(folder + "/one.jpg"));
    QVERIFY(QFile::exists(folder + "/one.jpg_310x310.jpg"));
    // The shorter address was replaced first and changed the start of the longer one too; the
    // link target is gone; the protocol-relative address that could not be fetched was not touched.
    QCOMPARE(
        m_core->Table()->Cell(ColLocalDetail, a),
        "<p><a href=\"\"><img data-web-src=\"http://img.example.com/p/one.jpg\" src=\"file://" + folder +
            "/one.jpg\"></a><img data-web-src=\"http://img.example.com/p/one.jpg_310x310.jpg\" "
            "src=\"file://" +
            folder +
            "/one.jpg_310x310.jpg\"><IMG data-web-src=\"http://img.example.com/p/two.gif\" SRC=\"file://" +
            folder +
            "/two.gif\">"
            "<img src=\"//other.example/no-head.jpg\"></p>");
    // Even an item with no pictures gets a local description, and its link target is emptied there
    // too.
    QCOMPARE(m_core->Table()->Cell(ColLocalDetail, b), "<p>没有图片 <a href=\"\">链接</a></p>");
}

// An edited local description replaces the page's own description as the download's source, for an
// item with pictures and for one without.
void TestPictures::downloadKeepsTheEditedDescription() {
    // A description edited in 编辑信息 is the one the download starts from: its pictures are
    // fetched, and its words stay, also for an item with no picture to fetch.
    TSimResponse jpg;
    jpg.Body = encoded(solid(20, 20, Qt::red), "JPEG");
    m_sim->Route("img.example.com", "/p/edited.jpg", jpg);
    m_sim->Route("img.example.com", "/p/original.jpg", jpg);
    const int a = addRow("编辑过A", "<p>原来的描述<img src=\"http://img.example.com/p/original.jpg\"></p>");
    const int b = addRow("编辑过B", "<p>原来的描述B</p>");
    TItemEdit edit;
    edit.LocalDetail = QString("<p>改过的描述<img src=\"http://img.example.com/p/edited.jpg\"></p>");
    // Edits are addressed by the row's id, taken from the row index through Items().
    QVERIFY(m_core->EditItemById(m_core->Items().RowId(a), edit));
    edit.LocalDetail = QString("<p>改过的描述B</p>");
    QVERIFY(m_core->EditItemById(m_core->Items().RowId(b), edit));
    const QString out = m_env->File("out");
    QVERIFY(QDir().mkpath(out));
    const QStringList folders = downloadPictures(out);
    QCOMPARE(folders, QStringList{out + "/" + Md5Text("编辑过A")});
    QCOMPARE(m_core->Table()->Cell(ColLocalDetail, a),
             "<p>改过的描述<img data-web-src=\"http://img.example.com/p/edited.jpg\" src=\"file://" +
                 folders[0] + "/edited.jpg\"></p>");
    QCOMPARE(m_core->Table()->Cell(ColLocalDetail, b), "<p>改过的描述B</p>");
    // The picture named only in the page's original description was never requested.
    QCOMPARE(m_sim->Count("img.example.com", "/p/original.jpg"), 0);
}

// Runs the download three times on one item, then exports it. It checks refetching, the watermark
// change, the retry of a failed picture, and that the exported description loses the data-web-src
// attributes.
void TestPictures::secondDownloadRedoesTheWatermark() {
    // The local description keeps where each saved picture came from, so a later download fetches
    // it again and watermarks it with the text of that time; a picture that failed before is tried
    // again; the package's description carries none of that bookkeeping.
    TSimResponse jpg;
    jpg.Body = encoded(solid(200, 100, Qt::white), "JPEG");
    m_sim->Route("img.example.com", "/p/a.jpg", jpg);
    // The second picture first answers with a 503 HTML page, so the first run fails it.
    m_sim->Route("img.example.com", "/p/b.jpg", TSimResponse::Text("<html>busy</html>", "UTF-8", 503));
    const int row = addRow("重下",
                           "<p><img src=\"http://img.example.com/p/a.jpg\">"
                           "<img src='http://img.example.com/p/b.jpg'></p>",
                           "小店一");
    const QString out = m_env->File("out");
    QVERIFY(QDir().mkpath(out));
    // The first folder produced is the item's folder.
    const QString folder = downloadPictures(out).first();
    const QByteArray first = readFile(folder + "/a.jpg");
    QVERIFY(!first.isEmpty());
    const QString local = "file://" + folder;
    // After the first run, a.jpg points at its file and keeps its web address in data-web-src.
    // b.jpg, which failed, is left exactly as written, single quotes and all.
    QCOMPARE(m_core->Table()->Cell(ColLocalDetail, row),
             "<p><img data-web-src=\"http://img.example.com/p/a.jpg\" src=\"" + local +
                 "/a.jpg\"><img src='http://img.example.com/p/b.jpg'></p>");

    // The second picture now answers with a real picture, so the next run can save it.
    m_sim->Route("img.example.com", "/p/b.jpg", jpg);
    // A new watermark text, so that a.jpg fetched again comes out with different bytes.
    m_core->Table()->SetCell(ColWatermark, row, "另一家店");
    QSignalSpy finished(m_core, &TAppCore::jobFinished);
    QVERIFY(m_core->StartPictureDownload(out));
    QVERIFY(finished.wait(30000));
    // Argument 1 of jobFinished is the TJobResult; both pictures count as saved this time.
    QCOMPARE(finished.first()[1].value<TJobResult>().Summary, QStringLiteral("图片 2 张已保存，0 张失败"));
    // a.jpg was requested once per run, so twice by now, although it was already saved locally.
    QCOMPARE(m_sim->Count("img.example.com", "/p/a.jpg"), 2);
    const QByteArray second = readFile(folder + "/a.jpg");
    QVERIFY(!second.isEmpty() && second != first); // the new watermark
    const QString twice = "<p><img data-web-src=\"http://img.example.com/p/a.jpg\" src=\"" + local +
                          "/a.jpg\"><img data-web-src=\"http://img.example.com/p/b.jpg\" src='" + local +
                          "/b.jpg'></p>";
    // The repaired b.jpg gets data-web-src in double quotes, while its src keeps its original
    // single quotes.
    QCOMPARE(m_core->Table()->Cell(ColLocalDetail, row), twice);
    // Once more: the same description, each picture fetched again.
    QCOMPARE(downloadPictures(out), QStringList{folder});
    QCOMPARE(m_core->Table()->Cell(ColLocalDetail, row), twice);
    QCOMPARE(m_sim->Count("img.example.com", "/p/a.jpg"), 3);

    QVERIFY(QDir().mkpath(out + "/package"));
    // ExportJobFor supplies the job's paths, including the CSV path read below.
    const TExportJob job = ExportJobFor(out + "/package");
    runExport(job);
    // The exported description keeps the local src values without data-web-src. The CSV field is
    // quoted, and each quote inside it is doubled.
    QCOMPARE(TExportedCsv::Parse(readUtf16File(job.csvPath)).Field(0, "description"),
             "\"<p><img src=\"\"" + local + "/a.jpg\"\"><img src='" + local + "/b.jpg'></p>\"");
}

// With TitleWithPrice set, files are named title_price_position_suffix. With the data source
// switched, names come from the address again.
void TestPictures::titlePriceNaming() {
    TSimResponse jpg;
    jpg.Body = encoded(solid(40, 30, Qt::blue), "JPEG");
    for (const char* name : {"/p/a.jpg", "/p/b.png", "/p/abc.jpg"})
        m_sim->Route("img.example.com", name, jpg);
    addRow("连衣裙",
           "<img src=\"http://img.example.com/p/a.jpg\"><img src=\"http://img.example.com/p/b.png\">"
           "<img src=\"http://img.example.com/p/abc.jpg\">",
           "小店");
    // Changes a choice through the core, so the download job reads it.
    m_core->UpdateChoices([](TChoices& c) { c.TitleWithPrice = true; });
    const QString out = m_env->File("out");
    QVERIFY(QDir().mkpath(out));
    const QString folder = downloadPictures(out).first();
    // Positions count from 0 in the order the pictures appear in the description, and each name
    // keeps its address's suffix.
    QCOMPARE(QDir(folder).entryList(QDir::Files, QDir::Name),
             (QStringList{"连衣裙_99.00_0_.jpg", "连衣裙_99.00_1_.png", "连衣裙_99.00_2_.jpg"}));
    // b.png was served as JPEG bytes, but the watermark re-encodes by the target name, so the file
    // is a PNG.
    QVERIFY(readFile(folder + "/连衣裙_99.00_1_.png").startsWith("\x89PNG")); // watermarked, as its name says
    // The source 拍拍 never names pictures by title and price. (The description made by the first
    // download points at the saved pictures now; without it the row starts from the page's again.)
    m_core->Table()->SetCell(ColLocalDetail, 1, QString());
    m_core->UpdateChoices([](TChoices& c) { c.DataSource = 2; });
    const QString other = m_env->File("other");
    QVERIFY(QDir().mkpath(other));
    // With the other source, names come from the address, listed here sorted by name.
    QCOMPARE(QDir(downloadPictures(other).first()).entryList(QDir::Files, QDir::Name),
             (QStringList{"a.jpg", "abc.jpg", "b.png"}));
}

// One picture's connection is refused and the other returns a 404 page. Nothing is saved, so
// nothing is made on disk and the description is not touched.
void TestPictures::failedPicturesKeepTheirAddress() {
    m_sim->Route("img.example.com", "/p/page.jpg",
                 TSimResponse::Text("<html>not found</html>", "UTF-8", 404));
    const QString description =
        "<img src=\"http://127.0.0.1:1/p/gone.jpg\"><img src=\"http://img.example.com/p/page.jpg\">";
    const int row = addRow("坏图", description, "小店");
    m_core->Table()->SetCell(ColWatermark, row, "小店");
    const QString out = m_env->File("out");
    QVERIFY(QDir().mkpath(out));
    // No picture saved: no folder is left behind, and none is named.
    QCOMPARE(downloadPictures(out), QStringList());
    // The chosen folder stays completely empty: no item folder was created ahead of time.
    QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    // With nothing saved, the local description equals the original text exactly.
    QCOMPARE(m_core->Table()->Cell(ColLocalDetail, row), description);
}

// A title made of ".." and "/" parts, with title-and-price naming on. The file stays inside the
// item's folder, and nothing appears outside it.
void TestPictures::hostileTitleStaysInItsFolder() {
    TSimResponse jpg;
    jpg.Body = encoded(solid(10, 10, Qt::blue), "JPEG");
    m_sim->Route("img.example.com", "/p/a.jpg", jpg);
    const QString description = "<img src=\"http://img.example.com/p/a.jpg\">";
    const int row = addRow("../../evil", description);
    m_core->UpdateChoices([](TChoices& c) { c.TitleWithPrice = true; });
    // Two levels deep, so a climb of two ".." parts would reach the environment's own folder,
    // which the last check looks at.
    const QString out = m_env->File("deep/out");
    QVERIFY(QDir().mkpath(out));
    const QString folder = downloadPictures(out).first();
    // The title's separators became "_": the picture is saved inside the item's folder, and
    // nothing outside it.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{".._.._evil_99.00_0_.jpg"});
    QCOMPARE(m_core->Table()->Cell(ColLocalDetail, row),
             "<img data-web-src=\"http://img.example.com/p/a.jpg\" src=\"file://" + folder +
                 "/.._.._evil_99.00_0_.jpg\">");
    // Nothing was written in the level above the output folder.
    QCOMPARE(QDir(m_env->File("deep")).entryList(QDir::Files), QStringList());
    QCOMPARE(QDir(m_env->Dir()).entryList({"*evil*"}, QDir::Files), QStringList());
}

// Four pictures, of which only the GIF is real. The test checks the progress counts, the saved
// files, the failure log, the summary and the outcome text.
void TestPictures::errorPagesAreNoPictures() {
    // A 404 page, an HTML page served under a picture's name, a redirect to an error page.
    m_sim->Route("img.example.com", "/p/gone.jpg",
                 TSimResponse::Text("<html>not found</html>", "UTF-8", 404));
    // Status 200 but an HTML body: the content, not the status, has to reject it.
    m_sim->Route("img.example.com", "/p/page.jpg", TSimResponse::Text("<html>login first</html>"));
    // The redirect leads to the 404 route above, so it fails too.
    m_sim->Route("img.example.com", "/p/moved.jpg", TSimResponse::Redirect("/p/gone.jpg"));
    TSimResponse gif;
    gif.Body = Gif;
    m_sim->Route("img.example.com", "/p/good.gif", gif);
    const QString description =
        "<img src=\"http://img.example.com/p/gone.jpg\"><img "
        "src=\"http://img.example.com/p/page.jpg\"><img src=\"http://img.example.com/p/moved.jpg\">"
        "<img src=\"http://img.example.com/p/good.gif\">";
    const int row = addRow("错误页", description); // no watermark: bytes would be kept as they came
    const QString out = m_env->File("out");
    QVERIFY(QDir().mkpath(out));
    // All three spies exist before the job starts, so no early signal is missed.
    QSignalSpy log(m_core, &TAppCore::logLine);
    QSignalSpy advanced(m_core, &TAppCore::jobAdvanced);
    QSignalSpy finished(m_core, &TAppCore::jobFinished);
    QVERIFY(m_core->StartPictureDownload(out));
    QVERIFY(finished.wait(30000));
    // Every picture counted, saved or not: from 0 of 4 to 4 of 4.
    QCOMPARE(advanced.first()[1].toLongLong(), 0);
    QCOMPARE(advanced.first()[2].toLongLong(), 4);
    QCOMPARE(advanced.last()[1].toLongLong(), 4);
    const QString folder = out + "/" + Md5Text("错误页");
    // Only the real picture was saved; none of the error bodies became a file.
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{"good.gif"});
    QCOMPARE(readFile(folder + "/good.gif"), Gif);
    // The addresses of the pictures not saved stay; the failures are logged and summed up.
    const QString local = m_core->Table()->Cell(ColLocalDetail, row);
    QVERIFY(local.contains("http://img.example.com/p/gone.jpg") &&
            local.contains("http://img.example.com/p/page.jpg"));
    QStringList logged;
    for (const auto& args : log)
        logged.append(args.first().toString());
    // One "没有保存" log line for each of the three failures.
    QCOMPARE(logged.filter("没有保存").size(), 3);
    QVERIFY(logged.join('|').contains("HTTP 404"));
    const TJobResult result = finished.first()[1].value<TJobResult>();
    // A single failed picture is enough to mark the whole job Failed.
    QCOMPARE(result.Outcome, TJobOutcome::Failed);
    QCOMPARE(result.Summary, "图片 1 张已保存，3 张失败");
    // JobOutcomeText turns the result into the shorter text for the picture kind.
    QCOMPARE(JobOutcomeText(TJobKind::Pictures, result), "完成：图片 1 张，3 张失败");
}

// Three items with one title. Those that save pictures get distinct folders: the digest, then the
// digest with "_2". The one without pictures gets none.
void TestPictures::sameTitlesGetFoldersOfTheirOwn() {
    TSimResponse jpg;
    jpg.Body = encoded(solid(10, 10, Qt::blue), "JPEG");
    m_sim->Route("img.example.com", "/a/x.jpg", jpg);
    m_sim->Route("img.example.com", "/b/x.jpg", jpg);
    addRow("同名", "<img src=\"http://img.example.com/a/x.jpg\">");
    addRow("同名", "<img src=\"http://img.example.com/b/x.jpg\">");
    addRow("同名", "<p>none</p>");
    const QString out = m_env->File("out");
    QVERIFY(QDir().mkpath(out));
    const QString base = out + "/" + Md5Text("同名");
    // The third, without pictures, gets no folder.
    QCOMPARE(downloadPictures(out), (QStringList{base, base + "_2"}));
    QVERIFY(!QFileInfo::exists(base + "_3"));
    QVERIFY(QFile::exists(base + "/x.jpg"));
    QVERIFY(QFile::exists(base + "_2/x.jpg"));
    // Row 2 is the second item, and its description points into the "_2" folder.
    QCOMPARE(m_core->Table()->Cell(ColLocalDetail, 2),
             "<img data-web-src=\"http://img.example.com/b/x.jpg\" src=\"file://" + base + "_2/x.jpg\">");
}

// The chosen folder is an existing file, so the item folder can't be made. The one picture counts
// as failed, and the job as Failed.
void TestPictures::unwritableFolderIsReported() {
    TSimResponse jpg;
    jpg.Body = encoded(solid(10, 10, Qt::blue), "JPEG");
    m_sim->Route("img.example.com", "/p/a.jpg", jpg);
    addRow("甲", "<img src=\"http://img.example.com/p/a.jpg\">");
    // A file where the chosen folder should be: nothing can be written below it.
    writeFile(m_env->File("notafolder"), "x");
    QSignalSpy finished(m_core, &TAppCore::jobFinished);
    QVERIFY(m_core->StartPictureDownload(m_env->File("notafolder")));
    QVERIFY(finished.wait(30000));
    const TJobResult result = finished.first()[1].value<TJobResult>();
    QCOMPARE(result.Outcome, TJobOutcome::Failed);
    QCOMPARE(result.Summary, "图片 0 张已保存，1 张失败");
}

// With the only row unselected, the download requests nothing and makes nothing, and the caption
// and the enabled commands are put back as they were.
void TestPictures::noRowSelected() {
    addRow("甲", "<img src=\"http://img.example.com/p/a.jpg\">");
    // An empty select cell leaves row 1 out of the job.
    m_core->Table()->SetCell(ColSelect, 1, "");
    QSignalSpy captions(m_core, &TAppCore::captionChanged);
    QSignalSpy enabled(m_core, &TAppCore::commandsEnabled);
    QCOMPARE(downloadPictures(m_env->Dir()), QStringList());
    // Argument 1 of captionChanged is the caption text: "下载中.." while running, then "下载图片" again.
    QCOMPARE(captions.first()[1].toString(), "下载中..");
    QCOMPARE(captions.last()[1].toString(), "下载图片");
    // The last commandsEnabled report turns the commands back on.
    QCOMPARE(enabled.last().first().toBool(), true);
    // No request reached the simulator.
    QCOMPARE(m_sim->Requests().size(), 0);
}

// An item is deleted while its picture is still being fetched. The remaining items still get their
// own local descriptions at their new row indexes.
void TestPictures::rowDeletedDuringDownload() {
    TSimResponse slow;
    slow.Body = encoded(solid(10, 10, Qt::blue), "JPEG");
    // Each answer waits 300 ms, so the deletion lands while the first fetch is still running.
    slow.DelayMs = 300;
    for (const char* name : {"/p/a.jpg", "/p/b.jpg", "/p/c.jpg"})
        m_sim->Route("img.example.com", name, slow);
    addRow("甲", "<img src=\"http://img.example.com/p/a.jpg\">");
    addRow("乙", "<img src=\"http://img.example.com/p/b.jpg\">");
    addRow("丙", "<img src=\"http://img.example.com/p/c.jpg\">");
    const QString out = m_env->File("out");
    QVERIFY(QDir().mkpath(out));
    QSignalSpy finished(m_core, &TAppCore::jobFinished);
    QVERIFY(m_core->StartPictureDownload(out));
    // The first item goes while its picture is still on its way.
    QVERIFY(StringGridDel(*m_core->Table(), 1));
    QVERIFY(finished.wait(30000));
    // Each remaining row received its own local description, and none received the deleted one's.
    TItemTable& grid = *m_core->Table();
    // Three rows are left after one of three items is deleted, so the item rows here are 1 and 2.
    QCOMPARE(grid.RowCount(), 3);
    QCOMPARE(grid.Cell(ColTitle, 1), "乙");
    // The item once in row 2 is now row 1, and its description points at its own folder and
    // picture.
    QCOMPARE(grid.Cell(ColLocalDetail, 1),
             "<img data-web-src=\"http://img.example.com/p/b.jpg\" src=\"file://" + out + "/" +
                 Md5Text("乙") + "/b.jpg\">");
    QCOMPARE(grid.Cell(ColTitle, 2), "丙");
    QCOMPARE(grid.Cell(ColLocalDetail, 2),
             "<img data-web-src=\"http://img.example.com/p/c.jpg\" src=\"file://" + out + "/" +
                 Md5Text("丙") + "/c.jpg\">");
}

// Exports a page with two main pictures and a sale-property picture. The test checks the CSV's
// picture field and the .tbi files written to the job's picture folder.
void TestPictures::exportPictureField() {
    TSimResponse jpg;
    jpg.Body = encoded(solid(20, 20, Qt::green), "JPEG");
    // The routes use alicdn hosts and full-size paths, while the page names taobaocdn thumbnails.
    // Only the converted addresses get an answer.
    m_sim->Route("gd1.alicdn.com", "/bao/uploaded/i1/main1.jpg", jpg);
    m_sim->Route("gd2.alicdn.com", "/bao/uploaded/i2/main2.jpg", jpg);
    m_sim->Route("gd3.alicdn.com", "/bao/uploaded/i3/red.jpg", jpg);
    const QString page =
        "<title>导出图片-淘宝网</title>"
        "<img data-src=\"http://img01.taobaocdn.com/imgextra/i1/main1.jpg_60x60.jpg\">"
        "<img data-src=\"http://img02.taobaocdn.com/imgextra/i2/main2.jpg_60x60.jpg\">"
        "<ul class=\"J_TSaleProp tb-clearfix tb-img\"><li data-value=\"1627207:28326\">"
        "<a style=\"background:url(http://img03.taobaocdn.com/imgextra/i3/red.jpg_30x30.jpg) "
        "center\"></a></li>"
        "<li data-value=\"1627207:28340\"><a>蓝</a></li></ul>"
        "<a style=\"background:url(http://outside.example/after-ul.jpg_30x30.jpg)\"></a>";
    m_core->Table()->AppendRow([&](TRowWriter& row) {
        row.SetCell(ColHtml, page);
        row.SetCell(ColWatermark, "小店");
    });
    const QString out = m_env->File("out");
    QVERIFY(QDir().mkpath(out));
    const TExportJob job = ExportJobFor(out);
    runExport(job);

    // Main pictures are named by the lower-cased digest of their fetch address. The property
    // picture in the line below keeps the upper-case digest.
    const QString main1 = Md5Text("http://gd1.alicdn.com/bao/uploaded/i1/main1.jpg").toLower();
    const QString main2 = Md5Text("http://gd2.alicdn.com/bao/uploaded/i2/main2.jpg").toLower();
    const QString red = Md5Text("http://gd3.alicdn.com/bao/uploaded/i3/red.jpg");
    const QString text = readUtf16File(job.csvPath);
    // Each entry is digest:kind:position:property|; with kind 1 for the main pictures at positions
    // 0 and 1, and kind 2 for the property picture with its data-value.
    const QString field = main1 + ":1:0:|;" + main2 + ":1:1:|;" + red + ":2:0:1627207:28326|;";
    QCOMPARE(TExportedCsv::Parse(text).Field(0, "picture"), '"' + field + '"');
    QStringList expected{main1 + ".tbi", main2 + ".tbi", red + ".tbi"};
    // Sorted, to match entryList's name order.
    expected.sort();
    QCOMPARE(QDir(job.pictureFolder).entryList(QDir::Files, QDir::Name), expected);
    // The property picture was watermarked into JPEG bytes under the .tbi name.
    QVERIFY(readFile(job.pictureFolder + "/" + red + ".tbi").startsWith("\xFF\xD8"));
}

void TestPictures::pictureFetchAddresses_data() {
    QTest::addColumn<QString>("written");
    QTest::addColumn<bool>("fullSize");
    QTest::addColumn<QString>("address");
    QTest::newRow("http") << "http://img.alicdn.com/a.jpg" << false << "http://img.alicdn.com/a.jpg";
    QTest::newRow("https") << "https://img.alicdn.com/a.jpg" << false << "https://img.alicdn.com/a.jpg";
    // A protocol-relative address gets "http:" in front.
    QTest::newRow("protocol-relative") << "//gd2.alicdn.com/a.jpg" << false << "http://gd2.alicdn.com/a.jpg";
    // The HTML entity &amp; in the written address becomes a plain "&".
    QTest::newRow("a reference inside")
        << "//img.alicdn.com/a.jpg?x=1&amp;y=2" << false << "http://img.alicdn.com/a.jpg?x=1&y=2";
    // With fullSize, the "_60x60.jpg" after the real extension is dropped.
    QTest::newRow("thumbnail, 2014 form") << "http://img01.taobaocdn.com/i1/main1.jpg_60x60.jpg" << true
                                          << "http://img01.taobaocdn.com/i1/main1.jpg";
    QTest::newRow("thumbnail, protocol-relative")
        << "//gd2.alicdn.com/imgextra/i2/1/TB2D_!!1.jpg_50x50.jpg" << true
        << "http://gd2.alicdn.com/imgextra/i2/1/TB2D_!!1.jpg";
    // A quality mark such as "q90" after the size is dropped with it.
    QTest::newRow("thumbnail with quality, Tmall")
        << "http://gi1.md.alicdn.com/bao/i1/TB1_!!0-item_pic.jpg_60x60q90.jpg" << true
        << "http://gi1.md.alicdn.com/bao/i1/TB1_!!0-item_pic.jpg";
    // The "_.webp" after the extension is dropped as well.
    QTest::newRow("webp form") << "//img.alicdn.com/a.png_.webp" << true << "http://img.alicdn.com/a.png";
    QTest::newRow("no thumbnail suffix stays whole")
        << "//img.alicdn.com/a.jpg" << true << "http://img.alicdn.com/a.jpg";
    // The "_50x50.jpg" is dropped even though the name left behind, "TB1belt_M2.SS2", has no
    // picture extension of its own.
    QTest::newRow("a name without its own extension")
        << "//gd2.alicdn.com/imgextra/i2/100/TB1belt_M2.SS2_50x50.jpg" << true
        << "http://gd2.alicdn.com/imgextra/i2/100/TB1belt_M2.SS2";
    // A size-and-quality suffix followed by "_.webp" are both removed, down to the first ".jpg".
    QTest::newRow("suffixes one after another")
        << "//img.alicdn.com/i1/O1CN01a_!!0-item_pic.jpg_430x430q90.jpg_.webp" << true
        << "http://img.alicdn.com/i1/O1CN01a_!!0-item_pic.jpg";
    // "_800x800" that doesn't follow an extension is part of the name and stays.
    QTest::newRow("a size in the name itself stays") << "//img.example.com/shop/photo_800x800.jpg" << true
                                                     << "http://img.example.com/shop/photo_800x800.jpg";
    // The dot in "v1.2" belongs to a folder, so it doesn't make "photo_800x800.jpg" a suffixed
    // name.
    QTest::newRow("a dot in the folder is no extension") << "//img.example.com/v1.2/photo_800x800.jpg" << true
                                                         << "http://img.example.com/v1.2/photo_800x800.jpg";
    // Without fullSize, a sized address is fetched exactly as written.
    QTest::newRow("the description keeps its size") << "http://img.example.com/p/one.jpg_310x310.jpg" << false
                                                    << "http://img.example.com/p/one.jpg_310x310.jpg";
}

void TestPictures::pictureFetchAddresses() {
    QFETCH(QString, written);
    QFETCH(bool, fullSize);
    QFETCH(QString, address);
    // PictureFetchAddress turns each written form into the address to request.
    QCOMPARE(PictureFetchAddress(written, fullSize), address);
}

// One description with four address forms and a data: picture. All four remote pictures are saved,
// each img gets data-web-src, and the data: picture is left alone.
void TestPictures::downloadTakesEveryAddressForm() {
    TSimResponse jpg;
    jpg.Body = encoded(solid(10, 10, Qt::blue), "JPEG");
    m_sim->Route("img.alicdn.com", "/d/plain.jpg", jpg);
    m_sim->Route("img.alicdn.com", "/d/relative.jpg", jpg);
    m_sim->Route("gd3.alicdn.com", "/d/quoted.jpg", jpg);
    // The route carries the query with its entity already decoded.
    m_sim->Route("img.alicdn.com", "/d/query.jpg?a=1&b=2", jpg);
    const QString description = "<p><img src=\"http://img.alicdn.com/d/plain.jpg\">"
                                "<img class=\"x\" src=\"//img.alicdn.com/d/relative.jpg\">"
                                "<IMG SRC = '//gd3.alicdn.com/d/quoted.jpg'>"
                                "<img src=\"//img.alicdn.com/d/query.jpg?a=1&amp;b=2\">"
                                "<img src=\"data:image/gif;base64,R0lGOD\"></p>";
    const int row = addRow("四种地址", description);
    const QString out = m_env->File("out");
    QVERIFY(QDir().mkpath(out));
    const QString folder = out + "/" + Md5Text("四种地址");
    QCOMPARE(downloadPictures(out), QStringList{folder});
    for (const char* file : {"plain.jpg", "relative.jpg", "quoted.jpg", "query.jpg?a=1&b=2"})
        QVERIFY2(QFile::exists(folder + "/" + FileNameFromText(QString::fromUtf8(file))), file);
    // Each img element names its file, and keeps the address it came from only in data-web-src.
    const QString local = m_core->Table()->Cell(ColLocalDetail, row);
    // Four data-web-src attributes: one per remote picture, none for the data: picture.
    QCOMPARE(local.count("data-web-src=\""), 4);
    // With data-web-src removed, no remote host is left in the description, while the inline data:
    // picture remains.
    const QString shown = WithoutPictureSources(local);
    QVERIFY2(!shown.contains("alicdn.com") && shown.contains("data:image/gif"), qPrintable(shown));
    QCOMPARE(local.count("file://"), 4);
}

// Export of a page in the newer layout: protocol-relative and Tmall thumbnails, sale-property
// classes in another order, and one main picture that fails.
void TestPictures::exportTakesEveryAddressForm() {
    TSimResponse jpg;
    jpg.Body = encoded(solid(20, 20, Qt::green), "JPEG");
    // (The export reads "imgextra" picture paths as "bao/uploaded" ones.)
    m_sim->Route("gd2.alicdn.com", "/bao/uploaded/i2/1/TB2_!!1.jpg", jpg);
    m_sim->Route("gi1.md.alicdn.com", "/bao/i1/TB1_!!0-item_pic.jpg", jpg);
    m_sim->Route("gd4.alicdn.com", "/bao/uploaded/i4/red.jpg", jpg);
    // The 2016+ layout: protocol-relative main pictures, the sale-property list's classes in the
    // other order; one main picture that cannot be fetched.
    const QString page =
        "<title>新版页面-淘宝网</title>"
        "<img data-src=\"//gd2.alicdn.com/imgextra/i2/1/TB2_!!1.jpg_50x50.jpg\">"
        "<img data-src=\"http://gi1.md.alicdn.com/bao/i1/TB1_!!0-item_pic.jpg_60x60q90.jpg\">"
        "<img data-src=\"//gd9.alicdn.com/gone.jpg_50x50.jpg\">"
        "<ul data-property=\"尺码\" class=\"J_TSaleProp tb-clearfix\"><li data-value=\"20509:28383\">"
        "<a><span>XL</span></a></li></ul>"
        "<ul data-property=\"颜色分类\" class=\"J_TSaleProp tb-img tb-clearfix\"><li "
        "data-value=\"1627207:28326\">"
        "<a style=\"background:url(//gd4.alicdn.com/bao/uploaded/i4/red.jpg_40x40q90.jpg) "
        "center\"></a></li></ul>";
    // Only the page HTML is set; there is no watermark, unlike the earlier export.
    m_core->Table()->AppendRow([&](TRowWriter& row) { row.SetCell(ColHtml, page); });
    const QString out = m_env->File("out");
    QVERIFY(QDir().mkpath(out));
    const TExportJob job = ExportJobFor(out);
    QSignalSpy finished(m_core, &TAppCore::jobFinished);
    QVERIFY(m_core->StartExport(job));
    QVERIFY(finished.wait(30000));
    const TJobResult result = finished.first()[1].value<TJobResult>();
    // Main pictures use the lower-cased digest and the property picture the upper-case one, as in
    // the earlier export.
    const QString first = Md5Text("http://gd2.alicdn.com/bao/uploaded/i2/1/TB2_!!1.jpg").toLower();
    const QString second = Md5Text("http://gi1.md.alicdn.com/bao/i1/TB1_!!0-item_pic.jpg").toLower();
    const QString red = Md5Text("http://gd4.alicdn.com/bao/uploaded/i4/red.jpg");
    // Only the pictures written are named; the one that failed is named in the summary.
    const QString field = first + ":1:0:|;" + second + ":1:1:|;" + red + ":2:0:1627207:28326|;";
    // Read opens the CSV file itself, where the earlier export tests parsed text read separately.
    QCOMPARE(TExportedCsv::Read(job.csvPath).Field(0, "picture"), '"' + field + '"');
    QStringList expected{first + ".tbi", second + ".tbi", red + ".tbi"};
    expected.sort();
    QCOMPARE(QDir(job.pictureFolder).entryList(QDir::Files, QDir::Name), expected);
    // The job is Failed because one picture was not saved, and the summary names its address in
    // http form.
    QCOMPARE(result.Outcome, TJobOutcome::Failed);
    QVERIFY2(result.Summary.contains("图片 1 张没有保存：http://gd9.alicdn.com/gone.jpg"),
             qPrintable(result.Summary));
}

// With NoMainPictures chosen, the export neither fetches nor names the main pictures, and the
// picture field is left empty.
void TestPictures::exportWithoutMainPictures() {
    m_core->Table()->AppendRow([&](TRowWriter& row) {
        // The second data-src holds no address at all.
        row.SetCell(ColHtml,
                    "<img data-src=\"http://img.example.com/a.jpg_60x60.jpg\"><img data-src=\"short\">");
    });
    m_core->UpdateChoices([](TChoices& c) { c.NoMainPictures = true; });
    const QString out = m_env->File("out");
    QVERIFY(QDir().mkpath(out));
    const TExportJob job = ExportJobFor(out);
    QSignalSpy log(m_core, &TAppCore::logLine);
    runExport(job);
    const QString text = readUtf16File(job.csvPath);
    // No picture written, so none named: the assistant refuses a package naming files it lacks.
    QCOMPARE(TExportedCsv::Parse(text).Field(0, "picture"), "\"\"");
    QCOMPARE(QDir(job.pictureFolder).entryList(QDir::Files), QStringList());
    // The thumbnail's full-size address was never requested.
    QCOMPARE(m_sim->Count("img.example.com", "/a.jpg"), 0);
    // No log line announces the main-picture download.
    for (const auto& args : log)
        QVERIFY(!args.first().toString().contains("正在下载商品主图"));
}

// QTEST_MAIN supplies main(), which creates the application object and runs every test slot. The
// moc include is needed because the Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(TestPictures)
#include "test_pictures.moc"
