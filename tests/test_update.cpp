#include "app/appcore.h"
#include "config/servicevalues.h"
#include "update/update.h"

#include "testenv.h"
#include "testfiles.h"
#include "testpublisher.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>

namespace {

// Bytes that pass for a Linux executable, and differ from any other test's.
QByteArray elfBytes(const QByteArray& tag) {
    // Seven header bytes, 4096 zero bytes, then the tag. For example, elfBytes("earlier") is 7 +
    // 4096 + 7 = 4110 bytes. Two different tags always give different contents, so a test can tell
    // a file it planted from any other.
    return QByteArray("\x7F"
                      "ELF\x02\x01\x01",
                      7) +
           QByteArray(4096, '\0') + tag;
}

const QString FakeVersion = FakeProgramVersion;

QByteArray fakeProgram() {
    return FakeProgram();
}

// An ELF program with another class or machine in its header.
QByteArray withHeaderByte(QByteArray bytes, int at, char value) {
    // The array arrives by value, so writing one byte changes only this copy and never the
    // caller's. For example, withHeaderByte(program, 4, 1) leaves program as it was, and the row
    // name of each call says what the changed byte makes the header claim.
    bytes[at] = value;
    return bytes;
}

// Collects what a job reports, from whatever thread.
class TRecordingReporter : public TReporter {
  public:
    // Status, ClearLog and Progress are dropped, because the tests only look at log lines and at
    // the last Advance.
    void Status(const QString&) override {}
    void ClearLog() override {}
    // Jobs may report from a worker thread, so every read and write of the recorded state takes
    // m_lock.
    void Log(const QString& line) override {
        QMutexLocker lock(&m_lock);
        m_log.append(line);
    }
    void Progress(const QString&) override {}
    // Only the latest pair is kept; each call overwrites the one before, so Last() tells where
    // progress ended and not how it got there.
    void Advance(qint64 done, qint64 total, const QString&) override {
        QMutexLocker lock(&m_lock);
        m_lastDone = done;
        m_lastTotal = total;
    }
    // Returns a copy taken under the lock, so the caller can read it while the job keeps logging.
    QStringList LogLines() const {
        QMutexLocker lock(&m_lock);
        return m_log;
    }
    std::pair<qint64, qint64> Last() const {
        QMutexLocker lock(&m_lock);
        return {m_lastDone, m_lastTotal};
    }

  private:
    // Mutable so that the const readers LogLines() and Last() can lock it.
    mutable QMutex m_lock;
    QStringList m_log;
    // -1 means Advance was never called. A finished download must replace both values with the
    // program's size.
    qint64 m_lastDone = -1, m_lastTotal = -1;
};

// Tests only the owner's execute bit; group and other bits are not looked at.
bool isExecutable(const QString& path) {
    return QFileInfo(path).permissions().testFlag(QFileDevice::ExeOwner);
}

} // namespace

// Lets TSimResponse be held in a QVariant.
Q_DECLARE_METATYPE(TSimResponse)

class TestUpdate : public QObject {
    Q_OBJECT
  private slots:
    // Qt Test calls init() before and cleanup() after every test function. It runs each function
    // once per row of the matching _data function, whose columns the function reads with QFETCH.
    void init();
    void cleanup();
    void versionComparison_data();
    void versionComparison();
    void coreComparesServiceValueWithBuildVersion();
    void publisherIsAskedForItsVersion_data();
    void publisherIsAskedForItsVersion();
    void windowsScriptLines();
    void posixScriptLines();
    void signatureFileFormat();
    void executableChecks_data();
    void executableChecks();
    void signedDownloadIsStaged();
    void badDownloadStagesNothing_data();
    void badDownloadStagesNothing();
    void versionNotAboveTheRunningOneIsRefused_data();
    void versionNotAboveTheRunningOneIsRefused();
    void noKeyNoUpdate();
    void linksInTheWayAreNotFollowed();
    void scriptReplacesExecutableAfterItsProcessEnds();
    void scriptRestartsWhenAsked();
    void scriptPutsTheOldProgramBackWhenTheNewOneDoesNotStart();
    void signedUpdateFromDownloadToPlace();
    void commandLineIsUpdatedWithTheWindow_data();
    void commandLineIsUpdatedWithTheWindow();
    void scriptPutsBothProgramsInPlace();
    void scriptPutsBothBackWhenEitherFails_data();
    void scriptPutsBothBackWhenEitherFails();

  private:
    // The update to the published version 9.8.7.6 from the running version `running`.
    TJobResult download(TRecordingReporter& reporter, const QString& running = QStringLiteral("1.0.0.1"));
    // Publishes `program` at /Tovrel with its signature at /Tovrel.sig (or at /NAME and /NAME.sig).
    void publish(const QByteArray& program, const QByteArray& signature, const QString& name = "Tovrel");
    // Built once with the TestUpdate object, so its key stays the same across all tests. Tests
    // that need a foreign signature build a second TTestPublisher locally.
    TTestPublisher m_publisher;
    // Replaced in init() for every test, so routes, request counts and service.ini never carry
    // over from one test to the next.
    std::unique_ptr<TTestEnvironment> m_env;
    // A new empty folder per test, standing for the installed program's folder. Resetting it
    // deletes the folder with all that a test staged in it.
    std::unique_ptr<QTemporaryDir> m_install;
    // Handed to each job's TJobContext. init() clears it and no test sets it, so no job here is
    // asked to stop.
    std::atomic<bool> m_stop{false};
};

void TestUpdate::init() {
    m_env = std::make_unique<TTestEnvironment>();
    m_install = std::make_unique<QTemporaryDir>();
    // The host named here is the one every Sim route in this file is set on, so downloads and
    // version checks reach the simulated server.
    m_env->WriteServiceIni("[service]\nPublisherServer=http://www.tovrel.example/\n");
    m_stop = false;
}

// The install folder is removed before the environment it was used with.
void TestUpdate::cleanup() {
    m_install.reset();
    m_env.reset();
}

// Each row gives a published version, a running version and whether IsNewVersion must offer the
// published one.
void TestUpdate::versionComparison_data() {
    QTest::addColumn<QString>("latest");
    QTest::addColumn<QString>("running");
    QTest::addColumn<bool>("offered");
    QTest::newRow("same") << "1.0.0.0"
                          << "1.0.0.0" << false;
    // Only a version above the running one is ever offered: never a downgrade.
    QTest::newRow("older published") << "1.0.0.9"
                                     << "1.0.0.10" << false;
    QTest::newRow("newer published") << "1.0.1.0"
                                     << "1.0.0.10" << true;
    QTest::newRow("newer by a number, not by its text") << "1.0.0.10"
                                                        << "1.0.0.9" << true;
    // With an empty running version any well-formed published version is offered.
    QTest::newRow("no running version") << "1.0.0.0"
                                        << "" << true;
    QTest::newRow("the same number with a leading zero") << "1.0.0.01"
                                                         << "1.0.0.1" << false;
    QTest::newRow("two numbers, newer") << "2.1"
                                        << "1.0.0.1" << true;
    QTest::newRow("two numbers, the same") << "1.0"
                                           << "1.0.0.0" << false;
    // Only a version is offered: anything else in the published value offers nothing.
    QTest::newRow("empty published") << ""
                                     << "1.0.0.0" << false;
    // Only a bare dotted version passes. Markup, trailing words, a fifth part, a six-digit part or
    // a leading blank all give false, whatever numbers they contain.
    QTest::newRow("markup") << "<b>2.0</b><img src=\"file:///etc/x.png\">"
                            << "1.0.0.0" << false;
    QTest::newRow("words after it") << "1.0.0.2 立即下载"
                                    << "1.0.0.0" << false;
    QTest::newRow("five numbers") << "1.0.0.0.1"
                                  << "1.0.0.0" << false;
    QTest::newRow("a number too long") << "1.0.0.123456"
                                       << "1.0.0.0" << false;
    QTest::newRow("blank around it") << " 1.0.0.2"
                                     << "1.0.0.0" << false;
}

