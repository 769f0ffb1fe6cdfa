#include "base/itemrules.h"

#include "base/choices.h"
#include "base/text.h"

#include <QRegularExpression>
#include <QUrl>

QString TaobaoItemId(const QString& link) {
    // The first "&id=" up to the next "&"; without one, the first "?id=" up to the next "?".
    static const QRegularExpression afterAmpersand(QStringLiteral("&id=([^&]*)"));
    static const QRegularExpression afterQuestion(QStringLiteral("\\?id=([^?]*)"));
    const QString id = afterAmpersand.match(link).captured(1);
    return id.isEmpty() ? afterQuestion.match(link).captured(1) : id;
}

QString WhyNotAnItemLink(int source, const QString& link, const TServiceSnapshot& service) {
    const QUrl url(TrimText(link), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    const QString host = url.host().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        host.isEmpty())
        return QStringLiteral("不是宝贝连接");
    auto onDomain = [&host](const QString& domain) {
        return !domain.isEmpty() && (host == domain || host.endsWith(QLatin1Char('.') + domain));
    };
    const QString configuredHost =
        service.Value(source == Source1688 ? TServiceKey::OfferHost1688 : TServiceKey::ItemHost).toLower();
    // An item of the marketplace: one of its domains, and the number that names the item (Taobao's
    // id=, 1688's offer number in the path).
    switch (source) {
    case Source1688:
        if (!(onDomain(QStringLiteral("1688.com")) || onDomain(configuredHost)))
            return QStringLiteral("不是 1688 的宝贝连接");
        if (!QRegularExpression(QStringLiteral("\\d")).match(url.path()).hasMatch())
            return QStringLiteral("不是宝贝连接（没有宝贝编号）");
        return {};
    case SourcePaipai:
        if (!(onDomain(QStringLiteral("paipai.com")) || onDomain(QStringLiteral("taobao.com")) ||
              onDomain(QStringLiteral("tmall.com")) || onDomain(configuredHost)))
            return QStringLiteral("不是拍拍或淘宝的宝贝连接");
        return {};
    default:
        if (!(onDomain(QStringLiteral("taobao.com")) || onDomain(QStringLiteral("tmall.com")) ||
              onDomain(configuredHost)))
            return QStringLiteral("不是淘宝或天猫的宝贝连接");
        if (TaobaoItemId(url.toString().toLower()).isEmpty()) // ID=, as a link in capitals writes it
            return QStringLiteral("不是宝贝连接（没有 id=）");
        return {};
    }
}

QString WhyNotAPrice(const QString& price) {
    // As the pages show prices: "128.00", "99", or a range "59.00-89.00".
    static const QRegularExpression form(QStringLiteral("^\\d+(\\.\\d+)?(\\s*-\\s*\\d+(\\.\\d+)?)?$"));
    if (form.match(price.trimmed()).hasMatch())
        return {};
    return QStringLiteral("价格必须是不小于 0 的数字，或两个这样的数字组成的范围（如 59.00-89.00）");
}

QString WhyNotACategoryId(const QString& id) {
    static const QRegularExpression form(QStringLiteral("^[1-9]\\d{0,17}$"));
    if (form.match(id.trimmed()).hasMatch())
        return {};
    return QStringLiteral("淘宝类目ID必须是数字（如 50010850）");
}
