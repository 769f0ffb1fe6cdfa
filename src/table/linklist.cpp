/*
 * Keeps the collected links in order and answers lookups by key without scanning the list. Each
 * change goes through Append, AppendIfMissing, RemoveAt or Replace. Each of these checks the
 * thread, updates m_items, keeps m_keys and m_chars in step through track, bumps the revision and
 * emits its signal. WhyNotALink and the character budget decide what may enter.
 */
#include "table/linklist.h"

#include "base/itemlinks.h"

#include <QThread>

TLinkList::TLinkList(QObject* parent) : QObject(parent) {}

void TLinkList::ownThread() const {
    Q_ASSERT_X(QThread::currentThread() == thread(), "TLinkList", "used from a thread other than its own");
}

QStringList TLinkList::Items() const {
    ownThread();
    return m_items;
}

int TLinkList::Count() const {
    ownThread();
    return int(m_items.size());
}

// An item's links share one key (its id); other texts are keyed by their case-folded text.
void TLinkList::track(const QString& link, int change) {
    // Each link costs its length plus 2 for its line end, so a 10-character link adds 12. Counting
    // keys lets duplicates coexist: a link appended twice counts 2, and removing one leaves
    // Contains true. A key is dropped at zero.
    m_chars += change * (link.size() + 2);
    const QString key = ItemLinkKey(link);
    const int count = m_keys.value(key) + change;
    if (count > 0)
        m_keys.insert(key, count);
    else
        m_keys.remove(key);
}

bool TLinkList::Contains(const QString& link) const {
    ownThread();
    return m_keys.contains(ItemLinkKey(link));
}

QString TLinkList::WhyNotALink(const QString& link) {
    if (link.isEmpty())
        return QStringLiteral("是空的");
    if (link.size() > MaxLinkChars)
        return QStringLiteral("超过 %1 个字符").arg(MaxLinkChars);
    for (const QChar c : link) {
        const char16_t u = c.unicode();
        // Rejects C0 controls below 0x20, and DEL with the C1 controls (0x7F to 0x9F). The
        // ideographic space 0x3000 is checked besides isSpace.
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F))
            return QStringLiteral("含有控制字符");
        if (c.isSpace() || u == 0x3000)
            return QStringLiteral("含有空白");
    }
    return {};
}

bool TLinkList::HasRoomFor(const QString& link) const {
    ownThread();
    return m_chars + link.size() + 2 <= MaxListChars;
}

bool TLinkList::Append(const QString& link) {
    // The link check comes before the thread check because it reads no state.
    if (!WhyNotALink(link).isEmpty())
        return false;
    ownThread();
    if (m_chars + link.size() + 2 > MaxListChars)
        return false;
    m_items.append(link);
    track(link, 1);
    ++m_revision;
    emit appended(int(m_items.size()) - 1, link);
    return true;
}

bool TLinkList::AppendIfMissing(const QString& link) {
    if (!WhyNotALink(link).isEmpty())
        return false;
    ownThread();
    // A link whose key is already counted is refused, so two forms of one item's link cannot both
    // enter this way.
    if (m_keys.contains(ItemLinkKey(link)) || m_chars + link.size() + 2 > MaxListChars)
        return false;
    m_items.append(link);
    track(link, 1);
    ++m_revision;
    emit appended(int(m_items.size()) - 1, link);
    return true;
}

bool TLinkList::RemoveAt(int index) {
    ownThread();
    if (index < 0 || index >= m_items.size())
        return false;
    track(m_items.at(index), -1);
    m_items.removeAt(index);
    ++m_revision;
    emit removed(index);
    return true;
}

void TLinkList::Clear() {
    Replace({});
}

void TLinkList::Replace(const QStringList& links) {
    ownThread();
    // The links are taken as given, and the key counts and character total are rebuilt from them
    // alone.
    m_items = links;
    m_keys.clear();
    m_chars = 0;
    for (const QString& link : m_items)
        track(link, 1);
    ++m_revision;
    emit reset(m_items);
}

quint64 TLinkList::Revision() const {
    ownThread();
    return m_revision;
}
