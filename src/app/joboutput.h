#pragma once

#include "table/itemvalues.h"

#include <QList>

#include <functional>
#include <mutex>
#include <variant>

class TItemTable;
class TLinkList;

// What the jobs hand out (items, cell writes, links), from any of their threads, kept in the order
// handed out until the core's thread applies it to the item table and the link list by their own
// rules: a run of items as one AppendItems, a run of cell writes as one WriteCells, each link
// appended unless listed. `wake`, when given, is called (on the handing thread) when the first value
// arrives after a drain, so that the core's thread can be asked to drain.
class TJobOutputQueue : public TJobOutput {
  public:
    TJobOutputQueue(TItemTable& table, TLinkList& links, std::function<void()> wake = {});

    // The item's page is packed here, on the job's thread, not on the core's (the window's).
    void Item(TItemValues item) override;
    void Cell(TCellWrite write) override;
    void Link(QString link) override;

    // Applies everything handed out so far, in order; on the table's thread. Values handed out
    // meanwhile wait for the next drain.
    void Drain();

  private:
    using TValue = std::variant<TItemValues, TCellWrite, QString>;
    void add(TValue value);

    TItemTable& m_table;
    TLinkList& m_links;
    std::function<void()> m_wake;
    std::mutex m_lock;
    QList<TValue> m_pending;
};