// Calls IsNewVersion directly, without core or network.
void TestUpdate::versionComparison() {
    QFETCH(QString, latest);
    QFETCH(QString, running);
    QFETCH(bool, offered);
    QCOMPARE(IsNewVersion(latest, running), offered);
}

// Reads the version from service.ini alone, without asking the publisher. Each WriteServiceIni is
// followed by a fresh Offered() on the same core, so the core must see the file as last written.
void TestUpdate::coreComparesServiceValueWithBuildVersion() {
    // The build's version, "a.b.c.d".
    QVERIFY(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+\\.\\d+$"))
                .match(TAppCore::FileVersionText())
                .hasMatch());
    // The core is taken once and kept while service.ini is rewritten under it.
    TAppCore& core = m_env->Core();
    // Without a published version nothing is offered.
    m_env->WriteServiceIni("[service]\n");
    // A [service] section with no LatestVersion key offers nothing.
    QVERIFY(!core.Update().Offered());
    m_env->WriteServiceIni("[service]\nLatestVersion=" + TAppCore::FileVersionText().toUtf8() + "\n");
    // The build's own version, an empty value and an older one are each not offered.
    QVERIFY(!core.Update().Offered());
    m_env->WriteServiceIni("[service]\nLatestVersion=\n");
    QVERIFY(!core.Update().Offered());
    // An older version is never offered; a newer one is.
    m_env->WriteServiceIni("[service]\nLatestVersion=0.0.0.1\n");
    QVERIFY(!core.Update().Offered());
    m_env->WriteServiceIni("[service]\nLatestVersion=99.0.0.1\n");
    QVERIFY(core.Update().Offered());
    QCOMPARE(core.Update().LatestVersion(), QStringLiteral("99.0.0.1"));
}

// The version check asks the publisher for /Tovrel.version. Each row says what is served there,
// which TCheck result follows, which latest version is recorded, whether it is offered, and a text
// the problem must contain.
void TestUpdate::publisherIsAskedForItsVersion_data() {
    QTest::addColumn<QString>("served"); // what /Tovrel.version is
    QTest::addColumn<int>("check");      // TUpdateFlow::TCheck
    QTest::addColumn<QString>("latest");
    QTest::addColumn<bool>("offered");
    QTest::addColumn<QString>("problem");
    using C = TUpdateFlow::TCheck;
    // A signed file at the publisher wins over the ini's 99.0.0.1. The "stale" row records 0.9 and
    // offers nothing, even though service.ini names a newer version.
    QTest::newRow("newer") << "signed 9.8.7.6" << int(C::Published) << "9.8.7.6" << true << "";
    QTest::newRow("same as running") << "signed running" << int(C::Published) << TAppCore::FileVersionText()
                                     << false << "";
    QTest::newRow("stale (older)") << "signed 0.9" << int(C::Published) << "0.9" << false << "";
    QTest::newRow("none: service.ini's value counts")
        << "404" << int(C::NoVersionFile) << "99.0.0.1" << true << "";
    QTest::newRow("unreachable") << "unreachable" << int(C::Failed) << "" << false << "无法连接发布者";
    QTest::newRow("unsigned") << "unsigned" << int(C::Failed) << "" << false << "签名文件里没有签名";
    QTest::newRow("forged") << "other key" << int(C::Failed) << "" << false << "签名不是发布者的";
    QTest::newRow("a web page") << "page" << int(C::Failed) << "" << false << "格式无法识别";
}

void TestUpdate::publisherIsAskedForItsVersion() {
    QFETCH(QString, served);
    QFETCH(int, check);
    QFETCH(QString, latest);
    QFETCH(bool, offered);
    QFETCH(QString, problem);
    // service.ini names a newer version too: it counts only where the publisher has no file.
    m_env->WriteServiceIni("[service]\nPublisherServer=http://www.tovrel.example/\nLatestVersion=99.0.0.1\n");
    // Not through the proxy, and no name lookup knows the host: no reply at all.
    if (served == "unreachable")
        qputenv("no_proxy", "www.tovrel.example");
    // Stays empty for the "404" and "unreachable" rows, and then no route is set.
    QByteArray file;
    // "signed running" signs this build's version. Any other "signed X" signs the text after the
    // seven characters of "signed ".
    if (served.startsWith("signed "))
        file =
            m_publisher.SignVersion(served == "signed running" ? TAppCore::FileVersionText() : served.mid(7));
    else if (served == "unsigned")
        file = VersionFileText("9.8.7.6");
    else if (served == "other key")
        file = TTestPublisher().SignVersion("9.8.7.6");
    else if (served == "page")
        file = "<html>维护中</html>";
    if (!file.isEmpty())
        m_env->Sim().Route(QStringLiteral("www.tovrel.example"), QStringLiteral("/Tovrel.version"),
                           TSimResponse{200, {}, file});
    TAppCore& core = m_env->Core();
    // The check trusts the test publisher's key. The "other key" row is signed by a second
    // TTestPublisher, whose signature this key must refuse.
    core.Update().UpdateKey = m_publisher.PublicKey();
    // The spy must be connected before StartCheck, or a fast finish would be missed.
    QSignalSpy finished(&core, &TAppCore::jobFinished);
    QVERIFY(core.Update().StartCheck());
    // The check runs asynchronously, and jobFinished ends the wait; 20 s allows for the
    // unreachable host's lookup failure.
    QVERIFY(finished.wait(20000));
    QCOMPARE(finished[0][0].value<TJobKind>(), TJobKind::UpdateCheck);
    QCOMPARE(int(core.Update().Check()), check);
    QCOMPARE(core.Update().LatestVersion(), latest);
    QCOMPARE(core.Update().Offered(), offered);
    // contains("") is always true, so rows with an empty problem pass whatever the problem text
    // is.
    QVERIFY2(core.Update().CheckProblem().contains(problem), qPrintable(core.Update().CheckProblem()));
    // Where the host cannot be reached the count is not checked; every other row requires exactly
    // one request for the version file.
    if (served != "unreachable")
        QCOMPARE(m_env->Sim().Count(QStringLiteral("www.tovrel.example"), QStringLiteral("/Tovrel.version")),
                 1);
}

