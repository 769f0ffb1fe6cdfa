#pragma once

#include "web/netaddress.h"

#include <QList>
#include <QString>

#include <atomic>
#include <functional>

// Name resolution of the program's own, for judging a host a page names before any request goes
// to it (see TPageAddresses): each name is looked up once a run, however many requests name it,
// and no lookup holds a request up for longer than a few seconds. The system's resolver answers
// unless another was given (the tests give one that answers from a table).
namespace THostResolver {

// What a lookup found: the addresses of a name, or that it does not resolve here (not known, no
// answer in time).
struct TAnswer {
    bool Resolved = false;
    QList<TIpAddress> Addresses;
};
using TFunction = std::function<TAnswer(const QString& asciiHost)>;

// How long a request waits for a name's first lookup.
inline constexpr int LookupMs = 5000;

// The addresses of `asciiHost`: the answer of this run's lookup, or a new lookup (on a thread of
// its own) waited for at most `timeoutMs`, or until `abandon` is set. A lookup that ends later
// still serves the requests after it.
TAnswer Resolve(const QString& asciiHost, int timeoutMs = LookupMs,
                const std::atomic<bool>* abandon = nullptr);

// Answers lookups with `resolver` from now on, forgetting every answer so far; an empty function
// brings the system's resolver back.
void Use(TFunction resolver);

// The system's answer (getaddrinfo), waiting as long as it takes.
TAnswer SystemLookup(const QString& asciiHost);

} // namespace THostResolver
