#include "app/appcore.h"
#include "base/itemcolumns.h"
#include "gui/mainwindow.h"
#include "gui/stringgridview.h"
#include "gui/webpages.h"
#include "platform/paths.h"

#include "marketsim.h"
#include "testfiles.h"
#include "testpublisher.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <unistd.h>

namespace {

const QString Publisher = QStringLiteral("www.tovrel.example");
const QString Pages = QStringLiteral("pages.tovrel.example");
// WebEngine starts slowly on a loaded machine.
constexpr int PageTimeout = 30000;

// The window with its message boxes answered, and the steps that would leave the process or open
// another program recorded instead.
class TTestWindow : public TFrMain {
  public:
    using TFrMain::TFrMain;
    // Answers a question (caption, text); No unless told otherwise.
    std::function<QMessageBox::StandardButton(const QString&, const QString&)> answer;
    QStringList asked;
    QList<QUrl> opened;
    QList<bool> scripts; // restartNow of each update script started
    int exits = 0;

  protected:
    QMessageBox::StandardButton MessageBox(const QString& text, const QString& caption,
                                           QMessageBox::StandardButtons, QMessageBox::Icon) override {
        asked.append(caption + QStringLiteral("|") + text);
        return answer ? answer(caption, text) : QMessageBox::No;
    }
    void OpenInBrowser(const QUrl& url) override { opened.append(url); }
    TStatus WriteUpdateScript(bool restartNow) override {
        scripts.append(restartNow);
        return {};
    }
    void QuitAfterUpdate() override { ++exits; }
};

QToolButton* toolButton(TFrMain& w, const QString& caption) {
    for (QToolButton* b : w.ToolButtons)
        if (b->text() == caption)
            return b;
    return nullptr;
}

} // namespace

// The welcome and help views and the self-update as the window shows them, against a simulated
// publisher reached through http_proxy, as the real program reaches it.
class TestWebPages : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void init();
    void cleanup();
    void proxySwitches_data();
    void proxySwitches();
    void webViewsRunAsRoot();
    void usablePageAddress_data();
    void usablePageAddress();
    void welcomeLoadsWhileTheVersionQuestionWaits();
    void startAsksOnlyThePublisher();
    void builtInWelcomePage_data();
    void builtInWelcomePage();
    void helpFetchesAtEveryPress();
    void newWindowsAndScriptDialogs();
    void failedPageGivesWayToTheBuiltInOne_data();
    void failedPageGivesWayToTheBuiltInOne();
    void versionCheckOnRequest();
    void updateDownloadedAndRestarted();
    void closingDuringTheDownload();
    void failedUpdateThenUpdateAtTheEnd_data();
    void failedUpdateThenUpdateAtTheEnd();

  private:
    void writeServiceIni(const QByteArray& lines);
    TTestWindow& showWindow();
    // Publishes the test program, signed, as version 9.8.7.6 (the window's key is the test's).
    void publishSigned(TSimResponse program);
    TMarketSim m_sim;
    TTestPublisher m_publisher;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QTemporaryDir> m_install;
    std::unique_ptr<TAppCore> m_core;
    std::unique_ptr<TTestWindow> m_window;
};

void TestWebPages::initTestCase() {
    // Every request of the process, the web views' included, goes through the simulator; the
    // switches must be in place before the first view is made.
    qputenv("http_proxy", m_sim.Origin().toUtf8());
    qunsetenv("https_proxy");
    qunsetenv("HTTPS_PROXY");
    qunsetenv("no_proxy");
    qunsetenv("NO_PROXY");
    RouteWebViewsThroughProxies();
    QVERIFY(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").contains("--proxy-server=http=" + m_sim.Origin().toUtf8()));
}

void TestWebPages::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    m_install = std::make_unique<QTemporaryDir>();
    TPaths::SetWorkDir(m_dir->path());
    TPaths::SetInstallDir(m_install->path());
    writeServiceIni("");
    m_sim.ClearRequests();
    // No version file unless a test publishes one: service.ini's LatestVersion counts.
    m_sim.Route(Publisher, QStringLiteral("/Tovrel.version"), TSimResponse::Text(QString(), "UTF-8", 404));
    m_sim.Route(Publisher, QStringLiteral("/Tovrel.sig"), TSimResponse::Text(QString(), "UTF-8", 404));
    m_sim.Route(Publisher, QStringLiteral("/welcome.txt"),
                TSimResponse::Text(QStringLiteral(" \r\nhttp://pages.tovrel.example/welcome.html\r\n")));
    m_sim.Route(Publisher, QStringLiteral("/help.txt"),
                TSimResponse::Text(QStringLiteral("http://pages.tovrel.example/help.html\n")));
    m_sim.Route(Pages, QStringLiteral("/welcome.html"),
                TSimResponse::Text(QStringLiteral(
                    "<html><head><title>发布者的欢迎页</title></head><body>欢迎</body></html>")));
    m_sim.Route(Pages, QStringLiteral("/help.html"),
                TSimResponse::Text(QStringLiteral(
                    "<html><head><title>发布者的帮助页</title></head><body>帮助</body></html>")));
    m_sim.Route(Pages, QStringLiteral("/other.html"),
                TSimResponse::Text(QStringLiteral("<html><head><title>另一页</title></head></html>")));
}

