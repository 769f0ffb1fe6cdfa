/*
 * Runs an HTTP/1.1 test server on a thread of its own. TSimServer buffers each connection's bytes
 * until the header block and its Content-Length body are in, parses them into a TSimRequest, and
 * hands it to TMarketSim::answer. Under m_lock, answer records the request and picks a reply:
 * responders by host and path prefix first, then exact routes for the host or "*", then files from
 * served folders, else a 404 page. respond writes the status line and headers, optionally after
 * DelayMs or byte by byte, and closes the connection.
 */
#include "marketsim.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QStringEncoder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <chrono>

namespace {

// Unlisted statuses get the generic phrase, so 403 goes out as "HTTP/1.1 403 Status".
QByteArray reasonFor(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

// Only the host is lowercased; the path stays case-sensitive, so ("HOST", "/A") gives "host|/A".
QString routeKey(const QString& host, const QString& path) {
    return host.toLower() + QLatin1Char('|') + path;
}

} // namespace

// An empty charset declares none and sends UTF-8; otherwise the text is encoded with the codec
// named by charset.
TSimResponse TSimResponse::Text(const QString& text, const QByteArray& charset, int status) {
    TSimResponse r;
    r.Status = status;
    if (charset.isEmpty()) {
        r.Headers.append(std::pair<QByteArray, QByteArray>("Content-Type", "text/html"));
        r.Body = text.toUtf8();
        return r;
    }
    r.Headers.append(std::pair<QByteArray, QByteArray>("Content-Type", "text/html; charset=" + charset));
    QStringEncoder encoder(charset.constData());
    r.Body = encoder.encode(text);
    return r;
}

// Only Location is set here; respond adds the Content-Length of the body.
TSimResponse TSimResponse::Redirect(const QByteArray& location, int status, const QByteArray& body) {
    TSimResponse r;
    r.Status = status;
    r.Headers.append(std::pair<QByteArray, QByteArray>("Location", location));
    r.Body = body;
    return r;
}

// The first header whose name matches ignoring case wins; an absent header gives an empty array,
// which serve reads as length 0.
QByteArray TSimRequest::Header(const QByteArray& name) const {
    for (const auto& [n, v] : Headers)
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    return {};
}

// Names are kept in arrival order, duplicates included.
QList<QByteArray> TSimRequest::HeaderNames() const {
    QList<QByteArray> names;
    for (const auto& h : Headers)
        names.append(h.first);
    return names;
}

// The listening side; lives on the simulator's own thread so tests may block on requests.
class TSimServer : public QTcpServer {
  public:
    explicit TSimServer(TMarketSim* sim) : m_sim(sim) {
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal may stand for several sockets, so all pending ones are
            // drained.
            while (QTcpSocket* socket = nextPendingConnection())
                serve(socket);
        });
    }

  private:
    void serve(QTcpSocket* socket) {
        // The buffer is shared with the readyRead handler, so partial reads accumulate across
        // calls for this connection.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            // Nothing is parsed until the blank line ending the headers has arrived.
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            TSimRequest request;
            // Lines are split on '\n' only; trimmed removes the trailing '\r' from the request
            // line and from header values.
            const QList<QByteArray> lines = buffer->left(end).split('\n');
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            request.Method = first.value(0);
            request.Target = first.value(1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines[i];
                const qsizetype colon = line.indexOf(':');
                if (colon > 0)
                    request.Headers.append(
                        std::pair<QByteArray, QByteArray>(line.left(colon), line.mid(colon + 1).trimmed()));
            }
            const qsizetype length = request.Header("Content-Length").toLongLong();
            // With the headers ending at 100 and Content-Length 20, this waits until the buffer
            // holds 124 bytes.
            if (buffer->size() < end + 4 + length)
                return; // the body is still arriving
            request.Body = buffer->mid(end + 4, length);
            request.ArrivedUs = std::chrono::duration_cast<std::chrono::microseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count();
            // The buffer is emptied once a whole request has been taken, together with any bytes
            // that followed it.
            buffer->clear();
            // An absolute target means the client used this server as a proxy: host and path come
            // from the URL, the query is put back after '?', and an empty path becomes "/".
            if (request.Target.startsWith("http://")) {
                const QUrl url(QString::fromLatin1(request.Target));
                request.ViaProxy = true;
                request.Host = url.host().toLatin1();
                request.Path = url.path(QUrl::FullyEncoded).toLatin1();
                if (url.hasQuery())
                    request.Path += '?' + url.query(QUrl::FullyEncoded).toLatin1();
                if (request.Path.isEmpty())
                    request.Path = "/";
            } else {
                QByteArray host = request.Header("Host");
                const qsizetype colon = host.lastIndexOf(':');
                // Strips a port from the Host header; text containing ']' (a bracketed IPv6
                // address) is kept whole, port included.
                if (colon > 0 && !host.contains(']'))
                    host.truncate(colon);
                request.Host = host;
                request.Path = request.Target;
            }
            // answer runs on this thread and holds m_lock while choosing the reply.
            respond(socket, m_sim->answer(request));
        });
    }

    void respond(QTcpSocket* socket, const TSimResponse& r) {
        // A silent response writes nothing and leaves the connection open until the client gives
        // up.
        if (r.Silent)
            return;
        // Delayed and trickled sends can run after the socket was deleted on disconnect; the guard
        // turns them into no-ops.
        QPointer<QTcpSocket> guard(socket);
        auto send = [guard, r] {
            if (!guard)
                return;
            QByteArray head = "HTTP/1.1 " + QByteArray::number(r.Status) + ' ' + reasonFor(r.Status) + "\r\n";
            for (const auto& [name, value] : r.Headers)
                head += name + ": " + value + "\r\n";
            // Without a length the client can only find the body's end by the connection closing.
            if (!r.NoLength)
                head += "Content-Length: " + QByteArray::number(r.Body.size()) + "\r\n";
            head += "Connection: close\r\n\r\n";
            guard->write(head);
            if (r.TrickleMs <= 0) {
                guard->write(r.Body);
                guard->disconnectFromHost();
                return;
            }
            // The timer is a child of the socket and dies with it. For a 3-byte body at TrickleMs
            // 10, bytes go out at about 10, 20 and 30 ms and the connection closes at about 40 ms.
            auto* timer = new QTimer(guard);
            auto sent = std::make_shared<qsizetype>(0);
            QObject::connect(timer, &QTimer::timeout, guard, [guard, timer, sent, body = r.Body] {
                if (*sent >= body.size()) {
                    timer->stop();
                    guard->disconnectFromHost();
                    return;
                }
                guard->write(body.mid((*sent)++, 1));
            });
            timer->start(r.TrickleMs);
        };
        // The delay holds back the headers too; the socket as context drops the timer if the
        // socket is destroyed first.
        if (r.DelayMs > 0)
            QTimer::singleShot(r.DelayMs, socket, send);
        else
            send();
    }

    // Not owned; TMarketSim owns this server.
    TMarketSim* m_sim;
};

