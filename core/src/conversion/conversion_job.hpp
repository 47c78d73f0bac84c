#pragma once
// conversion/: one PDF to one catalogued map, run as a job with stage and progress events.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/app_handle.hpp"
#include "commands/commands.hpp"
#include "catalogue/map_meta.hpp"

namespace plexora {

// PDF path → catalogued map, with "convert-stage" and "convert-progress"
// events on the way. Synchronous: runs on a worker thread of its own. First
// sweeps away map folders that earlier, interrupted conversions left behind;
// a conversion that fails removes its own folder.
Result<MapMeta> run_conversion(const AppHandle& app, const std::string& path);

// The conversions that convert_pdf has started and not yet finished, for
// whoever must know whether ending the process now would cut one short.
class ConversionJobs {
public:
    std::size_t running() const { return running_.load(); }

private:
    friend void register_convert_pdf(CommandLayer&, std::shared_ptr<ConversionJobs>);
    std::atomic<std::size_t> running_{0};
    std::atomic<std::uint64_t> started_{0};  // numbers the jobs for the crash text
};

// Adds convert_pdf to the command layer; each call runs on a thread of its
// own and is counted in `jobs` while it runs.
void register_convert_pdf(CommandLayer& commands, std::shared_ptr<ConversionJobs> jobs = std::make_shared<ConversionJobs>());

}  // namespace plexora