// UpdateScriptLines only builds text here; nothing is run.
void TestUpdate::windowsScriptLines() {
    const QString exe = QStringLiteral("C:/app/Tovrel.exe");
    const QStringList later = UpdateScriptLines(TScriptKind::WindowsBatch, exe, false);
    // The script retries del until the old file is gone, because Windows cannot delete a running
    // program's file. It then retries the copy from .\bak until the file exists, and finally
    // deletes itself with del %0.
    const QStringList expected = {
        QStringLiteral("@echo off"),
        QStringLiteral(":try"),
        QStringLiteral("del \"C:\\app\\Tovrel.exe\""),
        QStringLiteral("if exist \"C:\\app\\Tovrel.exe\" goto try"),
        QStringLiteral(":loop"),
        QStringLiteral("copy \".\\bak\\Tovrel.exe\"  \"C:\\app\\\""),
        QStringLiteral("if not exist \"C:\\app\\Tovrel.exe\" goto loop"),
        QStringLiteral("del %0"),
    };
#ifdef Q_OS_WIN
    QCOMPARE(later, expected);
#else
    // Off Windows the separators stay as given; the lines are otherwise the same.
    QCOMPARE(later.size(), 8);
    QCOMPARE(later.first(), expected.first());
    QCOMPARE(later.last(), expected.last());
#endif
    // With restartNow a start line is added at index 7, before del %0, so there are 9 lines
    // instead of 8 and the first seven are unchanged.
    const QStringList now = UpdateScriptLines(TScriptKind::WindowsBatch, exe, true);
    QCOMPARE(now.size(), 9);
    QCOMPARE(now.mid(0, 7), later.mid(0, 7));
    QVERIFY(now[7].startsWith(QStringLiteral("start \"\" \"")));
    QVERIFY(now[7].endsWith(QStringLiteral("Tovrel.exe\"")));
    QCOMPARE(now[8], QStringLiteral("del %0"));
    const QStringList withFolder =
        UpdateScriptLines(TScriptKind::WindowsBatch, exe, true, 0, {"--workdir", "D:/shop data"});
    QVERIFY(withFolder[7].endsWith(QStringLiteral("Tovrel.exe\" \"--workdir\" \"D:/shop data\"")));
    // The command line staged with it is copied the same way, before the restart.
    const QStringList both = UpdateScriptLines(TScriptKind::WindowsBatch, exe, true, 0, {},
                                               {QStringLiteral("C:/app/tovrel-cli.exe")});
    // The staged command line adds six lines of the same shape (:try2, del, if exist, :loop2,
    // copy, if not exist goto loop2), at indices 7 to 12. So 7 + 6 + 1 start + 1 del = 15.
    QCOMPARE(both.size(), 15);
    QCOMPARE(both.mid(0, 7), now.mid(0, 7));
    QCOMPARE(both[7], QStringLiteral(":try2"));
    QVERIFY(both[11].startsWith(QStringLiteral("copy \".\\bak\\tovrel-cli.exe\"")));
    // section(' ', -2) takes the last two space-separated words, here "goto loop2".
    QCOMPARE(both[12].section(' ', -2), QStringLiteral("goto loop2"));
    QCOMPARE(both[13], now[7]);
    QCOMPARE(both[14], QStringLiteral("del %0"));
}

void TestUpdate::posixScriptLines() {
    // The apostrophe in the path checks shell quoting: inside single quotes ' becomes '\'', so
    // /opt/tovrel's/Tovrel is written as '/opt/tovrel'\''s/Tovrel'.
    const QString exe = QStringLiteral("/opt/tovrel's/Tovrel");
    // With pid 4242, running() first checks that process and treats a zombie as ended. It then
    // scans /proc for any process whose exe link is the program.
    const QStringList later = UpdateScriptLines(TScriptKind::PosixShell, exe, false, 4242);
    // put() writes to "$2.new" and renames it over the target, so the target is either whole old
    // or whole new. place() retries put for 60 tries one second apart. When a step fails, restore
    // puts the .old copy back, and the last line's test sets the exit status.
    const QStringList expected = {
        QStringLiteral("#!/bin/sh"),
        QStringLiteral(
            "# Puts the new Tovrel (and the programs staged with it) in place once none of them runs,"),
        QStringLiteral(
            "# keeping the old ones, and puts every old one back when any new one fails its self-test;"),
        QStringLiteral("# then removes itself."),
        QStringLiteral("exe='/opt/tovrel'\\''s/Tovrel'"),
        QStringLiteral("staged='/opt/tovrel'\\''s/bak/Tovrel'"),
        QStringLiteral("old='/opt/tovrel'\\''s/bak/Tovrel.old'"),
        QStringLiteral("pid=4242"),
        QStringLiteral("running() {"),
        QStringLiteral("    # The program's own process, unless it has ended (a zombie has ended too)."),
        QStringLiteral("    if [ \"$pid\" -gt 0 ] && kill -0 \"$pid\" 2>/dev/null; then"),
        QStringLiteral("        grep -qs '^State:[[:space:]]*Z' \"/proc/$pid/status\" || return 0"),
        QStringLiteral("    fi"),
        QStringLiteral("    # Any other process that runs one of the programs."),
        QStringLiteral("    for p in /proc/[0-9]*; do"),
        QStringLiteral("        case \"$(readlink \"$p/exe\" 2>/dev/null)\" in"),
        QStringLiteral("        \"$exe\") return 0 ;;"),
        QStringLiteral("        esac"),
        QStringLiteral("    done"),
        QStringLiteral("    return 1"),
        QStringLiteral("}"),
        QStringLiteral("# Copies a program ($1) over another ($2) through a temporary name and a rename."),
        QStringLiteral("put() {"),
        QStringLiteral("    rm -f \"$2.new\" && cp \"$1\" \"$2.new\" && chmod 755 \"$2.new\" && mv -f "
                       "\"$2.new\" \"$2\""),
        QStringLiteral("}"),
        QStringLiteral("# Puts a staged program in place, trying for a minute."),
        QStringLiteral("place() {"),
        QStringLiteral("    tries=0"),
        QStringLiteral("    until put \"$1\" \"$2\"; do"),
        QStringLiteral("        tries=$((tries + 1))"),
        QStringLiteral("        if [ \"$tries\" -ge 60 ]; then rm -f \"$2.new\"; return 1; fi"),
        QStringLiteral("        sleep 1"),
        QStringLiteral("    done"),
        QStringLiteral("}"),
        QStringLiteral("# Whether a program starts and works (it needs no display for that)."),
        QStringLiteral("works() {"),
        QStringLiteral("    QT_QPA_PLATFORM=offscreen timeout 30 \"$1\" --self-test >/dev/null 2>&1"),
        QStringLiteral("}"),
        QStringLiteral("# Puts every old program back."),
        QStringLiteral("restore() {"),
        QStringLiteral("    put \"$old\" \"$exe\" || { sleep 1; put \"$old\" \"$exe\"; }"),
        QStringLiteral("}"),
        QStringLiteral("while running; do sleep 1; done"),
        QStringLiteral(
            "# Keeps the old programs, puts the new ones in place and checks that each starts and works;"),
        QStringLiteral("# when a step fails, every old program goes back."),
        QStringLiteral("ok=1"),
        QStringLiteral("rm -f \"$old\""),
        QStringLiteral("if ! { cp \"$exe\" \"$old\"; }; then"),
        QStringLiteral("    ok=0"),
        QStringLiteral("elif ! { place \"$staged\" \"$exe\"; }; then"),
        QStringLiteral("    restore"),
        QStringLiteral("    ok=0"),
        QStringLiteral("elif ! { works \"$exe\"; }; then"),
        QStringLiteral("    restore"),
        QStringLiteral("    ok=0"),
        QStringLiteral("fi"),
        QStringLiteral("rm -f \"$0\""),
        QStringLiteral("[ \"$ok\" = 1 ]"),
    };
    QCOMPARE(later, expected);
    // The expected lines for restartNow are the ones above with one line inserted.
    QStringList now = expected;
    // The restart comes before the script removes itself (and tells how it went).
    now.insert(now.size() - 2, QStringLiteral("nohup \"$exe\" >/dev/null 2>&1 &"));
    QCOMPARE(UpdateScriptLines(TScriptKind::PosixShell, exe, true, 4242), now);
    // The restart keeps the working folder the program ran on.
    now[now.size() - 3] = QStringLiteral("nohup \"$exe\" '--workdir' '/srv/my shop'\\''s' >/dev/null 2>&1 &");
    QCOMPARE(UpdateScriptLines(TScriptKind::PosixShell, exe, true, 4242, {"--workdir", "/srv/my shop's"}),
             now);
}

