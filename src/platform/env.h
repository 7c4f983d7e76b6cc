// Environment access and host facts.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tallowick {

// The variable's value, or nullopt when it is not set.
std::optional<std::string> env_var(const std::string& name);
void set_env_var(const std::string& name, const std::string& value);
void remove_env_var(const std::string& name);

// The platform in force for font registration. The host's: Linux here.
enum class Platform { Windows, Linux, MacOs };
Platform host_platform();

}  // namespace tallowick
