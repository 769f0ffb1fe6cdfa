#include "web/netaddress.h"

#include <QStringList>
#include <QUrl>

#include <cstring>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace {

// One part of a dotted IPv4 address as the system's resolver reads it: "0x" hexadecimal, a leading
// "0" octal, else decimal. Nothing when it is no number.
std::optional<quint64> ipv4Part(const QString& part) {
    if (part.isEmpty())
        return std::nullopt;
    int base = 10;
    QString digits = part;
    if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        base = 16;
        digits = digits.mid(2);
        if (digits.isEmpty())
            return quint64(0); // "0x" alone is 0 to the resolver
    } else if (digits.size() > 1 && digits.startsWith(QLatin1Char('0'))) {
        base = 8;
        digits = digits.mid(1);
    }
    // Long runs of digits are no address part (and would overflow).
    if (digits.size() > 12)
        return std::nullopt;
    bool ok = false;
    const quint64 value = digits.toULongLong(&ok, base);
    if (!ok)
        return std::nullopt;
    return value;
}

std::optional<TIpAddress> ipv4Literal(const QString& host) {
    QStringList parts = host.split(QLatin1Char('.'));
    // A trailing dot ends a fully qualified name; it names the same address.
    if (parts.size() > 1 && parts.last().isEmpty())
        parts.removeLast();
    if (parts.isEmpty() || parts.size() > 4)
        return std::nullopt;
    quint64 values[4] = {};
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const std::optional<quint64> v = ipv4Part(parts[i]);
        if (!v)
            return std::nullopt;
        values[i] = *v;
    }
    // The last part fills the bytes the others leave: "127.1" is 127.0.0.1, "2130706433" too.
    const qsizetype leading = parts.size() - 1;
    for (qsizetype i = 0; i < leading; ++i)
        if (values[i] > 255)
            return std::nullopt;
    const int lastBytes = 4 - int(leading);
    if (values[leading] >= (quint64(1) << (8 * lastBytes)))
        return std::nullopt;
    QByteArray bytes(4, '\0');
    for (qsizetype i = 0; i < leading; ++i)
        bytes[i] = char(values[i]);
    for (int b = 0; b < lastBytes; ++b)
        bytes[3 - b] = char((values[leading] >> (8 * b)) & 0xFF);
    return TIpAddress{bytes};
}

std::optional<TIpAddress> ipv6Literal(QString host) {
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    // A zone ("fe80::1%eth0") belongs to the address's link.
    if (const qsizetype zone = host.indexOf(QLatin1Char('%')); zone >= 0)
        host.truncate(zone);
    if (!host.contains(QLatin1Char(':')))
        return std::nullopt;
    const QByteArray text = host.toLatin1();
    unsigned char bytes[16];
    if (inet_pton(AF_INET6, text.constData(), bytes) != 1)
        return std::nullopt;
    return TIpAddress{QByteArray(reinterpret_cast<const char*>(bytes), 16)};
}

// A network: its first bytes and the length of its prefix in bits.
struct TNetwork {
    unsigned char Prefix[16];
    int Bits;
};

bool inNetwork(const unsigned char* address, const TNetwork& network) {
    const int whole = network.Bits / 8;
    if (std::memcmp(address, network.Prefix, size_t(whole)) != 0)
        return false;
    const int rest = network.Bits % 8;
    if (rest == 0)
        return true;
    const auto mask = static_cast<unsigned char>(0xFF << (8 - rest));
    return (address[whole] & mask) == (network.Prefix[whole] & mask);
}

// IPv4 networks outside the global internet (the special-purpose registry's entries that are not
// globally reachable, and multicast).
const TNetwork NonGlobalIpv4[] = {
    {{0}, 8},             // "this network"
    {{10}, 8},            // private
    {{100, 64}, 10},      // shared address space (carrier-grade NAT; cloud metadata services)
    {{127}, 8},           // loopback
    {{169, 254}, 16},     // link-local
    {{172, 16}, 12},      // private
    {{192, 0, 0}, 24},    // protocol assignments
    {{192, 0, 2}, 24},    // documentation
    {{192, 168}, 16},     // private
    {{198, 18}, 15},      // benchmarking
    {{198, 51, 100}, 24}, // documentation
    {{203, 0, 113}, 24},  // documentation
    {{224}, 4},           // multicast
    {{240}, 4},           // reserved, and the broadcast address 255.255.255.255
};

