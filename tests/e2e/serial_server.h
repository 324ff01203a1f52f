// ser2net in front of a serial line, for the tests: its own configuration in the build
// folder, 127.0.0.1 and a free port, stopped by its process id.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace zelmar::e2e {

class SerialServer {
 public:
  SerialServer(const std::string& program, const std::string& workDir, const std::string& device) {
    port_ = FreePort();
    const std::string tag = workDir + "/ser2net-" + std::to_string(port_);
    config_ = tag + ".yaml";
    log_ = tag + ".log";
    {
      std::ofstream yaml(config_);
      yaml << "connection: &reader\n"
           << "  accepter: tcp,127.0.0.1," << port_ << "\n"
           << "  connector: serialdev," << device << ",9600n81,local\n";
    }
    // -n: stay in the foreground; -u: no UUCP lock files outside the build folder.
    std::vector<std::string> args{program, "-n", "-u", "-c", config_, "-P", tag + ".pid"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    for (int i = 0; i < 200 && pid_ > 0 && !Accepts(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~SerialServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::remove(config_.c_str());
    std::remove(log_.c_str());
  }
  SerialServer(const SerialServer&) = delete;
  SerialServer& operator=(const SerialServer&) = delete;

  bool Running() const { return pid_ > 0 && up_; }
  std::string Name() const { return "tcp://127.0.0.1:" + std::to_string(port_); }
  int Port() const { return port_; }
  std::string Log() const {
    std::ifstream in(log_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  static sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
  }
  static int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
  }
  // Up once its socket listens, as the kernel lists it. Not by connecting: ser2net serves one
  // connection at a time, and a probe still closing turns away the library's connection.
  bool Accepts() {
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", port_);
    std::ifstream table("/proc/net/tcp");
    for (std::string line; std::getline(table, line);) {
      std::istringstream fields(line);
      std::string slot, address, remote, state;
      if (fields >> slot >> address >> remote >> state && address == local && state == "0A") {
        return up_ = true;
      }
    }
    return up_ = false;
  }

  pid_t pid_ = -1;
  int port_ = 0;
  bool up_ = false;
  std::string config_;
  std::string log_;
};

}  // namespace zelmar::e2e
