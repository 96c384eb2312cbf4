// HTTP client on WinHTTP, used synchronously with one session per request,
// so calls from several threads never share state. There is no proxy at all
// (the client only talks to loopback and the maker's servers, which must not
// depend on a proxy setting). The time limit covers the whole exchange:
// before every blocking call the WinHTTP time-outs are set to what is left,
// and a call that finds nothing left fails at once, so a server that stalls
// in the middle of the body fails the request at the limit. (Resolving,
// connecting and sending happen inside WinHttpSendRequest; each of them gets
// what was left when that call began.)
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>

#include "platform/http-client.h"
#include "platform/utf16.h"
#include "platform/win32-error.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

class Internet {
public:
    explicit Internet(HINTERNET h = nullptr) : h_(h) {}
    Internet(const Internet&) = delete;
    Internet& operator=(const Internet&) = delete;
    ~Internet() {
        if (h_) ::WinHttpCloseHandle(h_);
    }
    HINTERNET get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }

private:
    HINTERNET h_;
};

// WinHTTP's error texts live in winhttp.dll, not in the system table; the
// common ones are named here too for systems whose winhttp.dll has none.
std::string failed(const char* call, DWORD code) {
    std::string message = win32Message(code, ::GetModuleHandleW(L"winhttp.dll"));
    if (message == "error " + std::to_string(code)) {
        switch (code) {
            case ERROR_WINHTTP_TIMEOUT: message = "the operation timed out"; break;
            case ERROR_WINHTTP_INVALID_URL: message = "the URL is invalid"; break;
            case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: message = "the URL scheme is not http or https"; break;
            case ERROR_WINHTTP_NAME_NOT_RESOLVED: message = "the server name could not be resolved"; break;
            case ERROR_WINHTTP_CANNOT_CONNECT: message = "the connection to the server failed"; break;
            case ERROR_WINHTTP_CONNECTION_ERROR: message = "the connection was reset or ended"; break;
            case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: message = "the server's reply is not valid HTTP"; break;
            case ERROR_WINHTTP_SECURE_FAILURE: message = "the server's certificate is not valid"; break;
            case WSAETIMEDOUT: message = "the operation timed out"; break;  // Wine's WinHTTP reports this one
            default: break;
        }
        message += " (" + std::to_string(code) + ")";
    }
    return std::string(call) + " failed: " + message;
}

class Exchange {
public:
    Exchange(const HttpClientRequest& request, std::string* error)
        : request_(request), error_(error), deadline_(Clock::now() + request.timeout) {}

    std::optional<HttpClientReply> run() {
        std::wstring url = widen(request_.url);
        URL_COMPONENTS parts{};
        parts.dwStructSize = sizeof parts;
        parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = 1;
        if (!::WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts))
            return fail("WinHttpCrackUrl", ::GetLastError());
        if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
            return fail("WinHttpCrackUrl", ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
        std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
        std::wstring target = std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) +
                              std::wstring(parts.lpszExtraInfo, parts.dwExtraInfoLength);
        if (target.empty()) target = L"/";

