#pragma once
// What the start's recovery of lost records found, told to the page once.
#include <memory>
#include <mutex>
#include <optional>

#include "base/json.hpp"
#include "commands/commands.hpp"

namespace plexora {

class RecoveryNotice : public std::enable_shared_from_this<RecoveryNotice> {
public:
    // Recovers lost records of the data folder now (before the page lists
    // the library) and keeps what there is to tell.
    static std::shared_ptr<RecoveryNotice> recover_at_start();

    // Adds `take_recovery_report`: the report ({recovered, kept_copy,
    // incomplete, text}) the first time, null after that and when there was
    // nothing to tell.
    void register_command(CommandLayer& commands);

private:
    std::mutex mutex_;
    std::optional<Json> report_;
};

}  // namespace plexora
