/*
 * Reads cookies.txt files into seller cookies, keeps only those of the marketplace domains, and
 * loads them into a libcurl share that every request of a job uses. ReadCookieFile checks and
 * parses a file. MarketplaceCookies filters its cookies, and MakeRequestSession writes the kept
 * ones into a new TCurlSession's store through a short-lived easy handle. SessionShare hands the
 * share to request code, and SessionCookieLines reads the store back out the same way.
 */
#include "web/cookiesession.h"

#include "web/httpclient.h"

#include <QFile>
#include <QStringList>

#include <curl/curl.h>

#include <mutex>

namespace {

// A cookie file is small; anything over this is no cookie file.
constexpr qint64 MaxCookieFileBytes = 8 << 20;

// Matches a market domain or any subdomain of it, ignoring case and leading dots:
// ".item.Taobao.com" becomes "item.taobao.com", which ends with ".taobao.com"; "nottaobao.com"
// neither equals nor ends with ".taobao.com", so it is refused.
bool isMarketplaceDomain(QString domain) {
    domain = domain.toLower();
    while (domain.startsWith(QLatin1Char('.')))
        domain.remove(0, 1);
    for (const char* market : {"taobao.com", "tmall.com", "1688.com"}) {
        const QLatin1String m(market);
        if (domain == m || domain.endsWith(QLatin1Char('.') + m))
            return true;
    }
    return false;
}

// The session: a libcurl share of cookies, name lookups, TLS sessions and connections, with the
// locks libcurl takes around each use (the job's requests run on several threads).
class TCurlSession final : public TRequestSession {
  public:
    // When curl_share_init fails, m_share stays null: Share() then returns null and WithStore runs
    // nothing, so no cookie is loaded or read.
    TCurlSession() : m_share(curl_share_init()) {
        if (!m_share)
            return;
        curl_share_setopt(m_share, CURLSHOPT_LOCKFUNC, lock);
        curl_share_setopt(m_share, CURLSHOPT_UNLOCKFUNC, unlock);
        // The callbacks get this object as their last argument, so they reach this session's own
        // mutexes.
        curl_share_setopt(m_share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
        curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    }
    ~TCurlSession() override {
        // Every request of the session has ended (their clients hold the session to their end).
        if (m_share)
            curl_share_cleanup(m_share);
    }
    // A copy would be a second owner of the same share, and the callbacks would still point at the
    // first object.
    TCurlSession(const TCurlSession&) = delete;
    TCurlSession& operator=(const TCurlSession&) = delete;

    CURLSH* Share() const { return m_share; }

    // A handle attached to the session's store, for putting cookies in and reading them out.
    template <typename F> void WithStore(F&& use) const {
        CURL* handle = curl_easy_init();
        if (!handle || !m_share) {
            if (handle)
                curl_easy_cleanup(handle);
            return;
        }
        curl_easy_setopt(handle, CURLOPT_SHARE, m_share);
        // An empty cookie file name turns on the handle's cookie engine without reading any file;
        // adding cookies and listing them depend on that engine being on.
        curl_easy_setopt(handle, CURLOPT_COOKIEFILE, "");
        use(handle);
        curl_easy_cleanup(handle);
    }

  private:
    // Each kind of shared data has its own mutex, indexed by its curl_lock_data value. The access
    // mode is ignored, so readers also lock exclusively.
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<TCurlSession*>(self)->m_locks[data].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<TCurlSession*>(self)->m_locks[data].unlock();
    }
    CURLSH* m_share = nullptr;
    std::mutex m_locks[CURL_LOCK_DATA_LAST];
};

// The spelling cookies.txt uses for its two yes/no fields, and the only one ReadCookieFile takes
// as true.
QString flag(bool on) {
    return on ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
}

} // namespace

