/*
 * Values from job threads go into a mutex-guarded list in arrival order. Drain, on the core's
 * thread, swaps that list out and applies it in the same order, grouping consecutive items into
 * one AppendItems and consecutive cell writes into one WriteCells. Only the add that finds the
 * list empty calls wake, so a burst of values asks for one drain.
 */
#include "app/joboutput.h"

#include "table/itemtable.h"
#include "table/linklist.h"
#include "table/packedtext.h"

TJobOutputQueue::TJobOutputQueue(TItemTable& table, TLinkList& links, std::function<void()> wake)
    : m_table(table), m_links(links), m_wake(std::move(wake)) {}

void TJobOutputQueue::add(TValue value) {
    bool first = false;
    {
        const std::lock_guard lock(m_lock);
        first = m_pending.isEmpty();
        m_pending.append(std::move(value));
    }
    // wake runs after the lock is released, so a drain it sets off at once can take the lock.
    if (first && m_wake)
        m_wake();
}

void TJobOutputQueue::Item(TItemValues item) {
    if (!item.page.isEmpty()) {
        item.packedPage = PackedText::Pack(item.page);
        // The page is cleared once packed, so the text is not carried twice.
        item.page = QString();
    }
    add(std::move(item));
}

void TJobOutputQueue::Cell(TCellWrite write) {
    add(std::move(write));
}

void TJobOutputQueue::Link(QString link) {
    add(std::move(link));
}

void TJobOutputQueue::Drain() {
    QList<TValue> values;
    {
        const std::lock_guard lock(m_lock);
        // The swap keeps the lock brief. Values added while this drain applies wait for the next
        // one.
        values.swap(m_pending);
    }
    // Runs of one kind go to the table as one batch: a search's rows paint in one pass.
    QList<TItemValues> items;
    QList<TCellWrite> cells;
    // Switching kind flushes first, so at most one of the two lists is ever non-empty.
    auto flush = [&] {
        if (!items.isEmpty())
            m_table.AppendItems(items);
        if (!cells.isEmpty())
            m_table.WriteCells(cells);
        items.clear();
        cells.clear();
    };
    for (TValue& value : values) {
        if (auto* item = std::get_if<TItemValues>(&value)) {
            if (!cells.isEmpty())
                flush();
            items.append(std::move(*item));
        } else if (auto* cell = std::get_if<TCellWrite>(&value)) {
            if (!items.isEmpty())
                flush();
            cells.append(std::move(*cell));
        } else {
            // Pending batches are flushed before a link, so the link is applied after the values
            // handed out before it.
            flush();
            m_links.AppendIfMissing(std::get<QString>(value));
        }
    }
    flush();
}
