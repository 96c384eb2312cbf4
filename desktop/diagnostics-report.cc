#include "desktop/diagnostics-report.h"

#include "common/redact.h"

namespace corvalink {
namespace {

using namespace std::chrono;

// A titled block of lines; the report is a list of them, so another (the
// games seen, say) is one more function and one more entry.
struct Section {
    std::string title;  // empty: no title line, no indent
    std::vector<std::string> lines;
};

std::string yesNo(bool value) { return value ? "yes" : "no"; }

std::string joined(const std::vector<std::string>& items, const char* none) {
    if (items.empty()) return none;
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
    return out;
}

std::string orText(const std::string& value, const char* fallback) { return value.empty() ? fallback : value; }

// Values from outside (the engine's error, host names) may hold line
// breaks or other control characters; each line of the report stays one.
// Secrets are masked first, so one that holds such a character is still
// found.
std::string oneLine(const std::string& line, const std::vector<std::string>& secrets) {
    std::string out = redactSecrets(line, secrets);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return out;
}

std::string ago(system_clock::time_point then, system_clock::time_point now) {
    auto seconds = duration_cast<std::chrono::seconds>(now - then).count();
    if (seconds < 0) return "in the future";
    if (seconds < 120) return std::to_string(seconds) + " s ago";
    if (seconds < 2 * 3600) return std::to_string(seconds / 60) + " min ago";
    return std::to_string(seconds / 3600) + " h ago";
}

Section overview(const DiagnosticsFacts& f) {
    std::string mode = "desktop application; ";
    if (f.serviceAnswers) mode += "the engine runs in the service";
    else if (f.runningAsAdmin) mode += "the engine runs in this app (administrator)";
    else mode += "no service and no administrator rights: the engine cannot start";
    std::string service = "not answering";
    if (f.serviceAnswers) service = f.serviceVersion.empty() ? "answers (an older one: no diagnostics)" : "answers, version " + f.serviceVersion;
    return {"",
            {"Corvalink: " + orText(f.version, "unknown"), "System: " + orText(f.system, "unknown"), "Mode: " + mode,
             "Administrator rights: " + yesNo(f.runningAsAdmin), "Admin mode: " + yesNo(f.adminMode),
             "Service: " + service}};
}

Section engine(const DiagnosticsFacts& f) {
    const EngineFolderFacts& e = f.engine;
    auto present = [](bool there) { return there ? " present" : " MISSING"; };
    return {f.engineFromService ? "Engine (the service's)" : "Engine (this app's)",
            {"Folder: " + orText(e.folder, "unknown"),
             "Version: " + orText(e.version, e.corePresent ? "unknown (no answer to --version)" : "unknown"),
             "Files: easytier-core" + std::string(present(e.corePresent)) + ", easytier-cli" + present(e.cliPresent)}};
}

Section virtualLan(const DiagnosticsFacts& f) {
    const TunnelStatus& t = f.tunnel;
    std::string state = t.Connected ? "connected (" + orText(t.ConnType, "unknown") + ")"
                        : t.Connecting ? "connecting"
                                       : "not connected";
    const bool running = t.Connected || t.Connecting;
    std::vector<std::string> lines{"State: " + state,
                                   "Room: " + orText(t.RoomID, "none"),
                                   "Network name: " + orText(t.NetworkName, "none"),
                                   "Own IP: " + orText(t.VirtualIP, "none"),
                                   "Relays in use: " + (running ? joined(f.relays, "unknown") : std::string("none (not connected)")),
                                   "Relays a join would use: " + joined(f.joinRelays, "none")};
    if (!f.adminRelays.empty()) lines.push_back("Relays the service also accepts: " + joined(f.adminRelays, "none"));
    lines.push_back("Average latency: " + (t.AvgPingMs > 0 ? std::to_string(t.AvgPingMs) + " ms" : std::string("unknown")));
    lines.push_back("Last engine error: " + orText(t.LastError, "none"));
    lines.push_back("LAN helper's last round: " +
                    (f.lanHelperLastRound ? formatUtcTime(*f.lanHelperLastRound) + " (" + ago(*f.lanHelperLastRound, f.now) + ")"
                                          : std::string("never")));
    return {"Virtual LAN", lines};
}

Section peers(const DiagnosticsFacts& f) {
    Section s{"Peers (" + std::to_string(f.tunnel.Peers.size()) + ")", {}};
    for (const PeerMetric& p : f.tunnel.Peers) {
        std::string line = orText(p.Hostname, "(no name)") + "  " + orText(p.VirtualIP, "no IP") + "  " +
                           (p.Cost == "p2p" ? "P2P" : "relay") + "  " +
                           (p.PingMs > 0 ? std::to_string(p.PingMs) + " ms" : std::string("latency unknown"));
        if (!p.NatType.empty()) line += "  NAT " + p.NatType;
        if (!p.TunnelProto.empty()) line += "  tunnel " + p.TunnelProto;
        s.lines.push_back(line);
    }
    if (s.lines.empty()) s.lines.push_back("none");
    return s;
}

// What the LAN helper heard from the peers' game servers.
Section games(const DiagnosticsFacts& f) {
    Section s{"Games (" + std::to_string(f.tunnel.Games.size()) + ")", {}};
    for (const LANGame& g : f.tunnel.Games) {
        s.lines.push_back(orText(g.Game, "(no game name)") + "  \"" + g.Name + "\"  map " + orText(g.Map, "unknown") +
                          "  " + std::to_string(g.Players) + "/" + std::to_string(g.MaxPlayers) + " players  " +
                          g.Address + "  on " + orText(g.Peer, "(no name)") + (g.Password ? "  password" : ""));
    }
    if (s.lines.empty()) s.lines.push_back("none seen");
    return s;
}

Section download(const DiagnosticsFacts& f) {
    Section s{"Download", {"Download base: " + orText(f.downloadBase, "unknown")}};
    if (!f.appDownloadBase.empty() && f.appDownloadBase != f.downloadBase)
        s.lines.push_back("This app's download base: " + f.appDownloadBase);
    return s;
}

}  // namespace

std::string formatUtcTime(system_clock::time_point time) {
    const auto secs = floor<seconds>(time);
    const auto day = floor<days>(secs);
    const year_month_day date{day};
    const hh_mm_ss clock{secs - day};
    auto two = [](long v) { return (v < 10 ? "0" : "") + std::to_string(v); };
    return std::to_string(static_cast<int>(date.year())) + "-" + two(static_cast<unsigned>(date.month())) + "-" +
           two(static_cast<unsigned>(date.day())) + " " + two(clock.hours().count()) + ":" +
           two(clock.minutes().count()) + ":" + two(clock.seconds().count()) + " UTC";
}

std::string formatDiagnostics(const DiagnosticsFacts& facts) {
    const std::vector<Section> sections{overview(facts), engine(facts), virtualLan(facts), peers(facts),
                                        games(facts),    download(facts)};
    std::string text = "Corvalink diagnostics, " + formatUtcTime(facts.now) + "\n";
    for (const Section& section : sections) {
        text += "\n";
        if (!section.title.empty()) text += section.title + "\n";
        for (const auto& line : section.lines)
            text += (section.title.empty() ? "" : "  ") + oneLine(line, facts.secrets) + "\n";
    }
    // Again over the whole text: joining lines (or blanking a control
    // character) must not piece a secret together either.
    return redactSecrets(text, facts.secrets);
}

}  // namespace corvalink
