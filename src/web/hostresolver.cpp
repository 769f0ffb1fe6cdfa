#include "web/hostresolver.h"

#include <QHash>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

namespace {

// One name's lookup: under way, or done with its answer.
struct TLookup {
    bool done = false;
    THostResolver::TAnswer answer;
};

// The lookups of the run. Made once and never destroyed: a lookup's thread may still be running
// when the program ends.
struct TLookups {
    std::mutex lock;
    std::condition_variable finished;
    QHash<QString, std::shared_ptr<TLookup>> byName;
    THostResolver::TFunction resolver; // the system's when empty
};

TLookups& lookups() {
    static auto* all = new TLookups;
    return *all;
}

// More names than a run of the program ever meets; past it, the finished lookups are forgotten.
constexpr qsizetype MaxNames = 4096;

} // namespace

THostResolver::TAnswer THostResolver::SystemLookup(const QString& asciiHost) {
    TAnswer answer;
    QString name = asciiHost;
    if (name.startsWith(QLatin1Char('[')) && name.endsWith(QLatin1Char(']')))
        name = name.mid(1, name.size() - 2);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name.toLatin1().constData(), nullptr, &hints, &found) != 0 || !found)
        return answer;
    for (const addrinfo* a = found; a; a = a->ai_next)
        if (const std::optional<TIpAddress> address = SocketAddress(a->ai_addr))
            answer.Addresses.append(*address);
    ::freeaddrinfo(found);
    answer.Resolved = !answer.Addresses.isEmpty();
    return answer;
}

THostResolver::TAnswer THostResolver::Resolve(const QString& asciiHost, int timeoutMs,
                                              const std::atomic<bool>* abandon) {
    TLookups& all = lookups();
    const QString name = asciiHost.toLower();
    std::unique_lock lock(all.lock);
    std::shared_ptr<TLookup> lookup = all.byName.value(name);
    if (!lookup) {
        if (all.byName.size() >= MaxNames) {
            for (auto it = all.byName.begin(); it != all.byName.end();)
                it = it.value()->done ? all.byName.erase(it) : std::next(it);
        }
        lookup = std::make_shared<TLookup>();
        all.byName.insert(name, lookup);
        const TFunction resolver = all.resolver ? all.resolver : TFunction(SystemLookup);
        // On a thread of its own: the system's resolver has no time limit that the program
        // controls. A lookup forgotten meanwhile (Use) ends into its own record only.
        std::thread([lookup, resolver, name] {
            TAnswer answer = resolver(name);
            TLookups& all = lookups();
            {
                const std::lock_guard done(all.lock);
                lookup->answer = std::move(answer);
                lookup->done = true;
            }
            all.finished.notify_all();
        }).detach();
    }
    // Waited for in short steps, so a stopped job does not wait out the whole time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!lookup->done) {
        if (abandon && abandon->load())
            return {};
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return {};
        all.finished.wait_for(lock, std::min<std::chrono::steady_clock::duration>(
                                        deadline - now, std::chrono::milliseconds(50)));
    }
    return lookup->answer;
}

void THostResolver::Use(TFunction resolver) {
    TLookups& all = lookups();
    const std::lock_guard lock(all.lock);
    all.resolver = std::move(resolver);
    all.byName.clear();
}