void TestWebPages::cleanup() {
    m_window.reset();
    m_core.reset();
    m_dir.reset();
    m_install.reset();
    TPaths::SetInstallDir(QString());
}

void TestWebPages::writeServiceIni(const QByteArray& lines) {
    writeFile(m_dir->filePath(QStringLiteral("service.ini")),
              "[service]\nPublisherServer=http://www.tovrel.example\n" + lines);
}

TTestWindow& TestWebPages::showWindow() {
    m_core = std::make_unique<TAppCore>();
    m_core->Update().UpdateKey = m_publisher.PublicKey();
    m_window = std::make_unique<TTestWindow>(m_core.get());
    m_window->show();
    return *m_window;
}

void TestWebPages::publishSigned(TSimResponse program) {
    program.Body = FakeProgram();
    m_sim.Route(Publisher, QStringLiteral("/Tovrel"), program);
    m_sim.Route(Publisher, QStringLiteral("/Tovrel.sig"),
                TSimResponse{200, {}, m_publisher.Sign(program.Body, FakeProgramVersion)});
}

void TestWebPages::proxySwitches_data() {
    QTest::addColumn<QByteArray>("http");
    QTest::addColumn<QByteArray>("https");
    QTest::addColumn<QByteArray>("noProxy");
    QTest::addColumn<QByteArray>("switches");
    QTest::newRow("none") << QByteArray() << QByteArray() << QByteArray("localhost") << QByteArray();
    QTest::newRow("http only") << QByteArray("http://10.0.0.1:3128/") << QByteArray() << QByteArray()
                               << QByteArray("--proxy-server=http=http://10.0.0.1:3128");
    QTest::newRow("both, without scheme or port")
        << QByteArray("proxy.lan") << QByteArray("proxy.lan:8080") << QByteArray()
        << QByteArray("--proxy-server=http=http://proxy.lan:1080;"
                      "https=http://proxy.lan:8080");
    QTest::newRow("credentials left out")
        << QByteArray("http://user:secret@10.0.0.1:3128") << QByteArray() << QByteArray()
        << QByteArray("--proxy-server=http=http://10.0.0.1:3128");
    QTest::newRow("bypass list") << QByteArray("http://10.0.0.1:3128") << QByteArray()
                                 << QByteArray(" .corp.example, 127.0.0.1 ,10.0.0.0/8,*,intra")
                                 << QByteArray(
                                        "--proxy-server=http=http://10.0.0.1:3128 --proxy-bypass-list="
                                        "corp.example;*.corp.example;127.0.0.1;10.0.0.0/8;*;intra;*.intra");
}

void TestWebPages::proxySwitches() {
    QFETCH(QByteArray, http);
    QFETCH(QByteArray, https);
    QFETCH(QByteArray, noProxy);
    QFETCH(QByteArray, switches);
    QCOMPARE(ChromiumProxySwitches(http, https, noProxy), switches);
}

