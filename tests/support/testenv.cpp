/*
 * Gives each test a work folder, a name resolver and proxy settings of its own. The constructor
 * installs a resolver that answers only from a table filled by Resolve, saves and clears the proxy
 * variables, optionally points http_proxy at the simulator, and sets the work folder. The core is
 * created on first use by Core. The destructor stops the core, removes the resolver and restores
 * each variable as it was.
 */
#include "testenv.h"

#include "app/appcore.h"
#include "platform/paths.h"
#include "web/hostresolver.h"

#include <QHash>
#include <QHostAddress>
#include <QMutex>
#include <QMutexLocker>

#include <QFile>
#include <QTest>

namespace {

// Both spellings are cleared because programs read either.
const char* const ProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                      "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

} // namespace

// The names the test's resolver knows.
struct TNameTable {
    // Guards the table shared by the resolver and Resolve.
    QMutex lock;
    QHash<QString, QList<TIpAddress>> addresses;
};

TTestEnvironment::TTestEnvironment(TProxy proxy) : m_names(std::make_shared<TNameTable>()) {
    // The resolver keeps its own reference to the table. Names are lowercased, and an empty list
    // is reported as not resolved.
    m_resolver = [names = m_names](const QString& host) {
        QMutexLocker lock(&names->lock);
        THostResolver::TAnswer answer;
        answer.Addresses = names->addresses.value(host.toLower());
        answer.Resolved = !answer.Addresses.isEmpty();
        return answer;
    };
    THostResolver::Use(m_resolver);
    for (const char* name : ProxyVariables) {
        // Absence is saved apart from an empty value, so the destructor can unset what was unset.
        m_savedProxies.append({name, qEnvironmentVariableIsSet(name)
                                         ? std::optional<QByteArray>(qgetenv(name))
                                         : std::nullopt});
        qunsetenv(name);
    }
    if (proxy == TProxy::Simulator)
        qputenv("http_proxy", m_sim.Origin().toLatin1());
    TPaths::SetWorkDir(m_dir.path());
}

TTestEnvironment::~TTestEnvironment() {
    StopCore();
    THostResolver::Use({});
    for (const auto& [name, value] : m_savedProxies) {
        if (value)
            qputenv(name.constData(), *value);
        else
            qunsetenv(name.constData());
    }
}

// A failed QVERIFY2 returns at once, so no list is stored unless every address parses; a later
// call replaces the earlier list.
void TTestEnvironment::Resolve(const QString& name, const QStringList& addresses) {
    QList<TIpAddress> found;
    for (const QString& text : addresses) {
        const std::optional<TIpAddress> address = IpLiteral(text);
        QVERIFY2(address, qPrintable(text));
        found.append(*address);
    }
    QMutexLocker lock(&m_names->lock);
    m_names->addresses.insert(name.toLower(), found);
    // A name looked up before is looked up again.
    THostResolver::Use(m_resolver);
}

void TTestEnvironment::WriteServiceIni(const QByteArray& text) const {
    QFile file(File(QStringLiteral("service.ini")));
    // Truncate replaces any earlier file, and the compare checks that every byte was written.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(text), text.size());
}

// The work folder is set again before the core starts. A failed start is recorded as a test
// failure, but the core is still returned.
TAppCore& TTestEnvironment::Core() {
    if (!m_core) {
        TPaths::SetWorkDir(m_dir.path());
        m_core = std::make_unique<TAppCore>();
        const TStatus started = m_core->Startup();
        if (!started)
            QTest::qFail(qPrintable(QStringLiteral("the core did not start: ") + started.error().Detail),
                         __FILE__, __LINE__);
    }
    return *m_core;
}

// The shutdown result is ignored; a second call does nothing.
void TTestEnvironment::StopCore() {
    if (m_core)
        (void)m_core->Shutdown();
    m_core.reset();
}
