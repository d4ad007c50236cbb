#pragma once
// Real windows for the window-capture tests: the window helper program (tests/capture/helper) as
// a child process on a test's Xvfb, and the twm window manager on the same display.
#include "tests/support/wait_for.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace tavrel::test {

// A child process on `display` with its standard input and output on pipes.
class ChildProcess {
public:
    // Everything the child needs is made before the fork: between fork and exec a child of a
    // threaded process may only make async-signal-safe calls (no allocation, no setenv).
    // `extraEnv` entries ("NAME=value") replace the inherited ones of the same name.
    ChildProcess(const std::string& program, const std::vector<std::string>& args, const std::string& display,
                 const std::vector<std::string>& extraEnv = {})
    {
        std::vector<std::string> env{"DISPLAY=" + display};
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        const auto overridden = [&](const std::string& entry) {
            for (const std::string& e : env)
                if (entry.compare(0, e.find('=') + 1, e, 0, e.find('=') + 1) == 0)
                    return true;
            return false;
        };
        for (char** e = environ; *e; ++e)
            if (!overridden(*e))
                env.emplace_back(*e);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return;
        const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            if (quiet >= 0)
                dup2(quiet, 2);
            execve(program.c_str(), argv.data(), envp.data());
            _exit(127);
        }
        if (quiet >= 0)
            close(quiet);
        close(in[0]);
        close(out[1]);
        toChild_ = in[1];
        fromChild_ = out[0];
    }
    ~ChildProcess()
    {
        if (toChild_ >= 0)
            close(toChild_);
        if (fromChild_ >= 0)
            close(fromChild_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // False once the child has exited (it is reaped then).
    bool alive()
    {
        if (pid_ <= 0)
            return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        return true;
    }

    // One line of its output; empty after 40 s without one.
    std::string readLine()
    {
        std::string line;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(40);
        while (std::chrono::steady_clock::now() < until) {
            if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
                line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            pollfd p{fromChild_, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0)
                continue;
            char chunk[256];
            const ssize_t n = read(fromChild_, chunk, sizeof chunk);
            if (n <= 0)
                break;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
        return line;
    }

    std::string command(const std::string& line)
    {
        const std::string text = line + "\n";
        if (write(toChild_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            return "error write";
        return readLine();
    }

private:
    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    std::string buffer_;
};

// The window helper: windows with known WM_NAME, WM_CLASS and _NET_WM_PID.
class WindowHelper {
public:
    explicit WindowHelper(const std::string& display) : child_(TAV_WINDOW_HELPER, {}, display)
    {
        ready_ = child_.readLine() == "ready";
    }
    bool ready() const { return ready_; }
    pid_t pid() const { return child_.pid(); }
    // The helper's program name, as /proc names it.
    static std::string exeName()
    {
        const std::string path = TAV_WINDOW_HELPER;
        return path.substr(path.find_last_of('/') + 1);
    }

    // The new window's id, 0 when it could not be made.
    std::uint64_t create(const std::string& key, const std::string& title, const std::string& windowClass, int x,
                         int y, int w, int h, unsigned rgb)
    {
        const std::string reply = child_.command("create\t" + key + "\t" + title + "\t" + windowClass + "\t" +
                                                 std::to_string(x) + "\t" + std::to_string(y) + "\t" +
                                                 std::to_string(w) + "\t" + std::to_string(h) + "\t" + hex(rgb));
        return reply.rfind("ok ", 0) == 0 ? std::stoull(reply.substr(3)) : 0;
    }
    bool fill(const std::string& key, int x, int y, int w, int h, unsigned rgb)
    {
        return run("fill\t" + key + "\t" + std::to_string(x) + "\t" + std::to_string(y) + "\t" + std::to_string(w) +
                   "\t" + std::to_string(h) + "\t" + hex(rgb));
    }
    bool resize(const std::string& key, int w, int h)
    {
        return run("resize\t" + key + "\t" + std::to_string(w) + "\t" + std::to_string(h));
    }
    bool setPid(const std::string& key, long pid) { return run("pid\t" + key + "\t" + std::to_string(pid)); }
    bool setNetName(const std::string& key, const std::string& text) { return run("netname\t" + key + "\t" + text); }
    bool raise(const std::string& key) { return run("raise\t" + key); }
    bool destroy(const std::string& key) { return run("destroy\t" + key); }

private:
    static std::string hex(unsigned rgb)
    {
        char text[16];
        std::snprintf(text, sizeof text, "%06X", rgb);
        return text;
    }
    bool run(const std::string& line) { return child_.command(line) == "ok"; }

    ChildProcess child_;
    bool ready_ = false;
};

// twm on the display, ready once it manages the root window.
class WindowManager {
public:
    explicit WindowManager(const std::string& display);
    bool running() const { return running_; }

private:
    std::unique_ptr<ChildProcess> child_;
    bool running_ = false;
};

} // namespace tavrel::test
