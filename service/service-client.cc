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

ServiceClient::ServiceClient(std::uint16_t port, std::chrono::milliseconds timeout, std::chrono::milliseconds fixTimeout,
                             std::chrono::milliseconds updateTimeout)
    : port_(port), fixTimeout_(fixTimeout), updateTimeout_(updateTimeout), http_(kServiceAddress, port, timeout) {}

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

std::optional<ServiceDiagnostics> ServiceClient::serviceDiagnostics() {
    auto reply = call("GET", std::string(kServiceDiagnosticsPath), "", nullptr);
    if (!reply || reply->status != 200) return std::nullopt;
    return serviceDiagnosticsFromJson(reply->body);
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

std::optional<UpdateOutcome> ServiceClient::serviceUpdate() {
    LoopbackHttpClient client(kServiceAddress, port_, updateTimeout_);
    bool overdue = false;
    auto reply = client.request("POST", std::string(kServiceUpdatePath), "", requestHeaders("POST"), nullptr, &overdue);
    // The service may still be fetching or starting an installer: a second
    // one from here could run over it.
    if (overdue)
        return UpdateOutcome{UpdateOutcome::Kind::Failed, {}, 504,
                             "The Corvalink service is still working on the update. Wait a minute, then check for "
                             "updates again."};
    // A service from before /svc/update existed takes nothing either.
    if (!reply || reply->status == 404) return std::nullopt;
    if (auto outcome = updateOutcomeFromReply(reply->status, reply->body)) return outcome;
    return UpdateOutcome{UpdateOutcome::Kind::Failed, {}, 502,
                         "The Corvalink service could not update (HTTP " + std::to_string(reply->status) + ")."};
}

}  // namespace corvalink
