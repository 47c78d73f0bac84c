#pragma once
// Who asks before the window closes while work that closing would cut short
// (a running conversion) is under way: the page, in its own look; the
// system's box only stands in when the page cannot (not loaded yet, or no
// word from it in time). The backends carry out what this decides.
#include <cstdint>
#include <functional>
#include <string_view>

#include "commands/commands.hpp"

namespace plexora::shell {

// How long the page has to say it asks: generous, since a busy machine may
// be slow to run its script, yet short enough that a page that hangs never
// keeps the user from closing.
inline constexpr unsigned close_page_answer_ms = 5000;

// The questions the page is sent, and the words it and the system's box give.
inline constexpr std::string_view close_question_text = "Идёт конвертация. Закрыть и прервать её?";
inline constexpr std::string_view close_question_detail = "Незаконченная карта не будет сохранена.";
inline constexpr std::string_view close_question_stay = "Продолжить конвертацию";
inline constexpr std::string_view close_question_close = "Закрыть";

class CloseQuestion {
public:
    enum class Step {
        close,            // close as usual: nothing would be cut short
        nothing,          // the question is already open
        ask_page,         // send the page question `request()`, and wait for its word
        ask_system,       // show the system's box
        show_system_box,  // bring the system's box, already open, to the front
    };

    // A close request (the title bar's button, Alt+F4). `running`: the jobs
    // that closing would cut short; `page_can_ask`: a page is loaded.
    Step on_close_request(std::size_t running, bool page_can_ask);

    // The page said nothing in time.
    Step on_page_silent();

    // The page's word on question `request`: "asking" (it shows the question:
    // true while the question is still the page's to ask, false once it is too
    // late and the page must show nothing), then "close" or "stay". A word on
    // any other question than the latest is answered false and changes nothing.
    // `close_now` is set when the answer was to close.
    bool page_answer(std::uint64_t request, std::string_view answer, bool& close_now);

    // The system's box was answered.
    void system_answer() { asker_ = Asker::nobody; }

    // The number of the latest question sent to the page.
    std::uint64_t request() const { return request_; }

    // While true, the backend keeps a deadline running for the page's word.
    bool waiting_for_page() const { return asker_ == Asker::page_told; }

private:
    enum class Asker { nobody, page_told, page, system };

    Asker asker_ = Asker::nobody;
    std::uint64_t request_ = 0;
};

// Adds answer_close_request {request, answer}: the page's word on a close
// question goes to `hear` (CloseQuestion::page_answer's meaning), whose
// result is the reply.
void register_close_answer(CommandLayer& commands,
                           std::function<bool(std::uint64_t request, std::string_view answer)> hear);

}  // namespace plexora::shell