TJobResult TestUpdate::download(TRecordingReporter& reporter, const QString& running) {
    const TJobContext job(
        m_stop, reporter, [] { return TChoices(); }, TServiceValues::Snapshot());
    return DownloadUpdate(job, m_install->path(),
                          TUpdateTrust{m_publisher.PublicKey(), FakeVersion, running});
}

// Both routes answer 200. A test that wants a missing or broken file routes the Sim itself instead
// of using this helper.
void TestUpdate::publish(const QByteArray& program, const QByteArray& signature, const QString& name) {
    m_env->Sim().Route(QStringLiteral("www.tovrel.example"), "/" + name,
                       TSimResponse{200, {{"Content-Type", "application/octet-stream"}}, program});
    m_env->Sim().Route(QStringLiteral("www.tovrel.example"), "/" + name + ".sig",
                       TSimResponse{200, {{"Content-Type", "text/plain"}}, signature});
}

// Needs the publisher's helper script and openssl to have produced a 32-byte key; the message says
// so when they have not.
void TestUpdate::signatureFileFormat() {
    QVERIFY2(m_publisher.PublicKey().size() == 32, "the publisher's script made no key (is openssl there?)");
    const QByteArray program = fakeProgram();
    // The signature file is the manifest text followed by a "signature " line, and the manifest's
    // file name, version, length and SHA-256 must read back exactly.
    const QByteArray signature = m_publisher.Sign(program, FakeVersion);
    // The lines the signature covers, as documented.
    TUpdateManifest expected;
    expected.File = QStringLiteral("Tovrel");
    expected.Version = FakeVersion;
    expected.Length = program.size();
    expected.Sha256 = QCryptographicHash::hash(program, QCryptographicHash::Sha256);
    QVERIFY(signature.startsWith(ManifestText(expected) + "signature "));
    const TResult<TUpdateManifest> read = ReadSignedManifest(signature, m_publisher.PublicKey());
    QVERIFY2(read.ok(), read.ok() ? "" : qPrintable(read.error().Detail));
    QCOMPARE(read->File, expected.File);
    QCOMPARE(read->Version, expected.Version);
    QCOMPARE(read->Length, expected.Length);
    QCOMPARE(read->Sha256, expected.Sha256);
    // Any change to a signed line, or another key, and it is refused.
    QByteArray longer = signature;
    longer.replace("length " + QByteArray::number(program.size()),
                   "length " + QByteArray::number(program.size() + 1));
    QVERIFY(!ReadSignedManifest(longer, m_publisher.PublicKey()).ok());
    QByteArray otherVersion = signature;
    otherVersion.replace("version 9.8.7.6", "version 9.8.7.7");
    QVERIFY(!ReadSignedManifest(otherVersion, m_publisher.PublicKey()).ok());
    TTestPublisher other;
    QVERIFY(!ReadSignedManifest(signature, other.PublicKey()).ok());
    QVERIFY(!ReadSignedManifest(signature, QByteArray()).ok());
    QVERIFY(!ReadSignedManifest(ManifestText(expected), m_publisher.PublicKey()).ok());
    // The build carries a key of the right size.
    QCOMPARE(BuiltInUpdateKey().size(), 32);
}

// One accepted row, the fake program, then rows that each change one header byte or are not a full
// ELF program at all. Each must be refused.
void TestUpdate::executableChecks_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("accepted");
    const QByteArray program = fakeProgram();
    QTest::newRow("a program of this build") << program << true;
    QTest::newRow("AArch64") << withHeaderByte(program, 18, char(183)) << false;
    QTest::newRow("32-bit") << withHeaderByte(program, 4, 1) << false;
    QTest::newRow("big-endian") << withHeaderByte(program, 5, 2) << false;
    QTest::newRow("an object file, not a program") << withHeaderByte(program, 16, 1) << false;
    // Only the four-byte magic, too short for the rest of the header that is checked.
    QTest::newRow("the four ELF bytes and nothing else") << QByteArray("\x7F"
                                                                       "ELF")
                                                         << false;
    QTest::newRow("a web page") << QByteArray("<html>login</html>") << false;
    // Starts with the Windows executable's "MZ" and is padded with 200 zero bytes, so it is
    // refused for its kind and not for its length.
    QTest::newRow("a Windows program") << QByteArray("MZ") + QByteArray(200, '\0') << false;
}

void TestUpdate::executableChecks() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, accepted);
    QCOMPARE(CheckExecutable(bytes).ok(), accepted);
}

// A correct signature for the fake program is published, so this download is expected to succeed.
void TestUpdate::signedDownloadIsStaged() {
    const QByteArray program = fakeProgram();
    publish(program, m_publisher.Sign(program, FakeVersion));
    // A staged copy of an earlier run is replaced whole.
    QVERIFY(QDir(m_install->path()).mkpath(QStringLiteral("bak")));
    writeFile(m_install->filePath(QStringLiteral("bak/Tovrel")), "old staged copy");
    TRecordingReporter reporter;
    const TJobResult result = download(reporter);
    // On failure the reporter's log is printed, to show which step refused the download.
    QVERIFY2(result.Outcome == TJobOutcome::Done, qPrintable(reporter.LogLines().join('\n')));
    const QString staged = m_install->filePath(QStringLiteral("bak/Tovrel"));
    QCOMPARE(result.Produced, QStringList{staged});
    // StagedExecutable must point at the same bak/Tovrel the job reported as produced.
    QCOMPARE(StagedExecutable(m_install->path()), staged);
    QCOMPARE(readFile(staged), program);
    QVERIFY(isExecutable(staged));
    // The progress ended at the whole size, as announced.
    QCOMPARE(reporter.Last(), std::make_pair(qint64(program.size()), qint64(program.size())));
    // Nothing else is left in the folder (no temporary or trial file).
    QCOMPARE(QDir(m_install->filePath(QStringLiteral("bak"))).entryList(QDir::Files), QStringList{"Tovrel"});
}

