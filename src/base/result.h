#pragma once

#include <QString>

#include <optional>
#include <utility>
#include <variant>

// What kind of failure an operation met. The texts the user sees are made from it (and from the
// detail) where they are shown or stored, never here.
enum class TErrc {
    Io,       // a file or folder could not be read or written; the detail is the system's reason
    Damaged,  // a stored file holds something that cannot be read back
    Locked,   // another process holds the working folder
    InUse,    // a file to be written is open in another program (the export's CSV file)
    NoReply,  // a request got no response
    BadReply, // a response arrived but is not what was asked for (status, type, size)
    Stopped,  // the user or the shutdown stopped the work
    Refused,  // the input is not allowed (an address scheme, a name, an argument)
    Gated,    // a marketplace answered with its login or verification page instead
};

struct TError {
    TErrc Code = TErrc::Io;
    QString Detail;
    // The HTTP status of the reply a failed request got (a 404, a 503, a 200 whose page could not
    // be read); 0 when no reply came, or the failure was no request's.
    int HttpStatus = 0;
    // Where the failure was met, when the seller can go there (the login or verification page of
    // a gate); empty otherwise.
    QString Where = QString();
};

// The outcome of an operation that can fail: a value, or an error with its code and detail.
template <typename T> class [[nodiscard]] TResult {
  public:
    TResult(T value) : m_v(std::move(value)) {}
    TResult(TError error) : m_v(std::move(error)) {}

    bool ok() const { return m_v.index() == 0; }
    explicit operator bool() const { return ok(); }
    const T& value() const& { return std::get<0>(m_v); }
    T& value() & { return std::get<0>(m_v); }
    T&& value() && { return std::get<0>(std::move(m_v)); }
    const T& operator*() const& { return value(); }
    const T* operator->() const { return &value(); }
    const TError& error() const { return std::get<1>(m_v); }
    T value_or(T fallback) const { return ok() ? value() : fallback; }

  private:
    std::variant<T, TError> m_v;
};

template <> class [[nodiscard]] TResult<void> {
  public:
    TResult() = default;
    TResult(TError error) : m_error(std::move(error)) {}

    bool ok() const { return !m_error.has_value(); }
    explicit operator bool() const { return ok(); }
    const TError& error() const { return *m_error; }

  private:
    std::optional<TError> m_error;
};

using TStatus = TResult<void>;

inline TError MakeError(TErrc code, const QString& detail = QString()) {
    return TError{code, detail, 0};
}
