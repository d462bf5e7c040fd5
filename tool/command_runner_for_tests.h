// Runs the built morvale command as a user would: a process of its own,
// with the test's registry and profile folders (the environment variables
// of testing/registry_fixture.h and platform/mapi/profile_fixture_for_tests.h
// set in this process pass on), a locale of the test's choice, what it
// reads at the prompt on its standard input, and its console output and
// exit code collected.
//
//   CommandOutcome run = RunMorvale({"-u", "-p", "Admin"}, "S1\n");
//   EXPECT_EQ(run.exitCode, 0);
//   EXPECT_EQ(run.out, "Quorrel Dazadevari Server Utility - ...");
//
// MorvaleProcess runs it step by step, for a test that acts while it runs:
// its standard input and output are pipes this side reads and writes, and
// ReadUntil waits (with a generous limit) for a text to show.
//
//   MorvaleProcess run({"-u"});
//   run.Write("S1\n");
//   ASSERT_TRUE(run.ReadUntil("Change detected for:"));
//   kill(run.pid(), SIGINT);
//   const CommandOutcome outcome = run.Finish();
//
// The command is invoked as "morvale" (its first argument), so that its
// usage text and "finished" line name it so. One test thread.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/mapi/profile_fixture_for_tests.h"

extern char** environ;

struct CommandOutcome {
  int exitCode = -1;  // -1: did not run or did not exit
  int signal = 0;     // the signal that ended it, if one did
  std::string out;    // standard output
  std::string err;    // standard error
};

class MorvaleProcess {
 public:
  // Longer than any run of the tests takes on a loaded machine.
  static constexpr std::chrono::seconds kLimit{240};

  struct Options {
    const char* locale = "C.UTF-8";
    // Bytes the output pipe holds before the command blocks in a write (0:
    // the system's default); a small pipe keeps the command from running
    // far ahead of what this side has read.
    int outputPipeBytes = 0;
    // Where the output goes instead of a pipe (a file such as /dev/full).
    const char* outputFile = nullptr;
    // The program run: the built command, or a copy of it.
    const char* program = MORVALE_COMMAND;
  };

  explicit MorvaleProcess(const std::vector<std::string>& arguments) : MorvaleProcess(arguments, Options()) {}
  MorvaleProcess(const std::vector<std::string>& arguments, const Options& options) {
    // A command that ended before it read its input must not end this
    // process through SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    char folderPattern[] = "/tmp/morvale-run.XXXXXX";
    if (mkdtemp(folderPattern) == nullptr) {
      ADD_FAILURE() << "cannot make a temporary folder";
      return;
    }
    folder_ = folderPattern;
    errFile_ = folder_ + "/err";

    std::vector<std::string> args = {"morvale"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string variable = *e;
      if (variable.rfind("LC_", 0) != 0 && variable.rfind("LANG=", 0) != 0) variables.push_back(variable);
    }
    if (options.locale != nullptr) variables.push_back(std::string("LC_ALL=") + options.locale);
    std::vector<char*> envp;
    for (std::string& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);

    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    if (pipe2(input, O_CLOEXEC) != 0 || (options.outputFile == nullptr && pipe2(output, O_CLOEXEC) != 0)) {
      ADD_FAILURE() << "cannot make the pipes";
      return;
    }
    if (options.outputPipeBytes > 0) fcntl(output[1], F_SETPIPE_SZ, options.outputPipeBytes);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    if (options.outputFile != nullptr) {
      posix_spawn_file_actions_addopen(&actions, 1, options.outputFile, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    } else {
      posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    }
    posix_spawn_file_actions_addopen(&actions, 2, errFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The command starts with the signals' own handling, whatever this
    // process does with them.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    const int spawned = posix_spawn(&pid_, options.program, &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    if (output[1] >= 0) close(output[1]);
    input_ = input[1];
    output_ = output[0];
    if (spawned != 0) {
      ADD_FAILURE() << "cannot start " << options.program;
      pid_ = 0;
    }
  }

  ~MorvaleProcess() {
    if (pid_ != 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    CloseInput();
    CloseOutput();
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  MorvaleProcess(const MorvaleProcess&) = delete;
  MorvaleProcess& operator=(const MorvaleProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The output read so far.
  const std::string& out() const { return out_; }

  // Writes `text` to the command's standard input; false when the command
  // did not take it all (it ended, say).
  bool Write(const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n = input_ >= 0 ? write(input_, text.data() + done, text.size() - done) : -1;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  void CloseInput() {
    if (input_ >= 0) close(input_);
    input_ = -1;
  }
  // The reader of the output goes away: the command's next write finds the
  // pipe closed.
  void CloseOutput() {
    if (output_ >= 0) close(output_);
    output_ = -1;
  }

  // Reads the output until it holds `text` after what it held when called
  // (true), or until it ends or the limit passes (false).
  bool ReadUntil(const std::string& text) {
    const std::size_t from = out_.size();
    const auto limit = std::chrono::steady_clock::now() + kLimit;
    while (out_.find(text, from) == std::string::npos) {
      if (!ReadSome(limit)) return false;
    }
    return true;
  }

  // Reads the rest of the output, waits for the end (the command is killed
  // past the limit) and collects the outcome.
  CommandOutcome Finish() {
    CommandOutcome outcome;
    CloseInput();
    const auto limit = std::chrono::steady_clock::now() + kLimit;
    while (output_ >= 0 && ReadSome(limit)) {
    }
    if (output_ >= 0 && std::chrono::steady_clock::now() >= limit) {
      ADD_FAILURE() << "morvale did not end within the limit";
      kill(pid_, SIGKILL);
    }
    int status = 0;
    if (pid_ != 0 && waitpid(pid_, &status, 0) == pid_) {
      if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
      if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
    }
    pid_ = 0;
    outcome.out = out_;
    outcome.err = morvale::testing::ReadTextFile(errFile_);
    return outcome;
  }

 private:
  // One read of the output; false at its end, on an error or at the limit.
  bool ReadSome(std::chrono::steady_clock::time_point limit) {
    if (output_ < 0) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now());
    pollfd ready{output_, POLLIN, 0};
    if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) return false;
    char block[4096];
    const ssize_t n = read(output_, block, sizeof block);
    if (n <= 0) {
      CloseOutput();
      return false;
    }
    out_.append(block, static_cast<std::size_t>(n));
    return true;
  }

  std::string folder_;
  std::string errFile_;
  pid_t pid_ = 0;
  int input_ = -1;
  int output_ = -1;
  std::string out_;
};

inline CommandOutcome RunMorvale(const std::vector<std::string>& arguments, const std::string& input = "",
                                 const char* locale = "C.UTF-8") {
  MorvaleProcess::Options options;
  options.locale = locale;
  MorvaleProcess run(arguments, options);
  run.Write(input);
  CommandOutcome outcome = run.Finish();
  if (outcome.exitCode < 0) ADD_FAILURE() << "morvale did not run to its end";
  return outcome;
}
