// A certificate authority of the test's own and server certificates it signed,
// made with openssl in a folder: for a records server that proves itself (or not)
// to a client that trusts that authority alone.
#pragma once
#include <cstdlib>
#include <string>
#include <unistd.h>

class TlsCerts {
public:
    static bool Available() { return access("/usr/bin/openssl", X_OK) == 0; }

    // The authority in dir: ca.crt (the stations' root certificate) and ca.key.
    explicit TlsCerts(std::string dir) : dir_(std::move(dir)) {
        ok_ = Run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=kzb-test-ca -keyout " + dir_ +
                  "/ca.key -out " + dir_ + "/ca.crt");
    }
    bool Ok() const { return ok_; }
    std::string RootCertificate() const { return dir_ + "/ca.crt"; }

    // name.crt and name.key: a server certificate for host, signed by the authority.
    bool MakeServer(const std::string& name, const std::string& host) const {
        const std::string base = dir_ + "/" + name;
        const std::string ext = base + ".ext";
        return Run("printf 'subjectAltName=DNS:" + host + "\\n' > " + ext) &&
               Run("openssl req -newkey rsa:2048 -nodes -subj /CN=" + host + " -keyout " + base + ".key -out " + base +
                   ".csr") &&
               Run("openssl x509 -req -in " + base + ".csr -CA " + dir_ + "/ca.crt -CAkey " + dir_ +
                   "/ca.key -CAcreateserial -days 2 -extfile " + ext + " -out " + base + ".crt");
    }

private:
    bool Run(const std::string& command) const {
        return std::system((command + " >>" + dir_ + "/openssl.log 2>&1").c_str()) == 0;
    }
    std::string dir_;
    bool ok_ = false;
};
