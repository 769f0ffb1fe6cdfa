#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

struct sockaddr;

// Telling the public internet apart from the seller's own machine and networks, for addresses read
// out of marketplace pages: a hostile page may name "http://127.0.0.1:8080/..." or the cloud
// metadata service "http://100.100.100.200/..." as its description and so have the program fetch
// from a service that trusts its neighbours, and store the reply in the table and the package.

// An IP address: 4 bytes (IPv4) or 16 bytes (IPv6).
struct TIpAddress {
    QByteArray Bytes;
};

// The IP address a host spells, in every form name resolution takes as an address rather than a
// name: dotted IPv4 whose parts may be decimal, octal ("0177") or hexadecimal ("0x7f"), with fewer
// than four parts ("127.1", "2130706433"), and IPv6 with or without its brackets. Nothing for a name.
std::optional<TIpAddress> IpLiteral(const QString& host);
// The address of a socket address as the system gives it (IPv4 or IPv6); nothing for another family.
std::optional<TIpAddress> SocketAddress(const sockaddr* address);

// Whether an address is outside the global internet, so a page may not lead the program there:
//  IPv4: 0/8 (this network), 10/8, 100.64/10 (carrier-grade NAT, where cloud metadata services
//   live), 127/8, 169.254/16, 172.16/12, 192.0.0/24, 192.0.2/24, 192.168/16, 198.18/15,
//   198.51.100/24, 203.0.113/24, 224/4 (multicast), 240/4 (reserved, with 255.255.255.255);
//  IPv6: :: and ::1, 64:ff9b:1::/48, 100::/64, 2001:db8::/32, fc00::/7, fe80::/10, fec0::/10,
//   ff00::/8; and an IPv4 address carried inside IPv6 counts as itself: IPv4-mapped (::ffff:0:0/96),
//   IPv4-translated (::ffff:0:0:0/96), IPv4-compatible (::/96), NAT64 (64:ff9b::/96) and 6to4
//   (2002::/16).
// Anything that is neither 4 nor 16 bytes counts as outside too.
bool IsNonGlobalAddress(const TIpAddress& address);

// A host as name resolution sees it: lower case ASCII, an internationalised name in its ASCII
// (punycode) form and full-width letters, digits and dots ("１２７．０．０．１", "127。0。0。1") as
// their ASCII selves; an IPv6 literal keeps its brackets. Nothing when the host has no such form.
std::optional<QString> AsciiHost(const QString& host);

// Whether an ASCII host names this machine or a network outside the internet by itself, before any
// name resolution: the names of this machine ("localhost" and its subdomains, "localhost.localdomain",
// "ip6-localhost", ...) or an IP literal outside the internet (see IsNonGlobalAddress). The empty
// host counts as such.
bool IsNonGlobalHost(const QString& asciiHost);
