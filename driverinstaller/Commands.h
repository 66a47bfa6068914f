// The command lines the worker runs, and the shell that runs them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly::rig {

// The unpack and install commands live in 512-character buffers on the original platform; a
// longer text is refused whole rather than cut, so nothing half-formed ever runs.
inline constexpr std::size_t kMaxCommandChars = 511;

// Removes every '/' and lowers A to Z only (other letters stay as they are).
std::string PrepareCommand(std::string_view command);

// A pnputil command line is found on the search path, so it skips the unpacked-file check.
bool IsPnputilCommand(std::string_view prepared);

// innoextract unpacking `packageFile` into `folder`; nullopt when it would not fit.
std::optional<std::string> UnpackCommand(std::string_view packageFile, std::string_view folder);

// The prepared command with its arguments, run inside `appFolder`; nullopt when it would not fit,
// or when the text run as given holds a non-ASCII character where no quoting keeps it whole
// (platform::QuoteNonAsciiRuns): such a command never starts. A checked command is a file of
// the folder and runs as that file; a pnputil command line runs as given. The separating space
// stays even when `arguments` is empty. Every non-ASCII character of the texts that run as
// given reaches the program whole.
std::optional<std::string> InstallCommand(std::string_view appFolder, std::string_view prepared,
                                          std::string_view arguments);

// Removes `folder` and everything in it, asking nothing.
std::string RemovalCommand(std::string_view folder);

// Runs `/bin/sh -c command` and waits without a time limit. Its exit status (128 + the signal
// for one ended by a signal), or nullopt when the command could not be started: no shell, or
// the shell found the program missing or not executable, or the install folder could not be
// entered (statuses 127, 126).
[[nodiscard]] std::optional<int> RunCommand(const std::string& command);

}  // namespace tessaly::rig
