#include "conninfo.h"

#include "host_address.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

constexpr const char* kSchemes[] = {"postgresql://", "postgres://"};
constexpr const char kMask[] = "***";

bool IsSecretKey(const std::string& key) { return key == "password" || key == "sslpassword"; }

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Percent-decoding as libpq does it; nullopt where libpq refuses the text.
std::optional<std::string> Decoded(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        const int high = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
        if (high < 0 || low < 0 || (high == 0 && low == 0))
            return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

std::string Encoded(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// A part of the text that holds a secret, as [begin, end).
struct Span {
    size_t begin, end;
};

// Where the URI beginning at start (after its scheme) keeps secrets, by libpq's own
// reading of a URI: the credentials run to the first '@' before any '/' (a '?' may be
// part of a password), the parameters follow the first '?' after the host part.
std::vector<Span> SecretSpans(const std::string& text, size_t start) {
    std::vector<Span> spans;
    size_t p = start;
    while (p < text.size() && text[p] != '@' && text[p] != '/')
        ++p;
    size_t hostPart = start;
    if (p < text.size() && text[p] == '@') {
        const size_t colon = text.find(':', start);
        if (colon < p && colon + 1 < p)
            spans.push_back({colon + 1, p});
        hostPart = p + 1;
    } else {
        // libpq takes "user:pa/ss@host" for a host "user" and a port "pa": whatever
        // the user meant, the part up to the '@' may be a password.
        const size_t query = std::min(text.find('?', start), text.size());
        const size_t at = text.rfind('@', query);
        const size_t colon = text.find(':', start);
        const size_t slash = text.find('/', start);
        if (at != std::string::npos && at > start && colon < slash && colon < at && colon + 1 < at)
            spans.push_back({colon + 1, at});
    }
    size_t query = text.find('?', hostPart);
    if (query == std::string::npos)
        return spans;
    for (size_t pos = query + 1; pos < text.size();) {
        const size_t end = std::min(text.find('&', pos), text.size());
        const size_t equals = text.find('=', pos);
        if (equals < end) {
            const std::optional<std::string> key = Decoded(text.substr(pos, equals - pos));
            // A key libpq cannot decode makes it refuse the URI: its value may be a password.
            if ((!key || IsSecretKey(*key)) && equals + 1 < end)
                spans.push_back({equals + 1, end});
        }
        pos = end + 1;
    }
    return spans;
}

// The first URI in text: where its scheme begins and where the part after it does.
std::optional<std::pair<size_t, size_t>> FindUri(const std::string& text) {
    for (const char* scheme : kSchemes)
        if (const size_t at = text.find(scheme); at != std::string::npos)
            return std::pair{at, at + std::strlen(scheme)};
    return std::nullopt;
}

std::string MaskSpans(std::string text, std::vector<Span> spans) {
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin > b.begin; });
    for (const Span& s : spans)
        text.replace(s.begin, s.end - s.begin, kMask);
    return text;
}

// The value of keyword among libpq's options, or nullptr.
const char* Value(const PQconninfoOption* options, const char* keyword) {
    for (const PQconninfoOption* o = options; o != nullptr && o->keyword != nullptr; ++o)
        if (std::strcmp(o->keyword, keyword) == 0)
            return o->val;
    return nullptr;
}

std::vector<std::string> SplitList(const char* text) {
    std::vector<std::string> items;
    if (text == nullptr || *text == '\0')
        return items;
    std::string all = text;
    size_t start = 0;
    for (;;) {
        const size_t comma = all.find(',', start);
        items.push_back(all.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return items;
}

std::string DefaultPort() {
    std::string port = "5432";
    if (PQconninfoOption* defaults = PQconndefaults()) {
        for (const PQconninfoOption* o = defaults; o->keyword != nullptr; ++o)
            if (std::strcmp(o->keyword, "port") == 0 && o->compiled != nullptr)
                port = o->compiled;
        PQconninfoFree(defaults);
    }
    return port;
}

} // namespace

std::vector<std::string> UriSecrets(const std::string& uri) {
    std::vector<std::string> secrets;
    const auto found = FindUri(uri);
    if (!found)
        return secrets;
    for (const Span& s : SecretSpans(uri, found->second)) {
        const std::string raw = uri.substr(s.begin, s.end - s.begin);
        secrets.push_back(raw);
        if (const auto decoded = Decoded(raw); decoded && !decoded->empty())
            secrets.push_back(*decoded);
        // libpq's refusal of a bad escape quotes the text around it: the parts
        // before and after the escape are secrets too.
        for (size_t pct = raw.find('%'); pct != std::string::npos; pct = raw.find('%', pct + 1))
            if (!Decoded(raw.substr(pct, 3))) {
                if (pct > 0)
                    secrets.push_back(raw.substr(0, pct));
                if (pct + 1 < raw.size())
                    secrets.push_back(raw.substr(pct + 1));
            }
    }
    char* error = nullptr;
    if (PQconninfoOption* options = PQconninfoParse(uri.substr(found->first).c_str(), &error)) {
        for (const char* key : {"password", "sslpassword"})
            if (const char* value = Value(options, key); value != nullptr && *value != '\0')
                secrets.push_back(value);
        PQconninfoFree(options);
    }
    PQfreemem(error);
    secrets.erase(std::remove_if(secrets.begin(), secrets.end(),
                                 [](const std::string& s) { return s.empty() || s == kMask; }),
                  secrets.end());
    std::sort(secrets.begin(), secrets.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    secrets.erase(std::unique(secrets.begin(), secrets.end()), secrets.end());
    return secrets;
}

std::string MaskSecrets(std::string text, const std::vector<std::string>& secrets) {
    for (const std::string& secret : secrets) {
        if (secret.empty())
            continue;
        for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + sizeof kMask - 1))
            text.replace(at, secret.size(), kMask);
    }
    return text;
}