// The size is checked before reading, and the first damaged line fails the whole file. Cookies
// that have expired are counted and dropped, not refused.
TResult<QList<TSellerCookie>> ReadCookieFile(const QString& path, qint64 now) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return MakeError(TErrc::Io, file.errorString());
    if (file.size() > MaxCookieFileBytes)
        return MakeError(TErrc::Refused, QStringLiteral("文件太大，不是 cookie 文件"));
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return MakeError(TErrc::Io, file.errorString());
    QList<TSellerCookie> cookies;
    int expired = 0;
    const QList<QByteArray> lines = bytes.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = QString::fromUtf8(lines[i]);
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        TSellerCookie cookie;
        // This test must come before the comment test, since these lines also begin with '#'.
        if (line.startsWith(QLatin1String("#HttpOnly_"))) {
            cookie.HttpOnly = true;
            line.remove(0, 10);
        } else if (line.trimmed().isEmpty() || line.trimmed().startsWith(QLatin1Char('#'))) {
            continue;
        }
        const QStringList fields = line.split(QLatin1Char('\t'));
        // Line numbers are 1-based: the third line (i = 2) is reported as "第 3 行".
        auto damaged = [i](const QString& why) {
            return MakeError(TErrc::Refused, QStringLiteral("第 %1 行：").arg(i + 1) + why);
        };
        if (fields.size() != 7)
            return damaged(QStringLiteral("应有 7 个用 Tab 分开的字段，这一行有 %1 个").arg(fields.size()));
        bool number = false;
        cookie.Domain = fields[0].trimmed();
        // Only "TRUE" in any case counts as true; "1" or "yes" read as false.
        cookie.Subdomains = fields[1].trimmed().compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0;
        cookie.Path = fields[2].trimmed();
        cookie.Secure = fields[3].trimmed().compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0;
        cookie.Expires = fields[4].trimmed().toLongLong(&number);
        // Name and value are kept untrimmed, so spaces in a value survive.
        cookie.Name = fields[5];
        cookie.Value = fields[6];
        if (cookie.Domain.isEmpty() || cookie.Domain.contains(QLatin1Char(' ')))
            return damaged(QStringLiteral("没有域名"));
        if (!number || cookie.Expires < 0)
            return damaged(QStringLiteral("到期时间不是数字"));
        if (cookie.Name.isEmpty())
            return damaged(QStringLiteral("没有 cookie 名称"));
        if (!cookie.Path.startsWith(QLatin1Char('/')))
            return damaged(QStringLiteral("路径不以 / 开头"));
        // An expiry of 0 marks a session cookie and is always kept. With now = 1000, an expiry of
        // 1000 is dropped and 1001 is kept.
        if (cookie.Expires != 0 && cookie.Expires <= now) {
            ++expired;
            continue;
        }
        cookies.append(cookie);
    }
    // The message tells an all-expired file from one with no cookie lines at all.
    if (cookies.isEmpty())
        return MakeError(TErrc::Refused,
                         expired > 0 ? QStringLiteral("其中的 %1 个 cookie 都已过期，请重新导出").arg(expired)
                                     : QStringLiteral("没有一个 cookie"));
    return cookies;
}

QList<TSellerCookie> MarketplaceCookies(const QList<TSellerCookie>& cookies) {
    QList<TSellerCookie> kept;
    for (const TSellerCookie& cookie : cookies)
        if (isMarketplaceDomain(cookie.Domain))
            kept.append(cookie);
    return kept;
}

std::shared_ptr<TRequestSession> MakeRequestSession(const QList<TSellerCookie>& sellerCookies) {
    EnsureWebClientReady();
    auto session = std::make_shared<TCurlSession>();
    // Cookies of other domains never reach the store, so requests cannot send them anywhere.
    const QList<TSellerCookie> allowed = MarketplaceCookies(sellerCookies);
    if (!allowed.isEmpty())
        session->WithStore([&allowed](CURL* handle) {
            for (const TSellerCookie& c : allowed) {
                // libcurl reads a cookies.txt line given here as the file would give it.
                const QString line = (c.HttpOnly ? QStringLiteral("#HttpOnly_") : QString()) + c.Domain +
                                     QLatin1Char('\t') + flag(c.Subdomains) + QLatin1Char('\t') + c.Path +
                                     QLatin1Char('\t') + flag(c.Secure) + QLatin1Char('\t') +
                                     QString::number(c.Expires) + QLatin1Char('\t') + c.Name +
                                     QLatin1Char('\t') + c.Value;
                curl_easy_setopt(handle, CURLOPT_COOKIELIST, line.toUtf8().constData());
            }
        });
    return session;
}

CURLSH* SessionShare(const TRequestSession* session) {
    const auto* curlSession = dynamic_cast<const TCurlSession*>(session);
    // Null for a session of another type, or when curl_share_init failed.
    return curlSession ? curlSession->Share() : nullptr;
}

// Returns each stored cookie as libcurl lists it; the list is empty for another session type or
// when the store cannot be read.
QStringList SessionCookieLines(const TRequestSession* session) {
    QStringList lines;
    const auto* curlSession = dynamic_cast<const TCurlSession*>(session);
    if (!curlSession)
        return lines;
    curlSession->WithStore([&lines](CURL* handle) {
        curl_slist* list = nullptr;
        if (curl_easy_getinfo(handle, CURLINFO_COOKIELIST, &list) != CURLE_OK)
            return;
        for (curl_slist* entry = list; entry; entry = entry->next)
            lines.append(QString::fromUtf8(entry->data));
        // The list belongs to the caller of curl_easy_getinfo and is freed once its lines are
        // copied.
        curl_slist_free_all(list);
    });
    return lines;
}