// Each kind changes one thing about what the publisher serves. The reason is a text the summary
// and the log must both contain.
void TestUpdate::badDownloadStagesNothing_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no signature") << "no signature"
                                  << "发布者没有签名文件";
    QTest::newRow("signed with another key") << "other key"
                                             << "签名不是发布者的";
    QTest::newRow("a damaged signature file") << "damaged signature"
                                              << "格式无法识别";
    // 70000 '#' bytes added to a valid signature go past the 64 KB (65536-byte) limit that the
    // expected reason names.
    QTest::newRow("a signature file over its size limit") << "huge signature"
                                                          << "回复大于 64 KB";
    QTest::newRow("signed for another version") << "other version"
                                                << "不是要更新的版本 9.8.7.6";
    QTest::newRow("signed for another file") << "other file"
                                             << "签名是为文件 Tovrel.exe";
    QTest::newRow("a byte changed on the way") << "changed byte"
                                               << "摘要与签名不符";
    QTest::newRow("signed, but for AArch64") << "aarch64"
                                             << "处理器";
    QTest::newRow("signed, but a web page") << "web page"
                                            << "不是 Linux 程序";
    QTest::newRow("truncated") << "truncated"
                               << "签名的长度是";
    QTest::newRow("a Content-Length shorter than the body") << "short length"
                                                            << "服务器告知 10 字节";
    QTest::newRow("no Content-Length") << "no length"
                                       << "没有告知文件的长度";
    QTest::newRow("an error status") << "404"
                                     << "HTTP 404";
    QTest::newRow("a program that does not start") << "does not start"
                                                   << "新版本启动失败";
    QTest::newRow("a program that answers its version but cannot start") << "broken"
                                                                         << "新版本启动失败（异常退出）";
    QTest::newRow("a program of another version") << "other program"
                                                  << "新版本报告的版本不是 9.8.7.6";
}

// Starts from a correct program and signature and changes only what the row's kind asks for.
void TestUpdate::badDownloadStagesNothing() {
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    const QByteArray program = fakeProgram();
    const QByteArray signature = m_publisher.Sign(program, FakeVersion);
    TSimResponse served{200, {{"Content-Type", "application/octet-stream"}}, program};
    QByteArray servedSignature = signature;
    if (kind == "no signature") {
        // No /Tovrel.sig route is set for an empty signature, further down.
        servedSignature.clear();
    } else if (kind == "other key") {
        TTestPublisher other;
        servedSignature = other.Sign(program, FakeVersion);
    } else if (kind == "damaged signature") {
        servedSignature = "<html>404</html>";
    } else if (kind == "huge signature") {
        servedSignature = signature + QByteArray(70000, '#');
    } else if (kind == "other version") {
        servedSignature = m_publisher.Sign(program, "9.8.7.5");
    } else if (kind == "other file") {
        servedSignature = m_publisher.Sign(program, FakeVersion, "Tovrel.exe");
    } else if (kind == "changed byte") {
        // Flips the lowest bit of the middle byte. The signature still covers the original bytes,
        // so the digest no longer matches.
        served.Body[served.Body.size() / 2] = char(served.Body[served.Body.size() / 2] ^ 1);
    } else if (kind == "aarch64") {
        // Signed correctly but for another processor, so the refusal comes from the executable
        // check and not from the signature.
        served.Body = withHeaderByte(program, 18, char(183));
        servedSignature = m_publisher.Sign(served.Body, FakeVersion);
    } else if (kind == "web page") {
        served.Body = "<html><body>请登录代理服务器</body></html>";
        servedSignature = m_publisher.Sign(served.Body, FakeVersion);
    } else if (kind == "truncated") {
        // Half the body is served while the signature still names the full length.
        served.Body = program.left(program.size() / 2);
    } else if (kind == "short length") {
        // The header says 10 bytes while the body is the whole program. NoLength keeps the sim
        // from sending the real length as well.
        served.Headers.append(std::pair<QByteArray, QByteArray>("Content-Length", "10"));
        served.NoLength = true; // the header above is the only length sent
    } else if (kind == "no length") {
        served.NoLength = true;
    } else if (kind == "404") {
        served.Status = 404;
    } else if (kind == "does not start") {
        // A signed real ELF program that fails when run, so only the trial start can refuse it.
        served.Body = readFile(QStringLiteral("/bin/false"));
        servedSignature = m_publisher.Sign(served.Body, FakeVersion);
    } else if (kind == "broken") {
        // TOVREL_FAKE_BROKEN_PROGRAM is a test build that answers its version but exits abnormally
        // otherwise; the expected reason names the abnormal exit.
        served.Body = readFile(QStringLiteral(TOVREL_FAKE_BROKEN_PROGRAM));
        servedSignature = m_publisher.Sign(served.Body, FakeVersion);
    } else if (kind == "other program") {
        served.Body = readFile(QStringLiteral("/bin/echo"));
        servedSignature = m_publisher.Sign(served.Body, FakeVersion);
    }
    m_env->Sim().Route(QStringLiteral("www.tovrel.example"), QStringLiteral("/Tovrel"), served);
    if (!servedSignature.isEmpty())
        m_env->Sim().Route(QStringLiteral("www.tovrel.example"), QStringLiteral("/Tovrel.sig"),
                           TSimResponse{200, {}, servedSignature});
    // A good staged copy of an earlier download stays as it was.
    QVERIFY(QDir(m_install->path()).mkpath(QStringLiteral("bak")));
    const QString staged = m_install->filePath(QStringLiteral("bak/Tovrel"));
    writeFile(staged, elfBytes("earlier"));
    TRecordingReporter reporter;
    const TJobResult result = download(reporter);
    QCOMPARE(result.Outcome, TJobOutcome::Failed);
    // The summary (what the window shows) says what was wrong, not only "check the network".
    QVERIFY2(result.Summary.startsWith(QStringLiteral("更新失败：")) && result.Summary.contains(reason),
             qPrintable(result.Summary));
    QVERIFY(result.Produced.isEmpty());
    QCOMPARE(readFile(staged), elfBytes("earlier"));
    QCOMPARE(QDir(m_install->filePath(QStringLiteral("bak"))).entryList(QDir::Files), QStringList{"Tovrel"});
    // The run log says why.
    const QStringList log = reporter.LogLines();
    // Exactly one log line per failure, starting with the same summary text.
    QCOMPARE(log.size(), 1);
    QVERIFY2(log[0].startsWith(result.Summary) && log[0].contains(reason), qPrintable(log[0]));
    // Without the publisher's word not even the program is asked for.
    if (kind == "no signature" || kind == "other key" || kind == "damaged signature" ||
        kind == "huge signature")
        QCOMPARE(m_env->Sim().Count(QStringLiteral("www.tovrel.example"), QStringLiteral("/Tovrel")), 0);
}

// Both rows run a version at or above the published 9.8.7.6.
void TestUpdate::versionNotAboveTheRunningOneIsRefused_data() {
    QTest::addColumn<QString>("running");
    QTest::newRow("the same version") << "9.8.7.6";
    QTest::newRow("a newer version runs") << "9.9.0.0";
}

// The program is published and signed correctly, so only the version comparison can refuse it.
void TestUpdate::versionNotAboveTheRunningOneIsRefused() {
    QFETCH(QString, running);
    const QByteArray program = fakeProgram();
    publish(program, m_publisher.Sign(program, FakeVersion));
    TRecordingReporter reporter;
    const TJobResult result = download(reporter, running);
    QCOMPARE(result.Outcome, TJobOutcome::Failed);
    // The log's first line names the running version it was compared with.
    QVERIFY2(reporter.LogLines().value(0).contains("不比正在使用的版本 " + running + " 新"),
             qPrintable(reporter.LogLines().join('\n')));
    // The refusal comes before any network request, and nothing is staged.
    QCOMPARE(m_env->Sim().Requests().size(), 0);
    QVERIFY(!QFile::exists(m_install->filePath(QStringLiteral("bak/Tovrel"))));
}

