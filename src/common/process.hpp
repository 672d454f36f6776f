#pragma once
// Child processes run to completion with bounded time and output. The child runs in its own
// process group with standard input from /dev/null (unless input is given); on time-out the whole
// group gets SIGTERM, then SIGKILL, and is reaped before the call returns.

#include "common/result.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace caldora {

struct ProcessOptions {
    std::vector<std::string> argv;                 // argv[0] is looked up in PATH unless it has a '/'
    std::optional<std::filesystem::path> cwd;
    bool clear_env = false;                        // start from an empty environment
    std::vector<std::pair<std::string, std::string>> env; // set (or, with empty value and unset=true, remove)
    std::vector<std::string> env_unset;
    std::optional<std::string> input;              // written to standard input, then closed
    std::chrono::milliseconds timeout { 0 };       // 0: no limit
    std::size_t max_output_bytes = 0;              // per stream; 0: unbounded. More is read and dropped.
    bool merge_stderr = false;                     // standard error into the standard output capture
};

struct ProcessResult {
    std::optional<int> exit_code;  // absent when killed by a signal
    std::optional<int> signal;
    bool timed_out = false;
    std::string out;
    std::string err;
    bool out_truncated = false;
    bool err_truncated = false;
};

// The system reads every argument, the working directory and each environment entry up to its
// first NUL, so a value holding one would act on what comes before it. Such a value is refused
// before anything starts, with this message (the wording the workspace answers).
inline constexpr char kNulByteMessage[] = "IO 错误：nul byte found in provided data";
bool holds_nul(std::string_view text);

// Fails only when the process cannot be started; the message is the system's cause
// (e.g. "No such file or directory"), or kNulByteMessage.
Result<ProcessResult> run_process(ProcessOptions const& options);

// Starts a program detached from us (new session, no pipes, reaped by init). For openers.
// Refuses a NUL in an argument or the folder with kNulByteMessage.
Result<void> spawn_detached(std::vector<std::string> const& argv, std::optional<std::filesystem::path> const& cwd = {});

// Looks a program up in PATH; nullopt when not found.
std::optional<std::filesystem::path> find_program(std::string const& name);

} // namespace caldora