std::string MaskUri(const std::string& text) {
    const auto found = FindUri(text);
    if (!found)
        return text;
    const std::string masked = MaskSpans(text, SecretSpans(text, found->second));
    // What libpq reads from the masked text must hold no secret but the mask; any
    // spelling the reading above missed gives the URI as libpq's options instead.
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(masked.substr(found->first).c_str(), &error);
    PQfreemem(error);
    if (options == nullptr)
        return masked;
    bool clean = true;
    for (const char* key : {"password", "sslpassword"})
        if (const char* value = Value(options, key); value != nullptr && std::strcmp(value, kMask) != 0)
            clean = false;
    if (clean) {
        PQconninfoFree(options);
        return masked;
    }
    std::string rebuilt = text.substr(0, found->first) + "postgresql://?";
    bool first = true;
    for (const PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
        if (o->val == nullptr)
            continue;
        rebuilt += (first ? "" : "&") + std::string(o->keyword) + "=" +
                   (IsSecretKey(o->keyword) ? std::string(kMask) : Encoded(o->val));
        first = false;
    }
    PQconninfoFree(options);
    return rebuilt;
}

Result<ResolvedServer> ResolveServer(const std::string& uri) {
    ResolvedServer server;
    // libpq applies the environment, the service file and ~/.pgpass as it sets a
    // connection up, and checks target_session_attrs after that, before it would
    // connect: an impossible value stops it there, with every option resolved.
    const char* keys[] = {"dbname", "target_session_attrs", nullptr};
    const char* values[] = {uri.c_str(), "kzb-resolve-only", nullptr};
    PGconn* conn = PQconnectStartParams(keys, values, 1);
    if (conn == nullptr)
        return Fail("out of memory");
    const std::string message = PQerrorMessage(conn);
    const bool resolved = PQstatus(conn) == CONNECTION_BAD && message.find("kzb-resolve-only") != std::string::npos;
    PQconninfoOption* options = resolved ? PQconninfo(conn) : nullptr;
    if (options == nullptr) {
        const std::string why = MaskSecrets(message.substr(0, message.find('\n')), UriSecrets(uri));
        PQfinish(conn);
        return Fail(why.empty() ? "the URI cannot be read" : why);
    }
    const std::vector<std::string> hosts = SplitList(Value(options, "host"));
    const std::vector<std::string> addrs = SplitList(Value(options, "hostaddr"));
    const std::vector<std::string> ports = SplitList(Value(options, "port"));
    const size_t count = std::max<size_t>({hosts.size(), addrs.size(), 1});
    const std::string defaultPort = DefaultPort();
    for (size_t i = 0; i < count; ++i) {
        ResolvedServer::Slot slot;
        slot.host = i < hosts.size() ? hosts[i] : "";
        slot.hostaddr = i < addrs.size() ? addrs[i] : "";
        slot.port = ports.size() == 1 ? ports[0] : i < ports.size() ? ports[i] : "";
        if (slot.port.empty())
            slot.port = defaultPort;
        if (slot.host.empty() && slot.hostaddr.empty())
            slot.host = PQhost(conn) != nullptr ? PQhost(conn) : ""; // libpq's default socket folder
        server.slots.push_back(slot);
    }
    auto text = [&](const char* key) {
        const char* value = Value(options, key);
        return std::string(value != nullptr ? value : "");
    };
    server.dbname = text("dbname");
    server.user = text("user");
    server.sslmode = text("sslmode");
    char* error = nullptr;
    bool inUri = false;
    if (PQconninfoOption* given = PQconninfoParse(uri.c_str(), &error)) {
        inUri = Value(given, "sslmode") != nullptr || Value(given, "requiressl") != nullptr;
        PQconninfoFree(given);
    }
    PQfreemem(error);
    const char* env = std::getenv("PGSSLMODE");
    server.sslmodeGiven = inUri || (env != nullptr && *env != '\0') || std::getenv("PGREQUIRESSL") != nullptr ||
                          (server.sslmode != "prefer" && !server.sslmode.empty());
    PQconninfoFree(options);
    PQfinish(conn);
    return server;
}

std::string ServerName(const ResolvedServer& server) {
    std::vector<std::string> slots;
    for (const ResolvedServer::Slot& s : server.slots) {
        std::string host = s.host;
        if (!host.empty() && host[0] != '/' && host[0] != '@')
            std::transform(host.begin(), host.end(), host.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        std::string slot = "host=" + host;
        if (!s.hostaddr.empty())
            slot += " hostaddr=" + s.hostaddr;
        slots.push_back(slot + " port=" + s.port);
    }
    // Several hosts are one server for the records whatever their order.
    std::sort(slots.begin(), slots.end());
    std::string name;
    for (const std::string& s : slots)
        name += (name.empty() ? "" : ", ") + s;
    return name + " dbname=" + server.dbname + " user=" + server.user;
}

bool NeedsServerProof(const ResolvedServer& server) {
    if (server.sslmodeGiven)
        return false;
    for (const ResolvedServer::Slot& slot : server.slots)
        if (!IsThisMachine(slot.host.empty() ? slot.hostaddr : slot.host))
            return true;
    return false;
}