// IPv6 networks outside the global internet (those carrying an IPv4 address are judged by it).
const TNetwork NonGlobalIpv6[] = {
    {{0, 0x64, 0xff, 0x9b, 0, 1}, 48}, // NAT64 for local use
    {{0x01, 0x00}, 64},                // discard-only
    {{0x20, 0x01, 0x0d, 0xb8}, 32},    // documentation
    {{0xfc}, 7},                       // unique-local
    {{0xfe, 0x80}, 10},                // link-local
    {{0xfe, 0xc0}, 10},                // site-local (deprecated, still routed on some networks)
    {{0xff}, 8},                       // multicast
};

bool nonGlobalIpv4(const unsigned char* b) {
    for (const TNetwork& network : NonGlobalIpv4)
        if (inNetwork(b, network))
            return true;
    return false;
}

// The IPv4 address an IPv6 address carries, where it carries one.
const unsigned char* carriedIpv4(const unsigned char* b) {
    static const TNetwork mapped{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff}, 96};
    static const TNetwork translated{{0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0}, 96};
    static const TNetwork compatible{{0}, 96};
    static const TNetwork nat64{{0, 0x64, 0xff, 0x9b}, 96};
    static const TNetwork sixToFour{{0x20, 0x02}, 16};
    if (inNetwork(b, mapped) || inNetwork(b, translated) || inNetwork(b, compatible) || inNetwork(b, nat64))
        return b + 12;
    if (inNetwork(b, sixToFour))
        return b + 2;
    return nullptr;
}

bool nonGlobalIpv6(const unsigned char* b) {
    // :: and ::1 are in the IPv4-compatible range, as 0.0.0.0 and 0.0.0.1: "this network".
    if (const unsigned char* v4 = carriedIpv4(b))
        return nonGlobalIpv4(v4);
    for (const TNetwork& network : NonGlobalIpv6)
        if (inNetwork(b, network))
            return true;
    return false;
}

} // namespace

std::optional<TIpAddress> IpLiteral(const QString& host) {
    if (std::optional<TIpAddress> v6 = ipv6Literal(host))
        return v6;
    return ipv4Literal(host);
}

std::optional<TIpAddress> SocketAddress(const sockaddr* address) {
    if (!address)
        return std::nullopt;
    if (address->sa_family == AF_INET) {
        sockaddr_in v4;
        std::memcpy(&v4, address, sizeof v4);
        return TIpAddress{QByteArray(reinterpret_cast<const char*>(&v4.sin_addr), 4)};
    }
    if (address->sa_family == AF_INET6) {
        sockaddr_in6 v6;
        std::memcpy(&v6, address, sizeof v6);
        return TIpAddress{QByteArray(reinterpret_cast<const char*>(&v6.sin6_addr), 16)};
    }
    return std::nullopt;
}

bool IsNonGlobalAddress(const TIpAddress& address) {
    const auto* b = reinterpret_cast<const unsigned char*>(address.Bytes.constData());
    if (address.Bytes.size() == 4)
        return nonGlobalIpv4(b);
    if (address.Bytes.size() == 16)
        return nonGlobalIpv6(b);
    return true;
}

std::optional<QString> AsciiHost(const QString& host) {
    const QString trimmed = host.trimmed();
    if (trimmed.isEmpty())
        return QString();
    // An IPv6 literal is ASCII already; its zone, if any, is kept for the literal's reader.
    if (trimmed.startsWith(QLatin1Char('[')) || trimmed.contains(QLatin1Char(':'))) {
        if (!IpLiteral(trimmed))
            return std::nullopt;
        return trimmed.toLower();
    }
    // IDNA (UTS #46) maps full-width forms and the ideographic full stop to ASCII, as the
    // resolver's IDN conversion does, and gives the punycode form of other names.
    const QByteArray ace = QUrl::toAce(trimmed);
    if (ace.isEmpty())
        return std::nullopt;
    for (const char c : ace)
        if (uchar(c) >= 0x80)
            return std::nullopt;
    return QString::fromLatin1(ace).toLower();
}

bool IsNonGlobalHost(const QString& asciiHost) {
    QString name = asciiHost.trimmed().toLower();
    while (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    if (name.isEmpty())
        return true;
    // The names the system gives this machine itself.
    static const char* const ownNames[] = {"localhost",     "localhost.localdomain",
                                           "localhost6",    "localhost6.localdomain6",
                                           "ip6-localhost", "ip6-loopback"};
    for (const char* own : ownNames)
        if (name == QLatin1String(own))
            return true;
    if (name.endsWith(QLatin1String(".localhost")))
        return true;
    const std::optional<TIpAddress> literal = IpLiteral(name);
    return literal && IsNonGlobalAddress(*literal);
}
