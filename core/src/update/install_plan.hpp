#pragma once
// How a verified package gets installed: where it is written and what is
// started with which arguments. Pure, so every mode and kind is testable on
// any system; the platform seam only carries the plan out.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/installer.hpp"
#include "platform/windows_command_line.hpp"
#include "update/update_package.hpp"

namespace plexora {

// Decides the plan for `kind` on this system, or says in the user's language
// why this copy cannot install it. `unique` makes the written file's name
// unguessable (hex of random bytes).
Result<InstallPlan> plan_install(PackageKind kind, const InstallEnvironment& environment, InstallMode mode,
                                 std::span<const std::string> start_arguments, std::string_view unique);

}  // namespace plexora
