/*
 * Maps TChoices to and from the "select" section of an ini file. Reading bounds each value and
 * falls back on a default. Writing stops at the first key that fails and reports its detail.
 * SameSettings compares two sets of choices as the file would hold them.
 */
#include "app/settings.h"

#include "base/text.h"
#include "config/inifile.h"

#include <QRegularExpression>

namespace {

const QString Section = QStringLiteral("select");
// The price adjustment's keys; a reader that does not know them passes them by.
const QString PriceFactorKey = QStringLiteral("pricefactor");
const QString PriceAmountKey = QStringLiteral("priceadd");

// A stored number within its range, else `fallback`.
double readNumber(const TIniFile& ini, const QString& key, double fallback, bool (*usable)(double)) {
    bool ok = false;
    const double value = ini.ReadString(Section, key, QString()).trimmed().toDouble(&ok);
    // Text that is no number, or a number `usable` rejects, gives `fallback`; for example "abc"
    // stored as pricefactor reads as 1.
    return ok && usable(value) ? value : fallback;
}

} // namespace

void ReadSettings(TChoices& choices, const QString& fileName) {
    const TIniFile ini(fileName);
    const int source = ini.ReadInteger(Section, QStringLiteral("shoptype"), 0);
    // Clamps the source: a stored 5 becomes 2, -3 becomes -1, and 0 to 2 stay as they are.
    choices.DataSource = source > 2 ? 2 : source < 0 ? -1 : source;
    const int kind = ini.ReadInteger(Section, QStringLiteral("linktype"), 0);
    choices.LinkKind = kind >= KindItem && kind <= KindSearch ? kind : -1;
    const int pages = ini.ReadInteger(Section, QStringLiteral("searchpages"), 1);
    // A stored 0, or a count above MaxSearchPages, becomes 1.
    choices.SearchPages = pages >= 1 && pages <= MaxSearchPages ? pages : 1;
    choices.LinkText = ini.ReadString(Section, QStringLiteral("linkstr"), QString());
    choices.WatermarkText = ini.ReadString(Section, QStringLiteral("picstr"), QString());
    choices.PriceFactor = readNumber(ini, PriceFactorKey, 1, IsPriceFactor);
    choices.PriceAmount = readNumber(ini, PriceAmountKey, 0, IsPriceAmount);
}

TStatus WriteSettings(const TChoices& choices, const QString& fileName) {
    TIniFile ini(fileName);
    QString link = TrimText(choices.LinkText);
    // Each run of CR and LF becomes one space, so "a\r\nb" is written as "a b" and the key stays
    // on one ini line.
    link.replace(QRegularExpression(QStringLiteral("[\r\n]+")), QStringLiteral(" "));
    TStatus written = ini.WriteInteger(Section, QStringLiteral("shoptype"), choices.DataSource);
    // Each write runs only while every earlier one succeeded, so the first failure's detail is the
    // one reported below.
    if (written)
        written = ini.WriteInteger(Section, QStringLiteral("linktype"), choices.LinkKind);
    if (written)
        written = ini.WriteString(Section, QStringLiteral("linkstr"), link);
    if (written)
        written = ini.WriteString(Section, QStringLiteral("picstr"), TrimText(choices.WatermarkText));
    // The price keys are written once the user has changed them: the file of a user who never did
    // stays as it always was.
    auto writePrice = [&](const QString& key, double value, double byDefault) {
        // A sentinel that is read back unchanged only when the key is absent from the file.
        static const QString Missing = QStringLiteral("\x01");
        // A default value is still written when the key already exists, so a factor changed back
        // to 1 replaces the factor stored before.
        if (written && (value != byDefault || ini.ReadString(Section, key, Missing) != Missing))
            written = ini.WriteString(Section, key, PriceNumberText(value));
    };
    writePrice(PriceFactorKey, choices.PriceFactor, 1);
    writePrice(PriceAmountKey, choices.PriceAmount, 0);
    // The search-page count likewise, once the seller has chosen one.
    if (written &&
        (choices.SearchPages != 1 || ini.ReadInteger(Section, QStringLiteral("searchpages"), 0) != 0))
        written = ini.WriteInteger(Section, QStringLiteral("searchpages"), choices.SearchPages);
    if (!written)
        return MakeError(TErrc::Io, QStringLiteral("无法写入 ") + fileName + QStringLiteral("：") +
                                        written.error().Detail);
    return {};
}

bool SameSettings(const TChoices& a, const TChoices& b) {
    // Prices compare by their written text, so two values that print the same count as the same
    // settings.
    return a.DataSource == b.DataSource && a.LinkKind == b.LinkKind && a.LinkText == b.LinkText &&
           a.WatermarkText == b.WatermarkText &&
           PriceNumberText(a.PriceFactor) == PriceNumberText(b.PriceFactor) &&
           PriceNumberText(a.PriceAmount) == PriceNumberText(b.PriceAmount) && a.SearchPages == b.SearchPages;
}
