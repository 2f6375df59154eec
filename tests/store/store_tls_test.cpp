// A records server on the network must prove itself before a password goes to it:
// over TCP to a host other than this machine, with no sslmode in the URI, the
// program asks for verify-full. A server that cannot (no TLS, a certificate for
// another name, no root certificate to check it with) gets nothing: the record
// waits in the local file, and the notice says why and what to add to the URI.
#include <gtest/gtest.h>

#include "pg_cluster.h"
#include "record_samples.h"
#include "record_store.h"
#include "sqlite_store.h"
#include "temp_dir.h"
#include "tls_certs.h"

namespace {

class PgTlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!PgCluster::Available() || !TlsCerts::Available())
            GTEST_SKIP() << "PostgreSQL 15 and openssl are needed";
        cluster_ = std::make_unique<PgCluster>();
        ASSERT_TRUE(cluster_->Ok()) << "see " << cluster_->Dir() << "/commands.log";
        certs_ = std::make_unique<TlsCerts>(dir_.Path());
        ASSERT_TRUE(certs_->Ok() && certs_->MakeServer("db", "db.kzb.test") &&
                    certs_->MakeServer("other", "other.kzb.test"))
            << ReadFile(dir_ / "openssl.log").value_or("");
        ASSERT_EQ(cluster_->Query("CREATE ROLE kzb LOGIN PASSWORD 's3cret'"), "");
        ASSERT_TRUE(cluster_->WriteServerFile("hba.conf", "local all all trust\nhost all all 127.0.0.1/32 scram-sha-256\n"));
        // libpq's own places for a root certificate and passwords: this test's.
        oldHome_ = std::getenv("HOME") ? std::getenv("HOME") : "";
        setenv("HOME", dir_.Path().c_str(), 1);
        port_ = PgCluster::FreeTcpPort();
        ASSERT_GT(port_, 0);
    }
    void TearDown() override {
        if (!oldHome_.empty())
            setenv("HOME", oldHome_.c_str(), 1);
    }

    // The server on 127.0.0.1, with the certificate name ("" for no TLS at all).
    bool Serve(const std::string& certificate) {
        std::string options = "-c listen_addresses=127.0.0.1 -c hba_file=" + cluster_->Dir() + "/hba.conf";
        if (!certificate.empty()) {
            if (!cluster_->WriteServerFile("server.crt", ReadFile(dir_ / (certificate + ".crt")).value_or("")) ||
                !cluster_->WriteServerFile("server.key", ReadFile(dir_ / (certificate + ".key")).value_or("")))
                return false;
            options += " -c ssl=on -c ssl_cert_file=" + cluster_->Dir() + "/server.crt -c ssl_key_file=" +
                       cluster_->Dir() + "/server.key";
        }
        return cluster_->Restart(options, port_);
    }
    // The server on the network by name, as a station names it.
    std::string NetworkUri(const std::string& more) const {
        return "postgresql://kzb:s3cret@db.kzb.test:" + std::to_string(port_) + "/kzb?hostaddr=127.0.0.1" + more;
    }

    TempDir dir_;
    std::unique_ptr<PgCluster> cluster_;
    std::unique_ptr<TlsCerts> certs_;
    std::string oldHome_;
    int port_ = -1;
};

