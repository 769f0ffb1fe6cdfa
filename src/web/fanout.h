#pragma once

#include "base/servicekeys.h"
#include "web/httpclient.h"
#include "web/requestslots.h"

#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// The one way a job runs requests side by side: `count` tasks taken up by up to `Workers` threads,
// each with a web helper of its own, at most `PerHost` requests to one host at a time among them
// and at most `InFlight` in all. With more workers than requests in flight, a task waiting for a
// busy host leaves its place to another task's request to another host, so the requests keep
// flowing at the full count.
// The job takes the results in task order; the workers run no further than `Ahead` tasks beyond the
// one the job waits for, so results done out of order wait in memory for a bounded while. A stop
// (the flag the helpers abandon their requests on) lets no worker start another task; a task's
// exception comes out where the job takes that task's result, and its worker goes on with the next.
struct TFanOutOptions {
    int Workers = 8;
    // The most requests to one host at a time (as a browser keeps to six); 0: as many as workers.
    int PerHost = 0;
    // The most requests in flight at once among all workers; 0: one per worker.
    int InFlight = 0;
    qsizetype Ahead = 64;
    TRequestLimits Limits;
};

template <typename T> class TFanOut {
  public:
    using TTask = std::function<T(THttpClient& tc, qsizetype index)>;

    // Starts the workers at once. Their helpers take `stop` as their flag to abandon a request and
    // `service` as their service values.
    TFanOut(const std::atomic<bool>* stop, TServiceSnapshot service, qsizetype count, TFanOutOptions options,
            TTask task)
        : m_stop(stop), m_service(std::move(service)), m_options(std::move(options)), m_task(std::move(task)),
          m_outcomes(size_t(std::max<qsizetype>(count, 0))),
          m_slots(m_options.PerHost > 0 ? m_options.PerHost : std::max(m_options.Workers, 1),
                  m_options.InFlight > 0 ? m_options.InFlight : std::max(m_options.Workers, 1)) {
        const int workers = int(std::clamp<qsizetype>(count, 0, std::max(m_options.Workers, 1)));
        m_running = workers;
        for (int w = 0; w < workers; ++w)
            m_threads.emplace_back([this] { work(); });
    }
    ~TFanOut() { Finish(); }
    TFanOut(const TFanOut&) = delete;
    TFanOut& operator=(const TFanOut&) = delete;

    // Waits for task `index`'s result and hands it over; nothing when it will never come (the job
    // was stopped before the task ran, or its result was taken already). The task's exception, when
    // it ended with one, comes out here.
    std::optional<T> Take(qsizetype index) {
        std::unique_lock lock(m_lock);
        m_waitedFor = std::max(m_waitedFor, index);
        m_changed.notify_all();
        TOutcome& outcome = m_outcomes[size_t(index)];
        m_changed.wait(lock, [&] { return outcome.result || outcome.failure || m_running == 0; });
        if (outcome.failure)
            std::rethrow_exception(std::exchange(outcome.failure, nullptr));
        return std::exchange(outcome.result, std::nullopt);
    }

    // Lets no worker start another task and waits for those under way (after a stop, at once).
    void Finish() {
        {
            std::lock_guard lock(m_lock);
            m_closing = true;
        }
        m_changed.notify_all();
        for (std::thread& thread : m_threads)
            if (thread.joinable())
                thread.join();
    }

    // The places its requests took (for tests and figures: the most in flight at once).
    const TRequestSlots& Slots() const { return m_slots; }

  private:
    bool stopped() const { return m_stop && m_stop->load(); }

    void work() {
        THttpClient tc(m_options.Limits, m_stop, m_service);
        tc.ShareRequestSlots(&m_slots);
        for (;;) {
            qsizetype index = 0;
            {
                std::unique_lock lock(m_lock);
                m_changed.wait(lock, [&] { return m_closing || m_next < m_waitedFor + m_options.Ahead; });
                if (m_closing || m_next >= qsizetype(m_outcomes.size()) || stopped())
                    break;
                index = m_next++;
            }
            TOutcome outcome;
            try {
                outcome.result = m_task(tc, index);
            } catch (...) {
                outcome.failure = std::current_exception();
            }
            std::lock_guard lock(m_lock);
            m_outcomes[size_t(index)] = std::move(outcome);
            m_changed.notify_all();
        }
        std::lock_guard lock(m_lock);
        --m_running;
        m_changed.notify_all();
    }

    // A task's result, or the exception it ended with.
    struct TOutcome {
        std::optional<T> result;
        std::exception_ptr failure;
    };

    const std::atomic<bool>* m_stop;
    const TServiceSnapshot m_service;
    const TFanOutOptions m_options;
    const TTask m_task;
    std::vector<TOutcome> m_outcomes;
    TRequestSlots m_slots;
    std::mutex m_lock;
    std::condition_variable m_changed;
    qsizetype m_next = 0;      // the next task a worker takes up
    qsizetype m_waitedFor = 0; // the task the job waits for (or last took)
    int m_running = 0;
    bool m_closing = false;
    std::vector<std::thread> m_threads;
};
