#pragma once
// What the network tests share: a private program folder with the installed
// rozoruza.conf, the service API pointed at the fake of tests/servers/, short
// time-outs, and the replies the fake hands out for the real FTP and SMTP peers.
#include "net/RestServer.h"
#include "settings/SettingsFixture.h"
#include "support/Peers.h"
#include "toolkit/Codec.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace rz::test {

// The FTP settings reply of the service for an FTP peer.
inline std::string FtpConfigReply(const TFtpPeer &ftp, const std::string &backup = "/backups",
                                  const std::string &password = "") {
    nlohmann::json reply = {{"host", "127.0.0.1"},
                            {"user", ftp.User},
                            {"pass", ProtectDigits(password.empty() ? ftp.Password : password, BuiltInKey())},
                            {"port", ftp.Port()},
                            {"passive", true},
                            {"backup", backup},
                            {"update", "/updates"}};
    return reply.dump();
}

// The system e-mail settings reply ("emailSistemas") for an SMTP peer.
inline std::string EmailSystemReply(const TSmtpPeer &smtp, const std::string &password = "") {
    return "host=127.0.0.1\r\nuser=" + smtp.User +
           "\r\npassword=" + Encode64(password.empty() ? smtp.Password : password) +
           "\r\nport=" + std::to_string(smtp.Port()) + "\r\nauth=1\r\nssl=1\r\ntls=0\r\n";
}

// A TCP port on 127.0.0.1 that accepts connections into its backlog and
// never answers: the peer that hangs.
class TSilentListener {
public:
    TSilentListener() {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        ::listen(m_fd, 16);
        socklen_t len = sizeof addr;
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&addr), &len);
        m_port = ntohs(addr.sin_port);
    }
    ~TSilentListener() { ::close(m_fd); }
    TSilentListener(const TSilentListener &) = delete;
    TSilentListener &operator=(const TSilentListener &) = delete;
    int Port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

class TNetTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder = std::make_unique<TProgramFolder>();
        ASSERT_TRUE(api.Start()) << "the fake service API did not start";
        m_env.push_back(std::make_unique<TEnvOverride>("ROZORUZA_APIHOST", "127.0.0.1"));
        m_env.push_back(std::make_unique<TEnvOverride>("ROZORUZA_APIPORT", std::to_string(api.Port())));
        m_env.push_back(std::make_unique<TEnvOverride>("ROZORUZA_LISTINGPORT", std::to_string(api.Port())));
        m_env.push_back(std::make_unique<TEnvOverride>("ROZORUZA_CONNECTTIMEOUT", "10"));
        m_env.push_back(std::make_unique<TEnvOverride>("ROZORUZA_STALLTIMEOUT", "10"));
        RestServer().LoadSettings();
        RestServer().ModoProgramacao = false;
    }
    void TearDown() override {
        api.Stop();
        m_env.clear();
        RestServer().LoadSettings();
        m_folder.reset();
    }
    void Env(const std::string &name, const std::string &value) {
        m_env.push_back(std::make_unique<TEnvOverride>(name, value));
    }
    const TProgramFolder &Folder() const { return *m_folder; }

    TApiPeer api;

private:
    std::unique_ptr<TProgramFolder> m_folder;
    std::vector<std::unique_ptr<TEnvOverride>> m_env;
};

} // namespace rz::test