TEST_F(PgTlsTest, APasswordGoesOnlyToAServerThatProvedItself) {
    const std::string root = "&sslrootcert=" + certs_->RootCertificate();
    const struct {
        const char* name;
        const char* certificate; // the server's; "" for a server without TLS
        std::string more;        // of the URI
        bool reached;
        const char* said; // in the notice of a record that waits
    } cases[] = {
        {"a certificate the root certificate vouches for", "db", root, true, ""},
        {"a server without TLS", "", root, false, "server does not support SSL"},
        {"a certificate for another name", "other", root, false, "does not match host name"},
        {"no root certificate to check it with", "db", "", false, "root.crt"},
        {"the owner's choice in the URI", "other", root + "&sslmode=require", true, ""},
    };
    long rows = 0, waiting = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Serve(c.certificate)) << "see " << cluster_->Dir() << "/server.log";
        if (rows == 0) {
            ASSERT_EQ(cluster_->Query("GRANT CREATE ON SCHEMA public TO kzb"), "");
        }
        FILE* notices = std::tmpfile();
        StoreOptions options;
        options.localPath = dir_ / "local.sqlite";
        options.notices = notices;
        std::string error;
        auto store = Opened(OpenRecordStore(NetworkUri(c.more), options), error);
        ASSERT_NE(store, nullptr) << error;
        const WriteRecord record = SampleRecord(static_cast<int>(rows + waiting));
        EXPECT_TRUE(Took(store->Add(record), error)) << error;
        // A server reached takes what waited for it too.
        const long uploaded = c.reached ? waiting : 0;
        rows += c.reached ? 1 + waiting : 0;
        waiting = c.reached ? 0 : waiting + 1;
        const std::string said = Capture([&](FILE* f) {
            std::rewind(notices);
            char buffer[4096];
            for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, notices)) > 0;)
                std::fwrite(buffer, 1, n, f);
            return true;
        });
        std::fclose(notices);
        EXPECT_EQ(cluster_->Query("SELECT count(*) FROM writes"), c.reached || rows > 0 ? std::to_string(rows) : "ERROR")
            << said;
        if (c.reached) {
            // Over TLS, and the address is the server's to say.
            EXPECT_EQ(cluster_->Query("SELECT client_address FROM writes WHERE id = '" + record.id + "'"), "127.0.0.1");
            EXPECT_EQ(cluster_->Query("SELECT count(*) FROM pg_stat_ssl JOIN pg_stat_activity USING (pid)"
                                      " WHERE ssl AND application_name = 'kzbwriter'"),
                      "1");
            EXPECT_EQ(said, uploaded == 0 ? "" : "kzbwriter: " + std::to_string(uploaded) + " waiting record(s) uploaded to " +
                                                   store->Location() + "\n");
        } else {
            EXPECT_NE(said.find("the server did not prove itself"), std::string::npos) << said;
            EXPECT_NE(said.find(c.said), std::string::npos) << said;
            EXPECT_NE(said.find("sslrootcert=FILE"), std::string::npos) << "what to add to the URI: " << said;
            EXPECT_NE(said.find("the record waits in " + (dir_ / "local.sqlite")), std::string::npos) << said;
            EXPECT_EQ(said.find("s3cret"), std::string::npos) << said;
        }
        auto local = Opened(OpenRecordStore(dir_ / "local.sqlite", {}), error);
        EXPECT_EQ(local ? Took(static_cast<SqliteStore*>(local.get())->CountPending(), error).value_or(-1) : -1, waiting);
    }
}

// This machine needs no proof: its socket, localhost and its loopback addresses.
TEST_F(PgTlsTest, ThisMachineIsReachedWithoutTls) {
    ASSERT_TRUE(Serve(""));
    ASSERT_EQ(cluster_->Query("GRANT CREATE ON SCHEMA public TO kzb"), "");
    const std::string port = std::to_string(port_);
    std::string error;
    for (const std::string& uri : {"postgresql://kzb:s3cret@localhost:" + port + "/kzb",
                                   "postgresql://kzb:s3cret@127.0.0.1:" + port + "/kzb",
                                   "postgresql://kzb:s3cret@[::ffff:127.0.0.1]:" + port + "/kzb", cluster_->Uri()}) {
        SCOPED_TRACE(uri);
        StoreOptions options;
        options.localPath = dir_ / "local.sqlite";
        options.notices = nullptr;
        auto store = Opened(OpenRecordStore(uri, options), error);
        ASSERT_NE(store, nullptr) << error;
        error.clear();
        EXPECT_TRUE(Took(store->SyncPending(), error).has_value()) << error;
    }
}

} // namespace