// The trust is given an empty key, so no signature could be checked.
void TestUpdate::noKeyNoUpdate() {
    const QByteArray program = fakeProgram();
    publish(program, m_publisher.Sign(program, FakeVersion));
    TRecordingReporter reporter;
    const TJobContext job(
        m_stop, reporter, [] { return TChoices(); }, TServiceValues::Snapshot());
    const TJobResult result =
        DownloadUpdate(job, m_install->path(), TUpdateTrust{QByteArray(), FakeVersion, "1.0.0.1"});
    QCOMPARE(result.Outcome, TJobOutcome::Failed);
    QVERIFY(reporter.LogLines().value(0).contains("公钥"));
    QCOMPARE(m_env->Sim().Requests().size(), 0);
    QVERIFY(!QFile::exists(m_install->filePath(QStringLiteral("bak/Tovrel"))));
}

// Each case plants a link where the download or the script writes, and checks that the linked
// target is untouched while a real file or folder takes the link's place.
void TestUpdate::linksInTheWayAreNotFollowed() {
    // Files of the seller's that links planted in the program's folder point at.
    QTemporaryDir elsewhere;
    const QString victim = elsewhere.filePath(QStringLiteral("precious"));
    writeFile(victim, "the seller's file");
    const QString otherFolder = elsewhere.filePath(QStringLiteral("folder"));
    QVERIFY(QDir().mkpath(otherFolder));
    const QByteArray program = fakeProgram();
    publish(program, m_publisher.Sign(program, FakeVersion));

    // bak/Tovrel is a link to the file.
    QVERIFY(QDir(m_install->path()).mkpath(QStringLiteral("bak")));
    const QString staged = m_install->filePath(QStringLiteral("bak/Tovrel"));
    // QFile::link(target, linkName): bak/Tovrel is made a link to the outside file.
    QVERIFY(QFile::link(victim, staged));
    TRecordingReporter reporter;
    QCOMPARE(download(reporter).Outcome, TJobOutcome::Done);
    // The outside file keeps its text, and bak/Tovrel is now a regular file holding the program.
    QCOMPARE(readFile(victim), QByteArray("the seller's file"));
    QVERIFY(!QFileInfo(staged).isSymLink());
    QCOMPARE(readFile(staged), program);

    // bak is a link to another folder.
    QVERIFY(QDir(m_install->filePath(QStringLiteral("bak"))).removeRecursively());
    QVERIFY(QFile::link(otherFolder, m_install->filePath(QStringLiteral("bak"))));
    QCOMPARE(download(reporter).Outcome, TJobOutcome::Done);
    // Nothing was written into the folder the bak link pointed at.
    QVERIFY(QDir(otherFolder).isEmpty());
    QVERIFY(!QFileInfo(m_install->filePath(QStringLiteral("bak"))).isSymLink());
    QCOMPARE(readFile(staged), program);

    // update.sh is a link to the file. The script started waits for this test's process, then
    // finds no program to replace in a folder that is gone by then.
    const QString script = m_install->filePath(UpdateScriptName());
    QVERIFY(QFile::link(victim, script));
    // Writes the script without restart into the install folder.
    QVERIFY(WriteUpdateScript(m_install->path(), false).ok());
    QCOMPARE(readFile(victim), QByteArray("the seller's file"));
    QVERIFY(!QFileInfo(script).isSymLink());
    QVERIFY(readFile(script).startsWith("#!/bin/sh\n"));
}

namespace {

// Runs the update script for `exe` (waiting on process `pid`) in the executable's folder; the
// script's process, started.
std::unique_ptr<QProcess> startScript(const QString& exe, bool restartNow, qint64 pid,
                                      const QStringList& restartArguments = {},
                                      const QStringList& alongside = {}) {
    // The script is written beside the executable, in the folder that its cp, mv and /proc checks
    // work on.
    const QString dir = QFileInfo(exe).path();
    const QString script = QDir(dir).filePath(QStringLiteral("update.sh"));
    QFile file(script);
    // Returns nullptr when update.sh cannot be written; callers check the pointer before using it.
    if (!file.open(QIODevice::WriteOnly))
        return nullptr;
    // The lines are joined with newlines and end with one, so the last line is a complete shell
    // line.
    file.write(UpdateScriptLines(TScriptKind::PosixShell, exe, restartNow, pid, restartArguments, alongside)
                   .join('\n')
                   .toUtf8() +
               '\n');
    file.close();
    auto process = std::make_unique<QProcess>();
    process->setWorkingDirectory(dir);
    // Run through /bin/sh, so the script file needs no execute bit.
    process->start(QStringLiteral("/bin/sh"), {script});
    return process;
}

} // namespace

// The script is given pid 0, which skips the pid check in running(). The old program is then found
// only because a process's /proc exe link is this very file.
void TestUpdate::scriptReplacesExecutableAfterItsProcessEnds() {
#ifdef Q_OS_WIN
    QSKIP("the POSIX script runs on Linux");
#endif
    // A dummy "Tovrel" (a copy of sleep) runs for a while; the staged copy is another program.
    const QString exe = m_install->filePath(QStringLiteral("Tovrel"));
    QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), exe));
    QVERIFY(QDir(m_install->path()).mkpath(QStringLiteral("bak")));
    QVERIFY(QFile::copy(QStringLiteral("/bin/true"), m_install->filePath(QStringLiteral("bak/Tovrel"))));
    QProcess running;
    // The copy of sleep runs for 3 seconds under the program's path.
    running.start(exe, {QStringLiteral("3")});
    QVERIFY(running.waitForStarted());
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<QProcess> script = startScript(exe, false, 0); // found by its executable alone
    QVERIFY(script && script->waitForStarted());
    // While the old program runs, the script waits and its file stays.
    QTest::qWait(1000);
    QCOMPARE(script->state(), QProcess::Running);
    QCOMPARE(readFile(exe), readFile(QStringLiteral("/bin/sleep")));
    QVERIFY(running.waitForFinished(10000));
    QVERIFY(script->waitForFinished(15000));
    QCOMPARE(script->exitCode(), 0);
    // The script cannot have finished before the 3-second sleep ended.
    QVERIFY(clock.elapsed() >= 3000);
    // /bin/true ignores --self-test and exits 0, so the new program passes works() and stays.
    QCOMPARE(readFile(exe), readFile(QStringLiteral("/bin/true")));
    QVERIFY(isExecutable(exe));
    // The script removed itself and left no temporary file; the replaced program runs.
    QCOMPARE(QDir(m_install->path()).entryList(QDir::Files), QStringList{"Tovrel"});
    QCOMPARE(QProcess::execute(exe, {}), 0);
}

