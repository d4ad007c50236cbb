#pragma once
// OpenSSH's sshd on 127.0.0.1 serving SFTP only to the running user, with its own host key and
// a client key, and the controller's "sftp/*" settings and working folder (the client key is
// "./id_rsa") pointed at them. Everything goes back, and sshd stops, when the object goes.
//
//   SftpServer sftp;
//   if (!sftp.available()) GTEST_SKIP() << "no /usr/sbin/sshd (openssh-server)";
//   ASSERT_TRUE(sftp.start()) << sftp.output();
//   sftpUploadFile(file, sftp.url(sftp.dir + "/remote.log"));

#include "tests/support/local_server.h"

#include <QSettings>
#include <QTemporaryDir>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace tavrel::test {

class SftpServer {
public:
    SftpServer() : dir(folder_.path().toStdString()) {}
    ~SftpServer()
    {
        if (!previousCwd_.empty())
            (void)::chdir(previousCwd_.c_str());
        QSettings().remove("sftp");
    }
    SftpServer(const SftpServer&) = delete;
    SftpServer& operator=(const SftpServer&) = delete;

    static bool available() { return std::filesystem::exists("/usr/sbin/sshd"); }

    bool start()
    {
        namespace fs = std::filesystem;
        if (!folder_.isValid())
            return false;
        if (::geteuid() == 0)
            fs::create_directories("/run/sshd"); // sshd's privilege separation folder
        if (!runProgram({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", dir + "/host_key"}) ||
            !runProgram({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", dir + "/id_rsa"}))
            return false;
        fs::copy_file(dir + "/id_rsa.pub", dir + "/authorized_keys");
        user = ::getpwuid(::geteuid())->pw_name;
        const int port = freeLoopbackPort();
        std::ofstream(dir + "/sshd_config") << "ListenAddress 127.0.0.1\n"
                                            << "Port " << port << "\n"
                                            << "HostKey " << dir << "/host_key\n"
                                            << "PidFile " << dir << "/sshd.pid\n"
                                            << "AuthorizedKeysFile " << dir << "/authorized_keys\n"
                                            << "StrictModes no\nUsePAM no\nPasswordAuthentication no\n"
                                            << "KbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\n"
                                            << "AllowUsers " << user << "\n"
                                            << "Subsystem sftp internal-sftp\nForceCommand internal-sftp\n";
        if (!sshd_.start({"/usr/sbin/sshd", "-D", "-e", "-f", dir + "/sshd_config"}, dir + "/sshd.out", port))
            return false;
        // The host's key, as an operator would have accepted it.
        const std::string hostKey = readWholeFile(dir + "/host_key.pub");
        std::ofstream(dir + "/known_hosts") << "[127.0.0.1]:" << port << " " << hostKey;
        QSettings settings;
        settings.setValue("sftp/user", QString::fromStdString(user));
        settings.setValue("sftp/knownHosts", QString::fromStdString(dir + "/known_hosts"));
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd) == nullptr)
            return false;
        previousCwd_ = cwd;
        if (::chdir(dir.c_str()) != 0)
            return false;
        ::chmod("id_rsa", 0600);
        return true;
    }

    std::string url(const std::string& remote) const
    {
        return "sftp://127.0.0.1:" + std::to_string(sshd_.port()) + remote;
    }
    std::string output() const { return sshd_.output(); }

private:
    QTemporaryDir folder_{"/tmp/tav-sftp-XXXXXX"}; // sshd's configuration takes no blanks in paths

public:
    const std::string dir;
    std::string user;

private:
    std::string previousCwd_;
    LocalServer sshd_;
};

} // namespace tavrel::test
