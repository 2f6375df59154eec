// A records server's URI as libpq reads it: its secrets, masked wherever the
// program shows or keeps the URI or a message of libpq's about it, and the server
// it names as libpq resolves it (the environment, ~/.pgpass's file and the service
// file applied), without connecting.
#pragma once
#include <string>
#include <vector>

#include "result.h"

// The URI's secrets (password, sslpassword), as the text spells them and as libpq
// decodes them; also what looks like one in a URI libpq refuses. Longest first.
std::vector<std::string> UriSecrets(const std::string& uri);

// text with every occurrence of a secret replaced by "***".
std::string MaskSecrets(std::string text, const std::vector<std::string>& secrets);

// text (a URI, or a word of a command line holding one, as "--records=postgresql://...")
// with every secret libpq would take from it replaced by "***". Text without a
// URI stays as it is.
std::string MaskUri(const std::string& text);

// The server a URI names, as libpq would connect to it.
struct ResolvedServer {
    struct Slot {
        std::string host;     // a name, a socket folder, or empty when only hostaddr is given
        std::string hostaddr; // a numeric address, or empty
        std::string port;
    };
    std::vector<Slot> slots; // the hosts libpq tries, in order
    std::string dbname, user;
    std::string sslmode;     // as libpq would use it
    bool sslmodeGiven = false; // by the URI or the environment, or other than libpq's default
};
// Why libpq refuses the URI (its own words, masked), when it does.
Result<ResolvedServer> ResolveServer(const std::string& uri);

// The resolved server as one stable text ("host=/run/postgresql port=5432 dbname=kzb
// user=line"): the same for every spelling of the same host names, ports, database
// and user; it holds no secret.
std::string ServerName(const ResolvedServer& server);

// Whether a password may go to the server only once it has proven itself: over
// TCP to a host that is not this machine, when neither the URI nor the environment
// says how TLS is to be used. The connection then asks for sslmode=verify-full.
bool NeedsServerProof(const ResolvedServer& server);