// The old and new "programs" are shell scripts that write a mark file named "ran". The new one's
// mark holds its arguments, so it shows both which program ran and with what.
void TestUpdate::scriptRestartsWhenAsked() {
#ifdef Q_OS_WIN
    QSKIP("the POSIX script runs on Linux");
#endif
    // The staged program leaves a mark beside itself with its arguments when it starts; the script
    // waits for the process it is given (here a sleep of another name).
    const QString exe = m_install->filePath(QStringLiteral("Tovrel"));
    writeFile(exe, "#!/bin/sh\necho old > \"$(dirname \"$0\")/ran\"\n");
    QVERIFY(QDir(m_install->path()).mkpath(QStringLiteral("bak")));
    writeFile(m_install->filePath(QStringLiteral("bak/Tovrel")),
              "#!/bin/sh\necho new \"$@\" > \"$(dirname \"$0\")/ran\"\n");
    QProcess owner;
    // The script waits on this process's pid, and sleep under another name is never matched by the
    // /proc scan.
    owner.start(QStringLiteral("/bin/sleep"), {QStringLiteral("2")});
    QVERIFY(owner.waitForStarted());
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<QProcess> script =
        startScript(exe, true, owner.processId(), {"--workdir", "/srv/my shop's"});
    QVERIFY(script && script->waitForStarted());
    // The self-test runs the new script with --self-test, which also writes a mark; the restart
    // overwrites it later.
    QVERIFY(script->waitForFinished(15000));
    // It waited for the owner's end (which this test has not yet reaped: a zombie counts as ended).
    QVERIFY(clock.elapsed() >= 1900);
    QVERIFY(owner.waitForFinished(1000));
    // The restart runs in the background through nohup, so the mark is polled for up to 10 s.
    // Arguments are passed as given, apostrophe and space included.
    QTRY_COMPARE_WITH_TIMEOUT(readFile(m_install->filePath(QStringLiteral("ran"))),
                              QByteArray("new --workdir /srv/my shop's\n"), 10000);
    QVERIFY(!QFile::exists(m_install->filePath(QStringLiteral("update.sh"))));
}

// The exit code is not checked here; the files are.
void TestUpdate::scriptPutsTheOldProgramBackWhenTheNewOneDoesNotStart() {
#ifdef Q_OS_WIN
    QSKIP("the POSIX script runs on Linux");
#endif
    // The old program starts; the staged one cannot (it fails even when asked its version).
    const QString exe = m_install->filePath(QStringLiteral("Tovrel"));
    QVERIFY(QFile::copy(QStringLiteral("/bin/true"), exe));
    QVERIFY(QDir(m_install->path()).mkpath(QStringLiteral("bak")));
    // The staged script exits 1 whatever it is asked, so works() fails after place() has already
    // put it in place.
    writeFile(m_install->filePath(QStringLiteral("bak/Tovrel")), "#!/bin/sh\nexit 1\n");
    std::unique_ptr<QProcess> script = startScript(exe, false, 0);
    QVERIFY(script && script->waitForStarted());
    QVERIFY(script->waitForFinished(30000));
    // restore copied the .old file back over the new one, so the installed program is /bin/true
    // again and executable.
    QCOMPARE(readFile(exe), readFile(QStringLiteral("/bin/true")));
    QVERIFY(isExecutable(exe));
    // The copy kept before the update stays where PreviousExecutable points.
    QCOMPARE(readFile(PreviousExecutable(m_install->path())), readFile(QStringLiteral("/bin/true")));
    QCOMPARE(QDir(m_install->path()).entryList(QDir::Files), QStringList{"Tovrel"});
}

// Joins the download of the signed fake program into bak/ with the script that puts it in place.
void TestUpdate::signedUpdateFromDownloadToPlace() {
#ifdef Q_OS_WIN
    QSKIP("the POSIX script runs on Linux");
#endif
    // The installed program; the signed new one downloaded and staged; then the script.
    const QString exe = m_install->filePath(QStringLiteral("Tovrel"));
    QVERIFY(QFile::copy(QStringLiteral("/bin/true"), exe));
    const QByteArray program = fakeProgram();
    publish(program, m_publisher.Sign(program, FakeVersion));
    TRecordingReporter reporter;
    QCOMPARE(download(reporter).Outcome, TJobOutcome::Done);
    std::unique_ptr<QProcess> script = startScript(exe, false, 0);
    QVERIFY(script && script->waitForStarted());
    QVERIFY(script->waitForFinished(30000));
    // Exit code 0 comes from the script's final [ "$ok" = 1 ] test, so every step succeeded.
    QCOMPARE(script->exitCode(), 0);
    QCOMPARE(readFile(exe), program);
    QCOMPARE(readFile(PreviousExecutable(m_install->path())), readFile(QStringLiteral("/bin/true")));
    QProcess version;
    version.start(exe, {QStringLiteral("--version")});
    QVERIFY(version.waitForFinished(10000));
    // The installed file now answers as the published version.
    QCOMPARE(version.readAllStandardOutput(), QByteArray("Tovrel 9.8.7.6\n"));
}

// For tovrel-cli, each row gives what the publisher serves, whether the job ends Done, and a text
// the first log line must contain. An empty text means the log must stay empty.
void TestUpdate::commandLineIsUpdatedWithTheWindow_data() {
    QTest::addColumn<QString>("published"); // what the publisher has for tovrel-cli
    QTest::addColumn<bool>("done");
    QTest::addColumn<QString>("logged");
    QTest::newRow("signed with the window program") << "signed" << true << "";
    // A missing command line is not an error: the window program is staged alone and the log says
    // the command line keeps its version.
    QTest::newRow("not published (404): the window alone")
        << "nothing" << true << "发布者没有发布 tovrel-cli 的新版本，它保持原来的版本";
    QTest::newRow("signed for another version: neither")
        << "other version" << false << "tovrel-cli：签名是为版本 9.8.7.5 的";
    // A signature made for the file Tovrel is served for tovrel-cli, so its file name does not
    // match.
    QTest::newRow("a signature for the window program's file: neither")
        << "window's signature" << false << "tovrel-cli：签名是为文件 Tovrel 的";
    QTest::newRow("a program that does not start: neither")
        << "does not start" << false << "tovrel-cli：新版本启动失败";
}

// The window program is always published and signed correctly, so only the command line's row
// decides the outcome.
void TestUpdate::commandLineIsUpdatedWithTheWindow() {
    QFETCH(QString, published);
    QFETCH(bool, done);
    QFETCH(QString, logged);
    // The installed copy has both programs; a copy of tovrel-cli staged by an earlier update waits
    // in bak/.
    writeFile(m_install->filePath(QStringLiteral("tovrel-cli")), elfBytes("installed command line"));
    QVERIFY(QDir(m_install->path()).mkpath(QStringLiteral("bak")));
    const QString cliStaged = m_install->filePath(QStringLiteral("bak/tovrel-cli"));
    writeFile(cliStaged, elfBytes("earlier"));
    const QByteArray program = fakeProgram();
    publish(program, m_publisher.Sign(program, FakeVersion));
    // "nothing" routes no tovrel-cli at all, so the sim has no such file.
    if (published == "signed")
        publish(program, m_publisher.Sign(program, FakeVersion, "tovrel-cli"), "tovrel-cli");
    else if (published == "other version")
        publish(program, m_publisher.Sign(program, "9.8.7.5", "tovrel-cli"), "tovrel-cli");
    else if (published == "window's signature")
        publish(program, m_publisher.Sign(program, FakeVersion), "tovrel-cli");
    else if (published == "does not start") {
        const QByteArray failing = readFile(QStringLiteral("/bin/false"));
        publish(failing, m_publisher.Sign(failing, FakeVersion, "tovrel-cli"), "tovrel-cli");
    }
    TRecordingReporter reporter;
    const TJobResult result = download(reporter);
    const QString windowStaged = m_install->filePath(QStringLiteral("bak/Tovrel"));
    QCOMPARE(result.Outcome, done ? TJobOutcome::Done : TJobOutcome::Failed);
    if (logged.isEmpty())
        QVERIFY2(reporter.LogLines().isEmpty(), qPrintable(reporter.LogLines().join('\n')));
    else
        QVERIFY2(reporter.LogLines().value(0).contains(logged), qPrintable(reporter.LogLines().join('\n')));
    // Both staged, window program first, and the command line executable.
    if (published == "signed") {
        QCOMPARE(result.Produced, (QStringList{windowStaged, cliStaged}));
        QCOMPARE(readFile(cliStaged), program);
        QVERIFY(isExecutable(cliStaged));
    } else if (done) {
        // The window program alone; the earlier staged command line is not put in place with it.
        QCOMPARE(result.Produced, QStringList{windowStaged});
        // The earlier staged command line is removed, so the script cannot put an old tovrel-cli
        // in place beside the new window program.
        QVERIFY(!QFileInfo::exists(cliStaged));
    } else {
        // Neither: nothing staged, and no trial copy left behind.
        QVERIFY(result.Produced.isEmpty());
        // A failed command line also stops the window program from being staged. The earlier
        // staged tovrel-cli is the only file left in bak/.
        QVERIFY(!QFileInfo::exists(windowStaged));
        QCOMPARE(readFile(cliStaged), elfBytes("earlier"));
        QCOMPARE(QDir(m_install->filePath(QStringLiteral("bak"))).entryList(QDir::Files),
                 QStringList{"tovrel-cli"});
    }
    // The installed programs are untouched until the script runs.
    QCOMPARE(readFile(m_install->filePath(QStringLiteral("tovrel-cli"))), elfBytes("installed command line"));
}

