#include "service/service-client.h"

#include "common/request-decoder.h"
#include "common/text.h"

namespace corvalink {
namespace {

// Every request carries the desktop's mark; bodies are JSON.
std::vector<std::pair<std::string, std::string>> requestHeaders(const std::string& method) {
    std::vector<std::pair<std::string, std::string>> headers{
        {std::string(kServiceClientHeader), std::string(kServiceClientMark)}};
    if (method == "POST") headers.emplace_back("Content-Type", "application/json");
    return headers;
}

}  // namespace

ServiceClient::ServiceClient(std::uint16_t port, std::chrono::milliseconds timeout, std::chrono::milliseconds fixTimeout)
    : port_(port), fixTimeout_(fixTimeout), http_(kServiceAddress, port, timeout) {}

std::optional<LoopbackReply> ServiceClient::call(const std::string& method, const std::string& path,
                                                 const std::string& body, std::string* error) {
    return http_.request(method, path, body, requestHeaders(method), error);
}

bool ServiceClient::isServiceRunning() {
    auto reply = call("GET", std::string(kServiceHealthPath), "", nullptr);
    return reply && reply->status == 200;
}

std::optional<TunnelStatus> ServiceClient::serviceGetStatus() {
    auto reply = call("GET", std::string(kServiceStatusPath), "", nullptr);
    if (!reply || reply->status != 200) return std::nullopt;
    auto status = tunnelStatusFromJson(reply->body);
    if (!status) return std::nullopt;
    status->AdminMode = true;
    return status;
}

ServiceConnectResult ServiceClient::serviceConnect(const Json& request) {
    std::string error;
    auto reply = call("POST", std::string(kServiceConnectPath), encodeJson(request), &error);
    if (!reply) return {TunnelStatus{}, error};
    if (reply->status == 200) {
        TunnelStatus status = tunnelStatusFromJsonLeniently(reply->body);
        status.AdminMode = true;
        return {status, std::nullopt};
    }
    std::optional<std::string> text;
    decodeJsonObjectLeniently(reply->body, {{"error", &text}});
    // A blank text counts as none: the user always gets a message.
    std::string message = trimUnicodeSpace(text.value_or(""));
    if (message.empty()) message = "service error HTTP " + std::to_string(reply->status);
    return {TunnelStatus{}, message};
}

std::optional<TunnelStatus> ServiceClient::serviceDisconnect() {
    auto reply = call("POST", std::string(kServiceDisconnectPath), "", nullptr);
    if (!reply) return std::nullopt;
    TunnelStatus status = tunnelStatusFromJsonLeniently(reply->body);
    status.AdminMode = true;
    return status;
}

ServiceFixOutcome ServiceClient::serviceApplyToolkit(const std::string& action, const std::string& exePath,
                                                     const std::string& dlBaseUrl) {
    Json request = Json::object();
    request["action"] = action;
    request["exe_path"] = exePath;
    request["dl_base_url"] = dlBaseUrl;
    LoopbackHttpClient client(kServiceAddress, port_, fixTimeout_);
    ServiceFixOutcome outcome;
    auto reply = client.request("POST", std::string(kServiceFixPath), encodeJson(request), requestHeaders("POST"), nullptr,
                                &outcome.overdue);
    if (reply && reply->status == 200) outcome.result = fixResultFromJson(reply->body);
    if (reply && reply->status == 403) {
        std::optional<std::string> reason;
        decodeJsonObjectLeniently(reply->body, {{"error", &reason}});
        if (reason && reason->starts_with(kFolderNotAcceptedPrefix)) outcome.folderRefused = reason;
    }
    return outcome;
}

}  // namespace corvalink
