// The command table the page calls over the bridge, and its dispatcher.
#pragma once

#include <boost/json/value.hpp>
#include <span>
#include <string>
#include <string_view>

namespace quillox {

struct CommandSpec {
    std::string_view name;
    std::span<const std::string_view> args;  // required string arguments
};

// The commands the page may call (names from bridge_names.h), in table order.
std::span<const CommandSpec> command_table();

// A command's outcome: either a JSON result or a CommandError message.
struct CommandResult {
    bool ok = true;
    boost::json::value value;  // the result when ok
    std::string message;       // the CommandError text when not ok

    static CommandResult resolve(boost::json::value v) { return {true, std::move(v), {}}; }
    static CommandResult reject(std::string m) { return {false, nullptr, std::move(m)}; }
};

// Looks the command up by exact name, checks that `args` is an object holding every required
// argument as a string, and only then runs the command. Unknown names and bad arguments are
// rejected here and never reach a command. Runs synchronously on the caller's thread.
CommandResult dispatch(std::string_view command, const boost::json::value& args);

// Texts of the bridge's own rejections.
std::string unknown_command_message(std::string_view command);
std::string missing_argument_message(std::string_view command, std::string_view arg);
std::string argument_type_message(std::string_view command, std::string_view arg);
std::string arguments_not_object_message(std::string_view command);

}  // namespace quillox