// The script waits while any program in the list runs, not only the window program.
void TestUpdate::scriptPutsBothProgramsInPlace() {
#ifdef Q_OS_WIN
    QSKIP("the POSIX script runs on Linux");
#endif
    // Both installed programs start; both staged ones are new; the command line still runs for a
    // moment (as `tovrel-cli update` does while it starts the script).
    const QString exe = m_install->filePath(QStringLiteral("Tovrel"));
    const QString cli = m_install->filePath(QStringLiteral("tovrel-cli"));
    QVERIFY(QFile::copy(QStringLiteral("/bin/true"), exe));
    QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), cli));
    QVERIFY(QDir(m_install->path()).mkpath(QStringLiteral("bak")));
    const QByteArray program = fakeProgram();
    writeFile(m_install->filePath(QStringLiteral("bak/Tovrel")), program);
    writeFile(m_install->filePath(QStringLiteral("bak/tovrel-cli")), program);
    QProcess running;
    // The command line is a copy of sleep that runs for 2 seconds under the tovrel-cli path.
    running.start(cli, {QStringLiteral("2")});
    QVERIFY(running.waitForStarted());
    // The command line is passed as a program put in place alongside; pid 0 leaves detection to
    // the /proc scan.
    std::unique_ptr<QProcess> script = startScript(exe, false, 0, {}, {cli});
    QVERIFY(script && script->waitForStarted());
    QProcess& process = *script;
    // Neither is put in place while one of them runs; both once none runs.
    QTest::qWait(1000);
    QCOMPARE(readFile(exe), readFile(QStringLiteral("/bin/true")));
    QCOMPARE(readFile(cli), readFile(QStringLiteral("/bin/sleep")));
    QVERIFY(running.waitForFinished(10000));
    // 20 s allows for the 2-second wait plus a self-test of each new program.
    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(readFile(exe), program);
    QCOMPARE(readFile(cli), program);
    QVERIFY(isExecutable(exe) && isExecutable(cli));
    // The old command line is kept beside its staged copy as bak/tovrel-cli.old.
    QCOMPARE(readFile(m_install->filePath(QStringLiteral("bak/tovrel-cli.old"))),
             readFile(QStringLiteral("/bin/sleep")));
    QCOMPARE(QDir(m_install->path()).entryList(QDir::Files), (QStringList{"Tovrel", "tovrel-cli"}));
}

// One row per failing program. "Tovrel broken" uses the abnormally exiting fake build instead of a
// script that exits 3.
void TestUpdate::scriptPutsBothBackWhenEitherFails_data() {
    QTest::addColumn<QString>("failing"); // the new program whose self-test fails
    QTest::newRow("the window program fails") << "Tovrel";
    QTest::newRow("the command line fails") << "tovrel-cli";
    QTest::newRow("the window program cannot start at all") << "Tovrel broken";
}

// The script exits 1 and puts both old programs back, whichever new program fails.
void TestUpdate::scriptPutsBothBackWhenEitherFails() {
#ifdef Q_OS_WIN
    QSKIP("the POSIX script runs on Linux");
#endif
    QFETCH(QString, failing);
    // The installed programs; the staged new ones, one of which fails its self-test (or, built to
    // abort, answers its version and nothing else).
    const QString exe = m_install->filePath(QStringLiteral("Tovrel"));
    const QString cli = m_install->filePath(QStringLiteral("tovrel-cli"));
    writeFile(exe, "#!/bin/sh\necho old window\n");
    writeFile(cli, "#!/bin/sh\necho old command line\n");
    // The old scripts get their owner execute bit, so they begin as runnable programs, as they
    // must be again after the restore.
    QVERIFY(QFile::setPermissions(exe, QFile::permissions(exe) | QFileDevice::ExeOwner));
    QVERIFY(QFile::setPermissions(cli, QFile::permissions(cli) | QFileDevice::ExeOwner));
    const QByteArray oldExe = readFile(exe), oldCli = readFile(cli);
    QVERIFY(QDir(m_install->path()).mkpath(QStringLiteral("bak")));
    const QByteArray good = fakeProgram();
    // For "Tovrel broken" the bad program is the fake build that aborts; otherwise it is a shell
    // script that exits 3.
    const QByteArray bad = failing.endsWith(" broken") ? readFile(QStringLiteral(TOVREL_FAKE_BROKEN_PROGRAM))
                                                       : QByteArray("#!/bin/sh\nexit 3\n");
    // startsWith("Tovrel") matches both window rows, while only the "tovrel-cli" row gives the
    // command line the bad copy.
    writeFile(m_install->filePath(QStringLiteral("bak/Tovrel")), failing.startsWith("Tovrel") ? bad : good);
    writeFile(m_install->filePath(QStringLiteral("bak/tovrel-cli")), failing == "tovrel-cli" ? bad : good);
    std::unique_ptr<QProcess> script = startScript(exe, false, 0, {}, {cli});
    // 60 s allows for works() timing out at 30 s and the restore steps after it.
    QVERIFY(script && script->waitForFinished(60000));
    QProcess& process = *script;
    // 1 comes from the final [ "$ok" = 1 ] test after ok=0.
    QCOMPARE(process.exitCode(), 1);
    // Both are the old programs again, whole and executable.
    QCOMPARE(readFile(exe), oldExe);
    QCOMPARE(readFile(cli), oldCli);
    QVERIFY(isExecutable(exe) && isExecutable(cli));
    // Only the two programs remain among the install folder's files: no .new file and no script.
    QCOMPARE(QDir(m_install->path()).entryList(QDir::Files), (QStringList{"Tovrel", "tovrel-cli"}));
}

// Runs the tests without a GUI application. The .moc include supplies the Q_OBJECT code for a
// class declared in this .cpp file.
QTEST_GUILESS_MAIN(TestUpdate)
#include "test_update.moc"
