/*
 * Carries success or an error message through return values, so a caller tests ok() or lets TRY
 * pass the error up. Result<T> keeps a variant whose index decides between the two, while the void
 * form keeps a flag beside the message. Error converts implicitly to a Result, which lets TRY
 * leave a function whose value type differs from that of the failed expression.
 */
#pragma once
// Errors as values: a fallible function returns Result<T>, which holds either the value or
// the human-readable message the user will see. TRY(expr) unwraps or returns the error.

#include <string>
#include <utility>
#include <variant>

namespace caldora {

struct Error {
    std::string message;
};

inline Error fail(std::string message) { return Error { std::move(message) }; }

template<class T>
class [[nodiscard]] Result {
public:
    // Naming the alternative by index, 0 for the value and 1 for the error, leaves no conversion
    // between T and Error to choose the wrong one.
    Result(T value) : m_data(std::in_place_index<0>, std::move(value)) { }
    Result(Error error) : m_data(std::in_place_index<1>, std::move(error)) { }
    // Lets a function return something T can be built from, such as a literal for
    // Result<std::string>. T and Error are excluded so that they reach the two constructors above.
    template<class U>
        requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, T>
                 && !std::is_same_v<std::decay_t<U>, Error>)
    Result(U&& value) : m_data(std::in_place_index<0>, T(std::forward<U>(value))) { }

    bool ok() const { return m_data.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Check ok() first: on a failed Result std::get throws std::bad_variant_access, and error()
    // does the same on a successful one.
    T& value() & { return std::get<0>(m_data); }
    T const& value() const& { return std::get<0>(m_data); }
    // Moves the value out, which is how TRY hands over move-only types such as std::unique_ptr.
    T&& value() && { return std::get<0>(std::move(m_data)); }
    T* operator->() { return &value(); }
    T const* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    T const& operator*() const& { return value(); }

    std::string const& error() const& { return std::get<1>(m_data).message; }
    std::string&& error() && { return std::move(std::get<1>(m_data).message); }

    template<class U>
    T value_or(U&& fallback) const& { return ok() ? value() : T(std::forward<U>(fallback)); }

private:
    std::variant<T, Error> m_data;
};

// A variant cannot hold void, so success is simply the default state here, and error() then
// returns an empty string instead of throwing.
template<>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    // The flag marks the failure, not the text, so an Error with an empty message still counts as
    // one.
    Result(Error error) : m_error(std::move(error.message)), m_failed(true) { }
    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    void value() const { }
    std::string const& error() const& { return m_error; }
    std::string&& error() && { return std::move(m_error); }

private:
    std::string m_error;
    bool m_failed = false;
};

// Prefixes an error with the operation that failed: "操作: cause".
template<class T>
Result<T> with_context(Result<T> result, std::string_view operation)
{
    if (result.ok())
        return result;
    return Error { std::string(operation) + ": " + result.error() };
}

} // namespace caldora

// Unwraps a Result, or returns its error from the enclosing function.
#define TRY(expr)                                                        \
    ({                                                                   \
        auto _try_result = (expr);                                       \
        if (!_try_result.ok())                                           \
            return ::caldora::Error { std::move(_try_result).error() };  \
        std::move(_try_result).value();                                  \
    })

// Like TRY, but the error becomes "operation: cause".
#define TRY_CTX(expr, operation)                                                              \
    ({                                                                                        \
        auto _try_result = (expr);                                                            \
        if (!_try_result.ok())                                                                \
            return ::caldora::Error { std::string(operation) + ": " + _try_result.error() }; \
        std::move(_try_result).value();                                                       \
    })
