#include "testsupport/headless_compositor.hpp"

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "testsupport/wait.hpp"

namespace hl_testsupport {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

HeadlessCompositor::HeadlessCompositor(Kind kind) {
  char dir[] = "/tmp/hl-sway.XXXXXX";
  if (mkdtemp(dir) == nullptr) throw std::runtime_error("cannot make the compositor's directory");
  runtime_dir_ = dir;
  std::ofstream(runtime_dir_ + "/config") << "output HEADLESS-1 resolution 800x600\n";
  if (geteuid() == 0) {
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr || chown(dir, nobody->pw_uid, nobody->pw_gid) != 0) {
      throw std::runtime_error("cannot hand the compositor's directory to 'nobody'");
    }
  }
  const std::string program = kind == Kind::kSway ? "sway" : "weston";
  std::vector<std::string> command;
  if (kind == Kind::kSway) {
    command = session_command(
        {"WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman"});
    for (const std::string& word : {program, std::string("-c"), runtime_dir_ + "/config"}) {
      command.push_back(word);
    }
  } else {
    command = session_command({});
    for (const std::string& word : {program, std::string("--backend=headless-backend.so"),
                                    std::string("--socket=wayland-1")}) {
      command.push_back(word);
    }
  }
  compositor_ = std::make_unique<Process>(
      command[0], std::vector<std::string>(command.begin() + 1, command.end()));
  const bool listening = eventually(
      [&] {
        for (const auto& entry : fs::directory_iterator(runtime_dir_)) {
          const std::string name = entry.path().filename().string();
          if (name.rfind("wayland-", 0) == 0 && name.find('.') == std::string::npos &&
              entry.is_socket()) {
            socket_ = entry.path().string();
            return true;
          }
        }
        return false;
      },
      10s, 50ms);
  if (listening) return;
  const std::string output = compositor_->stop(SIGTERM).stderr_text;
  throw std::runtime_error(program + " did not start: " + output);
}

// `env -i` with the session's environment, then (run as root) setpriv to become "nobody".
std::vector<std::string> HeadlessCompositor::session_command(
    const std::vector<std::string>& environment) const {
  std::vector<std::string> command = {"/usr/bin/env", "-i", "PATH=/usr/bin:/bin",
                                      "HOME=" + runtime_dir_, "XDG_RUNTIME_DIR=" + runtime_dir_};
  // env takes the first word without an equals sign as the program, so the variables have to stand
  // before setpriv.
  command.insert(command.end(), environment.begin(), environment.end());
  if (geteuid() == 0) {
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) throw std::runtime_error("no user 'nobody' to run sway as");
    for (const std::string& word :
         {std::string("setpriv"), "--reuid=" + std::to_string(nobody->pw_uid),
          "--regid=" + std::to_string(nobody->pw_gid), std::string("--clear-groups")}) {
      command.push_back(word);
    }
  }
  return command;
}

std::unique_ptr<Process> HeadlessCompositor::start_client(
    const std::vector<std::string>& command,
    const std::map<std::string, std::string>& environment) {
  std::vector<std::string> variables = {"WAYLAND_DISPLAY=" + socket_};
  // These follow the defaults, so an entry for PATH or HOME overrides the one set by
  // session_command.
  for (const auto& [name, value] : environment) variables.push_back(name + "=" + value);
  std::vector<std::string> full = session_command(variables);
  full.insert(full.end(), command.begin(), command.end());
  return std::make_unique<Process>(full[0], std::vector<std::string>(full.begin() + 1, full.end()));
}

// The title comes through a FIFO that the shell in the window reads, reopened after each
// writer: no polling, and the writer's open waits until the shell is ready.
std::unique_ptr<Process> HeadlessCompositor::open_window(const std::string& app_id,
                                                         const std::string& title) {
  const std::string fifo = runtime_dir_ + "/" + app_id + ".titles";
  if (mkfifo(fifo.c_str(), 0666) != 0 || chmod(fifo.c_str(), 0666) != 0) {
    throw std::runtime_error("cannot make " + fifo);
  }
  return start_client({"foot", "--app-id=" + app_id, "--title=" + title, "sh", "-c",
                       "while :; do while read -r title; do printf '\\033]2;%s\\007' "
                       "\"$title\"; done < " +
                           fifo + "; done"});
}

void HeadlessCompositor::retitle(const std::string& app_id, const std::string& title) {
  std::ofstream(runtime_dir_ + "/" + app_id + ".titles") << title << "\n";
}

HeadlessCompositor::~HeadlessCompositor() {
  compositor_->stop(SIGTERM);
  std::error_code ignored;
  fs::remove_all(runtime_dir_, ignored);
}

void HeadlessCompositor::type(const std::string& text) {
  Process wtype("/usr/bin/env", {"WAYLAND_DISPLAY=" + socket_, "wtype", text});
  const auto result = wtype.wait();
  if (result.exit_status != 0) throw std::runtime_error("wtype failed: " + result.stderr_text);
}

std::string HeadlessCompositor::swaymsg(const std::vector<std::string>& args) {
  std::string ipc_socket;
  for (const auto& entry : fs::directory_iterator(runtime_dir_)) {
    if (entry.path().filename().string().rfind("sway-ipc.", 0) == 0) ipc_socket = entry.path();
  }
  if (ipc_socket.empty()) throw std::runtime_error("no sway IPC socket in " + runtime_dir_);
  std::vector<std::string> full = {"-s", ipc_socket};
  full.insert(full.end(), args.begin(), args.end());
  Process swaymsg("/usr/bin/swaymsg", full);
  std::string answer;
  while (const auto line = swaymsg.read_line(10s)) answer += *line + "\n";
  const auto result = swaymsg.wait();
  if (result.exit_status != 0) {
    throw std::runtime_error("swaymsg " + args.back() + " failed: " + answer + result.stderr_text);
  }
  return answer;
}

}  // namespace hl_testsupport
