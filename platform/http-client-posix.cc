// HTTP client on libcurl: one easy handle per request, so calls from
// several threads never share state. libcurl and its TLS stack are loaded on
// the first request, not at start: most runs of the desktop process never
// make one, and the loaded library tree would double its resident memory.
#include <curl/curl.h>
#include <dlfcn.h>

#include "platform/http-client.h"

namespace platform {
namespace {

// The few libcurl entry points this client uses.
struct Curl {
    decltype(&curl_global_init) global_init = nullptr;
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_perform) easy_perform = nullptr;
    decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;
    decltype(&curl_slist_append) slist_append = nullptr;
    decltype(&curl_slist_free_all) slist_free_all = nullptr;
    std::string loadError;
};

template <typename Fn>
bool resolve(void* lib, const char* name, Fn& fn) {
    fn = reinterpret_cast<Fn>(::dlsym(lib, name));
    return fn != nullptr;
}

// Loaded once, on first use; thread-safe through static initialisation.
const Curl& curl() {
    static const Curl api = [] {
        Curl c;
        void* lib = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            const char* why = ::dlerror();
            c.loadError = std::string("dlopen failed: ") + (why ? why : "libcurl.so.4");
            return c;
        }
        bool ok = resolve(lib, "curl_global_init", c.global_init) && resolve(lib, "curl_easy_init", c.easy_init) &&
                  resolve(lib, "curl_easy_setopt", c.easy_setopt) && resolve(lib, "curl_easy_perform", c.easy_perform) &&
                  resolve(lib, "curl_easy_getinfo", c.easy_getinfo) && resolve(lib, "curl_easy_cleanup", c.easy_cleanup) &&
                  resolve(lib, "curl_easy_strerror", c.easy_strerror) &&
                  resolve(lib, "curl_slist_append", c.slist_append) &&
                  resolve(lib, "curl_slist_free_all", c.slist_free_all);
        if (!ok) {
            c.loadError = "dlsym failed: libcurl.so.4 lacks an entry point";
            c.easy_init = nullptr;
            return c;
        }
        c.global_init(CURL_GLOBAL_DEFAULT);
        return c;
    }();
    return api;
}

size_t appendBody(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// Hands the body to a sink; the status is known once the first piece comes
// (libcurl passes no body of a redirect it follows on).
struct SinkState {
    const Curl* api;
    CURL* curl;
    const HttpBodySink* sink;
    bool begun = false;
    bool stoppedAtBegin = false;
    bool refused = false;

    bool begin() {
        begun = true;
        long status = 0;
        api->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        stoppedAtBegin = !sink->begin(static_cast<int>(status));
        return !stoppedAtBegin;
    }
};

size_t feedSink(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<SinkState*>(user);
    if (!state->begun && !state->begin()) return 0;
    if (!state->sink->write(std::string_view(data, size * count))) {
        state->refused = true;
        return 0;
    }
    return size * count;
}

// Keeps the Location of the last reply's headers (a new status line starts
// a new reply).
size_t keepLocation(char* data, size_t size, size_t count, void* user) {
    auto* location = static_cast<std::string*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) location->clear();
    constexpr std::string_view kName = "location:";
    if (line.size() > kName.size()) {
        bool named = true;
        for (std::size_t i = 0; i < kName.size() && named; ++i)
            named = (line[i] | 0x20) == kName[i];
        if (named) {
            std::string_view value = line.substr(kName.size());
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
            while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
                value.remove_suffix(1);
            location->assign(value);
        }
    }
    return size * count;
}

}  // namespace

std::optional<HttpClientReply> httpRequest(const HttpClientRequest& request, std::string* error) {
    std::string scratch;
    if (!error) error = &scratch;
    const Curl& api = curl();
    if (!api.easy_init) {
        *error = api.loadError;
        return std::nullopt;
    }
    CURL* curl = api.easy_init();
    if (!curl) {
        *error = "curl_easy_init failed";
        return std::nullopt;
    }
    HttpClientReply reply;
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers) headers = api.slist_append(headers, (name + ": " + value).c_str());
    // An empty Expect stops curl from waiting for "100 Continue" on bodies.
    headers = api.slist_append(headers, "Expect:");

    api.easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    api.easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.method == "POST" || !request.body.empty()) {
        api.easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
        api.easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }
    api.easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    api.easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    api.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    api.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
    api.easy_setopt(curl, CURLOPT_HEADERFUNCTION, keepLocation);
    api.easy_setopt(curl, CURLOPT_HEADERDATA, &reply.location);
    if (!request.testCaFile.empty()) api.easy_setopt(curl, CURLOPT_CAINFO, request.testCaFile.c_str());
    api.easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    api.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    api.easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    api.easy_setopt(curl, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
    SinkState sinkState{&api, curl, request.bodySink};
    if (request.bodySink) {
        api.easy_setopt(curl, CURLOPT_WRITEFUNCTION, feedSink);
        api.easy_setopt(curl, CURLOPT_WRITEDATA, &sinkState);
    } else {
        api.easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
        api.easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    }

    CURLcode rc = api.easy_perform(curl);
    // An empty body never reached the sink: it still learns the status.
    if (request.bodySink && rc == CURLE_OK && !sinkState.begun) sinkState.begin();
    long status = 0;
    api.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    api.slist_free_all(headers);
    api.easy_cleanup(curl);
    reply.status = static_cast<int>(status);
    if (sinkState.stoppedAtBegin) return reply;
    if (sinkState.refused) {
        *error = "the body was not accepted";
        return std::nullopt;
    }
    if (rc != CURLE_OK) {
        *error = std::string("HTTP request failed: ") + api.easy_strerror(rc);
        return std::nullopt;
    }
    return reply;
}

}  // namespace platform
