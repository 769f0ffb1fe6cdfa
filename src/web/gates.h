#pragma once

#include "base/result.h"
#include "web/httpclient.h"

#include <QString>

#include <optional>

// The marketplaces answer visits they take for automated ones with a login page or a
// verification ("slider") page instead of what was asked for: as a redirect to a login host or
// to a verification address, or as a page with status 200. Such an answer is no item and no
// search result; it is told apart here so that a run can stop and say what the seller can do.
enum class TGateKind {
    Login,        // the marketplace wants a logged-in session
    Verification, // the marketplace wants a check passed (a slider, a captcha)
};

// The gate an address leads to: a login host of the marketplaces (login.taobao.com,
// login.tmall.com, login.1688.com, passport.*) or a verification address (…/_____tmd_____/punish,
// sec.taobao.com, an x5secdata check). None for any other address.
std::optional<TGateKind> GateOfAddress(const QString& address);
// The gate a page with status 200 is: a verification page (titled "验证码拦截" and the like, a
// nocaptcha box, the punish form, the captcha configuration, an rgv587_flag reply) or a login
// form. Only for a page that holds no item or result data: real item pages name the punish
// address in their scripts too.
std::optional<TGateKind> GateOfPage(const QString& page);

// The marketplace a gate belongs to, in the seller's words: "1688" for 1688 and alibaba.com
// addresses, else "淘宝" (Taobao and Tmall share one login).
QString GateMarket(const QString& address);
// "需要登录淘宝", "遇到安全验证（1688）".
QString GateWords(TGateKind kind, const QString& market);
// The failure of a request that met a gate: TErrc::Gated, the gate's words as its detail and the
// gate's address (the page that asks) as where it was met.
TError GateError(TGateKind kind, const QString& link, const QString& gateAddress, int status);

// Fetches a marketplace page for the seller's `link` (HGetText), following its ordinary
// redirects (a moved item, http to https; at most 5, each judged as an address a page named) and
// stopping at a gate: a redirect to a login or verification address fails with GateError. The
// reply that ended the walk is returned as it came (any status); `address`, when given, gets the
// address it came from.
TResult<THttpClient::TUndecodedText> FetchMarketPage(THttpClient& tc, const QString& link,
                                                     QString* address = nullptr);
