#pragma once

#include "base/result.h"
#include "base/servicekeys.h"

#include <QList>
#include <QString>

#include <memory>

typedef void CURLSH;

// One cookie of the seller's session, as a cookies.txt line holds it.
struct TSellerCookie {
    QString Domain; // as written: ".taobao.com" covers its subdomains
    bool Subdomains = true;
    QString Path = QStringLiteral("/");
    bool Secure = false;
    qint64 Expires = 0; // seconds since 1970; 0 for a cookie of the session
    QString Name;
    QString Value;
    bool HttpOnly = false;
};

// Reads a cookie file in the Netscape cookies.txt form that browsers' export tools and curl write:
// one cookie a line, seven fields apart by tabs (domain, subdomains TRUE/FALSE, path, secure
// TRUE/FALSE, expiry, name, value); "#" starts a comment, "#HttpOnly_" marks an http-only
// cookie's line. Expired cookies are passed by. Fails (TErrc::Io) for a file that cannot be read,
// and (TErrc::Refused) for a damaged line or a file without a valid cookie, naming the line by
// its number, never by its text (the text holds a credential).
TResult<QList<TSellerCookie>> ReadCookieFile(const QString& path, qint64 now);
// The cookies of the marketplaces' own domains (taobao.com, tmall.com, 1688.com and their
// subdomains): the only ones a request of the program may carry.
QList<TSellerCookie> MarketplaceCookies(const QList<TSellerCookie>& cookies);

// A session for one job's requests: a cookie store that the marketplaces' Set-Cookie replies fill
// and that sends each cookie back to its own domain only, holding the seller's cookies from the
// start; the requests of the session share their connections as well.
std::shared_ptr<TRequestSession> MakeRequestSession(const QList<TSellerCookie>& sellerCookies = {});
// The libcurl share of a session made by MakeRequestSession; nullptr for none.
CURLSH* SessionShare(const TRequestSession* session);
// The cookies a session holds now, in cookies.txt lines (for tests and for a session handed on).
QStringList SessionCookieLines(const TRequestSession* session);