        Internet session(::WinHttpOpen(L"Corvalink", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                       WINHTTP_NO_PROXY_BYPASS, 0));
        if (!session) return fail("WinHttpOpen", ::GetLastError());
        Internet connection(::WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
        if (!connection) return fail("WinHttpConnect", ::GetLastError());
        DWORD secure = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
        Internet exchange(::WinHttpOpenRequest(connection.get(), widen(request_.method).c_str(), target.c_str(), nullptr,
                                               WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, secure));
        if (!exchange) return fail("WinHttpOpenRequest", ::GetLastError());
        requestHandle_ = exchange.get();
        // A fresh connection every time: a connection kept from an earlier
        // request (Wine pools them across sessions) can leave a request
        // waiting on a server that no longer answers there, past any limit.
        DWORD noKeepAlive = WINHTTP_DISABLE_KEEP_ALIVE;
        if (!::WinHttpSetOption(requestHandle_, WINHTTP_OPTION_DISABLE_FEATURE, &noKeepAlive, sizeof noKeepAlive))
            return fail("WinHttpSetOption", ::GetLastError());

        std::wstring headers;
        for (const auto& [name, value] : request_.headers) headers += widen(name) + L": " + widen(value) + L"\r\n";
        if (!headers.empty() &&
            !::WinHttpAddRequestHeaders(requestHandle_, headers.c_str(), static_cast<DWORD>(-1),
                                        WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
            return fail("WinHttpAddRequestHeaders", ::GetLastError());

        // Redirects are followed by WinHTTP's default policy (never from
        // https to http), or not at all when the caller follows them; the
        // status below is the final reply's. testCaFile is not honoured:
        // WinHTTP trusts the system's certificate store alone.
        if (!request_.followRedirects) {
            DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
            if (!::WinHttpSetOption(requestHandle_, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never))
                return fail("WinHttpSetOption", ::GetLastError());
        }
        if (!limitNextStep()) return timedOut("WinHttpSendRequest");
        auto body = const_cast<char*>(request_.body.data());
        auto size = static_cast<DWORD>(request_.body.size());
        if (!::WinHttpSendRequest(requestHandle_, WINHTTP_NO_ADDITIONAL_HEADERS, 0, size ? body : WINHTTP_NO_REQUEST_DATA,
                                  size, size, 0))
            return fail("WinHttpSendRequest", ::GetLastError());
        if (!limitNextStep()) return timedOut("WinHttpReceiveResponse");
        if (!::WinHttpReceiveResponse(requestHandle_, nullptr)) return fail("WinHttpReceiveResponse", ::GetLastError());

        HttpClientReply reply;
        DWORD status = 0, statusSize = sizeof status;
        if (!::WinHttpQueryHeaders(requestHandle_, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                   WINHTTP_HEADER_NAME_BY_INDEX, &status, &statusSize, WINHTTP_NO_HEADER_INDEX))
            return fail("WinHttpQueryHeaders", ::GetLastError());
        reply.status = static_cast<int>(status);
        reply.location = header(WINHTTP_QUERY_LOCATION);
        const HttpBodySink* sink = request_.bodySink;
        if (sink && !sink->begin(reply.status)) return reply;
        if (!readBody(reply.body, reply.status)) return std::nullopt;
        return reply;
    }

private:
    // A header of the reply, as UTF-8; empty when it has none.
    std::string header(DWORD query) {
        DWORD size = 0;
        ::WinHttpQueryHeaders(requestHandle_, query, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                              WINHTTP_NO_HEADER_INDEX);
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
        std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
        if (!::WinHttpQueryHeaders(requestHandle_, query, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                                   WINHTTP_NO_HEADER_INDEX))
            return {};
        value.resize(size / sizeof(wchar_t));
        return narrow(value);
    }

    // Reads into `body`, or hands each piece to the request's sink.
    bool readBody(std::string& body, int status) {
        const HttpBodySink* sink = request_.bodySink;
        std::uint64_t received = 0;
        char buffer[16 * 1024];
        for (;;) {
            if (!limitNextStep()) {
                timedOut("WinHttpReadData");
                return false;
            }
            DWORD n = 0;
            if (!::WinHttpReadData(requestHandle_, buffer, sizeof buffer, &n)) {
                fail("WinHttpReadData", ::GetLastError());
                return false;
            }
            if (n == 0) break;
            received += n;
            if (!sink) {
                body.append(buffer, n);
            } else if (!sink->write(std::string_view(buffer, n))) {
                *error_ = "the body was not accepted";
                return false;
            }
        }
        // WinHTTP reports a connection closed before the announced length
        // as a normal end: compare with Content-Length ourselves.
        DWORD announced = 0, announcedSize = sizeof announced;
        bool hasLength = ::WinHttpQueryHeaders(requestHandle_, WINHTTP_QUERY_CONTENT_LENGTH | WINHTTP_QUERY_FLAG_NUMBER,
                                               WINHTTP_HEADER_NAME_BY_INDEX, &announced, &announcedSize,
                                               WINHTTP_NO_HEADER_INDEX);
        bool bodyExpected = request_.method != "HEAD" && status >= 200 && status != 204 && status != 304;
        if (hasLength && bodyExpected && received < announced) {
            *error_ = "WinHttpReadData failed: the reply ended after " + std::to_string(received) + " of " +
                      std::to_string(announced) + " bytes";
            return false;
        }
        return true;
    }

    // Gives the next blocking step the time that is left; false when none is.
    bool limitNextStep() {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
        if (left <= 0) return false;
        int ms = static_cast<int>(std::min<long long>(left, 0x7fffffff));
        // The wait for the reply's headers has a time-out of its own, which
        // WinHttpSetTimeouts leaves alone.
        DWORD headersMs = static_cast<DWORD>(ms);
        return ::WinHttpSetTimeouts(requestHandle_, ms, ms, ms, ms) &&
               ::WinHttpSetOption(requestHandle_, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headersMs, sizeof headersMs);
    }

    std::nullopt_t fail(const char* call, DWORD code) {
        *error_ = failed(call, code);
        return std::nullopt;
    }

    std::nullopt_t timedOut(const char* call) { return fail(call, ERROR_WINHTTP_TIMEOUT); }

    const HttpClientRequest& request_;
    std::string* error_;
    const Clock::time_point deadline_;
    HINTERNET requestHandle_ = nullptr;
};

}  // namespace

std::optional<HttpClientReply> httpRequest(const HttpClientRequest& request, std::string* error) {
    std::string scratch;
    return Exchange(request, error ? error : &scratch).run();
}

}  // namespace platform
