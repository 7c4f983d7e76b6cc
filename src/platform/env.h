// Environment access and host facts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tallowick {

// The variable's value, or nullopt when it is not set.
std::optional<std::string> env_var(const std::string& name);
void set_env_var(const std::string& name, const std::string& value);
void remove_env_var(const std::string& name);

// This process's id, for lock lines and the names of short-lived files.
uint64_t current_process_id();

// The platform in force for font registration. The host's: Linux here.
// The numbers are the stored ones (Linux 0, macOS 1, Windows 2).
enum class Platform { Windows = 2, Linux = 0, MacOs = 1 };
Platform host_platform();

}  // namespace tallowick