void TestWebPages::webViewsRunAsRoot() {
    // Chromium stops a root process at its first web view unless its sandbox is off; as root the
    // program turns it off, as anyone else it leaves it alone.
    const QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    const QByteArray disabled = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
    const auto restore = qScopeGuard([&] {
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
        if (disabled.isNull())
            qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
        else
            qputenv("QTWEBENGINE_DISABLE_SANDBOX", disabled);
    });
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--proxy-server=x");
    qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    LetWebViewsRunAsRoot();
    QCOMPARE(qgetenv("QTWEBENGINE_DISABLE_SANDBOX"), ::geteuid() == 0 ? QByteArray("1") : QByteArray());
    QCOMPARE(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"), QByteArray("--proxy-server=x"));
}

void TestWebPages::usablePageAddress_data() {
    QTest::addColumn<QString>("pointer");
    QTest::addColumn<QUrl>("address");
    QTest::newRow("http") << "http://pages.tovrel.example/welcome.html"
                          << QUrl("http://pages.tovrel.example/welcome.html");
    QTest::newRow("https with blanks around")
        << " \r\nhttps://pages.tovrel.example/a?b=1\r\n " << QUrl("https://pages.tovrel.example/a?b=1");
    QTest::newRow("failed fetch") << "error" << QUrl();
    QTest::newRow("empty") << "" << QUrl();
    QTest::newRow("an error page") << "<html><body>404 Not Found</body></html>" << QUrl();
    QTest::newRow("blank inside") << "http://pages.tovrel.example/a b" << QUrl();
    QTest::newRow("local file") << "file:///etc/passwd" << QUrl();
    QTest::newRow("script") << "javascript:alert(1)" << QUrl();
    QTest::newRow("no host") << "http:///welcome.html" << QUrl();
    QTest::newRow("longer than 2 KB") << "http://pages.tovrel.example/" + QString(2100, 'a') << QUrl();
}

void TestWebPages::usablePageAddress() {
    QFETCH(QString, pointer);
    QFETCH(QUrl, address);
    QCOMPARE(UsablePageAddress(pointer), address);
}

void TestWebPages::welcomeLoadsWhileTheVersionQuestionWaits() {
    // A newer version is published: the quiet check asks at the start, and the welcome page does
    // not wait for the answer (the question's own event loop shows it meanwhile).
    writeServiceIni("LatestVersion=9.9.9.9\n");
    bool shownWhileAsked = false;
    m_core = std::make_unique<TAppCore>();
    m_window = std::make_unique<TTestWindow>(m_core.get());
    TTestWindow& w = *m_window;
    w.answer = [&](const QString&, const QString&) {
        QDeadlineTimer deadline(PageTimeout);
        while (w.WelcomeView->title() != QStringLiteral("发布者的欢迎页") && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        shownWhileAsked = w.WelcomeView->title() == QStringLiteral("发布者的欢迎页");
        return QMessageBox::No;
    };
    w.show();
    QTRY_COMPARE_WITH_TIMEOUT(w.asked.size(), 1, PageTimeout);
    QCOMPARE(w.asked, QStringList{QStringLiteral("更新提示|检测到新版本 '9.9.9.9' 是否更新？")});
    QVERIFY(shownWhileAsked);
    // The page came through the proxy (no such host exists), on white as in a browser, though it
    // sets no background of its own.
    QCOMPARE(w.WelcomeView->url(), QUrl("http://pages.tovrel.example/welcome.html"));
    QCOMPARE(w.WelcomeView->page()->backgroundColor(), QColor(Qt::white));
    QCOMPARE(m_sim.Count(Publisher, QStringLiteral("/welcome.txt")), 1);
    QCOMPARE(m_sim.Count(Publisher, QStringLiteral("/Tovrel")), 0); // "No" downloads nothing
    QVERIFY(w.Panel6->isHidden());
    QCOMPARE(w.PageControl1->currentIndex(), 0);
    // "否" is the answer for this run: the help page's quiet check does not ask again, "检测更新" does.
    toolButton(w, QStringLiteral("帮助"))->click();
    toolButton(w, QStringLiteral("帮助"))->click();
    QCOMPARE(w.asked.size(), 1);
    w.answer = [](const QString&, const QString&) { return QMessageBox::No; };
    w.Button11->click();
    QTRY_COMPARE_WITH_TIMEOUT(w.asked.size(), 2, PageTimeout);
}

void TestWebPages::startAsksOnlyThePublisher() {
    // A start with items in the table: the publisher is asked for its version and its welcome
    // page, and nothing else is asked for (no marketplace, no page icon) until the seller acts.
    m_core = std::make_unique<TAppCore>();
    m_core->Table()->AppendRow([](TRowWriter& row) {
        row.SetCell(ColTitle, QStringLiteral("大衣"));
        row.SetCell(ColLink, QStringLiteral("http://item.taobao.com/item.htm?id=1"));
        row.SetCell(ColDetail, QStringLiteral("<p>描述</p>"));
    });
    m_window = std::make_unique<TTestWindow>(m_core.get());
    TTestWindow& w = *m_window;
    w.show();
    w.StringGrid1->SetCurrentCell(ColTitle, 1);
    QTRY_COMPARE_WITH_TIMEOUT(w.WelcomeView->title(), QStringLiteral("发布者的欢迎页"), PageTimeout);
    QTest::qWait(1500);
    QStringList asked;
    for (const TSimRequest& r : m_sim.Requests())
        asked.append(QString::fromLatin1(r.Host + r.Path));
    asked.sort();
    QCOMPARE(asked, (QStringList{"pages.tovrel.example/welcome.html", "www.tovrel.example/Tovrel.version",
                                 "www.tovrel.example/welcome.txt"}));
}

void TestWebPages::builtInWelcomePage_data() {
    QTest::addColumn<QByteArray>("serviceLines");
    QTest::addColumn<QString>("pointer"); // the pointer file's text, if served
    QTest::newRow("server unreachable") << QByteArray("PublisherServer=http://127.0.0.1:1\n") << QString();
    QTest::newRow("pointer to a local file") << QByteArray() << "file:///etc/passwd";
    QTest::newRow("pointer holds an error page") << QByteArray() << "<html>Service Unavailable</html>";
}

void TestWebPages::builtInWelcomePage() {
    QFETCH(QByteArray, serviceLines);
    QFETCH(QString, pointer);
    writeServiceIni(serviceLines);
    if (!pointer.isNull())
        m_sim.Route(Publisher, QStringLiteral("/welcome.txt"), TSimResponse::Text(pointer));
    TTestWindow& w = showWindow();
    QTRY_COMPARE_WITH_TIMEOUT(w.WelcomeView->url(), BuiltInWelcomePage(), PageTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(w.WelcomeView->title(), QStringLiteral("欢迎使用 Quelvar网店宝贝复制专家"),
                              PageTimeout);
    QVERIFY(w.asked.isEmpty()); // the running version is the latest: the quiet check says nothing
}

void TestWebPages::helpFetchesAtEveryPress() {
    TTestWindow& w = showWindow();
    QTRY_COMPARE_WITH_TIMEOUT(w.WelcomeView->title(), QStringLiteral("发布者的欢迎页"), PageTimeout);
    QToolButton* help = toolButton(w, QStringLiteral("帮助"));
    QVERIFY(help);
    help->click();
    QCOMPARE(w.PageControl1->currentWidget(), w.TabSheet5);
    QTRY_COMPARE_WITH_TIMEOUT(w.HelpView->title(), QStringLiteral("发布者的帮助页"), PageTimeout);
    QCOMPARE(m_sim.Count(Publisher, QStringLiteral("/help.txt")), 1);
    // The publisher changes the page: the next press follows.
    m_sim.Route(Publisher, QStringLiteral("/help.txt"),
                TSimResponse::Text(QStringLiteral("http://pages.tovrel.example/other.html")));
    help->click();
    QTRY_COMPARE_WITH_TIMEOUT(w.HelpView->title(), QStringLiteral("另一页"), PageTimeout);
    QCOMPARE(m_sim.Count(Publisher, QStringLiteral("/help.txt")), 2);
    // Without the publisher: the built-in user guide; and a published version is asked about.
    writeServiceIni("PublisherServer=http://127.0.0.1:1\nLatestVersion=9.9.9.9\n");
    help->click();
    QTRY_COMPARE_WITH_TIMEOUT(w.HelpView->url(), BuiltInHelpPage(), PageTimeout);
    QTRY_VERIFY_WITH_TIMEOUT(w.HelpView->title().startsWith(QStringLiteral("帮助中心")), PageTimeout);
    QCOMPARE(w.asked, QStringList{QStringLiteral("更新提示|检测到新版本 '9.9.9.9' 是否更新？")});
    QCOMPARE(w.WelcomeView->title(), QStringLiteral("发布者的欢迎页")); // the welcome view untouched
}

void TestWebPages::newWindowsAndScriptDialogs() {
    TTestWindow& w = showWindow();
    QTRY_COMPARE_WITH_TIMEOUT(w.WelcomeView->title(), QStringLiteral("发布者的欢迎页"), PageTimeout);
    toolButton(w, QStringLiteral("帮助"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(w.HelpView->title(), QStringLiteral("发布者的帮助页"), PageTimeout);

    // The welcome page's script dialogs do not stop it, and its new windows never open.
    QVariant result;
    w.WelcomeView->page()->runJavaScript(
        QStringLiteral("alert('x'); confirm('y'); window.open('http://pages.tovrel.example/other.html'); 7"),
        [&result](const QVariant& v) { result = v; });
    QTRY_COMPARE_WITH_TIMEOUT(result, QVariant(7), PageTimeout);
    QTest::qWait(500);
    QVERIFY(w.opened.isEmpty());
    QCOMPARE(w.WelcomeView->title(), QStringLiteral("发布者的欢迎页"));

    // The help page shows no dialogs either, and a window its script asks for never opens.
    result.clear();
    w.HelpView->page()->runJavaScript(
        QStringLiteral("alert('x'); confirm('y'); window.open('http://pages.tovrel.example/other.html'); 8"),
        [&result](const QVariant& v) { result = v; });
    QTRY_COMPARE_WITH_TIMEOUT(result, QVariant(8), PageTimeout);
    QTest::qWait(500);
    QVERIFY(w.opened.isEmpty());

    // A link the user clicks goes to the browser, once however often it is clicked at once, and
    // the help page stays.
    m_sim.Route(Pages, QStringLiteral("/links.html"),
                TSimResponse::Text(QStringLiteral(
                    "<html><head><title>链接</title></head><body style=\"margin:0\">"
                    "<a href=\"http://pages.tovrel.example/other.html\" target=\"_blank\" "
                    "style=\"display:block;width:100%;height:400px\">另一页</a></body></html>")));
    w.HelpView->load(QUrl(QStringLiteral("http://pages.tovrel.example/links.html")));
    QTRY_COMPARE_WITH_TIMEOUT(w.HelpView->title(), QStringLiteral("链接"), PageTimeout);
    QWidget* surface = w.HelpView->focusProxy();
    QVERIFY(surface);
    for (int i = 0; i < 5; ++i)
        QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(50, 50));
    QTRY_COMPARE_WITH_TIMEOUT(w.opened, QList<QUrl>{QUrl("http://pages.tovrel.example/other.html")},
                              PageTimeout);
    QTest::qWait(500);
    QCOMPARE(w.opened.size(), 1);
    QCOMPARE(w.HelpView->title(), QStringLiteral("链接"));
}

void TestWebPages::failedPageGivesWayToTheBuiltInOne_data() {
    QTest::addColumn<QString>("pointer");
    QTest::newRow("a page that cannot be reached") << "http://127.0.0.1:1/welcome.html";
    QTest::newRow("an address of 10 MB") << "http://pages.tovrel.example/" + QString(10 << 20, 'a');
}

void TestWebPages::failedPageGivesWayToTheBuiltInOne() {
    QFETCH(QString, pointer);
    m_sim.Route(Publisher, QStringLiteral("/welcome.txt"), TSimResponse::Text(pointer));
    TTestWindow& w = showWindow();
    QTRY_COMPARE_WITH_TIMEOUT(w.WelcomeView->title(), QStringLiteral("欢迎使用 Quelvar网店宝贝复制专家"),
                              PageTimeout);
    QCOMPARE(w.WelcomeView->url(), BuiltInWelcomePage());
}

void TestWebPages::versionCheckOnRequest() {
    TTestWindow& w = showWindow();
    QCOMPARE(w.Label5->text(), TAppCore::FileVersionText());
    // The publisher has no version file (404) at first: service.ini's value counts.
    QTRY_VERIFY_WITH_TIMEOUT(!m_core->Jobs().Running(TJobKind::UpdateCheck), PageTimeout);
    w.Button11->click();
    QTRY_COMPARE_WITH_TIMEOUT(w.asked, QStringList{QStringLiteral("提示|已经是最新版本了！")}, PageTimeout);
    // An older published version is no update; a newer one is offered.
    writeServiceIni("LatestVersion=0.0.0.1\n");
    w.Button11->click();
    QTRY_COMPARE_WITH_TIMEOUT(w.asked.size(), 2, PageTimeout);
    QCOMPARE(w.asked.last(), QStringLiteral("提示|已经是最新版本了！"));
    writeServiceIni("LatestVersion=99.0.0.1\n");
    w.Button11->click();
    QTRY_COMPARE_WITH_TIMEOUT(w.asked.size(), 3, PageTimeout);
    QCOMPARE(w.asked.last(), QStringLiteral("更新提示|检测到新版本 '99.0.0.1' 是否更新？"));
    QVERIFY(w.Button11->isEnabled());
    // The publisher's signed version file wins over service.ini; a forged one offers nothing, and
    // says why.
    m_sim.Route(Publisher, QStringLiteral("/Tovrel.version"),
                TSimResponse{200, {}, m_publisher.SignVersion(TAppCore::FileVersionText())});
    w.Button11->click();
    QTRY_COMPARE_WITH_TIMEOUT(w.asked.size(), 4, PageTimeout);
    QCOMPARE(w.asked.last(), QStringLiteral("提示|已经是最新版本了！"));
    m_sim.Route(Publisher, QStringLiteral("/Tovrel.version"),
                TSimResponse{200, {}, TTestPublisher().SignVersion("99.0.0.2")});
    w.Button11->click();
    QTRY_COMPARE_WITH_TIMEOUT(w.asked.size(), 5, PageTimeout);
    QVERIFY2(w.asked.last().startsWith(
                 QStringLiteral("提示|检测更新失败：发布者的版本文件不可信：签名不是发布者的")),
             qPrintable(w.asked.last()));
    // A publisher that cannot be reached (asked without the proxy, where nothing listens) is said
    // to be so.
    writeServiceIni("PublisherServer=http://127.0.0.1:1\nLatestVersion=99.0.0.1\n");
    qputenv("no_proxy", "127.0.0.1");
    w.Button11->click();
    QTRY_COMPARE_WITH_TIMEOUT(w.asked.size(), 6, PageTimeout);
    qunsetenv("no_proxy");
    QVERIFY2(w.asked.last().startsWith(QStringLiteral("提示|检测更新失败：无法连接发布者")),
             qPrintable(w.asked.last()));
}

void TestWebPages::updateDownloadedAndRestarted() {
    writeServiceIni("LatestVersion=9.8.7.6\n");
    publishSigned(TSimResponse());
    const QByteArray published = FakeProgram();
    TTestWindow& w = showWindow();
    w.answer = [](const QString&, const QString&) { return QMessageBox::Yes; };
    // Yes at first showing: the download runs with the progress panel, then Yes restarts now.
    QTRY_COMPARE_WITH_TIMEOUT(w.scripts, QList<bool>{true}, PageTimeout);
    QCOMPARE(w.exits, 1);
    QCOMPARE(w.asked,
             (QStringList{QStringLiteral("更新提示|检测到新版本 '9.8.7.6' 是否更新？"),
                          QStringLiteral("更新提示|更新文件已准备就绪\n\r\"是\" 现在重启并更新\n\r\"否\" "
                                         "下次启动更新")}));
    QCOMPARE(readFile(m_install->filePath(QStringLiteral("bak/Tovrel"))), published);
    QCOMPARE(w.ProgressBar2->maximum(), published.size());
    QCOMPARE(w.ProgressBar2->value(), published.size());
    // The shutdown ran before the process would end: no job can start any more.
    QVERIFY(!m_core->Update().StartDownload());
}

void TestWebPages::closingDuringTheDownload() {
    writeServiceIni("LatestVersion=9.8.7.6\n");
    TSimResponse slow;
    slow.TrickleMs = 20;
    publishSigned(slow);
    TTestWindow& w = showWindow();
    w.answer = [](const QString&, const QString&) { return QMessageBox::Yes; };
    QTRY_VERIFY_WITH_TIMEOUT(m_core->Jobs().Running(TJobKind::Update), PageTimeout);
    QTRY_VERIFY_WITH_TIMEOUT(w.ProgressBar2->maximum() > 0, PageTimeout);
    // The status bar shows how far it is, whatever page is shown.
    QVERIFY(w.UpdateStatus->isVisibleTo(w.StatusBar1));
    QTRY_VERIFY_WITH_TIMEOUT(w.UpdateStatus->text().contains(QLatin1Char('%')), PageTimeout);
    QVERIFY2(w.UpdateStatus->text().startsWith(QStringLiteral("更新中 ")),
             qPrintable(w.UpdateStatus->text()));
    // The end stops the download at once: nothing staged, nothing asked or said.
    w.FormDestroy();
    QVERIFY(!m_core->Jobs().Running(TJobKind::Update));
    QCOMPARE(w.asked.size(), 1);
    QVERIFY(w.scripts.isEmpty());
    QVERIFY(!QFile::exists(m_install->filePath(QStringLiteral("bak/Tovrel"))));
}

void TestWebPages::failedUpdateThenUpdateAtTheEnd_data() {
    QTest::addColumn<bool>("closeWindow");
    QTest::newRow("window closed") << true;
    QTest::newRow("退出 or a signal") << false;
}

void TestWebPages::failedUpdateThenUpdateAtTheEnd() {
    QFETCH(bool, closeWindow);
    writeServiceIni("LatestVersion=9.8.7.6\n");
    m_sim.Route(Publisher, QStringLiteral("/Tovrel"),
                TSimResponse::Text(QStringLiteral("<html>请先登录</html>")));
    TTestWindow& w = showWindow();
    QTRY_COMPARE_WITH_TIMEOUT(w.WelcomeView->title(), QStringLiteral("发布者的欢迎页"), PageTimeout);
    w.answer = [](const QString&, const QString&) { return QMessageBox::Yes; };
    toolButton(w, QStringLiteral("欢迎使用"))->click();
    w.Button11->click();
    QTRY_COMPARE_WITH_TIMEOUT(w.asked.size(), 3, PageTimeout);
    // The message says what was wrong: the publisher signs nothing.
    QCOMPARE(w.asked.last(), QStringLiteral("提示|更新失败：发布者没有签名文件"));
    QVERIFY(w.Panel6->isHidden());
    QVERIFY(w.Button11->isEnabled());
    QCOMPARE(w.PageControl1->currentWidget(), w.TabSheet3);
    QVERIFY(!QFile::exists(m_install->filePath(QStringLiteral("bak/Tovrel"))));

    // Now a good download, with "否": the update waits for the close.
    publishSigned(TSimResponse());
    w.answer = [](const QString& caption, const QString& text) {
        return caption == u"更新提示" && text.startsWith(QStringLiteral("检测到")) ? QMessageBox::Yes
                                                                                   : QMessageBox::No;
    };
    w.Button11->click();
    QTRY_VERIFY_WITH_TIMEOUT(m_core->Update().NextstartupUpdate, PageTimeout);
    QCOMPARE(readFile(m_install->filePath(QStringLiteral("bak/Tovrel"))), FakeProgram());
    QVERIFY(w.scripts.isEmpty());
    // The settings page is free again; the status bar says the update waits for the close.
    QVERIFY(w.Panel6->isHidden());
    QVERIFY(w.Button11->isEnabled());
    QVERIFY(w.UpdateStatus->isVisibleTo(w.StatusBar1));
    QCOMPARE(w.UpdateStatus->text(), QStringLiteral("更新已下载，退出时安装"));
    QVERIFY(w.UpdateNote->isVisibleTo(w.TabSheet3));
    QCOMPARE(w.UpdateNote->text(), QStringLiteral("更新已下载，退出时安装"));
    // The help page's quiet check does not offer it again; "检测更新" recalls it, downloading nothing.
    const qsizetype questions = w.asked.size();
    const int checks = m_sim.Count(Publisher, QStringLiteral("/Tovrel.version"));
    toolButton(w, QStringLiteral("帮助"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(m_sim.Count(Publisher, QStringLiteral("/Tovrel.version")), checks + 1,
                              PageTimeout);
    QTRY_VERIFY_WITH_TIMEOUT(!m_core->Jobs().Running(TJobKind::UpdateCheck), PageTimeout);
    QTest::qWait(100);
    QCOMPARE(w.asked.size(), questions);
    const int downloads = m_sim.Count(Publisher, QStringLiteral("/Tovrel"));
    w.Button11->click();
    QTRY_COMPARE_WITH_TIMEOUT(w.asked.size(), questions + 1, PageTimeout);
    QCOMPARE(w.asked.last(), QStringLiteral("更新提示|更新已下载，退出时安装"));
    QCOMPARE(m_sim.Count(Publisher, QStringLiteral("/Tovrel")), downloads);
    QVERIFY(!m_core->Jobs().Running(TJobKind::Update));
    // Closing starts the script without the restart and ends the program; "退出" and a signal
    // skip the close step, but the end of the program starts the script all the same.
    if (closeWindow)
        w.close();
    else
        w.FormDestroy();
    QCOMPARE(w.scripts, QList<bool>{false});
    QCOMPARE(w.exits, closeWindow ? 1 : 0);
    QVERIFY(!m_core->Update().StartDownload()); // the state was saved, the jobs ended
}

int main(int argc, char** argv) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestWebPages test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_webpages.moc"
