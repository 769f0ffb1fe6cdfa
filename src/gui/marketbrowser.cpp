/*
 * Runs a separate top-level browser window on its own persistent web profile and mirrors the
 * marketplace cookies that profile holds into a hash keyed by domain, path and name. The
 * constructor wires the profile's cookie store to cookieAdded and cookieRemoved before loading the
 * stored cookies, so a saved login reaches the callback without the window ever being shown. Each
 * change to the hash hands the callback the whole current set, not the single cookie. Open points
 * the view at an address and brings the window forward; 继续 hides it and emits continueRequested.
 */
#include "gui/marketbrowser.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWebEngineCookieStore>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

namespace {

// Lowercased domain, path and name joined by tabs: the addition and the removal of one cookie
// yield the same key, while a different path or name keeps a separate entry.
QString cookieKey(const QNetworkCookie& cookie) {
    return cookie.domain().toLower() + QLatin1Char('\t') + cookie.path() + QLatin1Char('\t') +
           QString::fromUtf8(cookie.name());
}

// The folder, and every folder and file the browser made in it, for its owner only: the profile
// holds the seller's login.
void keepPrivate(const QString& folder) {
    // The folder is made first because permissions can only be set on one that exists.
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

TSellerCookie TFMarketBrowser::SellerCookie(const QNetworkCookie& cookie) {
    TSellerCookie c;
    // A domain with a leading dot covers its subdomains; one without is the host's alone.
    c.Domain = cookie.domain();
    c.Subdomains = c.Domain.startsWith(QLatin1Char('.'));
    // A cookie without a path is kept as "/", covering the whole site.
    c.Path = cookie.path().isEmpty() ? QStringLiteral("/") : cookie.path();
    c.Secure = cookie.isSecure();
    // 0 stands for a session cookie; any other value is seconds since the epoch.
    c.Expires = cookie.isSessionCookie() ? 0 : cookie.expirationDate().toSecsSinceEpoch();
    c.Name = QString::fromUtf8(cookie.name());
    c.Value = QString::fromUtf8(cookie.value());
    c.HttpOnly = cookie.isHttpOnly();
    return c;
}

TFMarketBrowser::TFMarketBrowser(const QString& profileFolder,
                                 std::function<void(const QList<TSellerCookie>&)> cookiesChanged,
                                 QWidget* parent)
    : QWidget(parent, Qt::Window), m_cookiesChanged(std::move(cookiesChanged)) {
    setObjectName(QStringLiteral("FrMarketBrowser"));
    setWindowTitle(QStringLiteral("登录淘宝 / 1688"));
    keepPrivate(profileFolder);
    m_profile = new QWebEngineProfile(QStringLiteral("tovrel-market"), this);
    m_profile->setPersistentStoragePath(profileFolder);
    m_profile->setCachePath(QDir(profileFolder).filePath(QStringLiteral("cache")));
    m_profile->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
    QWebEngineCookieStore* store = m_profile->cookieStore();
    // Connected before the load below so that stored cookies also pass through cookieAdded.
    connect(store, &QWebEngineCookieStore::cookieAdded, this, &TFMarketBrowser::cookieAdded);
    connect(store, &QWebEngineCookieStore::cookieRemoved, this, &TFMarketBrowser::cookieRemoved);
    // The stored login comes back at once, for the jobs started before the window is opened.
    store->loadAllCookies();

    auto* layout = new QVBoxLayout(this);
    LabelAddress = new QLabel(this);
    LabelAddress->setObjectName(QStringLiteral("LabelAddress"));
    LabelAddress->setTextFormat(Qt::PlainText);
    LabelAddress->setWordWrap(true);
    layout->addWidget(LabelAddress);
    View = new QWebEngineView(this);
    View->setObjectName(QStringLiteral("MarketView"));
    // The page uses this window's profile rather than the default one, so the login lands in
    // profileFolder.
    View->setPage(new QWebEnginePage(m_profile, View));
    layout->addWidget(View, 1);
    auto* buttons = new QHBoxLayout;
    auto* note = new QLabel(
        QStringLiteral("在这里登录淘宝或 1688、完成安全验证后，Tovrel 的请求会带上这个登录。"), this);
    note->setWordWrap(true);
    buttons->addWidget(note, 1);
    BtnContinue = new QPushButton(QStringLiteral("继续"), this);
    BtnContinue->setObjectName(QStringLiteral("BtnContinue"));
    BtnContinue->setToolTip(QStringLiteral("已登录或已通过验证：关闭这个窗口，从停下的连接继续搜索"));
    BtnClose = new QPushButton(QStringLiteral("关闭"), this);
    BtnClose->setObjectName(QStringLiteral("BtnClose"));
    buttons->addWidget(BtnContinue);
    buttons->addWidget(BtnClose);
    layout->addLayout(buttons);
    resize(1000, 720);
    connect(View, &QWebEngineView::urlChanged, this,
            [this](const QUrl& url) { LabelAddress->setText(url.toDisplayString()); });
    connect(BtnClose, &QPushButton::clicked, this, &QWidget::hide);
    connect(BtnContinue, &QPushButton::clicked, this, [this] {
        hide();
        emit continueRequested();
    });
}

// m_profile was created before View, so the usual child deletion would remove the profile first;
// deleting View here reverses that order.
TFMarketBrowser::~TFMarketBrowser() {
    // The page goes before its profile.
    delete View;
    View = nullptr;
}

void TFMarketBrowser::Open(const QUrl& address, bool canContinue) {
    BtnContinue->setVisible(canContinue);
    LabelAddress->setText(address.toDisplayString());
    View->load(address);
    show();
    raise();
    activateWindow();
}

void TFMarketBrowser::cookieAdded(const QNetworkCookie& cookie) {
    const TSellerCookie c = SellerCookie(cookie);
    // MarketplaceCookies on a one-element list judges this cookie alone: an empty result means it
    // belongs to no marketplace, and it is dropped.
    if (MarketplaceCookies({c}).isEmpty())
        return;
    // insert replaces an entry with the same key, so a refreshed cookie updates its entry instead
    // of adding a second one.
    m_cookies.insert(cookieKey(cookie), c);
    if (m_cookiesChanged)
        m_cookiesChanged(m_cookies.values());
}

void TFMarketBrowser::cookieRemoved(const QNetworkCookie& cookie) {
    // Only a removal that matched a kept entry is reported; cookies that were never kept are
    // ignored.
    if (m_cookies.remove(cookieKey(cookie)) > 0 && m_cookiesChanged)
        m_cookiesChanged(m_cookies.values());
}