// The thread runs before the server is moved onto it. listen is called there and waited for, so
// m_port, the chosen port when 0 was asked, is set when the constructor returns, or 0 if listening
// failed.
TMarketSim::TMarketSim(quint16 port) {
    m_thread.setObjectName(QStringLiteral("market simulator"));
    m_thread.start();
    m_server = new TSimServer(this);
    m_server->moveToThread(&m_thread);
    QMetaObject::invokeMethod(
        m_server,
        [this, port] {
            m_server->listen(QHostAddress::LocalHost, port);
            m_port = m_server->serverPort();
        },
        Qt::BlockingQueuedConnection);
}

TMarketSim::~TMarketSim() {
    // The server is deleted on its own thread, and waited for, before the thread is stopped.
    QMetaObject::invokeMethod(
        m_server, [this] { delete m_server; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

QString TMarketSim::Origin() const {
    return QStringLiteral("http://127.0.0.1:") + QString::number(m_port);
}

void TMarketSim::Route(const QString& host, const QString& path, const TSimResponse& response) {
    QMutexLocker lock(&m_lock);
    // A second route for the same host and path replaces the first.
    m_routes.insert(routeKey(host, path), response);
}

void TMarketSim::ServeDir(const QString& host, const QString& dir, const QByteArray& contentType) {
    QMutexLocker lock(&m_lock);
    // Folders are tried in the order they were added.
    m_dirs.append({host.toLower(), {dir, contentType}});
}

QList<TSimRequest> TMarketSim::Requests() const {
    QMutexLocker lock(&m_lock);
    return m_requests;
}

// The host is compared ignoring case; the path must match exactly, query included.
int TMarketSim::Count(const QString& host, const QString& path) const {
    QMutexLocker lock(&m_lock);
    int n = 0;
    for (const TSimRequest& r : m_requests)
        n += QString::fromLatin1(r.Host).compare(host, Qt::CaseInsensitive) == 0 && r.Path == path.toLatin1();
    return n;
}

void TMarketSim::ClearRequests() {
    QMutexLocker lock(&m_lock);
    m_requests.clear();
}

void TMarketSim::Respond(const QString& host, const QString& pathPrefix,
                         std::function<TSimResponse(const TSimRequest&)> responder) {
    QMutexLocker lock(&m_lock);
    // Responders are tried in the order added, so the first that matches wins.
    m_responders.append({host, pathPrefix, std::move(responder)});
}

TSimResponse TMarketSim::answer(const TSimRequest& request) {
    QMutexLocker lock(&m_lock);
    m_requests.append(request);
    const QString host = QString::fromLatin1(request.Host);
    const QString path = QString::fromLatin1(request.Path);
    // A responder's host is compared literally, with no "*" form. It is called while m_lock is
    // held, so calling back into the simulator would block on the same mutex.
    for (const TResponder& r : std::as_const(m_responders))
        if (r.host.compare(host, Qt::CaseInsensitive) == 0 &&
            path.section(QLatin1Char('?'), 0, 0).startsWith(r.prefix))
            return r.respond(request);
    // The exact host is tried before "*"; both use the path with its query.
    for (const QString& key : {routeKey(host, path), routeKey(QStringLiteral("*"), path)}) {
        const auto it = m_routes.constFind(key);
        if (it != m_routes.constEnd())
            return it.value();
    }
    for (const auto& [dirHost, served] : m_dirs) {
        if (dirHost != host.toLower() && dirHost != u"*")
            continue;
        // The file named by the path with its query, else by the path alone.
        const QString full = QUrl::fromPercentEncoding(request.Path).mid(1);
        for (const QString& relative : {full, full.section(QLatin1Char('?'), 0, 0)}) {
            if (relative.contains(QStringLiteral("..")))
                continue;
            QFile file(QDir(served.first).filePath(relative));
            if (file.open(QIODevice::ReadOnly)) {
                TSimResponse r;
                r.Headers.append(std::pair<QByteArray, QByteArray>("Content-Type", served.second));
                r.Body = file.readAll();
                return r;
            }
        }
    }
    // Nothing matched: a UTF-8 404 page.
    return TSimResponse::Text(QStringLiteral("<html><body>404 not found</body></html>"), "UTF-8", 404);
}
